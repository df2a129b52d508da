#include "analysis/PrimeImplicants.h"

#include "kernel/Manager.h"

#include <unordered_map>
#include <utility>

namespace {

class Primes
{
public:
    explicit Primes(qdd::Manager &manager) : m_manager(manager) {}

    qdd::Zdd of(const qdd::Bdd &f)
    {
        if (f.isZero())
            return m_manager.zddEmpty();
        if (f.isOne())
            return m_manager.zddBase();
        const auto known = m_memo.find(f.getNode());
        if (known != m_memo.end())
            return known->second.second;
        const unsigned x = f.topLevel();
        const qdd::Bdd high = f.high(), low = f.low();
        const qdd::Zdd both = of(low & high);
        const qdd::Zdd withNegation = of(low).without(both);
        const qdd::Zdd withVariable = of(high).without(both);
        qdd::Zdd result = m_manager.zddNode(
            prime_implicants::positive(x),
            m_manager.zddNode(prime_implicants::negative(x), both, withNegation), withVariable);
        m_memo.emplace(f.getNode(), std::make_pair(f, result));
        return result;
    }

private:
    qdd::Manager &m_manager;
    // Holds f's handle beside its family, so that no other function takes its key meanwhile.
    std::unordered_map<std::uintptr_t, std::pair<qdd::Bdd, qdd::Zdd>> m_memo;
};

} // namespace

namespace prime_implicants {

qdd::Zdd of(const qdd::Bdd &f)
{
    qdd::ReorderPause pause(*f.manager());
    Primes primes(*f.manager());
    return primes.of(f);
}

unsigned variableOf(const qdd::Manager &manager, unsigned literal)
{
    return manager.varAtLevel(levelOf(literal));
}

} // namespace prime_implicants
