#pragma once

namespace larkspan
{

class MainWindow;

/// Main window load: sets the local pane to the program's own folder and lists it.
void LoadLocalPane(MainWindow& window);
/// Lists the current local folder (strLocalPath) into the local pane.
void ListLocal(MainWindow& window);
/// Client "&Refresh": re-lists the local folder.
void LocalRefresh(MainWindow& window);

} // namespace larkspan
