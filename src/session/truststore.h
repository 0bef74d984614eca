#pragma once

// The user's always-trusted server identities (TLS certificates and SSH host keys), kept per user
// in one file keyed by host, port and kind. The file is written whole and atomically, mode 0600;
// it is read afresh for every look-up, so what one process stores the next one finds.

#include <QByteArray>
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
};

/// The store's file: "known-servers" in the program's per-user data folder
/// ($XDG_DATA_HOME/larkspan), unless tests set another.
QString trustStoreFile();
/// Uses `file` instead (empty: the default again).
void setTrustStoreFile(const QString& file);

/// The stored identity for `host`, `port` and `kind`, if any.
std::optional<TrustedPeer> findTrustedPeer(const QByteArray& host, std::uint16_t port, const QByteArray& kind);
/// Stores `peer`, replacing what was stored for its host, port and kind. False when the file
/// could not be written (it is then unchanged).
bool storeTrustedPeer(const TrustedPeer& peer);

} // namespace larkspan
