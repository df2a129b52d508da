#include "analysis/GateCombiner.h"

#include "kernel/Manager.h"

#include <algorithm>

namespace gate_combiner {

qdd::Bdd combine(qdd::Manager &manager, GateKind kind, int k, std::vector<qdd::Bdd> inputs,
                 const std::function<void()> &afterEach)
{
    switch (kind) {
    case GateKind::And:
    case GateKind::Inhibit:
        return fold(manager, std::move(inputs), true, afterEach);
    case GateKind::Or:
        return fold(manager, std::move(inputs), false, afterEach);
    case GateKind::Xor: {
        qdd::Bdd value = manager.bddZero();
        for (const qdd::Bdd &input : inputs)
            value ^= input;
        return value;
    }
    case GateKind::Not:
        return inputs.size() == 1 ? !inputs.front() : manager.bddZero();
    case GateKind::Vote:
        return vote(manager, inputs, k);
    case GateKind::Unsupported:
        break;
    }
    return manager.bddZero();
}

qdd::Bdd fold(qdd::Manager &manager, std::vector<qdd::Bdd> inputs, bool conjunction,
              const std::function<void()> &afterEach)
{
    if (inputs.size() > kSortedFoldInputs)
        std::stable_sort(inputs.begin(), inputs.end(), [](const qdd::Bdd &a, const qdd::Bdd &b) {
            return a.topLevel() > b.topLevel();
        });
    qdd::Bdd value = conjunction ? manager.bddOne() : manager.bddZero();
    for (const qdd::Bdd &input : inputs) {
        if (conjunction)
            value &= input;
        else
            value |= input;
        if (afterEach)
            afterEach();
    }
    return value;
}

qdd::Bdd vote(qdd::Manager &manager, const std::vector<qdd::Bdd> &inputs, int k)
{
    // The Shannon expansion on the first input, evaluated bottom-up: after processing
    // inputs[i..n), atLeast[j] is "at least j of inputs[i..n) hold". Same function as the
    // plain recursion, in n * k steps instead of a binomial number; j runs downwards so that
    // atLeast[j - 1] still holds the previous step's value.
    if (k <= 0)
        return manager.bddOne();
    const std::size_t n = inputs.size();
    if (std::size_t(k) > n)
        return manager.bddZero();
    const auto need = std::size_t(k);
    std::vector<qdd::Bdd> atLeast(need + 1, manager.bddZero());
    atLeast[0] = manager.bddOne();
    for (std::size_t i = n; i-- > 0;) {
        // Only thresholds reachable from the top are needed: j >= k - i and j <= n - i.
        const std::size_t low = need > i ? need - i : 1;
        const std::size_t high = std::min(need, n - i);
        for (std::size_t j = high; j >= low; --j)
            atLeast[j] = inputs[i].ite(atLeast[j - 1], atLeast[j]);
    }
    return atLeast[need];
}

} // namespace gate_combiner
