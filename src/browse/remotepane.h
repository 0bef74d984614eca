#pragma once

// The remote pane: the server's folder tree TView1 and the remote file list ListView2 with its
// model, and the file mask that forms a folder's search pattern. The current remote folder is
// strRemotePath / strRemotePattern of the session; List (remotelist.h) fills the pane and the
// navigation (remotenav.h) opens folders in it. The pane says by signals what it leaves to others:
// a node clicked or Enter in the tree, a file double-clicked or Enter on it, the Delete key, the
// pop-up menus.

#include "session/inettypes.h"
#include "shell/busy.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

class QPoint;
class QTreeView;
class QWidget;

namespace larkspan
{

class FileListModel;
class NodeTree;

class RemotePane : public QObject
{
    Q_OBJECT
public:
    /// Builds the pane's controls inside `parent`, unplaced. `busy` is the busy mark of the window
    /// the pane is in: while it is set, the pane acts on no input. The pane is a child of `owner`.
    RemotePane(QWidget* parent, BusyState& busy, QObject* owner);

    NodeTree* TView1() const
    {
        return m_tview1;
    }
    /// Remote files, report view.
    QTreeView* ListView2() const
    {
        return m_listView2;
    }
    /// The model of ListView2.
    FileListModel* remoteFiles() const
    {
        return m_remoteFiles;
    }
    /// The file mask appended to a remote folder to form its search pattern: "*.*".
    const QString& strFilter() const
    {
        return m_strFilter;
    }
    /// The busy mark of the pane's window.
    BusyState& busy() const
    {
        return *m_busy;
    }
    /// True while a blocking operation runs in the pane's window (and once the window is going).
    bool isBusy() const;

    /// The folder List read last and every entry it gave, files and folders (what the comparison
    /// of the two sides reads); no folder before the first listing and after one that failed.
    const QByteArray& listedFolder() const
    {
        return m_listedFolder;
    }
    const std::vector<WIN32_FIND_DATAA>& listedEntries() const
    {
        return m_listedEntries;
    }
    /// Called by List once the folder shows: keeps its entries and emits listed().
    void setListing(const QByteArray& folder, std::vector<WIN32_FIND_DATAA> entries);

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    /// List has shown a folder (listedFolder()), or shown that it could not be read.
    void listed();
    /// A click on a TView1 node, or Enter in TView1 (not a held key's repeat), while not busy:
    /// open the selected folder.
    void folderActivated();
    /// The Delete key released in ListView2 (not in an editor open there): delete the selected files.
    void deleteFilesRequested();
    /// The Delete key released in TView1: remove the selected folder.
    void removeFolderRequested();
    /// The right mouse button over ListView2 while not busy, at `globalPos` (screen coordinates).
    void contextMenuRequested(const QPoint& globalPos);
    /// The right mouse button over TView1 (or the menu key there) while not busy, at `globalPos`.
    void treeMenuRequested(const QPoint& globalPos);
    /// A left double click on a row of ListView2, or Enter there with the current row selected,
    /// while not busy: download the selected files.
    void filesActivated();

private:
    QPointer<BusyState> m_busy;
    NodeTree* m_tview1 = nullptr;
    QTreeView* m_listView2 = nullptr;
    FileListModel* m_remoteFiles = nullptr;
    QString m_strFilter;
    QByteArray m_listedFolder;
    std::vector<WIN32_FIND_DATAA> m_listedEntries;
    // The watched controls, compared without asking them, since they may be part way through
    // their destruction when their last events arrive.
    QPointer<QObject> m_tree;
    QPointer<QObject> m_list;
    QPointer<QObject> m_listViewport;
};

} // namespace larkspan
