#pragma once

// Reading one local folder for the local pane: its files (the hidden file list behind ListView1)
// and its sub-folders (for the folder selector), in one pass over the folder.
//
// Local paths and names are the file system's bytes from the read of a folder to every command, so
// that a name which is not valid UTF-8 still opens, lists, renames and deletes. The texts are only
// for showing (displayName: UTF-8 where valid, otherwise Latin-1).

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
    QString name;        ///< the name for showing (displayName of rawName)
    QByteArray rawName;  ///< the name exactly as the file system holds it
    qint64 size = 0;     ///< size in bytes
    qint64 modified = 0; ///< last modification, seconds since the epoch (UTC)
};

/// One sub-folder of a local folder.
struct LocalFolderEntry
{
    QString name;       ///< the name for showing (displayName of rawName)
    QByteArray rawName; ///< the name exactly as the file system holds it
};

/// What one read of a folder gives.
struct LocalFolderListing
{
    /// Ordinary files, and links to them, sorted by name (letter case ignored first, then exact);
    /// names starting with "." (hidden files), folders, devices, pipes, sockets and links that lead
    /// nowhere are left out, as is any entry that vanishes or cannot be read while it is read.
    std::vector<LocalFileEntry> files;
    /// The sub-folders (links to folders included, hidden ones left out), sorted like the files.
    std::vector<LocalFolderEntry> folders;

    /// The sub-folders' names for showing, in order.
    QStringList folderNames() const;
};

enum class LocalReadParts
{
    FilesAndFolders,
    FoldersOnly, ///< leaves `files` empty and reads no file's size or date
};

/// Reads the folder at `folder` (a path as the file system's bytes) once (readdir, and one fstatat
/// per entry that needs it). Nothing when the folder cannot be opened; `error` then receives the
/// errno value.
std::optional<LocalFolderListing>
readLocalFolder(const QByteArray& folder, LocalReadParts parts = LocalReadParts::FilesAndFolders, int* error = nullptr);

/// The text order of both lists: letter case ignored first, then the exact characters.
void sortNames(QStringList& names);

/// `parent` joined with `name` by one "/" ("/" and "a" give "/a").
QByteArray joinLocalPath(const QByteArray& parent, const QByteArray& name);

/// The folder holding `path` ("/a/b" gives "/a", "/a" gives "/", "/" gives "/").
QByteArray localParentPath(const QByteArray& path);

/// The last part of `path` ("/a/b" gives "b", "/" gives "/").
QByteArray localPathName(const QByteArray& path);

/// `path` made absolute (against the working folder) without "." or ".." parts, doubled or
/// closing slashes; "/" for the root. Only the bytes are looked at, never the file system.
QByteArray cleanLocalPath(const QByteArray& path);

/// A local path for showing: each part decoded by displayName.
QString localDisplayPath(const QByteArray& path);

} // namespace larkspan
