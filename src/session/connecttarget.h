#pragma once

// Where a connect goes: the server text as typed, read into a protocol and a host that can be
// looked up, the port a protocol means, and a plain-words reason for a failed connect.

#include "session/wininet.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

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
    QString host;             ///< as typed, without blanks, scheme, login, port and path ("[::1]" in brackets)
    QByteArray lookupHost;    ///< the host as it is looked up: ASCII, names in their IDN form
    std::optional<std::uint16_t> port; ///< a port given in the text ("host:2121")
    std::optional<QString> user;       ///< a login given in the text ("user@host"), percent-decoded
    std::optional<QString> password;   ///< a password given in the text ("user:secret@host")
    /// The folder given in the text ("ftp://host/pub/linux"), as a path from the server root with a
    /// trailing "/", percent-decoded bytes; empty when none (or only "/") is given.
    QByteArray folder;
};

enum class AddressProblem
{
    None,
    TooShort,      ///< the host name alone has 6 characters or fewer
    UnknownScheme, ///< "xyz://" that is none of ftp, ftpes, ftps, sftp
    BadHost,       ///< not a host name or address (a character no name has, an unclosed "[")
    BadPort,       ///< a port that is not a whole number from 1 to 65535
    BadFolder,     ///< a folder with "." or ".." in it, or a character no command may carry
};

struct AddressCheck
{
    AddressProblem problem = AddressProblem::None;
    /// Set when problem is None; for TooShort too (the host's lookupHost empty when it is not a
    /// name at all: an SFTP alias of the user's OpenSSH set-up may be that short).
    ServerAddress address;
    QString scheme; ///< the scheme as typed, for UnknownScheme
};

/// Reads a server text as users paste it: blanks around it are dropped, then a scheme ("ftp://",
/// "ftpes://", "ftps://", "sftp://", any case), a login ("user@" or "user:password@", up to the
/// last "@"), the host, a port (":2121") and a folder ("/pub/"). The host is a name (6 characters
/// or fewer is TooShort; non-ASCII letters are turned into their IDN (ACE) form for the lookup), an
/// IPv4 address, or an IPv6 address, in brackets when a port follows ("[::1]:2121").
AddressCheck parseServerAddress(const QString& text);

/// The ASCII form a host is looked up by (IPv6 in brackets as it is, a name in its IDN form);
/// empty when it is neither a host name nor an address.
QByteArray hostLookupForm(const QString& host);

/// `text` with the password of a login in it taken out ("ftp://joe:secret@host/pub" gives
/// "ftp://joe@host/pub"); any other text as it is.
QString withoutPassword(const QString& text);

/// The message for an address that failed the check: "Wrong adress!" for TooShort, else what the
/// box takes. It never repeats the text, which may hold a password.
QString addressProblemMessage(const AddressCheck& check);

/// "ftp", "ftpes", "ftps", "sftp".
QString schemeName(Scheme scheme);
/// The port a scheme means when none is given: 990 for ftps, 22 for sftp, 21 otherwise.
std::uint16_t defaultPort(Scheme scheme);
/// The port to connect to: the one the address gives, else the typed one, except that a port box
/// still holding its default "21" means the scheme's own port when the address names a scheme.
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
