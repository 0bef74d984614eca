#pragma once

// The main window frmmain: the quick-connect strip, the local pane, the remote tree and list,
// the status box and the activity log, with the menus and the toolbar. It owns the controls and
// dispatches every menu item, toolbar button and button to the operation that does the work;
// the operations live in the folders of their subsystems.

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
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
class InputGuard;
class FileListModel;
class NodeTree;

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

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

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
    QComboBox* Drive1() const
    {
        return m_drive1;
    }
    QListWidget* Dir1() const
    {
        return m_dir1;
    }
    /// Local files, names only.
    QListView* ListView1() const
    {
        return m_listView1;
    }
    NodeTree* TView1() const
    {
        return m_tview1;
    }
    /// Remote files, report view.
    QTreeView* ListView2() const
    {
        return m_listView2;
    }
    QPlainTextEdit* txtInfo() const
    {
        return m_txtInfo;
    }
    /// The models of ListView1 and ListView2.
    FileListModel* localFiles() const
    {
        return m_localFiles;
    }
    FileListModel* remoteFiles() const
    {
        return m_remoteFiles;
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
    void setProtection(const QString& protection);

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
    /// Tools "&Passive mode": its check mark shows the mode of the last connect attempt.
    QAction* zPassive() const
    {
        return m_zPassive;
    }
    /// The menu item with this object name (zConnect, zLokRef, ...), or null.
    QAction* menuItem(const QString& objectName) const;

    /// The file mask appended to a remote folder to form its search pattern: "*.*".
    const QString& strFilter() const
    {
        return m_strFilter;
    }

    /// Writes the status box values (only the quick connect does; nothing clears them).
    void setStatusValues(const QString& address, const QString& port, const QString& login);

    /// Runs `operation`: the one place the menus, the toolbar and the Connect button hand over.
    /// Does nothing while a blocking operation is under way (see BusyScope).
    void runOperation(Operation operation);
    /// Toolbar dispatch: runs the operation tabled for `key`; an unknown key does nothing.
    void ToolbarButtonClick(const QString& key);

    /// Shows the About box, not modal, creating it on first use; never two of them.
    void showAbout();
    /// The About box once created, else null.
    AboutBox* aboutBox() const;

    /// True while a blocking operation runs.
    bool isBusy() const
    {
        return m_busy > 0;
    }

signals:
    /// Emitted when runOperation() hands over, before the operation runs.
    void operationStarted(larkspan::Operation operation);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    QMenu* createPopupMenu() override;

private:
    friend class BusyScope;

    void buildMenus();
    void buildToolbar();
    void buildControls();
    QAction* addMenuItem(QMenu* menu, const char* name, const QString& caption, std::optional<Operation> operation);

    QToolBar* m_toolbar = nullptr;
    QLineEdit* m_txtserver = nullptr;
    QLineEdit* m_txtuser = nullptr;
    QLineEdit* m_txtpass = nullptr;
    QLineEdit* m_txtport = nullptr;
    QPushButton* m_cmdConnect = nullptr;
    QComboBox* m_drive1 = nullptr;
    QListWidget* m_dir1 = nullptr;
    QListView* m_listView1 = nullptr;
    NodeTree* m_tview1 = nullptr;
    QTreeView* m_listView2 = nullptr;
    QPlainTextEdit* m_txtInfo = nullptr;
    FileListModel* m_localFiles = nullptr;
    FileListModel* m_remoteFiles = nullptr;
    QLabel* m_lblAddress = nullptr;
    QLabel* m_lblPort = nullptr;
    QLabel* m_lblLogin = nullptr;
    QLabel* m_lblLock = nullptr;
    QMenu* m_zSoubor = nullptr;
    QMenu* m_zLocal = nullptr;
    QMenu* m_zRemote = nullptr;
    QMenu* m_zNast = nullptr;
    QMenu* m_zHilfe = nullptr;
    QAction* m_zPassive = nullptr;
    QPointer<AboutBox> m_about;
    QString m_strFilter;
    int m_busy = 0;
    bool m_closePending = false;
    bool m_centred = false;
};

/// Marks a blocking operation (a connect, a listing, a transfer) on the main window: the busy
/// pointer shows, the FTP layer's wait hook repaints the windows, input meant for them is dropped
/// (never replayed afterwards), and no other menu, toolbar or button operation starts (a close of
/// the window waits until it ends). Nests; the outermost scope decides.
class BusyScope
{
public:
    /// `open`: a window that still takes input (the transfer dialog during a run); the busy pointer
    /// then shows over the main window only. `keepGoing`: asked at every turn of the wait hook;
    /// false cancels the operation in progress.
    explicit BusyScope(MainWindow& window, QWidget* open = nullptr, std::function<bool()> keepGoing = {});
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    QPointer<MainWindow> m_window;
    bool m_outermost = false;
    bool m_windowCursor = false;
    std::unique_ptr<InputGuard> m_guard;
};

} // namespace larkspan
