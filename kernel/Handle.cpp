// Handle: reference counting and the argument checks shared by Bdd and Zdd.
#include "kernel/Handle.h"

#include "kernel/Errors.h"
#include "kernel/Kernel.h"
#include "kernel/Manager.h"

#include <utility>

namespace qdd::detail {

Handle::Handle(Manager *manager, std::uint32_t edge) noexcept : manager_(manager), edge_(edge)
{
    manager_->kernel_->store().ref(edge_);
}

Handle::Handle(const Handle &other) noexcept : manager_(other.manager_), edge_(other.edge_)
{
    if (manager_) {
        manager_->kernel_->store().ref(edge_);
    }
}

Handle::Handle(Handle &&other) noexcept : manager_(other.manager_), edge_(other.edge_)
{
    other.manager_ = nullptr;
    other.edge_ = 0;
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
    if (manager_) {
        manager_->kernel_->store().deref(edge_);
    }
}

Kernel &Handle::kernel() const
{
    if (manager_ == nullptr) {
        fail(kInvalidArgument);
    }
    return *manager_->kernel_;
}

Kernel &Handle::kernel(const Handle &a) const
{
    if (a.manager_ != manager_) {
        fail(kInvalidArgument);
    }
    return kernel();
}

Kernel &Handle::kernel(const Handle &a, const Handle &b) const
{
    if (b.manager_ != manager_) {
        fail(kInvalidArgument);
    }
    return kernel(a);
}

void Handle::swap(Handle &other) noexcept
{
    std::swap(manager_, other.manager_);
    std::swap(edge_, other.edge_);
}

} // namespace qdd::detail
