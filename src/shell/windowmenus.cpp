/*
 * Each menu item built here stores its operation and, when triggered, passes it to the caller's
 * `run` function, so the menus carry out no commands themselves. Just before a menu opens, a
 * handler looks at the view's selection and switches off deleting and transferring for the root
 * folder. The two functions for opening a folder compare the selected folder with the one already
 * open and open it only when they differ. Their results mean different things, so callers must not
 * treat them alike.
 */
#include "shell/windowmenus.h"

#include "browse/localpane.h"
#include "browse/nodetree.h"
#include "browse/remotenav.h"
#include "browse/remotepane.h"
#include "session/sessionstate.h"

#include <QAction>
#include <QMenu>
#include <QTreeWidgetItem>

namespace larkspan
{

// True means only that a node is selected. It doesn't promise that the folder was opened.
bool openSelectedRemoteFolder(RemotePane& pane)
{
    const QTreeWidgetItem* node = pane.TView1()->selectedNode();
    if (node == nullptr)
        return false;
    // The node labelled ".." stands for the server's root, so its path is "/" and not its node
    // key.
    const QByteArray path = node->text(0) == QStringLiteral("..") ? QByteArrayLiteral("/") : NodeTree::nodeKey(node);
    // A folder that is already current is not opened again, and without a connection the tree is
    // left alone.
    if (path != session().strRemotePath && session().connected())
        OpenRemoteFolder(pane);
    return true;
}

// Unlike the remote function, this one checks the outcome, so true means that the highlighted
// folder is now the open one.
bool openHighlightedLocalFolder(LocalPane& pane)
{
    // The path is taken before anything opens, so the last line compares with the folder that was
    // asked for, even if opening moves the highlight.
    const QByteArray folder = highlightedDir1Folder(pane);
    if (folder.isEmpty())
        return false;
    if (folder != Dir1Path(pane))
        OpenDir1Item(pane);
    // Dir1Path is read again: if opening failed, it still names the former folder and the result
    // is false.
    return folder == Dir1Path(pane);
}

namespace
{

// The caption may hold a tab: the menu draws the text after it in the shortcut column, as with
// "F5" below, but no key is bound by it.
QAction* addItem(QMenu* menu,
                 const char* name,
                 const QString& caption,
                 Operation operation,
                 const std::function<void(Operation)>& run)
{
    QAction* action = menu->addAction(caption);
    action->setObjectName(QString::fromLatin1(name));
    action->setData(static_cast<int>(operation));
    // The lambda keeps its own copy of `run`, because the reference ends with the caller's
    // function while the items live on. With the menu as context, the connection ends when the
    // menu does.
    QObject::connect(action, &QAction::triggered, menu, [run, operation] { run(operation); });
    return action;
}

} // namespace

FolderMenus buildFolderMenus(QWidget& window,
                             LocalPane& local,
                             RemotePane& remote,
                             const std::function<void(Operation)>& run)
{
    // The folder views' own menus. Each names its commands for what they act on, and shows a key
    // only where that key does the same in the view (Delete removes the folder in both).
    auto* tree = new QMenu(&window);
    tree->setObjectName(QStringLiteral("TView1Menu"));
    tree->setTitle(QStringLiteral("Server folder"));
    addItem(tree, "treeOpen", QStringLiteral("&Open"), Operation::RemoteOpenFolder, run);
    addItem(tree, "treeRefresh", QStringLiteral("&Refresh\tF5"), Operation::RemoteRefresh, run);
    tree->addSeparator();
    addItem(tree, "treeNewFolder", QStringLiteral("&New Folder"), Operation::RemoteFolderNew, run);
    QAction* treeDelete =
        addItem(tree, "treeDelete", QStringLiteral("&Delete Folder\tDel"), Operation::RemoteRemoveFolder, run);
    QAction* treeDownload =
        addItem(tree, "treeDownload", QStringLiteral("Do&wnload Folder"), Operation::RemoteFolderDownload, run);
    // The server's root can be neither removed nor downloaded whole.
    QObject::connect(tree, &QMenu::aboutToShow, tree, [&remote, treeDelete, treeDownload] {
        // The state is worked out at each opening because the selection changes between openings.
        // The pane is held by reference and must still exist then.
        const QTreeWidgetItem* node = remote.TView1()->selectedNode();
        const bool folder = node != nullptr && node->text(0) != QStringLiteral("..");
        treeDelete->setEnabled(folder);
        treeDownload->setEnabled(folder);
    });

    auto* folders = new QMenu(&window);
    folders->setObjectName(QStringLiteral("Dir1Menu"));
    folders->setTitle(QStringLiteral("Local folder"));
    addItem(folders, "dirOpen", QStringLiteral("&Open"), Operation::LocalOpenFolder, run);
    folders->addSeparator();
    addItem(folders, "dirNewFolder", QStringLiteral("&New Folder"), Operation::LocalFolderNew, run);
    QAction* dirDelete =
        addItem(folders, "dirDelete", QStringLiteral("&Delete Folder\tDel"), Operation::LocalFolderRemove, run);
    QAction* dirUpload =
        addItem(folders, "dirUpload", QStringLiteral("&Upload Folder"), Operation::LocalFolderUpload, run);
    QObject::connect(folders, &QMenu::aboutToShow, folders, [&local, dirDelete, dirUpload] {
        // Only "/" switches these two items off. Opening it or making a new folder in it stays
        // possible.
        const bool folder = highlightedDir1Folder(local) != "/";
        dirDelete->setEnabled(folder);
        dirUpload->setEnabled(folder);
    });
    return {tree, folders};
}

} // namespace larkspan
