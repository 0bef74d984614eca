#include "browse/remotenav.h"

#include "browse/nodetree.h"
#include "browse/remotelist.h"
#include "session/sessionstate.h"
#include "session/wininet.h"
#include "shell/frmmain.h"
#include "shell/prompt.h"

#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QTreeView>
#include <QTreeWidgetItem>

#include <optional>

namespace larkspan
{

namespace
{

// Enter in the remote tree opens the selected folder, as a click on its node does. A held key's
// repeats open nothing more.
class TreeEnterKey : public QObject
{
public:
    explicit TreeEnterKey(MainWindow& window) : QObject(&window), m_window(&window), m_tree(window.TView1())
    {
        window.TView1()->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The tree is compared without asking the window, which may be part way through its
        // destruction when the last events of its children arrive.
        if (watched == nullptr || watched != m_tree.data() || event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return QObject::eventFilter(watched, event);
        if (!key->isAutoRepeat() && m_window && !m_window->isBusy())
            OpenRemoteFolder(*m_window);
        return true;
    }

private:
    QPointer<MainWindow> m_window;
    QPointer<QObject> m_tree;
};

} // namespace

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
    new TreeEnterKey(window);

    QTreeView* list = window.ListView2();
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(list, &QWidget::customContextMenuRequested, &window, [owner](const QPoint& position) {
        if (owner && !owner->isBusy())
            showRemotePopup(*owner, owner->ListView2()->viewport()->mapToGlobal(position));
    });
}

} // namespace larkspan
