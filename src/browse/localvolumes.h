#pragma once

// The local volumes (the drives of the drive selector) and the program's own folder, as paths.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace larkspan
{

/// An absolute path without "." or ".." parts, doubled or closing slashes ("/" for the root).
QString cleanFolderPath(const QString& path);

/// The volume of `path` (the file system's bytes) among `roots`: the longest root it lies in ("/"
/// when none).
QString localVolumeOf(const QStringList& roots, const QByteArray& path);

/// The root paths of the mounted volumes, "/" first, then in name order.
QStringList localVolumeRoots();
/// True for "/" and for the root of every mounted volume: a drive root, which is never removed.
bool isLocalVolumeRoot(const QString& path);
/// Tests: the volume roots to use instead of the mounted ones (nothing: the mounted ones again).
void setLocalVolumeRootsForTesting(std::optional<QStringList> roots);

/// The program's own folder (QCoreApplication::applicationDirPath()), without a closing "/".
QString programFolder();
/// Tests: the folder to use as the program's folder (empty: the real one again).
void setProgramFolderForTesting(const QString& folder);

} // namespace larkspan
