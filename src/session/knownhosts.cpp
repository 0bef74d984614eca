/*
 * Looks a server's host key up in OpenSSH known_hosts files and reports whether it is trusted,
 * changed, revoked or unknown. checkKnownHost() reads the files in order and gives each text to
 * checkKnownHostText(), which parses it line by line, matches the hosts field against the name
 * from knownHostName(), and keeps the highest-ranked finding. A second path through the same
 * parser and matcher lists the key types held for a host. The only shared state is the override of
 * the file list, guarded by a mutex.
 */
#include "session/knownhosts.h"

#include "session/inetsftp.h"
#include "session/sshfiles.h"
#include "session/sshpattern.h"

#include <QMessageAuthenticationCode>

#include <mutex>

namespace larkspan
{

namespace
{

// Far more than any user's known hosts (a line is about 100 to 700 bytes); a larger file is not read.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;
constexpr QByteArrayView kHashMagic = "|1|";
constexpr qsizetype kSha1Size = 20;

std::mutex g_filesMutex;
QStringList g_filesOverride;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

/// The next blank-separated field of `line` from `pos` on (empty at the end); `pos` moves past it.
QByteArrayView nextField(QByteArrayView line, qsizetype& pos)
{
    while (pos < line.size() && isBlank(line[pos]))
        ++pos;
    const qsizetype start = pos;
    while (pos < line.size() && !isBlank(line[pos]))
        ++pos;
    // At the end of the line this is an empty view, which parseKnownHostLine() takes as a missing
    // field.
    return line.sliced(start, pos - start);
}

/// Whether a hashed hosts field ("|1|salt|hash") is the hash of `name`.
bool hashedNameMatches(QByteArrayView hosts, const QByteArray& name)
{
    // The caller must have checked that the field starts with the magic, as knownHostMatches()
    // does; slicing a shorter field would be out of range.
    const QByteArrayView rest = hosts.sliced(kHashMagic.size());
    const qsizetype bar = rest.indexOf('|');
    // This covers both a missing second bar (-1) and an empty salt (0).
    if (bar <= 0)
        return false;
    const auto salt =
        QByteArray::fromBase64Encoding(rest.first(bar).toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    const auto hash =
        QByteArray::fromBase64Encoding(rest.sliced(bar + 1).toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!salt || !hash || salt.decoded.size() != kSha1Size || hash.decoded.size() != kSha1Size)
        return false;
    // The salt is the HMAC key and the name is the message. A hash cannot be compared without
    // regard to case, so `name` must already be in the lower-case, bracketed form of
    // knownHostName().
    return QMessageAuthenticationCode::hash(name, salt.decoded, QCryptographicHash::Sha1) == hash.decoded;
}

/// The verdict of one file so far, and how each finding ranks against the others.
int rankOf(KnownHostStatus status)
{
    // Callers replace a verdict only by one of strictly higher rank, so among equals the first
    // line or file found stays.
    switch (status) {
    case KnownHostStatus::Revoked:
        return 3;
    case KnownHostStatus::Trusted:
        return 2;
    case KnownHostStatus::Changed:
        return 1;
    case KnownHostStatus::Unknown:
        break;
    }
    return 0;
}

} // namespace

std::optional<KnownHostLine> parseKnownHostLine(QByteArrayView line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    qsizetype pos = 0;
    QByteArrayView field = nextField(line, pos);
    if (field.isEmpty() || field.startsWith('#'))
        return std::nullopt;
    KnownHostLine out;
    if (field.startsWith('@')) {
        if (field == "@revoked")
            out.marker = KnownHostLine::Marker::Revoked;
        else if (field == "@cert-authority")
            out.marker = KnownHostLine::Marker::CertAuthority;
        else
            return std::nullopt;
        // With a marker in front, the first field was not the hosts field; the hosts come next.
        field = nextField(line, pos);
    }
    const QByteArrayView type = nextField(line, pos);
    const QByteArrayView encoded = nextField(line, pos);
    if (field.isEmpty() || type.isEmpty() || encoded.isEmpty())
        return std::nullopt;
    const auto key = QByteArray::fromBase64Encoding(encoded.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    // The type is written twice, in the text and inside the blob. Requiring both to agree lets
    // checkKnownHostText() rely on keyType alone when it tells a changed key from one of another
    // type.
    if (!key || key.decoded.isEmpty() || sshKeyBlobType(key.decoded) != type)
        return std::nullopt;
    out.hosts = field.toByteArray();
    out.keyType = type.toByteArray();
    out.key = key.decoded;
    return out;
}

QByteArray knownHostName(const QByteArray& host, std::uint16_t port)
{
    const QByteArray lower = host.toLower();
    // "Example.org" with port 2222 becomes "[example.org]:2222"; with port 22 it is just
    // "example.org".
    return port == 22 ? lower : '[' + lower + "]:" + QByteArray::number(port);
}

bool knownHostMatches(QByteArrayView hosts, const QByteArray& name)
{
    if (hosts.startsWith(kHashMagic))
        return hashedNameMatches(hosts, name);
    // Only a pattern list is lowered, to meet the lower-case name. A hashed field has to be
    // handled before this, because Base64 is case-sensitive.
    return sshPatternListMatch(hosts.toByteArray().toLower(), name) == SshPatternMatch::Matched;
}

QByteArray sshKeyBlobType(const QByteArray& blob)
{
    // Too short for the length prefix. The subtraction of 4 further down also relies on this
    // check, as it would otherwise go negative and turn into a huge unsigned number.
    if (blob.size() < 4)
        return {};
    const auto* b = reinterpret_cast<const unsigned char*>(blob.constData());
    // The blob starts with a big-endian length and then the type: 00 00 00 0b is 11, the length of
    // "ssh-ed25519". The bytes are read as unsigned so that values from 0x80 up are not
    // sign-extended.
    const quint32 length = (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
    // Key type names are short words of printable ASCII.
    if (length == 0 || length > 64 || length > quint32(blob.size() - 4))
        return {};
    const QByteArray type = blob.mid(4, qsizetype(length));
    for (char c : type) {
        if (c <= ' ' || c > '~')
            return {};
    }
    return type;
}

KnownHostVerdict checkKnownHostText(QByteArrayView text,
                                    const QByteArray& host,
                                    std::uint16_t port,
                                    const QByteArray& keyType,
                                    const QByteArray& key,
                                    const QString& file)
{
    KnownHostVerdict verdict;
    const QByteArray type = keyType.isEmpty() ? sshKeyBlobType(key) : keyType;
    if (host.isEmpty() || key.isEmpty() || type.isEmpty())
        return verdict;
    const QByteArray name = knownHostName(host, port);
    int number = 0;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        const QByteArrayView raw = text.sliced(start, end - start);
        start = end + 1;
        // Counted before any line is skipped, so blank lines and comments count too and the number
        // agrees with what an editor shows.
        ++number;
        const std::optional<KnownHostLine> line = parseKnownHostLine(raw);
        if (!line || line->marker == KnownHostLine::Marker::CertAuthority || !knownHostMatches(line->hosts, name))
            continue;
        KnownHostStatus found = KnownHostStatus::Unknown;
        // A revoked line holding some other key says nothing about this one, so it must not count
        // as Changed.
        if (line->marker == KnownHostLine::Marker::Revoked)
            found = line->key == key ? KnownHostStatus::Revoked : KnownHostStatus::Unknown;
        else if (line->key == key)
            found = KnownHostStatus::Trusted;
        else if (line->keyType == type)
            found = KnownHostStatus::Changed;
        if (rankOf(found) <= rankOf(verdict.status))
            continue;
        verdict = KnownHostVerdict{};
        verdict.status = found;
        verdict.file = file;
        verdict.line = number;
        if (found == KnownHostStatus::Changed) {
            verdict.storedKey = line->key;
            verdict.storedFingerprint = inet::sshFingerprint(line->key);
        }
        // Nothing outranks Revoked, so the remaining lines cannot alter the verdict. A Trusted
        // finding must not stop the search, since a later line may revoke the key.
        if (found == KnownHostStatus::Revoked)
            break;
    }
    return verdict;
}

KnownHostVerdict
checkKnownHost(const QByteArray& host, std::uint16_t port, const QByteArray& keyType, const QByteArray& key)
{
    KnownHostVerdict verdict;
    for (const QString& path : knownHostsFiles()) {
        // A file that gives no text is passed over, as if it held no lines.
        const std::optional<SshFileText> file = readSshFile(path, kMaxFileSize);
        if (!file)
            continue;
        const KnownHostVerdict found = checkKnownHostText(file->text, host, port, keyType, key, path);
        if (rankOf(found.status) > rankOf(verdict.status))
            verdict = found;
        if (verdict.status == KnownHostStatus::Revoked)
            break;
    }
    return verdict;
}

QList<QByteArray> knownHostKeyTypesText(QByteArrayView text, const QByteArray& host, std::uint16_t port)
{
    QList<QByteArray> types;
    const QByteArray name = knownHostName(host, port);
    for (const QByteArray& raw : text.toByteArray().split('\n')) {
        const std::optional<KnownHostLine> line = parseKnownHostLine(raw);
        // The name is matched last because a hashed hosts field costs an HMAC; lines whose type is
        // already listed are spared it.
        if (line && line->marker == KnownHostLine::Marker::None && !types.contains(line->keyType) &&
            knownHostMatches(line->hosts, name))
            types.append(line->keyType);
    }
    return types;
}

QList<QByteArray> knownHostKeyTypes(const QByteArray& host, std::uint16_t port)
{
    QList<QByteArray> types;
    for (const QString& path : knownHostsFiles()) {
        if (const std::optional<SshFileText> file = readSshFile(path, kMaxFileSize)) {
            for (const QByteArray& type : knownHostKeyTypesText(file->text, host, port)) {
                // Each file's list is free of duplicates by itself, but two files may hold the
                // same type.
                if (!types.contains(type))
                    types.append(type);
            }
        }
    }
    return types;
}

QStringList knownHostsFiles()
{
    {
        // The returned list is copied while the lock is still held, so a concurrent
        // setKnownHostsFiles() cannot change it midway. The defaults below need no lock.
        const std::lock_guard<std::mutex> lock(g_filesMutex);
        if (!g_filesOverride.isEmpty())
            return g_filesOverride;
    }
    QStringList files;
    const QString home = sshHomeFolder();
    // Without a home folder the user's paths would begin at the root ("/.ssh/known_hosts"), so
    // only the system's files are used.
    if (!home.isEmpty())
        files << home + QStringLiteral("/.ssh/known_hosts") << home + QStringLiteral("/.ssh/known_hosts2");
    files << QStringLiteral("/etc/ssh/ssh_known_hosts") << QStringLiteral("/etc/ssh/ssh_known_hosts2");
    return files;
}

void setKnownHostsFiles(const QStringList& files)
{
    const std::lock_guard<std::mutex> lock(g_filesMutex);
    g_filesOverride = files;
}

} // namespace larkspan
