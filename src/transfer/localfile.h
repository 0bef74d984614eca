#pragma once

// Local files of a transfer run, by the raw bytes of their paths.
//
// PartialFile holds a download while it arrives, in a hidden file beside the target, and puts it
// in place of the target only when commit() is called, after the last block arrived and the checks
// passed: until then an existing file of that name is untouched. It works in the target's folder
// as an open descriptor (LocalFolder), by names in it: the target name is replaced by renameat(),
// so a symbolic link planted under it is replaced, never followed. It is created only where
// nothing is (O_EXCL), and continued only when it is the program's own (localtarget.h). Writes
// are buffered: the 1024-byte blocks of the run become large system calls.
//
// UploadSource reads a local file in blocks through a large buffer, sending exactly the length
// the file had when it was opened.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

#include <sys/types.h>

namespace larkspan
{

struct PartialSource;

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

    /// Opens the partial file of `source` in `folder` (an open folder, see LocalFolder). It goes
    /// on from what it holds, when that is less than `limit` bytes, if it is the program's own (a
    /// regular file of the user's with one link, mode 0600) and its record names this very
    /// source; a regular file of the user's with one link that is not (no record, another
    /// mode), is removed and made anew with its record. When anything else has the name (another
    /// user's file, a second link, a FIFO, a symbolic link), it is left alone and a file of a
    /// free name is used, which resumable() tells. False, with error(), on failure.
    bool openFor(int folder, const PartialSource& source, std::int64_t limit);
    /// A new file of a free name in `folder` (not resumable). False, with error().
    bool openTemporary(int folder);
    /// Opens the file again (after keep()), or goes on with it, cut to `offset` bytes where
    /// writing goes on. `path` is path(). False, with error(), when that fails.
    bool open(const QByteArray& path, std::int64_t offset);
    /// Copies the regular file `name` of the folder (never through a link, never waiting on a
    /// FIFO) into the file, for a resume that continues a smaller existing target. False, with
    /// error(); the file is then removed.
    bool copyFrom(const QByteArray& name);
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
    /// since 1970, unless negative), and renames it onto `target` (a name in the same folder; of
    /// a path, its last part). False, with error(), when that fails; the file is then removed
    /// and the target untouched. The record goes.
    bool commit(const QByteArray& target, std::int64_t modifiedUtc);
    /// Writes out what is buffered (the file stays open).
    bool flush();
    /// The whole file has arrived: writes out what is buffered for the checks before commit()
    /// (the file stays open). No record is made for it: the file is committed or discarded next.
    bool finish();

    bool isOpen() const
    {
        return m_fd >= 0;
    }
    /// The file's name in its folder.
    const QByteArray& path() const
    {
        return m_path;
    }
    /// The open file (read and write), or -1.
    int fd() const
    {
        return m_fd;
    }
    /// A later run can continue the file: it has its record, or gets it before its first bytes
    /// are written (a file committed with all its bytes still buffered never has one).
    bool resumable() const
    {
        return !m_record.isEmpty();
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
    /// Makes the file `name` where nothing has that name (EEXIST when something does); its record
    /// `record` holding `text` (unless empty) follows with the first bytes (writeRecord).
    bool create(const QByteArray& name, const QByteArray& record, const QByteArray& text);
    /// Makes the record (once, before the first bytes go into the file); where that fails the
    /// file is no longer resumable.
    void writeRecord();
    /// Takes the open `fd` as the file, cut to `offset` (`made`: just made here, empty).
    bool adopt(int fd, std::int64_t offset, bool made = false);
    void closeFolder();

    int m_fd = -1;
    int m_dir = -1;
    int m_error = 0;
    QByteArray m_path;
    QByteArray m_record;     ///< the record's name, when the file has one (or will have, m_recordText)
    QByteArray m_recordText; ///< what the record holds
    bool m_recordMade = false;
    std::int64_t m_expected = -1; ///< the source's size, when known (the buffer need not be larger)
    dev_t m_device = 0;
    ino_t m_inode = 0;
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
