#pragma once

namespace larkspan
{

class MainWindow;

/// Server "&New Folder": creates a remote folder in the current remote folder.
void RemoteNewFolder(MainWindow& window);
/// Server "Rem&ove Folder": removes the remote folder of the tree's selected node.
void RemoteRemoveFolder(MainWindow& window);
/// Server "&Delete File": deletes the selected remote files.
void RemoteDeleteFiles(MainWindow& window);

} // namespace larkspan
