#pragma once

// File-system steps of the local file commands that need more care than one call: renaming a file
// without ever replacing another, counting what a folder holds, and the user's trash. (What a typed name may be is in session/namerules.h.)

#include <QByteArray>
#include <QString>

#include <optional>

namespace larkspan
{

enum class RenameOutcome
{
    Renamed,
    TargetExists, ///< something exists at the new path already; nothing changed
    Failed,       ///< any other failure; nothing changed
};

enum class RenameMethod
{
    Best,           ///< renameat2 with RENAME_NOREPLACE, falling back to a hard link and unlink
    LinkThenUnlink, ///< the fallback alone (for file systems without RENAME_NOREPLACE)
};

/// Renames the file at `from` to `to` (both full paths as the file system's bytes) unless `to`
/// exists: the check and the rename are one step, so no file is ever replaced, even by a race.
/// A name that differs from the old one only in letter case on a file system that ignores letter
/// case (the new path is the file itself) is renamed. `error` receives the errno value of a failure.
RenameOutcome renameNoReplace(const QByteArray& from,
                              const QByteArray& to,
                              RenameMethod method = RenameMethod::Best,
                              int* error = nullptr);

/// What a folder holds, all levels down: files (links and other entries counted as files) and
/// folders. Links are never followed.
struct LocalTreeCount
{
    qint64 files = 0;
    qint64 folders = 0;

    bool empty() const
    {
        return files == 0 && folders == 0;
    }
};

/// Counts what the folder at `path` holds; nothing when it (or a folder in it) cannot be read.
/// At most `limit` entries are counted (the count then stops there).
std::optional<LocalTreeCount> countLocalTree(const QByteArray& path, qint64 limit = 10'000'000);

/// The user's trash (the freedesktop one: $XDG_DATA_HOME/Trash, with files/ and info/), when the
/// folder at `path` can be moved into it: on the same device, so that it goes there in one rename
/// with nothing copied. Empty when it cannot.
QString localTrashFor(const QByteArray& path);

/// Deletes the folder at `path` with everything in it, links removed and never followed. False
/// with `error` (an errno value) at the first entry that could not be removed (what was removed
/// before stays removed).
bool removeLocalTree(const QByteArray& path, int* error = nullptr);

} // namespace larkspan
