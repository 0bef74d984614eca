#pragma once

// Where a connect goes: the server text as typed, read into a protocol and a host that can be
// looked up, the port a protocol means, and a plain-words reason for a failed connect.

#include "session/wininet.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace larkspan
{

/// The protocol an address asks for.
enum class Scheme
{
    Ftp,   ///< plain FTP ("ftp://" or no scheme)
    Ftpes, ///< FTP with explicit TLS ("ftpes://": AUTH TLS, protected data connections)
    Ftps,  ///< FTP with implicit TLS ("ftps://": TLS from the first byte)
    Sftp,  ///< SSH file transfer ("sftp://")
};

/// A server text that passed the address check.
struct ServerAddress
{
    Scheme scheme = Scheme::Ftp;
    bool schemeGiven = false; ///< the text started with a scheme
    QString host;             ///< as typed, without blanks around it, scheme and trailing "/"
    QByteArray lookupHost;    ///< the host as it is looked up: ASCII, names in their IDN form
};

enum class AddressProblem
{
    None,
    TooShort,      ///< the host alone has 6 characters or fewer
    UnknownScheme, ///< "xyz://" that is none of ftp, ftpes, ftps, sftp
    BadHost,       ///< not a host name or address (a path, a login, a character no name has)
};

struct AddressCheck
{
    AddressProblem problem = AddressProblem::None;
    /// Set when problem is None; for TooShort the scheme, host and lookupHost are set too (an SFTP
    /// alias of the user's OpenSSH set-up may be that short).
    ServerAddress address;
    QString scheme; ///< the scheme as typed, for UnknownScheme
};

/// Reads a server text: blanks around it are dropped, then a scheme ("ftp://", "ftpes://",
/// "ftps://", "sftp://", any case) and trailing "/" are taken away, and the host alone is checked.
/// A host with non-ASCII letters is turned into its IDN (ACE) form for the lookup; an IPv6
/// address may stand in brackets.
AddressCheck parseServerAddress(const QString& text);

/// The ASCII form a host is looked up by (IPv6 in brackets as it is, a name in its IDN form);
/// empty when it is neither a host name nor an address.
QByteArray hostLookupForm(const QString& host);

/// The message for an address that failed the check ("Wrong adress!" for TooShort and BadHost).
QString addressProblemMessage(const AddressCheck& check);

/// "ftp", "ftpes", "ftps", "sftp".
QString schemeName(Scheme scheme);
/// The port a scheme means when none is given: 990 for ftps, 22 for sftp, 21 otherwise.
std::uint16_t defaultPort(Scheme scheme);
/// The port to connect to: the typed one, except that a port box still holding its default "21"
/// means the scheme's own port when the address names a scheme.
std::uint16_t connectPort(const ServerAddress& address, std::uint16_t typedPort, const QString& portText);
/// The address as the session shows and logs it: the host alone for plain FTP, else
/// "scheme://host".
QString displayAddress(const ServerAddress& address);

/// Whether the scheme protects the session with TLS.
bool usesTls(Scheme scheme);

/// Why a connect failed, in plain words, from the transport's last error: "login refused",
/// "no answer in time", "connection refused", "unknown host", "TLS refused", ...
QString connectFailureReason(DWORD error);

} // namespace larkspan
