#pragma once

// The commands that change the server's tree: delete the selected remote files, create a folder
// in the current remote folder, remove the current remote folder. Each checks the connection,
// asks where it must, sends one request per file or folder, logs every request and its outcome,
// and, when all went well, shows the result with the remote Refresh.

#include <QString>

namespace larkspan
{

class RemotePane;

/// Server "&New Folder": creates a remote folder in the current remote folder.
void RemoteNewFolder(RemotePane& pane);
/// Server "Rem&ove Folder": removes the remote folder of the tree's selected node.
void RemoteRemoveFolder(RemotePane& pane);
/// Server "&Delete File": deletes the selected remote files.
void RemoteDeleteFiles(RemotePane& pane);

} // namespace larkspan
