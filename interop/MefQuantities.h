// MefQuantities: the probabilities of the events of a translated Open-PSA model, from the
// model's own expressions, as often as they are wanted: the point values of the
// translation (system-mission-time = the mission time, deviates at their means), other
// mission times (time steps), and draws of the deviates (uncertainty trials). An event is a
// basic event (its expression; a member of a common-cause group that is not expanded
// takes the group's distribution) or an event of an expanded group (its Q_k, from the
// group's distribution and factors). One evaluation is one round of the evaluator: each
// parameter and each group is evaluated once in it, so a deviate is one quantity wherever
// it is used. Owns the model and its names.
#pragma once

#include "interop/EventProbabilitySource.h"
#include "interop/MefEvaluator.h"
#include "interop/MefModel.h"
#include "interop/MefNames.h"

#include <QHash>
#include <QStringList>

#include <memory>
#include <vector>

class MefQuantities : public EventProbabilitySource
{
public:
    // Double definitions are added to `problems`.
    MefQuantities(std::unique_ptr<MefModel> model, double missionTime, QStringList &problems);

    const MefModel &model() const { return *m_model; }
    const MefNames &names() const { return m_names; }
    double missionTime() const { return m_missionTime; }

    // Registers an event of the document under its name; returns its index.
    int addBasicEvent(const QString &name, const MefBasicEvent &event);
    // An event of the group's expansion that fails `order` members together.
    int addCcfEvent(const QString &name, int group, int order);

    // The point value of one event (mission time, deviates at their means); throws
    // MefError naming the element at fault.
    double pointValue(int index);
    // The value of an expression in a round of point values, for checking it.
    double pointValue(const MefExpression &expression);
    // Q_1 .. Q_m of a group at point values, checking its levels; throws MefError.
    std::vector<double> groupProbabilities(int group);

    int indexOf(const QString &name) const override { return m_indices.value(name, -1); }
    std::size_t size() const override { return m_events.size(); }
    void evaluate(double missionTime, RandomDeviates *deviates,
                  std::vector<double> &values) override;

private:
    struct Event
    {
        const MefBasicEvent *basic = nullptr; // or
        int group = -1;
        int order = 0;
    };
    double eventValue(const Event &event);
    // Point values share one round until another evaluation comes between.
    void startPointRound();
    const std::vector<double> &groupValues(int group);

    std::unique_ptr<MefModel> m_model;
    MefNames m_names;
    MefEvaluator m_evaluator;
    double m_missionTime;
    std::vector<Event> m_events;
    QHash<QString, int> m_indices;
    std::vector<std::vector<double>> m_groupValues; // Q_k of each group in this round
    std::vector<bool> m_groupKnown;
    bool m_pointRound = false;
};
