#pragma once

// The fixture of the site manager tests: the window FrmConnect shown for real (offscreen) over the
// main window, with its profile and key folders in a temporary folder and a pyftpdlib server on
// 127.0.0.1 for its connects; and the helpers that read its tree and fields.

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
#include "support/filetools.h"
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
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <functional>
#include <memory>
#include <unistd.h>

namespace larkspan::test
{

// Long enough for any connect against the loopback server plus the close delay.
constexpr int kCloseWaitMs = 20000;

inline const QString kFillInMessage = QStringLiteral("Fill something in the first two text boxes!");

inline QString readKey(const QString& file, const char* key)
{
    return GetPrivateProfileStringA(
        kProfileSection, QString::fromLatin1(key), QStringLiteral("<missing>"), kWholeValue, file);
}

// The texts of the profile nodes under the root, in tree order.
inline QStringList profileNodes(const FrmConnect& dialog)
{
    QStringList names;
    const QTreeWidgetItem* root = dialog.TView1()->findNode(FrmConnect::kRootKey);
    for (int i = 0; root != nullptr && i < root->childCount(); ++i)
        names << root->child(i)->text(0);
    return names;
}

inline QTreeWidgetItem* profileNode(const FrmConnect& dialog, const QString& name)
{
    QTreeWidgetItem* root = dialog.TView1()->findNode(FrmConnect::kRootKey);
    for (int i = 0; root != nullptr && i < root->childCount(); ++i) {
        if (root->child(i)->text(0) == name)
            return root->child(i);
    }
    return nullptr;
}

// A mouse click on a node, as the user makes it.
inline void clickNode(NodeTree* tree, QTreeWidgetItem* node)
{
    QVERIFY(node != nullptr);
    tree->scrollToItem(node);
    const QRect place = tree->visualItemRect(node);
    QVERIFY(!place.isEmpty());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, place.center());
}

// Checks every field and choice against the states the window opens with.
inline void verifyInitialStates(const FrmConnect& dialog)
{
    QCOMPARE(dialog.txtSiteName()->text(), QString());
    QCOMPARE(dialog.txtServer()->text(), QString());
    QCOMPARE(dialog.txtUser()->text(), QStringLiteral("anonymous"));
    QCOMPARE(dialog.txtPass()->text(), settings::kAnonymousPassword);
    QCOMPARE(dialog.txtPort()->text(), QStringLiteral("21"));
    QCOMPARE(dialog.txtSyncLocal()->text(), QString());
    QCOMPARE(dialog.txtSyncRemote()->text(), QString());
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

class SiteManagerFixture : public QObject
{
    Q_OBJECT

protected:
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
};

} // namespace larkspan::test
