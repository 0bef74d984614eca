#pragma once

#include "transfer/transferrun.h"

#include <QByteArray>
#include <QList>

#include <vector>

class QWidget;

namespace larkspan
{

class FrmProg;
class LocalPane;
class RemotePane;

/// Client "&Upload": queues the selected local files and starts the upload run.
void UploadSelection(LocalPane& local, RemotePane& remote);
/// Server "&Download": queues the selected remote files and starts the download run.
void DownloadSelection(LocalPane& local, RemotePane& remote);
/// Downloads the remote folder `remoteFolder` ("/pub/site/") whole into the current local folder
/// (a folder node dragged onto the local side).
void DownloadFolder(LocalPane& local, RemotePane& remote, const QByteArray& remoteFolder);
/// Downloads the selected remote files, or the remote folder `remoteFolder` whole when it is not
/// empty, into the local folder `localFolder` (with its closing "/"), with no completion message:
/// a drag out onto the desktop, which takes the files from there. True when every file arrived.
bool DownloadForDrag(LocalPane& local, RemotePane& remote, const QByteArray& remoteFolder, const QByteArray& localFolder);
/// Queues local files and folders by their paths (a drop from the desktop) and starts the upload
/// run into the current remote folder.
void UploadPaths(LocalPane& local, RemotePane& remote, const QList<QByteArray>& paths);
/// Hands queue entries (of either direction) to the transfer window over `window` and runs them:
/// they join the run in progress, or start one in the direction of the first. Null when not
/// connected.
FrmProg* RunQueueEntries(QWidget& window, const std::vector<TransferItem>& items);

} // namespace larkspan
