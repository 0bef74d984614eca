#pragma once

// TLS for the FTP transport: what the server's certificate is (read during the handshake, so it
// can be shown before any password is sent) and how a trusted one is pinned.

#include "session/inettypes.h"

#include <QByteArray>

#include <curl/curl.h>

namespace larkspan::inet
{

/// What the last TLS handshake of a connection showed.
struct TlsCapture
{
    QByteArray certificate; ///< the server's own certificate (DER), empty before a handshake
    QByteArray version;     ///< "TLS 1.3"
    /// The one certificate trusted (DER), set before the handshake; empty: the authorities decide.
    /// A server that shows exactly this certificate passes whatever its dates or names say.
    QByteArray pinned;
};

/// Makes libcurl record the server's certificate and the TLS version into `capture` at every
/// handshake of `easy`'s next operation (OpenSSL's verify callback, which runs whether or not
/// the certificate verifies). With `capture->pinned` set, that callback also decides: the
/// pinned certificate byte for byte passes, anything else fails.
void captureTls(CURL* easy, TlsCapture* capture);

/// Trusts `certificate` (DER) alone for `easy`'s next operation: neither the system's authorities
/// nor the host name decide, only whether the server shows this very certificate (with
/// captureTls() and the same certificate in TlsCapture::pinned, even once it has expired).
void pinCertificate(CURL* easy, const QByteArray& certificate);

/// The fields of `certificate` (DER) the user needs to decide on it: subject, issuer, validity and
/// SHA-256 fingerprint ("AB:CD:..."). False when it cannot be read.
bool describeCertificate(const QByteArray& certificate, InternetPeerIdentity& identity);

/// The SHA-256 fingerprint of `certificate` (DER) as describeCertificate() gives it; empty when it
/// cannot be read.
QByteArray certificateFingerprint(const QByteArray& certificate);

} // namespace larkspan::inet
