#pragma once

// Drag and drop between the main window's two sides. Selected files dragged from the remote list
// and dropped on the local side download into the current local folder; files dragged from the
// local list and dropped on the remote side upload into the current remote folder; files dropped
// on the remote side from the desktop's file manager (text/uri-list) upload too, after their
// folder is opened in the local pane and they are selected there. Every transfer goes through the
// menu commands' own selection, queue, dialog and log. A drop while not connected, of a folder, or
// of files from several folders gets a message and changes nothing.

#include <QList>
#include <QString>
#include <QUrl>

class QMimeData;

namespace larkspan
{

class MainWindow;

/// The MIME type of a drag out of one of the program's file lists; its data names the list.
inline const QString kFileListDragType = QStringLiteral("application/x-larkspan-file-list");

/// Messages of refused drops.
extern const QString kDropOneFolderMessage;
extern const QString kDropNotListedMessage;

/// The data of a drag out of the local list (`remote` false) or the remote list of `window`.
QMimeData* fileListDragData(const MainWindow& window, bool remote);

/// True when `data` dropped on the local (`onRemote` false) or remote side would start a transfer.
bool acceptsDrop(const MainWindow& window, const QMimeData& data, bool onRemote);
/// Handles a drop of `data` on one side (the drop's work runs at once; the caller has left the
/// drag's event handling).
void handleDrop(MainWindow& window, const QMimeData& data, bool onRemote);

/// Uploads files named by `urls` from the desktop: checks them, opens their folder in the local
/// pane when it is not the current one, selects them there and runs the upload selection.
void UploadDroppedFiles(MainWindow& window, const QList<QUrl>& urls);

/// Wires the drags out of both lists and the drops onto both sides. Called once by the main window.
void installWindowDrops(MainWindow& window);

} // namespace larkspan
