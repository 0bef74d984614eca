#include "session/frmconnect.h"

#include "browse/nodetree.h"
#include "browse/remotepane.h"
#include "session/namerules.h"
#include "session/profile.h"
#include "session/sessionconnect.h"
#include "session/sessionstate.h"
#include "shell/controlstyle.h"
#include "shell/passwordbox.h"
#include "shell/prompt.h"
#include "shell/resources.h"
#include "shell/settings.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSvgRenderer>

#include <array>
#include <cerrno>
#include <utility>

#include <unistd.h>

namespace larkspan
{

namespace
{

// Client area of the window.
constexpr int kClientWidth = 376;
constexpr int kClientHeight = 304;

// Left edge of the server caption for each protocol.
constexpr int kFtpCaptionX = 144;
constexpr int kHttpCaptionX = 149;

// While a connect is under way or a message box waits over the window, the close timer looks
// again this much later.
constexpr int kCloseRecheckMs = 100;

const QString kFillInMessage = QStringLiteral("Fill something in the first two text boxes!");

// The site manager's two pictures: 1 the root "Profile(s)", 2 a profile.
QIcon siteManagerPicture(int index)
{
    registerResources();
    static const std::array<QIcon, 2> pictures = [] {
        std::array<QIcon, 2> icons;
        const std::array<const char*, 2> files = {":/sitemanager/profiles.svg", ":/sitemanager/site.svg"};
        for (std::size_t i = 0; i < files.size(); ++i) {
            QSvgRenderer renderer{QString::fromLatin1(files[i])};
            for (const int side : {16, 32}) {
                QPixmap pixmap(side, side);
                pixmap.fill(Qt::transparent);
                QPainter painter(&pixmap);
                renderer.render(&painter);
                painter.end();
                icons[i].addPixmap(pixmap);
            }
        }
        return icons;
    }();
    return index >= 1 && index <= 2 ? pictures[static_cast<std::size_t>(index - 1)] : QIcon();
}

// A caption at (x, y) that ends before `endX`: where the installed font is wider than the one the
// layout was drawn with, the caption gets a slightly smaller size.
QLabel* addLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int endX)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    fitCaption(label, endX - x);
    label->move(x, y);
    return label;
}

QLineEdit* addField(QWidget* parent, const char* name, int x, int y, const QString& text = QString())
{
    auto* field = new QLineEdit(text, parent);
    field->setObjectName(QLatin1String(name));
    field->setGeometry(x, y, 169, 19);
    field->setAlignment(Qt::AlignRight);
    setColour(field, QPalette::Base, kLightBlue);
    return field;
}

// A push-button-like toggle on silver ("Binary", "ASCII", "Annonymous", "Save password").
QPushButton* addToggle(QWidget* parent, const char* name, const QString& text, const QRect& place)
{
    auto* toggle = new QPushButton(text, parent);
    toggle->setObjectName(QLatin1String(name));
    toggle->setCheckable(true);
    toggle->setAutoDefault(false);
    toggle->setGeometry(place);
    setColour(toggle, QPalette::Button, kSilver);
    return toggle;
}

QPushButton* addButton(QWidget* parent, const char* name, const QString& text, const QRect& place, const QFont& font)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    // Enter in a field presses no button: none of them is the window's default.
    button->setAutoDefault(false);
    button->setGeometry(place);
    button->setFont(font);
    return button;
}

QFont boldFont(const QStringList& families)
{
    QFont font;
    font.setFamilies(families);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(8.25);
    font.setBold(true);
    return font;
}

} // namespace

FrmConnect::FrmConnect(ConnectionView& view) : QDialog(&view.connectionWindow()), m_view(view)
{
    setObjectName(QStringLiteral("FrmConnect"));
    setWindowTitle(QStringLiteral("FTP Site Manager"));
    // A fixed tool window: small caption, close box only, no task bar entry.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kClientWidth, kClientHeight);
    setColour(this, QPalette::Window, kLightGrey);
    setAutoFillBackground(true);

    // The controls use the small dialog font the layout was drawn with.
    setFont(dialogFont());

    buildControls();

    m_closeTimer.setSingleShot(true);
    m_closeTimer.setInterval(kCloseDelayMs);
    connect(&m_closeTimer, &QTimer::timeout, this, &FrmConnect::closeTimerFired);

    // Opening: the tree lists the profile folder as it is now.
    m_folder = profileFolder();
    ProfileListRefresh();
}

FrmConnect::~FrmConnect()
{
    if (openSiteManager() == this)
        setOpenSiteManager(nullptr);
}

void FrmConnect::buildControls()
{
    m_tree = new NodeTree(this);
    m_tree->setObjectName(QStringLiteral("TView1"));
    m_tree->setGeometry(3, 3, 143, 212);
    m_tree->installEventFilter(this);
    // Long names get a horizontal scroll bar instead of being cut.
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The current node loads however it became current (click, arrow keys, Home, End, typing), and
    // a click, Enter or Space on it loads it again, as a click always has.
    connect(m_tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* node) { ProfileLoad(node); });
    connect(m_tree, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* node) { ProfileLoad(node); });
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* node) {
        if (!m_refreshing)
            ProfileLoad(node);
    });

    // Below the tree: the pair of folders to browse in step once connected.
    auto* lblSync = addLabel(this, "lblSync", QStringLiteral("Browse in step:"), 4, 219, 146);
    m_txtSyncLocal = new QLineEdit(this);
    m_txtSyncLocal->setObjectName(QStringLiteral("txtSyncLocal"));
    m_txtSyncRemote = new QLineEdit(this);
    m_txtSyncRemote->setObjectName(QStringLiteral("txtSyncRemote"));
    int syncY = 233;
    for (auto [field, hint] : {std::pair{m_txtSyncLocal, QStringLiteral("Local folder")},
                               std::pair{m_txtSyncRemote, QStringLiteral("Server folder")}}) {
        field->setGeometry(3, syncY, 143, 18);
        field->setPlaceholderText(hint);
        field->setToolTip(hint);
        field->setAccessibleName(hint);
        setColour(field, QPalette::Base, kLightBlue);
        syncY += 20;
    }
    lblSync->setBuddy(m_txtSyncLocal);

    QLabel* lblName = addLabel(this, "lblName", QStringLiteral("Name:"), 160, 11, 199);
    m_txtSiteName = addField(this, "txtSiteName", 200, 8);
    lblName->setBuddy(m_txtSiteName);

    m_optFTP = new QRadioButton(QStringLiteral("FTP"), this);
    m_optFTP->setObjectName(QStringLiteral("optFTP"));
    m_optFTP->adjustSize();
    m_optFTP->move(192, 27);
    m_optHTTP = new QRadioButton(QStringLiteral("HTTP"), this);
    m_optHTTP->setObjectName(QStringLiteral("optHTTP"));
    m_optHTTP->adjustSize();
    m_optHTTP->move(240, 27);
    auto* protocol = new QButtonGroup(this);
    protocol->addButton(m_optFTP);
    protocol->addButton(m_optHTTP);
    m_optFTP->setChecked(true);
    connect(m_optFTP, &QRadioButton::clicked, this, [this] { protocolChosen(false); });
    connect(m_optHTTP, &QRadioButton::clicked, this, [this] { protocolChosen(true); });

    m_lblServer = new QLabel(QStringLiteral("FTP://"), this);
    m_lblServer->setObjectName(QStringLiteral("lblServer"));
    m_lblServer->setGeometry(kFtpCaptionX, 47, 41, 13);
    m_lblServer->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_txtServer = addField(this, "txtServer", 200, 44);
    m_lblServer->setBuddy(m_txtServer);

    m_lblUser = addLabel(this, "lblUser", QStringLiteral("User ID:"), 152, 69, 199);
    m_txtUser = addField(this, "txtUser", 200, 68, QStringLiteral("anonymous"));
    m_lblUser->setBuddy(m_txtUser);

    QLabel* lblPass = addLabel(this, "lblPass", QStringLiteral("Password:"), 147, 95, 199);
    m_txtPass = addField(this, "txtPass", 200, 92, settings::kAnonymousPassword);
    showPasswordAsStars(m_txtPass);
    lblPass->setBuddy(m_txtPass);

    QLabel* lblPort = addLabel(this, "lblPort", QStringLiteral("Port:"), 168, 119, 199);
    m_txtPort = addField(this, "txtPort", 200, 116, QStringLiteral("21"));
    lblPort->setBuddy(m_txtPort);

    addLabel(this, "lblTr", QStringLiteral("Tr."), 160, 152, 199);
    auto* modePanel = new QWidget(this);
    modePanel->setObjectName(QStringLiteral("TransferModePanel"));
    modePanel->setGeometry(200, 152, 169, 41);
    setColour(modePanel, QPalette::Window, kLightBlue);
    modePanel->setAutoFillBackground(true);
    m_optPassive = new QRadioButton(QStringLiteral("Passive tr."), modePanel);
    m_optPassive->setObjectName(QStringLiteral("optPassive"));
    m_optPassive->adjustSize();
    m_optPassive->move(6, (41 - m_optPassive->height()) / 2);
    m_optActive = new QRadioButton(QStringLiteral("Active tr."), modePanel);
    m_optActive->setObjectName(QStringLiteral("optActive"));
    m_optActive->adjustSize();
    m_optActive->move(88, (41 - m_optActive->height()) / 2);
    auto* mode = new QButtonGroup(this);
    mode->addButton(m_optPassive);
    mode->addButton(m_optActive);
    m_optPassive->setChecked(true);

    // Offered and kept, but no transfer reads it: every transfer moves the file's bytes unchanged.
    m_optBinary = addToggle(this, "optBinary", QStringLiteral("Binary"), QRect(168, 200, 81, 25));
    m_optASCII = addToggle(this, "optASCII", QStringLiteral("ASCII"), QRect(264, 200, 89, 25));
    auto* type = new QButtonGroup(this);
    type->addButton(m_optBinary);
    type->addButton(m_optASCII);
    m_optBinary->setChecked(true);

    m_chkAnonymous = addToggle(this, "chkAnonymous", QStringLiteral("Annonymous"), QRect(168, 232, 81, 25));
    m_chkAnonymous->setChecked(true);
    m_chkSavePassword = addToggle(this, "chkSavePassword", QStringLiteral("Save password"), QRect(264, 232, 89, 25));

    const QFont verdana = boldFont({QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans")});
    const QFont sansSerif = boldFont({QStringLiteral("MS Sans Serif"),
                                      QStringLiteral("Microsoft Sans Serif"),
                                      QStringLiteral("Liberation Sans"),
                                      QStringLiteral("DejaVu Sans")});
    m_cmdNew = addButton(this, "cmdNew", QStringLiteral("New"), QRect(8, 272, 57, 25), verdana);
    m_cmdSave = addButton(this, "cmdSave", QStringLiteral("Save"), QRect(80, 272, 57, 25), verdana);
    m_cmdDelete = addButton(this, "cmdDelete", QStringLiteral("Delete"), QRect(152, 272, 57, 25), sansSerif);
    m_cmdDelete->setEnabled(false);
    m_cmdConnect = addButton(this, "cmdConnect", QStringLiteral("Connect"), QRect(224, 272, 65, 25), verdana);
    m_cmdCancel = addButton(this, "cmdCancel", QStringLiteral("Cancel"), QRect(304, 272, 57, 25), verdana);

    connect(m_cmdNew, &QPushButton::clicked, this, &FrmConnect::newSite);
    connect(m_cmdSave, &QPushButton::clicked, this, &FrmConnect::ProfileSave);
    connect(m_cmdDelete, &QPushButton::clicked, this, &FrmConnect::ProfileDelete);
    connect(m_cmdConnect, &QPushButton::clicked, this, &FrmConnect::connectClicked);
    connect(m_cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_chkAnonymous, &QPushButton::clicked, this, &FrmConnect::anonymousClicked);
    for (QPushButton* toggle : {m_chkSavePassword, m_optBinary, m_optASCII})
        connect(toggle, &QPushButton::clicked, this, [this] { m_cmdDelete->setEnabled(false); });
}

void FrmConnect::ProfileListRefresh()
{
    // Rebuilding moves the current node about; that loads nothing.
    const QScopedValueRollback<bool> refreshing(m_refreshing, true);
    m_tree->clearNodes();
    QTreeWidgetItem* root = m_tree->addNode(QByteArray(), kRootKey, QStringLiteral("Profile(s)"), 0);
    root->setIcon(0, siteManagerPicture(1));
    // Profile nodes carry no key: the file name is their text, its bytes are kept beside it.
    for (const ProfileFile& file : listProfileFiles(m_folder)) {
        auto* node = new QTreeWidgetItem(root);
        node->setText(0, file.name);
        node->setData(0, kFileNameRole, file.rawName);
        node->setIcon(0, siteManagerPicture(2));
    }
    root->setExpanded(true);
    m_tree->resizeColumnToContents(0);
}

QByteArray FrmConnect::profilePathOf(const QTreeWidgetItem* node) const
{
    QByteArray folder = QFile::encodeName(m_folder);
    if (!folder.endsWith('/'))
        folder += '/';
    return folder + node->data(0, kFileNameRole).toByteArray();
}

void FrmConnect::ProfileLoad(QTreeWidgetItem* node)
{
    if (node == nullptr)
        return;
    if (NodeTree::nodeKey(node) == kRootKey) {
        m_cmdDelete->setEnabled(false);
        return;
    }
    const SiteProfile profile = loadProfileAt(profilePathOf(node));
    m_txtSiteName->setText(profile.siteName);
    m_txtServer->setText(profile.server);
    m_txtUser->setText(profile.user);
    m_txtPass->setText(profile.password);
    m_txtPort->setText(profile.port);
    m_txtSyncLocal->setText(profile.syncLocal);
    m_txtSyncRemote->setText(profile.syncRemote);
    // Setting the boxes here runs none of their click actions: the loaded fields stay.
    m_chkAnonymous->setChecked(m_txtUser->text() == QLatin1String("anonymous"));
    m_chkSavePassword->setChecked(!m_txtPass->text().isEmpty());
    m_cmdDelete->setEnabled(true);
}

void FrmConnect::ProfileSave()
{
    const QString name = m_txtSiteName->text();
    if (m_txtServer->text().isEmpty() || name.isEmpty()) {
        MsgBox(kFillInMessage, PromptIcon::Warning);
        return;
    }
    // The name becomes a file name in the profile folder; it must not lead anywhere else.
    if (const QString problem = nameProblem(name, NameUse::SiteName); !problem.isEmpty()) {
        MsgBox(problem, PromptIcon::Warning);
        return;
    }
    SiteProfile profile;
    profile.siteName = name;
    profile.server = m_txtServer->text();
    profile.user = m_txtUser->text();
    profile.password = m_txtPass->text();
    profile.port = m_txtPort->text();
    profile.syncLocal = m_txtSyncLocal->text();
    profile.syncRemote = m_txtSyncRemote->text();
    profile.syncExclude = loadProfile(profileFilePath(m_folder, name)).syncExclude; // kept by the synchronize window
    QString error;
    if (!saveProfile(profileFilePath(m_folder, name), profile, m_chkSavePassword->isChecked(), &error)) {
        MsgBox(QStringLiteral("The profile was not saved. %1").arg(error), PromptIcon::Warning);
        return;
    }
    ProfileListRefresh();
    m_cmdDelete->setEnabled(false);
    MsgBox(QStringLiteral("Profil Saved"), PromptIcon::Information);
}

void FrmConnect::ProfileDelete()
{
    QTreeWidgetItem* node = m_tree->selectedNode();
    if (node == nullptr || NodeTree::nodeKey(node) == kRootKey)
        return;
    const QString name = node->text(0);
    const PromptAnswer answer =
        MsgBox(QStringLiteral("Are you sure you want to delete this profile: ") + name + QStringLiteral("?"),
               PromptIcon::None,
               PromptButtons::YesNo);
    if (answer != PromptAnswer::Yes)
        return;
    // A file that is already gone needs no deleting; the rebuilt list shows it gone.
    if (::unlink(profilePathOf(node).constData()) != 0 && errno != ENOENT)
        MsgBox(QStringLiteral("The profile file %1 could not be deleted: %2")
                   .arg(QDir(m_folder).filePath(name), qt_error_string(errno)),
               PromptIcon::Warning);
    ProfileListRefresh();
}

QString FrmConnect::siteName() const
{
    return m_txtSiteName->text();
}

bool FrmConnect::passiveChosen() const
{
    return m_optPassive->isChecked();
}

void FrmConnect::setSiteName(const QString& name)
{
    m_txtSiteName->setText(name);
}

void FrmConnect::showCurrentFolder(const QString& folder)
{
    // The caption has the room up to the user field; a longer folder is shortened in the middle and
    // shown whole in the tool tip.
    // The folder is the server's text: shown as plain text, never read as markup.
    const int room = m_txtUser->x() - m_lblUser->x() - 1;
    m_lblUser->setTextFormat(Qt::PlainText);
    m_lblUser->setText(m_lblUser->fontMetrics().elidedText(folder, Qt::ElideMiddle, room));
    // A tool tip has no plain-text switch: the escaped text inside a paragraph shows as written.
    m_lblUser->setToolTip(QStringLiteral("<p style=\"white-space:pre\">") + folder.toHtmlEscaped() +
                          QStringLiteral("</p>"));
    m_lblUser->resize(room, m_lblUser->height());
}

void FrmConnect::startCloseTimer()
{
    m_closeTimer.start(kCloseDelayMs);
}

void FrmConnect::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    setOpenSiteManager(this);
    if (!m_centred) {
        m_centred = true;
        if (const QScreen* screen = m_view.connectionWindow().screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft() + (pos() - frameGeometry().topLeft()));
        }
    }
}

void FrmConnect::hideEvent(QHideEvent* event)
{
    // A window that is gone neither closes itself later nor gives the connect its choices.
    m_closeTimer.stop();
    if (openSiteManager() == this)
        setOpenSiteManager(nullptr);
    QDialog::hideEvent(event);
}

bool FrmConnect::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_tree && event->type() == QEvent::KeyRelease &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        ProfileDelete();
        return true;
    }
    if (watched == m_tree && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        ProfileLoad(m_tree->currentItem());
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void FrmConnect::newSite()
{
    m_txtSiteName->clear();
    m_txtServer->clear();
    if (m_chkAnonymous->isChecked()) {
        m_txtUser->setText(QStringLiteral("anonymous"));
        m_txtPass->setText(settings::kAnonymousPassword);
    } else {
        m_txtUser->clear();
        m_txtPass->clear();
    }
    m_txtPort->setText(QStringLiteral("21"));
    m_txtSyncLocal->clear();
    m_txtSyncRemote->clear();
    m_cmdDelete->setEnabled(false);
}

void FrmConnect::anonymousClicked(bool ticked)
{
    if (ticked) {
        m_txtUser->setText(QStringLiteral("anonymous"));
        m_txtPass->setText(settings::kAnonymousPassword);
    } else {
        m_txtUser->clear();
        m_txtPass->clear();
    }
    m_cmdDelete->setEnabled(false);
}

void FrmConnect::protocolChosen(bool http)
{
    // Only the port text and the caption change: every connection is an FTP connection.
    m_txtPort->setText(http ? QStringLiteral("80") : QStringLiteral("21"));
    m_lblServer->setText(http ? QStringLiteral("HTTP://") : QStringLiteral("FTP://"));
    m_lblServer->move(http ? kHttpCaptionX : kFtpCaptionX, m_lblServer->y());
}

void FrmConnect::connectClicked()
{
    ConnectRequest request;
    request.siteName = m_txtSiteName->text();
    request.server = m_txtServer->text();
    request.user = m_txtUser->text();
    request.password = m_txtPass->text();
    request.port = m_txtPort->text();
    request.passive = m_optPassive->isChecked();
    SessionConnect(m_view, request);
    // The site's pair of folders: both opened and browsed in step.
    if (session().connected() && !m_txtSyncLocal->text().isEmpty() && !m_txtSyncRemote->text().isEmpty())
        m_view.openFolderPair(QFile::encodeName(m_txtSyncLocal->text()), m_txtSyncRemote->text().toUtf8());
}

void FrmConnect::closeTimerFired()
{
    // The timer closes the window only from the event loop proper: not while the connect that
    // started it is still working (the transport lets timers run while it waits), and not from
    // under a message box that waits over the window, which the user should get to read.
    const QWidget* modal = QApplication::activeModalWidget();
    if (m_view.remotePane().isBusy() || (modal != nullptr && modal != this)) {
        m_closeTimer.start(kCloseRecheckMs);
        return;
    }
    m_closeTimer.stop();
    reject();
}

void OpenSiteManager(ConnectionView& view)
{
    // A new window for every opening: it starts from its initial states and keeps nothing after.
    FrmConnect dialog(view);
    dialog.exec();
}

} // namespace larkspan
