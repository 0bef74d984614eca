#pragma once

// Logging in on a fresh connection, the one place where the protocols differ most: plain FTP
// (USER, PASS, then FEAT), FTP over TLS (the certificate decided on before USER is sent) and SFTP
// (the host key decided on before any login method is tried; password, agent or key files).

#include "session/inethandles.h"
#include "session/wininet.h"

#include <QByteArray>

namespace larkspan::inet
{

/// The hook asked about a certificate or host key not trusted yet (none: refused).
void setTrustHook(InternetTrustHook hook);

/// Logs `c` in by its protocol; ERROR_SUCCESS or why not. Sets the connection's protection
/// ("", "TLS 1.2", "SSH"), its MLSD choice (FTP) and login folder (SFTP).
DWORD login(ConnectionHandle* c);

/// The name of the user running the program (an SFTP login without a typed name).
QByteArray localUserName();

} // namespace larkspan::inet
