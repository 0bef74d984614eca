#include "transfer/localfile.h"

#include <QRandomGenerator>

#include <algorithm>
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

std::int64_t regularFileSize(const QByteArray& path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return st.st_size;
}

unsigned newFileMode()
{
    // The umask can only be read by setting it; the program has one thread.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666u & ~unsigned(mask);
}

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// --------------------------------------------------------------------------------------------

PartialFile::~PartialFile()
{
    if (m_fd >= 0)
        keep();
}

bool PartialFile::fail(int error)
{
    m_error = error;
    discard();
    return false;
}

bool PartialFile::open(const QByteArray& path, std::int64_t offset)
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_error = 0;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = errno;
        return false;
    }
    m_fd = fd;
    m_path = path;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(EINVAL);
    // Whatever mode an old partial file had, it is readable by its owner only while it arrives.
    ::fchmod(fd, 0600);
    if (::ftruncate(fd, off_t(offset)) != 0 || ::lseek(fd, off_t(offset), SEEK_SET) < 0)
        return fail(errno);
    m_size = offset;
    m_buffer.resize(kBufferSize);
    m_fill = 0;
    return true;
}

bool PartialFile::openTemporary(const QByteArray& target)
{
    discard();
    m_error = 0;
    const QByteArray folder = folderOf(target);
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        const QByteArray candidate =
            folder + ".larkspan-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".part";
        const int fd = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            m_fd = fd;
            m_path = candidate;
            m_size = 0;
            m_buffer.resize(kBufferSize);
            m_fill = 0;
            return true;
        }
        if (errno != EEXIST) {
            m_error = errno;
            return false;
        }
    }
    m_error = EEXIST;
    return false;
}

bool PartialFile::writeAll(const char* data, std::size_t size)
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

bool PartialFile::flush()
{
    if (m_fd < 0)
        return false;
    const std::size_t fill = m_fill;
    m_fill = 0;
    return writeAll(m_buffer.data(), fill);
}

bool PartialFile::write(const char* data, std::size_t size)
{
    if (m_fd < 0)
        return false;
    m_size += std::int64_t(size);
    if (m_fill + size > m_buffer.size()) {
        if (!flush())
            return false;
        if (size > m_buffer.size())
            return writeAll(data, size);
    }
    std::memcpy(m_buffer.data() + m_fill, data, size);
    m_fill += size;
    return true;
}

bool PartialFile::writeAt(std::int64_t offset, const char* data, std::size_t size)
{
    if (m_fd < 0 || offset < 0 || !flush())
        return false;
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(m_fd, data + done, size - done, off_t(offset) + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? errno : ENOSPC);
        done += std::size_t(n);
    }
    m_size = std::max(m_size, offset + std::int64_t(size));
    return true;
}

bool PartialFile::keep()
{
    if (m_fd < 0)
        return false;
    const bool flushed = flush();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_buffer = {};
    return flushed;
}

void PartialFile::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_path.isEmpty()) {
        ::unlink(m_path.constData());
        m_path.clear();
    }
    m_buffer = {};
    m_fill = 0;
    m_size = 0;
}

bool PartialFile::commit(const QByteArray& target, std::int64_t modifiedUtc)
{
    if (m_fd < 0 || !flush())
        return false;
    // A file replaced keeps its permissions, less setuid and setgid: the content is new. A new
    // one gets the usual 0666 less the umask.
    struct stat old;
    mode_t mode = mode_t(newFileMode());
    if (::lstat(target.constData(), &old) == 0) {
        if (S_ISDIR(old.st_mode))
            return fail(EISDIR);
        if (S_ISREG(old.st_mode))
            mode = old.st_mode & 01777 & ~mode_t(S_ISUID | S_ISGID);
    }
    if (::fchmod(m_fd, mode) != 0)
        return fail(errno);
    if (modifiedUtc >= 0) {
        const timespec times[2] = {{0, UTIME_OMIT}, {time_t(modifiedUtc), 0}};
        ::futimens(m_fd, times);
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        return fail(errno);
    if (::rename(m_path.constData(), target.constData()) != 0)
        return fail(errno);
    m_path.clear();
    m_buffer = {};
    return true;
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
    m_modified = st.st_mtim.tv_sec;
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

bool UploadSource::seek(std::int64_t offset)
{
    if (m_fd < 0 || offset < 0 || offset > m_length)
        return false;
    if (::lseek(m_fd, off_t(offset), SEEK_SET) < 0) {
        m_error = errno;
        return false;
    }
    m_offset = offset;
    m_head = m_fill = 0;
    return true;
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
