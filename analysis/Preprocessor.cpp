#include "analysis/Preprocessor.h"

#include <algorithm>
#include <unordered_map>

namespace {

using Id = BooleanGraph::Id;
using Kind = BooleanGraph::Kind;

// Parents of every node reachable from a root, each parent once per child, parents in
// increasing id order.
struct LiveGraph
{
    std::vector<Id> gates; // arguments first (increasing ids)
    std::vector<std::vector<Id>> parents;
    std::size_t edges = 0;
};

LiveGraph liveGraph(const BooleanGraph &graph, Id root)
{
    LiveGraph live;
    live.gates = Preprocessor::gatesBelow(graph, root);
    live.parents.assign(graph.size(), {});
    for (const Id gate : live.gates) {
        const Id *args = graph.args(gate);
        for (std::uint32_t i = 0; i < graph.argCount(gate); ++i) {
            std::vector<Id> &theirs = live.parents[args[i]];
            if (theirs.empty() || theirs.back() != gate)
                theirs.push_back(gate);
        }
        live.edges += graph.argCount(gate);
    }
    return live;
}

// Work the Boolean optimisation may spend, in nodes and edges visited, per node and edge of
// the graph it starts from (and a floor for small graphs).
constexpr std::size_t kOptimisationWorkPerElement = 64;
constexpr std::size_t kOptimisationWorkFloor = std::size_t(1) << 20;

} // namespace

std::vector<Id> Preprocessor::gatesBelow(const BooleanGraph &graph, Id root)
{
    std::vector<Id> order;
    if (!graph.isGate(root))
        return order;
    std::vector<bool> seen(graph.size(), false);
    struct Frame
    {
        Id id;
        std::uint32_t next;
    };
    std::vector<Frame> stack{{root, 0}};
    seen[root] = true;
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.next < graph.argCount(frame.id)) {
            const Id arg = graph.arg(frame.id, frame.next++);
            if (graph.isGate(arg) && !seen[arg]) {
                seen[arg] = true;
                stack.push_back({arg, 0});
            }
            continue;
        }
        order.push_back(frame.id);
        stack.pop_back();
    }
    // Arguments are always made before the gates over them, so id order is topological;
    // it is also independent of the walk.
    std::sort(order.begin(), order.end());
    return order;
}

Id Preprocessor::run(Id root)
{
    root = coalesce(root);
    const Id optimised = optimise(root);
    if (optimised != root)
        root = coalesce(optimised);
    findModules(root);
    return root;
}

Id Preprocessor::coalesce(Id root)
{
    const LiveGraph live = liveGraph(m_graph, root);
    auto absorbed = [&](Id id) {
        const Kind kind = m_graph.kind(id);
        if (id == root || (kind != Kind::And && kind != Kind::Or))
            return false;
        const std::vector<Id> &parents = live.parents[id];
        return parents.size() == 1 && m_graph.kind(parents.front()) == kind;
    };
    // Every gate that stays is made again over its arguments' new nodes, with the arguments
    // of its absorbed arguments (and theirs) in its own place, in depth-first order.
    std::unordered_map<Id, Id> replaced;
    auto current = [&](Id id) {
        const auto found = replaced.find(id);
        return found == replaced.end() ? id : found->second;
    };
    std::vector<Id> args;
    std::vector<std::pair<Id, std::uint32_t>> stack;
    for (const Id gate : live.gates) {
        if (absorbed(gate))
            continue;
        args.clear();
        bool changed = false;
        stack.assign(1, {gate, 0});
        while (!stack.empty()) {
            auto &[id, next] = stack.back();
            if (next == m_graph.argCount(id)) {
                stack.pop_back();
                continue;
            }
            const Id arg = m_graph.arg(id, next++);
            if (absorbed(arg)) {
                changed = true;
                stack.push_back({arg, 0});
                continue;
            }
            const Id now = current(arg);
            changed = changed || now != arg;
            args.push_back(now);
        }
        if (changed)
            replaced.emplace(gate, m_graph.gate(m_graph.kind(gate), args, int(m_graph.value(gate))));
    }
    return current(root);
}

Id Preprocessor::optimise(Id root)
{
    if (!m_graph.isGate(root))
        return root;
    LiveGraph live = liveGraph(m_graph, root);
    std::size_t workLeft = std::max(kOptimisationWorkFloor,
                                    kOptimisationWorkPerElement * (live.gates.size() + live.edges));
    auto spend = [&](std::size_t work) {
        workLeft = work > workLeft ? 0 : workLeft - work;
        return workLeft != 0;
    };

    // Candidates: the shared variables first, then the shared gates, each in id order; both
    // polarities of each. The list is read off the first graph; a candidate that is gone or
    // no longer shared by the time it comes is skipped.
    std::vector<Id> candidates;
    for (int pass = 0; pass < 2; ++pass)
        for (Id id = 2; id < Id(live.parents.size()); ++id)
            if (live.parents[id].size() > 1 &&
                (m_graph.kind(id) == Kind::Variable) == (pass == 0))
                candidates.push_back(id);

    // Per node, reset between candidates through the touched list.
    std::vector<std::uint32_t> determinedArgs(m_graph.size(), 0);
    std::vector<char> determined(m_graph.size(), 0);
    std::vector<char> covered(m_graph.size(), 0);
    std::vector<char> destination(m_graph.size(), 0);
    std::vector<char> ancestor(m_graph.size(), 0);
    std::vector<char> reached(m_graph.size(), 0);
    std::vector<char> above(m_graph.size(), 0);
    std::vector<Id> touched;
    std::vector<Id> ancestors;

    for (const Id x : candidates) {
        for (const bool failure : {true, false}) {
            if (x >= live.parents.size() || live.parents[x].size() < 2)
                break;
            if (!spend(1))
                return root;
            // The ancestors of x, found upward; arguments first by id order.
            ancestors.clear();
            std::vector<Id> stack{x};
            ancestor[x] = 1;
            touched.assign(1, x);
            while (!stack.empty()) {
                const Id id = stack.back();
                stack.pop_back();
                for (const Id parent : live.parents[id]) {
                    if (ancestor[parent])
                        continue;
                    ancestor[parent] = 1;
                    touched.push_back(parent);
                    ancestors.push_back(parent);
                    stack.push_back(parent);
                }
            }
            std::sort(ancestors.begin(), ancestors.end());
            std::size_t edges = 0;
            for (const Id gate : ancestors)
                edges += m_graph.argCount(gate);
            if (!spend(ancestors.size() + edges))
                return root;

            // x's value alone, pushed upward: an or (and) is settled by one settled argument
            // of that value, an and (or) by all of them, a vote once enough are.
            determined[x] = 1;
            for (const Id gate : ancestors) {
                const std::uint32_t n = m_graph.argCount(gate);
                std::uint32_t count = 0;
                for (std::uint32_t i = 0; i < n; ++i)
                    count += determined[m_graph.arg(gate, i)] ? 1 : 0;
                determinedArgs[gate] = count;
                std::uint32_t needed = 0;
                switch (m_graph.kind(gate)) {
                case Kind::Or:
                    needed = failure ? 1 : n;
                    break;
                case Kind::And:
                    needed = failure ? n : 1;
                    break;
                case Kind::Vote:
                    needed = failure ? m_graph.value(gate) : n - m_graph.value(gate) + 1;
                    break;
                default:
                    needed = n + 1;
                    break;
                }
                determined[gate] = count >= needed ? 1 : 0;
            }
            // Destinations: settled gates that are the root or have an unsettled parent.
            std::size_t destinations = 0;
            for (const Id gate : ancestors) {
                if (!determined[gate])
                    continue;
                bool open = gate == root;
                for (const Id parent : live.parents[gate])
                    open = open || !determined[parent];
                destination[gate] = open ? 1 : 0;
                destinations += open ? 1 : 0;
            }
            // Above: every way up from the gate, the gate itself left out, passes a
            // destination; covered: above, or a destination itself.
            for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
                const Id gate = *it;
                bool all = gate != root;
                for (const Id parent : live.parents[gate])
                    all = all && covered[parent];
                above[gate] = all ? 1 : 0;
                covered[gate] = destination[gate] || all;
            }
            // x is redundant at the parents above destinations; the highest destinations
            // met on the way up from them (those no destination covers) take it back.
            std::vector<Id> redundant;
            if (destinations != 0)
                for (const Id parent : live.parents[x])
                    if (above[parent])
                        redundant.push_back(parent);
            std::vector<Id> receivers;
            if (!redundant.empty()) {
                std::vector<Id> up = redundant;
                for (const Id id : up)
                    reached[id] = 1;
                while (!up.empty()) {
                    const Id id = up.back();
                    up.pop_back();
                    for (const Id parent : live.parents[id]) {
                        if (reached[parent])
                            continue;
                        reached[parent] = 1;
                        if (destination[parent] && !above[parent])
                            receivers.push_back(parent);
                        else
                            up.push_back(parent);
                    }
                }
                std::sort(receivers.begin(), receivers.end());
            }
            std::size_t added = 0;
            for (const Id receiver : receivers) {
                bool direct = false;
                for (const Id parent : live.parents[x])
                    direct = direct || parent == receiver;
                added += direct ? 0 : 1;
            }
            const bool pays = !redundant.empty() && added < redundant.size();

            if (pays) {
                // Rebuild the ancestors, arguments first: x goes at the redundant parents, the
                // receivers take it as an argument of their own kind or over themselves.
                const Id cleared = failure ? BooleanGraph::kFalse : BooleanGraph::kTrue;
                const Kind join = failure ? Kind::Or : Kind::And;
                std::vector<char> isRedundant(m_graph.size(), 0);
                std::vector<char> isReceiver(m_graph.size(), 0);
                for (const Id id : redundant)
                    isRedundant[id] = 1;
                for (const Id id : receivers)
                    isReceiver[id] = 1;
                std::unordered_map<Id, Id> replaced;
                std::vector<Id> args;
                for (const Id gate : ancestors) {
                    args.clear();
                    bool changed = false;
                    for (std::uint32_t i = 0; i < m_graph.argCount(gate); ++i) {
                        const Id arg = m_graph.arg(gate, i);
                        Id now = arg;
                        if (arg == x && isRedundant[gate]) {
                            now = cleared;
                        } else {
                            const auto found = replaced.find(arg);
                            if (found != replaced.end())
                                now = found->second;
                        }
                        changed = changed || now != arg;
                        args.push_back(now);
                    }
                    if (!changed && !isReceiver[gate])
                        continue;
                    const Kind kind = m_graph.kind(gate);
                    Id made = 0;
                    if (isReceiver[gate] && kind == join) {
                        args.push_back(x);
                        made = m_graph.gate(kind, args);
                    } else {
                        made = m_graph.gate(kind, args, int(m_graph.value(gate)));
                        if (isReceiver[gate])
                            made = m_graph.gate(join, {x, made});
                    }
                    replaced.emplace(gate, made);
                }
                const auto found = replaced.find(root);
                if (found != replaced.end())
                    root = found->second;
            }

            for (const Id id : touched) {
                determinedArgs[id] = 0;
                determined[id] = covered[id] = destination[id] = ancestor[id] = reached[id] = 0;
                above[id] = 0;
            }
            if (pays) {
                live = liveGraph(m_graph, root);
                if (!m_graph.isGate(root) || !spend(live.gates.size() + live.edges))
                    return root;
                determinedArgs.resize(m_graph.size(), 0);
                determined.resize(m_graph.size(), 0);
                covered.resize(m_graph.size(), 0);
                destination.resize(m_graph.size(), 0);
                ancestor.resize(m_graph.size(), 0);
                reached.resize(m_graph.size(), 0);
                above.resize(m_graph.size(), 0);
            }
        }
    }
    return root;
}

void Preprocessor::findModules(Id root)
{
    m_modules.assign(m_graph.size(), false);
    if (!m_graph.isGate(root))
        return;
    // One depth-first walk stamps every node's first and last visit and every gate's exit;
    // a gate is a module when everything below it is first visited after it is entered and
    // last visited before it is left.
    std::vector<std::uint32_t> enter(m_graph.size(), 0);
    std::vector<std::uint32_t> last(m_graph.size(), 0);
    std::vector<std::uint32_t> exit(m_graph.size(), 0);
    std::uint32_t time = 0;
    struct Frame
    {
        Id id;
        std::uint32_t next;
    };
    std::vector<Frame> stack{{root, 0}};
    enter[root] = last[root] = ++time;
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.next < m_graph.argCount(frame.id)) {
            const Id arg = m_graph.arg(frame.id, frame.next++);
            ++time;
            if (enter[arg] == 0) {
                enter[arg] = last[arg] = time;
                if (m_graph.isGate(arg))
                    stack.push_back({arg, 0});
            } else {
                last[arg] = time;
            }
            continue;
        }
        exit[frame.id] = last[frame.id] = ++time;
        stack.pop_back();
    }
    std::vector<std::uint32_t> low(m_graph.size(), 0);
    std::vector<std::uint32_t> high(m_graph.size(), 0);
    for (const Id gate : gatesBelow(m_graph, root)) {
        std::uint32_t lo = ~std::uint32_t(0);
        std::uint32_t hi = 0;
        for (std::uint32_t i = 0; i < m_graph.argCount(gate); ++i) {
            const Id arg = m_graph.arg(gate, i);
            lo = std::min(lo, enter[arg]);
            hi = std::max(hi, last[arg]);
            if (m_graph.isGate(arg)) {
                lo = std::min(lo, low[arg]);
                hi = std::max(hi, high[arg]);
            }
        }
        low[gate] = lo;
        high[gate] = hi;
        m_modules[gate] = gate == root || (lo > enter[gate] && hi < exit[gate]);
    }
}
