#include "shell/windowkeys.h"

#include "browse/localpane.h"
#include "browse/nodetree.h"
#include "browse/remotenav.h"
#include "browse/remotepane.h"
#include "session/sessionstate.h"

#include <QAction>
#include <QComboBox>
#include <QListView>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QTreeView>

namespace larkspan
{

namespace
{

// The action's key works while the focus is in one of `side` (or in a child of one, such as the
// name editor of a rename, which keeps the keys it edits with).
void bindToSide(QAction* action, const QKeySequence& key, const QList<QWidget*>& side)
{
    action->setShortcut(key);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    for (QWidget* widget : side)
        widget->addAction(action);
}

// The menu item shows `key`, which its controls handle themselves (the Delete key). The action
// belongs to no control, so the key never reaches it twice.
void showKey(QAction* action, const QKeySequence& key)
{
    action->setShortcut(key);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
}

// The menu item of `window` with this object name (zLokRef, ...).
QAction* menuItem(const QMainWindow& window, const char* objectName)
{
    return window.menuBar()->findChild<QAction*>(QLatin1String(objectName));
}

} // namespace

void OpenLocalParent(LocalPane& pane)
{
    if (pane.isBusy())
        return;
    const QByteArray folder = Dir1Path(pane);
    if (folder == "/" || !folder.startsWith('/'))
        return;
    // A parent that cannot be read leaves the pane as it is.
    const qsizetype slash = folder.lastIndexOf('/');
    SetDir1Path(pane, slash <= 0 ? QByteArray("/") : folder.left(slash));
}

void OpenRemoteParent(RemotePane& pane)
{
    const SessionState& state = session();
    if (pane.isBusy() || !state.connected())
        return;
    const QByteArray& path = state.strRemotePath;
    if (path.size() < 2 || !path.startsWith('/') || !path.endsWith('/'))
        return;
    const QByteArray parentKey = path.left(path.lastIndexOf('/', path.size() - 2) + 1);
    QTreeWidgetItem* parent = pane.TView1()->findNode(parentKey);
    if (parent == nullptr)
        return;
    pane.TView1()->setCurrentItem(parent);
    pane.TView1()->scrollToItem(parent);
    OpenRemoteFolder(pane);
}

void installWindowKeys(QMainWindow& window, LocalPane& localPane, RemotePane& remotePane)
{
    const QList<QWidget*> local{localPane.Drive1(), localPane.Dir1(), localPane.ListView1()};
    const QList<QWidget*> remote{remotePane.TView1(), remotePane.ListView2()};

    bindToSide(menuItem(window, "zLokRef"), QKeySequence(Qt::Key_F5), local);
    bindToSide(menuItem(window, "zRemRef"), QKeySequence(Qt::Key_F5), remote);
    bindToSide(menuItem(window, "zLokRS"), QKeySequence(Qt::Key_F2), local);
    bindToSide(menuItem(window, "zRemRS"), QKeySequence(Qt::Key_F2), remote);

    // Delete: pressed in ListView1, released in ListView2, each handled there. The lists' pop-up
    // menus are the "Client" and "Server" menus, so only the item that the key runs in the list
    // shows it; in the folder views it removes the folder, which their own menus show.
    showKey(menuItem(window, "zLokDS"), QKeySequence(Qt::Key_Delete));
    showKey(menuItem(window, "zRemDS"), QKeySequence(Qt::Key_Delete));

    // Shift+F10 opens the focused view's pop-up menu at its current row (the menu key does too).
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(localPane.Dir1()),
                                    static_cast<QAbstractItemView*>(localPane.ListView1()),
                                    static_cast<QAbstractItemView*>(remotePane.TView1()),
                                    static_cast<QAbstractItemView*>(remotePane.ListView2())}) {
        auto* menuKey = new QAction(view);
        menuKey->setObjectName(view->objectName() + QStringLiteral("_menuKey"));
        bindToSide(menuKey, QKeySequence(Qt::SHIFT | Qt::Key_F10), {view});
        QObject::connect(menuKey, &QAction::triggered, view, [view] {
            const QRect row = view->visualRect(view->currentIndex());
            emit view->customContextMenuRequested(row.isValid() ? row.center() : QPoint(4, 4));
        });
    }

    // Backspace: no menu item goes to the parent folder.
    auto* localUp = new QAction(&window);
    localUp->setObjectName(QStringLiteral("keyLocalParent"));
    QObject::connect(localUp, &QAction::triggered, &localPane, [&localPane] { OpenLocalParent(localPane); });
    bindToSide(localUp, QKeySequence(Qt::Key_Backspace), local);
    auto* remoteUp = new QAction(&window);
    remoteUp->setObjectName(QStringLiteral("keyRemoteParent"));
    QObject::connect(remoteUp, &QAction::triggered, &remotePane, [&remotePane] { OpenRemoteParent(remotePane); });
    bindToSide(remoteUp, QKeySequence(Qt::Key_Backspace), remote);

    // Ctrl+A: the lists select all their rows themselves (both allow several rows at once).
}

} // namespace larkspan
