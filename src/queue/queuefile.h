#pragma once

// The queue file: the transfer queue kept across a restart, in the state folder beside the
// window's state ($XDG_STATE_HOME/larkspan/queue). A version line, a line with the paused mark, one
// line per unfinished entry and a closing line with their count; every field is percent-encoded,
// so raw path bytes (any byte but NUL) come back as they were. Never a password: an entry names
// its server by site profile or by protocol, host, port and user. The file is written atomically
// (a temporary file, fsync, rename, fsync of the folder) with mode 0600, and never through a
// symbolic link. A file that cannot be read whole is put aside, never half applied.

#include "queue/transferqueue.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace larkspan
{

/// What a queue file holds.
struct QueueSnapshot
{
    bool paused = false;
    std::vector<QueuedTransfer> entries;

    bool operator==(const QueueSnapshot&) const = default;
};

/// The file's text. Done entries are left out (they need nothing more); speeds are not kept.
QByteArray serializeQueue(const QueueSnapshot& snapshot);
/// Reads a file's text; nothing when it is damaged in any way or of a later version. Entries
/// that were moving come back as queued, their bytes done kept as a hint.
std::optional<QueueSnapshot> parseQueue(const QByteArray& text);

/// The queue file in `stateFolder`.
QString queueFilePath(const QString& stateFolder);

/// Writes `text` to `path` atomically, mode 0600, without following a link at `path`; the
/// folder must exist. False (with the reason in `error`) when it could not be written: the old
/// file then stays as it was.
bool writeFileAtomically(const QString& path, const QByteArray& text, QString* error = nullptr);

/// The queue read at start-up.
struct QueueLoad
{
    QueueSnapshot snapshot;
    /// Set when the file could not be read: what the user is told (it was put aside).
    QString notice;
    /// Where the unreadable file was put; empty when none was.
    QString asidePath;
    /// False when an unreadable file could not be put aside: it must not be written over.
    bool writable = true;
};

/// Reads the queue file at `path`. A missing file is an empty queue; a file that cannot be read
/// (damaged, of a later version, not a regular file, too large) is renamed to
/// "<name>.damaged-<yyyyMMdd-HHmmss>" beside it, and the queue starts empty with a notice.
QueueLoad loadQueueFile(const QString& path);

} // namespace larkspan
