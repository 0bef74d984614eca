#pragma once

// Many small files at once over the session's one SFTP channel: the opens, reads or writes and
// closes of a whole batch are in flight together (each file's requests go out as soon as the
// answers they need are in), so a batch costs a few round trips plus its bytes instead of
// several round trips for every file. Each file keeps a result of its own; they are told in the
// batch's order as soon as a file and all before it are done, so a caller logs them file by file.

#include "session/inettypes.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace larkspan::inet
{
struct ConnectionHandle;
}

namespace larkspan::sftp
{

/// A file's result while it is still to be moved (and after a cancel or a broken connection,
/// for the files not done by then).
constexpr DWORD kSmallFilePending = 0xFFFFFFFFu;
/// The file is not small after all (larger than the batch takes, of no told size, or it grew
/// while it was read): nothing was kept, it is to be moved on its own.
constexpr DWORD kSmallFileAlone = 0xFFFFFFFEu;

struct SmallFile
{
    QByteArray path;      ///< the remote file (an upload's final name)
    QByteArray temporary; ///< upload: written under this name, renamed to `path` once whole; empty: straight to `path`
    QByteArray data;      ///< download: what arrived; upload: what goes
    /// Download: the file's time on the server (-1: not told); upload: the time to give it (-1: none).
    std::int64_t modified = -1;
    DWORD result = kSmallFilePending; ///< ERROR_SUCCESS, kSmallFileAlone or why not
};

/// Called with a file's index once it and every file before it have their result.
using SmallFileDone = std::function<void(std::size_t index)>;

/// Downloads each file whole when it holds at most `sizeLimit` bytes (kSmallFileAlone otherwise).
/// ERROR_SUCCESS once every file has its result (a missing one: ERROR_INTERNET_EXTENDED_ERROR);
/// otherwise the cancel or the connection's end that stopped the batch, the files not done
/// keeping kSmallFilePending.
DWORD fetchSmallFiles(inet::ConnectionHandle* c,
                      std::vector<SmallFile>& files,
                      std::int64_t sizeLimit,
                      const SmallFileDone& done);

/// Uploads each file: opened (created, emptied), written, synced where the server offers
/// fsync@openssh.com, closed, given its time, and with a `temporary` name renamed to `path` with
/// SFTP's own rename, which never replaces a name (a target that appeared meanwhile fails the
/// file, and its temporary file is removed). Returns as fetchSmallFiles does; after a cancel or
/// a broken connection no file stands half-written under its `path` (only under `temporary`,
/// whose removal is sent at once).
DWORD storeSmallFiles(inet::ConnectionHandle* c, std::vector<SmallFile>& files, const SmallFileDone& done);

} // namespace larkspan::sftp
