#pragma once

// The SFTP engine under the transport's operations (session/wininet.h): what an SFTP connection
// handle does for each of them. Every call blocks as the transport's calls do (the wait hook and
// the other lanes have their turns meanwhile) and returns ERROR_SUCCESS or the reason code.

#include "session/inettypes.h"

#include <QByteArray>
#include <QHash>

#include <cstdint>
#include <memory>
#include <vector>

namespace larkspan::inet
{
struct ConnectionHandle;
}

namespace larkspan::sftp
{

class RemoteFile;

/// Whether SFTP runs on this engine (the transport's setting).
bool engineEnabled();

/// The first login of a session: the host key decided on (the trust store, else the trust hook,
/// once), then the password, or without one the agent and the user's key files, in one SSH
/// connection. Sets the connection's login folder and protection.
DWORD login(inet::ConnectionHandle* c);
/// Another connection handle of the same session: it shares `original`'s SSH connection, or with
/// `apart` has one of its own, logged in as the session's is (its method, only its host key).
DWORD loginLike(inet::ConnectionHandle* c, const inet::ConnectionHandle* original, bool apart = false);

/// Every entry of `folder` ("." and ".." left out, names the transport cannot deliver too); with
/// `modes`, also each file's permission bits (0777; -1 where the server tells none).
DWORD listFolder(inet::ConnectionHandle* c,
                 const QByteArray& folder,
                 std::vector<WIN32_FIND_DATAA>& entries,
                 QHash<QByteArray, int>* modes = nullptr);
/// "DELE", "MKD" or "RMD" of one path: ERROR_INTERNET_EXTENDED_ERROR when the server refuses.
DWORD pathCommand(inet::ConnectionHandle* c, const char* verb, const QByteArray& path);
/// Renames without replacing an existing name (SFTP's own rename), or with `replace` replacing
/// it in one step (posix-rename@openssh.com; ERROR_NOT_SUPPORTED where the server lacks it).
DWORD renamePath(inet::ConnectionHandle* c, const QByteArray& from, const QByteArray& to, bool replace = false);
/// The size and modification time of a file (-1 for what the server does not tell);
/// ERROR_INTERNET_EXTENDED_ERROR for a folder or a missing one.
DWORD statFile(inet::ConnectionHandle* c, const QByteArray& path, std::int64_t& size, std::int64_t& modified);
/// Sets a file's modification time (seconds since 1970 UTC).
DWORD setFileTime(inet::ConnectionHandle* c, const QByteArray& path, std::int64_t modifiedUtc);
/// A file's permission bits (0777): ERROR_NOT_SUPPORTED where the server tells none.
DWORD fileMode(inet::ConnectionHandle* c, const QByteArray& path, int& mode);
/// Sets a file's permission bits (0777).
DWORD setFileMode(inet::ConnectionHandle* c, const QByteArray& path, int mode);
/// Opens a remote file for reading or writing from byte `offset` (an upload at an offset keeps
/// what the file holds before it and was checked to be that long by the caller).
DWORD openFile(inet::ConnectionHandle* c,
               const QByteArray& path,
               bool writing,
               std::int64_t offset,
               std::shared_ptr<RemoteFile>& file);

} // namespace larkspan::sftp
