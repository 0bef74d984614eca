#pragma once

// Reading the sites of another client's site manager: FileZilla's sitemanager.xml, the format
// most FTP clients exchange. A site becomes the fields of one of this program's profiles (name,
// server text with scheme and folder, port, login, password); nothing is written here.
//
// The file is outside input: it is read whole only up to kSiteImportMaxBytes, with
// QXmlStreamReader (which fetches nothing from outside), and refused whole on anything that is not
// a well-formed site manager file of sane shape: a document type definition (so no entity is
// ever declared or expanded), elements nested deeper than kSiteImportMaxDepth, a value longer than
// kSiteImportMaxValueChars, more than kSiteImportMaxSites sites.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

namespace larkspan
{

constexpr qint64 kSiteImportMaxBytes = 8 * 1024 * 1024;
constexpr int kSiteImportMaxDepth = 32;
constexpr int kSiteImportMaxValueChars = 4096;
constexpr int kSiteImportMaxSites = 10000;

/// One site found, as it would be saved.
struct ImportedSite
{
    QString name;     ///< the profile's name: unique in the import, a valid site name of at most 49 characters
    QString group;    ///< the site manager folders it stands in, "Work / Clients"; empty at the top
    QString server;   ///< "ftpes://host/folder" (the host alone for plain FTP), at most 74 characters
    QString port;     ///< "21"
    QString user;     ///< the login ("anonymous" for an anonymous site)
    QString password; ///< empty when none is stored in the file in a form that can be read
    QString note;     ///< what of the site could not be taken along, in plain words; empty when all
};

struct SiteImportResult
{
    bool ok = false;
    QString error;             ///< when not ok: why the file is refused (nothing is to be imported)
    QList<ImportedSite> sites; ///< in the order of the file
    QStringList leftOut;       ///< sites that cannot be imported, each "name: why"
};

/// Where FileZilla keeps its sites: $XDG_CONFIG_HOME/filezilla/sitemanager.xml.
QString fileZillaSiteManagerPath();

/// Reads and parses the file at `path` (refused unread when larger than kSiteImportMaxBytes).
SiteImportResult readSiteManagerFile(const QString& path);

/// Parses the contents of a sitemanager.xml.
SiteImportResult parseSiteManagerXml(QByteArrayView xml);

/// The folder of FileZilla's encoded RemoteDir ("1 0 3 pub 5 linux": the path type, the prefix's
/// length and the prefix, then each segment's length in characters and the segment) as a path
/// from the root with a trailing "/" ("/pub/linux/"); "/" for the root. Empty when it is not one
/// (a malformed value, a segment that is "." or ".." or holds "/" or a control character).
QString decodeRemoteDir(const QString& encoded);

} // namespace larkspan
