// Reports a recurring event without flooding the log: the first one at once, then at most one
// report per interval, each with the number of events since the previous report. Plain value
// type; the caller passes the time, so a test drives it with any clock.
// Invariant: every recorded event is counted in exactly one report, once it is due.
#pragma once

#include <QtGlobal>

class EventThrottle
{
public:
    explicit EventThrottle(qint64 intervalMs = 1000) : m_intervalMs(intervalMs) {}

    // Records one event at `nowMs`; returns the number of events the report due now covers,
    // or 0 when no report is due yet.
    qint64 record(qint64 nowMs);
    // The events not reported yet, when their report is due at `nowMs`; otherwise 0.
    qint64 flush(qint64 nowMs);
    qint64 pending() const { return m_pending; }
    // When the pending events may be reported.
    qint64 dueAt() const { return m_lastReportMs + m_intervalMs; }

private:
    qint64 m_intervalMs;
    qint64 m_lastReportMs = 0;
    qint64 m_pending = 0;
    bool m_reported = false; // the first event is reported at once
};
