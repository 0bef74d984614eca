#pragma once

#include <QByteArray>
#include <QList>

namespace larkspan
{

class MainWindow;

/// Client "&Upload": queues the selected local files and starts the upload run.
void UploadSelection(MainWindow& window);
/// Server "&Download": queues the selected remote files and starts the download run.
void DownloadSelection(MainWindow& window);
/// Downloads the remote folder `remoteFolder` ("/pub/site/") whole into the current local folder
/// (a folder node dragged onto the local side).
void DownloadFolder(MainWindow& window, const QByteArray& remoteFolder);
/// Queues local files and folders by their paths (a drop from the desktop) and starts the upload
/// run into the current remote folder.
void UploadPaths(MainWindow& window, const QList<QByteArray>& paths);

} // namespace larkspan
