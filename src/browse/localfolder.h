#pragma once

// Reading one local folder for the local pane: its files (the hidden file list behind ListView1)
// and its sub-folders (for the folder selector), in one pass over the folder.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace larkspan
{

/// One file of a local folder.
struct LocalFileEntry
{
    QString name;        ///< the name for showing (QFile::decodeName of rawName)
    QByteArray rawName;  ///< the name exactly as the file system holds it
    qint64 size = 0;     ///< size in bytes
    qint64 modified = 0; ///< last modification, seconds since the epoch (UTC)
};

/// What one read of a folder gives.
struct LocalFolderListing
{
    /// Ordinary files, and links to them, sorted by name (letter case ignored first, then exact);
    /// names starting with "." (hidden files), folders, devices, pipes, sockets and links that lead
    /// nowhere are left out, as is any entry that vanishes or cannot be read while it is read.
    std::vector<LocalFileEntry> files;
    /// Names of the sub-folders (links to folders included, hidden ones left out), sorted like the
    /// files.
    QStringList folders;
};

enum class LocalReadParts
{
    FilesAndFolders,
    FoldersOnly, ///< leaves `files` empty and reads no file's size or date
};

/// Reads the folder at `folder` once (readdir, and one fstatat per entry that needs it). Nothing
/// when the folder cannot be opened; `error` then receives the errno value.
std::optional<LocalFolderListing>
readLocalFolder(const QString& folder, LocalReadParts parts = LocalReadParts::FilesAndFolders, int* error = nullptr);

/// The text order of both lists: letter case ignored first, then the exact characters.
void sortNames(QStringList& names);

/// `parent` joined with `name` by one "/" ("/" and "a" give "/a").
QString joinLocalPath(const QString& parent, const QString& name);

/// The folder holding `path` ("/a/b" gives "/a", "/a" gives "/", "/" gives "/").
QString localParentPath(const QString& path);

} // namespace larkspan
