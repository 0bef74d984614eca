#include "session/connecttarget.h"

#include "session/connectinput.h"

#include <QUrl>

namespace larkspan
{

namespace
{

struct SchemeInfo
{
    const char* name;
    Scheme scheme;
};

// Names must be lower case, because the typed scheme is lowered before it is compared with them.
constexpr SchemeInfo kSchemes[] = {
    {"ftp", Scheme::Ftp},
    {"ftpes", Scheme::Ftpes},
    {"ftps", Scheme::Ftps},
    {"sftp", Scheme::Sftp},
};

// Leaves out "/", "@" and ":", so a path, a login or a port attached to the host makes the address
// a BadHost.
bool isHostCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

/// The ASCII form of a host: an IPv6 address in brackets as it is, a name in its IDN form.
/// Empty when it is neither.
QByteArray lookupForm(const QString& host)
{
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        const QString inner = host.mid(1, host.size() - 2);
        // Only length and characters are checked for a bracketed address, not how its groups are
        // arranged. The result loses its brackets.
        if (inner.isEmpty() || inner.size() > 45)
            return {};
        for (const QChar c : inner) {
            const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
            if (!hex && c != u':' && c != u'.')
                return {};
        }
        return inner.toLatin1();
    }
    const QByteArray ace = QUrl::toAce(host);
    // The length is measured after the conversion, since the ACE form of a name can be longer than
    // the typed one.
    if (ace.isEmpty() || ace.size() > 253)
        return {};
    for (char c : ace) {
        if (!isHostCharacter(c))
            return {};
    }
    return ace;
}

/// Whether `text` is an IPv6 address written without brackets ("fe80::1"): hexadecimal digits,
/// ":" and "." only, with at least two ":".
bool isBareIpv6(const QString& text)
{
    if (text.count(u':') < 2 || text.size() > 45)
        return false;
    for (const QChar c : text) {
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex && c != u':' && c != u'.')
            return false;
    }
    return true;
}

/// The folder of the text's path ("/pub/linux" gives "/pub/linux/"), percent-decoded; empty for none
/// or "/". False for a "." or ".." segment, or a NUL, CR or LF, which would change what a command
/// sent for the folder does.
bool readFolder(const QString& path, QByteArray& folder)
{
    const QByteArray bytes = QByteArray::fromPercentEncoding(path.toUtf8());
    QByteArray result("/");
    for (const QByteArray& segment : bytes.split('/')) {
        if (segment.isEmpty())
            continue;
        if (segment == "." || segment == ".." || segment.contains('\0') || segment.contains('\r') ||
            segment.contains('\n'))
            return false;
        result += segment + '/';
    }
    folder = result.size() > 1 ? result : QByteArray();
    return true;
}

/// Takes "user@" or "user:password@" (up to the last "@") off the front of `authority`.
void takeLogin(QString& authority, ServerAddress& address)
{
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at < 0)
        return;
    const QString login = authority.left(at);
    authority = authority.mid(at + 1);
    const qsizetype colon = login.indexOf(u':');
    const QString user = QUrl::fromPercentEncoding(login.left(colon < 0 ? login.size() : colon).toUtf8());
    if (!user.isEmpty())
        address.user = user;
    if (colon >= 0)
        address.password = QUrl::fromPercentEncoding(login.mid(colon + 1).toUtf8());
}

} // namespace

AddressCheck parseServerAddress(const QString& text)
{
    AddressCheck check;
    QString rest = text.trimmed();
    ServerAddress& address = check.address;
    const qsizetype sep = rest.indexOf(QStringLiteral("://"));
    if (sep >= 0) {
        const QString typed = rest.left(sep);
        const QString lower = typed.toLower();
        bool known = false;
        for (const SchemeInfo& s : kSchemes) {
            if (lower == QLatin1String(s.name)) {
                address.scheme = s.scheme;
                known = true;
            }
        }
        if (!known) {
            check.problem = AddressProblem::UnknownScheme;
            check.scheme = typed;
            return check;
        }
        address.schemeGiven = true;
        rest = rest.mid(sep + 3).trimmed();
    }

    // [login@]host[:port][/folder]
    const qsizetype slash = rest.indexOf(u'/');
    QString authority = slash < 0 ? rest : rest.left(slash);
    const QString path = slash < 0 ? QString() : rest.mid(slash);
    takeLogin(authority, address);
    QString host = authority;
    std::optional<QString> portText;
    bool literal = false; // an IPv6 address, which the length check does not count
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        const QString after = close < 0 ? QString() : authority.mid(close + 1);
        if (close < 0 || (!after.isEmpty() && !after.startsWith(u':'))) {
            check.problem = AddressProblem::BadHost;
            return check;
        }
        host = authority.left(close + 1);
        if (!after.isEmpty())
            portText = after.mid(1);
        literal = true;
    } else if (isBareIpv6(authority)) {
        host = u'[' + authority + u']'; // no port can follow an address without brackets
        literal = true;
    } else if (const qsizetype colon = authority.indexOf(u':'); colon >= 0) {
        host = authority.left(colon);
        portText = authority.mid(colon + 1);
    }

    // A host name of 6 characters or fewer is TooShort, with the rest of the address read all the
    // same (an SFTP alias of the user's OpenSSH set-up may be that short).
    const bool tooShort = !literal && host.size() <= 6;
    address.host = host;
    address.lookupHost = lookupForm(host);
    if (address.lookupHost.isEmpty() && !tooShort) {
        check.problem = AddressProblem::BadHost;
        return check;
    }
    if (portText) {
        address.port = parsePortText(*portText);
        if (!address.port || portText->trimmed() != *portText) {
            check.problem = AddressProblem::BadPort;
            return check;
        }
    }
    if (!readFolder(path, address.folder))
        check.problem = AddressProblem::BadFolder;
    else if (tooShort)
        check.problem = AddressProblem::TooShort;
    return check;
}

QString withoutPassword(const QString& text)
{
    const qsizetype sep = text.indexOf(QStringLiteral("://"));
    const qsizetype start = sep < 0 ? 0 : sep + 3;
    qsizetype end = text.indexOf(u'/', start);
    if (end < 0)
        end = text.size();
    if (end == start)
        return text;
    const qsizetype at = text.lastIndexOf(u'@', end - 1);
    if (at < start)
        return text;
    const qsizetype colon = text.indexOf(u':', start);
    if (colon < 0 || colon > at)
        return text;
    return text.left(colon) + text.mid(at);
}

QByteArray hostLookupForm(const QString& host)
{
    return lookupForm(host);
}

QString addressProblemMessage(const AddressCheck& check)
{
    switch (check.problem) {
    case AddressProblem::UnknownScheme:
        return QStringLiteral("Unknown scheme \"%1://\". An address may start with ftp://, ftpes://, ftps:// or "
                              "sftp://.")
            .arg(check.scheme);
    case AddressProblem::BadHost:
        return QStringLiteral("The host could not be read. Give a host name or address, with a port "
                              "and a folder if you like: ftp.example.org, 192.0.2.7:2121, [2001:db8::1]:2121, "
                              "ftp://ftp.example.org:2121/pub or sftp://user@host/path.");
    case AddressProblem::BadPort:
        return QStringLiteral("The port after the host must be a whole number from 1 to 65535, as in "
                              "ftp.example.org:2121.");
    case AddressProblem::BadFolder:
        return QStringLiteral("The folder after the host may not hold \".\" or \"..\" as a name, nor a line "
                              "break: write it from the server root, as in ftp://ftp.example.org/pub/linux.");
    case AddressProblem::None:
    case AddressProblem::TooShort:
        break;
    }
    return QStringLiteral("Wrong adress!");
}

QString schemeName(Scheme scheme)
{
    for (const SchemeInfo& s : kSchemes) {
        if (s.scheme == scheme)
            return QLatin1String(s.name);
    }
    return QStringLiteral("ftp");
}

std::uint16_t defaultPort(Scheme scheme)
{
    switch (scheme) {
    case Scheme::Ftps:
        return 990;
    case Scheme::Sftp:
        return 22;
    case Scheme::Ftp:
    case Scheme::Ftpes:
        break;
    }
    return 21;
}

std::uint16_t connectPort(const ServerAddress& address, std::uint16_t typedPort, const QString& portText)
{
    if (address.port)
        return *address.port;
    if (address.schemeGiven && portText.trimmed() == QLatin1String("21"))
        return defaultPort(address.scheme);
    return typedPort;
}

QString displayAddress(const ServerAddress& address)
{
    if (address.scheme == Scheme::Ftp)
        return address.host;
    return schemeName(address.scheme) + QStringLiteral("://") + address.host;
}

bool usesTls(Scheme scheme)
{
    // Sftp gives false although it is encrypted, because SSH protects it rather than TLS.
    return scheme == Scheme::Ftpes || scheme == Scheme::Ftps;
}

QString connectFailureReason(DWORD error)
{
    switch (error) {
    case ERROR_INTERNET_LOGIN_FAILURE:
        return QStringLiteral("login refused");
    case ERROR_INTERNET_TIMEOUT:
        return QStringLiteral("no answer in time");
    case ERROR_INTERNET_CANNOT_CONNECT:
        return QStringLiteral("connection refused");
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
        return QStringLiteral("unknown host");
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
        return QStringLiteral("TLS refused");
    case ERROR_INTERNET_INVALID_CA:
        return QStringLiteral("the server's certificate or host key is not trusted");
    case ERROR_INTERNET_TLS_NOT_OFFERED:
        return QStringLiteral("the server offers no encryption");
    case ERROR_INTERNET_SSH_HOST_KEY_REVOKED:
        return QStringLiteral("the server's host key is marked @revoked in your OpenSSH known hosts, so it is never "
                              "accepted");
    case ERROR_INTERNET_SSH_RSA_KEY_ONLY:
        return QStringLiteral("only an RSA key was found, and RSA keys cannot sign for a current SSH server here; "
                              "use an ed25519 or ECDSA key, or a password");
    case ERROR_INVALID_PARAMETER:
        return QStringLiteral("the address or the login holds characters that cannot be sent");
    case ERROR_INTERNET_OPERATION_CANCELLED:
        return QStringLiteral("cancelled");
    case ERROR_INTERNET_CONNECTION_ABORTED:
        return QStringLiteral("connection lost");
    case ERROR_INTERNET_EXTENDED_ERROR:
        return QStringLiteral("refused by the server");
    default:
        break;
    }
    return QStringLiteral("error %1").arg(error);
}

} // namespace larkspan
