#pragma once

namespace larkspan
{

class MainWindow;

/// Client "Rename &File": starts editing the name of the current local file in place.
void LocalRenameStart(MainWindow& window);
/// Server "Ren&ame File": starts editing the name of the current remote file in place.
void RemoteRenameStart(MainWindow& window);

} // namespace larkspan
