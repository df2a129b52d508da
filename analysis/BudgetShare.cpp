#include "analysis/BudgetShare.h"

#include "kernel/Manager.h"

void BudgetShare::attach(qdd::Manager &manager)
{
    if (m_manager == &manager)
        return;
    const std::size_t bytes = m_bytes;
    release();
    m_manager = &manager;
    resize(bytes);
}

void BudgetShare::resize(std::size_t bytes)
{
    if (!m_manager) {
        m_bytes = bytes;
        return;
    }
    if (bytes > m_bytes)
        m_manager->reserveMemory(bytes - m_bytes);
    else
        m_manager->releaseMemory(m_bytes - bytes);
    m_bytes = bytes;
}

void BudgetShare::release() noexcept
{
    if (m_manager)
        m_manager->releaseMemory(m_bytes);
    m_bytes = 0;
}
