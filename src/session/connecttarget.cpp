#include "session/connecttarget.h"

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

constexpr SchemeInfo kSchemes[] = {
    {"ftp", Scheme::Ftp},
    {"ftpes", Scheme::Ftpes},
    {"ftps", Scheme::Ftps},
    {"sftp", Scheme::Sftp},
};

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
    if (ace.isEmpty() || ace.size() > 253)
        return {};
    for (char c : ace) {
        if (!isHostCharacter(c))
            return {};
    }
    return ace;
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
    while (rest.endsWith(u'/'))
        rest.chop(1);
    address.host = rest;
    address.lookupHost = lookupForm(rest);
    if (rest.size() <= 6)
        check.problem = AddressProblem::TooShort;
    else if (address.lookupHost.isEmpty())
        check.problem = AddressProblem::BadHost;
    return check;
}

QByteArray hostLookupForm(const QString& host)
{
    return lookupForm(host);
}

QString addressProblemMessage(const AddressCheck& check)
{
    if (check.problem == AddressProblem::UnknownScheme) {
        return QStringLiteral("Unknown scheme \"%1://\". An address may start with ftp://, ftpes://, ftps:// or "
                              "sftp://.")
            .arg(check.scheme);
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
