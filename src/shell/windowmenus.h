#pragma once

// The pop-up menus of the two folder views: the remote tree TView1 (Open, Refresh, New Folder,
// Delete Folder, Download Folder) and the local folder list Dir1 (Open, New Folder, Delete Folder,
// Upload Folder). Each item hands its operation to the window's one dispatch. The file lists'
// pop-up menus are the window's "Client" and "Server" menus.

#include "shell/frmmain.h"

#include <functional>

class QMenu;
class QWidget;

namespace larkspan
{

class LocalPane;
class RemotePane;

struct FolderMenus
{
    QMenu* tree = nullptr;    ///< TView1Menu
    QMenu* folders = nullptr; ///< Dir1Menu
};

/// Builds both menus as children of `window`; `run` dispatches an item's operation.
FolderMenus buildFolderMenus(QWidget& window,
                             LocalPane& local,
                             RemotePane& remote,
                             const std::function<void(Operation)>& run);

/// The remote tree's menu acts on its selected node's folder: opens it first when another folder
/// is current (and connected). False when no node is selected.
bool openSelectedRemoteFolder(RemotePane& pane);
/// The folder list's menu acts on its highlighted folder: opens it first when another is open.
/// False when none is highlighted or it could not be opened (a message said why).
bool openHighlightedLocalFolder(LocalPane& pane);

} // namespace larkspan
