#pragma once

// The types, flags and error codes of the program's FTP transport (session/wininet.h), apart
// from its operations, so that the modules under the transport use them without its interface.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

using DWORD = std::uint32_t;

/// Opaque handle: a session (InternetOpenA), a connection (InternetConnectA), a find (FtpFindFirstFileA)
/// or an open remote file (FtpOpenFileA).
struct InternetHandle;
using HINTERNET = InternetHandle*;

constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr DWORD INTERNET_SERVICE_FTP = 1;
/// SSH file transfer (the program's own service code): the host key is checked through the trust
/// hook, the login is the password, or without one the user's agent and key files.
constexpr DWORD INTERNET_SERVICE_SFTP = 4;
constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;
constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000;
constexpr DWORD INTERNET_FLAG_PASSIVE = 0x08000000;
constexpr DWORD INTERNET_FLAG_EXISTING_CONNECT = 0x20000000;
/// Explicit TLS on the control and data connections (AUTH TLS, PROT P), certificate verified.
/// Needs INTERNET_FLAG_PASSIVE.
constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000;
/// With INTERNET_FLAG_SECURE: TLS from the first byte (implicit FTPS) instead of AUTH TLS.
constexpr DWORD INTERNET_FLAG_SECURE_IMPLICIT = 0x00400000;
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FTP_TRANSFER_TYPE_ASCII = 1;
constexpr DWORD FTP_TRANSFER_TYPE_BINARY = 2;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
/// A symbolic link. With FILE_ATTRIBUTE_DIRECTORY the listing showed it pointing at a folder;
/// without, what it points at may be a file or a folder (a listing cannot always tell).
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;

/// Calendar fields of a listing entry's time, exactly as the listing gave them (no zone conversion).
struct SYSTEMTIME
{
    int wYear = 0;
    int wMonth = 0;
    int wDay = 0;
    int wHour = 0;
    int wMinute = 0;
    int wSecond = 0;
};

/// How exactly a listing gave an entry's time, and on which clock.
enum class ListingTime : std::uint8_t
{
    Unknown,       ///< no time given (ftLastWriteTime all 0)
    UtcSeconds,    ///< MLSD "modify": UTC, to the second
    ServerMinutes, ///< LIST, an SFTP long name: the server's clock, to the minute
    ServerDays,    ///< LIST of an earlier year ("Mar  5  2003"): the server's clock, to the day
};

/// One directory entry of a remote listing.
struct WIN32_FIND_DATAA
{
    DWORD dwFileAttributes = 0; ///< bit FILE_ATTRIBUTE_DIRECTORY: a folder
    SYSTEMTIME ftLastWriteTime; ///< last-write time as calendar fields
    /// How exactly ftLastWriteTime is known, and on which clock.
    ListingTime timePrecision = ListingTime::Unknown;
    std::int64_t nFileSize = 0; ///< size in bytes, 64-bit
    /// The listed size's decimal digits when it is beyond 63 bits (nFileSize is then 0), so that it
    /// is shown as listed; empty otherwise.
    QByteArray cSizeDigits;
    QByteArray cFileName;       ///< the name as the server sent it (never ".", "..", nor holding '/', NUL, CR, LF)
};

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;              ///< the server offers no way to do it
constexpr DWORD ERROR_NO_MORE_FILES = 18;              ///< an empty listing, or the end of a find
constexpr DWORD ERROR_INVALID_PARAMETER = 87;          ///< refused before anything was sent
constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;        ///< no connection, greeting, reply or data in time
constexpr DWORD ERROR_INTERNET_EXTENDED_ERROR = 12003; ///< the server refused (a 4xx/5xx reply)
constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007; ///< the host name is unknown
constexpr DWORD ERROR_INTERNET_LOGIN_FAILURE = 12015;
constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017; ///< the wait hook or a close cancelled it
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030; ///< a transfer broke off
constexpr DWORD ERROR_INTERNET_INVALID_CA = 12045;         ///< certificate or host key not trusted (refused or changed)
constexpr DWORD ERROR_FTP_TRANSFER_IN_PROGRESS = 12110;    ///< the connection has a file open
constexpr DWORD ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157; ///< the TLS handshake failed
// The program's own codes.
constexpr DWORD ERROR_INTERNET_TLS_NOT_OFFERED = 12190;  ///< TLS asked for, the server has none (AUTH refused)
constexpr DWORD ERROR_INTERNET_SSH_RSA_KEY_ONLY = 12191; ///< SFTP login: only an RSA key, which cannot sign here
/// An upload over TLS 1.3 that the server broke off ("426 Failure reading network stream", as
/// vsftpd 3.0.3 did): the file is not stored, and the connection uses TLS 1.2 from now on, so
/// the same upload may be tried again at once.
constexpr DWORD ERROR_INTERNET_TLS13_UPLOAD_BROKEN = 12192;
/// SFTP: the server's host key is marked "@revoked" in the user's known hosts; nothing was asked
/// and no login was tried.
constexpr DWORD ERROR_INTERNET_SSH_HOST_KEY_REVOKED = 12193;
/// A folder listing longer than InternetSettings::listingLimitBytes (its text or its entries):
/// the folder is not listed.
constexpr DWORD ERROR_INTERNET_LISTING_TOO_LONG = 12194;
/// An SFTP server sent a reply that is malformed, larger than allowed, or for a request that was
/// never made: the connection was ended (the next operation connects again).
constexpr DWORD ERROR_INTERNET_SFTP_BAD_REPLY = 12195;

/// Called about every 40 ms while an operation waits on the network (to repaint the window).
/// Returning false cancels the operation in progress, which then fails.
using InternetWaitHook = std::function<bool()>;

/// A server identity that is not trusted yet: a TLS certificate that does not verify against the
/// trusted authorities, or an SSH host key, seen for the first time or different from the one stored
/// as always trusted for this host and port. Nothing of the login has been sent when it is shown.
struct InternetPeerIdentity
{
    enum class Kind
    {
        TlsCertificate,
        SshHostKey
    };
    enum class Situation
    {
        FirstContact, ///< nothing stored for this host and port
        Changed       ///< differs from the stored one (storedFingerprint), or that one cannot be read
    };
    Kind kind = Kind::TlsCertificate;
    Situation situation = Situation::FirstContact;
    QByteArray host;
    std::uint16_t port = 0;
    QString subject;               ///< TLS
    QString issuer;                ///< TLS
    QString validFrom;             ///< TLS, "yyyy-MM-dd HH:mm:ss UTC"
    QString validUntil;            ///< TLS
    QByteArray keyType;            ///< SSH: "ED25519", "ECDSA", "RSA", ... as ssh-keygen -l names it
    QByteArray fingerprint;        ///< TLS: SHA-256 "AB:CD:..."; SSH: "SHA256:..." as ssh-keygen -l prints
    QByteArray storedFingerprint;  ///< Changed: the one stored (empty when it cannot be read)
    bool storedUnreadable = false; ///< Changed: the stored entry is damaged (cut or edited)
    /// Changed, SSH: the known_hosts file and line ("file, line N") that hold the other key; empty
    /// when it is the program's own store that does.
    QString storedIn;
    /// FirstContact, SSH: the key types the user's known hosts hold for this host and port, none of
    /// them this key's ("ssh-ed25519", ...): the key cannot be checked against them.
    QList<QByteArray> knownOtherTypes;
};

enum class InternetTrust
{
    Not,    ///< refuse: the connect fails with ERROR_INTERNET_INVALID_CA
    Once,   ///< this connection only
    Always, ///< this connection, and stored for this host and port (replacing what was stored)
};

/// Asked, during a connect, about an identity that is not trusted yet. Without a hook every such
/// identity is refused.
using InternetTrustHook = std::function<InternetTrust(const InternetPeerIdentity&)>;

/// SFTP: what a connect takes from the user's OpenSSH set-up (~/.ssh/config) beyond the host,
/// port and user.
/// A host an SFTP connection goes through (ProxyJump), as the user's OpenSSH set-up gives it for
/// that host's own name. Each logs in without a password: the agent and key files.
struct InternetSshJump
{
    QByteArray host;
    std::uint16_t port = 22;
    QByteArray user;
    QList<QByteArray> identityFiles; ///< key files (empty: the defaults)
    bool identitiesOnly = false;
};

struct InternetSshOptions
{
    QList<QByteArray> identityFiles; ///< key files tried without a password, in order (empty: the defaults)
    bool identitiesOnly = false;     ///< only those files: the agent is not asked
    QList<InternetSshJump> jumps;    ///< the hosts gone through, the first connected to first
    int keepAliveSeconds = 0;        ///< a keep-alive after this many seconds without a word from the server (0: none)
    int keepAliveCountMax = 3;       ///< keep-alives left unanswered that end the connection
};

/// Tunables of the transport; the defaults are what the program uses.
struct InternetSettings
{
    int connectTimeoutMs = 20000;    ///< unanswered connect or missing greeting
    int responseTimeoutMs = 60000;   ///< a later reply that does not come
    int stallTimeoutSeconds = 60;    ///< a transfer with no data for this long fails
    int maxConnectionAgeSeconds = 0; ///< 0: reuse the control connection for as long as it lives
    /// A folder listing whose text, or whose entries kept, take more than this fails.
    std::int64_t listingLimitBytes = 256LL * 1024 * 1024;
    QByteArray caFile;               ///< TLS authorities trusted instead of the system's (empty: the system's)
    QByteArray sshKeyFolder;         ///< SFTP: the user's key files (empty: ~/.ssh)
    /// SFTP over the program's own engine (one SSH connection per session, requests in flight);
    /// false: over libcurl, as before it.
    bool sftpEngine = true;
};
