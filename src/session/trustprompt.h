#pragma once

// Asking the user about a server identity the transport does not trust yet (a TLS certificate or
// an SSH host key, new or changed), through the program's prompt interface.

#include "session/wininet.h"

#include <QString>
#include <QStringList>

namespace larkspan
{

/// The text of the question: host and port, for TLS subject, issuer, validity and SHA-256
/// fingerprint, for SSH the key type and fingerprint; for a changed one both fingerprints.
QString trustQuestion(const InternetPeerIdentity& identity);
/// The buttons of the question, left to right; trustAnswer() reads the index chosen.
QStringList trustChoices(const InternetPeerIdentity& identity);
InternetTrust trustAnswer(const InternetPeerIdentity& identity, int chosen);

/// Shows the question and returns the user's choice (the transport's trust hook).
InternetTrust askTrust(const InternetPeerIdentity& identity);

} // namespace larkspan
