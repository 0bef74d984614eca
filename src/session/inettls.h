#pragma once

// TLS for the FTP transport: what the server's certificate is (read during the handshake, so it
// can be shown before any password is sent) and how a trusted one is pinned.

#include "session/wininet.h"

#include <QByteArray>

#include <curl/curl.h>

namespace larkspan::inet
{

/// What the last TLS handshake of a connection showed.
struct TlsCapture
{
    QByteArray certificate; ///< the server's own certificate (DER), empty before a handshake
    QByteArray version;     ///< "TLS 1.3"
};

/// Makes libcurl record the server's certificate and the TLS version into `capture` at every
/// handshake of `easy`'s next operation (OpenSSL's verify callback, which runs whether or not
/// the certificate verifies).
void captureTls(CURL* easy, TlsCapture* capture);

/// Trusts `certificate` (DER) alone for `easy`'s next operation: neither the system's authorities
/// nor the host name decide, only whether the server shows this very certificate.
void pinCertificate(CURL* easy, const QByteArray& certificate);

/// The fields of `certificate` (DER) the user needs to decide on it: subject, issuer, validity and
/// SHA-256 fingerprint ("AB:CD:..."). False when it cannot be read.
bool describeCertificate(const QByteArray& certificate, InternetPeerIdentity& identity);

} // namespace larkspan::inet
