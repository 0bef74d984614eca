#pragma once

// The program's FTP transport: a small blocking interface under the operation names the rest
// of the program uses (InternetOpenA, InternetConnectA, Ftp*...), built on libcurl.
//
// Results are judged only as success or failure: a null handle or false means failure.
// Strings are raw bytes ("ANSI strings"): UTF-8 for text the user typed, and for names that
// came from a server exactly the bytes the server sent, so every listed name can be sent back.
// Remote paths are absolute ("/pub/file.txt"). A path holding CR, LF or NUL is refused with
// false / null and nothing reaches the server.

#include "session/inettypes.h"
#include "sftp/sftpbatch.h"

#include <QByteArray>
#include <QHash>

#include <cstdint>
#include <vector>

/// Opens an internet session. `agent` names it (the site name).
HINTERNET InternetOpenA(
    const QByteArray& agent, DWORD accessType, const QByteArray& proxy, const QByteArray& bypass, DWORD flags);

/// Connects and logs in; returns only once the server accepted the login (null otherwise, within the
/// connect timeout). INTERNET_FLAG_PASSIVE: passive data connections; otherwise active.
HINTERNET InternetConnectA(HINTERNET session,
                           const QByteArray& server,
                           std::uint16_t port,
                           const QByteArray& user,
                           const QByteArray& password,
                           DWORD service,
                           DWORD flags,
                           std::uintptr_t context);

/// InternetConnectA for SFTP (INTERNET_SERVICE_SFTP), with the key files the user's OpenSSH
/// set-up names for the host: without a password those are tried (after the agent, unless
/// `ssh.identitiesOnly`) instead of the default ones.
HINTERNET InternetConnectSftpA(HINTERNET session,
                               const QByteArray& server,
                               std::uint16_t port,
                               const QByteArray& user,
                               const QByteArray& password,
                               const InternetSshOptions& ssh);

/// Opens another connection to the server of `connection`, with the same login, protection and
/// data connection mode; only the certificate or host key trusted for `connection` is accepted,
/// and nothing is asked. Null when the server refuses it (too many connections: a 421 reply or a
/// connection closed at login). Over the SFTP engine the new handle shares `connection`'s SSH
/// connection, or with `apart` logs in over an SSH connection of its own (the parts of one large
/// file: one connection is bound by its cipher and its one TCP stream); FTP's and libcurl's
/// connections are always their own.
HINTERNET InternetDuplicateConnectionA(HINTERNET connection, bool apart = false);

/// Marks `connection` as shared by a transfer run in the background and the window (a server
/// that takes no further connection): a call on it while the other side has it waits for it
/// instead of failing with ERROR_FTP_TRANSFER_IN_PROGRESS.
void InternetShareConnection(HINTERNET connection, bool shared);
/// From a task of a run on a shared connection, between files: lets the calls of the window
/// that wait for the connection have it first.
void InternetLetWaitersIn(HINTERNET connection);

/// The server's current folder (its PWD reply) into `directory`.
bool FtpGetCurrentDirectoryA(HINTERNET connection, QByteArray& directory);
bool FtpSetCurrentDirectoryA(HINTERNET connection, const QByteArray& path);

/// `pattern` is a folder path followed by a mask ("/pub/*.*": every entry of /pub).
/// Returns a find handle with the first entry in `data`, or null for no entry or failure.
HINTERNET FtpFindFirstFileA(
    HINTERNET connection, const QByteArray& pattern, WIN32_FIND_DATAA* data, DWORD flags, std::uintptr_t context);
/// Next entry into `data`; false at the end or on failure.
bool InternetFindNextFileA(HINTERNET find, WIN32_FIND_DATAA* data);

bool FtpCreateDirectoryA(HINTERNET connection, const QByteArray& path);
bool FtpRemoveDirectoryA(HINTERNET connection, const QByteArray& path);
bool FtpDeleteFileA(HINTERNET connection, const QByteArray& path);
bool FtpRenameFileA(HINTERNET connection, const QByteArray& oldPath, const QByteArray& newPath);
/// Renames `oldPath` to `newPath`, replacing a file of that name in one step (no moment without a
/// file under `newPath`): posix-rename@openssh.com over SFTP. False with ERROR_NOT_SUPPORTED, and
/// nothing sent, where the server offers no such rename (FTP, libcurl's SFTP, an SFTP server
/// without the extension).
bool FtpReplaceFileA(HINTERNET connection, const QByteArray& oldPath, const QByteArray& newPath);

/// Opens a remote file for GENERIC_READ (download) or GENERIC_WRITE (upload). Null when the server
/// refuses the RETR or STOR, decided before any data moves.
HINTERNET FtpOpenFileA(HINTERNET connection, const QByteArray& path, DWORD access, DWORD flags, std::uintptr_t context);

/// FtpOpenFileA starting at byte `offset` of the remote file (0: as FtpOpenFileA). A download
/// skips the first `offset` bytes (REST over FTP, a seek over SFTP); an offset at the end opens
/// and reads nothing, one past it fails (ERROR_INTERNET_EXTENDED_ERROR). An upload keeps the first
/// `offset` bytes of the remote file and writes what the caller sends after them (APPE over FTP,
/// a write at the offset over SFTP). Appending cannot cut a file short, so the remote file's size
/// is asked first: a file that is not exactly `offset` bytes long fails with
/// ERROR_INVALID_PARAMETER, a missing one with ERROR_INTERNET_EXTENDED_ERROR, and nothing is
/// written. Null when the server refuses; a negative offset: ERROR_INVALID_PARAMETER.
HINTERNET FtpOpenFileAtA(HINTERNET connection, const QByteArray& path, DWORD access, DWORD flags, std::int64_t offset);

/// The size in bytes and the modification time (seconds since 1970 UTC) of a remote file (SIZE and
/// MDTM over FTP, the file's attributes over SFTP). Either out pointer may be null; a value the
/// server does not tell is set to -1. False (ERROR_INTERNET_EXTENDED_ERROR) for a missing file
/// or a folder, and over SFTP for a file that cannot be opened for reading.
bool FtpGetFileInfoA(HINTERNET connection, const QByteArray& path, std::int64_t* size, std::int64_t* modifiedUtc);
/// The size of a remote file alone: one SIZE over FTP, the file's attributes over SFTP. False
/// (ERROR_INTERNET_EXTENDED_ERROR) for a missing file or a folder.
bool FtpGetFileSizeA(HINTERNET connection, const QByteArray& path, std::int64_t* size);
/// The modification time of a remote file alone (seconds since 1970 UTC): one MDTM over FTP,
/// the file's attributes over SFTP. False (ERROR_INTERNET_EXTENDED_ERROR) for a missing file or
/// a folder, or a server without MDTM.
bool FtpGetFileTimeA(HINTERNET connection, const QByteArray& path, std::int64_t* modifiedUtc);
/// Sets a remote file's modification time (seconds since 1970 UTC, up to the year 9999): MFMT
/// where FEAT lists it, else vsftpd's "MDTM <time> <path>"; the file's attributes over SFTP. False
/// with ERROR_NOT_SUPPORTED once the server answered that form with 500 to 504 (nothing is sent
/// again on that connection), ERROR_INTERNET_EXTENDED_ERROR for a file it refuses.
bool FtpSetFileTimeA(HINTERNET connection, const QByteArray& path, std::int64_t modifiedUtc);
/// Many small files at once over the SFTP engine (sftp/sftpbatch.h: each file's result of its
/// own, told in order through `done`; every path absolute, no folder). True once every file has
/// its result; false with the cancel or the broken connection that stopped the batch, or with
/// ERROR_NOT_SUPPORTED, nothing sent, on a connection of another kind (FTP, libcurl's SFTP).
bool FtpGetSmallFilesA(HINTERNET connection,
                       std::vector<larkspan::sftp::SmallFile>& files,
                       std::int64_t sizeLimit,
                       const larkspan::sftp::SmallFileDone& done);
bool FtpPutSmallFilesA(HINTERNET connection,
                       std::vector<larkspan::sftp::SmallFile>& files,
                       const larkspan::sftp::SmallFileDone& done);
/// The permission bits (0777) of a remote file, as its listing shows them: over FTP the UNIX.mode
/// fact of MLST where the server gives it, else the "rwxr-xr-x" of a LIST of the file; over SFTP
/// those of its folder's listing. False (ERROR_NOT_SUPPORTED) where the listing shows none, and
/// ERROR_INTERNET_EXTENDED_ERROR where it does not show the file.
bool FtpGetFileModeA(HINTERNET connection, const QByteArray& path, DWORD* mode);
/// The files of the remote `folder` (with its closing "/") and their permission bits as its
/// listing shows them (-1 where it shows none): one listing for many files.
bool FtpGetFolderModesA(HINTERNET connection, const QByteArray& folder, QHash<QByteArray, int>& modes);
/// Sets a remote file's permission bits (0777): SITE CHMOD over FTP, the file's attributes over
/// SFTP. False (ERROR_INTERNET_EXTENDED_ERROR) where the server refuses, or has no such command.
bool FtpSetFileModeA(HINTERNET connection, const QByteArray& path, DWORD mode);
/// The server's hash of a remote file, by the best method FEAT lists: HASH with SHA-256 (after
/// "OPTS HASH SHA-256" when FEAT does not mark it as the one in use), else XSHA256, XSHA1, XMD5.
/// `algorithm` is "SHA-256", "SHA-1" or "MD5", `hexDigest` lower-case hex. False with
/// ERROR_NOT_SUPPORTED, and nothing sent, where the server offers none (and over SFTP);
/// ERROR_INTERNET_EXTENDED_ERROR for a refusal or a reply without a digest of that algorithm.
bool FtpGetFileHashA(HINTERNET connection, const QByteArray& path, QByteArray& algorithm, QByteArray& hexDigest);

/// Reads up to `toRead` bytes; `*read` is set to 0 first. Fewer than asked only at the end of the data
/// (then 0). False when the transfer broke (connection dropped, a failure reply, no data for 60 s).
bool InternetReadFile(HINTERNET file, void* buffer, DWORD toRead, DWORD* read);
/// The length in bytes of a remote file opened for reading from its start, as the server told it
/// when its data began (FTP: the "(n bytes)" of the 150 reply; SFTP: the file's attributes).
/// False when the server did not tell, or for a file opened at an offset.
bool FtpGetOpenFileLength(HINTERNET file, std::int64_t* length);
/// Sends one block; false when it was not sent.
bool InternetWriteFile(HINTERNET file, const void* buffer, DWORD size, DWORD* written);

/// Closes any handle (null is harmless). On a write handle it finishes the upload and returns whether
/// the server confirmed the file. Closing a file before its end aborts that transfer; the connection
/// stays usable.
bool InternetCloseHandle(HINTERNET handle);

/// Closes an open remote file without completing it: the transfer is broken off (an upload is not
/// finished, so the server never confirms it; what it received may stay). Other handles close as
/// with InternetCloseHandle. False for a handle that is not live.
bool InternetAbortFile(HINTERNET handle);

/// Why the last call of this interface failed (ERROR_SUCCESS after a success), in the manner of
/// the platform's GetLastError. For diagnostics and tests; callers judge results only as success
/// or failure.
DWORD InternetGetLastError();

/// Sets the hook called while an operation waits on the network (InternetWaitHook).
void InternetSetWaitHook(InternetWaitHook hook);

/// Sets the hook asked about an identity not trusted yet (InternetTrustHook).
void InternetSetTrustHook(InternetTrustHook hook);
/// Whether the user chose to trust always, during the last InternetConnectA, an identity that
/// could not be stored (another copy of the program held the store, or it could not be written).
/// The connection was trusted all the same; the next connect asks again.
bool InternetTrustNotStored();

/// How `connection` is protected: empty when not encrypted, "TLS 1.3" (the version in use) or "SSH".
/// False for a handle that is not a live connection.
bool InternetQueryProtection(HINTERNET connection, QByteArray& protection);

/// SFTP: where the host key of `connection` was found trusted, "file, line N" of the user's
/// known hosts; empty when the program's own store or the user's answer trusted it (and for FTP).
/// False for a handle that is not a live connection.
bool InternetQueryHostKeySource(HINTERNET connection, QString& source);

/// SFTP: after a connect through jump hosts failed on the way, where: "at the jump host 10.0.0.1,
/// port 22", or "the jump host 10.0.0.1, port 22, did not open the way to web, port 22"; empty
/// when the server itself failed it, or after a connect that succeeded.
QString InternetLastJumpProblem();

/// Who `connection` talks to, as one text: the kind, the login, the server and its port
/// ("ftp://user@host:21" also over TLS, "sftp://..."; the user and host percent-encoded). It names
/// the source of a file (a partial download belongs to it). False for a handle that is not a live
/// connection.
bool InternetQueryServer(HINTERNET connection, QByteArray& server);

/// The transport's tunables (InternetSettings) in use.
void InternetSetSettings(const InternetSettings& settings);
InternetSettings InternetGetSettings();
