#pragma once

namespace larkspan
{

class MainWindow;

/// Client "&New Folder": creates a folder in the current local folder.
void LocalNewFolder(MainWindow& window);
/// Client "&Remove Folder": removes the local folder selected in the folder selector.
void LocalRemoveFolder(MainWindow& window);
/// Client "&Delete File": deletes the selected local files.
void LocalDeleteFiles(MainWindow& window);

} // namespace larkspan
