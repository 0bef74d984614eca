/*
 * Turns a list of sync actions into deletions and transfer runs, and reports the result as one
 * SyncOutcome. A single pass over the actions deletes local entries on the spot and sorts the
 * others into remote deletions, uploads and downloads. The remote deletions then go out as one
 * batch, followed by an upload run and a download run, each waited for. A failed deletion ends the
 * work before any transfer is queued, while a failed transfer doesn't hold back the other
 * direction.
 */
#include "transfer/syncqueue.h"

#include "browse/localpane.h"
#include "browse/presentation.h"
#include "browse/remotenav.h"
#include "browse/remotepane.h"
#include "fileops/localfs.h"
#include "fileops/remotetree.h"
#include "shell/activitylog.h"
#include "transfer/frmprog.h"
#include "transfer/transferprefs.h"

#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace larkspan
{

namespace
{

// Drops closing slashes but keeps a lone "/": "/a/b//" becomes "/a/b", and "/" stays as it is.
QByteArray withoutSlash(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

/// A local file or folder of the pair goes to the trash where the desktop has one on its disk,
/// else it is deleted (a folder with what it holds; links removed, never followed).
bool deleteLocal(const QByteArray& path, bool folder, QString& why)
{
    // A failed move to the trash falls through to the permanent deletion below.
    if (!localTrashFor(path).isEmpty() && QFile::moveToTrash(QFile::decodeName(path)))
        return true;
    int error = 0;
    if (folder ? removeLocalTree(path, &error) : ::unlink(path.constData()) == 0)
        return true;
    // removeLocalTree hands its error back through `error`; unlink leaves it in errno, which has
    // to be read before another call can change it.
    why = QString::fromLocal8Bit(std::strerror(folder ? error : errno));
    return false;
}

// Reads every folder in `rows` before deleting anything, so a folder that can't be read leaves the
// server untouched. `why` is set only when this returns false.
bool deleteRemote(RemotePane& remote, const QByteArray& remoteRoot, const std::vector<const SyncAction*>& rows,
                  QString& why)
{
    RemoteTree tree;
    for (const SyncAction* row : rows) {
        const QByteArray path = remoteRoot + row->path;
        if (!row->folder) {
            tree.files.push_back(path);
            continue;
        }
        RemoteTree inside;
        if (!readRemoteTree(remote, path + '/', inside)) {
            why = QStringLiteral("the server's folder \"%1\" could not be read whole").arg(displayName(path));
            return false;
        }
        // The folder itself before what it holds: the folders are removed deepest first.
        tree.folders.push_back(path);
        tree.files.insert(tree.files.end(), inside.files.begin(), inside.files.end());
        tree.folders.insert(tree.folders.end(), inside.folders.begin(), inside.folders.end());
    }
    if (tree.empty())
        return true;
    if (!deleteRemoteTree(remote, tree, transferPreferences().atOnce)) {
        why = QStringLiteral("a deletion on the server was refused or cancelled");
        return false;
    }
    return true;
}

/// One run of the transfer queue over `items` (all of one direction); true when every entry arrived.
bool runQueue(QWidget& window, TransferDirection direction, const std::vector<TransferItem>& items)
{
    if (items.empty())
        return true;
    QPointer<FrmProg> dialog = transferDialog(window, true);
    // The queue is emptied first so that lastRun() below answers for `items` alone.
    dialog->clearQueue();
    std::int64_t total = 0;
    for (const TransferItem& item : items) {
        total += item.size;
        dialog->appendEntry(item);
    }
    const bool upload = direction == TransferDirection::Upload;
    // The button's text also marks the queue's direction: queueSelection compares it to decide
    // whether leftover entries belong to the other side.
    dialog->Command3()->setText(upload ? QStringLiteral("Upload") : QStringLiteral("Download"));
    dialog->setSentCaption(upload ? QStringLiteral("Bytes send:") : QStringLiteral("Bytes received:"));
    dialog->setRunTotal(total);
    // The preview was the question: a target the user ticked is replaced without asking again.
    TransferPreferences& prefs = transferPreferences();
    const TransferPreferences saved = prefs;
    // Only the two answers are put back, on every way out, so a change to another preference made
    // while the window is live during the run is kept.
    const auto restore = qScopeGuard([&prefs, saved] {
        prefs.download = saved.download;
        prefs.upload = saved.upload;
    });
    prefs.download = ReplaceAnswer::Overwrite;
    prefs.upload = ReplaceAnswer::Overwrite;
    // The run works in the background; the deletions and the other direction wait for its end
    // (the window stays live meanwhile).
    dialog->runToEnd();
    // The dialog can be destroyed while runToEnd() waits; the QPointer is then null and the run
    // counts as not done.
    return dialog && dialog->lastRun().allDone();
}

} // namespace

SyncOutcome runSyncActions(QWidget& window,
                           LocalPane& local,
                           RemotePane& remote,
                           const QByteArray& localRoot,
                           const QByteArray& remoteRoot,
                           const std::vector<SyncAction>& actions)
{
    SyncOutcome outcome;
    // These point into `actions`, which must stay unchanged until deleteRemote has returned.
    std::vector<const SyncAction*> remoteDeletions;
    std::vector<TransferItem> uploads, downloads;
    for (const SyncAction& action : actions) {
        const QByteArray here = localRoot + action.path;
        const QByteArray there = remoteRoot + action.path;
        switch (action.kind) {
        case SyncKind::DeleteRemote:
            remoteDeletions.push_back(&action);
            break;
        case SyncKind::DeleteLocal: {
            QString why;
            if (!deleteLocal(withoutSlash(here), action.folder, why)) {
                outcome.failure = QStringLiteral("\"%1\" could not be deleted: %2").arg(displayName(here), why);
                LogLine(QStringLiteral(" > ") + outcome.failure);
                return outcome;
            }
            LogLine(QStringLiteral(" > Deleted here: ") + displayName(here));
            ++outcome.deleted;
            break;
        }
        case SyncKind::MakeRemoteFolder:
            uploads.push_back({TransferDirection::Upload, here, there, 0, true, true, false});
            break;
        case SyncKind::MakeLocalFolder:
            // Passing localRoot keeps the pair's root with the entry; left empty,
            // TransferRun::localRootOf would derive one from the target's own folder.
            downloads.push_back({TransferDirection::Download, there, here, 0, true, true, false, localRoot});
            break;
        case SyncKind::Upload:
            // A negative size counts as 0, so an entry with size -1 can't lower the run's total.
            uploads.push_back({TransferDirection::Upload, here, there, std::max<std::int64_t>(action.local.size, 0)});
            break;
        case SyncKind::Download:
            downloads.push_back({TransferDirection::Download, there, here,
                                 std::max<std::int64_t>(action.remote.size, 0), false, false, false, localRoot});
            break;
        case SyncKind::Conflict:
            break;
        }
    }
    QString why;
    if (!deleteRemote(remote, remoteRoot, remoteDeletions, why)) {
        outcome.failure = why;
        RemoteRefresh(remote);
        return outcome;
    }
    // Counts actions, not files: a remote folder holding ten files adds 1.
    outcome.deleted += int(remoteDeletions.size());
    outcome.transfersQueued = int(uploads.size() + downloads.size());
    // Both runs are made before their results are combined, so downloads go ahead even when an
    // upload failed. An empty list returns true, which lets a sync of deletions alone end with
    // allDone set.
    const bool uploaded = runQueue(window, TransferDirection::Upload, uploads);
    const bool downloaded = runQueue(window, TransferDirection::Download, downloads);
    outcome.allDone = uploaded && downloaded;
    if (!outcome.allDone)
        outcome.failure = QStringLiteral("not every transfer arrived");
    ListLocal(local);
    RemoteRefresh(remote);
    return outcome;
}

} // namespace larkspan
