#include "browse/remotenav.h"

#include "browse/nodetree.h"
#include "browse/remotelist.h"
#include "session/sessionstate.h"
#include "session/wininet.h"
#include "shell/frmmain.h"
#include "shell/prompt.h"

#include <QMenu>
#include <QPointer>
#include <QTreeView>
#include <QTreeWidgetItem>

#include <optional>

namespace larkspan
{

void OpenRemoteFolder(MainWindow& window)
{
    NodeTree* tree = window.TView1();
    QTreeWidgetItem* node = tree->selectedNode();
    if (node == nullptr)
        return;
    node->setExpanded(true);

    SessionState& state = session();
    const QByteArray path = node->text(0) == QStringLiteral("..") ? QByteArrayLiteral("/") : NodeTree::nodeKey(node);
    state.strRemotePath = path;
    state.strRemotePattern = path + window.strFilter().toUtf8();

    tree->removeChildren(node);

    // Busy from the request to the end of the listing. Not connected, List only shows its message
    // (with the normal pointer).
    std::optional<BusyScope> busy;
    if (state.connected()) {
        busy.emplace(window);
        // The reply is not looked at: every other command names its files and folders by full path.
        FtpSetCurrentDirectoryA(state.hConnection(), state.strRemotePath);
    }
    List(window);
}

void RemoteRefresh(MainWindow& window)
{
    if (!session().connected()) {
        MsgBox(QStringLiteral("Not connected to any server!"), PromptIcon::Error);
        return;
    }
    if (window.TView1()->selectedNode() == nullptr)
        return;
    OpenRemoteFolder(window);
}

QMenu* remotePopupMenu(MainWindow& window)
{
    return window.zRemote();
}

void showRemotePopup(MainWindow& window, const QPoint& globalPos)
{
    if (QMenu* menu = remotePopupMenu(window))
        menu->popup(globalPos);
}

void installRemotePane(MainWindow& window)
{
    QPointer<MainWindow> owner(&window);
    QObject::connect(window.TView1(), &QTreeWidget::itemClicked, &window, [owner](QTreeWidgetItem*, int) {
        // A click that reaches the tree while a blocking operation runs is not acted on.
        if (owner && !owner->isBusy())
            OpenRemoteFolder(*owner);
    });

    QTreeView* list = window.ListView2();
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(list, &QWidget::customContextMenuRequested, &window, [owner](const QPoint& position) {
        if (owner && !owner->isBusy())
            showRemotePopup(*owner, owner->ListView2()->viewport()->mapToGlobal(position));
    });
}

} // namespace larkspan
