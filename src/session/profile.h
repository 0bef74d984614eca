#pragma once

// Site profiles: one INI file "<site name>.ftp" per site, section "PROFIL", keys written in the
// order sname, adresa, ID, pass, passprot, port. "pass" is always written empty (it is read only for
// files that hold a clear-text password); a saved password goes to "passprot" in protected form.
// A site may keep a pair of folders to browse in step, "synclocal" (a local path) and "syncremote"
// (a server path), written after "port" only when set or already in the file, so a profile without
// a pair stays as older versions wrote it, and older versions read a profile with one unchanged.
// "syncexclude" (the patterns a synchronize leaves out) is written the same way.

#include <QString>
#include <QStringList>

namespace larkspan
{

inline const QString kProfileSection = QStringLiteral("PROFIL");
inline const QString kProfileExtension = QStringLiteral(".ftp");

/// Characters read back of each key (the name, user, clear password and port fields hold 49, the
/// server field 74); "passprot" is read whole.
constexpr int kProfileFieldChars = 49;
constexpr int kProfileServerChars = 74;

/// The fields of one site profile.
struct SiteProfile
{
    QString siteName;
    QString server;
    QString user;
    QString password;
    QString port;
    QString syncLocal;  ///< the local folder of the pair browsed in step (empty: none)
    QString syncRemote; ///< its server folder
    QString syncExclude = {}; ///< the patterns a synchronize leaves out, separated by "; " (empty: the defaults)
};

/// Reads a profile. A missing file, section or key gives empty fields. The password is the
/// unprotected "passprot" when that key holds a value (empty if it does not open with this user's
/// key), otherwise the clear-text "pass".
SiteProfile loadProfile(const QString& file);
/// The same for a file whose path is given as the file system's bytes.
SiteProfile loadProfileAt(const QByteArray& path);

/// Writes the profile's six keys (and the pair's two, see above) in one atomic replacement of `file`, keeping anything else in it,
/// and creates the file's folder when missing. "passprot" holds the protected password when
/// `savePassword` is set and the password is not empty, otherwise it is written empty. Returns false
/// with a sentence for the user in `error` (optional) when nothing was saved: the password could not
/// be protected, a value holds a line break, or the folder or file could not be written.
bool saveProfile(const QString& file, const SiteProfile& profile, bool savePassword, QString* error = nullptr);

/// The folder of the profile files: the folder set by setProfileFolder, otherwise
/// defaultProfileFolder(QCoreApplication::applicationDirPath()). Not created here.
QString profileFolder();

/// `programFolder` when it is a folder the user may write in, otherwise
/// QStandardPaths::GenericConfigLocation + "/larkspan" ($XDG_CONFIG_HOME/larkspan).
QString defaultProfileFolder(const QString& programFolder);

/// Points profileFolder() at `folder` (tests); an empty folder restores the default.
void setProfileFolder(const QString& folder);

/// The profile file of a site in `folder`: folder + "/" + name + ".ftp".
QString profileFilePath(const QString& folder, const QString& siteName);

/// A profile file of a folder: its name as shown (decoded as UTF-8, or as Windows-1252 where its
/// bytes are not UTF-8, as profile values are) and as the file system's bytes.
struct ProfileFile
{
    QString name;
    QByteArray rawName;
};

/// The profile files in `folder`: names ending in ".ftp" (matched without regard to case) that are
/// files or links to files, whatever bytes their names hold; hidden files are left out. Sorted by
/// shown name without regard to case.
QList<ProfileFile> listProfileFiles(const QString& folder);

/// The shown names of listProfileFiles().
QStringList listProfiles(const QString& folder);

} // namespace larkspan
