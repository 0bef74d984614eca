#include "transfer/selection.h"

#include "browse/filelistmodel.h"
#include "browse/localpane.h"
#include "browse/nodetree.h"
#include "browse/presentation.h"
#include "browse/remotenav.h"
#include "browse/remotepane.h"
#include "session/sessionstate.h"
#include "shell/activitylog.h"
#include "shell/prompt.h"
#include "transfer/frmprog.h"

#include <QAbstractItemView>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QTreeView>
#include <QTreeWidgetItem>

#include <optional>

namespace larkspan
{

namespace
{

/// What differs between the two selections.
struct Direction
{
    QAbstractItemView* list;
    FileListModel* model;
    const char* openingLine;
    QString folderInLog; ///< written between the count and the name of each numbered line
    const char* nothingSelected;
};

/// The transfer window's texts for a run of one direction: its file-count line, its start
/// button, its sent figure.
struct RunCaptions
{
    QString countLine;
    QString start;
    QString sent;
};

RunCaptions captionsOf(TransferDirection direction)
{
    if (direction == TransferDirection::Download)
        return {QStringLiteral("File:             /"), QStringLiteral("Download"), QStringLiteral("Bytes received:")};
    return {QStringLiteral("Status:       /"), QStringLiteral("Upload"), QStringLiteral("Bytes send:")};
}

/// Sets the transfer window up for a run of `count` entries in `direction`.
void setUpRun(FrmProg& dialog, TransferDirection direction, int count)
{
    const RunCaptions captions = captionsOf(direction);
    dialog.countLine()->setText(captions.countLine + QString::number(count));
    dialog.Command3()->setText(captions.start);
    dialog.setSentCaption(captions.sent);
}

/// A folder chosen as a whole instead of the list's files: its path and where it goes.
struct ChosenFolder
{
    QByteArray source;
    QByteArray target;
    QString shown;
};

// Queues the selected files of the direction's list (or the chosen folder) in the transfer dialog
// and sets the dialog up for the run. Each entry keeps its source and target paths, fixed now:
// a later change of folder never changes where it goes. Null when the selection was refused (a
// message said why).
FrmProg* queueSelection(QWidget& window,
                        const Direction& d,
                        TransferDirection direction,
                        const std::optional<ChosenFolder>& folder,
                        const QByteArray& targetOverride = QByteArray())
{
    if (!session().connected()) {
        MsgBox(QStringLiteral("Not connected to any server!"), PromptIcon::Error);
        return nullptr;
    }
    if (!folder && !d.list->currentIndex().isValid()) {
        MsgBox(QString::fromLatin1(d.nothingSelected));
        return nullptr;
    }
    FrmProg* dialog = transferDialog(window, true);
    const QString caption = captionsOf(direction).start;
    // During a run the selection joins it (either direction): its figures stay the run's.
    const bool joining = dialog->isRunning();
    // The queue holds one direction: entries of one side are never run with the other's.
    if (!joining && dialog->queueCount() > 0 && dialog->Command3()->text() != caption) {
        LogLine(QStringLiteral(" > %1 file(s) queued for the other direction were taken off the queue.")
                    .arg(dialog->queueCount()));
        dialog->clearQueue();
    }
    // What an earlier run left (failed, cancelled, not tried) is run again only by the dialog's
    // start button: a new selection moves exactly what it selects.
    if (!joining && dialog->queueCount() > 0) {
        LogLine(QStringLiteral(" > %1 entries left from an earlier run were taken off the queue.")
                    .arg(dialog->queueCount()));
        dialog->clearQueue();
    }

    const QByteArray sourceFolder =
        direction == TransferDirection::Download ? session().strRemotePath : session().strLocalPath;
    const QByteArray targetFolder = !targetOverride.isEmpty() ? targetOverride
                                    : direction == TransferDirection::Download ? session().strLocalPath
                                                                               : session().strRemotePath;
    qint64 total = 0;
    int count = 0;
    LogLine(QString::fromLatin1(d.openingLine));
    QString numbered;
    // The list of the queue is built once for the whole selection, not once per entry.
    std::vector<QueueEntry> entries;
    if (folder) {
        ++count;
        numbered += QStringLiteral("1.) ") + folder->shown + QStringLiteral("\r\n");
        entries.push_back({direction, folder->source, folder->target, 0, true, false, false});
    }
    for (const int row : folder ? std::vector<int>() : selectedRows(*d.list, d.model->rowCount())) {
        const FileRow& file = d.model->rowAt(row);
        const qint64 size = file.bytesText.toLongLong();
        total += size;
        ++count;
        numbered += QString::number(count) + QStringLiteral(".) ") + d.folderInLog + file.name + QStringLiteral("\r\n");
        entries.push_back({direction, sourceFolder + file.rawName, targetFolder + file.rawName, size});
    }
    dialog->appendEntries(std::move(entries));
    // One write of the numbered lines: a selection of thousands of files does not re-lay the log
    // out once per line.
    if (!numbered.isEmpty())
        LogAppend(numbered);
    if (joining)
        return dialog;
    if (count > 0) {
        setUpRun(*dialog, direction, count);
    }
    dialog->setRunTotal(total);
    return dialog;
}

} // namespace

namespace
{

// The window the panes are in, over which the transfer dialog opens.
QWidget& dialogWindow(const LocalPane& local)
{
    return *local.ListView1()->window();
}

std::optional<ChosenFolder> remoteFolderChoice(const QByteArray& key, const QByteArray& into = QByteArray())
{
    const QByteArray name = baseName(key);
    if (key.isEmpty() || key == "/" || name.isEmpty())
        return std::nullopt;
    return ChosenFolder{key, (into.isEmpty() ? session().strLocalPath : into) + name, displayName(key)};
}

Direction downloadDirection(RemotePane& remote)
{
    return {remote.ListView2(),
            remote.remoteFiles(),
            " > Colecting informations about files:",
            displayName(session().strRemotePath),
            "No file selected!!"};
}

// Starts an upload run; the remote list shows what it put there once it has ended.
void startUpload(FrmProg& dialog, RemotePane& remote)
{
    QObject::connect(
        &dialog,
        &FrmProg::runFinished,
        &remote,
        [&remote] {
            if (session().connected())
                RemoteRefresh(remote);
        },
        Qt::SingleShotConnection);
    dialog.Command3_Click();
}

void runDownload(LocalPane& local, RemotePane& remote, const std::optional<ChosenFolder>& folder)
{
    QPointer<FrmProg> dialog =
        queueSelection(dialogWindow(local), downloadDirection(remote), TransferDirection::Download, folder);
    if (!dialog)
        return;
    // Whatever the run's outcome, the local list shows what is there once it has ended.
    QObject::connect(dialog, &FrmProg::runFinished, &local, [&local] { ListLocal(local); }, Qt::SingleShotConnection);
    dialog->Command3_Click();
}

} // namespace

void DownloadSelection(LocalPane& local, RemotePane& remote)
{
    // With the focus on the remote tree, its selected folder goes as a whole.
    std::optional<ChosenFolder> folder;
    if (remote.TView1()->hasFocus()) {
        if (const QTreeWidgetItem* node = remote.TView1()->selectedNode())
            folder = remoteFolderChoice(NodeTree::nodeKey(node));
    }
    runDownload(local, remote, folder);
}

void DownloadFolder(LocalPane& local, RemotePane& remote, const QByteArray& remoteFolder)
{
    const std::optional<ChosenFolder> folder = remoteFolderChoice(remoteFolder);
    if (folder)
        runDownload(local, remote, folder);
}

bool DownloadForDrag(LocalPane& local, RemotePane& remote, const QByteArray& remoteFolder, const QByteArray& localFolder)
{
    std::optional<ChosenFolder> folder;
    if (!remoteFolder.isEmpty()) {
        folder = remoteFolderChoice(remoteFolder, localFolder);
        if (!folder)
            return false;
    }
    QPointer<FrmProg> dialog = queueSelection(
        dialogWindow(local), downloadDirection(remote), TransferDirection::Download, folder, localFolder);
    if (!dialog)
        return false;
    // The file manager the files were dragged to shows them; a run that did not finish says so.
    dialog->setQuietCompletion(true);
    dialog->runToEnd();
    if (!dialog)
        return false;
    dialog->setQuietCompletion(false);
    return dialog->lastRun().allDone();
}

void UploadSelection(LocalPane& local, RemotePane& remote)
{
    // With a folder highlighted in the folder selector (and the focus there), that folder goes
    // as a whole.
    std::optional<ChosenFolder> folder;
    if (local.Dir1()->hasFocus()) {
        const QByteArray path = highlightedDir1Folder(local);
        const QByteArray name = baseName(path);
        if (!path.isEmpty() && path != "/" && !name.isEmpty())
            folder = ChosenFolder{path, session().strRemotePath + name, displayName(path)};
    }
    const Direction d{local.ListView1(),
                      local.localFiles(),
                      " > Colecting files information:",
                      QString(),
                      "No files selected!!"};
    QPointer<FrmProg> dialog = queueSelection(dialogWindow(local), d, TransferDirection::Upload, folder);
    if (!dialog)
        return;
    RemoteRefresh(remote);
    if (dialog)
        startUpload(*dialog, remote);
}

void UploadPaths(LocalPane& local, RemotePane& remote, const QList<QByteArray>& paths)
{
    if (!session().connected()) {
        MsgBox(QStringLiteral("Not connected to any server!"), PromptIcon::Error);
        return;
    }
    if (paths.isEmpty())
        return;
    FrmProg* dialog = transferDialog(dialogWindow(local), true);
    const bool joining = dialog->isRunning();
    if (!joining && dialog->queueCount() > 0) {
        LogLine(QStringLiteral(" > %1 entries left from an earlier run were taken off the queue.")
                    .arg(dialog->queueCount()));
        dialog->clearQueue();
    }
    LogLine(QStringLiteral(" > Colecting files information:"));
    QString numbered;
    qint64 total = 0;
    int count = 0;
    std::vector<QueueEntry> entries;
    for (const QByteArray& path : paths) {
        const QByteArray name = baseName(path);
        const QFileInfo info(QFile::decodeName(path));
        const bool isFolder = info.isDir();
        const qint64 size = isFolder ? 0 : info.size();
        total += size;
        ++count;
        numbered += QString::number(count) + QStringLiteral(".) ") + displayName(path) + QStringLiteral("\r\n");
        entries.push_back({TransferDirection::Upload, path, session().strRemotePath + name, size, isFolder});
    }
    dialog->appendEntries(std::move(entries));
    LogAppend(numbered);
    if (!joining) {
        setUpRun(*dialog, TransferDirection::Upload, count);
        dialog->setRunTotal(total);
    }
    startUpload(*dialog, remote);
}

FrmProg* RunQueueEntries(QWidget& window, const std::vector<TransferItem>& items)
{
    if (!session().connected() || items.empty())
        return nullptr;
    FrmProg* dialog = transferDialog(window, true);
    const bool joining = dialog->isRunning();
    if (!joining && dialog->queueCount() > 0)
        dialog->clearQueue();
    // A run starts in the direction of its first entry; those of the other direction join it.
    const TransferDirection first = items.front().direction;
    std::vector<TransferItem> later;
    qint64 total = 0;
    int count = 0;
    for (const TransferItem& item : items) {
        if (!joining && item.direction != first) {
            later.push_back(item);
            continue;
        }
        total += item.size;
        ++count;
        dialog->appendEntry(item);
    }
    if (!joining) {
        setUpRun(*dialog, first, count);
        dialog->setRunTotal(total);
        dialog->setContinuing(true);
    }
    dialog->Command3_Click();
    if (!later.empty() && dialog->isRunning()) {
        for (const TransferItem& item : later)
            dialog->appendEntry(item);
        dialog->Command3_Click();
    }
    return dialog;
}

} // namespace larkspan
