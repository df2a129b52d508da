// Handle: reference counting and the argument checks shared by Bdd and Zdd.
#include "kernel/Handle.h"

#include "kernel/Errors.h"
#include "kernel/Kernel.h"
#include "kernel/Manager.h"

#include <utility>

namespace qdd::detail {

Handle::Handle(Manager *manager, std::uint32_t edge) noexcept : m_manager(manager), m_edge(edge)
{
    m_manager->m_kernel->store().ref(m_edge);
}

Handle::Handle(const Handle &other) noexcept : m_manager(other.m_manager), m_edge(other.m_edge)
{
    if (m_manager) {
        m_manager->m_kernel->store().ref(m_edge);
    }
}

Handle::Handle(Handle &&other) noexcept : m_manager(other.m_manager), m_edge(other.m_edge)
{
    other.m_manager = nullptr;
    other.m_edge = 0;
}

Handle &Handle::operator=(const Handle &other) noexcept
{
    Handle copy(other);
    swap(copy);
    return *this;
}

Handle &Handle::operator=(Handle &&other) noexcept
{
    Handle moved(std::move(other));
    swap(moved);
    return *this;
}

Handle::~Handle()
{
    if (m_manager) {
        m_manager->m_kernel->store().deref(m_edge);
    }
}

Kernel &Handle::kernel() const
{
    if (m_manager == nullptr) {
        fail(kInvalidArgument);
    }
    return *m_manager->m_kernel;
}

Kernel &Handle::kernel(const Handle &a) const
{
    if (a.m_manager != m_manager) {
        fail(kInvalidArgument);
    }
    return kernel();
}

Kernel &Handle::kernel(const Handle &a, const Handle &b) const
{
    if (b.m_manager != m_manager) {
        fail(kInvalidArgument);
    }
    return kernel(a);
}

void Handle::swap(Handle &other) noexcept
{
    std::swap(m_manager, other.m_manager);
    std::swap(m_edge, other.m_edge);
}

} // namespace qdd::detail
