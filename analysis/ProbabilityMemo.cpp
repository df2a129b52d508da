#include "analysis/ProbabilityMemo.h"

void ProbabilityMemo::clear()
{
    m_cells.clear();
    m_cells.shrink_to_fit();
    m_used = 0;
    m_roots.clear();
    m_roots.shrink_to_fit();
    m_stack.clear();
    m_stack.shrink_to_fit();
}

void ProbabilityMemo::grow()
{
    std::vector<Cell> old(m_cells.empty() ? 64 : m_cells.size() * 2, Cell{0, 0.0, false});
    old.swap(m_cells);
    const std::size_t mask = m_cells.size() - 1;
    for (const Cell &cell : old) {
        if (!cell.used)
            continue;
        std::size_t i = slotOf(cell.key, mask);
        while (m_cells[i].used)
            i = (i + 1) & mask;
        m_cells[i] = cell;
    }
}
