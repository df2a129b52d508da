// When a connection of the local API must go, decided from times the caller passes in
// (milliseconds of one monotonic clock), so that it is tested without sockets or waiting:
//  - before its first byte a connection may stay `idleTimeoutMs`;
//  - from its first byte, the whole request must arrive within `requestTimeoutMs`;
//  - once its answer is under way, the peer must take at least `drainProgressBytes` of it (or
//    all that is left) in every `drainTimeoutMs`, a minimum rate;
//  - when every slot is taken, the connection longest without progress makes room for the new
//    one, never an answer being drained in time: taken at four times `drainProgressBytes` per
//    `inTimeMs()` or faster (from one progress to the next, the first reckoned from the
//    answer's start), or to its end, within the last `inTimeMs()`. An answer just begun has
//    been drained by no one yet: until its peer takes a share it may make room like any other.
// Progress is a request byte arriving, or the peer taking `drainProgressBytes` more of its
// answer. Taken means read by the peer's process where the system tells (the caller's
// measure): a peer that reads nothing still has its system buffer up to megabytes of the
// answer for it, and the little it lets through as it tidies its buffers is no progress either.
// Invariant: a connection's times only move forward, and its phase only from Waiting to
// Receiving to Answering (or straight to Answering).
#pragma once

#include <QtGlobal>

#include <limits>

class ConnectionPolicy
{
public:
    // Silence on loopback for this long is no client at work; a browser's speculative
    // connection gets ample time to be used.
    static constexpr int DefaultIdleTimeoutMs = 30000;
    // A request of the largest allowed body takes well under a second on loopback.
    static constexpr int DefaultRequestTimeoutMs = 10000;
    // 16 KiB in 5 s: any client that reads at all, on a loaded machine too.
    static constexpr int DefaultDrainTimeoutMs = 5000;
    static constexpr qint64 DefaultDrainProgressBytes = 16 * 1024;

    struct Bounds
    {
        int idleTimeoutMs = DefaultIdleTimeoutMs;
        int requestTimeoutMs = DefaultRequestTimeoutMs;
        int drainTimeoutMs = DefaultDrainTimeoutMs;
        qint64 drainProgressBytes = DefaultDrainProgressBytes;
    };

    enum class Phase
    {
        Waiting,   // accepted, no byte yet
        Receiving, // the request has begun to arrive
        Answering, // the answer is being written or drained
    };

    // The time of something that has not happened.
    static constexpr qint64 never = std::numeric_limits<qint64>::min();

    enum class Verdict
    {
        Keep,
        Idle,           // no byte within the idle time
        RequestTooSlow, // the request not whole within its time
        DrainTooSlow,   // the answer not taken at the minimum rate
    };

    // One connection's times.
    struct Clock
    {
        Phase phase = Phase::Waiting;
        qint64 acceptedAt = 0;
        qint64 firstByteAt = 0;
        qint64 lastProgressAt = 0;
        qint64 peerTook = 0;    // answer bytes the peer had taken at its last progress
        qint64 briskAt = never; // when the answer was last drained in time
    };

    ConnectionPolicy() = default;
    explicit ConnectionPolicy(const Bounds &bounds) : m_bounds(bounds) {}
    const Bounds &bounds() const { return m_bounds; }

    Clock accepted(qint64 now) const;
    void requestBytesArrived(Clock &clock, qint64 now) const;
    void answerStarted(Clock &clock, qint64 now) const;
    // The peer has taken `taken` bytes of its answer in all (`all`: nothing is left for it).
    // Returns whether that is progress.
    bool answerTaken(Clock &clock, qint64 taken, bool all, qint64 now) const;

    // The peer has taken all it was given and the rest is not ready: its drain time starts
    // again.
    void waitingForTheService(Clock &clock, qint64 now) const;

    Verdict verdict(const Clock &clock, qint64 now) const;
    // Whether the connection may be closed to make room for a new one.
    bool evictable(const Clock &clock, qint64 now) const;
    // Whether `a` (accepted as number `aOrder`) makes room before `b`: the one longer without
    // progress, of two alike the one accepted first.
    static bool goesBefore(const Clock &a, quint64 aOrder, const Clock &b, quint64 bOrder);

    // An answer drained in time has made progress within this.
    int inTimeMs() const { return qMax(1, m_bounds.drainTimeoutMs / 5); }
    // How often the deadlines are looked at: a connection goes at most a quarter of its bound
    // late.
    int sweepIntervalMs() const;

private:
    Bounds m_bounds{};
};
