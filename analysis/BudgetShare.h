// BudgetShare: bytes of a decision-diagram manager's memory budget that one owner holds
// outside the kernel, such as a memo's table or a run's set list, so that the budget
// bounds the whole analysis and not the diagrams alone.
// Invariant: the manager counts exactly bytes() for this share; the destructor and
// release() give them back.
#pragma once

#include <cstddef>

namespace qdd {
class Manager;
}

class BudgetShare
{
public:
    BudgetShare() = default;
    ~BudgetShare() { release(); }
    BudgetShare(const BudgetShare &) = delete;
    BudgetShare &operator=(const BudgetShare &) = delete;

    // Counts against manager's budget from now on; what was held against another is given
    // back to it.
    void attach(qdd::Manager &manager);
    bool isAttached() const { return m_manager != nullptr; }
    // Holds bytes from now on: growth is charged before the caller allocates, and fails
    // with "Maximum memory exceeded." when it does not fit; a shrink is given back.
    void resize(std::size_t bytes);
    void release() noexcept;
    std::size_t bytes() const { return m_bytes; }

private:
    qdd::Manager *m_manager = nullptr;
    std::size_t m_bytes = 0;
};
