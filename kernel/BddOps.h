// BddOps: the BDD operations on edges with complement bits. Each entry point is one
// top-level operation's body: it allocates through the store (which may grow, or throw
// NeedCollection) and memoises in the computed cache, and never collects. Results are in
// canonical form: reduced, then-edges regular. Every operation descends with an explicit
// stack of frames (the kernel's OpStack), so its depth is limited only by memory.
#pragma once

#include "kernel/NodeStore.h"

namespace qdd::detail {

class Kernel;

namespace bddops {

Edge conjunction(Kernel &kernel, Edge f, Edge g);
Edge exclusiveOr(Kernel &kernel, Edge f, Edge g);
Edge ifThenElse(Kernel &kernel, Edge f, Edge g, Edge h);
// literal is the regular edge of a variable's projection or its complement.
Edge cofactor(Kernel &kernel, Edge f, Edge literal);

} // namespace bddops
} // namespace qdd::detail
