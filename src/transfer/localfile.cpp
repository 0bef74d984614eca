#include "transfer/localfile.h"

#include "transfer/localtarget.h"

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
constexpr std::int64_t kMinBufferSize = 4 * 1024;
constexpr int kTemporaryNameAttempts = 100;
// Made only where nothing has the name, never through a link, never waiting on a FIFO.
constexpr int kCreateFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// At most `limit` bytes of the regular file `name` in `folder` (empty when it cannot be read).
QByteArray readSmallFile(int folder, const QByteArray& name, qsizetype limit)
{
    const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray bytes(limit, Qt::Uninitialized);
    qsizetype done = 0;
    while (done < limit) {
        const ssize_t n = ::read(fd, bytes.data() + done, std::size_t(limit - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
    bytes.truncate(done);
    return bytes;
}

} // namespace

// Uses lstat, so a symbolic link gives -1 even when it points to a regular file.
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
    // With a umask of 022 this gives 0644.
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
    closeFolder();
}

void PartialFile::closeFolder()
{
    if (m_dir >= 0) {
        ::close(m_dir);
        m_dir = -1;
    }
}

// The errno value arrives as an argument, so the close and unlink in discard() cannot overwrite it
// before it is stored.
bool PartialFile::fail(int error)
{
    m_error = error;
    discard();
    return false;
}

bool PartialFile::adopt(int fd, std::int64_t offset, bool made)
{
    m_fd = fd;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(EINVAL);
    m_device = st.st_dev;
    m_inode = st.st_ino;
    // A file just made here is empty and at its start already; another is cut only when its size
    // differs: on ext4 a cut to zero marks the file to be written out in full when it is closed,
    // which held the window's thread for 100 ms and more after a 1 GiB download into a new file.
    if (!made && ((st.st_size != off_t(offset) && ::ftruncate(fd, off_t(offset)) != 0) ||
                  ::lseek(fd, off_t(offset), SEEK_SET) < 0))
        return fail(errno);
    m_size = offset;
    // A small file's bytes need no buffer larger than the file (it is made anew for each file).
    const std::int64_t expected = m_expected >= 0 ? m_expected - offset : std::int64_t(kBufferSize);
    m_buffer.resize(std::size_t(std::clamp<std::int64_t>(expected, kMinBufferSize, kBufferSize)));
    m_fill = 0;
    return true;
}

bool PartialFile::create(const QByteArray& name, const QByteArray& record, const QByteArray& text)
{
    // The record is written when the first bytes reach the file (writeRecord): a file that is
    // committed before any of its bytes went out (most small files) never needs one.
    const int fd = ::openat(m_dir, name.constData(), kCreateFlags, 0600);
    if (fd < 0)
        return false;
    m_path = name;
    m_record = record;
    m_recordText = text;
    m_recordMade = false;
    return adopt(fd, 0, true);
}

void PartialFile::writeRecord()
{
    if (m_recordMade || m_record.isEmpty())
        return;
    // Only where nothing has the name: whatever took it meanwhile is not the program's, and the
    // download then cannot be continued in a later run (its partial file, without a record, is
    // not continued but made anew).
    const int rfd = ::openat(m_dir, m_record.constData(), kCreateFlags, 0600);
    if (rfd < 0) {
        m_record.clear();
        return;
    }
    const bool written = ::write(rfd, m_recordText.constData(), std::size_t(m_recordText.size())) == m_recordText.size();
    ::close(rfd);
    if (!written) {
        ::unlinkat(m_dir, m_record.constData(), 0);
        m_record.clear();
        return;
    }
    m_recordMade = true;
}

bool PartialFile::openFor(int folder, const PartialSource& source, std::int64_t limit)
{
    discard();
    closeFolder();
    m_error = 0;
    m_dir = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (m_dir < 0) {
        m_error = errno;
        return false;
    }
    m_expected = source.size;
    const QByteArray name = partialFileName(source);
    const QByteArray record = partialRecordName(name);
    const QByteArray text = partialRecord(source);
    struct stat file, rec;
    const bool fileThere = ::fstatat(m_dir, name.constData(), &file, AT_SYMLINK_NOFOLLOW) == 0;
    const bool recordThere = ::fstatat(m_dir, record.constData(), &rec, AT_SYMLINK_NOFOLLOW) == 0;
    // Another user's file, a FIFO, a link or a folder under either name is not the program's: it is
    // never opened, written, waited on or removed.
    const bool foreign = (fileThere && !isOwnRegularFile(file)) || (recordThere && !isOwnRegularFile(rec));
    if (!foreign && fileThere && recordThere && (file.st_mode & 07777) == 0600 && (rec.st_mode & 07777) == 0600 &&
        readSmallFile(m_dir, record, text.size() + 1) == text) {
        const int fd = ::openat(m_dir, name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat now;
        if (fd >= 0 && ::fstat(fd, &now) == 0 && now.st_dev == file.st_dev && now.st_ino == file.st_ino &&
            isOwnRegularFile(now) && (now.st_mode & 07777) == 0600) {
            m_path = name;
            m_record = record;
            m_recordMade = true;
            return adopt(fd, now.st_size > 0 && now.st_size < limit ? now.st_size : 0);
        }
        if (fd >= 0)
            ::close(fd);
    }
    if (!foreign) {
        // The user's own leftovers under these names (no record, another mode, an old format)
        // are not continued: they make way for a new file.
        if (fileThere)
            ::unlinkat(m_dir, name.constData(), 0);
        if (recordThere)
            ::unlinkat(m_dir, record.constData(), 0);
        if (create(name, record, text))
            return true;
        if (errno != EEXIST) {
            m_error = errno;
            return false;
        }
    }
    // The names are taken: a file of a free name serves this download.
    const int dir = m_dir;
    m_dir = -1;
    const bool opened = openTemporary(dir);
    ::close(dir);
    return opened;
}

bool PartialFile::openTemporary(int folder)
{
    discard();
    closeFolder();
    m_error = 0;
    m_expected = -1;
    m_dir = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (m_dir < 0) {
        m_error = errno;
        return false;
    }
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        const QByteArray candidate =
            ".larkspan-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".part";
        if (create(candidate, {}, {}))
            return true;
        if (errno != EEXIST) {
            m_error = errno;
            return false;
        }
    }
    m_error = EEXIST;
    return false;
}

bool PartialFile::open(const QByteArray& path, std::int64_t offset)
{
    m_error = 0;
    if (m_dir < 0 || path != m_path || m_path.isEmpty()) {
        m_error = EINVAL;
        return false;
    }
    if (m_fd >= 0) {
        if (!flush())
            return false;
        return adopt(m_fd, offset);
    }
    // Opened again by its name: only when it is still the very file made or checked before.
    const int fd = ::openat(m_dir, m_path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_dev != m_device || st.st_ino != m_inode) {
        m_error = fd < 0 ? errno : ESTALE;
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    return adopt(fd, offset);
}

bool PartialFile::copyFrom(const QByteArray& name)
{
    if (m_fd < 0)
        return false;
    const int in = ::openat(m_dir, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return fail(errno);
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return fail(EINVAL);
    }
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || !write(buffer.data(), std::size_t(n))) {
            const int error = n < 0 ? errno : m_error;
            ::close(in);
            return fail(error);
        }
    }
    ::close(in);
    return true;
}

bool PartialFile::writeAll(const char* data, std::size_t size)
{
    if (size > 0)
        writeRecord();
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
    // With 1024-byte blocks, 256 of them fill the buffer exactly; the 257th writes it out first
    // and then starts it anew.
    if (m_fill + size > m_buffer.size()) {
        if (!flush())
            return false;
        // A block larger than the whole buffer goes straight to the file. The flush before it
        // keeps the bytes in order.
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
    writeRecord();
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
    // A failed flush has already closed and removed the file through fail(), hence the second
    // check.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // m_path stays set, so a later discard() or openTemporary() on this object still deletes the
    // kept file.
    m_buffer = {};
    return flushed;
}

void PartialFile::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // Only the program's own files have these names here: made by it, or checked to be its own.
    if (m_dir >= 0 && !m_path.isEmpty())
        ::unlinkat(m_dir, m_path.constData(), 0);
    if (m_dir >= 0 && m_recordMade)
        ::unlinkat(m_dir, m_record.constData(), 0);
    m_path.clear();
    m_record.clear();
    m_recordMade = false;
    m_buffer = {};
    m_fill = 0;
    m_size = 0;
}

bool PartialFile::finish()
{
    if (!m_recordMade)
        m_record.clear();
    return flush();
}

bool PartialFile::commit(const QByteArray& target, std::int64_t modifiedUtc)
{
    // The file is whole: what is still buffered goes out without a record being made for it.
    if (m_fd < 0 || !finish())
        return false;
    const QByteArray name = target.mid(target.lastIndexOf('/') + 1);
    // A file replaced keeps its permissions, less setuid and setgid: the content is new. A new
    // one gets the usual 0666 less the umask.
    struct stat old;
    mode_t mode = mode_t(newFileMode());
    if (::fstatat(m_dir, name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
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
    if (::renameat(m_dir, m_path.constData(), m_dir, name.constData()) != 0)
        return fail(errno);
    if (m_recordMade)
        ::unlinkat(m_dir, m_record.constData(), 0);
    m_path.clear();
    m_record.clear();
    m_recordMade = false;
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
    // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come; a
    // regular file reads the same either way.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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
    // No larger than the file: a run of many small files makes one for each.
    m_buffer.resize(std::size_t(std::clamp<std::int64_t>(m_length, kMinBufferSize, kBufferSize)));
    m_head = m_fill = 0;
    return true;
}

std::int64_t UploadSource::read(char* data, std::size_t size)
{
    if (m_fd < 0)
        return -1;
    const std::int64_t remaining = m_length - m_offset;
    // Bytes added to the file after open() are never handed out, and at the end this is 0, so the
    // call returns 0.
    std::size_t want = std::size_t(std::min<std::int64_t>(std::int64_t(size), remaining));
    std::size_t done = 0;
    while (done < want) {
        if (m_head == m_fill) {
            // m_offset moves only after the loop, so the bytes already copied in this call are
            // subtracted as well.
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
    // The buffered bytes belong to the old position; emptying the buffer makes the next read start
    // at the new one.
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
