#include "server/ConnectionPolicy.h"

#include <algorithm>

ConnectionPolicy::Clock ConnectionPolicy::accepted(qint64 now) const
{
    Clock clock;
    clock.acceptedAt = now;
    clock.lastProgressAt = now;
    return clock;
}

void ConnectionPolicy::requestBytesArrived(Clock &clock, qint64 now) const
{
    if (clock.phase == Phase::Answering)
        return;
    if (clock.phase == Phase::Waiting) {
        clock.phase = Phase::Receiving;
        clock.firstByteAt = std::max(now, clock.acceptedAt);
    }
    clock.lastProgressAt = std::max(now, clock.lastProgressAt);
}

void ConnectionPolicy::answerStarted(Clock &clock, qint64 now) const
{
    if (clock.phase == Phase::Answering)
        return;
    if (clock.phase == Phase::Waiting)
        clock.firstByteAt = std::max(now, clock.acceptedAt);
    clock.phase = Phase::Answering;
    // The time the service spent on the request is not the peer's.
    clock.lastProgressAt = std::max(now, clock.lastProgressAt);
    // Nor is it the peer's reading: a client that never reads must not hold its slot for
    // the in-time interval after each answer it asks for.
    clock.briskAt = never;
    clock.peerTook = 0;
}

bool ConnectionPolicy::answerTaken(Clock &clock, qint64 taken, bool all, qint64 now) const
{
    if (clock.phase != Phase::Answering || taken <= clock.peerTook)
        return false;
    // A peer that reads nothing still lets a byte or so through now and then (the system's
    // probes of a closed window): only a real share of the answer, or its end, counts.
    if (taken - clock.peerTook < m_bounds.drainProgressBytes && !all)
        return false;
    // In time is a rate, reckoned since the last progress (or the answer's start): a reader
    // looked at twice in a row is not taken for a trickle, nor a trickle looked at seldom for
    // a reader.
    const qint64 span = std::max<qint64>(now - clock.lastProgressAt, 0);
    const bool brisk =
        all || (taken - clock.peerTook) * inTimeMs() >= 4 * m_bounds.drainProgressBytes * span;
    clock.peerTook = taken;
    clock.lastProgressAt = std::max(now, clock.lastProgressAt);
    if (brisk)
        clock.briskAt = clock.lastProgressAt;
    return true;
}

void ConnectionPolicy::waitingForTheService(Clock &clock, qint64 now) const
{
    if (clock.phase == Phase::Answering) {
        clock.lastProgressAt = std::max(now, clock.lastProgressAt);
        clock.briskAt = clock.lastProgressAt;
    }
}

ConnectionPolicy::Verdict ConnectionPolicy::verdict(const Clock &clock, qint64 now) const
{
    switch (clock.phase) {
    case Phase::Waiting:
        return now - clock.acceptedAt >= m_bounds.idleTimeoutMs ? Verdict::Idle : Verdict::Keep;
    case Phase::Receiving:
        return now - clock.firstByteAt >= m_bounds.requestTimeoutMs ? Verdict::RequestTooSlow
                                                                    : Verdict::Keep;
    case Phase::Answering:
        return now - clock.lastProgressAt >= m_bounds.drainTimeoutMs ? Verdict::DrainTooSlow
                                                                     : Verdict::Keep;
    }
    return Verdict::Keep;
}

bool ConnectionPolicy::evictable(const Clock &clock, qint64 now) const
{
    return clock.phase != Phase::Answering || clock.briskAt == never ||
           now - clock.briskAt >= inTimeMs();
}

bool ConnectionPolicy::goesBefore(const Clock &a, quint64 aOrder, const Clock &b, quint64 bOrder)
{
    if (a.lastProgressAt != b.lastProgressAt)
        return a.lastProgressAt < b.lastProgressAt;
    return aOrder < bOrder;
}

int ConnectionPolicy::sweepIntervalMs() const
{
    const int shortest =
        std::min({m_bounds.idleTimeoutMs, m_bounds.requestTimeoutMs, m_bounds.drainTimeoutMs});
    return std::max(shortest / 4, 10);
}
