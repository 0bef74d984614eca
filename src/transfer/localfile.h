#pragma once

// Local files of a transfer run, by the raw bytes of their paths.
//
// PartialFile holds a download while it arrives, in a hidden file beside the target, and puts it
// in place of the target only when commit() is called, after the last block arrived and the checks
// passed: until then an existing file of that name is untouched. The target name is replaced by
// rename(), so a symbolic link planted under it is replaced, never followed. Writes are buffered:
// the 1024-byte blocks of the run become large system calls.
//
// UploadSource reads a local file in blocks through a large buffer, sending exactly the length
// the file had when it was opened.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace larkspan
{

/// The text of an errno value for messages ("Permission denied").
QString systemErrorText(int error);

/// A download's file while it arrives: a hidden file beside the target, created 0600, written
/// through a large buffer. keep() leaves it where it is for a later resume, discard() removes it,
/// commit() gives it its final mode and time and puts it in place of the target.
class PartialFile
{
public:
    PartialFile() = default;
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    /// Opens `path` (created 0600 when missing, never through a symbolic link) and cuts it to
    /// `offset` bytes, where writing goes on. False, with error(), when that fails.
    bool open(const QByteArray& path, std::int64_t offset);
    /// A new file of a free name beside `target` (not resumable). False, with error().
    bool openTemporary(const QByteArray& target);
    bool write(const char* data, std::size_t size);
    /// Writes `size` bytes at `offset` (what is buffered goes out first), for a file fetched in
    /// parts; the file's size is then the end of its furthest part.
    bool writeAt(std::int64_t offset, const char* data, std::size_t size);
    /// Writes out what is buffered and closes the file, which stays for a later resume.
    bool keep();
    /// Closes and removes the file. Safe to call more than once.
    void discard();
    /// Writes out what is buffered, gives the file the mode the target should have (the old
    /// target's without setuid and setgid, else 0666 less the umask) and `modifiedUtc` (seconds
    /// since 1970, unless negative), and renames it onto `target`. False, with error(), when
    /// that fails; the file is then removed and the target untouched.
    bool commit(const QByteArray& target, std::int64_t modifiedUtc);
    /// Writes out what is buffered (the file stays open).
    bool flush();

    bool isOpen() const
    {
        return m_fd >= 0;
    }
    const QByteArray& path() const
    {
        return m_path;
    }
    /// Bytes in the file, written or buffered.
    std::int64_t size() const
    {
        return m_size;
    }
    int error() const
    {
        return m_error;
    }

private:
    bool fail(int error);
    bool writeAll(const char* data, std::size_t size);

    int m_fd = -1;
    int m_error = 0;
    QByteArray m_path;
    std::int64_t m_size = 0;
    std::vector<char> m_buffer;
    std::size_t m_fill = 0;
};

/// The size of the regular file at `path`, or -1 when there is none.
std::int64_t regularFileSize(const QByteArray& path);
/// The mode a new file gets: 0666 less the process's umask.
unsigned newFileMode();

class UploadSource
{
public:
    UploadSource() = default;
    ~UploadSource();
    UploadSource(const UploadSource&) = delete;
    UploadSource& operator=(const UploadSource&) = delete;

    /// Opens the regular file at `path` and takes its length. False, with error(), when it
    /// cannot be opened or is no regular file (EISDIR for a folder).
    bool open(const QByteArray& path);
    /// The length taken at open(); exactly this many bytes are read.
    std::int64_t length() const
    {
        return m_length;
    }
    /// Bytes handed out so far.
    std::int64_t offset() const
    {
        return m_offset;
    }
    /// Copies the next min(`size`, length - offset) bytes to `data` and returns their count
    /// (0 at the end); -1, with error(), when the file cannot be read or ends early.
    std::int64_t read(char* data, std::size_t size);
    /// Goes to byte `offset` (at most the length); the next read starts there.
    bool seek(std::int64_t offset);
    /// The file's modification time in seconds since 1970, taken at open().
    std::int64_t modified() const
    {
        return m_modified;
    }
    void close();
    int error() const
    {
        return m_error;
    }

private:
    int m_fd = -1;
    int m_error = 0;
    std::int64_t m_length = 0;
    std::int64_t m_offset = 0;
    std::int64_t m_modified = -1;
    std::vector<char> m_buffer;
    std::size_t m_head = 0;
    std::size_t m_fill = 0;
};

} // namespace larkspan
