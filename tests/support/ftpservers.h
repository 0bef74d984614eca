#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;
class QTemporaryDir;

namespace larkspan::test
{

/// Deterministic fixture content: the same size and seed always give the same bytes, and
/// fixtureBytes(n, s) is a prefix of fixtureBytes(m, s) for n <= m.
QByteArray fixtureBytes(qint64 size, quint32 seed = 1);

/// Writes fixtureBytes(size, seed) to `path` in blocks (fine for files of several GiB),
/// creating missing parent folders; the file gets mode 0644. False on any failure.
bool writeFile(const QString& path, qint64 size, quint32 seed = 1);

/// Writes `content` to `path`, creating missing parent folders; mode 0644.
bool writeFile(const QString& path, const QByteArray& content);

/// True when the file at `path` holds exactly fixtureBytes(size, seed).
bool fileHasFixtureContent(const QString& path, qint64 size, quint32 seed = 1);

/// A TCP port on 127.0.0.1 that was free at the time of the call (0 on failure).
quint16 freeLoopbackPort();

/// The pyftpdlib server of tests/servers/ftpserver.py on 127.0.0.1, with a fresh temporary
/// root for each start. One instance per test class or test function; the destructor stops it.
/// A user with full rights and an anonymous read-only login share the root.
class PyFtpServer
{
public:
    struct Options
    {
        bool mlsd = true;                 ///< false: MLSD/MLST answered 500 and left out of FEAT
        bool tls = false;                 ///< explicit TLS (AUTH TLS, PBSZ, PROT), see certFile()
        bool implicitTls = false;         ///< TLS from the first byte (ftps://) instead of tls
        bool tls13Only = false;           ///< with TLS: TLS 1.3 only (older versions refused)
        bool tls13UploadFault = false;    ///< with TLS: uploads over TLS 1.3 break off with 426 as
                                          ///< vsftpd 3.0.3's do ("Failure reading network stream.")
        QStringList refuse;               ///< "CMD:GLOB" rules, e.g. "DELE:*.txt", answered 550
        qint64 dropAfterBytes = -1;       ///< data connections close after this many bytes (426)
        QByteArray replaceAfter;          ///< "N:/path": once RETRs sent N bytes, /path is replaced
                                          ///< by /path.next (content and time)
        int stallSeconds = 0;             ///< RETR/STOR pause this long after 64 KiB (or at once)
        int idleTimeoutSeconds = 0;       ///< idle control connections get 421 and are closed
        QString rawListFile;              ///< LIST and MLSD answer with this file's lines
        QMap<QString, qint64> generatedListings; ///< folder ("/big") -> bytes of made-up file
                                                 ///< entries its LIST and MLSD send
        QString loginFolder;              ///< where every login starts (PWD), e.g. "/pub/linux";
                                          ///< created under the root; empty: "/"
        QByteArray user = "user";         ///< the login with full rights
        QByteArray password = "secret";   ///< its password
        double loginFailDelaySeconds = 3; ///< delay before a failed login's 530
        QByteArray hashSelected;          ///< HASH's algorithm until OPTS HASH (empty: SHA-256)
        bool hash = true;                 ///< false: no HASH (XSHA256 only)
        bool wrongHash = false;           ///< HASH and XSHA256 answer digests that match no file
        int maxConnections = 0;           ///< control connections at most (more get 421); 0: any
        quint16 port = 0;                 ///< 0: a free port; else this one (a later start on an earlier one's port)
        int greetOnly = 0;                ///< only the first this many connections are greeted,
                                          ///< later ones never hear a word; 0: all
        QString listTimeZone;             ///< LIST in this zone's local time (POSIX, "XYZ-3": 3 h
                                          ///< ahead of UTC); MLSD and MDTM stay UTC. Empty: UTC
    };

    PyFtpServer();
    ~PyFtpServer();
    PyFtpServer(const PyFtpServer&) = delete;
    PyFtpServer& operator=(const PyFtpServer&) = delete;

    /// Starts the server on a new empty root and waits (at most about 10 s) until it listens.
    /// Stops a server this instance was already running. False on failure (with a warning).
    bool start(const Options& options);
    bool start();
    /// Stops the server and waits for it to end; the root is removed. Safe to call twice.
    void stop();
    bool isRunning() const;

    quint16 port() const;
    QString root() const;
    QByteArray user() const;
    QByteArray password() const;
    /// The PEM certificate the server presents with tls or implicitTls (valid for 127.0.0.1 and
    /// localhost).
    QString certFile() const;

    /// Every command line the server has received since start() or clearCommands(), oldest
    /// first, exactly as sent except that PASS arguments read "******".
    QStringList commands() const;
    QList<QByteArray> rawCommands() const;
    void clearCommands();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    Options m_options;
    quint16 m_port = 0;
    QString m_root;
    QString m_certFile;
    QString m_commandLog;
};

/// vsftpd 3.0.3 on 127.0.0.1 with anonymous access: a read-only root (vsftpd refuses a
/// writable one) holding a writable "upload" folder. No MLSD. Needs /usr/sbin/vsftpd.
class VsftpdServer
{
public:
    VsftpdServer();
    ~VsftpdServer();
    VsftpdServer(const VsftpdServer&) = delete;
    VsftpdServer& operator=(const VsftpdServer&) = delete;

    struct Options
    {
        enum class Tls
        {
            None,
            Explicit, ///< AUTH TLS required before the login; data connections protected
            Implicit, ///< TLS from the first byte (ftps://)
        };
        Tls tls = Tls::None;
        QString certFile; ///< PEM certificate and its key, for tls (see makeCertificate())
        QString keyFile;
        quint16 port = 0; ///< 0: a free port; else this one (a later start on the port of an earlier one)
    };

    /// Starts vsftpd on a free port with a new root (retrying with another port a few times
    /// if it fails to start). False on failure (with a warning).
    bool start();
    bool start(const Options& options);
    /// Stops vsftpd and every session process it started; the root is removed.
    void stop();
    bool isRunning() const;

    quint16 port() const;
    QString root() const;      ///< served as "/"; files written here are downloadable
    QString uploadDir() const; ///< root()/upload, served as "/upload/", writable
    QByteArray user() const;   ///< "anonymous"
    QByteArray password() const;

    /// Commands received so far, as in PyFtpServer::commands() (taken from vsftpd's log,
    /// which shows non-printable bytes as '?').
    QStringList commands() const;

private:
    bool startOnce();

    Options m_options;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_root;
    QString m_log;
};

/// The SFTP server of tests/servers/sftpserver.py (asyncssh) on 127.0.0.1, serving a fresh
/// temporary root as "/" with a password login. The destructor stops it.
class SftpServer
{
public:
    struct Options
    {
        QByteArray user = "user";
        QByteArray password = "secret";
        qint64 dropAfterBytes = -1; ///< a file read or written past this many bytes ends the connection
        int stallSeconds = 0;       ///< a file read or write past its first 64 KiB waits this long
        int dropAtRename = 0;       ///< the Nth rename request (from 1) ends the connection, undone
        QString downFile;           ///< with dropAtRename: made by the drop; logins fail while it exists
        QString hostKeyFile;        ///< empty: a new ed25519 key for each start
        quint16 port = 0;           ///< 0: any free port
        QByteArray oneTimeCode;     ///< keyboard-interactive logins only, this code accepted once
        QString misbehave;          ///< faulty SFTP packets of this kind (see sftpserver.py)
    };

    SftpServer();
    ~SftpServer();
    SftpServer(const SftpServer&) = delete;
    SftpServer& operator=(const SftpServer&) = delete;

    bool start(const Options& options);
    bool start();
    void stop();

    quint16 port() const;
    QString root() const;
    QByteArray user() const;
    QByteArray password() const;
    /// The host key's fingerprint as ssh-keygen -l prints it ("SHA256:...").
    QByteArray hostKeyFingerprint() const;
    /// Login attempts and requests so far ("AUTH user", "PASSWORD user accepted", "REMOVE /x"...).
    QStringList log() const;
    /// Stops the server's process where it stands (its connections stay open and nothing is
    /// answered), or lets it go on. stop() lets a frozen server go on first.
    bool freeze(bool frozen);
    /// Ends the server's process at once (SIGKILL), as a crash would; its files stay until stop().
    bool kill();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    Options m_options;
    quint16 m_port = 0;
    QString m_root;
    QByteArray m_fingerprint;
};

/// OpenSSH's sshd on a loopback port with a configuration, host key and authorized keys of its
/// own: key logins only, for the user running the tests, SFTP through internal-sftp. Needs
/// /usr/sbin/sshd (openssh-server).
class SshdServer
{
public:
    SshdServer();
    ~SshdServer();
    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;

    /// Starts sshd accepting the public keys in `authorizedKeys` (the text of an authorized_keys file).
    /// `extraConfig`: more lines of sshd_config ("MaxSessions 1\n").
    bool start(const QByteArray& authorizedKeys, const QByteArray& extraConfig = {});
    void stop();
    /// What sshd logged so far (LogLevel VERBOSE: "Accepted publickey for ...", one per login).
    QStringList log() const;

    quint16 port() const;
    QByteArray hostKeyFingerprint() const;
    /// The host key as a known_hosts key field: "ssh-ed25519 AAAA...".
    QByteArray hostPublicKey() const;
    /// How many key logins sshd has accepted so far (its log's "Accepted publickey" lines).
    int acceptedLogins() const;
    /// The name of the user the tests run as (the only one that can log in).
    static QByteArray userName();

private:
    bool startOnce(const QByteArray& authorizedKeys, const QByteArray& extraConfig);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QByteArray m_fingerprint;
    QByteArray m_publicKey;
};

/// Makes an SSH key pair without passphrase (ssh-keygen): `folder`/`name` and its ".pub".
/// `type` is "ed25519", "ecdsa" or "rsa". Returns the public key line, empty on failure.
QByteArray makeSshKey(const QString& folder, const QString& name, const QString& type);

/// A certificate for 127.0.0.1 and localhost made with the openssl tool: `certFile` and `keyFile`
/// (PEM) under `folder`, named after `name`. Self-signed unless an authority's certificate and key
/// are given; `authority` makes a certificate authority. False on failure (with a warning).
struct TestCertificate
{
    QString certFile;
    QString keyFile;
};
/// A self-signed certificate for localhost and 127.0.0.1 whose validity ended a day ago (made with
/// python3-cryptography, as openssl's tool cannot set dates in the past).
bool makeExpiredCertificate(const QString& folder, const QString& name, TestCertificate& out);

bool makeCertificate(const QString& folder,
                     const QString& name,
                     TestCertificate& out,
                     const TestCertificate* signer = nullptr,
                     bool authority = false);

} // namespace larkspan::test
