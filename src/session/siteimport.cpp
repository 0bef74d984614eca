#include "session/siteimport.h"

#include "session/connectinput.h"
#include "session/connecttarget.h"
#include "session/namerules.h"
#include "session/profile.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>

namespace larkspan
{

namespace
{

/// The fields of one <Server> element as the file gives them.
struct ServerFields
{
    QHash<QString, QString> values;
    QString passEncoding;
};

bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    }
    return false;
}

/// FileZilla's protocol numbers: 0 FTP (TLS when the server offers it), 1 SFTP, 3 FTP over
/// implicit TLS, 4 FTP over explicit TLS, 6 plain FTP only. Others (HTTP, cloud storage) are not
/// spoken here. FTP that used TLS where offered is taken as FTP over TLS: a password that went
/// protected before never goes in clear without the user choosing so.
bool schemeOf(const QString& protocol, Scheme& scheme, QString& name)
{
    bool ok = false;
    const int number = protocol.isEmpty() ? 0 : protocol.toInt(&ok);
    if (!protocol.isEmpty() && !ok)
        return false;
    switch (number) {
    case 0:
    case 4:
        scheme = Scheme::Ftpes;
        return true;
    case 1:
        scheme = Scheme::Sftp;
        return true;
    case 3:
        scheme = Scheme::Ftps;
        return true;
    case 6:
        scheme = Scheme::Ftp;
        return true;
    case 2:
        name = QStringLiteral("HTTP");
        break;
    case 5:
        name = QStringLiteral("HTTPS");
        break;
    default:
        name = QStringLiteral("protocol %1").arg(number);
        break;
    }
    return false;
}

/// A site name the profile files can hold: no "/" or control character, no "." first, at most
/// kProfileFieldChars characters; "Site" for none.
QString usableName(QString name)
{
    for (QChar& c : name) {
        if (c == u'/' || c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u'-';
    }
    name = name.trimmed();
    while (name.startsWith(u'.'))
        name.remove(0, 1);
    if (name.size() > kProfileFieldChars)
        name = name.left(kProfileFieldChars).trimmed();
    if (nameFault(name, NameUse::SiteName) != NameFault::None)
        name = QStringLiteral("Site");
    return name;
}

/// The names an import has given so far, and for each name the next number to try after it.
struct TakenNames
{
    QSet<QString> names;
    QHash<QString, int> next;
};

/// `name`, or "name (2)", "name (3)", ... when the import has it already (compared without regard
/// to case, as profile files are matched). Each name's count goes on where it stopped, so many
/// sites of one name cost no more than as many of different names.
QString uniqueName(const QString& name, TakenNames& taken)
{
    QString candidate = name;
    int& number = taken.next[name.toCaseFolded()];
    number = std::max(number, 2);
    while (taken.names.contains(candidate.toCaseFolded())) {
        const QString suffix = QStringLiteral(" (%1)").arg(number++);
        candidate = name.left(kProfileFieldChars - suffix.size()).trimmed() + suffix;
    }
    taken.names.insert(candidate.toCaseFolded());
    return candidate;
}

/// A folder path as the tail of a server text: each segment percent-encoded where needed.
QString encodedFolder(const QString& folder)
{
    QString tail;
    for (const QString& segment : folder.split(u'/', Qt::SkipEmptyParts))
        tail += u'/' + QString::fromLatin1(QUrl::toPercentEncoding(segment, "!$&'()*+,;=:@~-._"));
    return tail.isEmpty() ? tail : tail + u'/';
}

/// Turns one <Server> into a site, or says why it cannot be one.
bool makeSite(const ServerFields& fields, const QString& group, ImportedSite& site, QString& why)
{
    const QString host = fields.values.value(QStringLiteral("Host")).trimmed();
    Scheme scheme = Scheme::Ftp;
    QString other;
    if (!schemeOf(fields.values.value(QStringLiteral("Protocol")).trimmed(), scheme, other)) {
        why = (other.isEmpty() ? QStringLiteral("an unknown protocol") : other) +
              QStringLiteral(", which this program does not speak");
        return false;
    }
    const QString portText = fields.values.value(QStringLiteral("Port")).trimmed();
    const std::optional<std::uint16_t> port =
        portText.isEmpty() ? std::optional<std::uint16_t>(defaultPort(scheme)) : parsePortText(portText);
    if (!port) {
        why = QStringLiteral("its port is not a number from 1 to 65535");
        return false;
    }
    QString server = host.contains(u':') && !host.startsWith(u'[') ? u'[' + host + u']' : host;
    if (scheme != Scheme::Ftp)
        server = schemeName(scheme) + QStringLiteral("://") + server;
    // A port box holding "21" means the scheme's own port: another scheme's 21 goes in the text.
    if (*port == 21 && defaultPort(scheme) != 21)
        server += QStringLiteral(":21");
    const AddressCheck check = parseServerAddress(server);
    if (check.problem != AddressProblem::None || server.size() > kProfileServerChars) {
        why = QStringLiteral("its host \"%1\" cannot be used").arg(host);
        return false;
    }

    QString user = fields.values.value(QStringLiteral("User"));
    QString password;
    const int logon = fields.values.value(QStringLiteral("Logontype")).trimmed().toInt();
    if (logon == 0) {
        user = QStringLiteral("anonymous"); // FileZilla's anonymous logon
    } else if (fields.values.contains(QStringLiteral("Pass"))) {
        const QString stored = fields.values.value(QStringLiteral("Pass"));
        if (fields.passEncoding.isEmpty()) {
            password = stored;
        } else if (fields.passEncoding.compare(QLatin1String("base64"), Qt::CaseInsensitive) == 0) {
            const auto decoded =
                QByteArray::fromBase64Encoding(stored.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (decoded)
                password = QString::fromUtf8(*decoded);
            else
                site.note = QStringLiteral("the password could not be read");
        } else {
            site.note = QStringLiteral("the password is kept under FileZilla's master password: not taken along");
        }
    }
    if (hasControlCharacter(user) || hasControlCharacter(password) || user.size() > kProfileFieldChars) {
        why = QStringLiteral("its login holds characters or a length a profile cannot keep");
        return false;
    }

    const QString remote = fields.values.value(QStringLiteral("RemoteDir")).trimmed();
    if (!remote.isEmpty()) {
        const QString folder = decodeRemoteDir(remote);
        const QString withFolder = server + encodedFolder(folder);
        if (folder.isEmpty())
            site.note = QStringLiteral("its remote folder could not be read");
        else if (withFolder.size() > kProfileServerChars)
            site.note = QStringLiteral("its remote folder is too long to keep with the address");
        else
            server = withFolder;
    }
    site.name = usableName(fields.values.value(QStringLiteral("Name")));
    site.group = group;
    site.server = server;
    site.port = QString::number(*port);
    site.user = user;
    site.password = password;
    return true;
}

SiteImportResult refused(const QString& error)
{
    SiteImportResult result;
    result.error = error;
    return result;
}

} // namespace

QString fileZillaSiteManagerPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/filezilla/sitemanager.xml");
}

QString decodeRemoteDir(const QString& encoded)
{
    const QList<uint> text = encoded.toUcs4();
    qsizetype at = 0;
    // A length in decimal digits, then one blank.
    const auto number = [&](qsizetype& value) {
        value = 0;
        const qsizetype start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 6)
            value = value * 10 + qsizetype(text[at++] - '0');
        return at > start;
    };
    const auto blank = [&] { return at < text.size() && text[at++] == ' '; };
    qsizetype type = 0;
    qsizetype prefixLength = 0;
    // Only the Unix and the default path types name folders by "/".
    if (!number(type) || type > 1 || !blank() || !number(prefixLength))
        return {};
    if (prefixLength > 0 && !(blank() && (at += prefixLength) <= text.size()))
        return {};
    QString folder = QStringLiteral("/");
    while (at < text.size()) {
        qsizetype length = 0;
        if (!blank() || !number(length) || length == 0 || !blank() || at + length > text.size())
            return {};
        const QString segment = QString::fromUcs4(reinterpret_cast<const char32_t*>(text.constData() + at), length);
        at += length;
        if (nameFault(segment, NameUse::RemoteFolder) != NameFault::None || hasControlCharacter(segment))
            return {};
        folder += segment + u'/';
    }
    return folder;
}

SiteImportResult readSiteManagerFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refused(QStringLiteral("The file \"%1\" could not be read.").arg(path));
    if (file.size() > kSiteImportMaxBytes) {
        return refused(QStringLiteral("The file is larger than %1 MiB, which no site manager file is: it was not read.")
                           .arg(kSiteImportMaxBytes / (1024 * 1024)));
    }
    const QByteArray content = file.read(kSiteImportMaxBytes + 1);
    if (content.size() > kSiteImportMaxBytes)
        return refused(QStringLiteral("The file grew beyond %1 MiB while it was read.").arg(kSiteImportMaxBytes >> 20));
    return parseSiteManagerXml(content);
}

namespace
{

/// Walks a site manager file element by element, keeping the folders around the current place
/// and the fields of the <Server> being read. Each step returns false when the file is refused,
/// with the reason in `error`.
class SiteManagerWalk
{
public:
    explicit SiteManagerWalk(QXmlStreamReader& xml)
        : m_xml(xml)
    {
    }

    bool start()
    {
        if (++m_depth > kSiteImportMaxDepth) {
            error = QStringLiteral("The file nests its elements more than %1 deep: it was refused and nothing was "
                                   "imported.")
                        .arg(kSiteImportMaxDepth);
            return false;
        }
        const QStringView name = m_xml.name();
        if (m_depth == 1 && name != QLatin1String("FileZilla3")) {
            error = notSiteManager();
            return false;
        }
        if (m_serverDepth > 0) {
            if (m_depth == m_serverDepth + 1) {
                m_field = name.toString();
                if (m_field == QLatin1String("Pass"))
                    m_fields.passEncoding = m_xml.attributes().value(QLatin1String("encoding")).toString();
            }
        } else if (m_depth == 2 && name == QLatin1String("Servers")) {
            m_serversDepth = m_depth;
        } else if (m_serversDepth > 0 && name == QLatin1String("Folder")) {
            m_folders.append(QString());
            m_folderNamed.append(false);
        } else if (m_serversDepth > 0 && name == QLatin1String("Server")) {
            m_serverDepth = m_depth;
            m_fields = ServerFields();
        }
        return true;
    }

    bool characters()
    {
        if (m_serverDepth > 0 && m_depth == m_serverDepth + 1 && !m_field.isEmpty()) {
            QString& value = m_fields.values[m_field];
            value += m_xml.text();
            if (value.size() > kSiteImportMaxValueChars) {
                error = QStringLiteral("The file holds a value longer than %1 characters: it was refused and nothing "
                                       "was imported.")
                            .arg(kSiteImportMaxValueChars);
                return false;
            }
        } else if (m_serverDepth == 0 && !m_folders.isEmpty() && !m_folderNamed.last() && !m_xml.isWhitespace()) {
            // A folder's name is the text before its first element.
            m_folders.last() = m_xml.text().trimmed().left(kSiteImportMaxValueChars).toString();
            m_folderNamed.last() = true;
        }
        return true;
    }

    bool end()
    {
        bool ok = true;
        if (m_serverDepth > 0 && m_depth == m_serverDepth) {
            m_serverDepth = 0;
            ok = finishServer();
        } else if (m_serverDepth > 0 && m_depth == m_serverDepth + 1) {
            m_field.clear();
        } else if (m_serverDepth == 0 && m_serversDepth > 0 && m_depth > m_serversDepth &&
                   m_xml.name() == QLatin1String("Folder")) {
            m_folders.removeLast();
            m_folderNamed.removeLast();
        } else if (m_depth == m_serversDepth) {
            m_serversDepth = 0;
        }
        --m_depth;
        return ok;
    }

    static QString notSiteManager()
    {
        return QStringLiteral("This is not a FileZilla site manager file (sitemanager.xml).");
    }

    bool sawNothing() const
    {
        return m_depth == 0 && result.sites.isEmpty() && result.leftOut.isEmpty();
    }

    SiteImportResult result;
    QString error;

private:
    bool finishServer()
    {
        if (result.sites.size() + result.leftOut.size() >= kSiteImportMaxSites) {
            error = QStringLiteral("The file holds more than %1 sites: it was refused and nothing was imported.")
                        .arg(kSiteImportMaxSites);
            return false;
        }
        ImportedSite site;
        QString why;
        if (makeSite(m_fields, m_folders.join(QStringLiteral(" / ")), site, why)) {
            site.name = uniqueName(site.name, m_names);
            result.sites.append(site);
        } else {
            const QString shown = m_fields.values.value(QStringLiteral("Name")).trimmed().left(80);
            result.leftOut.append((shown.isEmpty() ? QStringLiteral("(no name)") : shown) + QStringLiteral(": ") +
                                  why);
        }
        return true;
    }

    QXmlStreamReader& m_xml;
    TakenNames m_names;
    QStringList m_folders;     // the folders around the current element
    QList<bool> m_folderNamed; // whether each of them has had its name
    int m_depth = 0;
    int m_serversDepth = 0; // depth of <Servers>, 0 outside it
    int m_serverDepth = 0;  // depth of the <Server> being read, 0 outside one
    QString m_field;        // the <Server> child being read
    ServerFields m_fields;
};

} // namespace

SiteImportResult parseSiteManagerXml(QByteArrayView data)
{
    if (data.size() > kSiteImportMaxBytes)
        return refused(QStringLiteral("The file is larger than %1 MiB, which no site manager file is.")
                           .arg(kSiteImportMaxBytes >> 20));
    QXmlStreamReader xml(QByteArray::fromRawData(data.data(), data.size()));
    SiteManagerWalk walk(xml);
    while (!xml.atEnd()) {
        bool ok = true;
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
            // No document type, so no entity is ever declared, let alone expanded.
            return refused(QStringLiteral("The file declares a document type (DTD), which a site manager file never "
                                          "does: it was refused and nothing was imported."));
        case QXmlStreamReader::EntityReference:
            return refused(QStringLiteral("The file uses entities of its own: it was refused and nothing was "
                                          "imported."));
        case QXmlStreamReader::StartElement:
            ok = walk.start();
            break;
        case QXmlStreamReader::Characters:
            ok = walk.characters();
            break;
        case QXmlStreamReader::EndElement:
            ok = walk.end();
            break;
        default:
            break;
        }
        if (!ok)
            return refused(walk.error);
    }
    if (xml.hasError()) {
        if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError && walk.sawNothing())
            return refused(SiteManagerWalk::notSiteManager());
        return refused(QStringLiteral("The file is not well-formed XML (line %1, column %2: %3): nothing was "
                                      "imported.")
                           .arg(xml.lineNumber())
                           .arg(xml.columnNumber())
                           .arg(xml.errorString()));
    }
    walk.result.ok = true;
    return walk.result;
}

} // namespace larkspan
