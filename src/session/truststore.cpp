#include "session/truststore.h"

#include "session/passprot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace larkspan
{

namespace
{

std::mutex g_fileMutex;
QString g_fileOverride;

bool isToken(const QByteArray& s)
{
    if (s.isEmpty())
        return false;
    for (char c : s) {
        if (c <= ' ' || c == 0x7f)
            return false;
    }
    return true;
}

/// Every well-formed line of the file; others are dropped on the next write.
QList<TrustedPeer> readAll(const QString& path)
{
    QList<TrustedPeer> peers;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return peers;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> f = line.trimmed().split(' ');
        if (f.size() != 5)
            continue;
        bool ok = false;
        const uint port = f[1].toUInt(&ok);
        if (!ok || port == 0 || port > 65535)
            continue;
        TrustedPeer p;
        p.host = f[0];
        p.port = std::uint16_t(port);
        p.kind = f[2];
        p.fingerprint = f[3];
        p.data = QByteArray::fromBase64(f[4]);
        peers.append(p);
    }
    return peers;
}

/// Writes `content` to `path` through a new file of mode 0600 beside it, renamed over the old one.
bool writeAtomically(const QString& path, const QByteArray& content)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const QByteArray target = QFile::encodeName(path);
    QByteArray temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    qsizetype done = 0;
    while (ok && done < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + done, std::size_t(content.size() - done));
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

std::optional<TrustedPeer> findTrustedPeer(const QByteArray& host, std::uint16_t port, const QByteArray& kind)
{
    const QString path = trustStoreFile();
    if (path.isEmpty())
        return std::nullopt;
    for (const TrustedPeer& p : readAll(path)) {
        if (p.host.compare(host, Qt::CaseInsensitive) == 0 && p.port == port && p.kind == kind)
            return p;
    }
    return std::nullopt;
}

bool storeTrustedPeer(const TrustedPeer& peer)
{
    if (!isToken(peer.host) || peer.port == 0 || !isToken(peer.kind) || !isToken(peer.fingerprint) ||
        peer.data.isEmpty())
        return false;
    const QString path = trustStoreFile();
    if (path.isEmpty())
        return false;
    QByteArray content;
    for (const TrustedPeer& p : readAll(path)) {
        if (p.host.compare(peer.host, Qt::CaseInsensitive) == 0 && p.port == peer.port && p.kind == peer.kind)
            continue;
        content += p.host + ' ' + QByteArray::number(p.port) + ' ' + p.kind + ' ' + p.fingerprint + ' ' +
                   p.data.toBase64() + '\n';
    }
    content += peer.host + ' ' + QByteArray::number(peer.port) + ' ' + peer.kind + ' ' + peer.fingerprint + ' ' +
               peer.data.toBase64() + '\n';
    return writeAtomically(path, content);
}

} // namespace larkspan
