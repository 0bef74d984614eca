#pragma once

// The user's always-trusted server identities (TLS certificates and SSH host keys), kept per user
// in one file keyed by host, port and kind. The file is written whole and atomically, mode 0600,
// under a lock (flock on a lock file beside it) held from the read to the rename, so that two
// copies of the program never lose each other's entries. It is read afresh for every look-up.
// Only a regular file of bounded size is read, opened without blocking. Lines this version cannot
// read are kept as they are when the file is rewritten.
//
// One line per identity, fields separated by one blank:
//     host port kind fingerprint base64-data [since=<seconds since 1970, UTC>] [tls-max=1.2]
// Lines of older versions have the first five fields only (no time stored), or no "tls-max".

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace larkspan
{

struct TrustedPeer
{
    QByteArray host; ///< as looked up (ASCII; no blanks)
    std::uint16_t port = 0;
    QByteArray kind;        ///< "tls" or "ssh"
    QByteArray fingerprint; ///< the SHA-256 fingerprint as shown to the user
    QByteArray data;        ///< tls: the certificate (DER); ssh: the host key blob
    QDateTime since;        ///< when it was stored (UTC); invalid: not known (an older line)
    bool tlsMax12 = false;  ///< tls: the server broke off an upload over TLS 1.3, so 1.2 is used with it
    /// Set by findTrustedPeer() only: a line names this host, port and kind but the rest of it
    /// cannot be read (cut or edited). `fingerprint` holds its fourth field when there is one.
    bool damaged = false;

    bool operator==(const TrustedPeer&) const = default;
};

/// The store's file: "known-servers" in the program's per-user data folder
/// ($XDG_DATA_HOME/larkspan), unless tests set another.
QString trustStoreFile();
/// Uses `file` instead (empty: the default again).
void setTrustStoreFile(const QString& file);

/// How long a change of the store waits for the lock another copy of the program holds, in
/// milliseconds (10 s), with the window live meanwhile. Tests shorten it.
int trustStoreLockWait();
void setTrustStoreLockWait(int ms);

/// Reads one line of the store (without its line end); nothing when this version cannot read it.
std::optional<TrustedPeer> parseTrustLine(QByteArrayView line);
/// The line of `peer` (without line end); empty when a field could not be read back as it is.
QByteArray trustLine(const TrustedPeer& peer);

/// Every identity the store holds in a form this version reads, in the file's order.
QList<TrustedPeer> trustedPeers();
/// The stored identity for `host`, `port` and `kind`, if any (see TrustedPeer::damaged).
std::optional<TrustedPeer> findTrustedPeer(const QByteArray& host, std::uint16_t port, const QByteArray& kind);
/// Stores `peer`, replacing what was stored for its host, port and kind (a damaged line too); an
/// invalid `since` is taken as now. False when the file could not be written (it is then unchanged),
/// also when another copy of the program held the lock for the whole lock wait.
bool storeTrustedPeer(const TrustedPeer& peer);
/// Removes what is stored for `host`, `port` and `kind` (a damaged line too). False when the
/// file could not be rewritten; true as well when there was nothing to remove.
bool removeTrustedPeer(const QByteArray& host, std::uint16_t port, const QByteArray& kind);

} // namespace larkspan
