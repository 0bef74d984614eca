#include "browse/remotenav.h"

#include "browse/nodetree.h"
#include "browse/remotelist.h"
#include "browse/remotepane.h"
#include "session/sessionstate.h"
#include "session/wininet.h"
#include "shell/busy.h"
#include "shell/prompt.h"

#include <QTreeWidgetItem>

#include <optional>

namespace larkspan
{

void OpenRemoteFolder(RemotePane& pane)
{
    NodeTree* tree = pane.TView1();
    QTreeWidgetItem* node = tree->selectedNode();
    if (node == nullptr)
        return;
    node->setExpanded(true);

    SessionState& state = session();
    const QByteArray path = node->text(0) == QStringLiteral("..") ? QByteArrayLiteral("/") : NodeTree::nodeKey(node);
    state.strRemotePath = path;
    state.strRemotePattern = path + pane.strFilter().toUtf8();

    tree->removeChildren(node);

    // Busy from the request to the end of the listing. Not connected, List only shows its message
    // (with the normal pointer).
    std::optional<BusyScope> busy;
    if (state.connected()) {
        busy.emplace(pane.busy());
        // The reply is not looked at: every other command names its files and folders by full path.
        FtpSetCurrentDirectoryA(state.hConnection(), state.strRemotePath);
    }
    List(pane);
}

void RemoteRefresh(RemotePane& pane)
{
    if (!session().connected()) {
        MsgBox(QStringLiteral("Not connected to any server!"), PromptIcon::Error);
        return;
    }
    if (pane.TView1()->selectedNode() == nullptr)
        return;
    OpenRemoteFolder(pane);
}

void installRemotePane(RemotePane& pane)
{
    QObject::connect(&pane, &RemotePane::folderActivated, &pane, [&pane] { OpenRemoteFolder(pane); });
}

} // namespace larkspan
