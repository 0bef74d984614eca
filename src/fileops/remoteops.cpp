#include "fileops/remoteops.h"

#include "browse/filelistmodel.h"
#include "browse/nodetree.h"
#include "browse/presentation.h"
#include "browse/remotenav.h"
#include "browse/remotepane.h"
#include "fileops/remotetree.h"
#include "session/namerules.h"
#include "session/sessionstate.h"
#include "session/wininet.h"
#include "shell/activitylog.h"
#include "shell/busy.h"
#include "shell/prompt.h"
#include "transfer/transferprefs.h"

#include <QItemSelectionModel>
#include <QStringList>
#include <QTreeView>
#include <QTreeWidgetItem>

#include <vector>

namespace larkspan
{

namespace
{

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The node's path as the tree shows it: the texts from the top node down, joined by backslashes
// ("..\pub\incoming").
QString nodeFullPath(const QTreeWidgetItem* node)
{
    QStringList texts;
    for (const QTreeWidgetItem* n = node; n != nullptr; n = n->parent())
        texts.prepend(n->text(0));
    return texts.join(QLatin1Char('\\'));
}

// Runs one server request with the pane's window marked busy. False when the session went away while it
// waited (the window was closed meanwhile): the command then ends without a word.
template <typename Request> bool runRequest(RemotePane& pane, bool& result, Request request)
{
    {
        BusyScope busy(pane.busy());
        result = request(session().hConnection());
    }
    return session().connected();
}

// The one question before a folder is deleted with what it holds.
QString wholeFolderQuestion(const QString& name, const RemoteTree& content)
{
    return QStringLiteral("The folder %1 holds %2 file(s) and %3 folder(s). Delete the folder with "
                          "everything in it from the server?")
        .arg(quoted(name))
        .arg(content.files.size())
        .arg(content.folders.size());
}

} // namespace

void RemoteDeleteFiles(RemotePane& pane)
{
    SessionState& state = session();
    if (!state.connected()) {
        MsgBox(QStringLiteral("Not connected to any server!"), PromptIcon::Error);
        return;
    }
    QTreeView* view = pane.ListView2();
    if (!view->currentIndex().isValid()) {
        MsgBox(QStringLiteral("No file is selected to be deleted!!"), PromptIcon::Information);
        return;
    }
    if (MsgBox(QStringLiteral("Are you sure to delete all of these files?"),
               PromptIcon::Question,
               PromptButtons::YesNo) != PromptAnswer::Yes)
        return;

    LogLine(QStringLiteral(" > Sending request."));

    // The list does not change during the walk; take the selected names once, in list order.
    const FileListModel& files = *pane.remoteFiles();
    std::vector<QByteArray> paths;
    for (const int row : selectedRows(*view, files.rowCount()))
        paths.push_back(state.strRemotePath + files.rowAt(row).rawName);

    for (const QByteArray& path : paths) {
        LogLine(QStringLiteral(" > Deleting: ") + quoted(displayName(path)));
        bool deleted = false;
        if (!runRequest(pane, deleted, [&path](HINTERNET connection) { return FtpDeleteFileA(connection, path); }))
            return;
        if (!deleted) {
            MsgBox(QStringLiteral("An error occured while deleting file!"), PromptIcon::Warning);
            LogLine(QStringLiteral(" > An error occured while deleting file!"));
            return;
        }
        LogLine(QStringLiteral(" > OK"));
    }
    RemoteRefresh(pane);
}

void RemoteNewFolder(RemotePane& pane)
{
    // Runs as a whole under a catch-all: an unexpected failure ends the command quietly and the
    // program carries on.
    try {
        SessionState& state = session();
        if (!state.connected()) {
            MsgBox(QStringLiteral("Not connected to any server"), PromptIcon::Error);
            return;
        }
        const QString name = InputBox(QStringLiteral("Type name for the new folder"), QStringLiteral("New Folder"));
        if (name.isEmpty())
            return;
        // The name is sent as typed, but it must stay one name inside the current folder.
        if (const QString problem = nameProblem(name, NameUse::RemoteFolder); !problem.isEmpty()) {
            MsgBox(problem, PromptIcon::Warning);
            return;
        }
        const QByteArray path = state.strRemotePath + name.toUtf8();
        LogLine(QStringLiteral(" > Sending request to create folder: ") + quoted(displayName(path)));
        bool created = false;
        if (!runRequest(pane, created, [&path](HINTERNET connection) { return FtpCreateDirectoryA(connection, path); }))
            return;
        if (!created) {
            MsgBox(QStringLiteral("An error osccured while creating folder!"), PromptIcon::Warning);
            LogLine(QStringLiteral(" > An error osccured while creating folder!"));
            return;
        }
        LogLine(QStringLiteral(" > Folder created."));
        RemoteRefresh(pane);
    } catch (...) {
    }
}

void RemoteRemoveFolder(RemotePane& pane)
{
    if (!session().connected()) {
        MsgBox(QStringLiteral("Not connected to any Server!"), PromptIcon::Error);
        return;
    }
    NodeTree* tree = pane.TView1();
    QTreeWidgetItem* node = tree->selectedNode();
    if (node == nullptr)
        return;
    const QString text = node->text(0);
    // The folder is the selected node's own (its key less the closing "/"): the one named in the
    // question is the one removed.
    const QByteArray folderPath = NodeTree::nodeKey(node).chopped(1);
    if (text == QLatin1String("..") || folderPath.isEmpty()) {
        MsgBox(QStringLiteral("This is the root folder that can not be removed!"), PromptIcon::Warning);
        return;
    }
    // A folder that holds files or folders is read whole and deleted with its content after one
    // question naming what it holds. One the panes show empty (its files listed, no sub-folder
    // node) goes the plain way, and the server has the last word.
    const bool shownEmpty = NodeTree::nodeKey(node) == session().strRemotePath && node->childCount() == 0 &&
                            pane.remoteFiles()->rowCount() == 0;
    RemoteTree content;
    if (!shownEmpty) {
        // Input is dropped while the folder is read, so the node stays the one chosen.
        if (!readRemoteTree(pane, NodeTree::nodeKey(node), content) || tree->selectedNode() != node)
            return;
    }
    const QStringList wholeFolderChoices{QStringLiteral("&Delete all"), QStringLiteral("Cancel")};
    if (!content.empty()) {
        if (ChoiceBox(wholeFolderQuestion(text, content), wholeFolderChoices, 1) != 0)
            return;
    } else if (MsgBox(QStringLiteral("Are you sure to remove this folder: ") + quoted(text) + QStringLiteral("? \r\n"),
                      PromptIcon::Question,
                      PromptButtons::YesNo) != PromptAnswer::Yes) {
        return;
    }

    // The parent's key keeps the "/" in front of the folder's own name ("/" below the top).
    const QByteArray parentKey = folderPath.left(folderPath.lastIndexOf('/') + 1);

    LogLine(QStringLiteral(" > Sending request to remove folder: ") + quoted(nodeFullPath(node)));
    if (!content.empty() && !deleteRemoteTree(pane, content, transferPreferences().atOnce)) {
        // What is left shows as it is.
        if (session().connected())
            RemoteRefresh(pane);
        return;
    }
    bool removed = false;
    if (!runRequest(
            pane, removed, [&folderPath](HINTERNET connection) { return FtpRemoveDirectoryA(connection, folderPath); }))
        return;
    if (!removed) {
        MsgBox(QStringLiteral("An error occured! Make sure that folder contains no files"), PromptIcon::Warning);
        LogLine(QStringLiteral(" > An error occured while removing folder!"));
        return;
    }
    LogLine(QStringLiteral(" > Request accomplished successfuly."));

    // The parent becomes the selected node, so that the refresh lists it and drops the removed
    // folder's node; without a parent node the refresh runs on the node selected before.
    if (QTreeWidgetItem* parent = tree->findNode(parentKey)) {
        tree->setCurrentItem(parent);
        tree->scrollToItem(parent);
    }
    RemoteRefresh(pane);
}

} // namespace larkspan
