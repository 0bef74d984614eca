// The walk of a selection: queued folders read (remote over the run's connections, local from the
// disk) into the folders to create and the files to move, in order, and the folders created.

#include "transfer/transferrun.h"

#include "browse/presentation.h"
#include "transfer/localfile.h"
#include "transfer/localtarget.h"
#include "transfer/runsupport.h"

#include <QScopeGuard>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <sys/stat.h>

namespace larkspan
{

using namespace runsupport;

// Fills one plan entry from one queue item: the items that can be carried out as they stand, in
// order, and for a remote folder the index of its root in m_walk. A local folder is complete on
// return. For a remote one the entry holds just the folder itself; its content comes later through
// readNode and flattenNode. False comes from walkLocal alone, and a failure there other than a
// cancel is in the summary already.
bool TransferRun::planEntry(const TransferItem& item, PlanEntry& entry)
{
    // A remote folder becomes a folder to read; a local one is read here at once (no network to
    // wait on).
    if (!item.folder || item.makeOnly) {
        entry.items.push_back(item);
        return true;
    }
    // The folder goes in front of its content, so that it exists before a file is put into it.
    // With makeOnly set it counts as a plain item and is not walked again.
    TransferItem top = item;
    top.makeOnly = true;
    entry.items.push_back(top);
    if (item.direction == TransferDirection::Upload)
        return walkLocal(withSlash(item.source), withSlash(item.target), entry.items, 0);
    // The index is taken before the push, so it is that of the new node. An index stays valid
    // while m_walk grows. The node starts at depth 0 in state 0, waiting; 1 means being read and 2
    // done.
    entry.node = int(m_walk.size());
    m_walk.push_back({withSlash(item.source), withSlash(item.target), 0, 0, {}, {}});
    return true;
}

// Builds m_plan with one entry per queue item; a cancel leaves it short. planEntry's result is not
// needed here: a local folder that failed is recorded by walkLocal, and the other items stay in
// the plan.
void TransferRun::seedWalk()
{
    // The queue's entries in order; their remote folders are read by any lane.
    for (const TransferItem& item : m_items) {
        if (m_cancelled || m_host.cancelRequested())
            return;
        PlanEntry entry;
        planEntry(item, entry);
        m_plan.push_back(std::move(entry));
    }
}

// The walk for a single connection: everything ends up in one flat list in the order of the queue.
// False means cancelled; a folder that could not be read is in the summary, and the walk goes on
// with the next item.
bool TransferRun::expand(std::vector<TransferItem>& work)
{
    // One entry after the other over the session's connection, each folder read in full (its
    // sub-folders in order, depth first) before the next.
    for (const TransferItem& item : m_items) {
        if (m_host.cancelRequested() || m_cancelled)
            return false;
        // Node indexes count from 0 again for each item. The tree before this one can go, as
        // flattenNode has already moved its files into work.
        m_walk.clear();
        PlanEntry entry;
        bool ok = planEntry(item, entry);
        if (entry.node >= 0)
            ok = readTree(m_primary, entry.node);
        // The folder to create comes before the files and sub-folders that flattenNode adds below.
        work.insert(work.end(), entry.items.begin(), entry.items.end());
        if (entry.node >= 0)
            flattenNode(entry.node, work);
        if (!ok && (m_host.cancelRequested() || m_cancelled))
            return false;
    }
    m_walk.clear();
    return true;
}

// Reads one folder into its node and appends its sub-folders to m_walk as waiting nodes. flush
// runs once the listing call is back, whether it succeeded or not, and before the result is
// stored. The return value says whether the listing was read in full.
bool TransferRun::readNode(Lane& lane, std::size_t index, const std::function<void()>& flush)
{
    // Set before the network calls, during which other lanes may look for work: a node still in
    // state 0 would be read twice.
    m_walk[index].state = 1;
    const WalkNode node = m_walk[index]; // the list may grow while this one is read
    RemoteListing listing;
    const bool read = listRemote(lane, node.remote, node.local, node.depth, listing);
    flush();
    std::vector<int> children;
    for (const auto& [remote, local] : listing.folders) {
        // The child's index is the size before the push. With 3 nodes in the list and two
        // sub-folders found, the children are 3 and 4.
        children.push_back(int(m_walk.size()));
        m_walk.push_back({remote, local, node.depth + 1, 0, {}, {}});
    }
    // The node is looked up again by index, since the pushes above may have moved the list's
    // elements.
    m_walk[index].files = std::move(listing.files);
    m_walk[index].children = std::move(children);
    // Set after a failed listing too, or walkTurns would wait for this node without end. The
    // children already stand in state 0 by now, so the walk cannot look finished while they are
    // unread.
    m_walk[index].state = 2;
    return read;
}

// Reads a node and then its sub-folders, depth first, over one lane. A sub-folder that fails does
// not change the result: listRemote has recorded it, and its siblings are still read.
bool TransferRun::readTree(Lane& lane, int index)
{
    if (!readNode(lane, std::size_t(index), [] {}))
        return false;
    // A copy, because reading the children adds nodes to m_walk and could leave a reference into
    // it dangling.
    const std::vector<int> children = m_walk[std::size_t(index)].children;
    for (const int child : children) {
        if (m_host.cancelRequested())
            return false;
        readTree(lane, child);
    }
    return !m_host.cancelRequested();
}

// Run by the lanes side by side on the shared m_walk: each takes the first waiting folder, until
// none is waiting and none can still appear.
void TransferRun::walkTurns(Lane& lane, const std::function<void()>& flush)
{
    // Bounded: each turn reads a folder, waits a moment for the others, or ends.
    for (int turn = 0; turn < 1000000; ++turn) {
        if (m_cancelled || m_host.cancelRequested())
            return;
        const auto pending = std::find_if(m_walk.begin(), m_walk.end(), [](const WalkNode& n) { return n.state == 0; });
        if (pending == m_walk.end()) {
            // No waiting folder is not yet the end. While seedWalk is still adding entries, or
            // another lane has a folder in state 1, new sub-folders may come; a lane that left now
            // would leave them to the others.
            const bool busy =
                !m_seeded || std::any_of(m_walk.begin(), m_walk.end(), [](const WalkNode& n) { return n.state == 1; });
            if (!busy)
                return;
            if (!inet::LaneSet::sleep(5))
                return;
            continue;
        }
        readNode(lane, std::size_t(pending - m_walk.begin()), flush);
    }
}

// Appends what a node holds to work; the caller has already added the folder itself. For a folder
// with files x and y and a sub-folder b holding z, the result is x, y, b, b/z. The files are moved
// out, so a second call on the node would yield none of them.
void TransferRun::flattenNode(int index, std::vector<TransferItem>& work)
{
    // The order of a walk one folder after the other: the folder's files, then each sub-folder
    // (to create) with what it holds.
    WalkNode& node = m_walk[std::size_t(index)];
    work.insert(work.end(), std::make_move_iterator(node.files.begin()), std::make_move_iterator(node.files.end()));
    node.files = {};
    for (const int child : node.children) {
        const WalkNode& sub = m_walk[std::size_t(child)];
        work.push_back(
            {TransferDirection::Download, withoutSlash(sub.remote), withoutSlash(sub.local), 0, true, true, true});
        flattenNode(child, work);
    }
}

void TransferRun::tooDeep(TransferHost& host, const TransferItem& folder)
{
    // What lies below the bound is not transferred, and the run says so: it never ends as
    // completed with files left out.
    const QString reason =
        QStringLiteral("the folder lies deeper than %1 folders; what it holds was not transferred").arg(depthLimit());
    host.logLine(QStringLiteral(" > Not entered: %1: %2").arg(quoted(displayName(folder.source)), reason));
    m_summary.failed.push_back({folder, reason});
    m_summary.left.push_back(folder);
}

bool TransferRun::listRemote(
    Lane& lane, const QByteArray& folder, const QByteArray& localFolder, int depth, RemoteListing& listing)
{
    lane.host->logLine(QStringLiteral(" > Entering folder: ") + displayName(folder));
    // The selected folder has depth 0, so with a limit of 3 the depths 0 to 3 are read and a
    // folder at depth 4 is reported.
    if (depth > depthLimit()) {
        tooDeep(*lane.host, {TransferDirection::Download, folder, localFolder, 0, true, false, true});
        return false;
    }
    WIN32_FIND_DATAA data;
    // Names and the pattern are appended to the folder as it is, so both folder paths must end in
    // a slash.
    HINTERNET find = FtpFindFirstFileA(lane.connection, folder + "*.*", &data, INTERNET_FLAG_RELOAD, 0);
    const auto closeFind = qScopeGuard([find] {
        if (find)
            InternetCloseHandle(find);
    });
    if (!find) {
        const DWORD error = InternetGetLastError();
        if (error == ERROR_INTERNET_LISTING_TOO_LONG) {
            return listingFailed(lane,
                                 folder,
                                 localFolder,
                                 QStringLiteral("its listing is longer than %1 MiB")
                                     .arg(InternetGetSettings().listingLimitBytes / (1024 * 1024)));
        }
        // ERROR_NO_MORE_FILES means an empty folder: the handle is null, the loop below does not
        // run, and the listing is returned empty as a success.
        if (error != ERROR_NO_MORE_FILES)
            return listingFailed(lane, folder, localFolder, QString());
    }
    // The entries are taken one at a time, not copied first. What the run keeps of all its
    // listings is bounded: past the bound the folder is left out.
    std::int64_t kept = 0, added = 0;
    bool more = find != nullptr;
    for (int i = 0; more && i < 10000000; ++i, more = InternetFindNextFileA(find, &data)) {
        const QByteArray remote = folder + data.cFileName;
        const QByteArray local = localFolder + data.cFileName;
        // Counted at once: the lanes reading other folders meanwhile see it.
        const std::int64_t cost = std::int64_t(sizeof(TransferItem)) + remote.size() + local.size() + kPathOverhead;
        // kept is this folder's share of m_listed, remembered so that it can be given back if the
        // folder is dropped.
        kept += cost;
        m_listed += cost;
        if (m_listed > transferListingBudget()) {
            // Giving the share back leaves room for smaller folders. With a budget of 100 and 80
            // held by others, a folder that reaches 21 is dropped and m_listed returns to 80.
            m_listed -= kept;
            listing = RemoteListing();
            return listingFailed(lane,
                                 folder,
                                 localFolder,
                                 QStringLiteral("the run's folders hold more entries than it keeps at once (%1 MiB); "
                                                "this folder was left out")
                                     .arg(transferListingBudget() / (1024 * 1024)));
        }
        // False here means a cancel, not a bad entry, so no failure is recorded for the folder.
        if (!takeEntry(lane, data, remote, local, listing, added)) {
            m_listed -= kept;
            return false;
        }
    }
    // Added once the whole folder has been taken, so the files of a folder that was left out do
    // not raise the run's total.
    m_total += added;
    return true;
}

// Records a folder that could not be listed, both as failed and as left over. The item is not
// make-only, so planEntry would read it as a whole folder. The result is false in every case,
// which lets the caller return it directly.
bool TransferRun::listingFailed(Lane& lane,
                                const QByteArray& folder,
                                const QByteArray& localFolder,
                                const QString& reason)
{
    lane.host->logLine(QStringLiteral(" > The folder could not be read: ") + quoted(displayName(folder)) +
                       (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
    TransferItem failed{TransferDirection::Download, folder, localFolder, 0, true, false, true};
    m_summary.failed.push_back({failed, reason.isEmpty() ? QStringLiteral("the folder could not be read") : reason});
    m_summary.left.push_back(failed);
    return false;
}

bool TransferRun::takeEntry(Lane& lane,
                            const WIN32_FIND_DATAA& e,
                            const QByteArray& remote,
                            const QByteArray& local,
                            RemoteListing& listing,
                            std::int64_t& added)
{
    const bool isFolder = (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool isLink = (e.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    std::int64_t size = e.nFileSize;
    if (isLink) {
        // A link to a file is copied as that file; a link to a folder is never followed, so no
        // loop is possible.
        std::int64_t modified = -1;
        // The size in the listing may be that of the link itself, so the server is asked for the
        // target's. A link for which it gives no file information is passed over like one to a
        // folder.
        if (isFolder || !remoteFileInfo(lane.connection, remote, size, modified)) {
            // A cancel also makes the query fail, so it is checked before the link is judged.
            if (lane.host->cancelRequested())
                return false;
            lane.host->logLine(QStringLiteral(" > Not following the link to a folder: ") + displayName(remote));
            return true;
        }
    } else if (isFolder) {
        listing.folders.emplace_back(remote + '/', local + '/');
        return true;
    }
    // A size that is not known may be negative; it counts as 0, so that it cannot lower the total.
    listing.files.push_back(
        {TransferDirection::Download, remote, local, std::max<std::int64_t>(size, 0), false, false, true});
    added += std::max<std::int64_t>(size, 0);
    return true;
}

// The local counterpart of listRemote and flattenNode in one: files first, then each sub-folder
// followed by its content. Both paths must end in a slash. A sub-folder that fails is recorded in
// the summary and does not make the result false; a cancel does.
bool TransferRun::walkLocal(const QByteArray& folder,
                            const QByteArray& remoteFolder,
                            std::vector<TransferItem>& work,
                            int depth)
{
    m_host.logLine(QStringLiteral(" > Entering folder: ") + displayName(folder));
    if (depth > depthLimit()) {
        tooDeep(m_host,
                {TransferDirection::Upload, withoutSlash(folder), withoutSlash(remoteFolder), 0, true, false, true});
        return false;
    }
    DIR* d = ::opendir(folder.constData());
    if (!d) {
        // errno is read first, before another call can change it.
        const QString reason = systemErrorText(errno);
        m_host.logLine(
            QStringLiteral(" > The folder could not be read: %1: %2").arg(quoted(displayName(folder)), reason));
        TransferItem failed{
            TransferDirection::Upload, withoutSlash(folder), withoutSlash(remoteFolder), 0, true, false, true};
        m_summary.failed.push_back({failed, reason});
        m_summary.left.push_back(failed);
        return false;
    }
    // The names are collected and the directory closed before going deeper, so no descriptor stays
    // open per level. Sorting gives the same order on each run, which readdir does not promise.
    std::vector<QByteArray> names;
    for (int i = 0; i < 10000000; ++i) {
        const dirent* e = ::readdir(d);
        if (!e)
            break;
        const QByteArray name(e->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    std::vector<QByteArray> folders;
    for (const QByteArray& name : names) {
        const QByteArray local = folder + name;
        struct stat st;
        // lstat does not follow a link, so a link to a folder is seen as a link and cannot lead
        // the walk into a loop.
        if (::lstat(local.constData(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            struct stat target;
            if (::stat(local.constData(), &target) != 0 || !S_ISREG(target.st_mode)) {
                m_host.logLine(QStringLiteral(" > Not following the link to a folder: ") + displayName(local));
                continue;
            }
            // From here on the file behind the link counts: st_size would otherwise be the length
            // of the link's path.
            st = target;
        }
        if (S_ISDIR(st.st_mode)) {
            folders.push_back(name);
            continue;
        }
        // Opening a pipe, for instance, could wait forever for a writer.
        if (!S_ISREG(st.st_mode)) {
            m_host.logLine(QStringLiteral(" > Skipped, not a regular file: ") + displayName(local));
            continue;
        }
        work.push_back({TransferDirection::Upload, local, remoteFolder + name, st.st_size, false, false, true});
        m_total += st.st_size;
    }
    for (const QByteArray& name : folders) {
        if (m_host.cancelRequested())
            return false;
        // Added before the walk into it, so the folder is created on the server even if its
        // content cannot be read.
        work.push_back({TransferDirection::Upload, folder + name, remoteFolder + name, 0, true, true, true});
        walkLocal(folder + name + '/', remoteFolder + name + '/', work, depth + 1);
    }
    return !m_host.cancelRequested();
}

// Creates one folder, on the disk or on the server. A folder that exists already counts as success
// on both sides, so a repeated run can go on into it.
TransferRun::Outcome TransferRun::makeFolder(Lane& lane, const TransferItem& item)
{
    if (item.direction == TransferDirection::Download) {
        // Made in its parent, opened from the chosen folder down without following a link; a
        // link that has the folder's name is not a folder. What the folder would hold is not tried.
        const QByteArray name = baseName(item.target);
        // Set when a folder above this one has failed. This one then fails without a try and joins
        // m_failedFolders itself.
        const QString blocked = blockedByFolder(item);
        LocalFolder parent;
        int error = 0;
        if (!blocked.isEmpty()) {
            lane.failReason = QStringLiteral("not tried: ") + blocked;
        } else if (!parent.open(localRootOf(item), folderPart(item.target))) {
            error = parent.error();
        } else if (::mkdirat(parent.fd(), name.constData(), 0777) == 0) {
            lane.host->logLine(QStringLiteral(" > Folder created: ") + displayName(item.target));
            return Outcome::Moved;
        } else {
            // Saved before localStatAt, whose own calls may change errno.
            error = errno;
            const LocalStat there = localStatAt(parent.fd(), name);
            if (error == EEXIST && there.folder)
                return Outcome::Moved;
            // Something that is neither a folder nor a regular file, such as a link, is reported
            // as ELOOP; a regular file of that name keeps EEXIST.
            if (error == EEXIST && there.exists && !there.regular)
                error = ELOOP;
        }
        m_failedFolders.insert(withSlash(withoutSlash(item.target)));
        // The blocked case has set its reason already. A text still there from before would be
        // kept as well, so failReason must be empty on entry.
        if (lane.failReason.isEmpty())
            lane.failReason = folderErrorText(error);
        lane.host->logLine(QStringLiteral(" > Can't create the local folder %1: %2! What it holds is not tried.")
                               .arg(quoted(displayName(item.target)), lane.failReason));
        return Outcome::Failed;
    }
    if (FtpCreateDirectoryA(lane.connection, item.target)) {
        lane.host->logLine(QStringLiteral(" > Folder created: ") + displayName(item.target));
        // upload() takes a folder noted here as empty and sends straight to the final name without
        // asking for a target. A folder that was there already is therefore not noted: it may hold
        // files.
        m_createdRemote.insert(withSlash(item.target));
        return Outcome::Moved;
    }
    // A cancel can be why the call failed, so it is checked before the server is blamed.
    if (lane.host->cancelRequested())
        return cancelled(lane, QStringLiteral("No further file was tried."));
    // A folder that is there already is used as it is.
    if (FtpSetCurrentDirectoryA(lane.connection, item.target))
        return Outcome::Moved;
    lane.failReason = QStringLiteral("the server refused to create the folder");
    lane.host->logLine(
        QStringLiteral(" > Can't create the folder %1 on the server!").arg(quoted(displayName(item.target))));
    return Outcome::Failed;
}

} // namespace larkspan
