#pragma once

// Opening folders in the remote pane.

namespace larkspan
{

class RemotePane;

/// Opens the folder of the remote tree's selected node (a click on a TView1 node): the node is
/// expanded, its path (the root for the ".." node) becomes strRemotePath / strRemotePattern, its
/// child nodes go, the server is asked to change to it when connected, and List runs.
/// Nothing happens when no node is selected.
void OpenRemoteFolder(RemotePane& pane);

/// Server "&Refresh": lists the folder of the remote tree's selected node again ("Not connected
/// to any server!" when there is no connection; nothing when no node is selected).
void RemoteRefresh(RemotePane& pane);

/// Wires the remote pane's navigation: a click on a TView1 node, or Enter in TView1, opens the
/// selected folder.
void installRemotePane(RemotePane& pane);

} // namespace larkspan
