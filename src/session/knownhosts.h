#pragma once

// The user's OpenSSH known hosts: ~/.ssh/known_hosts and ~/.ssh/known_hosts2, then
// /etc/ssh/ssh_known_hosts and /etc/ssh/ssh_known_hosts2, read afresh for every check, never
// written. A line names hosts, a key type and a key:
//     [@revoked|@cert-authority] hosts key-type base64-key [comment]
// Hosts are a comma-separated list of patterns ("*" and "?", "!" to exclude), with "[host]:port"
// for a port other than 22, or one hashed name "|1|base64(salt)|base64(HMAC-SHA1(salt, name))"
// (HashKnownHosts). Names are compared without regard to case. "@cert-authority" lines name an
// authority that signs host certificates; this program does not check host certificates, so
// they are left out of every check. Lines that cannot be read are skipped, as OpenSSH does.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace larkspan
{

/// One line of a known_hosts file that reads.
struct KnownHostLine
{
    enum class Marker
    {
        None,
        Revoked,       ///< "@revoked": this key must never be accepted for the hosts named
        CertAuthority, ///< "@cert-authority": left out of every check (see above)
    };
    Marker marker = Marker::None;
    QByteArray hosts;   ///< the hosts field as written
    QByteArray keyType; ///< "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
    QByteArray key;     ///< the key blob (its first field is keyType)
};

/// What the known hosts say about a server's host key.
enum class KnownHostStatus
{
    Unknown, ///< no line names this host with a key of this type (other types may be known)
    Trusted, ///< a line names this host with this very key
    Changed, ///< a line names this host with another key of the same type
    Revoked, ///< a "@revoked" line names this host (or "*") with this key
};

struct KnownHostVerdict
{
    KnownHostStatus status = KnownHostStatus::Unknown;
    QString file;                 ///< where the deciding line is (empty for Unknown)
    int line = 0;                 ///< its number, from 1
    QByteArray storedKey;         ///< Changed: the key that line holds
    QByteArray storedFingerprint; ///< Changed: its fingerprint ("SHA256:...")
};

/// Reads one line (without its line end); nothing for a blank line, a comment or a line that
/// cannot be read (an unknown marker, a key that is not Base64 or whose type is not the field's).
std::optional<KnownHostLine> parseKnownHostLine(QByteArrayView line);

/// The name a host and port are known by: "host" for port 22, else "[host]:port"; lower case.
QByteArray knownHostName(const QByteArray& host, std::uint16_t port);

/// Whether a line's hosts field names `name` (a knownHostName()): a hashed name, or a pattern list
/// with a pattern that matches and no negated one that does.
bool knownHostMatches(QByteArrayView hosts, const QByteArray& name);

/// The type a key blob names in its first field ("ssh-ed25519"); empty when it names none.
QByteArray sshKeyBlobType(const QByteArray& blob);

/// Checks `key` (a host key blob of type `keyType`; empty: the type the blob names) shown by
/// `host`, `port` against the lines of `text`, one known_hosts file. A revoked key wins over
/// everything; this very key over another of its type. `file` goes into the verdict.
KnownHostVerdict checkKnownHostText(QByteArrayView text,
                                    const QByteArray& host,
                                    std::uint16_t port,
                                    const QByteArray& keyType,
                                    const QByteArray& key,
                                    const QString& file = QString());

/// The same over every known hosts file (knownHostsFiles()), in order: Revoked in any of them
/// wins, then Trusted, then the first Changed.
KnownHostVerdict
checkKnownHost(const QByteArray& host, std::uint16_t port, const QByteArray& keyType, const QByteArray& key);

/// The key types the known hosts hold for `host`, `port` (revoked and certificate-authority lines
/// left out), each once, in the order of the files and lines: an SSH client that offers these host
/// key algorithms first gets a key it can check, as OpenSSH orders them.
QList<QByteArray> knownHostKeyTypesText(QByteArrayView text, const QByteArray& host, std::uint16_t port);
QList<QByteArray> knownHostKeyTypes(const QByteArray& host, std::uint16_t port);

/// The files read, in order: the user's two under sshHomeFolder()/.ssh, then the system's two.
QStringList knownHostsFiles();
/// Reads `files` instead (empty: the defaults again).
void setKnownHostsFiles(const QStringList& files);

} // namespace larkspan
