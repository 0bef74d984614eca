#include "session/profile.h"

#include "session/passprot.h"
#include "session/profilefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace larkspan
{

namespace
{

QString profileFolderOverride;

} // namespace

SiteProfile loadProfile(const QString& file)
{
    const QByteArray content = readProfileBytes(file);
    auto read = [&](const QString& key, int maxChars) {
        return profileString(content, kProfileSection, key, QString(), maxChars);
    };
    SiteProfile profile;
    profile.siteName = read(QStringLiteral("sname"), kProfileFieldChars);
    profile.server = read(QStringLiteral("adresa"), kProfileServerChars);
    profile.user = read(QStringLiteral("ID"), kProfileFieldChars);
    const QString clear = read(QStringLiteral("pass"), kProfileFieldChars);
    const QString prot = read(QStringLiteral("passprot"), kWholeValue);
    profile.password = prot.isEmpty() ? clear : unprotectPassword(prot);
    profile.port = read(QStringLiteral("port"), kProfileFieldChars);
    return profile;
}

bool saveProfile(const QString& file, const SiteProfile& profile, bool savePassword, QString* error)
{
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
    const QList<ProfileEntry> entries = {
        {QStringLiteral("sname"), profile.siteName},
        {QStringLiteral("adresa"), profile.server},
        {QStringLiteral("ID"), profile.user},
        {QStringLiteral("pass"), QString()},
        {QStringLiteral("passprot"), prot},
        {QStringLiteral("port"), profile.port},
    };
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("Cannot create the folder %1.").arg(folder);
        return false;
    }
    return writePrivateProfileStrings(kProfileSection, entries, file, error);
}

bool isValidSiteName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return std::none_of(name.cbegin(), name.cend(), [](QChar c) {
        return c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7F;
    });
}

QString defaultProfileFolder(const QString& programFolder)
{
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
    const QString separator = folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
    return folder + separator + siteName + kProfileExtension;
}

QStringList listProfiles(const QString& folder)
{
    QDir dir(folder);
    QStringList names = dir.entryList({QLatin1Char('*') + kProfileExtension}, QDir::Files);
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    return names;
}

} // namespace larkspan
