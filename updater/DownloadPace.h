// DownloadPace: the least pace an installer download must keep. After a grace period for
// connecting and starting, the bytes received must keep up with a minimum average rate
// counted from the start; a download with an announced size must also be complete by the grace
// period plus the time that size takes at that rate. A server that sends steadily but too
// slowly therefore cannot keep a download (and with it every later update) waiting beyond a
// bound known from what it has sent or announced.
#pragma once

#include <QtGlobal>

struct DownloadPace
{
    qint64 graceMs = 30000;
    qint64 minimumBytesPerSecond = 16384;

    // The time since the start, in milliseconds, by which more than received bytes must have
    // arrived; announced is the announced size, or -1 when none was announced.
    qint64 deadlineMs(qint64 received, qint64 announced) const;
};
