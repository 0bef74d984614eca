/*
 * Turns the two listings of one folder into the actions that would bring its sides together, and
 * keeps the small text file that remembers the last synchronize. planFolder is called once per
 * folder: it joins both listings by name, drops excluded names, settles files through planFile and
 * hands sub-folders back to the caller, which must list them and call it again. The files being
 * synchronized are not touched here; results are appended to the caller's vectors. The record
 * comes in by pointer through the options and matters only for files present on both sides in
 * both-ways mode.
 */
#include "browse/syncplan.h"

#include "shell/windowstate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fnmatch.h>
#include <sys/stat.h>

namespace larkspan
{

namespace
{

// A larger record is treated like a missing one, before its content is read into memory.
constexpr qint64 kRecordLimit = 64 * 1024 * 1024;
// readSyncRecord accepts only this exact first line, so changing it makes records written earlier
// count as missing. A change of the line format needs a new header for that reason.
const QByteArray kRecordHeader = QByteArrayLiteral("larkspan-sync 1");
// What file systems and servers that round rather than cut a time may add (as compare's rules).
constexpr std::int64_t kSlack = 1;

// Gives null for a name this side lacks. The index points into the caller's vectors, so those must
// stay unchanged while it is in use.
const CompareEntry* findEntry(const QHash<QByteArray, const CompareEntry*>& index, const QByteArray& name)
{
    return index.value(name, nullptr);
}

// A null entry yields the default side, with `present` false and size -1. A folder has size -1
// too, so only `present` tells the two apart.
SyncSide sideOf(const CompareEntry* entry)
{
    SyncSide side;
    if (entry == nullptr)
        return side;
    side.present = true;
    side.size = entry->folder ? -1 : entry->size;
    side.time = entry->folder ? CompareTime{} : entry->time;
    return side;
}

/// Whether `side` still is the file the record kept: the same size, and a time whose interval holds
/// the recorded second.
bool unchangedSince(const CompareEntry& side, const SyncRecord::File& kept)
{
    if (side.size != kept.size)
        return false;
    if (side.time.span <= 0)
        return true; // no time to tell by: the size alone
    // With a start of 1200 and a span of 60, recorded seconds 1199 to 1260 count as unchanged: the
    // slack widens the half-open interval by one second at either end.
    return kept.modified + kSlack >= side.time.start && kept.modified < side.time.start + side.time.span + kSlack;
}

/// A file on both sides: what `options.mode` makes of it (nothing when it is alike: into `same`).
template <typename Add>
void planFile(const SyncOptions& options, const QByteArray& path, const CompareEntry& hereEntry,
              const CompareEntry& thereEntry, const Add& add, std::vector<QByteArray>& same)
{
    const SyncMode mode = options.mode;
    const CompareEntry* here = &hereEntry;
    const CompareEntry* there = &thereEntry;
    const CompareMark mark = compareFile(*here, there);
    if (mark == CompareMark::Same) {
        same.push_back(path);
        return;
    }
    if (mode == SyncMode::BothWays) {
        // A file the record kept tells which side changed since; both: a conflict. Without a
        // record (or with neither side changed) the newer wins; the same time and another
        // size cannot be decided.
        bool hereChanged = false, thereChanged = false;
        if (options.record != nullptr) {
            // A path the record does not hold, such as a file created on both sides since, leaves
            // both flags false and is judged as if there were no record.
            const auto kept = options.record->files.constFind(path);
            if (kept != options.record->files.constEnd()) {
                hereChanged = !unchangedSince(*here, *kept);
                thereChanged = !unchangedSince(*there, *kept);
            }
        }
        // Equal flags mean the record cannot pick a side. With just one side changed, a differing
        // size is no obstacle, since the record already names the winner.
        if ((hereChanged && thereChanged) || (hereChanged == thereChanged && mark == CompareMark::SizeDiffers)) {
            add(SyncKind::Conflict, SyncReason::Conflict, path, false, here, there);
            return;
        }
        // The one changed side wins whatever the times say: a file changed only here is uploaded
        // even when the mark calls it older. With both flags false, NewerHere uploads and any
        // other mark that gets this far downloads.
        const bool upload = hereChanged || (!thereChanged && mark == CompareMark::NewerHere);
        add(upload ? SyncKind::Upload : SyncKind::Download, SyncReason::Newer, path, false, here, there);
        return;
    }
    const bool upload = mode == SyncMode::ServerLikeHere;
    // In the one-way modes a target newer than its source gets no action, and it is not added to
    // `same` either, so it shows up in neither list.
    if (mark == CompareMark::SizeDiffers)
        add(upload ? SyncKind::Upload : SyncKind::Download, SyncReason::SizeDiffers, path, false, here, there);
    else if (mark == (upload ? CompareMark::NewerHere : CompareMark::OlderHere))
        add(upload ? SyncKind::Upload : SyncKind::Download, SyncReason::Newer, path, false, here, there);
}

} // namespace

// There is no default branch, so a compiler that checks switches can point out a new kind without
// a text. The empty string after the switch serves values outside the enum.
QString syncKindText(SyncKind kind)
{
    switch (kind) {
    case SyncKind::Upload:
        return QStringLiteral("Upload");
    case SyncKind::Download:
        return QStringLiteral("Download");
    case SyncKind::DeleteRemote:
        return QStringLiteral("Delete on the server");
    case SyncKind::DeleteLocal:
        return QStringLiteral("Delete here");
    case SyncKind::MakeRemoteFolder:
        return QStringLiteral("Create folder on the server");
    case SyncKind::MakeLocalFolder:
        return QStringLiteral("Create folder here");
    case SyncKind::Conflict:
        return QStringLiteral("Conflict");
    }
    return QString();
}

QString syncReasonText(SyncReason reason)
{
    switch (reason) {
    case SyncReason::Newer:
        return QStringLiteral("newer");
    case SyncReason::Missing:
        return QStringLiteral("missing");
    case SyncReason::SizeDiffers:
        return QStringLiteral("size differs");
    case SyncReason::OnlyThere:
        return QStringLiteral("only there");
    case SyncReason::Conflict:
        return QStringLiteral("conflict");
    }
    return QString();
}

bool isDeletion(SyncKind kind)
{
    return kind == SyncKind::DeleteLocal || kind == SyncKind::DeleteRemote;
}

SyncExclusions::SyncExclusions(const QStringList& patterns) : m_patterns(patterns)
{
    for (const QString& text : patterns) {
        QByteArray glob = QFile::encodeName(text.trimmed());
        Pattern pattern;
        while (glob.endsWith('/')) {
            pattern.foldersOnly = true;
            glob.chop(1);
        }
        while (glob.startsWith('/')) {
            pattern.wholePath = true;
            glob.remove(0, 1);
        }
        // A text of blanks or slashes alone ends up empty here and is dropped.
        if (glob.isEmpty())
            continue;
        // Tested after the outer slashes are gone: the closing one of ".git/" must not turn a name
        // pattern into a path pattern.
        pattern.wholePath = pattern.wholePath || glob.contains('/');
        pattern.glob = glob;
        m_compiled.push_back(pattern);
    }
}

QStringList SyncExclusions::parse(const QByteArray& text)
{
    QStringList patterns;
    for (const QByteArray& line : text.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        // A "#" opens a comment only at the start of a line, and then takes the whole line,
        // semicolons included. In "*.o; #x" the second part is a pattern.
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        for (const QByteArray& part : trimmed.split(';')) {
            const QByteArray pattern = part.trimmed();
            if (!pattern.isEmpty())
                patterns.append(QFile::decodeName(pattern));
        }
    }
    return patterns;
}

QStringList SyncExclusions::defaults()
{
    return {QStringLiteral("*.tmp"), QStringLiteral(".git/"), QStringLiteral("node_modules/")};
}

// Stops at the first pattern that matches. It judges this one path and not its parents: with
// "node_modules/", the file "node_modules/a.js" is not excluded by itself, so a caller must not go
// into an excluded folder.
bool SyncExclusions::excluded(const QByteArray& path, bool folder) const
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray name = slash < 0 ? path : path.mid(slash + 1);
    for (const Pattern& pattern : m_compiled) {
        if (pattern.foldersOnly && !folder)
            continue;
        const QByteArray& subject = pattern.wholePath ? path : name;
        if (::fnmatch(pattern.glob.constData(), subject.constData(), pattern.wholePath ? FNM_PATHNAME : 0) == 0)
            return true;
    }
    return false;
}

// The file name is the first 32 hex digits (128 bits) of a hash over the five values, so a change
// of any of them leads to another record.
QString syncRecordPath(const QString& server, const QString& user, int port, const QByteArray& localRoot,
                       const QByteArray& remoteRoot)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray& part :
         {server.toUtf8(), user.toUtf8(), QByteArray::number(port), localRoot, remoteRoot}) {
        // The length in front keeps the borders between the parts: "ab" and "c" are hashed as
        // "2:ab1:c", "a" and "bc" as "1:a2:bc". Plain joining would make them equal.
        hash.addData(QByteArray::number(part.size()) + ':');
        hash.addData(part);
    }
    // Beside the window's state file ($XDG_STATE_HOME/larkspan).
    const QString folder = stateFolderPath() + QStringLiteral("/sync/");
    return folder + QString::fromLatin1(hash.result().toHex().left(32)) + QStringLiteral(".state");
}

// All or nothing: one damaged line discards the whole record, so a caller does not plan with half
// of one.
std::optional<SyncRecord> readSyncRecord(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kRecordLimit)
        return std::nullopt;
    const QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.isEmpty() || lines.first() != kRecordHeader)
        return std::nullopt;
    SyncRecord record;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        // The line break that closes the last entry leaves an empty line at the end, which is
        // passed over here.
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split(' ');
        bool sizeOk = false, timeOk = false;
        // Splitting at blanks works because the writer percent-encodes the name: "a b.txt" is
        // stored as "a%20b.txt", and the line still has three fields.
        if (fields.size() != 3)
            return std::nullopt;
        const SyncRecord::File kept{fields.at(0).toLongLong(&sizeOk), fields.at(1).toLongLong(&timeOk)};
        const QByteArray name = QByteArray::fromPercentEncoding(fields.at(2));
        // A negative modification time is accepted, as files may be dated before 1970; a negative
        // size is not.
        if (!sizeOk || !timeOk || kept.size < 0 || name.isEmpty())
            return std::nullopt;
        record.files.insert(name, kept);
    }
    return record;
}

// The old record stays in place until the commit, so a failure on the way returns false and leaves
// it readable.
bool writeSyncRecord(const QString& path, const SyncRecord& record)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    QByteArray text = kRecordHeader + '\n';
    for (auto it = record.files.constBegin(); it != record.files.constEnd(); ++it) {
        // Encoding also covers line breaks, which a file name may hold and which would otherwise
        // split the entry. "/" can stay as it is, since the reader does not split on it.
        text += QByteArray::number(it.value().size) + ' ' + QByteArray::number(it.value().modified) + ' ' +
                it.key().toPercentEncoding("/") + '\n';
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Set on the temporary file before any content goes into it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(text);
    // A failed write is reported here too: the commit then drops the temporary file and returns
    // false.
    return file.commit();
}

// Works from one index per side and one sorted list of names, so a name on both sides is handled
// as a pair and the order of the actions does not depend on the order of the listings.
void planFolder(const SyncOptions& options,
                const QByteArray& folder,
                const std::vector<CompareEntry>& local,
                const std::vector<CompareEntry>& remote,
                std::vector<SyncAction>& actions,
                std::vector<QByteArray>& same,
                std::vector<SyncDescend>& descend)
{
    const SyncMode mode = options.mode;
    QHash<QByteArray, const CompareEntry*> localIndex, remoteIndex;
    QList<QByteArray> names;
    for (const CompareEntry& entry : local) {
        localIndex.insert(entry.name, &entry);
        names.append(entry.name);
    }
    for (const CompareEntry& entry : remote) {
        // A name already taken from the local side is not added again, or it would be planned
        // twice.
        if (!localIndex.contains(entry.name))
            names.append(entry.name);
        remoteIndex.insert(entry.name, &entry);
    }
    std::sort(names.begin(), names.end());

    const auto add = [&](SyncKind kind, SyncReason reason, const QByteArray& path, bool isFolder,
                         const CompareEntry* here, const CompareEntry* there) {
        // sideOf copies what the preview needs, so the actions may outlive the listings. Deletions
        // start ticked like the other kinds.
        SyncAction action{kind, reason, path, isFolder, sideOf(here), sideOf(there), kind != SyncKind::Conflict};
        actions.push_back(std::move(action));
    };

    for (const QByteArray& name : names) {
        const CompareEntry* here = findEntry(localIndex, name);
        const CompareEntry* there = findEntry(remoteIndex, name);
        // `folder` is empty or already ends with "/": "www/" and "a.txt" give "www/a.txt".
        const QByteArray path = folder + name;
        // Each name comes from at least one listing, so `there` is not null when `here` is.
        const bool isFolder = here != nullptr ? here->folder : there->folder;
        // When the kinds clash, the name is tested as a file and as a folder. With the pattern
        // "build/", a file here and a folder there, the first test misses and the second leaves
        // the pair out.
        if (options.exclusions.excluded(path, isFolder) ||
            (here && there && here->folder != there->folder && options.exclusions.excluded(path, !isFolder)))
            continue;
        if (here && there && here->folder != there->folder) {
            // A file on one side, a folder on the other: not decided here.
            add(SyncKind::Conflict, SyncReason::Conflict, path, here->folder, here, there);
            // No entry goes to `descend`, so nothing inside the folder of such a pair is planned.
            continue;
        }
        if (isFolder) {
            if (here && there) {
                // A folder on both sides needs no action of its own; only its content may differ.
                descend.push_back({path, true, true});
            } else if (here) {
                // One deletion stands for the whole folder. It is not descended into, so what it
                // holds is not listed singly.
                if (mode == SyncMode::HereLikeServer) {
                    if (options.deletions)
                        add(SyncKind::DeleteLocal, SyncReason::OnlyThere, path, true, here, nullptr);
                } else {
                    add(SyncKind::MakeRemoteFolder, SyncReason::Missing, path, true, here, nullptr);
                    // The sub-folder is planned later with an empty remote list, so its files come
                    // out as missing there.
                    descend.push_back({path, true, false});
                }
            } else {
                if (mode == SyncMode::ServerLikeHere) {
                    if (options.deletions)
                        add(SyncKind::DeleteRemote, SyncReason::OnlyThere, path, true, nullptr, there);
                } else {
                    add(SyncKind::MakeLocalFolder, SyncReason::Missing, path, true, nullptr, there);
                    descend.push_back({path, false, true});
                }
            }
            continue;
        }
        if (!there) {
            // Both-ways mode copies a file that one side lacks without asking the record, so a
            // file deleted on one side since the last synchronize comes back.
            if (mode != SyncMode::HereLikeServer)
                add(SyncKind::Upload, SyncReason::Missing, path, false, here, nullptr);
            else if (options.deletions)
                add(SyncKind::DeleteLocal, SyncReason::OnlyThere, path, false, here, nullptr);
            continue;
        }
        if (!here) {
            if (mode != SyncMode::ServerLikeHere)
                add(SyncKind::Download, SyncReason::Missing, path, false, nullptr, there);
            else if (options.deletions)
                add(SyncKind::DeleteRemote, SyncReason::OnlyThere, path, false, nullptr, there);
            continue;
        }
        planFile(options, path, *here, *there, add, same);
    }
}

} // namespace larkspan
