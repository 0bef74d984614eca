#pragma once

// Synchronizing a folder pair: the rules that turn what both sides hold into a list of actions
// (upload, download, delete on either side, create a folder, or a conflict shown and not decided),
// the patterns left out of it, and the record of the last synchronize of a pair that tells a
// conflict in both-ways mode. Widget-free; the walk of both trees is in syncwalk.
//
// Files are compared by browse/compare's rules (UTC times as intervals, the listing's precision,
// the server's offset). Paths are relative to the pair's folders, "/"-separated, without a leading
// "/" (a folder without its closing "/"), as the bytes each side holds.

#include "browse/compare.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace larkspan
{

enum class SyncMode : std::uint8_t
{
    ServerLikeHere, ///< upload what is newer or missing there (and, when asked, delete what is only there)
    HereLikeServer, ///< the same the other way
    BothWays,       ///< the newer wins; never deletes; a file changed on both sides is a conflict
};

enum class SyncKind : std::uint8_t
{
    Upload,
    Download,
    DeleteRemote,
    DeleteLocal,
    MakeRemoteFolder,
    MakeLocalFolder,
    Conflict, ///< shown, not decided: nothing is done
};

enum class SyncReason : std::uint8_t
{
    Newer,       ///< the source changed later than the target
    Missing,     ///< the other side has nothing of the kind under the name
    SizeDiffers, ///< the same time, another size
    OnlyThere,   ///< a deletion: nothing of the name on the side it is made like
    Conflict,    ///< changed on both sides since the last synchronize (or the same time and another size)
};

/// "Upload", "Download", "Delete on the server", "Delete here", "Create folder on the server",
/// "Create folder here", "Conflict".
QString syncKindText(SyncKind kind);
/// "newer", "missing", "size differs", "only there", "conflict".
QString syncReasonText(SyncReason reason);
bool isDeletion(SyncKind kind);

/// One side's file or folder of an action.
struct SyncSide
{
    bool present = false;
    std::int64_t size = -1; ///< -1: a folder, or not known
    CompareTime time;       ///< files only; span 0: not known
};

/// One row of the preview.
struct SyncAction
{
    SyncKind kind = SyncKind::Upload;
    SyncReason reason = SyncReason::Missing;
    QByteArray path; ///< relative to the pair's folders
    bool folder = false;
    SyncSide local;
    SyncSide remote;
    bool ticked = true; ///< conflicts are never ticked
};

/// Names and paths left out of a synchronize, on both sides: a pattern with a closing "/" matches
/// folders only; one holding another "/" matches the whole relative path ("/" not matched by "*"),
/// one without matches the last part of the path; "*", "?" and "[...]" as a shell's. A folder left
/// out is not read: what it holds is left out too.
class SyncExclusions
{
public:
    SyncExclusions() = default;
    explicit SyncExclusions(const QStringList& patterns);

    /// The patterns of a `.larkspanignore` file or a profile's value: one per line (or separated
    /// by ";"), blanks around them and empty lines dropped, lines starting with "#" comments.
    static QStringList parse(const QByteArray& text);
    /// The patterns a site has when it keeps none of its own: `*.tmp`, `.git/`, `node_modules/`.
    static QStringList defaults();

    bool excluded(const QByteArray& path, bool folder) const;
    const QStringList& patterns() const
    {
        return m_patterns;
    }

private:
    struct Pattern
    {
        QByteArray glob;
        bool foldersOnly = false;
        bool wholePath = false;
    };
    QStringList m_patterns;
    std::vector<Pattern> m_compiled;
};

/// The last synchronize of a folder pair: per file, the size and modification time (UTC seconds)
/// both sides had when it ended. A file whose two sides both differ from it has changed on both.
struct SyncRecord
{
    struct File
    {
        std::int64_t size = 0;
        std::int64_t modified = 0;
    };
    QHash<QByteArray, File> files;
};

/// The record's file for a pair: in `sync/` of the state folder (beside the window's state and the queue), named from the server, login,
/// port and both folders (so two pairs never share one).
QString syncRecordPath(const QString& server, const QString& user, int port, const QByteArray& localRoot,
                       const QByteArray& remoteRoot);
/// Nothing when the file is missing, too large or damaged.
std::optional<SyncRecord> readSyncRecord(const QString& path);
/// Written whole to a temporary file renamed over the old one, mode 0600, its folder 0700.
bool writeSyncRecord(const QString& path, const SyncRecord& record);

struct SyncOptions
{
    SyncMode mode = SyncMode::ServerLikeHere;
    bool deletions = false; ///< list deletions (ticked) in the one-way modes
    SyncExclusions exclusions;
    const SyncRecord* record = nullptr; ///< both ways: the last synchronize's
};

/// A sub-folder the plan goes on into, and which sides hold it.
struct SyncDescend
{
    QByteArray path; ///< relative, without its closing "/"
    bool local = false;
    bool remote = false;
};

/// What one folder of the pair adds to the plan: `local` and `remote` are its entries on each side
/// (empty where the side has no such folder), `folder` its relative path ("" for the top, else
/// with its closing "/"). Actions go to `actions`, the files found the same to `same`, the
/// sub-folders to read to `descend`. Excluded names are left out here.
void planFolder(const SyncOptions& options,
                const QByteArray& folder,
                const std::vector<CompareEntry>& local,
                const std::vector<CompareEntry>& remote,
                std::vector<SyncAction>& actions,
                std::vector<QByteArray>& same,
                std::vector<SyncDescend>& descend);

} // namespace larkspan
