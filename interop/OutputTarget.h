// OutputTarget: where quorvane-analyze writes a report or its answer, and the one place that
// decides how a target is written.
// - "-" is standard output.
// - A regular file, or a name that does not exist yet, is replaced atomically: the text goes
//   into a temporary file in the same folder, which is flushed to disk and renamed over the
//   target only once all of it is written. Readers see the old file or the whole new one,
//   and a run that fails leaves the old file as it was and no temporary file behind.
//   A symbolic link is followed: the file it names is replaced, the link stays.
// - Anything else that can take a stream of text (a character device, a FIFO) is written
//   straight into and never replaced; directories, block devices and sockets are refused.
// Every open, write, flush, sync, close and rename error is kept with the system's own
// message; after the first one nothing more is written and commit() fails.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>

class OutputTarget
{
public:
    OutputTarget();
    ~OutputTarget(); // abandons what was not committed
    OutputTarget(const OutputTarget &) = delete;
    OutputTarget &operator=(const OutputTarget &) = delete;

    // Prepares the target (creates the temporary file, or opens the device or FIFO, which
    // waits for a reader); false with errorString() when it cannot be written.
    bool open(const QString &path);
    // The stream to write into, valid after a successful open().
    QIODevice &device();
    // Writes out what is buffered and, for a file, syncs it and renames it over the target.
    // complete = false (the writer gave up) abandons it instead, with the device's error.
    bool commit(bool complete = true);
    // Drops an uncommitted temporary file; the target stays as it was.
    void abandon();

    // "cannot write NAME: REASON", REASON in the system's words.
    QString errorString() const { return m_error; }
    bool isStandardOutput() const { return m_path == QLatin1String("-"); }

private:
    class Stream;

    bool fail(const QString &reason);

    QString m_path;
    QByteArray m_target;    // the file replaced, links resolved; empty when written straight
    QByteArray m_temporary; // the temporary file beside it
    std::unique_ptr<Stream> m_stream;
    QString m_error;
};
