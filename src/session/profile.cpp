/*
 * Turns a site profile into an INI file and back, and finds the folder and the files that hold
 * such profiles. Loading reads the bytes once and picks each field out of that copy; saving
 * protects the password, builds the list of keys and hands them over to be written in one
 * replacement. The two folder lookups share one process-wide override, which wins over the default
 * while it is not empty. Listing works on raw file names, so that a file whose name is not UTF-8
 * can still be opened through loadProfileAt().
 */
#include "session/profile.h"

#include "session/passprot.h"
#include "session/profilefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

namespace larkspan
{

namespace
{

QString profileFolderOverride;

const QString kSyncLocalKey = QStringLiteral("synclocal");
const QString kSyncRemoteKey = QStringLiteral("syncremote");
const QString kSyncExcludeKey = QStringLiteral("syncexclude");

} // namespace

SiteProfile loadProfile(const QString& file)
{
    return loadProfileAt(QFile::encodeName(file));
}

SiteProfile loadProfileAt(const QByteArray& path)
{
    const QByteArray content = readProfileBytesAt(path);
    auto read = [&](const QString& key, int maxChars) {
        return profileString(content, kProfileSection, key, QString(), maxChars);
    };
    SiteProfile profile;
    profile.siteName = read(QStringLiteral("sname"), kProfileFieldChars);
    profile.server = read(QStringLiteral("adresa"), kProfileServerChars);
    profile.user = read(QStringLiteral("ID"), kProfileFieldChars);
    const QString clear = read(QStringLiteral("pass"), kProfileFieldChars);
    // Read whole, since a cut Base64 text would no longer open.
    const QString prot = read(QStringLiteral("passprot"), kWholeValue);
    // A protected value that does not open gives an empty password; the clear one is not used in
    // its place.
    profile.password = prot.isEmpty() ? clear : unprotectPassword(prot);
    profile.port = read(QStringLiteral("port"), kProfileFieldChars);
    profile.syncLocal = read(kSyncLocalKey, kWholeValue);
    profile.syncRemote = read(kSyncRemoteKey, kWholeValue);
    profile.syncExclude = read(kSyncExcludeKey, kWholeValue);
    return profile;
}

bool saveProfile(const QString& file, const SiteProfile& profile, bool savePassword, QString* error)
{
    // Done before anything is written, so a failure here leaves the existing file as it was.
    QString prot;
    if (savePassword && !profile.password.isEmpty()) {
        prot = protectPassword(profile.password);
        if (prot.isEmpty()) {
            if (error)
                *error = QStringLiteral("The password could not be protected (the key in %1 cannot be read or "
                                        "made), so the profile was not saved.")
                             .arg(passwordKeyFolder());
            return false;
        }
    }
    // A key already in the file is replaced where it stands and a missing one goes after the
    // section's last entry, so this order becomes the order of a new file. The empty "pass" wipes
    // a clear-text password left from before, and an empty `prot` wipes a protected one.
    QList<ProfileEntry> entries = {
        {QStringLiteral("sname"), profile.siteName},
        {QStringLiteral("adresa"), profile.server},
        {QStringLiteral("ID"), profile.user},
        {QStringLiteral("pass"), QString()},
        {QStringLiteral("passprot"), prot},
        {QStringLiteral("port"), profile.port},
    };
    // The pair's keys only where there is a pair, or one to clear.
    const QByteArray content = readProfileBytes(file);
    // Serves as the default that tells a missing key from an empty one: "synclocal=" reads as ""
    // and is written again, while no such line reads as "\n" and, with nothing to store, adds no
    // key.
    const QString absent = QStringLiteral("\n"); // no stored value can hold a line break
    for (const auto& [key, value] :
         {std::pair{kSyncLocalKey, profile.syncLocal},
          {kSyncRemoteKey, profile.syncRemote},
          {kSyncExcludeKey, profile.syncExclude}}) {
        if (!value.isEmpty() || profileString(content, kProfileSection, key, absent, kWholeValue) != absent)
            entries.append({key, value});
    }
    // The folder must exist before the write, which makes its temporary file there.
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("Cannot create the folder %1.").arg(folder);
        return false;
    }
    return writePrivateProfileStrings(kProfileSection, entries, file, error);
}

QString defaultProfileFolder(const QString& programFolder)
{
    // Checked on each call, so the answer follows a change in the folder's permissions.
    const QFileInfo info(programFolder);
    if (!programFolder.isEmpty() && info.isDir() && info.isWritable())
        return programFolder;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/larkspan");
}

QString profileFolder()
{
    if (!profileFolderOverride.isEmpty())
        return profileFolderOverride;
    return defaultProfileFolder(QCoreApplication::applicationDirPath());
}

void setProfileFolder(const QString& folder)
{
    profileFolderOverride = folder;
}

QString profileFilePath(const QString& folder, const QString& siteName)
{
    // "/a" and "/a/" both give "/a/x.ftp" for the site "x". The name is joined unchanged, so the
    // caller must have checked it.
    const QString separator = folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
    return folder + separator + siteName + kProfileExtension;
}

QList<ProfileFile> listProfileFiles(const QString& folder)
{
    // Read as bytes: a name that is not UTF-8 would not survive a round trip through QString.
    QList<ProfileFile> files;
    const QByteArray rawFolder = QFile::encodeName(folder);
    DIR* dir = ::opendir(rawFolder.isEmpty() ? "." : rawFolder.constData());
    if (dir == nullptr)
        return files;
    const QByteArray extension = kProfileExtension.toLatin1();
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        // The leading dot also rules out "." and "..".
        if (name.startsWith('.') || name.size() < extension.size() ||
            name.right(extension.size()).compare(extension, Qt::CaseInsensitive) != 0)
            continue;
        struct stat info;
        // Flag 0 follows links: a link to a file is kept, a dangling one fails and is skipped.
        if (::fstatat(::dirfd(dir), entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode))
            continue;
        files.append(ProfileFile{decodeProfileText(name), name});
    }
    ::closedir(dir);
    // Names equal but for case, or even shown alike (é as the byte E9 or as C3 A9), still get a
    // fixed order, whatever order the folder is read in.
    std::sort(files.begin(), files.end(), [](const ProfileFile& a, const ProfileFile& b) {
        const int folded = a.name.compare(b.name, Qt::CaseInsensitive);
        if (folded != 0)
            return folded < 0;
        return a.name != b.name ? a.name < b.name : a.rawName < b.rawName;
    });
    return files;
}

// May hold the same name twice, and a shown name need not lead back to its file; rawName does.
QStringList listProfiles(const QString& folder)
{
    QStringList names;
    for (const ProfileFile& file : listProfileFiles(folder))
        names.append(file.name);
    return names;
}

} // namespace larkspan
