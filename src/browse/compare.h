#pragma once

// Comparing the two open folders: what the other side holds under the same name, for every file
// and folder of each side, and the mapping of folders between the sides for synchronized browsing.
//
// Times are compared in UTC as intervals: a time known to the second (a local file's st_mtime, an
// MLSD "modify") stands for that second; a listing that gives only minutes or only the day stands
// for the whole minute or day it names, in the server's clock, moved to UTC by the server's offset
// (learnt once from a file whose exact time the server tells, see learnServerOffset). Two times are
// the same when their intervals meet, with one second to spare for file systems that round. A file
// whose time one side does not give is compared by its size alone. Folders are compared by name.
// Names are compared as the bytes each side holds, exactly.

#include "session/inettypes.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace larkspan
{

/// What the other side holds under a row's name.
enum class CompareMark : std::uint8_t
{
    None,        ///< not compared
    OnlyHere,    ///< nothing of this kind (file or folder) under the name there
    NewerHere,   ///< a file changed later here than there
    OlderHere,   ///< a file changed earlier here than there
    SizeDiffers, ///< a file of the same time (or of a time not known) but another size
    Same,        ///< the same time and size; a folder there too
};

/// The mark's words, as assistive technology reads them and the rows' tool tips show them:
/// "Only here", "Newer here", "Older here", "Same time, different size", "Same"; empty for None.
QString compareMarkText(CompareMark mark);

/// When a file changed, in seconds since 1970 UTC: some time in [start, start + span). span 0: not known.
struct CompareTime
{
    std::int64_t start = 0;
    std::int64_t span = 0;
};

/// One file or folder of a side.
struct CompareEntry
{
    QByteArray name; ///< the bytes the side holds (the file system's, or the server's as listed)
    bool folder = false;
    std::int64_t size = 0;
    CompareTime time; ///< files only
};

/// A local file's time: its st_mtime (seconds since 1970 UTC), to the second.
CompareTime localFileTime(std::int64_t modifiedUtc);

/// A listed time: MLSD's as UTC; a LIST's in the server's clock, which is `serverOffset` seconds
/// ahead of UTC (the calendar fields read as UTC, less the offset). Unknown for no time.
CompareTime listedFileTime(const SYSTEMTIME& listed, ListingTime precision, std::int64_t serverOffset);

/// The mark of one file of this side, against the other side's file of the same name (none: there
/// is none).
CompareMark compareFile(const CompareEntry& here, const CompareEntry* there);

/// The marks of one side, by name: files and folders apart (a file and a folder of one name do not
/// match).
struct SideMarks
{
    QHash<QByteArray, CompareMark> files;
    QHash<QByteArray, CompareMark> folders;

    /// The mark of a file or folder (None for a name that is not on this side).
    CompareMark mark(const QByteArray& name, bool folder) const;
};

struct CompareResult
{
    SideMarks local;
    SideMarks remote;
};

/// Marks every entry of both sides.
CompareResult compareSides(const std::vector<CompareEntry>& local, const std::vector<CompareEntry>& remote);

/// The offset (seconds the server's clock is ahead of UTC) that a file listed at `listed` to the
/// minute shows, given its exact time `exactUtc` (MDTM over FTP, the attributes over SFTP), rounded
/// to the quarter hour time zones are made of. Nothing when the listing does not give minutes, or
/// the two disagree beyond a minute or lie more than 14 hours apart (the file changed in between).
std::optional<std::int64_t> learnServerOffset(const SYSTEMTIME& listed, ListingTime precision, std::int64_t exactUtc);

/// Synchronized browsing: the folder of the other side that stands where `opened` stands to
/// `thisBase` (the same sub-folders below, or the same number of levels up and then down), given
/// the folder `otherBase` paired with `thisBase`. Paths are absolute, "/"-separated; the result has
/// no closing "/" except the root "/". Nothing when the way leads above the other side's root.
std::optional<QByteArray>
pairedFolder(const QByteArray& thisBase, const QByteArray& opened, const QByteArray& otherBase);

} // namespace larkspan
