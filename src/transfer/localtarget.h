#pragma once

// The local side of a download's target, safe in a folder other users may write to.
//
// LocalFolder opens a target's folder from the folder the user chose down, one part at a time,
// never through a symbolic link: a link planted in the path makes it fail (ELOOP), so nothing is
// written outside the chosen folder.
//
// A partial download belongs to one source: the server (kind, login, host, port), the remote path,
// and the file's size and time there. Its bytes are kept in ".larkspan-<target>-<source>.part"
// beside the target, with a record of that source in ".larkspan-<target>-<source>.src" (both mode
// 0600). Both names are derived from the source, so a later run finds them again; neither is ever
// taken on trust: what is not a regular file of the user's own, of mode 0600 with one link, is
// left where it is, untouched.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <vector>

struct stat;

namespace larkspan
{

/// An open folder (a descriptor the *at() calls work in), closed with the object.
class LocalFolder
{
public:
    LocalFolder() = default;
    ~LocalFolder();
    LocalFolder(const LocalFolder&) = delete;
    LocalFolder& operator=(const LocalFolder&) = delete;

    /// Opens `folder`, which is `root` or lies below it: `root` as given (the user chose it), each
    /// part below it without following a symbolic link. False, with error(): ELOOP where a part
    /// is a link or no folder, EINVAL for a path outside `root` or with "." or "..".
    bool open(const QByteArray& root, const QByteArray& folder);
    int fd() const
    {
        return m_fd;
    }
    int error() const
    {
        return m_error;
    }

private:
    int m_fd = -1;
    int m_error = 0;
};

/// What a partial download's bytes are: where they came from, and which target they are for.
struct PartialSource
{
    QByteArray server;          ///< InternetQueryServer's text ("ftp://user@host:21")
    QByteArray remotePath;      ///< as the server names the file
    std::int64_t size = -1;     ///< on the server
    std::int64_t modified = -1; ///< on the server, seconds since 1970 UTC
    QByteArray targetName;      ///< the local file's name in its folder
};

/// The text kept in a partial file's record: one "key value" line per part of the source (values
/// percent-encoded), under a first line naming the format.
QByteArray partialRecord(const PartialSource& source);
/// The partial file's name beside the target (".larkspan-<16 hex>-<16 hex>.part"); its record has
/// the same name ending ".src".
QByteArray partialFileName(const PartialSource& source);
QByteArray partialRecordName(const QByteArray& partialName);

/// Whether `st` is a file of the user's own that the program may have made: a regular file owned
/// by the effective user, with one link.
bool isOwnRegularFile(const struct stat& st);

/// Removes, in `folder`, the partial files and records of earlier downloads to `targetName` (of
/// another version or another source) except `keepName` and its record: only the user's own
/// regular files; anything else of such a name is left alone.
void removeStalePartials(int folder, const QByteArray& targetName, const QByteArray& keepName);

/// removeStalePartials for the downloads of one run: each folder is read once, the first time a
/// download goes there, not once per file (a folder of thousands of files would be read as many
/// times). The partial files the run itself leaves behind are added as they are kept.
class PartialLeftovers
{
public:
    /// Removes, in `folder` (the open folder at `folderPath`), the partial files and records of
    /// earlier downloads to `targetName` except `keepName` and its record, as removeStalePartials
    /// does, from the names the folder held when it was read.
    void removeStale(int folder, const QByteArray& folderPath, const QByteArray& targetName, const QByteArray& keepName);
    /// The run leaves the partial file `partialName` (and its record) in `folderPath`.
    void kept(const QByteArray& folderPath, const QByteArray& partialName);

private:
    /// Per folder read: the names of partial files and records in it.
    QHash<QByteArray, std::vector<QByteArray>> m_names;
};

} // namespace larkspan
