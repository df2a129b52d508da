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
    m_share.release();
}

void ProbabilityMemo::grow()
{
    const std::size_t size = m_cells.empty() ? 64 : m_cells.size() * 2;
    // The table counts against the budget of the diagrams it holds values of, the old one
    // too while the new one is filled.
    if (!m_share.isAttached() && !m_roots.empty() && m_roots.back().manager())
        m_share.attach(*m_roots.back().manager());
    m_share.resize((m_cells.size() + size) * sizeof(Cell));
    std::vector<Cell> old(size, Cell{0, 0.0, false});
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
    old = std::vector<Cell>();
    m_share.resize(m_cells.size() * sizeof(Cell));
}
