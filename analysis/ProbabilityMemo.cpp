#include "analysis/ProbabilityMemo.h"

#include <stdexcept>

namespace {

// No node handle of a live diagram has every bit set; empty cells carry this key.
constexpr std::uintptr_t kEmptyKey = ~std::uintptr_t(0);

std::size_t slotOf(std::uintptr_t key, std::size_t mask)
{
    std::uint64_t h = static_cast<std::uint64_t>(key);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h) & mask;
}

} // namespace

void ProbabilityMemo::clear()
{
    cells.clear();
    cells.shrink_to_fit();
    used = 0;
    roots.clear();
    roots.shrink_to_fit();
}

bool ProbabilityMemo::find(std::uintptr_t key, double &value) const
{
    if (cells.empty())
        return false;
    const std::size_t mask = cells.size() - 1;
    for (std::size_t i = slotOf(key, mask);; i = (i + 1) & mask) {
        const Slot &slot = cells[i];
        if (slot.key == key) {
            value = slot.value;
            return true;
        }
        if (slot.key == kEmptyKey)
            return false;
    }
}

void ProbabilityMemo::insert(std::uintptr_t key, double value)
{
    if (key == kEmptyKey)
        throw std::logic_error("Internal error.");
    if ((used + 1) * 2 > cells.size())
        grow();
    const std::size_t mask = cells.size() - 1;
    std::size_t i = slotOf(key, mask);
    while (cells[i].key != kEmptyKey && cells[i].key != key)
        i = (i + 1) & mask;
    if (cells[i].key == kEmptyKey)
        ++used;
    cells[i] = {key, value};
}

void ProbabilityMemo::grow()
{
    std::vector<Slot> old(cells.empty() ? 64 : cells.size() * 2, Slot{kEmptyKey, 0.0});
    old.swap(cells);
    const std::size_t mask = cells.size() - 1;
    for (const Slot &slot : old) {
        if (slot.key == kEmptyKey)
            continue;
        std::size_t i = slotOf(slot.key, mask);
        while (cells[i].key != kEmptyKey)
            i = (i + 1) & mask;
        cells[i] = slot;
    }
}

double ProbabilityMemo::valueOf(const qdd::Bdd &f) const
{
    if (f.isOne())
        return 1.0;
    if (f.isZero())
        return 0.0;
    double value = 0.0;
    if (!find(f.getNode(), value))
        throw std::logic_error("Internal error.");
    return value;
}
