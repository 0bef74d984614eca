#pragma once

// Logging in on a fresh connection, the one place where the protocols differ most: plain FTP
// (USER, PASS, then FEAT), FTP over TLS (the certificate decided on before USER is sent) and SFTP
// (the host key decided on before any login method is tried; password, agent or key files).

#include "session/inethandles.h"
#include "session/inettypes.h"
#include "session/truststore.h"

#include <QByteArray>

#include <optional>
#include <vector>

namespace larkspan::inet
{

/// The hook asked about a certificate or host key not trusted yet (none: refused).
void setTrustHook(InternetTrustHook hook);
/// Whether an identity trusted always in the connect since clearTrustNotStored() could not be stored.
bool trustNotStored();
void clearTrustNotStored();

/// Asks the trust hook about `identity` and records the answer: Always stores it (`kind` "tls"
/// or "ssh", `data` the certificate or key) for its host and port. True when it is trusted for
/// this connection.
bool decidePeerTrust(const ConnectionHandle* c,
                     const InternetPeerIdentity& identity,
                     const QByteArray& kind,
                     const QByteArray& data);

/// Logs `c` in by its protocol; ERROR_SUCCESS or why not. Sets the connection's protection
/// ("", "TLS 1.2", "SSH"), its MLSD choice (FTP) and login folder (SFTP).
DWORD login(ConnectionHandle* c);

/// Logs `c` in as `original` is logged in: the same login method, and only the certificate or
/// host key trusted for `original` is accepted (nothing is asked). For another connection of the
/// same session (`apart`: over the SFTP engine, on an SSH connection of its own).
DWORD loginLike(ConnectionHandle* c, const ConnectionHandle* original, bool apart = false);

/// After an upload over TLS 1.3 that the server broke off the way vsftpd 3.0.3 does: `c` uses
/// TLS 1.2 from its next operation on (on a new connection), and so does every later connection
/// to that host and port (kept with its trusted certificate in the store, else for the life of
/// the process). False when `c` was not on TLS 1.3, so nothing changed.
bool limitToTls12(ConnectionHandle* c);

/// The features of interest in the lines of a FEAT reply (the "211-" line, one feature a line,
/// the closing "211 End"). Names are compared without regard to case.
ServerFeatures parseFeatures(const std::vector<QByteArray>& replyLines);

/// The question about a host key that did not pass the check of `c->hostKey`: new, or changed
/// against the program's store (`stored`) or, when that holds nothing for the host, against the
/// user's known hosts.
InternetPeerIdentity hostKeyIdentity(const ConnectionHandle* c, const std::optional<larkspan::TrustedPeer>& stored);
/// The same for the check of another host's key (a jump host's).
InternetPeerIdentity hostKeyIdentity(const QByteArray& host,
                                     std::uint16_t port,
                                     const SshHostKeyCheck& check,
                                     const std::optional<larkspan::TrustedPeer>& stored);

/// The name of the user running the program (an SFTP login without a typed name).
QByteArray localUserName();

} // namespace larkspan::inet
