// Synchronized browsing on the real window against pyftpdlib (MLSD and LIST), vsftpd and SFTP:
// opening a folder on one side opens the paired folder on the other, either side leading; a folder
// the other side lacks is asked for (created on Yes, the other side stays on No), on the server and
// here.

#include "browse/localpane.h"
#include "browse/nodetree.h"
#include "browse/remotenav.h"
#include "browse/syncbrowse.h"
#include "session/sessionstate.h"
#include "session/truststore.h"
#include "shell/frmmain.h"
#include "support/anyserver.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace larkspan;
using namespace larkspan::test;

class TestSyncBrowse : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QStandardPaths::setTestModeEnabled(true);
        setTrustStoreFile(m_dir.path() + QStringLiteral("/known-servers"));
    }

    void cleanupTestCase()
    {
        setTrustStoreFile(QString());
    }

    void followsBothWays_data()
    {
        QTest::addColumn<ServerKind>("kind");
        QTest::newRow("pyftpdlib MLSD") << ServerKind::PyMlsd;
        QTest::newRow("pyftpdlib LIST") << ServerKind::PyList;
        QTest::newRow("vsftpd") << ServerKind::Vsftpd;
        QTest::newRow("SFTP") << ServerKind::Sftp;
    }
    void followsBothWays()
    {
        QFETCH(ServerKind, kind);
        AnyServer server;
        QVERIFY(server.start(kind));
        const QByteArray site = server.base() + "site/";
        QTemporaryDir localDir;
        QVERIFY(localDir.isValid());
        const QString here = localDir.path() + QStringLiteral("/site");
        const QString there = server.disk(QStringLiteral("site"));
        for (const char* folder : {"/a", "/b"})
            QVERIFY(QDir().mkpath(here + QLatin1String(folder)));
        for (const char* folder : {"/a", "/c", "/d"})
            QVERIFY(QDir().mkpath(there + QLatin1String(folder)));
        // Writable by the server's own user too (vsftpd's anonymous login is another account).
        QVERIFY(QFile::setPermissions(there, QFile::Permissions(0x7777)));
        const QByteArray hereBytes = QFile::encodeName(here);

        std::unique_ptr<MainWindow> window;
        std::unique_ptr<ScriptedPrompt> prompt;
        QVERIFY(openMainWindow(window, prompt));
        QAction* toggle = window->zSyncBrowse();
        QCOMPARE(toggle->shortcut(), QKeySequence(QStringLiteral("Ctrl+Y")));

        // Not connected: nothing to pair with.
        prompt->answerMessage();
        toggle->trigger();
        verifyMessage(*prompt, 0, QStringLiteral("Not connected to any server!"), PromptIcon::Error);
        QVERIFY(!toggle->isChecked());
        QVERIFY(!window->syncBrowsing().isOn());

        if (server.asksTrust())
            prompt->answerChoice(0);
        connectWindow(*window, server.request());
        QVERIFY(SetDir1Path(window->localPane(), hereBytes));
        openRemoteNode(*window, site);
        // The key, in the local list.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->ListView1()->setFocus();
        QTest::keyClick(window->ListView1(), Qt::Key_Y, Qt::ControlModifier);
        QVERIFY(window->syncBrowsing().isOn());
        QVERIFY(toggle->isChecked());
        QCOMPARE(window->syncBrowsing().localBase(), hereBytes);
        QCOMPARE(window->syncBrowsing().remoteBase(), site);

        // Down here, up on the server: the other side follows.
        QVERIFY(SetDir1Path(window->localPane(), hereBytes + "/a"));
        QTRY_COMPARE(session().strRemotePath, site + "a/");
        openRemoteNode(*window, site);
        QTRY_COMPARE(window->localPane().dirPath, hereBytes);
        QCOMPARE(prompt->messages().size(), 1);

        // A folder the server lacks: declined, the server stays; accepted, it is made and opened.
        prompt->answerMessage(PromptAnswer::No);
        QVERIFY(SetDir1Path(window->localPane(), hereBytes + "/b"));
        QTRY_COMPARE(prompt->messages().size(), 2);
        verifyMessage(
            *prompt,
            1,
            QStringLiteral("The folder \"%1b/\" is not on the server. Create it?").arg(QString::fromUtf8(site)),
            PromptIcon::Question,
            PromptButtons::YesNo);
        QTest::qWait(50);
        QCOMPARE(session().strRemotePath, site);
        QVERIFY(!QFileInfo::exists(there + QStringLiteral("/b")));
        QVERIFY(SetDir1Path(window->localPane(), hereBytes));
        prompt->answerMessage(PromptAnswer::Yes);
        QVERIFY(SetDir1Path(window->localPane(), hereBytes + "/b"));
        QTRY_COMPARE(session().strRemotePath, site + "b/");
        QCOMPARE(prompt->messages().size(), 3);
        QVERIFY(QFileInfo(there + QStringLiteral("/b")).isDir());

        // The server leads to a folder this side lacks: accepted, it is made here; declined, this
        // side stays.
        openRemoteNode(*window, site);
        QTRY_COMPARE(window->localPane().dirPath, hereBytes);
        prompt->answerMessage(PromptAnswer::Yes);
        openRemoteNode(*window, site + "c/");
        QTRY_COMPARE(window->localPane().dirPath, hereBytes + "/c");
        verifyMessage(*prompt,
                      3,
                      QStringLiteral("The folder \"%1/c\" is not here. Create it?").arg(here),
                      PromptIcon::Question,
                      PromptButtons::YesNo);
        QVERIFY(QFileInfo(here + QStringLiteral("/c")).isDir());
        openRemoteNode(*window, site);
        QTRY_COMPARE(window->localPane().dirPath, hereBytes);
        prompt->answerMessage(PromptAnswer::No);
        openRemoteNode(*window, site + "d/");
        QTRY_COMPARE(prompt->messages().size(), 5);
        QTest::qWait(50);
        QCOMPARE(window->localPane().dirPath, hereBytes);
        QVERIFY(!QFileInfo::exists(here + QStringLiteral("/d")));

        // Off: each side on its own again.
        toggle->trigger();
        QVERIFY(!window->syncBrowsing().isOn());
        QVERIFY(SetDir1Path(window->localPane(), hereBytes + "/a"));
        QTest::qWait(50);
        QCOMPARE(session().strRemotePath, site + "d/");
        QCOMPARE(closeMainWindow(window, prompt), 0);
    }
};

QTEST_MAIN(TestSyncBrowse)
#include "test_syncbrowse.moc"
