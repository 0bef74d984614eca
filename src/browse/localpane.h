#pragma once

// The local pane: the drive selector Drive1 (the mounted volumes), the folder selector Dir1 (the
// current folder's ancestors and sub-folders) and the local file list ListView1 (the files of the
// current folder) with its model. The folder open in Dir1 is the current local folder; every change
// of it lists the folder and records it in strLocalPath. Folder paths are the file system's bytes
// throughout. The pane handles its own events (Drive1 picks, Dir1 double clicks and keys) and says
// by signals what it leaves to the window (the Delete key, opening a file, its pop-up menu, a drag).

#include "browse/localvolumes.h"
#include "shell/busy.h"

#include <QByteArray>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>

class QComboBox;
class QFileSystemWatcher;
class QEvent;
class QKeyEvent;
class QListWidget;
class QTreeView;
class QWidget;

namespace larkspan
{

class FileListModel;

class LocalPane : public QObject
{
    Q_OBJECT
public:
    /// Builds the pane's controls inside `parent`, unplaced. `busy` is the busy mark of the window
    /// the pane is in: while it is set, the pane acts on no input. The pane is a child of `owner`.
    LocalPane(QWidget* parent, BusyState& busy, QObject* owner);

    QComboBox* Drive1() const
    {
        return m_drive1;
    }
    QListWidget* Dir1() const
    {
        return m_dir1;
    }
    /// Local files, report view: name, size and date, sortable by a click on a column's header.
    QTreeView* ListView1() const
    {
        return m_listView1;
    }
    /// The model of ListView1.
    FileListModel* localFiles() const
    {
        return m_localFiles;
    }
    /// The busy mark of the pane's window.
    BusyState& busy() const
    {
        return *m_busy;
    }
    /// True while a blocking operation runs in the pane's window (and once the window is going).
    bool isBusy() const;

    /// The folder open in Dir1, as the file system's bytes.
    QByteArray dirPath;

    bool eventFilter(QObject* watched, QEvent* event) override;

    /// Watches `folder` (the one just listed) for files that appear or vanish; changes that come
    /// in a burst are shown once, a short while after the last of them.
    void watchFolder(const QByteArray& folder);
    /// The pause after the last change before the folder is listed again (milliseconds).
    static constexpr int kChangeSettleMs = 300;

signals:
    /// The Delete key pressed in ListView1: delete the selected files.
    void deleteFilesRequested();
    /// The Delete key released in Dir1: remove the folder open there.
    void removeFolderRequested();
    /// A double click or Enter in ListView1 while not busy: open the current file.
    void openFileRequested();
    /// The right mouse button over ListView1 while not busy, at `globalPos` (screen coordinates).
    void contextMenuRequested(const QPoint& globalPos);
    /// The right mouse button over Dir1 (or the menu key there) while not busy, at `globalPos`;
    /// the folder under the mouse is highlighted first.
    void folderMenuRequested(const QPoint& globalPos);
    /// The open folder changed on disk and was listed again (its selection kept).
    void folderChangedOnDisk();
    /// A left-button drag out of ListView1 began (its current row is valid): start the drag now.
    void dragRequested();

private:
    bool listKeyPress(QKeyEvent* event);
    bool viewportMouse(QEvent* event);
    void changedOnDisk();

    QPointer<BusyState> m_busy;
    QComboBox* m_drive1 = nullptr;
    QListWidget* m_dir1 = nullptr;
    QTreeView* m_listView1 = nullptr;
    FileListModel* m_localFiles = nullptr;
    // The watched controls, compared without asking them, since they may be part way through
    // their destruction when their last events arrive.
    QPointer<QObject> m_list;
    QPointer<QObject> m_viewport;
    QPointer<QObject> m_folders;
    QPoint m_pressPosition;
    bool m_dragArmed = false;
    QFileSystemWatcher* m_watcher = nullptr;
    QByteArray m_watched;
    QTimer m_settle;
};

/// Opens the pane on the user's home folder (else "/").
void LoadLocalPane(LocalPane& pane);
/// Lists the folder open in Dir1: re-reads the drives, the folders of Dir1 and the files into
/// ListView1 (no row current or selected afterwards), and sets strLocalPath. When the folder has
/// gone meanwhile, its nearest ancestor that can be read is opened instead.
void ListLocal(LocalPane& pane);
/// Lists the folder open in Dir1 again as ListLocal does, but keeps the selected and current
/// files (those still there) and the folder highlighted in Dir1: for changes made outside the
/// program.
void RelistLocalKeepingSelection(LocalPane& pane);
/// Client "&Refresh": re-lists the local folder.
void LocalRefresh(LocalPane& pane);

/// The folder open in Dir1, as the file system's bytes: no closing "/", except the root "/".
QByteArray Dir1Path(const LocalPane& pane);
/// Opens `path` (the file system's bytes; made absolute and tidied) in Dir1 and lists it. False,
/// with the pane unchanged, when the folder cannot be read (`error` then receives the errno value).
bool SetDir1Path(LocalPane& pane, const QByteArray& path, int* error = nullptr);
/// Re-reads the sub-folders shown in Dir1; the current folder and ListView1 stay as they are.
void RefreshDir1(LocalPane& pane);
/// The folder of Dir1's item at `row` (its path as the file system's bytes), or empty.
QByteArray localFolderOfDir1Item(const LocalPane& pane, int row);
/// The folder highlighted in Dir1 (its path as the file system's bytes), or empty.
QByteArray highlightedDir1Folder(const LocalPane& pane);
/// A pick in Drive1: opens the picked volume's root. When that fails, the pane keeps showing the
/// previous folder (Drive1 shows the pick) and nothing is said.
void ChangeDrive(LocalPane& pane);
/// Dir1's double click (or Enter): opens the highlighted folder; a warning when it cannot be read.
void OpenDir1Item(LocalPane& pane);

} // namespace larkspan
