#include "interop/CcfModels.h"

#include "interop/MefError.h"

#include <cmath>

namespace {

using Model = MefCcfGroup::Model;

double binomial(int n, int k)
{
    double result = 1;
    for (int i = 1; i <= k; ++i)
        result = result * (n - k + i) / i;
    return result;
}

int firstLevel(Model model, int members)
{
    switch (model) {
    case Model::BetaFactor:
        return members;
    case Model::Mgl:
        return 2;
    default:
        return 1;
    }
}

} // namespace

namespace ccf_models {

std::vector<int> levels(const MefCcfGroup &group, int members, QString &problem)
{
    std::vector<int> result;
    int next = firstLevel(group.model, members);
    for (const MefCcfGroup::Factor &factor : group.factors) {
        const int level = factor.level > 0 ? factor.level : next;
        const auto refuse = [&](const QString &why) {
            problem = QStringLiteral("%1: common-cause group \"%2\" (%3): %4")
                          .arg(factor.where.text(), group.key(), group.modelName, why);
            return std::vector<int>();
        };
        if (level > members)
            return refuse(
                QStringLiteral("factor level %1 is above the %2 members").arg(level).arg(members));
        if (group.model == Model::BetaFactor && (result.size() > 0 || level != members))
            return refuse(QStringLiteral("a beta factor is one factor, of level %1").arg(members));
        if (level != next)
            return refuse(QStringLiteral("factor of level %1 where level %2 comes next")
                              .arg(level)
                              .arg(next));
        result.push_back(level);
        next = level + 1;
    }
    return result;
}

std::vector<int> orders(Model model, int members, int highestLevel)
{
    if (model == Model::BetaFactor)
        return {1, members};
    std::vector<int> result;
    for (int k = 1; k <= highestLevel; ++k)
        result.push_back(k);
    return result;
}

std::vector<double> probabilities(const MefCcfGroup &group, int members, double total,
                                  const std::vector<double> &factors)
{
    const int n = members;
    const int m = int(factors.size()) - 1; // the highest level given
    const auto refuse = [&](const QString &why) {
        throw MefError(QStringLiteral("%1: common-cause group \"%2\" (%3): %4")
                           .arg(group.where.text(), group.key(), group.modelName, why));
    };
    if (!(total >= 0 && total <= 1))
        refuse(QStringLiteral("total probability %1, outside [0, 1]").arg(total, 0, 'g', 17));
    std::vector<double> q(std::size_t(std::max(n, m)) + 1, 0.0);
    switch (group.model) {
    case Model::BetaFactor: {
        const double beta = factors[std::size_t(n)];
        if (!(beta >= 0 && beta <= 1))
            refuse(QStringLiteral("beta factor %1, outside [0, 1]").arg(beta, 0, 'g', 17));
        q[1] = (1 - beta) * total;
        q[std::size_t(n)] = beta * total;
        break;
    }
    case Model::Mgl: {
        // rho_1 = 1, rho_2 .. rho_m as given, 0 above.
        const auto rho = [&](int i) {
            return i == 1 ? 1.0 : i <= m ? factors[std::size_t(i)] : 0.0;
        };
        for (int i = 2; i <= m; ++i)
            if (!(rho(i) >= 0 && rho(i) <= 1))
                refuse(QStringLiteral("factor of level %1 is %2, outside [0, 1]")
                           .arg(i)
                           .arg(rho(i), 0, 'g', 17));
        double product = 1;
        for (int k = 1; k <= m; ++k) {
            product *= rho(k);
            q[std::size_t(k)] = product * (1 - rho(k + 1)) * total / binomial(n - 1, k - 1);
        }
        break;
    }
    case Model::AlphaFactor: {
        double weighted = 0;
        for (int k = 1; k <= m; ++k) {
            if (!(factors[std::size_t(k)] >= 0))
                refuse(QStringLiteral("factor of level %1 is %2, below 0")
                           .arg(k)
                           .arg(factors[std::size_t(k)], 0, 'g', 17));
            weighted += k * factors[std::size_t(k)];
        }
        if (!(weighted > 0))
            refuse(QStringLiteral("the alpha factors are all 0"));
        for (int k = 1; k <= m; ++k)
            q[std::size_t(k)] =
                k * factors[std::size_t(k)] / weighted * total / binomial(n - 1, k - 1);
        break;
    }
    case Model::PhiFactor: {
        double sum = 0;
        for (int k = 1; k <= m; ++k) {
            if (!(factors[std::size_t(k)] >= 0 && factors[std::size_t(k)] <= 1))
                refuse(QStringLiteral("factor of level %1 is %2, outside [0, 1]")
                           .arg(k)
                           .arg(factors[std::size_t(k)], 0, 'g', 17));
            sum += factors[std::size_t(k)];
        }
        if (std::fabs(sum - 1) > 1e-9)
            refuse(QStringLiteral("the phi factors sum to %1, not 1").arg(sum, 0, 'g', 15));
        for (int k = 1; k <= m; ++k)
            q[std::size_t(k)] = factors[std::size_t(k)] * total;
        break;
    }
    }
    return q;
}

} // namespace ccf_models
