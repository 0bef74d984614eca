#include "shell/windowkeys.h"

#include "browse/localpane.h"
#include "browse/nodetree.h"
#include "browse/remotenav.h"
#include "session/sessionstate.h"
#include "shell/frmmain.h"

#include <QAction>
#include <QComboBox>
#include <QListView>
#include <QListWidget>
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

} // namespace

void OpenLocalParent(MainWindow& window)
{
    if (window.isBusy())
        return;
    const QByteArray folder = Dir1Path(window);
    if (folder == "/" || !folder.startsWith('/'))
        return;
    // A parent that cannot be read leaves the pane as it is.
    const qsizetype slash = folder.lastIndexOf('/');
    SetDir1Path(window, slash <= 0 ? QByteArray("/") : folder.left(slash));
}

void OpenRemoteParent(MainWindow& window)
{
    const SessionState& state = session();
    if (window.isBusy() || !state.connected())
        return;
    const QByteArray& path = state.strRemotePath;
    if (path.size() < 2 || !path.startsWith('/') || !path.endsWith('/'))
        return;
    const QByteArray parentKey = path.left(path.lastIndexOf('/', path.size() - 2) + 1);
    QTreeWidgetItem* parent = window.TView1()->findNode(parentKey);
    if (parent == nullptr)
        return;
    window.TView1()->setCurrentItem(parent);
    window.TView1()->scrollToItem(parent);
    OpenRemoteFolder(window);
}

void installWindowKeys(MainWindow& window)
{
    const QList<QWidget*> local{window.Drive1(), window.Dir1(), window.ListView1()};
    const QList<QWidget*> remote{window.TView1(), window.ListView2()};

    bindToSide(window.menuItem(QStringLiteral("zLokRef")), QKeySequence(Qt::Key_F5), local);
    bindToSide(window.menuItem(QStringLiteral("zRemRef")), QKeySequence(Qt::Key_F5), remote);
    bindToSide(window.menuItem(QStringLiteral("zLokRS")), QKeySequence(Qt::Key_F2), local);
    bindToSide(window.menuItem(QStringLiteral("zRemRS")), QKeySequence(Qt::Key_F2), remote);

    // Delete: pressed in ListView1, released in Dir1, ListView2 and TView1, each handled there.
    showKey(window.menuItem(QStringLiteral("zLokDS")), QKeySequence(Qt::Key_Delete));
    showKey(window.menuItem(QStringLiteral("zLokDF")), QKeySequence(Qt::Key_Delete));
    showKey(window.menuItem(QStringLiteral("zRemDS")), QKeySequence(Qt::Key_Delete));
    showKey(window.menuItem(QStringLiteral("zRemDF")), QKeySequence(Qt::Key_Delete));

    // Backspace: no menu item goes to the parent folder.
    auto* localUp = new QAction(&window);
    localUp->setObjectName(QStringLiteral("keyLocalParent"));
    QObject::connect(localUp, &QAction::triggered, &window, [&window] { OpenLocalParent(window); });
    bindToSide(localUp, QKeySequence(Qt::Key_Backspace), local);
    auto* remoteUp = new QAction(&window);
    remoteUp->setObjectName(QStringLiteral("keyRemoteParent"));
    QObject::connect(remoteUp, &QAction::triggered, &window, [&window] { OpenRemoteParent(window); });
    bindToSide(remoteUp, QKeySequence(Qt::Key_Backspace), remote);

    // Ctrl+A: the lists select all their rows themselves (both allow several rows at once).
}

} // namespace larkspan
