// DownloadPace: milliseconds from bytes at the minimum rate, without overflow for any size.
#include "updater/DownloadPace.h"

#include <algorithm>

namespace {

qint64 millisecondsFor(qint64 bytes, qint64 bytesPerSecond)
{
    return bytes / bytesPerSecond * 1000 + bytes % bytesPerSecond * 1000 / bytesPerSecond;
}

} // namespace

qint64 DownloadPace::deadlineMs(qint64 received, qint64 announced) const
{
    const qint64 rate = std::max<qint64>(1, minimumBytesPerSecond);
    qint64 deadline = graceMs + millisecondsFor(std::max<qint64>(0, received), rate);
    if (announced >= 0)
        deadline = std::min(deadline, graceMs + millisecondsFor(announced, rate));
    return deadline;
}
