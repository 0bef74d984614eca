#pragma once

namespace larkspan
{

class RemotePane;

/// Lists the remote folder strRemotePattern: its files into ListView2, its sub-folders as child
/// nodes of the TView1 node keyed strRemotePath, with the log lines of a listing. A listing that
/// fails (anything but an empty folder) ends with a log line and a warning that the folder could
/// not be read.
void List(RemotePane& pane);

} // namespace larkspan
