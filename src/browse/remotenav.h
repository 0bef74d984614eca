#pragma once

class QMenu;
class QPoint;

namespace larkspan
{

class MainWindow;

/// Opens the folder of the remote tree's selected node (a click on a TView1 node): the node is
/// expanded, its path (the root for the ".." node) becomes strRemotePath / strRemotePattern, its
/// child nodes go, the server is asked to change to it when connected, and List runs.
/// Nothing happens when no node is selected.
void OpenRemoteFolder(MainWindow& window);

/// Server "&Refresh": lists the folder of the remote tree's selected node again ("Not connected
/// to any server!" when there is no connection; nothing when no node is selected).
void RemoteRefresh(MainWindow& window);

/// The pop-up menu of the remote file list: the main window's "Server" menu (zRemote).
QMenu* remotePopupMenu(MainWindow& window);
/// Opens remotePopupMenu at `globalPos` (screen coordinates) and returns at once.
void showRemotePopup(MainWindow& window, const QPoint& globalPos);

/// Wires the remote pane's events: a click on a TView1 node, or Enter in TView1, opens the selected
/// folder, and the right mouse button over ListView2 (on a row or an empty area) opens the "Server"
/// pop-up menu there.
void installRemotePane(MainWindow& window);

} // namespace larkspan
