#include "server/EventThrottle.h"

qint64 EventThrottle::record(qint64 nowMs)
{
    ++m_pending;
    return flush(nowMs);
}

qint64 EventThrottle::flush(qint64 nowMs)
{
    if (m_pending == 0 || (m_reported && nowMs - m_lastReportMs < m_intervalMs))
        return 0;
    m_reported = true;
    m_lastReportMs = nowMs;
    const qint64 count = m_pending;
    m_pending = 0;
    return count;
}
