// The site manager window FrmConnect, shown for real (offscreen) over the main window, with its
// profile and key folders in a temporary folder: layout and initial states, the profile tree,
// loading, saving and deleting profiles (and the warnings when that cannot be done), the choices
// and their effect on "Delete", and connects from the window against a real FTP server (pyftpdlib
// on 127.0.0.1) with the close timer.

#include "browse/nodetree.h"
#include "session/frmconnect.h"
#include "session/passprot.h"
#include "session/profile.h"
#include "session/profilefile.h"
#include "session/sessionconnect.h"
#include "session/sessionstate.h"
#include "session/sitemanager.h"
#include "shell/activitylog.h"
#include "shell/frmmain.h"
#include "shell/settings.h"
#include "support/ftpservers.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

// Long enough for any connect against the loopback server plus the close delay.
constexpr int kCloseWaitMs = 20000;

const QString kFillInMessage = QStringLiteral("Fill something in the first two text boxes!");

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString readKey(const QString& file, const char* key)
{
    return GetPrivateProfileStringA(
        kProfileSection, QString::fromLatin1(key), QStringLiteral("<missing>"), kWholeValue, file);
}

// The texts of the profile nodes under the root, in tree order.
QStringList profileNodes(const FrmConnect& dialog)
{
    QStringList names;
    const QTreeWidgetItem* root = dialog.TView1()->findNode(FrmConnect::kRootKey);
    for (int i = 0; root != nullptr && i < root->childCount(); ++i)
        names << root->child(i)->text(0);
    return names;
}

QTreeWidgetItem* profileNode(const FrmConnect& dialog, const QString& name)
{
    QTreeWidgetItem* root = dialog.TView1()->findNode(FrmConnect::kRootKey);
    for (int i = 0; root != nullptr && i < root->childCount(); ++i) {
        if (root->child(i)->text(0) == name)
            return root->child(i);
    }
    return nullptr;
}

// A mouse click on a node, as the user makes it.
void clickNode(NodeTree* tree, QTreeWidgetItem* node)
{
    QVERIFY(node != nullptr);
    tree->scrollToItem(node);
    const QRect place = tree->visualItemRect(node);
    QVERIFY(!place.isEmpty());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, place.center());
}

// Checks every field and choice against the states the window opens with.
void verifyInitialStates(const FrmConnect& dialog)
{
    QCOMPARE(dialog.txtSiteName()->text(), QString());
    QCOMPARE(dialog.txtServer()->text(), QString());
    QCOMPARE(dialog.txtUser()->text(), QStringLiteral("anonymous"));
    QCOMPARE(dialog.txtPass()->text(), settings::kAnonymousPassword);
    QCOMPARE(dialog.txtPort()->text(), QStringLiteral("21"));
    QVERIFY(dialog.optFTP()->isChecked());
    QVERIFY(!dialog.optHTTP()->isChecked());
    QCOMPARE(dialog.lblServer()->text(), QStringLiteral("FTP://"));
    QCOMPARE(dialog.lblServer()->geometry(), QRect(144, 47, 41, 13));
    QCOMPARE(dialog.lblUser()->text(), QStringLiteral("User ID:"));
    QVERIFY(dialog.optPassive()->isChecked());
    QVERIFY(!dialog.optActive()->isChecked());
    QVERIFY(dialog.optBinary()->isChecked());
    QVERIFY(!dialog.optASCII()->isChecked());
    QVERIFY(dialog.chkAnonymous()->isChecked());
    QVERIFY(!dialog.chkSavePassword()->isChecked());
    QVERIFY(!dialog.cmdDelete()->isEnabled());
    QVERIFY(dialog.cmdNew()->isEnabled());
    QVERIFY(dialog.cmdSave()->isEnabled());
    QVERIFY(dialog.cmdConnect()->isEnabled());
    QVERIFY(dialog.cmdCancel()->isEnabled());
    QVERIFY(!dialog.closeTimer().isActive());
    const QTreeWidgetItem* root = dialog.TView1()->findNode(FrmConnect::kRootKey);
    QVERIFY(root != nullptr);
    QCOMPARE(root->text(0), QStringLiteral("Profile(s)"));
    QVERIFY(root->isExpanded());
    QCOMPARE(dialog.TView1()->topLevelItemCount(), 1);
}

// Records every Qt message (debug, warning, ...) the program writes, passing it on as well.
class MessageCapture
{
public:
    MessageCapture()
    {
        s_messages.clear();
        m_previous = qInstallMessageHandler(&MessageCapture::handle);
        s_previous = m_previous;
    }
    ~MessageCapture()
    {
        qInstallMessageHandler(m_previous);
        s_previous = nullptr;
    }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    static const QStringList& messages()
    {
        return s_messages;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        s_messages << text;
        if (s_previous)
            s_previous(type, context, text);
    }

    QtMessageHandler m_previous = nullptr;
    static inline QStringList s_messages;
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace

class TestSiteManager : public QObject
{
    Q_OBJECT

private:
    PyFtpServer m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    std::unique_ptr<ScriptedPrompt> m_prompt;
    std::unique_ptr<MainWindow> m_window;
    QPointer<FrmConnect> m_dialog;

    QString profilePath(const QString& fileName) const
    {
        return QDir(m_folder).filePath(fileName);
    }

    // A fresh site manager, shown modal over the main window without blocking the test.
    void openDialog()
    {
        delete m_dialog;
        m_dialog = new FrmConnect(*m_window);
        m_dialog->open();
        QVERIFY(QTest::qWaitForWindowExposed(m_dialog));
    }

    void
    fillSite(const QString& name, const QString& server, const QString& user, const QString& pass, const QString& port)
    {
        m_dialog->txtSiteName()->setText(name);
        m_dialog->txtServer()->setText(server);
        m_dialog->txtUser()->setText(user);
        m_dialog->txtPass()->setText(pass);
        m_dialog->txtPort()->setText(port);
    }

    void fillServerLogin()
    {
        fillSite(QString(),
                 QStringLiteral("127.0.0.1"),
                 QString::fromUtf8(m_server.user()),
                 QString::fromUtf8(m_server.password()),
                 QString::number(m_server.port()));
    }

    // Whether the server was asked for passive (PASV/EPSV) and for active (PORT/EPRT) data
    // connections since the last clearCommands().
    std::pair<bool, bool> dataModesSeen() const
    {
        bool passive = false;
        bool active = false;
        for (const QString& command : m_server.commands()) {
            passive |= command.startsWith(QStringLiteral("PASV")) || command.startsWith(QStringLiteral("EPSV"));
            active |= command.startsWith(QStringLiteral("PORT")) || command.startsWith(QStringLiteral("EPRT"));
        }
        return {passive, active};
    }

    // File "&Connect": runs `script` on the modal site manager once it is up. With `closeAfter` the
    // window is then closed with "Cancel"; otherwise it must close itself (its close timer). A
    // window still open after kCloseWaitMs is closed so that the test never hangs, and counts as a
    // failure. Returns whether the script ran and the window closed as expected.
    bool openFromMenu(const std::function<void(FrmConnect&)>& script, bool closeAfter)
    {
        bool ran = false;
        bool forced = false;
        QTimer poll;
        poll.setInterval(20);
        int ticks = 0;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<FrmConnect*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                if (++ticks > 250)
                    poll.stop();
                return;
            }
            poll.stop();
            ran = true;
            script(*dialog);
            if (closeAfter && dialog->isVisible())
                dialog->cmdCancel()->click();
        });
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, this, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<FrmConnect*>(widget); dialog && dialog->isVisible()) {
                    forced = true;
                    dialog->reject();
                }
            }
        });
        poll.start();
        guard.start(kCloseWaitMs);
        m_window->menuItem(QStringLiteral("zConnect"))->trigger();
        poll.stop();
        guard.stop();
        return ran && !forced;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Failed logins are answered after pyftpdlib's usual delay (3 s), longer than the close
        // timer: the window must still wait for the connect to end.
        QVERIFY(m_server.start());
    }

    void cleanupTestCase()
    {
        m_server.stop();
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        setPasswordKeyFolder(m_dir->filePath(QStringLiteral("keys")));
        m_folder = m_dir->filePath(QStringLiteral("profiles"));
        QVERIFY(QDir().mkpath(m_folder));
        setProfileFolder(m_folder);
        QVERIFY(openMainWindow(m_window, m_prompt));
        m_server.clearCommands();
        openDialog();
    }

    void cleanup()
    {
        delete m_dialog;
        const bool siteManagerClosed = openSiteManager() == nullptr;
        const int unanswered = closeMainWindow(m_window, m_prompt);
        setPasswordKeyFolder(QString());
        setProfileFolder(QString());
        m_dir.reset();
        QVERIFY(siteManagerClosed);
        QCOMPARE(unanswered, 0);
    }

    // Window, layout and initial states.

    void windowFrame()
    {
        QCOMPARE(m_dialog->objectName(), QStringLiteral("FrmConnect"));
        QCOMPARE(m_dialog->windowTitle(), QStringLiteral("FTP Site Manager"));
        QCOMPARE(m_dialog->size(), QSize(376, 304));
        QCOMPARE(m_dialog->minimumSize(), m_dialog->maximumSize());
        const Qt::WindowFlags flags = m_dialog->windowFlags();
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(m_dialog->isModal());
        QCOMPARE(m_dialog->palette().color(QPalette::Window), QColor(224, 224, 224));
        const QRect screen = m_window->screen()->availableGeometry();
        const QPoint offset = m_dialog->frameGeometry().center() - screen.center();
        QVERIFY2(offset.manhattanLength() <= 4, qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
        // Shown, it is the site manager the connect asks.
        QCOMPARE(openSiteManager(), static_cast<SiteManagerHooks*>(m_dialog.data()));
        QCOMPARE(m_dialog->closeTimer().interval(), 2000);
        QVERIFY(m_dialog->closeTimer().isSingleShot());
        QVERIFY(!m_dialog->closeTimer().isActive());
    }

    void initialStates()
    {
        verifyInitialStates(*m_dialog);
    }

    void controlPlaces_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("place");
        QTest::addColumn<bool>("sizeToo");
        auto row = [](const char* name, int x, int y, int w = 0, int h = 0) {
            QTest::addRow("%s", name) << QString::fromLatin1(name) << QRect(x, y, w, h) << (w > 0);
        };
        row("TView1", 3, 3, 143, 212);
        row("lblName", 160, 11);
        row("txtSiteName", 200, 8, 169, 19);
        row("optFTP", 192, 27);
        row("optHTTP", 240, 27);
        row("lblServer", 144, 47, 41, 13);
        row("txtServer", 200, 44, 169, 19);
        row("lblUser", 152, 69);
        row("txtUser", 200, 68, 169, 19);
        row("lblPass", 147, 95);
        row("txtPass", 200, 92, 169, 19);
        row("lblPort", 168, 119);
        row("txtPort", 200, 116, 169, 19);
        row("lblTr", 160, 152);
        row("TransferModePanel", 200, 152, 169, 41);
        row("optBinary", 168, 200, 81, 25);
        row("optASCII", 264, 200, 89, 25);
        row("chkAnonymous", 168, 232, 81, 25);
        row("chkSavePassword", 264, 232, 89, 25);
        row("cmdNew", 8, 272, 57, 25);
        row("cmdSave", 80, 272, 57, 25);
        row("cmdDelete", 152, 272, 57, 25);
        row("cmdConnect", 224, 272, 65, 25);
        row("cmdCancel", 304, 272, 57, 25);
    }

    void controlPlaces()
    {
        QFETCH(QString, name);
        QFETCH(QRect, place);
        QFETCH(bool, sizeToo);
        const auto* control = m_dialog->findChild<QWidget*>(name);
        QVERIFY(control != nullptr);
        QVERIFY(control->isVisible());
        // Places are in the window's client area.
        const QPoint at = control->mapTo(m_dialog.data(), QPoint(0, 0));
        QCOMPARE(at, place.topLeft());
        if (sizeToo)
            QCOMPARE(control->size(), place.size());
        else if (const auto* label = qobject_cast<const QLabel*>(control))
            QVERIFY2(at.x() + label->width() <= 200, "a caption ends before its field");
    }

    void controlLooks()
    {
        const QColor lightBlue(192, 192, 255);
        const QColor silver(192, 192, 192);
        for (QLineEdit* field : {m_dialog->txtSiteName(),
                                 m_dialog->txtServer(),
                                 m_dialog->txtUser(),
                                 m_dialog->txtPass(),
                                 m_dialog->txtPort()}) {
            QCOMPARE(field->palette().color(QPalette::Base), lightBlue);
            QVERIFY(field->alignment().testFlag(Qt::AlignRight));
        }
        QCOMPARE(m_dialog->lblServer()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
        QCOMPARE(m_dialog->findChild<QWidget*>(QStringLiteral("TransferModePanel"))->palette().color(QPalette::Window),
                 lightBlue);
        QCOMPARE(m_dialog->optPassive()->text(), QStringLiteral("Passive tr."));
        QCOMPARE(m_dialog->optActive()->text(), QStringLiteral("Active tr."));
        // The password shows as stars.
        QCOMPARE(m_dialog->txtPass()->echoMode(), QLineEdit::Password);
        QCOMPARE(m_dialog->txtPass()->style()->styleHint(
                     QStyle::SH_LineEdit_PasswordCharacter, nullptr, m_dialog->txtPass()),
                 int(u'*'));
        // The four toggles look like push buttons on silver.
        const QList<std::pair<QPushButton*, QString>> toggles = {
            {m_dialog->optBinary(), QStringLiteral("Binary")},
            {m_dialog->optASCII(), QStringLiteral("ASCII")},
            {m_dialog->chkAnonymous(), QStringLiteral("Annonymous")},
            {m_dialog->chkSavePassword(), QStringLiteral("Save password")}};
        for (const auto& [toggle, caption] : toggles) {
            QCOMPARE(toggle->text(), caption);
            QVERIFY(toggle->isCheckable());
            QCOMPARE(toggle->palette().color(QPalette::Button), silver);
        }
        // Fonts of the buttons.
        const QList<std::pair<QPushButton*, QString>> buttons = {{m_dialog->cmdNew(), QStringLiteral("New")},
                                                                 {m_dialog->cmdSave(), QStringLiteral("Save")},
                                                                 {m_dialog->cmdDelete(), QStringLiteral("Delete")},
                                                                 {m_dialog->cmdConnect(), QStringLiteral("Connect")},
                                                                 {m_dialog->cmdCancel(), QStringLiteral("Cancel")}};
        for (const auto& [button, caption] : buttons) {
            QCOMPARE(button->text(), caption);
            QVERIFY(button->font().bold());
            QCOMPARE(button->font().pointSizeF(), 8.25);
            const QString family =
                button == m_dialog->cmdDelete() ? QStringLiteral("MS Sans Serif") : QStringLiteral("Verdana");
            QCOMPARE(button->font().families().value(0), family);
            // No button is the window's default: Enter in a field presses none of them.
            QVERIFY(!button->autoDefault());
            QVERIFY(!button->isDefault());
        }
        // The two pictures of the tree.
        const QTreeWidgetItem* root = m_dialog->TView1()->findNode(FrmConnect::kRootKey);
        QVERIFY(!root->icon(0).isNull());
        QVERIFY(writeBytes(profilePath(QStringLiteral("One.ftp")), "[PROFIL]\r\nsname=One\r\n"));
        m_dialog->ProfileListRefresh();
        const QTreeWidgetItem* node = profileNode(*m_dialog, QStringLiteral("One.ftp"));
        QVERIFY(node != nullptr);
        QVERIFY(!node->icon(0).isNull());
        QVERIFY(node->icon(0).cacheKey() != m_dialog->TView1()->findNode(FrmConnect::kRootKey)->icon(0).cacheKey());
    }

    void enterPressesNoButton()
    {
        fillSite(QStringLiteral("Typed"),
                 QStringLiteral("ftp.example.org"),
                 QStringLiteral("bob"),
                 QStringLiteral("pw"),
                 QStringLiteral("2121"));
        m_dialog->txtServer()->setFocus();
        QTest::keyClick(m_dialog->txtServer(), Qt::Key_Return);
        QVERIFY(m_dialog->isVisible());
        QCOMPARE(m_dialog->txtSiteName()->text(), QStringLiteral("Typed"));
        QCOMPARE(m_prompt->messages().size(), 0);
        QVERIFY(QDir(m_folder).isEmpty());
    }

    // The profile tree.

    void treeListsProfileFiles()
    {
        for (const char* name : {"b.ftp", "A.ftp", "c.FTP", "notes.txt", ".hidden.ftp", "a2.ftp"})
            QVERIFY(writeBytes(profilePath(QString::fromLatin1(name)), "[PROFIL]\r\n"));
        QVERIFY(QDir(m_folder).mkdir(QStringLiteral("folder.ftp")));
        // The window lists the folder as it is when it opens.
        QCOMPARE(profileNodes(*m_dialog), QStringList());
        openDialog();
        QCOMPARE(profileNodes(*m_dialog), QStringList({"A.ftp", "a2.ftp", "b.ftp", "c.FTP"}));
        const QTreeWidgetItem* root = m_dialog->TView1()->findNode(FrmConnect::kRootKey);
        QVERIFY(root->isExpanded());
        // Profile nodes have no key.
        for (int i = 0; i < root->childCount(); ++i)
            QCOMPARE(NodeTree::nodeKey(root->child(i)), QByteArray());
        // Rebuilding reads the folder afresh.
        QVERIFY(QFile::remove(profilePath(QStringLiteral("b.ftp"))));
        m_dialog->ProfileListRefresh();
        QCOMPARE(profileNodes(*m_dialog), QStringList({"A.ftp", "a2.ftp", "c.FTP"}));
        QCOMPARE(m_dialog->TView1()->nodeCount(), 4);
    }

    // Loading.

    void loadFields_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("fields"); // name, server, user, password, port
        QTest::addColumn<bool>("anonymous");
        QTest::addColumn<bool>("savePassword");

        QTest::addRow("clear pass, no passprot")
            << QByteArray("[PROFIL]\r\nsname=Old\r\nadresa=ftp.old.example\r\nID=bob\r\npass=plain\r\nport=21\r\n")
            << QStringList{"Old", "ftp.old.example", "bob", "plain", "21"} << false << true;
        QTest::addRow("clear pass, empty passprot")
            << QByteArray(
                   "[PROFIL]\r\nsname=Old\r\nadresa=ftp.old.example\r\nID=bob\r\npass=plain\r\npassprot=\r\nport=\r\n")
            << QStringList{"Old", "ftp.old.example", "bob", "plain", ""} << false << true;
        QTest::addRow("anonymous keeps its stored password")
            << QByteArray("[PROFIL]\nsname=Pub\nadresa=ftp.pub.example\nID=anonymous\npass=me@example.com\nport=2121\n")
            << QStringList{"Pub", "ftp.pub.example", "anonymous", "me@example.com", "2121"} << true << true;
        QTest::addRow("anonymous, no password")
            << QByteArray("[PROFIL]\nsname=Pub\nadresa=ftp.pub.example\nID=anonymous\npass=\npassprot=\nport=21\n")
            << QStringList{"Pub", "ftp.pub.example", "anonymous", "", "21"} << true << false;
        QTest::addRow("Anonymous in another case is another user")
            << QByteArray("[PROFIL]\nsname=Pub\nadresa=ftp.pub.example\nID=Anonymous\npass=x\nport=21\n")
            << QStringList{"Pub", "ftp.pub.example", "Anonymous", "x", "21"} << false << true;
        QTest::addRow("written on Windows: blanks, quotes, key case")
            << QByteArray("[profil]\r\nSNAME = \"Win Site\"\r\nAdresa= ftp.win.example "
                          "\r\nid='carol'\r\nPASS=\r\nPort=990\r\n")
            << QStringList{"Win Site", "ftp.win.example", "carol", "", "990"} << false << false;
        QTest::addRow("80-character server cut to 74")
            << (QByteArray("[PROFIL]\r\nsname=Long\r\nadresa=") + QByteArray(80, 's') + "\r\nID=u\r\n")
            << QStringList{"Long", QString(74, u's'), "u", "", ""} << false << false;
        QTest::addRow("no section") << QByteArray("sname=Nothing\r\n") << QStringList{"", "", "", "", ""} << false
                                    << false;
        QTest::addRow("empty file") << QByteArray() << QStringList{"", "", "", "", ""} << false << false;
    }

    void loadFields()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, fields);
        QFETCH(bool, anonymous);
        QFETCH(bool, savePassword);
        QVERIFY(writeBytes(profilePath(QStringLiteral("Site.ftp")), content));
        m_dialog->ProfileListRefresh();
        // Start from the opposite ticks: loading sets them without running their click actions.
        if (anonymous)
            QTest::mouseClick(m_dialog->chkAnonymous(), Qt::LeftButton);
        if (!savePassword)
            m_dialog->chkSavePassword()->click();
        m_dialog->optActive()->setChecked(true);
        m_dialog->optASCII()->click();

        clickNode(m_dialog->TView1(), profileNode(*m_dialog, QStringLiteral("Site.ftp")));

        QCOMPARE(m_dialog->txtSiteName()->text(), fields.at(0));
        QCOMPARE(m_dialog->txtServer()->text(), fields.at(1));
        QCOMPARE(m_dialog->txtUser()->text(), fields.at(2));
        QCOMPARE(m_dialog->txtPass()->text(), fields.at(3));
        QCOMPARE(m_dialog->txtPort()->text(), fields.at(4));
        QCOMPARE(m_dialog->chkAnonymous()->isChecked(), anonymous);
        QCOMPARE(m_dialog->chkSavePassword()->isChecked(), savePassword);
        QVERIFY(m_dialog->cmdDelete()->isEnabled());
        // The other choices keep their state.
        QVERIFY(m_dialog->optActive()->isChecked());
        QVERIFY(m_dialog->optASCII()->isChecked());
        QCOMPARE(m_prompt->messages().size(), 0);
    }

    void rootClickLoadsNothing()
    {
        QVERIFY(writeBytes(profilePath(QStringLiteral("Site.ftp")),
                           "[PROFIL]\nsname=Site\nadresa=ftp.site.example\nID=bob\npass=pw\nport=21\n"));
        m_dialog->ProfileListRefresh();
        clickNode(m_dialog->TView1(), profileNode(*m_dialog, QStringLiteral("Site.ftp")));
        QVERIFY(m_dialog->cmdDelete()->isEnabled());
        m_dialog->txtServer()->setText(QStringLiteral("typed.example"));

        clickNode(m_dialog->TView1(), m_dialog->TView1()->findNode(FrmConnect::kRootKey));
        QVERIFY(!m_dialog->cmdDelete()->isEnabled());
        QCOMPARE(m_dialog->txtSiteName()->text(), QStringLiteral("Site"));
        QCOMPARE(m_dialog->txtServer()->text(), QStringLiteral("typed.example"));
        QCOMPARE(m_dialog->txtUser()->text(), QStringLiteral("bob"));

        // The Delete key on the selected root does nothing either.
        QCOMPARE(m_dialog->TView1()->selectedNode(), m_dialog->TView1()->findNode(FrmConnect::kRootKey));
        QTest::keyClick(m_dialog->TView1(), Qt::Key_Delete);
        QCOMPARE(m_prompt->messages().size(), 0);
        QVERIFY(QFile::exists(profilePath(QStringLiteral("Site.ftp"))));
    }

    // Saving.

    void saveNeedsNameAndServer_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("server");
        QTest::addRow("no name") << ""
                                 << "ftp.example.org";
        QTest::addRow("no server") << "Mirror"
                                   << "";
        QTest::addRow("neither") << ""
                                 << "";
    }

    void saveNeedsNameAndServer()
    {
        QFETCH(QString, name);
        QFETCH(QString, server);
        QVERIFY(writeBytes(profilePath(QStringLiteral("Kept.ftp")), "[PROFIL]\nsname=Kept\nadresa=kept.example\n"));
        m_dialog->ProfileListRefresh();
        clickNode(m_dialog->TView1(), profileNode(*m_dialog, QStringLiteral("Kept.ftp")));
        fillSite(name, server, QStringLiteral("bob"), QStringLiteral("pw"), QStringLiteral("21"));
        m_prompt->answerMessage();
        QTest::mouseClick(m_dialog->cmdSave(), Qt::LeftButton);
        QCOMPARE(m_prompt->messages().size(), 1);
        const MessageRequest& box = m_prompt->messages().at(0);
        QCOMPARE(box.text, kFillInMessage);
        QCOMPARE(box.icon, PromptIcon::Warning);
        QCOMPARE(box.title, QStringLiteral("Larkspan"));
        QCOMPARE(QDir(m_folder).entryList(QDir::Files), QStringList{QStringLiteral("Kept.ftp")});
        QCOMPARE(profileNodes(*m_dialog), QStringList{QStringLiteral("Kept.ftp")});
        // Nothing else happened: "Delete" stays as it was.
        QVERIFY(m_dialog->cmdDelete()->isEnabled());
    }

    void saveAndListMirror()
    {
        fillSite(QStringLiteral("Mirror"),
                 QStringLiteral("ftp.mirror.example"),
                 QStringLiteral("bob"),
                 QStringLiteral("pw"),
                 QStringLiteral("2121"));
        m_prompt->answerMessage();
        QTest::mouseClick(m_dialog->cmdSave(), Qt::LeftButton);
        QCOMPARE(m_prompt->messages().size(), 1);
        QCOMPARE(m_prompt->messages().at(0).text, QStringLiteral("Profil Saved"));
        QCOMPARE(m_prompt->messages().at(0).icon, PromptIcon::Information);

        const QString file = profilePath(QStringLiteral("Mirror.ftp"));
        QVERIFY(QFile::exists(file));
        QCOMPARE(profileNodes(*m_dialog), QStringList{QStringLiteral("Mirror.ftp")});
        QVERIFY(m_dialog->TView1()->findNode(FrmConnect::kRootKey)->isExpanded());
        QVERIFY(!m_dialog->cmdDelete()->isEnabled());
        // The six keys in their order, section "PROFIL".
        const QByteArray bytes = fileBytes(file);
        QVERIFY2(bytes.startsWith("[PROFIL]\n"), bytes.constData());
        const QList<QByteArray> keys = {"sname=", "adresa=", "ID=", "pass=", "passprot=", "port="};
        qsizetype at = 0;
        for (const QByteArray& key : keys) {
            const qsizetype found = bytes.indexOf("\n" + key, at);
            QVERIFY2(found >= 0, key.constData());
            at = found + 1;
        }
        QCOMPARE(readKey(file, "sname"), QStringLiteral("Mirror"));
        QCOMPARE(readKey(file, "adresa"), QStringLiteral("ftp.mirror.example"));
        QCOMPARE(readKey(file, "ID"), QStringLiteral("bob"));
        QCOMPARE(readKey(file, "pass"), QString());
        QCOMPARE(readKey(file, "passprot"), QString());
        QCOMPARE(readKey(file, "port"), QStringLiteral("2121"));

        // Saved again with other values: the same file, rewritten.
        m_dialog->txtPort()->setText(QString());
        m_prompt->answerMessage();
        m_dialog->cmdSave()->click();
        QCOMPARE(readKey(file, "port"), QString());
        QCOMPARE(profileNodes(*m_dialog), QStringList{QStringLiteral("Mirror.ftp")});
    }

    void savePassword_data()
    {
        QTest::addColumn<bool>("savePassword");
        QTest::addColumn<QString>("password");
        QTest::addRow("ticked") << true << "Zq7-never-in-clear";
        QTest::addRow("unticked") << false << "Zq7-never-in-clear";
        QTest::addRow("ticked, empty password") << true << "";
        QTest::addRow("ticked, not ASCII") << true << QString::fromUtf8("Pässwört-ℵ");
    }

    void savePassword()
    {
        QFETCH(bool, savePassword);
        QFETCH(QString, password);
        fillSite(QStringLiteral("Vault"),
                 QStringLiteral("ftp.vault.example"),
                 QStringLiteral("bob"),
                 password,
                 QStringLiteral("21"));
        if (savePassword)
            QTest::mouseClick(m_dialog->chkSavePassword(), Qt::LeftButton);
        QCOMPARE(m_dialog->chkSavePassword()->isChecked(), savePassword);
        m_prompt->answerMessage();
        m_dialog->cmdSave()->click();
        QCOMPARE(m_prompt->messages().value(0).text, QStringLiteral("Profil Saved"));

        const QString file = profilePath(QStringLiteral("Vault.ftp"));
        const QByteArray bytes = fileBytes(file);
        QVERIFY(!bytes.isEmpty());
        QCOMPARE(readKey(file, "pass"), QString());
        if (!password.isEmpty()) {
            QVERIFY2(!bytes.contains(password.toUtf8()), bytes.constData());
            QVERIFY(!bytes.contains(password.toLatin1()));
        }
        const bool stored = savePassword && !password.isEmpty();
        QCOMPARE(readKey(file, "passprot").isEmpty(), !stored);

        // Loaded again into a new window.
        openDialog();
        clickNode(m_dialog->TView1(), profileNode(*m_dialog, QStringLiteral("Vault.ftp")));
        QCOMPARE(m_dialog->txtPass()->text(), stored ? password : QString());
        QCOMPARE(m_dialog->chkSavePassword()->isChecked(), stored);
        QCOMPARE(m_dialog->txtUser()->text(), QStringLiteral("bob"));
        QVERIFY(!m_dialog->chkAnonymous()->isChecked());
    }

    void storedNameDiffersFromFileName()
    {
        const QString old = profilePath(QStringLiteral("Old.ftp"));
        const QByteArray oldBytes =
            "[PROFIL]\r\nsname=New Name\r\nadresa=ftp.renamed.example\r\nID=bob\r\npass=\r\npassprot=\r\nport=21\r\n";
        QVERIFY(writeBytes(old, oldBytes));
        m_dialog->ProfileListRefresh();
        clickNode(m_dialog->TView1(), profileNode(*m_dialog, QStringLiteral("Old.ftp")));
        QCOMPARE(m_dialog->txtSiteName()->text(), QStringLiteral("New Name"));

        m_prompt->answerMessage();
        m_dialog->cmdSave()->click();
        QCOMPARE(m_prompt->messages().value(0).text, QStringLiteral("Profil Saved"));
        QCOMPARE(profileNodes(*m_dialog), QStringList({"New Name.ftp", "Old.ftp"}));
        QCOMPARE(fileBytes(old), oldBytes);
        QCOMPARE(readKey(profilePath(QStringLiteral("New Name.ftp")), "adresa"), QStringLiteral("ftp.renamed.example"));
    }

    void unsafeSiteNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addRow("dot") << ".";
        QTest::addRow("dot dot") << "..";
        QTest::addRow("parent path") << "../escaped";
        QTest::addRow("sub folder") << "sub/site";
        QTest::addRow("absolute path") << "/tmp/larkspan-site";
        QTest::addRow("trailing slash") << "site/";
        QTest::addRow("control character") << QStringLiteral("bad\x01name");
    }

    void unsafeSiteNames()
    {
        QFETCH(QString, name);
        fillSite(
            name, QStringLiteral("ftp.example.org"), QStringLiteral("bob"), QStringLiteral("pw"), QStringLiteral("21"));
        const QStringList outsideBefore = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        m_prompt->answerMessage();
        m_dialog->cmdSave()->click();
        QCOMPARE(m_prompt->messages().size(), 1);
        const MessageRequest& box = m_prompt->messages().at(0);
        QCOMPARE(box.icon, PromptIcon::Warning);
        QVERIFY2(box.text.contains(QStringLiteral("Nothing was saved")), qPrintable(box.text));
        QVERIFY2(box.text.contains(name), qPrintable(box.text));
        // Nothing written, in the folder or around it.
        QVERIFY(QDir(m_folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), outsideBefore);
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/larkspan-site.ftp")));
        QCOMPARE(profileNodes(*m_dialog), QStringList());
    }

    void failedSaveWarns_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addRow("profile folder is a file") << 0;
        QTest::addRow("profile file is a folder") << 1;
    }

    void failedSaveWarns()
    {
        QFETCH(int, failure);
        if (failure == 0) {
            // Root too cannot make a folder where a file stands.
            const QString blocker = m_dir->filePath(QStringLiteral("blocker"));
            QVERIFY(writeBytes(blocker, "not a folder"));
            setProfileFolder(blocker + QStringLiteral("/profiles"));
            openDialog();
        } else {
            QVERIFY(QDir(m_folder).mkpath(QStringLiteral("Mirror.ftp/inside")));
        }
        fillSite(QStringLiteral("Mirror"),
                 QStringLiteral("ftp.mirror.example"),
                 QStringLiteral("bob"),
                 QStringLiteral("pw"),
                 QStringLiteral("21"));
        QTest::mouseClick(m_dialog->chkSavePassword(), Qt::LeftButton);
        m_prompt->answerMessage();
        m_dialog->cmdSave()->click();
        QCOMPARE(m_prompt->messages().size(), 1);
        const MessageRequest& box = m_prompt->messages().at(0);
        QCOMPARE(box.icon, PromptIcon::Warning);
        QVERIFY2(box.text.startsWith(QStringLiteral("The profile was not saved. ")), qPrintable(box.text));
        // The reason follows.
        QVERIFY2(box.text.size() > QStringLiteral("The profile was not saved. ").size() + 5, qPrintable(box.text));
        QVERIFY(!box.text.contains(QStringLiteral("pw")));
        if (failure == 1)
            QVERIFY(QFileInfo(profilePath(QStringLiteral("Mirror.ftp"))).isDir());
        // The fields stay for another try.
        QCOMPARE(m_dialog->txtSiteName()->text(), QStringLiteral("Mirror"));
        QCOMPARE(m_dialog->txtPass()->text(), QStringLiteral("pw"));
    }

    // Deleting.

    void deleteProfile_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::addColumn<bool>("yes");
        QTest::addRow("button, Yes") << false << true;
        QTest::addRow("button, No") << false << false;
        QTest::addRow("Delete key, Yes") << true << true;
        QTest::addRow("Delete key, No") << true << false;
    }

    void deleteProfile()
    {
        QFETCH(bool, byKey);
        QFETCH(bool, yes);
        for (const char* name : {"Alpha.ftp", "Beta.ftp"})
            QVERIFY(writeBytes(profilePath(QString::fromLatin1(name)), "[PROFIL]\nsname=x\nadresa=ftp.x.example\n"));
        m_dialog->ProfileListRefresh();
        clickNode(m_dialog->TView1(), profileNode(*m_dialog, QStringLiteral("Beta.ftp")));
        QVERIFY(m_dialog->cmdDelete()->isEnabled());

        m_prompt->answerMessage(yes ? PromptAnswer::Yes : PromptAnswer::No);
        if (byKey)
            QTest::keyClick(m_dialog->TView1(), Qt::Key_Delete);
        else
            QTest::mouseClick(m_dialog->cmdDelete(), Qt::LeftButton);
        QCOMPARE(m_prompt->messages().size(), 1);
        const MessageRequest& box = m_prompt->messages().at(0);
        QCOMPARE(box.text, QStringLiteral("Are you sure you want to delete this profile: Beta.ftp?"));
        QCOMPARE(box.icon, PromptIcon::None);
        QCOMPARE(box.buttons, PromptButtons::YesNo);
        QCOMPARE(QFile::exists(profilePath(QStringLiteral("Beta.ftp"))), !yes);
        QVERIFY(QFile::exists(profilePath(QStringLiteral("Alpha.ftp"))));
        QCOMPARE(profileNodes(*m_dialog), yes ? QStringList{"Alpha.ftp"} : QStringList({"Alpha.ftp", "Beta.ftp"}));
    }

    void deleteWithNothingSelected()
    {
        QVERIFY(writeBytes(profilePath(QStringLiteral("Alpha.ftp")), "[PROFIL]\n"));
        m_dialog->ProfileListRefresh();
        m_dialog->TView1()->clearSelection();
        m_dialog->ProfileDelete();
        QCOMPARE(m_prompt->messages().size(), 0);
        QVERIFY(QFile::exists(profilePath(QStringLiteral("Alpha.ftp"))));
    }

    void deleteFailureWarns()
    {
        QVERIFY(writeBytes(profilePath(QStringLiteral("Stuck.ftp")), "[PROFIL]\n"));
        QVERIFY(writeBytes(profilePath(QStringLiteral("Gone.ftp")), "[PROFIL]\n"));
        m_dialog->ProfileListRefresh();

        // A file that cannot be deleted (here a folder now stands in its place, which even root
        // cannot remove as a file): a warning naming it and the reason.
        QVERIFY(QFile::remove(profilePath(QStringLiteral("Stuck.ftp"))));
        QVERIFY(QDir(m_folder).mkpath(QStringLiteral("Stuck.ftp/inside")));
        clickNode(m_dialog->TView1(), profileNode(*m_dialog, QStringLiteral("Stuck.ftp")));
        m_prompt->answerMessage(PromptAnswer::Yes);
        m_prompt->answerMessage();
        m_dialog->cmdDelete()->click();
        QCOMPARE(m_prompt->messages().size(), 2);
        const MessageRequest& box = m_prompt->messages().at(1);
        QCOMPARE(box.icon, PromptIcon::Warning);
        const QString path = profilePath(QStringLiteral("Stuck.ftp"));
        QVERIFY2(box.text.startsWith(QStringLiteral("The profile file %1 could not be deleted: ").arg(path)),
                 qPrintable(box.text));
        QVERIFY2(!box.text.endsWith(QStringLiteral(": ")), qPrintable(box.text));
        QVERIFY(QFileInfo(path).isDir());
        // The list shows the folder as it is now.
        QCOMPARE(profileNodes(*m_dialog), QStringList{QStringLiteral("Gone.ftp")});

        // A file someone else removed already: nothing to report, it leaves the list.
        m_prompt->reset();
        QVERIFY(QFile::remove(profilePath(QStringLiteral("Gone.ftp"))));
        clickNode(m_dialog->TView1(), profileNode(*m_dialog, QStringLiteral("Gone.ftp")));
        m_prompt->answerMessage(PromptAnswer::Yes);
        m_dialog->cmdDelete()->click();
        QCOMPARE(m_prompt->messages().size(), 1);
        QCOMPARE(profileNodes(*m_dialog), QStringList());
    }

    // The other buttons and choices.

    void newSite_data()
    {
        QTest::addColumn<bool>("anonymous");
        QTest::addRow("Annonymous ticked") << true;
        QTest::addRow("Annonymous unticked") << false;
    }

    void newSite()
    {
        QFETCH(bool, anonymous);
        QVERIFY(writeBytes(profilePath(QStringLiteral("Site.ftp")),
                           "[PROFIL]\nsname=Site\nadresa=ftp.site.example\nID=bob\npass=pw\nport=2121\n"));
        m_dialog->ProfileListRefresh();
        clickNode(m_dialog->TView1(), profileNode(*m_dialog, QStringLiteral("Site.ftp")));
        m_dialog->chkAnonymous()->setChecked(anonymous);
        m_dialog->optHTTP()->click();
        m_dialog->txtPort()->setText(QStringLiteral("2121"));
        m_dialog->optActive()->setChecked(true);
        m_dialog->optASCII()->setChecked(true);
        QVERIFY(m_dialog->chkSavePassword()->isChecked());
        QVERIFY(m_dialog->cmdDelete()->isEnabled());

        QTest::mouseClick(m_dialog->cmdNew(), Qt::LeftButton);
        QCOMPARE(m_dialog->txtSiteName()->text(), QString());
        QCOMPARE(m_dialog->txtServer()->text(), QString());
        QCOMPARE(m_dialog->txtUser()->text(), anonymous ? QStringLiteral("anonymous") : QString());
        QCOMPARE(m_dialog->txtPass()->text(), anonymous ? settings::kAnonymousPassword : QString());
        QCOMPARE(m_dialog->txtPort()->text(), QStringLiteral("21"));
        QVERIFY(!m_dialog->cmdDelete()->isEnabled());
        // The choices and "Save password" keep their state.
        QCOMPARE(m_dialog->chkAnonymous()->isChecked(), anonymous);
        QVERIFY(m_dialog->chkSavePassword()->isChecked());
        QVERIFY(m_dialog->optHTTP()->isChecked());
        QVERIFY(m_dialog->optActive()->isChecked());
        QVERIFY(m_dialog->optASCII()->isChecked());
        QCOMPARE(m_prompt->messages().size(), 0);
    }

    void anonymousToggle()
    {
        m_dialog->txtSiteName()->setText(QStringLiteral("Kept"));
        QTest::mouseClick(m_dialog->chkAnonymous(), Qt::LeftButton);
        QVERIFY(!m_dialog->chkAnonymous()->isChecked());
        QCOMPARE(m_dialog->txtUser()->text(), QString());
        QCOMPARE(m_dialog->txtPass()->text(), QString());
        m_dialog->txtUser()->setText(QStringLiteral("bob"));
        m_dialog->txtPass()->setText(QStringLiteral("pw"));
        QTest::mouseClick(m_dialog->chkAnonymous(), Qt::LeftButton);
        QVERIFY(m_dialog->chkAnonymous()->isChecked());
        QCOMPARE(m_dialog->txtUser()->text(), QStringLiteral("anonymous"));
        QCOMPARE(m_dialog->txtPass()->text(), settings::kAnonymousPassword);
        QCOMPARE(m_dialog->txtSiteName()->text(), QStringLiteral("Kept"));
    }

    void protocolChoice()
    {
        m_dialog->txtServer()->setText(QStringLiteral("ftp.example.org"));
        QTest::mouseClick(m_dialog->optHTTP(), Qt::LeftButton);
        QVERIFY(m_dialog->optHTTP()->isChecked());
        QCOMPARE(m_dialog->txtPort()->text(), QStringLiteral("80"));
        QCOMPARE(m_dialog->lblServer()->text(), QStringLiteral("HTTP://"));
        QCOMPARE(m_dialog->lblServer()->geometry(), QRect(149, 47, 41, 13));
        // The protocol choice touches nothing else.
        QCOMPARE(m_dialog->txtServer()->text(), QStringLiteral("ftp.example.org"));
        QVERIFY(m_dialog->optPassive()->isChecked());
        QVERIFY(m_dialog->optBinary()->isChecked());

        QTest::mouseClick(m_dialog->optFTP(), Qt::LeftButton);
        QVERIFY(m_dialog->optFTP()->isChecked());
        QCOMPARE(m_dialog->txtPort()->text(), QStringLiteral("21"));
        QCOMPARE(m_dialog->lblServer()->text(), QStringLiteral("FTP://"));
        QCOMPARE(m_dialog->lblServer()->geometry(), QRect(144, 47, 41, 13));
    }

    void choicesAreSeparateGroups()
    {
        // Each pair of choices is exclusive on its own: choosing in one leaves the others alone.
        QTest::mouseClick(m_dialog->optASCII(), Qt::LeftButton);
        QVERIFY(m_dialog->optASCII()->isChecked());
        QVERIFY(!m_dialog->optBinary()->isChecked());
        QVERIFY(m_dialog->optFTP()->isChecked());
        QVERIFY(m_dialog->optPassive()->isChecked());
        QTest::mouseClick(m_dialog->optActive(), Qt::LeftButton);
        QVERIFY(m_dialog->optActive()->isChecked());
        QVERIFY(!m_dialog->optPassive()->isChecked());
        QVERIFY(!m_dialog->passiveChosen());
        QVERIFY(m_dialog->optASCII()->isChecked());
        QVERIFY(m_dialog->optFTP()->isChecked());
        // Choosing "Active tr." does nothing else.
        QCOMPARE(m_dialog->txtPort()->text(), QStringLiteral("21"));
        // Clicking a chosen "Binary" keeps it chosen.
        QTest::mouseClick(m_dialog->optBinary(), Qt::LeftButton);
        QTest::mouseClick(m_dialog->optBinary(), Qt::LeftButton);
        QVERIFY(m_dialog->optBinary()->isChecked());
        QVERIFY(!m_dialog->optASCII()->isChecked());
    }

    void togglesDisableDelete_data()
    {
        QTest::addColumn<QString>("toggle");
        QTest::addRow("Binary (already chosen)") << "optBinary";
        QTest::addRow("ASCII") << "optASCII";
        QTest::addRow("Save password") << "chkSavePassword";
        QTest::addRow("Annonymous") << "chkAnonymous";
    }

    void togglesDisableDelete()
    {
        QFETCH(QString, toggle);
        QVERIFY(writeBytes(profilePath(QStringLiteral("Site.ftp")),
                           "[PROFIL]\nsname=Site\nadresa=ftp.site.example\nID=bob\npass=pw\nport=21\n"));
        m_dialog->ProfileListRefresh();
        QTreeWidgetItem* node = profileNode(*m_dialog, QStringLiteral("Site.ftp"));
        clickNode(m_dialog->TView1(), node);
        QVERIFY(m_dialog->cmdDelete()->isEnabled());

        auto* button = m_dialog->findChild<QPushButton*>(toggle);
        QVERIFY(button != nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!m_dialog->cmdDelete()->isEnabled());
        if (toggle != QLatin1String("chkAnonymous")) {
            // Nothing else changes.
            QCOMPARE(m_dialog->txtUser()->text(), QStringLiteral("bob"));
            QCOMPARE(m_dialog->txtPass()->text(), QStringLiteral("pw"));
        }

        // Clicking the profile again enables it again.
        clickNode(m_dialog->TView1(), node);
        QVERIFY(m_dialog->cmdDelete()->isEnabled());
    }

    void cancelCloses()
    {
        m_dialog->txtServer()->setText(QStringLiteral("ftp.example.org"));
        QTest::mouseClick(m_dialog->cmdCancel(), Qt::LeftButton);
        QVERIFY(!m_dialog->isVisible());
        QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
        QVERIFY(openSiteManager() == nullptr);
        QVERIFY(QDir(m_folder).isEmpty());
    }

    // Opened from the main window.

    void openedFromFileMenuAfresh()
    {
        // First opening: change everything, then "Cancel".
        bool wasModal = false;
        QVERIFY(writeBytes(profilePath(QStringLiteral("Site.ftp")),
                           "[PROFIL]\nsname=Site\nadresa=ftp.site.example\nID=bob\npass=pw\nport=2121\n"));
        QVERIFY(openFromMenu(
            [&](FrmConnect& dialog) {
                wasModal = dialog.isModal() && openSiteManager() == &dialog && dialog.parentWidget() == m_window.get();
                clickNode(dialog.TView1(), profileNode(dialog, QStringLiteral("Site.ftp")));
                dialog.optHTTP()->click();
                dialog.optActive()->setChecked(true);
                dialog.optASCII()->click();
                dialog.chkSavePassword()->click();
            },
            true));
        QVERIFY(wasModal);
        QVERIFY(openSiteManager() == nullptr);

        // Second opening: the initial states again.
        bool checked = false;
        QVERIFY(openFromMenu(
            [&](FrmConnect& dialog) {
                verifyInitialStates(dialog);
                QCOMPARE(profileNodes(dialog), QStringList{QStringLiteral("Site.ftp")});
                checked = true;
            },
            true));
        QVERIFY(checked);
        QVERIFY(openSiteManager() == nullptr);
    }

    void connectFromFileMenuClosesItselfAndReopensAfresh()
    {
        // The window closes itself after a connect, ending the modal loop.
        QVERIFY(openFromMenu(
            [&](FrmConnect& dialog) {
                dialog.txtSiteName()->setText(QStringLiteral("Menu Site"));
                dialog.txtServer()->setText(QStringLiteral("127.0.0.1"));
                dialog.txtUser()->setText(QString::fromUtf8(m_server.user()));
                dialog.txtPass()->setText(QString::fromUtf8(m_server.password()));
                dialog.txtPort()->setText(QString::number(m_server.port()));
                QTest::mouseClick(dialog.cmdConnect(), Qt::LeftButton);
            },
            false));
        QVERIFY(session().connected());
        QVERIFY(LogLines().value(0).endsWith(QStringLiteral(" *** MENU SITE ***")));

        bool checked = false;
        QVERIFY(openFromMenu(
            [&](FrmConnect& dialog) {
                verifyInitialStates(dialog);
                checked = true;
            },
            true));
        QVERIFY(checked);
    }

    // Connecting from the window.

    void connectFromWindow_data()
    {
        QTest::addColumn<bool>("passive");
        QTest::addColumn<QString>("siteName");
        QTest::addRow("passive, no name") << true << "";
        QTest::addRow("active, no name") << false << "";
        QTest::addRow("active, named") << false << "Home box";
        QTest::addRow("passive, named") << true << "Home box";
    }

    void connectFromWindow()
    {
        QFETCH(bool, passive);
        QFETCH(QString, siteName);
        QVERIFY(m_server.isRunning());
        fillServerLogin();
        m_dialog->txtSiteName()->setText(siteName);
        // The Tools mark shows the other mode before: the connect sets it.
        m_window->zPassive()->setChecked(!passive);
        QTest::mouseClick(passive ? m_dialog->optPassive() : m_dialog->optActive(), Qt::LeftButton);
        QCOMPARE(m_dialog->passiveChosen(), passive);

        QTest::mouseClick(m_dialog->cmdConnect(), Qt::LeftButton);
        QCOMPARE(m_prompt->messages().size(), 0);
        QVERIFY(session().connected());
        QCOMPARE(session().strServer, QStringLiteral("127.0.0.1"));
        QCOMPARE(session().strUser, QString::fromUtf8(m_server.user()));
        QCOMPARE(session().intPort, m_server.port());
        QCOMPARE(m_window->zPassive()->isChecked(), passive);
        const auto [sawPassive, sawActive] = dataModesSeen();
        QCOMPARE(sawPassive, passive);
        QCOMPARE(sawActive, !passive);
        // An empty name shows the program's title; the banner carries the name.
        const QString shownName = siteName.isEmpty() ? QStringLiteral("Larkspan") : siteName;
        QCOMPARE(m_dialog->txtSiteName()->text(), shownName);
        QVERIFY2(LogLines().value(0).endsWith(QStringLiteral(" *** ") + shownName.toUpper() + QStringLiteral(" ***")),
                 qPrintable(LogLines().value(0)));
        // The "User ID:" caption shows the server's folder until the window closes.
        QCOMPARE(m_dialog->lblUser()->text(), QStringLiteral("/"));
        // The window is still open, its close timer running; it closes itself a little later.
        QVERIFY(m_dialog->isVisible());
        QVERIFY(m_dialog->closeTimer().isActive());
        QTRY_VERIFY_WITH_TIMEOUT(!m_dialog->isVisible(), kCloseWaitMs);
        QVERIFY(openSiteManager() == nullptr);
        QVERIFY(session().connected());
        QCOMPARE(m_prompt->messages().size(), 0);
    }

    void failedConnectClosesLater_data()
    {
        QTest::addColumn<bool>("wrongPassword");
        QTest::addRow("login refused (answered after 3 s)") << true;
        QTest::addRow("nothing listening") << false;
    }

    void failedConnectClosesLater()
    {
        QFETCH(bool, wrongPassword);
        fillServerLogin();
        if (wrongPassword)
            m_dialog->txtPass()->setText(QStringLiteral("not-the-password"));
        else
            m_dialog->txtPort()->setText(QString::number(larkspan::test::freeLoopbackPort()));
        bool openAtBox = false;
        QPointer<FrmConnect> dialog = m_dialog;
        m_prompt->setObserver([&] { openAtBox = dialog && dialog->isVisible(); });
        m_prompt->answerMessage();
        m_dialog->cmdConnect()->click();
        m_prompt->setObserver({});
        QCOMPARE(m_prompt->messages().size(), 1);
        QCOMPARE(m_prompt->messages().at(0).text, QStringLiteral("Connection to server failed"));
        QCOMPARE(m_prompt->messages().at(0).icon, PromptIcon::Warning);
        // The window waited for the attempt (even one longer than its timer) and closes after it.
        QVERIFY(openAtBox);
        QVERIFY(!session().connected());
        QVERIFY(m_dialog->isVisible());
        QVERIFY(m_dialog->closeTimer().isActive());
        QTRY_VERIFY_WITH_TIMEOUT(!m_dialog->isVisible(), kCloseWaitMs);
        QVERIFY(openSiteManager() == nullptr);
    }

    void wrongAddressKeepsWindowOpen()
    {
        fillSite(QStringLiteral("Short"),
                 QStringLiteral("ftp.ab"),
                 QStringLiteral("bob"),
                 QStringLiteral("pw"),
                 QStringLiteral("21"));
        m_prompt->answerMessage();
        m_dialog->cmdConnect()->click();
        QCOMPARE(m_prompt->messages().size(), 1);
        QCOMPARE(m_prompt->messages().at(0).text, QStringLiteral("Wrong adress!"));
        QVERIFY(!m_dialog->closeTimer().isActive());
        // Longer than the close delay: still open, with its contents.
        QTest::qWait(FrmConnect::kCloseDelayMs + 500);
        QVERIFY(m_dialog->isVisible());
        QCOMPARE(m_dialog->txtSiteName()->text(), QStringLiteral("Short"));
        QCOMPARE(m_dialog->txtServer()->text(), QStringLiteral("ftp.ab"));
        QVERIFY(!session().connected());
        QVERIFY(m_server.commands().isEmpty());
    }

    void closeWaitsForBoxOverWindow()
    {
        // A message box waiting over the window keeps it open until the box is answered.
        m_dialog->startCloseTimer();
        auto* box = new QDialog(m_dialog);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QCOMPARE(QApplication::activeModalWidget(), box);
        QTest::qWait(FrmConnect::kCloseDelayMs + 500);
        QVERIFY(m_dialog->isVisible());
        box->reject();
        QTRY_VERIFY_WITH_TIMEOUT(!m_dialog->isVisible(), kCloseWaitMs);
    }

    void quickConnectTakesWindowChoices()
    {
        // While the window is open the strip's connect takes its name and mode.
        m_dialog->txtSiteName()->setText(QStringLiteral("Strip Site"));
        m_dialog->optActive()->click();
        m_window->txtserver()->setText(QStringLiteral("127.0.0.1"));
        m_window->txtuser()->setText(QString::fromUtf8(m_server.user()));
        m_window->txtpass()->setText(QString::fromUtf8(m_server.password()));
        m_window->txtport()->setText(QString::number(m_server.port()));
        QuickConnect(*m_window);
        QVERIFY(session().connected());
        QVERIFY(!m_window->zPassive()->isChecked());
        QVERIFY(LogLines().value(0).endsWith(QStringLiteral(" *** STRIP SITE ***")));
        const auto [sawPassive, sawActive] = dataModesSeen();
        QVERIFY(!sawPassive);
        QVERIFY(sawActive);
        QVERIFY(m_dialog->closeTimer().isActive());
    }

    void nothingSecretLogged()
    {
        const QString secret = QStringLiteral("Zq7-secret-for-logs");
        MessageCapture capture;
        fillSite(QStringLiteral("Quiet"),
                 QStringLiteral("ftp.quiet.example"),
                 QStringLiteral("bob"),
                 secret,
                 QStringLiteral("21"));
        m_dialog->chkSavePassword()->click();
        m_prompt->answerMessage();
        m_dialog->cmdSave()->click();
        openDialog();
        clickNode(m_dialog->TView1(), profileNode(*m_dialog, QStringLiteral("Quiet.ftp")));
        QCOMPARE(m_dialog->txtPass()->text(), secret);
        // A connect with a password, failing and succeeding.
        fillServerLogin();
        m_dialog->txtPass()->setText(secret);
        m_prompt->answerMessage();
        m_dialog->cmdConnect()->click();
        QVERIFY(!session().connected());
        openDialog();
        fillServerLogin();
        m_dialog->cmdConnect()->click();
        QVERIFY(session().connected());

        for (const QString& message : MessageCapture::messages()) {
            QVERIFY2(!message.contains(secret), qPrintable(message));
            QVERIFY2(!message.contains(QString::fromUtf8(m_server.password())), qPrintable(message));
        }
        QVERIFY(!LogText().contains(secret));
        QVERIFY(!LogText().contains(QString::fromUtf8(m_server.password())));
        for (const MessageRequest& box : m_prompt->messages())
            QVERIFY2(!box.text.contains(secret), qPrintable(box.text));
    }
};

QTEST_MAIN(TestSiteManager)
#include "test_sitemanager.moc"
