#pragma once

// File-system steps of the local file commands that need more care than one call: renaming a file
// without ever replacing another. (What a typed name may be is in session/namerules.h.)

#include <QByteArray>
#include <QString>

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

} // namespace larkspan
