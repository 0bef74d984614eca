#pragma once

// The main window frmmain: the quick-connect strip, the local pane, the remote pane, the status
// box and the activity log, with the menus and the toolbar. It builds them and dispatches every
// menu item, toolbar button, button and pane request to the operation that does the work; the
// operations live in the folders of their subsystems and are handed the pane they work on.

#include "session/sessionconnect.h"
#include "shell/busy.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <optional>
#include <span>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolBar;
class QTreeView;

namespace larkspan
{

class AboutBox;
class FileListModel;
class FolderCompare;
class SyncBrowsing;
class LocalPane;
class NodeTree;
class QueueLink;
class QueuePane;
class RemotePane;
class TransferQueue;
class WindowDrops;

/// Everything the menus, the toolbar and the Connect button can run.
enum class Operation
{
    OpenSiteManager,    ///< File "&Connect"
    QuickConnect,       ///< the strip's Connect button, toolbar "Connect"
    Disconnect,         ///< File "&Disconnect", toolbar "Disconnect"
    Exit,               ///< File "E&xit"
    LocalRefresh,       ///< Client "&Refresh"
    Upload,             ///< Client "&Upload", toolbar "Upload"
    LocalNewFolder,     ///< Client "&New Folder"
    LocalRemoveFolder,  ///< Client "&Remove Folder"
    LocalDeleteFiles,   ///< Client "&Delete File"
    LocalRename,        ///< Client "Rename &File"
    RemoteRefresh,      ///< Server "&Refresh", toolbar "Reconnect"
    Download,           ///< Server "&Download", toolbar "Download"
    RemoteNewFolder,    ///< Server "&New Folder", toolbar "Add folder"
    RemoteRemoveFolder, ///< Server "Rem&ove Folder"
    RemoteDeleteFiles,  ///< Server "&Delete File", toolbar "Delete file"
    RemoteRename,       ///< Server "Ren&ame File"
    About,              ///< Help "&About", toolbar "About"
    Settings,           ///< Tools "Properties"
    RemoteOpenFolder,   ///< the remote tree's menu: "&Open" the selected folder
    RemoteFolderNew,    ///< the remote tree's menu: "&New Folder" inside the selected folder
    RemoteFolderDownload, ///< the remote tree's menu: "Do&wnload" the selected folder whole
    LocalOpenFolder,    ///< the local folder list's menu: "&Open" the highlighted folder
    LocalFolderNew,     ///< the local folder list's menu: "&New Folder" inside the highlighted folder
    LocalFolderRemove,  ///< the local folder list's menu: "&Delete Folder", the highlighted one
    LocalFolderUpload,  ///< the local folder list's menu: "&Upload" the highlighted folder whole
    RemoteFilesOpen,    ///< a double click or Enter on a remote file: download the selection
    ImportSites,        ///< File "&Import sites…"
};

/// One toolbar button: caption, key and the operation its key runs.
struct ToolbarButton
{
    const char* caption;
    const char* key;
    Operation operation;
};

/// The toolbar's buttons in order, with the one dispatch table from key to operation.
std::span<const ToolbarButton> toolbarButtons();
/// The operation of a toolbar key (compared case-sensitively); none for an unknown key.
std::optional<Operation> toolbarOperation(const QString& key);

class MainWindow : public QMainWindow, public ConnectionView
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    /// The two panes.
    LocalPane& localPane() const
    {
        return *m_local;
    }
    RemotePane& remotePane() override
    {
        return *m_remote;
    }

    // Controls, under their object names.
    QToolBar* Toolbar1() const
    {
        return m_toolbar;
    }
    QLineEdit* txtserver() const
    {
        return m_txtserver;
    }
    QLineEdit* txtuser() const
    {
        return m_txtuser;
    }
    QLineEdit* txtpass() const
    {
        return m_txtpass;
    }
    QLineEdit* txtport() const
    {
        return m_txtport;
    }
    /// The strip's "Connect" button (cmdConnect).
    QPushButton* cmdConnect() const
    {
        return m_cmdConnect;
    }
    // The panes' controls and models (see LocalPane and RemotePane).
    QComboBox* Drive1() const;
    QListWidget* Dir1() const;
    QTreeView* ListView1() const;
    NodeTree* TView1() const;
    QTreeView* ListView2() const;
    FileListModel* localFiles() const;
    FileListModel* remoteFiles() const;
    QPlainTextEdit* txtInfo() const
    {
        return m_txtInfo;
    }
    /// Values of the status box: "Address : ", "Port : ", "Login : ".
    QLabel* lblAddress() const
    {
        return m_lblAddress;
    }
    QLabel* lblPort() const
    {
        return m_lblPort;
    }
    QLabel* lblLogin() const
    {
        return m_lblLogin;
    }
    /// The lock picture of the status box; its accessible name and tooltip say how the session is
    /// protected.
    QLabel* lblLock() const
    {
        return m_lblLock;
    }
    /// Shows how the session is protected: empty for "Not encrypted", else "TLS 1.3" or "SSH"
    /// ("Encrypted: TLS 1.3").
    void setProtection(const QString& protection) override;
    void sessionConnected() override;

    // Menus and menu items.
    QMenu* zSoubor() const
    {
        return m_zSoubor;
    }
    QMenu* zLocal() const
    {
        return m_zLocal;
    }
    QMenu* zRemote() const
    {
        return m_zRemote;
    }
    QMenu* zNast() const
    {
        return m_zNast;
    }
    QMenu* zHilfe() const
    {
        return m_zHilfe;
    }
    /// The pop-up menu of the remote tree TView1 (open, refresh, new folder, delete, download).
    QMenu* treeMenu() const
    {
        return m_treeMenu;
    }
    /// The pop-up menu of the local folder list Dir1 (open, new folder, delete, upload).
    QMenu* folderMenu() const
    {
        return m_folderMenu;
    }
    /// Tools "&Passive mode": its check mark shows the mode of the last connect attempt.
    QAction* zPassive() const
    {
        return m_zPassive;
    }
    /// Option "Co&mpare" (Ctrl+O) and "S&ynchronized Browsing" (Ctrl+Y), both with a check mark.
    QAction* zCompare() const
    {
        return m_zCompare;
    }
    QAction* zSyncBrowse() const
    {
        return m_zSyncBrowse;
    }
    QAction* zSynchronize() const
    {
        return m_zSynchronize;
    }
    /// What the two items above switch.
    FolderCompare& folderCompare() const
    {
        return *m_compare;
    }
    SyncBrowsing& syncBrowsing() const
    {
        return *m_sync;
    }
    /// The transfer queue, and the pane below the lists that shows it (View > Queue, Ctrl+J).
    TransferQueue& transferQueue() const
    {
        return *m_queue;
    }
    QueuePane* queuePane() const
    {
        return m_queuePane;
    }
    /// Opens a pair of folders kept with a site profile and browses them in step.
    void openFolderPair(const QByteArray& local, const QByteArray& remote) override;

    /// The menu item with this object name (zConnect, zLokRef, ...), or null.
    QAction* menuItem(const QString& objectName) const;

    /// The file mask appended to a remote folder to form its search pattern: "*.*".
    const QString& strFilter() const;

    /// Writes the status box values (a connect once its login was accepted; empty ones clear them).
    void setStatusValues(const QString& address, const QString& port, const QString& login) override;
    /// The strip's texts as a connect request.
    ConnectRequest stripRequest() const override;
    void setStripServerAndPassword(const QString& server, const QString& password) override;
    /// Sets the check mark of zPassive.
    void setPassiveMark(bool passive) override;
    /// The window itself.
    QWidget& connectionWindow() override
    {
        return *this;
    }

    /// Runs `operation`: the one place the menus, the toolbar and the Connect button hand over.
    /// Does nothing while a blocking operation is under way (see BusyScope).
    void runOperation(Operation operation);
    /// Toolbar dispatch: runs the operation tabled for `key`; an unknown key does nothing.
    void ToolbarButtonClick(const QString& key);

    /// Shows the About box, not modal, creating it on first use; never two of them.
    void showAbout();
    /// The About box once created, else null.
    AboutBox* aboutBox() const;

    /// True while a blocking operation runs (see BusyScope).
    bool isBusy() const
    {
        return m_busy != nullptr && m_busy->isBusy();
    }

signals:
    /// Emitted when runOperation() hands over, before the operation runs.
    void operationStarted(larkspan::Operation operation);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    QMenu* createPopupMenu() override;

private:
    void buildMenus();
    void buildToolbar();
    void buildControls();
    void connectPanes();
    QAction* addMenuItem(QMenu* menu, const char* name, const QString& caption, std::optional<Operation> operation);

    QToolBar* m_toolbar = nullptr;
    QLineEdit* m_txtserver = nullptr;
    QLineEdit* m_txtuser = nullptr;
    QLineEdit* m_txtpass = nullptr;
    QLineEdit* m_txtport = nullptr;
    QPushButton* m_cmdConnect = nullptr;
    QPointer<BusyState> m_busy;
    LocalPane* m_local = nullptr;
    RemotePane* m_remote = nullptr;
    WindowDrops* m_drops = nullptr;
    QPlainTextEdit* m_txtInfo = nullptr;
    QLabel* m_lblAddress = nullptr;
    QLabel* m_lblPort = nullptr;
    QLabel* m_lblLogin = nullptr;
    QLabel* m_lblLock = nullptr;
    QMenu* m_zSoubor = nullptr;
    QMenu* m_zLocal = nullptr;
    QMenu* m_zRemote = nullptr;
    QMenu* m_zNast = nullptr;
    QMenu* m_zHilfe = nullptr;
    QMenu* m_treeMenu = nullptr;
    QMenu* m_folderMenu = nullptr;
    QAction* m_zPassive = nullptr;
    QAction* m_zCompare = nullptr;
    QAction* m_zSyncBrowse = nullptr;
    QAction* m_zSynchronize = nullptr;
    FolderCompare* m_compare = nullptr;
    SyncBrowsing* m_sync = nullptr;
    TransferQueue* m_queue = nullptr;
    QueuePane* m_queuePane = nullptr;
    QueueLink* m_queueLink = nullptr;
    QPointer<AboutBox> m_about;
    bool m_centred = false;
};

/// The pop-up menu of the remote file list: the window's "Server" menu (zRemote).
QMenu* remotePopupMenu(MainWindow& window);

} // namespace larkspan
