// The prime implicants from the diagram against brute force: every product of literals of
// a random function's variables is tried, and the family must be exactly those that imply
// the function and stop implying it when any literal is dropped. Also the textbook case
// with its consensus term, and the constants.
#include "FunctionOracle.h"
#include "analysis/PrimeImplicants.h"

#include <QtTest>

#include <set>

namespace {

using function_oracle::Table;
using Product = std::set<unsigned>; // literals: 2i for variable i, 2i + 1 for its negation

// Products by variable index: 2i for variable i, 2i + 1 for its negation.
bool implies(const Product &product, const Table &table, int n, unsigned first)
{
    for (int m = 0; m < (1 << n); ++m) {
        bool inside = true;
        for (unsigned literal : product) {
            const int i = int(literal / 2 - first);
            inside = inside && (((m >> i) & 1) != 0) != prime_implicants::isNegative(literal);
        }
        if (inside && !table[std::size_t(m)])
            return false;
    }
    return true;
}

std::set<Product> bruteForce(const Table &table, int n, unsigned first)
{
    std::set<Product> primes;
    int cubes = 1;
    for (int i = 0; i < n; ++i)
        cubes *= 3;
    for (int cube = 0; cube < cubes; ++cube) {
        Product product;
        for (int i = 0, c = cube; i < n; ++i, c /= 3)
            if (c % 3 != 0)
                product.insert(2 * (first + unsigned(i)) + (c % 3 == 1 ? 0 : 1));
        if (!implies(product, table, n, first))
            continue;
        bool prime = true;
        for (unsigned literal : product) {
            Product smaller = product;
            smaller.erase(literal);
            prime = prime && !implies(smaller, table, n, first);
        }
        if (prime)
            primes.insert(product);
    }
    return primes;
}

// The family from the diagram, its literals mapped back to variable indices.
std::set<Product> fromDiagram(const qdd::Bdd &f)
{
    std::set<Product> primes;
    prime_implicants::of(f).forEachSet([&](const unsigned *literals, std::size_t count) {
        Product product;
        for (std::size_t i = 0; i < count; ++i)
            product.insert(2 * prime_implicants::variableOf(*f.manager(), literals[i]) +
                           (prime_implicants::isNegative(literals[i]) ? 1 : 0));
        primes.insert(product);
    });
    return primes;
}

} // namespace

class tst_PrimeImplicants : public QObject
{
    Q_OBJECT

private slots:
    void againstBruteForce_data()
    {
        QTest::addColumn<int>("seed");
        for (int seed = 1; seed <= 6; ++seed)
            QTest::addRow("seed %d", seed) << seed;
    }

    void againstBruteForce()
    {
        QFETCH(int, seed);
        QRandomGenerator rng{quint32(seed)};
        qdd::Manager manager;
        for (int round = 0; round < 40; ++round) {
            const int n = int(rng.bounded(1, 7));
            const unsigned first = manager.addVars(unsigned(n));
            const function_oracle::Function f =
                function_oracle::random(manager, first, n, rng, int(rng.bounded(1, 6)));
            // Every other round in an order other than the variables' own.
            if (round % 2)
                function_oracle::shuffleOrder(manager, rng);
            const std::set<Product> expected = bruteForce(f.table, n, first);
            const std::set<Product> actual = fromDiagram(f.bdd);
            QVERIFY2(actual == expected,
                     qPrintable(QStringLiteral("round %1: %2 primes, expected %3")
                                    .arg(round)
                                    .arg(actual.size())
                                    .arg(expected.size())));
        }
    }

    // x y + not x z has the consensus y z besides its two terms.
    void consensusTerm()
    {
        qdd::Manager manager;
        const unsigned x = manager.addVars(3), y = x + 1, z = x + 2;
        const qdd::Bdd f =
            (manager.bddVar(x) & manager.bddVar(y)) | ((!manager.bddVar(x)) & manager.bddVar(z));
        using namespace prime_implicants;
        const std::set<Product> expected{
            {positive(x), positive(y)}, {negative(x), positive(z)}, {positive(y), positive(z)}};
        QCOMPARE(fromDiagram(f), expected);
    }

    void constants()
    {
        qdd::Manager manager;
        QVERIFY(prime_implicants::of(manager.bddZero()).isEmpty());
        QVERIFY(prime_implicants::of(manager.bddOne()).isBase());
    }
};

QTEST_GUILESS_MAIN(tst_PrimeImplicants)
#include "tst_primeimplicants.moc"
