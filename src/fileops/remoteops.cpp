#include "fileops/remoteops.h"

#include "browse/filelistmodel.h"
#include "browse/nodetree.h"
#include "browse/presentation.h"
#include "browse/remotenav.h"
#include "session/namerules.h"
#include "session/sessionstate.h"
#include "session/wininet.h"
#include "shell/activitylog.h"
#include "shell/frmmain.h"
#include "shell/prompt.h"

#include <QApplication>
#include <QEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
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

// Runs one server request with the window marked busy. False when the session went away while it
// waited (the window was closed meanwhile): the command then ends without a word.
template <typename Request> bool runRequest(MainWindow& window, bool& result, Request request)
{
    {
        BusyScope busy(window);
        result = request(session().hConnection());
    }
    return session().connected();
}

// Runs the Delete key of a view: released, not a repeat of a held key, and not typed into an
// editor open in the view. Modifier keys do not matter.
class DeleteKeyFilter : public QObject
{
public:
    DeleteKeyFilter(MainWindow& window, QAbstractItemView* view, Operation operation)
        : QObject(&window), m_window(window), m_view(view), m_operation(operation)
    {
        view->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_view && event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // A key released in an editor open in the view (a name being renamed) reaches the view
            // when the editor leaves it: it is the editor's, not the list's.
            const QWidget* focus = QApplication::focusWidget();
            const bool inEditor = focus != nullptr && focus != m_view && m_view->isAncestorOf(focus);
            if (key->key() == Qt::Key_Delete && !key->isAutoRepeat() && !inEditor)
                m_window.runOperation(m_operation);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    MainWindow& m_window;
    QAbstractItemView* m_view;
    Operation m_operation;
};

} // namespace

void RemoteDeleteFiles(MainWindow& window)
{
    SessionState& state = session();
    if (!state.connected()) {
        MsgBox(QStringLiteral("Not connected to any server!"), PromptIcon::Error);
        return;
    }
    QTreeView* view = window.ListView2();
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
    const FileListModel& files = *window.remoteFiles();
    std::vector<QByteArray> paths;
    for (const int row : selectedRows(*view, files.rowCount()))
        paths.push_back(state.strRemotePath + files.rowAt(row).rawName);

    for (const QByteArray& path : paths) {
        LogLine(QStringLiteral(" > Deleting: ") + quoted(displayName(path)));
        bool deleted = false;
        if (!runRequest(window, deleted, [&path](HINTERNET connection) { return FtpDeleteFileA(connection, path); }))
            return;
        if (!deleted) {
            MsgBox(QStringLiteral("An error occured while deleting file!"), PromptIcon::Warning);
            LogLine(QStringLiteral(" > An error occured while deleting file!"));
            return;
        }
        LogLine(QStringLiteral(" > OK"));
    }
    RemoteRefresh(window);
}

void RemoteNewFolder(MainWindow& window)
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
        if (!runRequest(
                window, created, [&path](HINTERNET connection) { return FtpCreateDirectoryA(connection, path); }))
            return;
        if (!created) {
            MsgBox(QStringLiteral("An error osccured while creating folder!"), PromptIcon::Warning);
            LogLine(QStringLiteral(" > An error osccured while creating folder!"));
            return;
        }
        LogLine(QStringLiteral(" > Folder created."));
        RemoteRefresh(window);
    } catch (...) {
    }
}

void RemoteRemoveFolder(MainWindow& window)
{
    if (!session().connected()) {
        MsgBox(QStringLiteral("Not connected to any Server!"), PromptIcon::Error);
        return;
    }
    NodeTree* tree = window.TView1();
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
    if (MsgBox(QStringLiteral("Are you sure to remove this folder: ") + quoted(text) + QStringLiteral("? \r\n"),
               PromptIcon::Question,
               PromptButtons::YesNo) != PromptAnswer::Yes)
        return;

    // The parent's key keeps the "/" in front of the folder's own name ("/" below the top).
    const QByteArray parentKey = folderPath.left(folderPath.lastIndexOf('/') + 1);

    LogLine(QStringLiteral(" > Sending request to remove folder: ") + quoted(nodeFullPath(node)));
    bool removed = false;
    if (!runRequest(window, removed, [&folderPath](HINTERNET connection) {
            return FtpRemoveDirectoryA(connection, folderPath);
        }))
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
    RemoteRefresh(window);
}

void InstallRemoteOpsKeys(MainWindow& window)
{
    new DeleteKeyFilter(window, window.ListView2(), Operation::RemoteDeleteFiles);
    new DeleteKeyFilter(window, window.TView1(), Operation::RemoteRemoveFolder);
}

} // namespace larkspan
