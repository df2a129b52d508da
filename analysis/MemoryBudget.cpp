// MemoryBudget: the machine's figures, from the operating system.
#include "analysis/MemoryBudget.h"

#include "quorvane/BuildSettings.h"

#include <algorithm>
#include <limits>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace memory_budget {

namespace {

constexpr std::uint64_t kFallbackBytes = std::uint64_t(8) << 30;
constexpr std::uint64_t kMegabyte = std::uint64_t(1) << 20;

#ifndef _WIN32
std::uint64_t limitOf(int resource)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    return std::uint64_t(limit.rlim_cur);
}
#endif

std::size_t toSize(std::uint64_t bytes)
{
    return bytes > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                           : std::size_t(bytes);
}

} // namespace

MachineMemory machineMemory()
{
    MachineMemory machine;
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) {
        machine.physical = status.ullTotalPhys;
        machine.addressSpaceLimit = status.ullTotalVirtual;
    }
#else
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        machine.physical = std::uint64_t(pages) * std::uint64_t(pageSize);
    machine.addressSpaceLimit = limitOf(RLIMIT_AS);
    machine.dataLimit = limitOf(RLIMIT_DATA);
#endif
    return machine;
}

std::size_t budgetFrom(std::uint64_t settingMegabytes, const MachineMemory &machine)
{
    if (settingMegabytes != 0) {
        if (settingMegabytes > std::numeric_limits<std::uint64_t>::max() / kMegabyte)
            return std::numeric_limits<std::size_t>::max();
        return toSize(settingMegabytes * kMegabyte);
    }
    // Three quarters of the physical memory leave the system and the other programs the
    // rest; a growing large table is counted with its old and its new array, so the budget
    // bounds the peak. A limit of the process's own counts every mapping, the program's and
    // its libraries' too, so half of it.
    std::uint64_t budget = 0;
    const auto take = [&](std::uint64_t share) {
        budget = budget == 0 ? share : std::min(budget, share);
    };
    if (machine.physical != 0)
        take(machine.physical / 4 * 3 + machine.physical % 4 * 3 / 4);
    for (std::uint64_t limit : {machine.addressSpaceLimit, machine.dataLimit})
        if (limit != 0)
            take(limit / 2);
    return toSize(budget == 0 ? kFallbackBytes : std::max<std::uint64_t>(budget, 1));
}

std::size_t defaultBudget()
{
    // "+ 0" reads an empty setting as 0.
    return budgetFrom(std::uint64_t(QUORVANE_MEMORY_BUDGET_MB + 0), machineMemory());
}

QString countText(std::uint64_t count)
{
    if (count == std::numeric_limits<std::uint64_t>::max())
        return QStringLiteral("more than 1.8e19");
    return QString::number(count);
}

} // namespace memory_budget
