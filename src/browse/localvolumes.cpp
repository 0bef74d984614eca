/*
 * Finds the roots of the mounted volumes, tells which root holds a given path, and gives the
 * program's folder. Two overrides shared by the whole file replace the system's answers while they
 * are set. Roots are not cached, so each listing reflects the mounts or the override of that
 * moment.
 */
#include "browse/localvolumes.h"

#include "browse/localfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

namespace larkspan
{

namespace
{

// An override holding an empty list still counts as set and leaves just "/"; std::nullopt goes
// back to the system's mounts.
std::optional<QStringList> g_volumeRootsOverride;
QString g_programFolderOverride;

} // namespace

QString cleanFolderPath(const QString& path)
{
    QString clean = QDir::cleanPath(QDir(path).absolutePath());
    if (clean.isEmpty())
        clean = QStringLiteral("/");
    return clean;
}

QString localVolumeOf(const QStringList& roots, const QByteArray& path)
{
    // The longest matching root wins: for "/mnt/usb/a", "/mnt" (4 bytes) gives way to "/mnt/usb"
    // (8).
    QString best = QStringLiteral("/");
    qsizetype bestSize = 1;
    for (const QString& root : roots) {
        const QByteArray rootBytes = QFile::encodeName(root);
        // The byte after the prefix must be a slash, so "/mnt2" is not inside "/mnt". Equality is
        // tested first, which keeps at() within the path.
        const bool inside =
            path == rootBytes || rootBytes == "/" || (path.startsWith(rootBytes) && path.at(rootBytes.size()) == '/');
        if (inside && rootBytes.size() > bestSize) {
            best = root;
            bestSize = rootBytes.size();
        }
    }
    return best;
}

QStringList localVolumeRoots()
{
    QStringList roots;
    if (g_volumeRootsOverride) {
        roots = *g_volumeRootsOverride;
    } else {
        const QList<QStorageInfo> volumes = QStorageInfo::mountedVolumes();
        for (const QStorageInfo& volume : volumes) {
            // Mounts of single files (as containers make them) are no drives.
            if (volume.isValid() && volume.isReady() && QFileInfo(volume.rootPath()).isDir())
                roots.append(cleanFolderPath(volume.rootPath()));
        }
    }
    // "/" is taken out before sorting and put back in front, so it is listed exactly once and
    // first.
    roots.removeAll(QStringLiteral("/"));
    roots.removeDuplicates();
    sortNames(roots);
    roots.prepend(QStringLiteral("/"));
    return roots;
}

bool isLocalVolumeRoot(const QString& path)
{
    if (path.endsWith(QLatin1Char('/')))
        return true;
    return localVolumeRoots().contains(path);
}

void setLocalVolumeRootsForTesting(std::optional<QStringList> roots)
{
    g_volumeRootsOverride = std::move(roots);
}

QString programFolder()
{
    if (!g_programFolderOverride.isEmpty())
        return g_programFolderOverride;
    return cleanFolderPath(QCoreApplication::applicationDirPath());
}

void setProgramFolderForTesting(const QString& folder)
{
    // An empty folder clears the override; cleanFolderPath would turn it into the working folder.
    g_programFolderOverride = folder.isEmpty() ? QString() : cleanFolderPath(folder);
}

} // namespace larkspan
