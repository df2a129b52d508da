// MemoryBudget: how many bytes one analysis may hold in decision diagrams, families, memos
// and lists. By default a share of what the machine offers: three quarters of the physical
// memory, or half of the process's address-space or data-segment limit where one is set,
// whichever is smallest. A build setting in megabytes overrides it; 0 leaves it to the
// machine. Counts in log lines go through countText so that a saturated count never shows
// as a wrapped number.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

namespace memory_budget {

// What the machine and the process allow, in bytes; 0 where unknown or unlimited.
struct MachineMemory
{
    std::uint64_t physical = 0;
    std::uint64_t addressSpaceLimit = 0;
    std::uint64_t dataLimit = 0;
};

MachineMemory machineMemory();

// The budget from a setting in megabytes (0: from the machine) and the machine's figures.
// Never 0: when nothing at all is known, the fallback is 8 GiB. Saturates at SIZE_MAX.
std::size_t budgetFrom(std::uint64_t settingMegabytes, const MachineMemory &machine);

// The budget of this process with the build's setting.
std::size_t defaultBudget();

// A count that saturates at UINT64_MAX, as text: exact below that, "more than 1.8e19" at it.
QString countText(std::uint64_t count);

} // namespace memory_budget
