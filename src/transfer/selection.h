#pragma once

namespace larkspan
{

class MainWindow;

/// Client "&Upload": queues the selected local files and starts the upload run.
void UploadSelection(MainWindow& window);
/// Server "&Download": queues the selected remote files and starts the download run.
void DownloadSelection(MainWindow& window);

} // namespace larkspan
