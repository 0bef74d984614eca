#pragma once

namespace larkspan
{

class MainWindow;

/// Server "&Refresh": lists the folder of the remote tree's selected node again.
void RemoteRefresh(MainWindow& window);

} // namespace larkspan
