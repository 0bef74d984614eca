#pragma once

// The local pane: the drive selector Drive1 (the mounted volumes), the folder selector Dir1 (the
// current folder's ancestors and sub-folders) and the local file list ListView1 (the files of the
// current folder). The folder open in Dir1 is the current local folder; every change of it lists
// the folder and records it in strLocalPath. Folder paths are the file system's bytes throughout.

#include "browse/localvolumes.h"

#include <QByteArray>
#include <QString>

namespace larkspan
{

class MainWindow;

/// Main window load: wires the pane's events (Drive1 picks, Dir1 double clicks and keys, ListView1
/// keys, double clicks, the "Client" pop-up and the drag) and opens the program's own folder.
void LoadLocalPane(MainWindow& window);
/// Lists the folder open in Dir1: re-reads the drives, the folders of Dir1 and the files into
/// ListView1 (no row current or selected afterwards), and sets strLocalPath. When the folder has
/// gone meanwhile, its nearest ancestor that can be read is opened instead.
void ListLocal(MainWindow& window);
/// Client "&Refresh": re-lists the local folder.
void LocalRefresh(MainWindow& window);

/// The folder open in Dir1, as the file system's bytes: no closing "/", except the root "/".
QByteArray Dir1Path(const MainWindow& window);
/// Opens `path` (the file system's bytes; made absolute and tidied) in Dir1 and lists it. False,
/// with the pane unchanged, when the folder cannot be read (`error` then receives the errno value).
bool SetDir1Path(MainWindow& window, const QByteArray& path, int* error = nullptr);
/// Re-reads the sub-folders shown in Dir1; the current folder and ListView1 stay as they are.
void RefreshDir1(MainWindow& window);
/// The folder of Dir1's item at `row` (its path as the file system's bytes), or empty.
QByteArray localFolderOfDir1Item(const MainWindow& window, int row);
/// The folder highlighted in Dir1 (its path as the file system's bytes), or empty.
QByteArray highlightedDir1Folder(const MainWindow& window);
/// A pick in Drive1: opens the picked volume's root. When that fails, the pane keeps showing the
/// previous folder (Drive1 shows the pick) and nothing is said.
void ChangeDrive(MainWindow& window);
/// Dir1's double click (or Enter): opens the highlighted folder; a warning when it cannot be read.
void OpenDir1Item(MainWindow& window);

} // namespace larkspan
