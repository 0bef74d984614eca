#pragma once

// The FTP transport's handles: what each kind holds, the registry of live handles (a stale or
// foreign pointer is refused instead of used), and closing a handle with everything under it,
// also while one of its operations is running (a close from the wait hook).

#include "session/inetdriver.h"
#include "session/inettypes.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace larkspan::sftp
{
class Session;
class RemoteFile;
} // namespace larkspan::sftp

namespace larkspan::inet
{

enum class Kind
{
    Session,
    Connection,
    Find,
    File
};

} // namespace larkspan::inet

struct InternetHandle
{
    explicit InternetHandle(larkspan::inet::Kind k) : kind(k)
    {
    }
    virtual ~InternetHandle() = default;
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;

    const larkspan::inet::Kind kind;
    int busy = 0;              ///< operations of this handle in progress (the wait hook may re-enter)
    bool closePending = false; ///< closed while busy: destroyed when the operation returns
};

namespace larkspan::inet
{

struct FileHandle;

struct SessionHandle : InternetHandle
{
    SessionHandle() : InternetHandle(Kind::Session)
    {
    }
    QByteArray agent;
    std::vector<InternetHandle*> connections;
};

/// What an FTP server's FEAT reply offers of what the transport can use (read once at login).
struct ServerFeatures
{
    bool mlst = false;        ///< MLST (and with it MLSD)
    bool mfmt = false;        ///< MFMT: set a file's modification time
    QList<QByteArray> hashes; ///< HASH: its algorithms, upper-case ("SHA-256", "SHA-1", "MD5")
    QByteArray hashSelected;  ///< the one HASH uses until OPTS HASH changes it (marked "*")
    bool xsha256 = false;     ///< XSHA256
    bool xsha1 = false;       ///< XSHA1
    bool xmd5 = false;        ///< XMD5
};

struct ConnectionHandle : InternetHandle, CurlDriver
{
    ConnectionHandle() : InternetHandle(Kind::Connection)
    {
    }

    SessionHandle* session = nullptr;
    /// sftp: the key files of the user's OpenSSH set-up.
    InternetSshOptions sshOptions;
    /// sftp: after a failed first login through jump hosts, the hop it failed at (see
    /// InternetLastJumpProblem()).
    QString sshJumpProblem;
    bool mlsd = false;       ///< decided once at login from FEAT
    ServerFeatures features; ///< FTP: from FEAT at login; SFTP: none
    bool mdtmSetRefused = false; ///< FTP without MFMT: the server refused MDTM with a time once
    FileHandle* openFile = nullptr;
    /// Shared by a transfer run in the background and the window (see InternetShareConnection):
    /// a call on it while the other side has it waits instead of failing.
    bool shared = false;
    int waiting = 0; ///< calls from the window's stack waiting for it
    /// SFTP on the program's own engine: the session's one SSH connection, shared with every
    /// connection handle duplicated from this one (null: libcurl's SFTP, or FTP).
    std::shared_ptr<larkspan::sftp::Session> sftpSession;
    /// The folder that the operation numbered `confirmedAt` (CurlDriver::operations) found to be
    /// there: a CWD over FTP, a listing over SFTP (`confirmedEntries`, every entry). While no
    /// other operation has run since, listing that folder needs no check of its own (FTP) or is
    /// that listing (SFTP, once): opening a folder and listing it is one look at the server.
    QByteArray confirmedFolder;
    std::uint64_t confirmedAt = 0;
    std::vector<WIN32_FIND_DATAA> confirmedEntries;

    /// Notes that the operation just run found `folder` there (a trailing "/" aside).
    void confirmFolder(const QByteArray& folder, std::vector<WIN32_FIND_DATAA> entries = {});
    /// Whether `folder` was found there by the last operation run.
    bool folderJustConfirmed(const QByteArray& folder) const;
};

struct FindHandle : InternetHandle
{
    FindHandle() : InternetHandle(Kind::Find)
    {
    }
    std::vector<WIN32_FIND_DATAA> entries;
    std::size_t next = 0;
};

struct FileHandle : InternetHandle
{
    FileHandle() : InternetHandle(Kind::File)
    {
    }
    ConnectionHandle* connection = nullptr;
    bool writing = false;
    std::shared_ptr<larkspan::sftp::RemoteFile> sftpFile; ///< the file on the SFTP engine
};

/// Whether `h` is a handle that is live (registered and not yet destroyed).
bool isLive(InternetHandle* h);
/// `h` as a live handle of `kind` that is not being closed; null otherwise.
template <typename T> T* liveAs(HINTERNET h, Kind kind)
{
    if (!isLive(h) || h->kind != kind || h->closePending)
        return nullptr;
    return static_cast<T*>(h);
}
HINTERNET registerHandle(std::unique_ptr<InternetHandle> h);
/// Frees a handle and everything under it. A handle whose operation is still running (the
/// close came from the wait hook) is freed when that operation returns.
void destroyHandle(InternetHandle* h);
/// Makes the operation in progress on (or under) a handle end at the next turn of its loop.
void requestCancel(InternetHandle* h);
/// A connection with an operation under way or a file open.
/// Whether `c` is in use by another operation. A shared connection is waited for first (the
/// wait hook runs, or the other tasks go on), as long as the other side has it.
bool busyOrTransferring(ConnectionHandle* c);

/// Marks a handle busy for the duration of an operation; a close requested meanwhile (from the
/// wait hook) happens when the outermost operation returns.
class BusyGuard
{
public:
    explicit BusyGuard(InternetHandle* h);
    ~BusyGuard();
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    InternetHandle* m_handle;
    std::uint64_t m_serial;
};

} // namespace larkspan::inet
