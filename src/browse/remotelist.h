#pragma once

namespace larkspan
{

class MainWindow;

/// Lists the remote folder strRemotePattern: its files into ListView2, its sub-folders as child
/// nodes of the TView1 node keyed strRemotePath, with the log lines of a listing.
void List(MainWindow& window);

} // namespace larkspan
