#include "session/truststore.h"

#include "session/inethook.h"
#include "session/inetlanes.h"
#include "session/passprot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace larkspan
{

namespace
{

std::mutex g_fileMutex;
QString g_fileOverride;

// Far more than any user trusts (a line is about 2 KB with a certificate); a larger file is not
// read, and not replaced.
constexpr qint64 kMaxStoreSize = 4 * 1024 * 1024;
// A writer holds the lock only while it rewrites the file; waiting longer means something is wrong.
std::atomic<int> g_lockWaitMs{10000};
// Between two tries of a lock held by another copy of the program.
constexpr int kLockRetryMs = 5;

constexpr QByteArrayView kSinceKey = "since=";
constexpr QByteArrayView kTlsMaxField = "tls-max=1.2";

bool isToken(QByteArrayView s)
{
    if (s.isEmpty())
        return false;
    for (char c : s) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
            return false;
    }
    return true;
}

bool isDigits(QByteArrayView s, qsizetype maxLength)
{
    if (s.isEmpty() || s.size() > maxLength)
        return false;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

/// The port of a field, 0 when it is not one.
std::uint16_t portOf(QByteArrayView field)
{
    if (!isDigits(field, 5))
        return 0;
    const uint port = field.toByteArray().toUInt();
    return port <= 65535 ? std::uint16_t(port) : 0;
}

QList<QByteArrayView> fieldsOf(QByteArrayView line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    QList<QByteArrayView> fields;
    qsizetype start = 0;
    while (start <= line.size()) {
        qsizetype end = line.indexOf(' ', start);
        if (end < 0)
            end = line.size();
        fields.append(line.sliced(start, end - start));
        start = end + 1;
    }
    return fields;
}

/// Whether `line` names `host`, `port` and `kind` in its first three fields, readable or not.
bool namesPeer(QByteArrayView line, const QByteArray& host, std::uint16_t port, const QByteArray& kind)
{
    const QList<QByteArrayView> f = fieldsOf(line);
    return f.size() >= 3 && f[0].compare(host, Qt::CaseInsensitive) == 0 && portOf(f[1]) == port && port != 0 &&
           f[2] == kind;
}

/// The store's text: empty when there is no file, nothing when there is one that is not a regular
/// file, is too large or cannot be read. Opened without blocking, so a FIFO in its place is
/// refused at once instead of hanging.
std::optional<QByteArray> readStore(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? std::optional<QByteArray>(QByteArray()) : std::nullopt;
    struct stat st
    {
    };
    std::optional<QByteArray> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxStoreSize) {
        QByteArray data(qsizetype(st.st_size), Qt::Uninitialized);
        qsizetype done = 0;
        bool ok = true;
        // A file that grows while it is read is cut at its size when opened; the lock keeps
        // writers of this program away, and they replace the file rather than write into it.
        while (done < data.size()) {
            const ssize_t n = ::read(fd, data.data() + done, std::size_t(data.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            done += n;
        }
        if (ok) {
            data.truncate(done);
            text = data;
        }
    }
    ::close(fd);
    return text;
}

/// The lines of the store's text, empty ones left out.
QList<QByteArray> linesOf(const QByteArray& text)
{
    QList<QByteArray> lines;
    for (const QByteArray& line : text.split('\n')) {
        if (!line.isEmpty() && line != "\r")
            lines.append(line);
    }
    return lines;
}

/// Waits a moment for a lock another copy of the program holds, with the window live: the
/// transport's wait hook runs (repaint, timers), or the other lanes of a run have their turn.
/// False when the hook asks to cancel.
bool waitForLock()
{
    if (inet::LaneSet::inLane())
        return inet::LaneSet::sleep(kLockRetryMs);
    if (!inet::runWaitHook())
        return false;
    ::poll(nullptr, 0, kLockRetryMs);
    return true;
}

/// An exclusive flock on "<store>.lock" while it lives. held() is false when it could not be
/// taken within the lock wait (or a Cancel ended the wait).
class StoreLock
{
public:
    explicit StoreLock(const QString& storePath)
    {
        const QByteArray path = QFile::encodeName(storePath + QStringLiteral(".lock"));
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
        struct stat st
        {
        };
        if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(m_fd);
            m_fd = -1;
        }
        if (m_fd < 0)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_lockWaitMs.load());
        // Bounded by the deadline.
        while (true) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
                m_held = true;
                return;
            }
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline)
                return;
            if (!waitForLock())
                return;
        }
    }
    ~StoreLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    bool held() const
    {
        return m_held;
    }

private:
    int m_fd = -1;
    bool m_held = false;
};

/// Writes `content` to `path` through a new file of mode 0600 beside it, renamed over the old one.
bool writeAtomically(const QString& path, const QByteArray& content)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    qsizetype done = 0;
    while (ok && done < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + done, std::size_t(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += n;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.constData(), target.constData()) == 0;
    if (!ok)
        ::unlink(temp.constData());
    return ok;
}

/// Under the lock: rewrites the store without the lines that name `host`, `port` and `kind`,
/// with `added` (when not empty) as the last line. Every other line stays as it was.
bool rewriteStore(const QByteArray& host, std::uint16_t port, const QByteArray& kind, const QByteArray& added)
{
    const QString path = trustStoreFile();
    if (path.isEmpty())
        return false;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const StoreLock lock(path);
    if (!lock.held())
        return false;
    const std::optional<QByteArray> text = readStore(path);
    if (!text)
        return false;
    QByteArray content;
    bool changed = !added.isEmpty();
    for (const QByteArray& line : linesOf(*text)) {
        if (namesPeer(line, host, port, kind)) {
            changed = true;
            continue;
        }
        content += line + '\n';
    }
    if (!changed)
        return true;
    if (!added.isEmpty())
        content += added + '\n';
    return writeAtomically(path, content);
}

} // namespace

QString trustStoreFile()
{
    {
        const std::lock_guard<std::mutex> lock(g_fileMutex);
        if (!g_fileOverride.isEmpty())
            return g_fileOverride;
    }
    const QString folder = passwordKeyFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/known-servers");
}

void setTrustStoreFile(const QString& file)
{
    const std::lock_guard<std::mutex> lock(g_fileMutex);
    g_fileOverride = file;
}

int trustStoreLockWait()
{
    return g_lockWaitMs.load();
}

void setTrustStoreLockWait(int ms)
{
    g_lockWaitMs = std::max(0, ms);
}

std::optional<TrustedPeer> parseTrustLine(QByteArrayView line)
{
    const QList<QByteArrayView> f = fieldsOf(line);
    if (f.size() < 5 || f.size() > 7)
        return std::nullopt;
    TrustedPeer p;
    p.port = portOf(f[1]);
    if (!isToken(f[0]) || p.port == 0 || !isToken(f[2]) || !isToken(f[3]))
        return std::nullopt;
    p.host = f[0].toByteArray();
    p.kind = f[2].toByteArray();
    p.fingerprint = f[3].toByteArray();
    const auto decoded = QByteArray::fromBase64Encoding(f[4].toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    p.data = decoded.decoded;
    for (qsizetype i = 5; i < f.size(); ++i) {
        const QByteArrayView field = f[i];
        if (field.startsWith(kSinceKey) && !p.since.isValid()) {
            const QByteArrayView seconds = field.sliced(kSinceKey.size());
            // Up to the year 9999.
            if (!isDigits(seconds, 12))
                return std::nullopt;
            const qint64 value = seconds.toByteArray().toLongLong();
            if (value > 253402300799LL)
                return std::nullopt;
            p.since = QDateTime::fromSecsSinceEpoch(value, Qt::UTC);
        } else if (field == kTlsMaxField && !p.tlsMax12) {
            p.tlsMax12 = true;
        } else {
            return std::nullopt;
        }
    }
    return p;
}

QByteArray trustLine(const TrustedPeer& peer)
{
    if (!isToken(peer.host) || peer.port == 0 || !isToken(peer.kind) || !isToken(peer.fingerprint) ||
        peer.data.isEmpty())
        return {};
    QByteArray line = peer.host + ' ' + QByteArray::number(peer.port) + ' ' + peer.kind + ' ' + peer.fingerprint +
                      ' ' + peer.data.toBase64();
    if (peer.since.isValid() && peer.since.toSecsSinceEpoch() >= 0)
        line += ' ' + kSinceKey.toByteArray() + QByteArray::number(peer.since.toSecsSinceEpoch());
    if (peer.tlsMax12)
        line += ' ' + kTlsMaxField.toByteArray();
    return line;
}

QList<TrustedPeer> trustedPeers()
{
    QList<TrustedPeer> peers;
    const QString path = trustStoreFile();
    if (path.isEmpty())
        return peers;
    const std::optional<QByteArray> text = readStore(path);
    if (!text)
        return peers;
    for (const QByteArray& line : linesOf(*text)) {
        if (std::optional<TrustedPeer> p = parseTrustLine(line))
            peers.append(*p);
    }
    return peers;
}

std::optional<TrustedPeer> findTrustedPeer(const QByteArray& host, std::uint16_t port, const QByteArray& kind)
{
    const QString path = trustStoreFile();
    if (path.isEmpty())
        return std::nullopt;
    const std::optional<QByteArray> text = readStore(path);
    if (!text)
        return std::nullopt;
    std::optional<TrustedPeer> damaged;
    for (const QByteArray& line : linesOf(*text)) {
        if (!namesPeer(line, host, port, kind))
            continue;
        if (std::optional<TrustedPeer> p = parseTrustLine(line))
            return p;
        if (!damaged) {
            damaged = TrustedPeer{};
            damaged->host = host;
            damaged->port = port;
            damaged->kind = kind;
            damaged->damaged = true;
            const QList<QByteArrayView> f = fieldsOf(line);
            if (f.size() >= 4 && isToken(f[3]))
                damaged->fingerprint = f[3].toByteArray();
        }
    }
    return damaged;
}

bool storeTrustedPeer(const TrustedPeer& peer)
{
    TrustedPeer stored = peer;
    stored.damaged = false;
    if (!stored.since.isValid())
        stored.since = QDateTime::currentDateTimeUtc();
    const QByteArray line = trustLine(stored);
    if (line.isEmpty())
        return false;
    return rewriteStore(peer.host, peer.port, peer.kind, line);
}

bool removeTrustedPeer(const QByteArray& host, std::uint16_t port, const QByteArray& kind)
{
    if (!isToken(host) || port == 0 || !isToken(kind))
        return false;
    return rewriteStore(host, port, kind, QByteArray());
}

} // namespace larkspan
