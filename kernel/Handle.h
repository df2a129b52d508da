// Handle: the reference counting shared by Bdd and Zdd. A handle names one edge of one
// manager and, unless it is null, holds exactly one reference to that edge's node; copies
// add one, destruction and assignment give theirs back.
#pragma once

#include <cstdint>

namespace qdd {

class Manager;

namespace detail {

class Kernel;

class Handle
{
public:
    Handle() noexcept = default;
    Handle(const Handle &other) noexcept;
    Handle(Handle &&other) noexcept;
    Handle &operator=(const Handle &other) noexcept;
    Handle &operator=(Handle &&other) noexcept;
    ~Handle();

protected:
    Handle(Manager *manager, std::uint32_t edge) noexcept; // takes a new reference

    // The kernel behind this handle; "Invalid argument." if the handle is null or, with
    // operands, if one of them is null or belongs to another manager.
    Kernel &kernel() const;
    Kernel &kernel(const Handle &a) const;
    Kernel &kernel(const Handle &a, const Handle &b) const;

    Manager *m_manager = nullptr;
    std::uint32_t m_edge = 0;

private:
    void swap(Handle &other) noexcept;
};

} // namespace detail
} // namespace qdd
