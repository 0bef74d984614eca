/*
 * Compares a local and a remote folder's entries by name and gives each entry a mark as seen from
 * its own side. File times are handled as ranges, a start in UTC seconds plus a span, because a
 * listing may give only the minute or the day. learnServerOffset derives the server's offset from
 * one file whose exact time is known; listedFileTime subtracts such an offset, and compareFile
 * then weighs the ranges. pairedFolder works on path text alone and repeats on one side a folder
 * change made on the other. The functions share no changing state.
 */
#include "browse/compare.h"

#include <QDate>
#include <QList>

#include <cstdlib>

namespace larkspan
{

namespace
{

constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kDay = 24 * 60 * 60;
// What file systems and servers that round rather than cut a time may add.
constexpr std::int64_t kSlack = 1;
// Time zones lie between 12 hours behind and 14 hours ahead of UTC, in quarter hours.
constexpr std::int64_t kQuarterHour = 15 * 60;
constexpr std::int64_t kMaxOffset = 14 * 60 * 60;

/// The calendar fields read as UTC, in seconds since 1970.
std::int64_t secondsAsUtc(const SYSTEMTIME& t)
{
    // Julian days count whole days, so the difference needs no calendar arithmetic: 1970-01-02
    // 00:01:00 gives 1 * 86400 + 60 = 86460. The date must be valid, which both callers check
    // first.
    static const qint64 kEpochDay = QDate(1970, 1, 1).toJulianDay();
    const qint64 day = QDate(t.wYear, t.wMonth, t.wDay).toJulianDay() - kEpochDay;
    return day * kDay + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
}

// Empty and "." parts are dropped, so "/a//b/./" and "a/b" give the same list. A ".." stays as an
// ordinary part and is not resolved.
QList<QByteArray> pathParts(const QByteArray& path)
{
    QList<QByteArray> parts;
    for (const QByteArray& part : path.split('/')) {
        if (!part.isEmpty() && part != ".")
            parts.append(part);
    }
    return parts;
}

} // namespace

QString compareMarkText(CompareMark mark)
{
    switch (mark) {
    case CompareMark::OnlyHere:
        return QStringLiteral("Only here");
    case CompareMark::NewerHere:
        return QStringLiteral("Newer here");
    case CompareMark::OlderHere:
        return QStringLiteral("Older here");
    case CompareMark::SizeDiffers:
        return QStringLiteral("Same time, different size");
    case CompareMark::Same:
        return QStringLiteral("Same");
    case CompareMark::None:
        break;
    }
    return QString();
}

CompareTime localFileTime(std::int64_t modifiedUtc)
{
    return {modifiedUtc, 1};
}

CompareTime listedFileTime(const SYSTEMTIME& listed, ListingTime precision, std::int64_t serverOffset)
{
    if (listed.wYear == 0 || !QDate::isValid(listed.wYear, listed.wMonth, listed.wDay))
        return {};
    const std::int64_t asUtc = secondsAsUtc(listed);
    switch (precision) {
    case ListingTime::UtcSeconds:
        return {asUtc, 1};
    case ListingTime::ServerMinutes:
        // The offset is what the server's clock is ahead of UTC: with 7200, a listed 14:05 becomes
        // 12:05 UTC, and the span covers the whole minute.
        return {asUtc - serverOffset, kMinute};
    case ListingTime::ServerDays:
        return {asUtc - serverOffset, kDay};
    case ListingTime::Unknown:
        break;
    }
    return {};
}

CompareMark compareFile(const CompareEntry& here, const CompareEntry* there)
{
    if (there == nullptr)
        return CompareMark::OnlyHere;
    const CompareTime& a = here.time;
    const CompareTime& b = there->time;
    // A time without a positive span is unknown, and the size alone then decides.
    if (a.span > 0 && b.span > 0) {
        // Newer needs a start past the other's whole range plus the slack. Against a listed 12:00
        // (span 60), a local file counts as newer from 12:01:01 on; at 12:00:30 neither test holds
        // and the size decides.
        if (a.start >= b.start + b.span + kSlack)
            return CompareMark::NewerHere;
        if (b.start >= a.start + a.span + kSlack)
            return CompareMark::OlderHere;
    }
    return here.size == there->size ? CompareMark::Same : CompareMark::SizeDiffers;
}

CompareMark SideMarks::mark(const QByteArray& name, bool folder) const
{
    const QHash<QByteArray, CompareMark>& marks = folder ? folders : files;
    return marks.value(name, CompareMark::None);
}

CompareResult compareSides(const std::vector<CompareEntry>& local, const std::vector<CompareEntry>& remote)
{
    // The hashes point into the caller's vectors, which must stay unchanged until the marks are
    // made. Files and folders are kept apart, so a file and a folder of one name do not match:
    // each is marked as only here. Of duplicate names, the last one counts.
    QHash<QByteArray, const CompareEntry*> localFiles;
    QHash<QByteArray, const CompareEntry*> remoteFiles;
    for (const CompareEntry& entry : local) {
        if (!entry.folder)
            localFiles.insert(entry.name, &entry);
    }
    for (const CompareEntry& entry : remote) {
        if (!entry.folder)
            remoteFiles.insert(entry.name, &entry);
    }
    QHash<QByteArray, bool> localFolders;
    QHash<QByteArray, bool> remoteFolders;
    for (const CompareEntry& entry : local) {
        if (entry.folder)
            localFolders.insert(entry.name, true);
    }
    for (const CompareEntry& entry : remote) {
        if (entry.folder)
            remoteFolders.insert(entry.name, true);
    }

    CompareResult result;
    const auto markSide = [](const std::vector<CompareEntry>& side,
                             const QHash<QByteArray, const CompareEntry*>& otherFiles,
                             const QHash<QByteArray, bool>& otherFolders,
                             SideMarks& marks) {
        marks.files.reserve(otherFiles.size());
        for (const CompareEntry& entry : side) {
            if (entry.folder) {
                marks.folders.insert(entry.name,
                                     otherFolders.contains(entry.name) ? CompareMark::Same : CompareMark::OnlyHere);
            } else {
                marks.files.insert(entry.name, compareFile(entry, otherFiles.value(entry.name, nullptr)));
            }
        }
    };
    markSide(local, remoteFiles, remoteFolders, result.local);
    markSide(remote, localFiles, localFolders, result.remote);
    return result;
}

std::optional<std::int64_t> learnServerOffset(const SYSTEMTIME& listed, ListingTime precision, std::int64_t exactUtc)
{
    if (precision != ListingTime::ServerMinutes || listed.wYear == 0 ||
        !QDate::isValid(listed.wYear, listed.wMonth, listed.wDay))
        return std::nullopt;
    // The listing cuts the time to its minute: the difference lies within the minute below the offset.
    const std::int64_t difference = secondsAsUtc(listed) - exactUtc;
    // Half a step is added away from zero because the division cuts towards zero, so offsets on
    // both sides of UTC round to the nearest quarter hour. Exact 12:00:30 listed as 14:00 differs
    // by 7170; (7170 + 450) / 900 gives 8, so the offset is 7200.
    const std::int64_t quarters =
        (difference + (difference >= 0 ? kQuarterHour / 2 : -kQuarterHour / 2)) / kQuarterHour;
    const std::int64_t offset = quarters * kQuarterHour;
    // A remainder above 61 seconds cannot come from the cut minute and the slack, so the two times
    // do not belong together and no offset is learned.
    if (std::llabs(offset) > kMaxOffset || std::llabs(difference - offset) > kMinute + kSlack)
        return std::nullopt;
    return offset;
}

std::optional<QByteArray>
pairedFolder(const QByteArray& thisBase, const QByteArray& opened, const QByteArray& otherBase)
{
    const QList<QByteArray> base = pathParts(thisBase);
    const QList<QByteArray> now = pathParts(opened);
    qsizetype common = 0;
    while (common < base.size() && common < now.size() && base.at(common) == now.at(common))
        ++common;
    QList<QByteArray> result = pathParts(otherBase);
    // One step up for each part of the old base that was left, then down into the new parts. From
    // "/a/b" to "/a/c/d" with "/x/y" opposite: "y" goes, "c" and "d" are added, giving "/x/c/d".
    for (qsizetype up = common; up < base.size(); ++up) {
        // The other side is already at its root and cannot follow further up.
        if (result.isEmpty())
            return std::nullopt;
        result.removeLast();
    }
    for (qsizetype down = common; down < now.size(); ++down)
        result.append(now.at(down));
    QByteArray path;
    for (const QByteArray& part : result)
        path += '/' + part;
    return path.isEmpty() ? QByteArrayLiteral("/") : path;
}

} // namespace larkspan
