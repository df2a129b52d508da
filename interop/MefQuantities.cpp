#include "interop/MefQuantities.h"

#include "interop/CcfModels.h"
#include "interop/MefError.h"

MefQuantities::MefQuantities(std::unique_ptr<MefModel> model, double missionTime,
                             QStringList &problems)
    : m_model(std::move(model)), m_names(*m_model, problems),
      m_evaluator(
          [this](const MefExpression &reference) -> const MefParameter & {
              return m_names.parameter(reference);
          },
          missionTime),
      m_missionTime(missionTime), m_groupValues(m_model->ccfGroups.size()),
      m_groupKnown(m_model->ccfGroups.size(), false)
{
}

int MefQuantities::addBasicEvent(const QString &name, const MefBasicEvent &event)
{
    m_events.push_back({&event, -1, 0});
    m_indices.insert(name, int(m_events.size()) - 1);
    return int(m_events.size()) - 1;
}

int MefQuantities::addCcfEvent(const QString &name, int group, int order)
{
    m_events.push_back({nullptr, group, order});
    m_indices.insert(name, int(m_events.size()) - 1);
    return int(m_events.size()) - 1;
}

const std::vector<double> &MefQuantities::groupValues(int group)
{
    if (m_groupKnown[std::size_t(group)])
        return m_groupValues[std::size_t(group)];
    const MefCcfGroup &definition = m_model->ccfGroups[std::size_t(group)];
    const int members = int(definition.members.size());
    QString problem;
    const std::vector<int> levels = ccf_models::levels(definition, members, problem);
    if (!problem.isEmpty())
        throw MefError(problem);
    std::vector<double> factors(std::size_t(levels.empty() ? 1 : levels.back()) + 1, 0.0);
    for (std::size_t i = 0; i < levels.size(); ++i)
        factors[std::size_t(levels[i])] = m_evaluator.value(definition.factors[i].expression);
    const double total = m_evaluator.value(*definition.distribution);
    m_groupValues[std::size_t(group)] =
        ccf_models::probabilities(definition, members, total, factors);
    m_groupKnown[std::size_t(group)] = true;
    return m_groupValues[std::size_t(group)];
}

double MefQuantities::eventValue(const Event &event)
{
    if (event.basic) {
        if (event.basic->ccfGroup >= 0)
            return m_evaluator.value(
                *m_model->ccfGroups[std::size_t(event.basic->ccfGroup)].distribution);
        return m_evaluator.value(*event.basic->expression);
    }
    return groupValues(event.group)[std::size_t(event.order)];
}

void MefQuantities::startPointRound()
{
    if (m_pointRound)
        return;
    m_evaluator.newRound(m_missionTime);
    std::fill(m_groupKnown.begin(), m_groupKnown.end(), false);
    m_pointRound = true;
}

double MefQuantities::pointValue(int index)
{
    startPointRound();
    return eventValue(m_events[std::size_t(index)]);
}

double MefQuantities::pointValue(const MefExpression &expression)
{
    startPointRound();
    return m_evaluator.value(expression);
}

std::vector<double> MefQuantities::groupProbabilities(int group)
{
    startPointRound();
    return groupValues(group);
}

void MefQuantities::evaluate(double missionTime, RandomDeviates *deviates,
                             std::vector<double> &values)
{
    m_pointRound = false;
    m_evaluator.newRound(missionTime, deviates);
    std::fill(m_groupKnown.begin(), m_groupKnown.end(), false);
    values.resize(m_events.size());
    for (std::size_t i = 0; i < m_events.size(); ++i)
        values[i] = eventValue(m_events[i]);
}
