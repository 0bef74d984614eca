#include "transfer/localfile.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace larkspan
{

namespace
{

constexpr std::size_t kBufferSize = 256 * 1024;
constexpr int kTemporaryNameAttempts = 100;

// The folder part of `path`, with its closing "/" ("/a/b" gives "/a/").
QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray("./") : path.left(slash + 1);
}

} // namespace

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// --------------------------------------------------------------------------------------------

DownloadTarget::~DownloadTarget()
{
    abort();
}

bool DownloadTarget::fail(int error)
{
    m_error = error;
    abort();
    return false;
}

bool DownloadTarget::open(const QByteArray& path)
{
    abort();
    m_error = 0;
    m_path = path;
    const QByteArray folder = folderOf(path);
    // A short name of our own, so a target name near the length limit still gets a temporary file
    // (its own length then fails at commit, with the target untouched).
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        const QByteArray candidate =
            folder + ".larkspan-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".part";
        const int fd = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_tempPath = candidate;
            m_buffer.resize(kBufferSize);
            m_fill = 0;
            return true;
        }
        if (errno != EEXIST)
            return fail(errno);
    }
    return fail(EEXIST);
}

// Writes `size` bytes at `data` to the file, whatever number of calls that takes.
bool DownloadTarget::writeAll(const char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        done += std::size_t(n);
    }
    return true;
}

bool DownloadTarget::flush()
{
    const std::size_t fill = m_fill;
    m_fill = 0;
    return writeAll(m_buffer.data(), fill);
}

bool DownloadTarget::write(const char* data, std::size_t size)
{
    if (m_fd < 0)
        return false;
    if (m_fill + size > m_buffer.size()) {
        if (!flush())
            return false;
        if (size > m_buffer.size())
            return writeAll(data, size); // larger than the buffer: straight from the caller's memory
    }
    std::memcpy(m_buffer.data() + m_fill, data, size);
    m_fill += size;
    return true;
}

bool DownloadTarget::commit()
{
    if (m_fd < 0)
        return false;
    if (!flush())
        return false;
    // A file replaced keeps its permissions; a new one gets the usual 0666 less the umask.
    struct stat old;
    if (::lstat(m_path.constData(), &old) == 0) {
        if (S_ISDIR(old.st_mode))
            return fail(EISDIR);
        if (S_ISREG(old.st_mode))
            ::fchmod(m_fd, old.st_mode & 07777);
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(m_tempPath.constData());
        m_tempPath.clear();
        m_error = error;
        return false;
    }
    if (::rename(m_tempPath.constData(), m_path.constData()) != 0) {
        const int error = errno;
        ::unlink(m_tempPath.constData());
        m_tempPath.clear();
        m_error = error;
        return false;
    }
    m_tempPath.clear();
    m_buffer = {};
    return true;
}

void DownloadTarget::abort()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.isEmpty()) {
        ::unlink(m_tempPath.constData());
        m_tempPath.clear();
    }
    m_buffer = {};
    m_fill = 0;
}

// --------------------------------------------------------------------------------------------

UploadSource::~UploadSource()
{
    close();
}

bool UploadSource::open(const QByteArray& path)
{
    close();
    m_error = 0;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        m_error = errno;
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_error = S_ISDIR(st.st_mode) ? EISDIR : (errno ? errno : EINVAL);
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_length = st.st_size;
    m_offset = 0;
    m_buffer.resize(kBufferSize);
    m_head = m_fill = 0;
    return true;
}

std::int64_t UploadSource::read(char* data, std::size_t size)
{
    if (m_fd < 0)
        return -1;
    const std::int64_t remaining = m_length - m_offset;
    std::size_t want = std::size_t(std::min<std::int64_t>(std::int64_t(size), remaining));
    std::size_t done = 0;
    while (done < want) {
        if (m_head == m_fill) {
            const std::size_t ask = std::size_t(
                std::min<std::int64_t>(std::int64_t(m_buffer.size()), m_length - m_offset - std::int64_t(done)));
            const ssize_t n = ::read(m_fd, m_buffer.data(), ask);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                m_error = errno;
                return -1;
            }
            if (n == 0) {
                // The file became shorter than it was when opened.
                m_error = ENODATA;
                return -1;
            }
            m_head = 0;
            m_fill = std::size_t(n);
        }
        const std::size_t take = std::min(want - done, m_fill - m_head);
        std::memcpy(data + done, m_buffer.data() + m_head, take);
        m_head += take;
        done += take;
    }
    m_offset += std::int64_t(done);
    return std::int64_t(done);
}

void UploadSource::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_buffer = {};
    m_head = m_fill = 0;
}

} // namespace larkspan
