#include "support/ftpservers.h"

#include "support/testpaths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace larkspan::test
{

namespace
{

// Limits the spawn and then, counted anew, the wait until the server is ready; SftpServer doubles
// the second one.
constexpr int kStartTimeoutMs = 10000;
// Granted twice, after SIGTERM and again after SIGKILL, so endProcess() can block for about ten
// seconds.
constexpr int kStopTimeoutMs = 5000;
constexpr QFileDevice::Permissions kMode644 =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
constexpr QFileDevice::Permissions kMode755 =
    kMode644 | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;

// The SplitMix64 mixing step used as a hash: unsigned arithmetic that wraps on purpose, and no
// state. The word for one position can therefore be computed without those before it.
quint64 splitmix64(quint64 x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

/// Fills `out` with the fixture bytes [offset, offset + length) of `seed`.
void fillFixture(char* out, qint64 offset, qint64 length, quint32 seed)
{
    // The seed sits from bit 40 upwards and the word index below it. Seeds under 2^24 keep all
    // their bits in this shift, and two of them share no input word while the index stays under
    // 2^40, which is 8 TiB of content.
    const quint64 base = quint64(seed) << 40;
    for (qint64 i = 0; i < length;) {
        const qint64 pos = offset + i;
        const quint64 word = splitmix64(base ^ quint64(pos / 8));
        // Enters a word in its middle when the position is not a multiple of 8: position 13 uses
        // word 1 and b runs from 5 to 7, giving bytes 13 to 15. A byte thus depends on its
        // position and the seed, not on how a caller cuts the range into blocks.
        for (int b = int(pos % 8); b < 8 && i < length; ++b, ++i)
            out[i] = char((word >> (8 * b)) & 0xff);
    }
}

bool makeParent(const QString& path)
{
    return QDir().mkpath(QFileInfo(path).absolutePath());
}

/// Connects to 127.0.0.1:port and reads the greeting; true when it starts with "220" and
/// contains `banner`. Bounded by `timeoutMs`.
bool readGreeting(quint16 port, const QByteArray& banner, int timeoutMs)
{
    // Close-on-exec keeps a server process from inheriting the probe's socket.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        QByteArray reply;
        QDeadlineTimer deadline(timeoutMs);
        // The greeting may come in pieces, so it is collected up to the first line end. A timeout,
        // an error or a closed connection ends the loop too, and what came so far is judged below.
        while (!deadline.hasExpired() && !reply.contains('\n')) {
            pollfd p{fd, POLLIN, 0};
            // At least 1 ms, as the deadline may run out between the check above and this call;
            // poll() would not wait at all with 0 and would wait forever with a negative value.
            if (::poll(&p, 1, int(qMax<qint64>(1, deadline.remainingTime()))) <= 0)
                break;
            char buffer[512];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            reply.append(buffer, n);
        }
        // The code alone would accept any FTP server that happens to use this port; the banner
        // tells them apart.
        ok = reply.startsWith("220") && reply.contains(banner);
        if (ok) {
            // sizeof counts the closing null byte, hence the minus 1 below. MSG_NOSIGNAL keeps a
            // peer that has already closed from ending the test with SIGPIPE.
            static const char quit[] = "QUIT\r\n";
            [[maybe_unused]] const ssize_t sent = ::send(fd, quit, sizeof quit - 1, MSG_NOSIGNAL);
        }
    }
    ::close(fd);
    return ok;
}

/// Whether 127.0.0.1:port accepts a TCP connection (for a server that speaks TLS at once).
bool acceptsConnection(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Nothing is read: with implicit TLS the server waits for the client's handshake, so
    // readGreeting() would only run into its timeout.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// A file that cannot be opened gives an empty list, so a log the server has not created yet reads
// as one without entries.
QList<QByteArray> readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // split() leaves an empty part after a closing line end: "a\nb\n" gives "a", "b" and "", and
    // the last one is dropped. An empty file gives a single empty part and so ends as no lines,
    // while empty lines in the middle stay.
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

/// Ends `process` with SIGTERM (or SIGKILL after a while); with `group`, its whole process
/// group, which the process leads.
void endProcess(QProcess& process, bool group)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // Read while the process still runs, because QProcess gives 0 once it has ended, and the
    // number is needed again after the first wait.
    const qint64 pid = process.processId();
    // A negative number addresses a process group. The child leads one only if
    // prepareServerProcess() was called with `ownGroup`, so the two flags must agree. The test for
    // pid > 0 matters because kill() with 0 would signal the test's own group.
    if (group && pid > 0)
        ::kill(-pid_t(pid), SIGTERM);
    else
        process.terminate();
    if (!process.waitForFinished(kStopTimeoutMs)) {
        if (group && pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
        else
            process.kill();
        // Reaps the killed child, so that the caller can destroy the QProcess without leaving it
        // running.
        process.waitForFinished(kStopTimeoutMs);
    }
}

/// Removes a server's temporary folder with byte paths, so names that are not UTF-8 (which
/// QTemporaryDir cannot address) go too.
void removeFolder(std::unique_ptr<QTemporaryDir>& dir)
{
    if (!dir)
        return;
    // With `error` passed in, remove_all() does not throw. A failure here is not reported; reset()
    // lets QTemporaryDir try its own removal afterwards.
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(dir->path()).toStdString()), error);
    dir.reset();
}

/// Runs in the child before exec: the server gets SIGTERM when the test process ends, even
/// by a crash, so no server outlives its test. With `ownGroup` the child also leads a new
/// process group, so that stopping the group reaches every process the server forks.
void prepareServerProcess(QProcess& process, bool ownGroup)
{
    // Taken before the fork, so that the child can compare it with its parent then and notice that
    // the test has gone.
    const pid_t parent = ::getpid();
    // The lambda runs between fork and exec, where locks held by other threads stay locked in the
    // child. It is therefore kept to plain system calls without allocation, and both values are
    // captured by copy.
    process.setChildProcessModifier([parent, ownGroup] {
        // Makes the child's pid the number of its new group, which is the number endProcess()
        // negates.
        if (ownGroup)
            ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) // the test ended before prctl took effect
            ::_exit(1);
    });
}

} // namespace

// Gives in memory what writeFile() with the same size and seed puts on disk, since both count
// positions from 0.
QByteArray fixtureBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    fillFixture(bytes.data(), 0, size, seed);
    return bytes;
}

bool writeFile(const QString& path, qint64 size, quint32 seed)
{
    if (!makeParent(path))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Blocks of 1 MiB keep the memory use constant. The file offset goes into fillFixture(), so
    // the pattern runs on across blocks: 2.5 MiB are written as 1, 1 and 0.5 MiB. A size of 0
    // skips the loop and leaves an empty file.
    constexpr qint64 kBlock = 1 << 20;
    QByteArray block(kBlock, Qt::Uninitialized);
    for (qint64 offset = 0; offset < size; offset += kBlock) {
        const qint64 length = qMin(kBlock, size - offset);
        fillFixture(block.data(), offset, length, seed);
        if (file.write(block.constData(), length) != length)
            return false;
    }
    // The mode is set explicitly because a new file's mode depends on the umask. flush() pushes
    // out QFile's buffer, so that a late write error still turns the result false.
    return file.setPermissions(kMode644) && file.flush();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    if (!makeParent(path))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // An error (-1) and a short write both differ from the size, so either gives false.
    return file.write(content) == content.size() && file.setPermissions(kMode644) && file.flush();
}

bool fileHasFixtureContent(const QString& path, qint64 size, quint32 seed)
{
    QFile file(path);
    // The loop below reads no further than `size`, so without this comparison a longer file with
    // the right beginning would pass.
    if (!file.open(QIODevice::ReadOnly) || file.size() != size)
        return false;
    constexpr qint64 kBlock = 1 << 20;
    QByteArray expected(kBlock, Qt::Uninitialized);
    for (qint64 offset = 0; offset < size; offset += kBlock) {
        const qint64 length = qMin(kBlock, size - offset);
        fillFixture(expected.data(), offset, length, seed);
        // At an early end or on an error read() returns fewer bytes than the view holds, and the
        // comparison fails.
        if (file.read(length) != QByteArrayView(expected.constData(), length))
            return false;
    }
    return true;
}

// Binds a socket to port 0, so that the kernel picks a free port, and returns its number after
// closing the socket. Nothing holds the port from then on, which is why VsftpdServer and
// SshdServer make up to five tries. 0 means failure.
quint16 freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    // getsockname() overwrites `address` with the port the kernel chose, in network byte order.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// --- PyFtpServer

PyFtpServer::PyFtpServer() = default;

PyFtpServer::~PyFtpServer()
{
    stop();
}

bool PyFtpServer::start()
{
    return start(Options());
}

// Returns true once the server has printed its port, so a caller can connect right away. Options
// at their neutral value add no argument, which leaves the script's own default in force.
bool PyFtpServer::start(const Options& options)
{
    // An earlier process must end first, because replacing m_dir below deletes the folder it
    // serves.
    stop();
    // Kept because user() and password() answer from it; stop() leaves it as it is.
    m_options = options;
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid()) {
        qWarning("PyFtpServer: cannot create a temporary folder: %s", qPrintable(m_dir->errorString()));
        return false;
    }
    m_root = m_dir->path() + QStringLiteral("/root");
    // Placed beside the root, so that the log does not turn up in listings of the served folder.
    m_commandLog = m_dir->path() + QStringLiteral("/commands.log");
    if (!QDir().mkpath(m_root))
        return false;

    QStringList arguments{testsDir() + QStringLiteral("/servers/ftpserver.py"),
                          QStringLiteral("--root"),
                          m_root,
                          QStringLiteral("--user"),
                          QString::fromUtf8(options.user),
                          QStringLiteral("--password"),
                          QString::fromUtf8(options.password),
                          QStringLiteral("--command-log"),
                          m_commandLog,
                          QStringLiteral("--login-fail-delay"),
                          QString::number(options.loginFailDelaySeconds),
                          QStringLiteral("--quiet")};
    if (!options.mlsd)
        arguments << QStringLiteral("--no-mlsd");
    if (options.tls)
        arguments << QStringLiteral("--tls");
    if (options.implicitTls)
        arguments << QStringLiteral("--implicit-tls");
    if (options.tls13Only)
        arguments << QStringLiteral("--tls-min") << QStringLiteral("1.3");
    if (options.tls13UploadFault)
        arguments << QStringLiteral("--tls13-upload-fault");
    // The option is repeated, once per rule.
    for (const QString& rule : options.refuse)
        arguments << QStringLiteral("--refuse") << rule;
    // 0 is passed on here and only a negative number means unset, whereas the counts and seconds
    // below are unset at 0.
    if (options.dropAfterBytes >= 0)
        arguments << QStringLiteral("--drop-after") << QString::number(options.dropAfterBytes);
    if (!options.replaceAfter.isEmpty())
        arguments << QStringLiteral("--replace-after") << QString::fromUtf8(options.replaceAfter);
    if (options.stallSeconds > 0)
        arguments << QStringLiteral("--stall") << QString::number(options.stallSeconds);
    if (options.maxConnections > 0)
        arguments << QStringLiteral("--max-connections") << QString::number(options.maxConnections);
    if (options.greetOnly > 0)
        arguments << QStringLiteral("--greet-only") << QString::number(options.greetOnly);
    if (!options.listTimeZone.isEmpty())
        arguments << QStringLiteral("--list-time-zone") << options.listTimeZone;
    if (options.idleTimeoutSeconds > 0)
        arguments << QStringLiteral("--idle-timeout") << QString::number(options.idleTimeoutSeconds);
    if (!options.rawListFile.isEmpty())
        arguments << QStringLiteral("--raw-list") << options.rawListFile;
    // One argument pair per entry, with key and value joined by a colon: the key "many" with the
    // value 5000 becomes "many:5000".
    for (auto it = options.generatedListings.begin(); it != options.generatedListings.end(); ++it)
        arguments << QStringLiteral("--generated-listing") << QStringLiteral("%1:%2").arg(it.key()).arg(it.value());
    if (!options.loginFolder.isEmpty())
        arguments << QStringLiteral("--login-folder") << options.loginFolder;
    if (!options.hashSelected.isEmpty())
        arguments << QStringLiteral("--hash-selected") << QString::fromLatin1(options.hashSelected);
    if (!options.hash)
        arguments << QStringLiteral("--no-hash");
    if (options.wrongHash)
        arguments << QStringLiteral("--wrong-hash");
    // Whether a port is asked for or not, m_port is taken from the PORT line below.
    if (options.port != 0)
        arguments << QStringLiteral("--port") << QString::number(options.port);

    // stdout carries the CERT and PORT lines; errors go straight to the test's own stderr.
    // stdin stays an open pipe: the server ends when it closes, so a crashed test leaves
    // no server behind.
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // No group of its own, matching the false that stop() hands to endProcess().
    prepareServerProcess(*m_process, false);
    m_process->start(systemPython(), arguments);
    if (!m_process->waitForStarted(kStartTimeoutMs)) {
        qWarning("PyFtpServer: cannot start %s: %s", qPrintable(systemPython()), qPrintable(m_process->errorString()));
        stop();
        return false;
    }

    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        // canReadLine() leaves a half-received line in the buffer until its end arrives, so a port
        // is not parsed from its first digits alone.
        while (m_process->canReadLine()) {
            const QByteArray line = m_process->readLine().trimmed();
            // Both prefixes have five characters, so "PORT 2121" gives 2121. Text that is not a
            // number gives 0, which counts as no port yet.
            if (line.startsWith("CERT "))
                m_certFile = QString::fromUtf8(line.mid(5));
            else if (line.startsWith("PORT "))
                m_port = quint16(line.mid(5).toUInt());
        }
        // The port alone ends the wait, so m_certFile is set on return only if the CERT line came
        // before the PORT line or together with it.
        if (m_port != 0)
            return true;
        // A child that has ended will print nothing more, so the rest of the deadline is not
        // waited out.
        if (m_process->state() == QProcess::NotRunning)
            break;
        // Wakes as soon as output arrives; the 100 ms bound a single wait so that the deadline is
        // checked again.
        m_process->waitForReadyRead(100);
    }
    qWarning("PyFtpServer: the server did not start listening (exit code %d)", m_process->exitCode());
    stop();
    return false;
}

// Works in any state, also twice in a row or before a start, as a missing process and a missing
// folder are skipped. The process goes first because it serves the folder and writes its log
// there. The command log is deleted with the folder, so a test has to read it before this call.
void PyFtpServer::stop()
{
    if (m_process) {
        endProcess(*m_process, false);
        m_process.reset();
    }
    removeFolder(m_dir);
    m_port = 0;
    m_root.clear();
    m_certFile.clear();
    m_commandLog.clear();
}

bool PyFtpServer::isRunning() const
{
    // The port is part of the test because the process is already running while start() still
    // waits for the PORT line.
    return m_process && m_process->state() == QProcess::Running && m_port != 0;
}

quint16 PyFtpServer::port() const
{
    return m_port;
}

QString PyFtpServer::root() const
{
    return m_root;
}

QByteArray PyFtpServer::user() const
{
    return m_options.user;
}

QByteArray PyFtpServer::password() const
{
    return m_options.password;
}

QString PyFtpServer::certFile() const
{
    return m_certFile;
}

// fromUtf8() replaces invalid bytes, so a test about names that are not UTF-8 has to look at
// rawCommands().
QStringList PyFtpServer::commands() const
{
    QStringList result;
    for (const QByteArray& line : rawCommands())
        result << QString::fromUtf8(line);
    return result;
}

QList<QByteArray> PyFtpServer::rawCommands() const
{
    // The path is empty before a start and after stop(), which gives an empty list without
    // touching the disk.
    return m_commandLog.isEmpty() ? QList<QByteArray>() : readLines(m_commandLog);
}

void PyFtpServer::clearCommands()
{
    // The server appends (O_APPEND), so emptying the file from here is safe.
    if (!m_commandLog.isEmpty())
        QFile::resize(m_commandLog, 0);
}

// --- VsftpdServer

VsftpdServer::VsftpdServer() = default;

VsftpdServer::~VsftpdServer()
{
    stop();
}

bool VsftpdServer::start()
{
    return start(Options{});
}

bool VsftpdServer::start(const Options& options)
{
    stop();
    m_options = options;
    // A port picked here may be taken by someone else before vsftpd binds it: try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A failed try may leave a child and a half-filled folder, so stop() clears both. The next
        // try gets a new folder and, unless the options fix the port, a new port.
        if (startOnce())
            return true;
        stop();
    }
    qWarning("VsftpdServer: vsftpd did not start");
    return false;
}

// One try, from an empty folder to a server that answers. It cleans up nothing itself on failure
// and leaves that to start().
bool VsftpdServer::startOnce()
{
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid())
        return false;
    const QString base = m_dir->path();
    m_root = base + QStringLiteral("/root");
    m_log = base + QStringLiteral("/vsftpd.log");
    // uploadDir() builds on m_root, which must be set by now.
    const QString upload = uploadDir();
    const QString empty = base + QStringLiteral("/empty");
    const QString config = base + QStringLiteral("/vsftpd.conf");
    // The root is the parent of `upload` and is created along with it.
    if (!QDir().mkpath(upload) || !QDir().mkpath(empty))
        return false;
    // The anonymous session runs as another user: it must reach the root through the
    // temporary folder, read the root, and write only into "upload".
    for (const QString& folder : {base, m_root, empty}) {
        // QTemporaryDir creates its folder for the owner alone, which would stop another user at
        // the first step of the path.
        if (!QFile::setPermissions(folder, kMode755))
            return false;
    }

    // vsftpd maps anonymous sessions to `ftp_username`, which must exist. Debian's vsftpd
    // package creates "ftp"; "nobody" (base-passwd) exists on every Debian system otherwise.
    const bool asRoot = ::geteuid() == 0;
    const char* sessionUser = ::getpwnam("ftp") ? "ftp" : "nobody";
    if (asRoot) {
        const passwd* account = ::getpwnam(sessionUser);
        // Root can hand the folder to the session's user, for whom 755 is then enough to write.
        // Without root, ownership cannot be given away, so the other branch adds write permission
        // for group and others, which makes 777.
        if (!account || ::chown(QFile::encodeName(upload).constData(), account->pw_uid, account->pw_gid) != 0 ||
            !QFile::setPermissions(upload, kMode755))
            return false;
    } else if (!QFile::setPermissions(upload, kMode755 | QFileDevice::WriteGroup | QFileDevice::WriteOther)) {
        return false;
    }

    QFile templateFile(testsDir() + QStringLiteral("/servers/vsftpd.conf.in"));
    if (!templateFile.open(QIODevice::ReadOnly)) {
        qWarning("VsftpdServer: cannot read %s", qPrintable(templateFile.fileName()));
        return false;
    }
    m_port = m_options.port != 0 ? m_options.port : freeLoopbackPort();
    if (m_port == 0)
        return false;
    QByteArray text = templateFile.readAll();
    // Stays empty without TLS, so the placeholder simply vanishes from the configuration.
    QByteArray tls;
    if (m_options.tls != Options::Tls::None) {
        // vsftpd 3.0.3's default cipher list (3DES) is refused by current OpenSSL.
        tls = "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
              "ssl_ciphers=HIGH\nrequire_ssl_reuse=NO\nrsa_cert_file=" +
              QFile::encodeName(m_options.certFile) + "\nrsa_private_key_file=" + QFile::encodeName(m_options.keyFile) +
              '\n';
        // Both TLS modes share the settings above. The implicit one expects the handshake right
        // after the connect, hence the different readiness check below.
        if (m_options.tls == Options::Tls::Implicit)
            tls += "implicit_ssl=YES\n";
    }
    text.replace("@TLS@", tls);
    text.replace("@PORT@", QByteArray::number(m_port));
    text.replace("@ROOT@", QFile::encodeName(m_root));
    text.replace("@FTP_USER@", sessionUser);
    text.replace("@NOPRIV_USER@", "nobody");
    // vsftpd wants an empty folder here, which is why `empty` gets no content.
    text.replace("@SECURE_CHROOT@", QFile::encodeName(empty));
    text.replace("@LOG@", QFile::encodeName(m_log));
    // Without root vsftpd can neither chroot nor change user; it then serves everything as
    // the launching user (the root stays writable for that user in this mode).
    text.replace("@RUN_AS_LAUNCHING_USER@", asRoot ? "" : "run_as_launching_user=YES");
    if (!writeFile(config, text))
        return false;

    // vsftpd forks a process per session; leading a process group of its own lets stop()
    // end those too. (Sessions left by a crashed test end when their client's socket closes.)
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    prepareServerProcess(*m_process, true);
    m_process->start(QStringLiteral("/usr/sbin/vsftpd"), {config});
    if (!m_process->waitForStarted(kStartTimeoutMs)) {
        qWarning("VsftpdServer: cannot start /usr/sbin/vsftpd: %s", qPrintable(m_process->errorString()));
        return false;
    }
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        // A child that could not bind its port ends, and returning at once lets start() go on to
        // its next try.
        if (m_process->state() == QProcess::NotRunning)
            return false;
        // One greeting probe may take two seconds, and the deadline is checked only between
        // probes.
        const bool ready = m_options.tls == Options::Tls::Implicit
                               ? acceptsConnection(m_port)
                               : readGreeting(m_port, "Larkspan test vsftpd ready.", 2000);
        // waitForFinished() gives false when the time runs out with the child alive, which is the
        // good case, hence the negation. A child that lost the port to another program gets these
        // 100 ms to end.
        if (ready)
            return !m_process->waitForFinished(100); // still running: the greeting was ours
        QThread::msleep(50);
    }
    return false;
}

void VsftpdServer::stop()
{
    if (m_process) {
        // The processes forked for open sessions go with the group, before the folder they serve
        // is removed.
        endProcess(*m_process, true);
        m_process.reset();
    }
    removeFolder(m_dir);
    m_port = 0;
    m_root.clear();
    m_log.clear();
}

bool VsftpdServer::isRunning() const
{
    // The port is set here before the process starts, so it would tell nothing about the server's
    // state.
    return m_process && m_process->state() == QProcess::Running;
}

quint16 VsftpdServer::port() const
{
    return m_port;
}

QString VsftpdServer::root() const
{
    return m_root;
}

QString VsftpdServer::uploadDir() const
{
    // Without the check a stopped server would give "/upload", a folder at the top of the real
    // file system.
    return m_root.isEmpty() ? QString() : m_root + QStringLiteral("/upload");
}

QByteArray VsftpdServer::user() const
{
    return QByteArrayLiteral("anonymous");
}

QByteArray VsftpdServer::password() const
{
    return QByteArrayLiteral("larkspan@example.com");
}

QStringList VsftpdServer::commands() const
{
    // Lines look like: <date> [pid N] [ftp] FTP command: Client "127.0.0.1", "LIST"
    static const QByteArray marker = QByteArrayLiteral("FTP command: Client \"");
    QStringList result;
    for (const QByteArray& line : readLines(m_log)) {
        const qsizetype at = line.indexOf(marker);
        if (at < 0)
            continue;
        // Looks for the quotes and comma between the client's address and the command, starting
        // behind the marker.
        const qsizetype open = line.indexOf("\", \"", at + marker.size());
        // Leaves out a line without its closing quote, such as one read while it is still being
        // written.
        if (open < 0 || !line.endsWith('"'))
            continue;
        // Skips the separator's four characters and the closing quote: with the separator at 60 in
        // a line of 69 characters, mid(64, 4) gives LIST.
        QByteArray command = line.mid(open + 4, line.size() - open - 5);
        // Matches in any letter case and drops the argument, so a test can compare with one fixed
        // string.
        if (command.toUpper().startsWith("PASS"))
            command = QByteArrayLiteral("PASS ******");
        result << QString::fromUtf8(command);
    }
    return result;
}

// --- SftpServer

SftpServer::SftpServer() = default;

SftpServer::~SftpServer()
{
    stop();
}

bool SftpServer::start()
{
    return start(Options{});
}

// Follows the steps of PyFtpServer's start(), but is ready only when the host key's fingerprint is
// known as well as the port.
bool SftpServer::start(const Options& options)
{
    stop();
    m_options = options;
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid())
        return false;
    m_root = m_dir->path() + QStringLiteral("/root");
    if (!QDir().mkpath(m_root))
        return false;
    // A key file from the caller outlives stop() and can serve several starts, so clients can meet
    // the same host key again. The default path lies in the temporary folder and goes with it.
    const QString hostKey =
        options.hostKeyFile.isEmpty() ? m_dir->path() + QStringLiteral("/host_key") : options.hostKeyFile;
    // `-W ignore` is meant for the Python interpreter and so has to stand before the script's
    // path. It keeps Python's warnings out of the test's stderr, to which the child's is
    // forwarded.
    QStringList arguments{QStringLiteral("-W"),
                          QStringLiteral("ignore"),
                          testsDir() + QStringLiteral("/servers/sftpserver.py"),
                          QStringLiteral("--root"),
                          m_root,
                          QStringLiteral("--user"),
                          QString::fromUtf8(options.user),
                          QStringLiteral("--password"),
                          QString::fromUtf8(options.password),
                          QStringLiteral("--host-key"),
                          hostKey,
                          QStringLiteral("--port"),
                          QString::number(options.port),
                          QStringLiteral("--log"),
                          m_dir->path() + QStringLiteral("/requests.log")};
    if (options.dropAfterBytes >= 0)
        arguments << QStringLiteral("--drop-after-bytes") << QString::number(options.dropAfterBytes);
    if (options.stallSeconds > 0)
        arguments << QStringLiteral("--stall") << QString::number(options.stallSeconds);
    if (options.dropAtRename > 0)
        arguments << QStringLiteral("--drop-at-rename") << QString::number(options.dropAtRename);
    if (!options.downFile.isEmpty())
        arguments << QStringLiteral("--down-file") << options.downFile;
    if (!options.oneTimeCode.isEmpty())
        arguments << QStringLiteral("--one-time-code") << QString::fromUtf8(options.oneTimeCode);
    if (!options.misbehave.isEmpty())
        arguments << QStringLiteral("--misbehave") << options.misbehave;
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    prepareServerProcess(*m_process, false);
    m_process->start(systemPython(), arguments);
    if (!m_process->waitForStarted(kStartTimeoutMs)) {
        stop();
        return false;
    }
    QDeadlineTimer deadline(kStartTimeoutMs * 2);
    while (!deadline.hasExpired()) {
        while (m_process->canReadLine()) {
            const QByteArray line = m_process->readLine().trimmed();
            if (line.startsWith("PORT "))
                m_port = quint16(line.mid(5).toUInt());
            else if (line.startsWith("HOSTKEY "))
                m_fingerprint = line.mid(8);
        }
        // The two lines may come in either order; waiting for both means that port() and
        // hostKeyFingerprint() are set whenever start() returns true.
        if (m_port != 0 && !m_fingerprint.isEmpty())
            return true;
        if (m_process->state() == QProcess::NotRunning)
            break;
        m_process->waitForReadyRead(100);
    }
    qWarning("SftpServer: the server did not start listening");
    stop();
    return false;
}

// SIGSTOP halts the process but leaves its sockets open, so a client sees a server that stays
// connected and no longer answers. SIGCONT lets it go on where it stood. False when no process is
// running.
bool SftpServer::freeze(bool frozen)
{
    if (!m_process || m_process->state() != QProcess::Running)
        return false;
    return ::kill(pid_t(m_process->processId()), frozen ? SIGSTOP : SIGCONT) == 0;
}

// Ends the server abruptly and leaves the folder, the port and the log in place, so log() still
// works afterwards. stop() or the next start() does the cleaning up.
bool SftpServer::kill()
{
    if (!m_process || m_process->state() != QProcess::Running)
        return false;
    freeze(false);
    m_process->kill();
    return m_process->waitForFinished(kStartTimeoutMs);
}

void SftpServer::stop()
{
    // A halted process does not act on SIGTERM until it is continued, and endProcess() would wait
    // five seconds before resorting to SIGKILL. Without a running process this does nothing.
    freeze(false);
    if (m_process) {
        endProcess(*m_process, false);
        m_process.reset();
    }
    removeFolder(m_dir);
    m_port = 0;
    m_root.clear();
    m_fingerprint.clear();
}

quint16 SftpServer::port() const
{
    return m_port;
}

QString SftpServer::root() const
{
    return m_root;
}

QByteArray SftpServer::user() const
{
    return m_options.user;
}

QByteArray SftpServer::password() const
{
    return m_options.password;
}

QByteArray SftpServer::hostKeyFingerprint() const
{
    return m_fingerprint;
}

QStringList SftpServer::log() const
{
    QStringList lines;
    // The file is read anew on each call and so shows what has been written up to now; after
    // stop() the folder is gone and the list is empty.
    if (m_dir) {
        for (const QByteArray& line : readLines(m_dir->path() + QStringLiteral("/requests.log")))
            lines.append(QString::fromUtf8(line));
    }
    return lines;
}

// --- SshdServer

namespace
{

/// Runs a tool to its end; false (with a warning) when it failed. Its standard output goes to `output`.
bool runTool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess tool;
    tool.start(program, arguments);
    // A program that could not be started fails here too. The exit code means something only after
    // a normal exit, so the status is checked before it. After a timeout the QProcess destructor
    // kills the tool.
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), tool.readAllStandardError().constData());
        return false;
    }
    if (output)
        *output = tool.readAllStandardOutput();
    return true;
}

} // namespace

// Returns the public key's line, or nothing on failure; the private key stays in `folder` under
// `name`.
QByteArray makeSshKey(const QString& folder, const QString& name, const QString& type)
{
    if (!QDir().mkpath(folder))
        return {};
    const QString file = folder + u'/' + name;
    // ssh-keygen asks before it overwrites a key, and nobody is there to answer, so an old pair is
    // removed first.
    QFile::remove(file);
    QFile::remove(file + QStringLiteral(".pub"));
    QStringList arguments{QStringLiteral("-q"),
                          QStringLiteral("-t"),
                          type,
                          QStringLiteral("-N"),
                          QString(),
                          QStringLiteral("-C"),
                          QStringLiteral("larkspan-test"),
                          QStringLiteral("-f"),
                          file};
    // RSA alone gets a size here; an ed25519 key has a fixed length.
    if (type == QLatin1String("rsa"))
        arguments << QStringLiteral("-b") << QStringLiteral("2048");
    if (!runTool(QStringLiteral("ssh-keygen"), arguments))
        return {};
    QFile pub(file + QStringLiteral(".pub"));
    if (!pub.open(QIODevice::ReadOnly))
        return {};
    return pub.readAll().trimmed();
}

SshdServer::SshdServer() = default;

SshdServer::~SshdServer()
{
    stop();
}

// The account the test runs under. An sshd started without root can open sessions for that account
// only, so clients have to log in by this name. Empty when the user id has no account entry.
QByteArray SshdServer::userName()
{
    const passwd* account = ::getpwuid(::geteuid());
    return account ? QByteArray(account->pw_name) : QByteArray();
}

bool SshdServer::start(const QByteArray& authorizedKeys, const QByteArray& extraConfig)
{
    stop();
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Each try makes a new host key and picks a new port, so the values of an earlier try no
        // longer hold.
        if (startOnce(authorizedKeys, extraConfig))
            return true;
        stop();
    }
    qWarning("SshdServer: sshd did not start");
    return false;
}

QStringList SshdServer::log() const
{
    if (!m_dir)
        return {};
    QFile file(m_dir->path() + QStringLiteral("/sshd.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Empty lines are dropped here, unlike in readLines().
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

bool SshdServer::startOnce(const QByteArray& authorizedKeys, const QByteArray& extraConfig)
{
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid())
        return false;
    const QString base = m_dir->path();
    const QString hostKey = base + QStringLiteral("/host_ed25519");
    // The name must be the last part of `hostKey`, as that is the path the fingerprint call and
    // the configuration use.
    const QByteArray publicLine = makeSshKey(base, QStringLiteral("host_ed25519"), QStringLiteral("ed25519"));
    if (publicLine.isEmpty())
        return false;
    // Keeps the type and the key and drops the comment: "ssh-ed25519 KEY larkspan-test" becomes
    // "ssh-ed25519 KEY".
    m_publicKey = publicLine.split(' ').mid(0, 2).join(' ');
    QByteArray listed;
    if (!runTool(QStringLiteral("ssh-keygen"), {QStringLiteral("-l"), QStringLiteral("-f"), hostKey}, &listed))
        return false;
    // `ssh-keygen -l` prints the key's length first and the fingerprint second, as in "256
    // SHA256:... comment (ED25519)". value(1) gives an empty result instead of failing when there
    // is no second word.
    m_fingerprint = listed.split(' ').value(1);
    if (!writeFile(base + QStringLiteral("/authorized_keys"), authorizedKeys + '\n'))
        return false;
    // As root, sshd needs its privilege separation folder, which only its service creates.
    if (::geteuid() == 0)
        QDir().mkpath(QStringLiteral("/run/sshd"));
    m_port = freeLoopbackPort();
    if (m_port == 0)
        return false;
    // StrictModes is off so that sshd does not judge the owner and mode of the folders above
    // authorized_keys. For a keyword such as PasswordAuthentication sshd keeps the first value it
    // reads, so a plain line in `extraConfig`, which comes last, does not change one set here; a
    // Match block can.
    const QByteArray config = "Port " + QByteArray::number(m_port) + "\nListenAddress 127.0.0.1\nHostKey " +
                              QFile::encodeName(hostKey) + "\nPidFile " + QFile::encodeName(base) +
                              "/sshd.pid\nAuthorizedKeysFile " + QFile::encodeName(base) +
                              "/authorized_keys\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                              "PubkeyAuthentication yes\nPermitRootLogin prohibit-password\nUsePAM no\n"
                              "StrictModes no\nSubsystem sftp internal-sftp\nLogLevel VERBOSE\n" + extraConfig;
    const QString configFile = base + QStringLiteral("/sshd_config");
    if (!writeFile(configFile, config))
        return false;
    m_process = std::make_unique<QProcess>();
    m_process->setStandardOutputFile(base + QStringLiteral("/sshd.log"));
    m_process->setStandardErrorFile(base + QStringLiteral("/sshd.log"));
    // Pairs with the true in stop(): the group is signalled by the child's pid, and without a
    // group of that number the signal would reach nobody.
    prepareServerProcess(*m_process, true);
    // sshd insists on being started by its absolute path. -D keeps it in the foreground, as
    // QProcess would otherwise see its child end at once. -e sends its messages to stderr and so
    // into sshd.log, which log() and acceptedLogins() read.
    m_process->start(QStringLiteral("/usr/sbin/sshd"),
                     {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), configFile});
    if (!m_process->waitForStarted(kStartTimeoutMs))
        return false;
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        if (m_process->state() == QProcess::NotRunning)
            return false;
        // No banner is compared here, so the child still being alive after 100 ms is the sign that
        // the port is its own.
        if (acceptsConnection(m_port))
            return !m_process->waitForFinished(100);
        QThread::msleep(50);
    }
    return false;
}

void SshdServer::stop()
{
    if (m_process) {
        endProcess(*m_process, true);
        m_process.reset();
    }
    removeFolder(m_dir);
    m_port = 0;
    m_fingerprint.clear();
    m_publicKey.clear();
}

quint16 SshdServer::port() const
{
    return m_port;
}

QByteArray SshdServer::hostKeyFingerprint() const
{
    return m_fingerprint;
}

QByteArray SshdServer::hostPublicKey() const
{
    return m_publicKey;
}

// Counts lines of the current log, which begins anew with each start, so the number covers the
// logins since then. It is 0 when no server was started.
int SshdServer::acceptedLogins() const
{
    int count = 0;
    if (m_dir) {
        for (const QByteArray& line : readLines(m_dir->path() + QStringLiteral("/sshd.log")))
            count += line.contains("Accepted publickey") ? 1 : 0;
    }
    return count;
}

// Makes an EC key and its certificate with openssl, self-signed unless `signer` is given. For a
// chain, the first call has `authority` set and its result is the `signer` of the next. The paths
// in `out` are filled in before openssl runs, so they are set even when the result is false.
bool makeCertificate(
    const QString& folder, const QString& name, TestCertificate& out, const TestCertificate* signer, bool authority)
{
    if (!QDir().mkpath(folder))
        return false;
    out.certFile = folder + u'/' + name + QStringLiteral(".pem");
    out.keyFile = folder + u'/' + name + QStringLiteral(".key");
    // An authority carries its own name, so "ca" gives /CN=ca/O=Larkspan tests. With the same
    // subject as its issuer, a signed certificate would look self-signed.
    const QString subject =
        QStringLiteral("/CN=") + (authority ? name : QStringLiteral("localhost")) + QStringLiteral("/O=Larkspan tests");
    // `req -x509` gives a certificate directly, without a signing request in between, and -nodes
    // leaves the key unencrypted, so that a server can load it unattended.
    QStringList arguments{QStringLiteral("req"),
                          QStringLiteral("-x509"),
                          QStringLiteral("-newkey"),
                          QStringLiteral("ec"),
                          QStringLiteral("-pkeyopt"),
                          QStringLiteral("ec_paramgen_curve:prime256v1"),
                          QStringLiteral("-nodes"),
                          QStringLiteral("-days"),
                          QStringLiteral("30"),
                          QStringLiteral("-subj"),
                          subject,
                          QStringLiteral("-keyout"),
                          out.keyFile,
                          QStringLiteral("-out"),
                          out.certFile};
    if (authority) {
        // Both extensions are needed for clients to accept this certificate as the issuer of
        // others.
        arguments << QStringLiteral("-addext") << QStringLiteral("basicConstraints=critical,CA:TRUE")
                  << QStringLiteral("-addext") << QStringLiteral("keyUsage=critical,keyCertSign,cRLSign");
    } else {
        // TLS clients compare the host they connect to with these entries, so the address and the
        // name are both listed.
        arguments << QStringLiteral("-addext") << QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")
                  << QStringLiteral("-addext") << QStringLiteral("basicConstraints=CA:FALSE");
    }
    // Replaces the self-signature by one made with the authority's key.
    if (signer)
        arguments << QStringLiteral("-CA") << signer->certFile << QStringLiteral("-CAkey") << signer->keyFile;
    QProcess openssl;
    // openssl reports errors on stderr; merged, they show up in the readAll() of the warning
    // below.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        qWarning("makeCertificate: openssl failed: %s", openssl.readAll().constData());
        return false;
    }
    // vsftpd reads them as the user it runs as; they are test keys of a temporary folder.
    QFile::setPermissions(out.keyFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    return true;
}

// Uses a Python script because it can set both dates freely, whereas -days counts forward from
// now. The certificate became valid 30 days ago and ended yesterday. Its subject is also its
// issuer, so it is self-signed as well as expired.
bool makeExpiredCertificate(const QString& folder, const QString& name, TestCertificate& out)
{
    if (!QDir().mkpath(folder))
        return false;
    out.certFile = folder + u'/' + name + QStringLiteral(".pem");
    out.keyFile = folder + u'/' + name + QStringLiteral(".key");
    // Handed to python3 with -c, so sys.argv[1] and sys.argv[2] are the certificate's and the
    // key's path that follow the script in the argument list.
    static const char script[] = R"(
import datetime, ipaddress, sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID
key = ec.generate_private_key(ec.SECP256R1())
name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost"),
                  x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Larkspan tests")])
now = datetime.datetime.utcnow()
cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(days=30)).not_valid_after(now - datetime.timedelta(days=1))
        .add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost"),
                                                    x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]), False)
        .sign(key, hashes.SHA256()))
open(sys.argv[1], "wb").write(cert.public_bytes(serialization.Encoding.PEM))
open(sys.argv[2], "wb").write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                                serialization.NoEncryption()))
)";
    QProcess python;
    python.setProcessChannelMode(QProcess::MergedChannels);
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(script), out.certFile, out.keyFile});
    // A missing `cryptography` module makes the script exit with an error and so ends here, with
    // Python's message in the warning.
    if (!python.waitForFinished(30000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        qWarning("makeExpiredCertificate: python3 failed: %s", python.readAll().constData());
        return false;
    }
    // Mode 0604, as in makeCertificate(), so that a server running as another user can read the
    // key.
    QFile::setPermissions(out.keyFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    return true;
}

} // namespace larkspan::test
