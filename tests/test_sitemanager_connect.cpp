// Connects from the site manager against a real FTP server (pyftpdlib on 127.0.0.1): from the
// window and the File menu, the close timer, the server's folder in the caption, failures and
// what is never logged (fixture in support/sitemanagerfixture.h).

#include "browse/localpane.h"
#include "browse/syncbrowse.h"
#include "support/sitemanagerfixture.h"

using namespace larkspan;
using namespace larkspan::test;

class TestSiteManagerConnect : public SiteManagerFixture
{
    Q_OBJECT

private slots:
    // A site that keeps a pair of folders: saved and loaded with the profile; its connect opens
    // both folders and browses them in step.
    void folderPairKeptWithSite()
    {
        QTemporaryDir localDir;
        QVERIFY(localDir.isValid());
        const QString here = localDir.path() + QStringLiteral("/my site");
        QVERIFY(QDir().mkpath(here));
        QVERIFY(QDir().mkpath(m_server.root() + QStringLiteral("/www")));
        fillServerLogin();
        m_dialog->txtSiteName()->setText(QStringLiteral("Web"));
        m_dialog->txtSyncLocal()->setText(here);
        m_dialog->txtSyncRemote()->setText(QStringLiteral("/www/"));
        m_prompt->answerMessage();
        m_dialog->cmdSave()->click();
        QCOMPARE(m_prompt->messages().value(0).text, QStringLiteral("Profil Saved"));
        QCOMPARE(readKey(profilePath(QStringLiteral("Web.ftp")), "synclocal"), here);
        QCOMPARE(readKey(profilePath(QStringLiteral("Web.ftp")), "syncremote"), QStringLiteral("/www/"));

        m_dialog->cmdNew()->click();
        QCOMPARE(m_dialog->txtSyncLocal()->text(), QString());
        clickNode(m_dialog->TView1(), profileNode(*m_dialog, QStringLiteral("Web.ftp")));
        QCOMPARE(m_dialog->txtSyncLocal()->text(), here);
        QCOMPARE(m_dialog->txtSyncRemote()->text(), QStringLiteral("/www/"));
        m_dialog->txtPass()->setText(QString::fromUtf8(m_server.password()));

        m_dialog->cmdConnect()->click();
        QVERIFY(session().connected());
        QCOMPARE(session().strRemotePath, QByteArray("/www/"));
        QCOMPARE(m_window->localPane().dirPath, QFile::encodeName(here));
        QVERIFY(m_window->syncBrowsing().isOn());
        QVERIFY(m_window->zSyncBrowse()->isChecked());
        QCOMPARE(m_window->syncBrowsing().remoteBase(), QByteArray("/www/"));
        QCOMPARE(m_prompt->messages().size(), 1);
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
        // The status box shows the session as after a quick connect.
        QCOMPARE(m_window->lblAddress()->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(m_window->lblPort()->text(), QString::number(m_server.port()));
        QCOMPARE(m_window->lblLogin()->text(), QString::fromUtf8(m_server.user()));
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

    // The server's folder reply is shown as written, markup and all.
    void currentFolderShownAsPlainText_data()
    {
        // Short enough for the caption's room, which shortens longer folders in the middle.
        QTest::addColumn<QString>("folder");
        QTest::addRow("bold tag") << "/<b>b";
        QTest::addRow("line break tag") << "/<br>";
        QTest::addRow("entity") << "/&lt;";
        QTest::addRow("plain") << "/pub";
    }

    void currentFolderShownAsPlainText()
    {
        QFETCH(QString, folder);
        m_dialog->showCurrentFolder(folder);
        QLabel* label = m_dialog->lblUser();
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), folder);
        // The tool tip, read the way a tool tip is shown, gives the folder back unchanged.
        const QString tip = label->toolTip();
        QString shownTip = tip;
        if (Qt::mightBeRichText(tip)) {
            QTextDocument document;
            document.setHtml(tip);
            shownTip = document.toPlainText();
        }
        QCOMPARE(shownTip, folder);
        // A long folder is shortened in the caption; the tool tip shows it whole, as written.
        const QString longFolder = folder + QStringLiteral("/<img src=\"x.png\">/a &amp; b/<i>deep</i>");
        m_dialog->showCurrentFolder(longFolder);
        QTextDocument longTip;
        longTip.setHtml(label->toolTip());
        QCOMPARE(longTip.toPlainText(), longFolder);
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
        // A session shown in the status box before: the failed attempt leaves it empty.
        m_window->setStatusValues(QStringLiteral("old.example"), QStringLiteral("21"), QStringLiteral("old"));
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
        QCOMPARE(m_window->lblAddress()->text(), QString());
        QCOMPARE(m_window->lblPort()->text(), QString());
        QCOMPARE(m_window->lblLogin()->text(), QString());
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

QTEST_MAIN(TestSiteManagerConnect)
#include "test_sitemanager_connect.moc"
