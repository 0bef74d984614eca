#include "shell/frmmain.h"

#include "browse/comparemarks.h"
#include "browse/filelistmodel.h"
#include "browse/localpane.h"
#include "browse/nodetree.h"
#include "browse/remotenav.h"
#include "browse/remotepane.h"
#include "browse/syncbrowse.h"
#include "browse/frmsync.h"
#include "fileops/localops.h"
#include "fileops/openfile.h"
#include "fileops/remoteops.h"
#include "fileops/rename.h"
#include "queue/queuelink.h"
#include "queue/queuewindow.h"
#include "queue/transferqueue.h"
#include "session/frmconnect.h"
#include "session/frmimport.h"
#include "session/sessionconnect.h"
#include "session/sessionstate.h"
#include "shell/activitylog.h"
#include "shell/appinfo.h"
#include "shell/controlstyle.h"
#include "shell/form1.h"
#include "shell/frmsettings.h"
#include "shell/passwordbox.h"
#include "shell/resources.h"
#include "shell/windowdrops.h"
#include "shell/windowkeys.h"
#include "shell/windowlayout.h"
#include "shell/windowmenus.h"
#include "transfer/frmprog.h"
#include "transfer/selection.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QToolBar>
#include <QTreeWidgetItem>
#include <QTreeView>

#include <array>
#include <initializer_list>

namespace larkspan
{

namespace
{

// The toolbar's keys do not describe what they run: the table decides.
constexpr std::array<ToolbarButton, 8> kToolbar{{
    {"Connect", "Connect", Operation::QuickConnect},
    {"Disconnect", "Disconnect", Operation::Disconnect},
    {"Reconnect", "Reload2", Operation::RemoteRefresh},
    {"Upload", "Upload", Operation::Upload},
    {"Download", "NewFolder2", Operation::Download},
    {"Add folder", "DelFolder2", Operation::RemoteNewFolder},
    {"Delete file", "Rename2", Operation::RemoteDeleteFiles},
    {"About", "DelFile2", Operation::About},
}};

// Pictures of the toolbar buttons, in button order.
constexpr std::array<const char*, 8> kToolbarImages{
    "connect", "disconnect", "reconnect", "upload", "download", "addfolder", "deletefile", "about"};

// The central widget starts below the toolbar; controls are placed in window coordinates.
constexpr int kToolbarHeight = 42;

void place(QWidget* widget, int x, int y, int width, int height)
{
    widget->setGeometry(x, y - kToolbarHeight, width, height);
}

// A caption in front of its box: where the installed font is wider than the one the layout was
// drawn with, the caption gets a slightly smaller size so that it still ends before the box.
void placeLabel(QLabel* label, int x, int y, int boxX)
{
    fitCaption(label, boxX - x - 1);
    label->move(x, y - kToolbarHeight);
}

// A box of the quick-connect strip at `box` with its caption in front, starting at `captionAt`.
// The caption is the box's buddy, which names the box for assistive technology.
QLineEdit* addStripBox(QWidget* parent,
                       const char* captionName,
                       const QString& caption,
                       QPoint captionAt,
                       const char* boxName,
                       const QRect& box)
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(captionName));
    placeLabel(label, captionAt.x(), captionAt.y(), box.x());
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(boxName));
    place(edit, box.x(), box.y(), box.width(), box.height());
    label->setBuddy(edit);
    return edit;
}

// Enter in one of the strip's boxes presses Connect, the window's default button (the button itself
// takes Enter when it has the focus). Nowhere else does Enter connect: elsewhere it is the focused
// control's own (the local list opens its file, the folder list its folder, the remote tree its
// folder), and in the remote list and the log it does nothing, so it never drops an open session.
class StripEnterKey : public QObject
{
public:
    StripEnterKey(QPushButton* connectButton, std::initializer_list<QLineEdit*> boxes)
        : QObject(connectButton), m_connect(connectButton)
    {
        for (QLineEdit* box : boxes)
            box->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            if (enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
                m_connect->click();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPushButton* m_connect;
};

} // namespace

std::span<const ToolbarButton> toolbarButtons()
{
    return kToolbar;
}

std::optional<Operation> toolbarOperation(const QString& key)
{
    for (const ToolbarButton& button : kToolbar) {
        if (key == QLatin1String(button.key))
            return button.operation;
    }
    return std::nullopt;
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    registerResources();
    // The busy mark first: the panes and commands made below all mark this window through it.
    m_busy = &BusyState::of(*this);
    setObjectName(QStringLiteral("frmmain"));
    setWindowTitle(kAppTitle);
    setWindowIcon(QIcon(QStringLiteral(":/shell/larkspan.svg")));
    // A sizable frame with minimise and maximise buttons.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setColour(this, QPalette::Window, kSilver);
    setAutoFillBackground(true);

    buildMenus();
    buildToolbar();
    buildControls();
    // The folder views' own pop-up menus, dispatched as the menu bar's items are.
    const FolderMenus menus = buildFolderMenus(*this, *m_local, *m_remote, [this](Operation op) { runOperation(op); });
    m_treeMenu = menus.tree;
    m_folderMenu = menus.folders;
    // The controls as the window grows; the window opens at its first size, also its smallest.
    installWindowLayout(*this, *m_local, *m_remote);
    // The transfer queue below the lists, and the View menu that shows and hides it.
    m_queue = new TransferQueue(this);
    m_queuePane = installQueuePane(*this, *m_queue);
    m_queueLink = new QueueLink(*this, *m_queue, m_queuePane);

    setActivityLog(m_txtInfo);
    // What the panes leave to the window: the Delete key, opening a file, their pop-up menus.
    connectPanes();
    // Node clicks and Enter in TView1 open the folder.
    installRemotePane(*m_remote);
    // Backspace, F5, F2 on the focused side, and the keys the menu items show.
    installWindowKeys(*this, *m_local, *m_remote);
    // Drags between the two file lists, and files dropped from the desktop.
    auto* localSide = findChild<QWidget*>(QStringLiteral("LocalSide"));
    QSplitter* remoteSide = windowSplitter(*this, kSplitRemote);
    m_drops = new WindowDrops(*m_local, *m_remote, *localSide, *remoteSide, this);
    connect(m_drops, &WindowDrops::uploadRequested, this, [this] { runOperation(Operation::Upload); });
    connect(m_drops, &WindowDrops::downloadRequested, this, [this] { runOperation(Operation::Download); });
    // Comparing the two sides and browsing them in step.
    m_compare = new FolderCompare(*m_local, *m_remote, this);
    connect(m_zCompare, &QAction::toggled, m_compare, &FolderCompare::setOn);
    m_sync = new SyncBrowsing(*m_local, *m_remote, this);
    connect(m_zSyncBrowse, &QAction::triggered, this, [this](bool on) {
        if (!m_sync->setOn(on))
            m_zSyncBrowse->setChecked(m_sync->isOn());
    });
    connect(m_sync, &SyncBrowsing::switched, m_zSyncBrowse, &QAction::setChecked);
    connect(m_zSynchronize, &QAction::triggered, this, [this] { openSyncWindow(*this, *m_local, *m_remote); });

    // Load: the local pane on the program's own folder. No session yet.
    LoadLocalPane(*m_local);
}

void MainWindow::connectPanes()
{
    connect(m_local, &LocalPane::deleteFilesRequested, this, [this] { runOperation(Operation::LocalDeleteFiles); });
    connect(m_local, &LocalPane::removeFolderRequested, this, [this] { runOperation(Operation::LocalRemoveFolder); });
    connect(m_local, &LocalPane::openFileRequested, this, [this] { OpenLocalFile(*m_local); });
    connect(m_local, &LocalPane::contextMenuRequested, this, [this](const QPoint& at) { m_zLocal->popup(at); });
    connect(m_remote, &RemotePane::deleteFilesRequested, this, [this] { runOperation(Operation::RemoteDeleteFiles); });
    connect(
        m_remote, &RemotePane::removeFolderRequested, this, [this] { runOperation(Operation::RemoteRemoveFolder); });
    connect(m_remote, &RemotePane::contextMenuRequested, this, [this](const QPoint& at) {
        if (QMenu* menu = remotePopupMenu(*this))
            menu->popup(at);
    });
    connect(m_remote, &RemotePane::treeMenuRequested, this, [this](const QPoint& at) { m_treeMenu->popup(at); });
    connect(m_local, &LocalPane::folderMenuRequested, this, [this](const QPoint& at) { m_folderMenu->popup(at); });
    connect(m_remote, &RemotePane::filesActivated, this, [this] { runOperation(Operation::RemoteFilesOpen); });
}

QComboBox* MainWindow::Drive1() const
{
    return m_local->Drive1();
}

QListWidget* MainWindow::Dir1() const
{
    return m_local->Dir1();
}

QTreeView* MainWindow::ListView1() const
{
    return m_local->ListView1();
}

FileListModel* MainWindow::localFiles() const
{
    return m_local->localFiles();
}

NodeTree* MainWindow::TView1() const
{
    return m_remote->TView1();
}

QTreeView* MainWindow::ListView2() const
{
    return m_remote->ListView2();
}

FileListModel* MainWindow::remoteFiles() const
{
    return m_remote->remoteFiles();
}

const QString& MainWindow::strFilter() const
{
    return m_remote->strFilter();
}

QMenu* remotePopupMenu(MainWindow& window)
{
    return window.zRemote();
}

MainWindow::~MainWindow()
{
    if (activityLog() == m_txtInfo)
        setActivityLog(nullptr);
    delete m_about;
}

QAction*
MainWindow::addMenuItem(QMenu* menu, const char* name, const QString& caption, std::optional<Operation> operation)
{
    QAction* action = menu->addAction(caption);
    action->setObjectName(QString::fromLatin1(name));
    if (operation) {
        const Operation op = *operation;
        action->setData(static_cast<int>(op));
        connect(action, &QAction::triggered, this, [this, op] { runOperation(op); });
    }
    return action;
}

QAction* MainWindow::menuItem(const QString& objectName) const
{
    return menuBar()->findChild<QAction*>(objectName);
}

void MainWindow::buildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setNativeMenuBar(false);

    m_zSoubor = bar->addMenu(QStringLiteral("&File"));
    m_zSoubor->setObjectName(QStringLiteral("zSoubor"));
    addMenuItem(m_zSoubor, "zConnect", QStringLiteral("&Connect"), Operation::OpenSiteManager);
    addMenuItem(m_zSoubor, "zDisconnect", QStringLiteral("&Disconnect"), Operation::Disconnect);
    addMenuItem(m_zSoubor, "zImport", QStringLiteral("&Import sites…"), Operation::ImportSites);
    m_zSoubor->addSeparator();
    addMenuItem(m_zSoubor, "zEnd", QStringLiteral("E&xit"), Operation::Exit);

    QMenu* option = bar->addMenu(QStringLiteral("Option"));
    option->setObjectName(QStringLiteral("zOption"));
    m_zLocal = option->addMenu(QStringLiteral("Client"));
    m_zLocal->setObjectName(QStringLiteral("zLocal"));
    addMenuItem(m_zLocal, "zLokRef", QStringLiteral("&Refresh"), Operation::LocalRefresh);
    m_zLocal->addSeparator();
    addMenuItem(m_zLocal, "zLokUp", QStringLiteral("&Upload"), Operation::Upload);
    addMenuItem(m_zLocal, "zLokNF", QStringLiteral("&New Folder"), Operation::LocalNewFolder);
    addMenuItem(m_zLocal, "zLokDF", QStringLiteral("&Remove Folder"), Operation::LocalRemoveFolder);
    addMenuItem(m_zLocal, "zLokDS", QStringLiteral("&Delete File"), Operation::LocalDeleteFiles);
    addMenuItem(m_zLocal, "zLokRS", QStringLiteral("Rename &File"), Operation::LocalRename);
    m_zRemote = option->addMenu(QStringLiteral("Server"));
    m_zRemote->setObjectName(QStringLiteral("zRemote"));
    addMenuItem(m_zRemote, "zRemRef", QStringLiteral("&Refresh"), Operation::RemoteRefresh);
    m_zRemote->addSeparator();
    addMenuItem(m_zRemote, "zRemDown", QStringLiteral("&Download"), Operation::Download);
    addMenuItem(m_zRemote, "zRemNF", QStringLiteral("&New Folder"), Operation::RemoteNewFolder);
    addMenuItem(m_zRemote, "zRemDF", QStringLiteral("Rem&ove Folder"), Operation::RemoteRemoveFolder);
    addMenuItem(m_zRemote, "zRemDS", QStringLiteral("&Delete File"), Operation::RemoteDeleteFiles);
    addMenuItem(m_zRemote, "zRemRS", QStringLiteral("Ren&ame File"), Operation::RemoteRename);
    option->addSeparator();
    m_zCompare = addMenuItem(option, "zCompare", QStringLiteral("Co&mpare"), std::nullopt);
    m_zCompare->setCheckable(true);
    m_zCompare->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    m_zSyncBrowse = addMenuItem(option, "zSyncBrowse", QStringLiteral("S&ynchronized Browsing"), std::nullopt);
    m_zSyncBrowse->setCheckable(true);
    m_zSyncBrowse->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));
    m_zSynchronize = addMenuItem(option, "zSynchronize", QStringLiteral("Synchroni&ze…"), std::nullopt);
    m_zSynchronize->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Y));

    m_zNast = bar->addMenu(QStringLiteral("&Tools"));
    m_zNast->setObjectName(QStringLiteral("zNast"));
    // The mark only shows the mode of the last connect attempt; a click toggles it and nothing else.
    m_zPassive = addMenuItem(m_zNast, "zPassive", QStringLiteral("&Passive mode"), std::nullopt);
    m_zPassive->setCheckable(true);
    m_zNast->addSeparator();
    addMenuItem(m_zNast, "chmod", QStringLiteral("Properties"), Operation::Settings);

    m_zHilfe = bar->addMenu(QStringLiteral("&Help"));
    m_zHilfe->setObjectName(QStringLiteral("zHilfe"));
    addMenuItem(m_zHilfe, "zAbout", QStringLiteral("&About"), Operation::About);
}

void MainWindow::buildToolbar()
{
    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(QStringLiteral("Toolbar1"));
    m_toolbar->setAccessibleName(QStringLiteral("Toolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setIconSize(QSize(16, 16));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setFixedHeight(kToolbarHeight);
    m_toolbar->toggleViewAction()->setEnabled(false);
    addToolBar(Qt::TopToolBarArea, m_toolbar);

    for (std::size_t i = 0; i < kToolbar.size(); ++i) {
        const ToolbarButton& button = kToolbar[i];
        const QString key = QString::fromLatin1(button.key);
        QAction* action =
            m_toolbar->addAction(QIcon(QStringLiteral(":/shell/%1.svg").arg(QLatin1String(kToolbarImages[i]))),
                                 QString::fromLatin1(button.caption));
        action->setObjectName(QStringLiteral("Toolbar1_") + key);
        action->setData(key);
        connect(action, &QAction::triggered, this, [this, key] { ToolbarButtonClick(key); });
    }
}

void MainWindow::buildControls()
{
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("MainPanel"));
    // The controls use the small dialog font the layout was drawn with, so the strip's captions fit
    // in front of their boxes.
    central->setFont(dialogFont());
    setCentralWidget(central);

    // The quick-connect strip.
    m_txtserver = addStripBox(central, "lblServer", QStringLiteral("FTP://"), {5, 51}, "txtserver", {40, 48, 169, 19});
    m_txtuser = addStripBox(central, "lblUser", QStringLiteral("Username :"), {216, 50}, "txtuser", {272, 48, 73, 19});
    m_txtpass = addStripBox(central, "lblPass", QStringLiteral("Password :"), {352, 50}, "txtpass", {408, 48, 65, 19});
    showPasswordAsStars(m_txtpass);
    m_txtport =
        addStripBox(central, "lblPortCaption", QStringLiteral("Port :"), {480, 50}, "txtport", {512, 48, 25, 19});
    m_txtport->setText(QStringLiteral("21"));

    for (QLineEdit* box : {m_txtserver, m_txtuser, m_txtpass, m_txtport})
        box->setTextMargins(0, 0, 0, 0);

    m_cmdConnect = new QPushButton(QStringLiteral("Connect"), central);
    m_cmdConnect->setObjectName(QStringLiteral("cmdConnect"));
    setColour(m_cmdConnect, QPalette::Button, kLightBlue);
    place(m_cmdConnect, 552, 48, 81, 20);
    // The window's default button: Enter in the strip's boxes presses it.
    m_cmdConnect->setDefault(true);
    connect(m_cmdConnect, &QPushButton::clicked, this, [this] { runOperation(Operation::QuickConnect); });
    new StripEnterKey(m_cmdConnect, {m_txtserver, m_txtuser, m_txtpass, m_txtport});

    // The local pane.
    m_local = new LocalPane(central, *m_busy, this);
    place(m_local->Drive1(), 0, 72, 209, 21);
    place(m_local->Dir1(), 0, 96, 209, 102);
    place(m_local->ListView1(), 0, 200, 209, 152);

    // The status box: three captions and the values a connect writes once its login was accepted.
    auto* status = new QFrame(central);
    status->setObjectName(QStringLiteral("StatusBox"));
    status->setAccessibleName(QStringLiteral("Connection"));
    status->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    status->setAutoFillBackground(true);
    setColour(status, QPalette::Window, kLightGrey);
    place(status, 0, 360, 209, 89);
    const std::array<const char*, 3> captions{"Address : ", "Port : ", "Login : "};
    const std::array<const char*, 3> valueNames{"lblAddress", "lblPort", "lblLogin"};
    std::array<QLabel*, 3> values{};
    for (int row = 0; row < 3; ++row) {
        auto* caption = new QLabel(QString::fromLatin1(captions[row]), status);
        caption->setObjectName(QString::fromLatin1(valueNames[row]) + QStringLiteral("Caption"));
        caption->setGeometry(8, 10 + row * 25, 60, 18);
        values[row] = new QLabel(status);
        values[row]->setObjectName(QString::fromLatin1(valueNames[row]));
        values[row]->setGeometry(68, 10 + row * 25, 135, 18);
        // Assistive technology reads the value as the label's name (its text) and the caption as
        // its description and label; a fixed name would hide the value.
        values[row]->setAccessibleDescription(QString::fromLatin1(captions[row]).remove(QStringLiteral(" : ")));
        caption->setBuddy(values[row]);
    }
    m_lblAddress = values[0];
    m_lblPort = values[1];
    m_lblLogin = values[2];
    // The lock picture sits at the end of the port row, which a port number never fills.
    m_lblPort->setGeometry(68, 35, 112, 18);
    m_lblLock = new QLabel(status);
    m_lblLock->setObjectName(QStringLiteral("lblLock"));
    m_lblLock->setGeometry(184, 36, 16, 16);
    setProtection(QString());

    // The remote pane.
    m_remote = new RemotePane(central, *m_busy, this);
    place(m_remote->TView1(), 216, 72, 417, 105);
    place(m_remote->ListView2(), 216, 184, 417, 168);

    // The activity log: read-only, but the caret can be placed and text selected and copied.
    m_txtInfo = new QPlainTextEdit(central);
    m_txtInfo->setObjectName(QStringLiteral("txtInfo"));
    m_txtInfo->setAccessibleName(QStringLiteral("Activity log"));
    m_txtInfo->setReadOnly(true);
    m_txtInfo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_txtInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_txtInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_txtInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont logFont;
    logFont.setFamilies({QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans")});
    logFont.setStyleHint(QFont::SansSerif);
    logFont.setPointSizeF(9.75);
    m_txtInfo->setFont(logFont);
    setColour(m_txtInfo, QPalette::Base, kLightGrey);
    setColour(m_txtInfo, QPalette::Text, QGuiApplication::palette().color(QPalette::WindowText));
    place(m_txtInfo, 216, 360, 417, 89);

    // Tab order follows the strip, then the panes left to right.
    setTabOrder(m_txtserver, m_txtuser);
    setTabOrder(m_txtuser, m_txtpass);
    setTabOrder(m_txtpass, m_txtport);
    setTabOrder(m_txtport, m_cmdConnect);
    setTabOrder(m_cmdConnect, Drive1());
    setTabOrder(Drive1(), Dir1());
    setTabOrder(Dir1(), ListView1());
    setTabOrder(ListView1(), TView1());
    setTabOrder(TView1(), ListView2());
    setTabOrder(ListView2(), m_txtInfo);
}

void MainWindow::setProtection(const QString& protection)
{
    const bool encrypted = !protection.isEmpty();
    const QString text = encrypted ? QStringLiteral("Encrypted: ") + protection : QStringLiteral("Not encrypted");
    m_lblLock->setPixmap(
        QIcon(encrypted ? QStringLiteral(":/shell/lock-closed.svg") : QStringLiteral(":/shell/lock-open.svg"))
            .pixmap(16, 16));
    m_lblLock->setToolTip(text);
    m_lblLock->setAccessibleName(text);
}

void MainWindow::sessionConnected()
{
    // Entries kept from an earlier start for this server go on by themselves.
    m_queueLink->resumeFor(connectedServer());
}

void MainWindow::setStatusValues(const QString& address, const QString& port, const QString& login)
{
    m_lblAddress->setText(address);
    m_lblPort->setText(port);
    m_lblLogin->setText(login);
}

ConnectRequest MainWindow::stripRequest() const
{
    ConnectRequest request;
    request.server = m_txtserver->text();
    request.user = m_txtuser->text();
    request.password = m_txtpass->text();
    request.port = m_txtport->text();
    return request;
}

void MainWindow::openFolderPair(const QByteArray& local, const QByteArray& remote)
{
    m_sync->startWithPair(local, remote);
}

void MainWindow::setStripServerAndPassword(const QString& server, const QString& password)
{
    m_txtserver->setText(server);
    m_txtpass->setText(password);
}

void MainWindow::setPassiveMark(bool passive)
{
    m_zPassive->setChecked(passive);
}

void MainWindow::runOperation(Operation operation)
{
    if (isBusy())
        return;
    emit operationStarted(operation);
    switch (operation) {
    case Operation::OpenSiteManager:
        OpenSiteManager(*this);
        break;
    case Operation::QuickConnect:
        QuickConnect(*this);
        break;
    case Operation::Disconnect:
        SessionDisconnect(*this);
        break;
    case Operation::Exit:
        close();
        break;
    case Operation::LocalRefresh:
        LocalRefresh(*m_local);
        break;
    case Operation::Upload:
        UploadSelection(*m_local, *m_remote);
        break;
    case Operation::LocalNewFolder:
        LocalNewFolder(*m_local);
        break;
    case Operation::LocalRemoveFolder:
        LocalRemoveFolder(*m_local);
        break;
    case Operation::LocalDeleteFiles:
        LocalDeleteFiles(*m_local);
        break;
    case Operation::LocalRename:
        LocalRenameStart(*m_local);
        break;
    case Operation::RemoteRefresh:
        RemoteRefresh(*m_remote);
        break;
    case Operation::Download:
        DownloadSelection(*m_local, *m_remote);
        break;
    case Operation::RemoteNewFolder:
        RemoteNewFolder(*m_remote);
        break;
    case Operation::RemoteRemoveFolder:
        RemoteRemoveFolder(*m_remote);
        break;
    case Operation::RemoteDeleteFiles:
        RemoteDeleteFiles(*m_remote);
        break;
    case Operation::RemoteRename:
        RemoteRenameStart(*m_remote);
        break;
    case Operation::About:
        showAbout();
        break;
    case Operation::Settings:
        OpenSettings(this);
        break;
    case Operation::RemoteOpenFolder:
        OpenRemoteFolder(*m_remote);
        break;
    case Operation::RemoteFolderNew:
        if (openSelectedRemoteFolder(*m_remote))
            RemoteNewFolder(*m_remote);
        break;
    case Operation::RemoteFolderDownload:
        if (const QTreeWidgetItem* node = m_remote->TView1()->selectedNode())
            DownloadFolder(*m_local, *m_remote, NodeTree::nodeKey(node));
        break;
    case Operation::LocalOpenFolder:
        OpenDir1Item(*m_local);
        break;
    case Operation::LocalFolderNew:
        if (openHighlightedLocalFolder(*m_local))
            LocalNewFolder(*m_local);
        break;
    case Operation::LocalFolderRemove:
        if (openHighlightedLocalFolder(*m_local))
            LocalRemoveFolder(*m_local);
        break;
    case Operation::LocalFolderUpload: {
        const QByteArray folder = highlightedDir1Folder(*m_local);
        if (!folder.isEmpty() && folder != "/")
            UploadPaths(*m_local, *m_remote, {folder});
        break;
    }
    case Operation::RemoteFilesOpen:
        DownloadSelection(*m_local, *m_remote);
        break;
    case Operation::ImportSites:
        OpenSiteImport(this);
        break;
    }
}

void MainWindow::ToolbarButtonClick(const QString& key)
{
    if (const std::optional<Operation> operation = toolbarOperation(key))
        runOperation(*operation);
}

void MainWindow::showAbout()
{
    if (!m_about)
        m_about = new AboutBox;
    if (!m_about->isVisible()) {
        if (QScreen* screen = this->screen())
            m_about->move(screen->availableGeometry().center() - m_about->rect().center());
    }
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
}

AboutBox* MainWindow::aboutBox() const
{
    return m_about.data();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (isBusy()) {
        // A blocking operation is under way on this window's behalf: close once it has returned.
        m_busy->closeWhenIdle();
        event->ignore();
        return;
    }
    if (FrmProg* dialog = transferDialog(*this, false); dialog && dialog->isRunning()) {
        // Files in flight: stopped now (what a download had is kept for resuming), or the
        // program quits once they are done.
        event->ignore();
        const int answer = ChoiceBox(
            QStringLiteral("Files are still being transferred. Stop them and quit, or quit when they are done?"),
            {QStringLiteral("Stop and quit"), QStringLiteral("Quit when done"), QStringLiteral("Cancel")},
            2);
        if (answer == 2 || !transferDialog(*this, false) || !dialog->isRunning()) {
            if (answer != 2)
                close();
            return;
        }
        connect(dialog, &FrmProg::runFinished, this, [this] { close(); }, Qt::SingleShotConnection);
        dialog->quitAfterRun(answer == 0);
        return;
    }
    // Exit sequence: the FTP connection, then the internet session; then the program ends and
    // every other window goes with it.
    session().closeHandles();
    event->accept();
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (window != this)
            window->hide();
    }
    QCoreApplication::quit();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!m_centred) {
        m_centred = true;
        // A window given its place before it is shown (the place kept from the last run) stays there.
        QScreen* screen = testAttribute(Qt::WA_Moved) ? nullptr : this->screen();
        if (screen != nullptr)
            move(screen->availableGeometry().center() - frameGeometry().center() + pos());
    }
}

QMenu* MainWindow::createPopupMenu()
{
    // The toolbar stays docked and shown: no menu to hide it.
    return nullptr;
}

} // namespace larkspan
