#include "interop/OutputTarget.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The folder part of a path ("." when it has none) and its last component.
QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return ".";
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

QByteArray baseName(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

} // namespace

// A buffered stream into a file descriptor that keeps the first error with errno's message.
class OutputTarget::Stream : public QIODevice
{
public:
    explicit Stream(int fd) : m_fd(fd) { QIODevice::open(QIODevice::WriteOnly | Unbuffered); }
    ~Stream() override { closeDescriptor(); }

    bool isSequential() const override { return true; }
    bool failed() const { return m_errno != 0; }
    int error() const { return m_errno; }

    // Writes out the buffer; false on the first error.
    bool drain()
    {
        const bool written = put(m_buffer, m_used);
        m_used = 0;
        return written;
    }

    bool sync()
    {
        if (!failed() && ::fsync(m_fd) != 0)
            m_errno = errno;
        return !failed();
    }

    bool closeDescriptor()
    {
        if (m_fd < 0)
            return !failed();
        // A descriptor is released by close() even when it reports an error, so it is
        // never retried.
        if (::close(m_fd) != 0 && !failed() && errno != EINTR)
            m_errno = errno;
        m_fd = -1;
        return !failed();
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        if (failed())
            return -1;
        if (m_used + std::size_t(size) > sizeof m_buffer && !drain())
            return -1;
        if (std::size_t(size) >= sizeof m_buffer)
            return put(data, std::size_t(size)) ? size : -1;
        std::memcpy(m_buffer + m_used, data, std::size_t(size));
        m_used += std::size_t(size);
        return size;
    }

private:
    bool put(const char *data, std::size_t size)
    {
        std::size_t done = 0;
        while (!failed() && done < size) {
            const ssize_t n = ::write(m_fd, data + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                m_errno = n < 0 ? errno : EIO;
            else
                done += std::size_t(n);
        }
        return !failed();
    }

    int m_fd;
    int m_errno = 0;
    char m_buffer[1 << 16];
    std::size_t m_used = 0;
};

OutputTarget::OutputTarget() = default;

OutputTarget::~OutputTarget()
{
    abandon();
}

bool OutputTarget::fail(const QString &reason)
{
    if (m_error.isEmpty())
        m_error = QStringLiteral("cannot write %1: %2")
                      .arg(isStandardOutput() ? QStringLiteral("standard output") : m_path, reason);
    return false;
}

bool OutputTarget::open(const QString &path)
{
    abandon();
    m_path = path;
    m_error.clear();
    if (path == QLatin1String("-")) {
        m_stream = std::make_unique<Stream>(::dup(STDOUT_FILENO));
        return true;
    }
    if (path.isEmpty())
        return fail(QStringLiteral("no file name"));

    // Follows symbolic links to what they name, so that the link stays and the file behind
    // it is replaced.
    QByteArray target = QFile::encodeName(path);
    struct stat status;
    for (int links = 0;; ++links) {
        if (::lstat(target.constData(), &status) != 0) {
            if (errno != ENOENT)
                return fail(systemMessage(errno));
            status.st_mode = 0; // a new file
            break;
        }
        if (!S_ISLNK(status.st_mode))
            break;
        if (links == 40)
            return fail(systemMessage(ELOOP));
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(target.constData(), buffer, sizeof buffer);
        if (n < 0)
            return fail(systemMessage(errno));
        const QByteArray next(buffer, qsizetype(n));
        target = next.startsWith('/') ? next : folderOf(target) + '/' + next;
    }

    const mode_t type = status.st_mode & S_IFMT;
    if (type == S_IFDIR)
        return fail(QStringLiteral("it is a directory"));
    if (type == S_IFBLK)
        return fail(QStringLiteral("it is a block device; a report is written into a regular "
                                   "file, a character device or a pipe"));
    if (type == S_IFSOCK)
        return fail(QStringLiteral("it is a socket; a report is written into a regular file, "
                                   "a character device or a pipe"));
    if (type == S_IFCHR || type == S_IFIFO) {
        // Written straight into: O_TRUNC means nothing to a device or a pipe, O_CREAT would
        // only matter if the node vanished meanwhile, and then a new file is no worse.
        const int fd = ::open(target.constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return fail(systemMessage(errno));
        m_stream = std::make_unique<Stream>(fd);
        return true;
    }

    // A regular file or a new one: a temporary file beside it, with the mode the target has
    // (or a new file would get).
    QByteArray pattern = folderOf(target) + "/." + baseName(target) + ".XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(QStringLiteral("cannot create a temporary file in %1: %2")
                        .arg(QFile::decodeName(folderOf(target)), systemMessage(errno)));
    mode_t mode = status.st_mode & 07777;
    if (type == 0) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    m_temporary = pattern;
    m_target = target;
    m_stream = std::make_unique<Stream>(fd);
    if (::fchmod(fd, mode) != 0) {
        const int error = errno;
        abandon();
        return fail(systemMessage(error));
    }
    return true;
}

QIODevice &OutputTarget::device()
{
    Q_ASSERT(m_stream);
    return *m_stream;
}

bool OutputTarget::commit(bool complete)
{
    if (!m_stream)
        return fail(QStringLiteral("the target is not open"));
    Stream &stream = *m_stream;
    const bool file = !m_temporary.isEmpty();
    if (!complete && !stream.failed()) {
        abandon();
        return fail(QStringLiteral("the text could not be written out"));
    }
    const bool written = stream.drain() && (!file || stream.sync()) && stream.closeDescriptor();
    if (!written) {
        const int error = stream.error();
        abandon();
        return fail(systemMessage(error));
    }
    m_stream.reset();
    if (!file)
        return true;
    if (::rename(m_temporary.constData(), m_target.constData()) != 0) {
        const int error = errno;
        abandon();
        return fail(systemMessage(error));
    }
    m_temporary.clear();
    // The rename itself reaches the disk with the folder; a folder that cannot be synced
    // (some file systems refuse) leaves the report in place all the same.
    const int folder = ::open(folderOf(m_target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

void OutputTarget::abandon()
{
    m_stream.reset();
    if (!m_temporary.isEmpty())
        ::unlink(m_temporary.constData());
    m_temporary.clear();
}
