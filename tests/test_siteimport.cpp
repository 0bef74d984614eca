// Importing sites from FileZilla's site manager file: what the parser reads from a file of the
// published shape (folders, protocols, logins, base64 passwords, encoded remote folders), how it
// refuses malformed and hostile files whole, and the import window on real widgets: the sites
// with their tick boxes, passwords stored protected, an existing profile replaced only on Yes, and
// the window reached through File "&Import sites…". Every file is written by the test itself.

#include "session/frmimport.h"
#include "session/passprot.h"
#include "session/profile.h"
#include "session/siteimport.h"
#include "shell/frmmain.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

QByteArray base64(const char* text)
{
    return QByteArray(text).toBase64();
}

/// One <Server> element.
QByteArray server(const QByteArray& name,
                  const QByteArray& host,
                  const QByteArray& port,
                  const QByteArray& protocol,
                  const QByteArray& user,
                  const QByteArray& pass = QByteArray(),
                  const QByteArray& remoteDir = QByteArray(),
                  int logonType = 1,
                  const QByteArray& passEncoding = "base64")
{
    QByteArray xml = "<Server>\n<Host>" + host + "</Host>\n<Port>" + port + "</Port>\n<Protocol>" + protocol +
                     "</Protocol>\n<Type>0</Type>\n<User>" + user + "</User>\n";
    if (!pass.isNull())
        xml += "<Pass encoding=\"" + passEncoding + "\">" + pass + "</Pass>\n";
    xml += "<Logontype>" + QByteArray::number(logonType) + "</Logontype>\n<PasvMode>MODE_DEFAULT</PasvMode>\n";
    xml += "<Name>" + name + "</Name>\n<Comments />\n<LocalDir />\n<RemoteDir>" + remoteDir +
           "</RemoteDir>\n<SyncBrowsing>0</SyncBrowsing>\n</Server>\n";
    return xml;
}

QByteArray siteManager(const QByteArray& servers)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<FileZilla3 version=\"3.63.0\" "
           "platform=\"*nix\">\n<Servers>\n" +
           servers + "</Servers>\n</FileZilla3>\n";
}

/// A site manager file of the shape FileZilla writes: sites at the top and in nested folders,
/// every protocol the program speaks and one it does not.
QByteArray typicalSiteManager()
{
    return siteManager(
        server("Home", "ftp.example.org", "21", "0", "joe", base64("s3cret pass"), "1 0 3 pub 5 linux") +
        "<Folder expanded=\"1\">Work\n" +
        server("Files", "files.example.org", "22", "1", "deploy", base64("pw&<>"), "1 0 4 home 6 deploy") +
        server("Secure", "secure.example.org", "990", "3", "me", base64("x")) +
        "<Folder>Clients &amp; partners\n" +
        server("Explicit", "[2001:db8::7]", "2121", "4", "you", base64("y"), "1 0 6 my dir") +
        server("Plain", "192.0.2.7", "2100", "6", "plain", base64("z")) +
        server("Mirror", "mirror.example.org", "21", "0", "ignored", QByteArray(), QByteArray(), 0) + "</Folder>\n" +
        server("Web", "www.example.org", "443", "5", "web", base64("w")) + "</Folder>\n" +
        server("Locked", "locked.example.org", "21", "4", "lock", "c2VjcmV0", QByteArray(), 1, "crypt") +
        server("Home", "second.example.org", "21", "4", "joe") +
        server("a/b.", "slash.example.org", "2222", "1", "s") +
        server(".hidden", "dot.example.org", "21", "6", "h") + server("Short", "ftp.ab", "21", "6", "x") +
        server("SFTP on 21", "odd.example.org", "21", "1", "o"));
}

} // namespace

class TestSiteImport : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;

    QString writeImportFile(const QByteArray& content, const QString& name = QStringLiteral("sitemanager.xml"))
    {
        const QString path = m_dir->filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            return QString();
        return path;
    }

    QString profiles() const
    {
        return m_dir->filePath(QStringLiteral("profiles"));
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        setProfileFolder(profiles());
        setPasswordKeyFolder(m_dir->filePath(QStringLiteral("key")));
    }

    void cleanup()
    {
        setProfileFolder(QString());
        setPasswordKeyFolder(QString());
        m_dir.reset();
    }

    void typicalFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("noted");
        // FileZilla's "TLS where the server offers it" goes as FTP over TLS; the folder rides in
        // the address, which the connect opens.
        QTest::addRow("FTP, TLS if offered") << "Home"
                                             << ""
                                             << "ftpes://ftp.example.org/pub/linux/"
                                             << "21"
                                             << "joe"
                                             << "s3cret pass" << false;
        QTest::addRow("SFTP in a folder") << "Files"
                                          << "Work"
                                          << "sftp://files.example.org/home/deploy/"
                                          << "22"
                                          << "deploy"
                                          << "pw&<>" << false;
        QTest::addRow("implicit TLS") << "Secure"
                                      << "Work"
                                      << "ftps://secure.example.org"
                                      << "990"
                                      << "me"
                                      << "x" << false;
        QTest::addRow("explicit TLS, IPv6, folder with a blank")
            << "Explicit"
            << "Work / Clients & partners"
            << "ftpes://[2001:db8::7]/my%20dir/"
            << "2121"
            << "you"
            << "y" << false;
        QTest::addRow("plain FTP only") << "Plain"
                                        << "Work / Clients & partners"
                                        << "192.0.2.7"
                                        << "2100"
                                        << "plain"
                                        << "z" << false;
        QTest::addRow("anonymous") << "Mirror"
                                   << "Work / Clients & partners"
                                   << "ftpes://mirror.example.org"
                                   << "21"
                                   << "anonymous"
                                   << "" << false;
        QTest::addRow("master password") << "Locked"
                                         << ""
                                         << "ftpes://locked.example.org"
                                         << "21"
                                         << "lock"
                                         << "" << true;
        QTest::addRow("second of the same name") << "Home (2)"
                                                 << ""
                                                 << "ftpes://second.example.org"
                                                 << "21"
                                                 << "joe"
                                                 << "" << false;
        QTest::addRow("name with a slash") << "a-b."
                                           << ""
                                           << "sftp://slash.example.org"
                                           << "2222"
                                           << "s"
                                           << "" << false;
        QTest::addRow("hidden name") << "hidden"
                                     << ""
                                     << "dot.example.org"
                                     << "21"
                                     << "h"
                                     << "" << false;
        QTest::addRow("another scheme's 21") << "SFTP on 21"
                                             << ""
                                             << "sftp://odd.example.org:21"
                                             << "21"
                                             << "o"
                                             << "" << false;
    }

    void typicalFile()
    {
        QFETCH(QString, name);
        QFETCH(QString, group);
        QFETCH(QString, server);
        QFETCH(QString, port);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, noted);
        const SiteImportResult result = parseSiteManagerXml(typicalSiteManager());
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(result.sites.size(), 11);
        // The HTTPS site and the one whose host the program refuses are left out, and said.
        QCOMPARE(result.leftOut.size(), 2);
        QVERIFY2(result.leftOut.at(0).startsWith(QStringLiteral("Web: HTTPS")), qPrintable(result.leftOut.at(0)));
        QVERIFY2(result.leftOut.at(1).startsWith(QStringLiteral("Short: ")), qPrintable(result.leftOut.at(1)));
        const ImportedSite* site = nullptr;
        for (const ImportedSite& s : result.sites) {
            if (s.name == name)
                site = &s;
        }
        QVERIFY2(site != nullptr, qPrintable(name));
        QCOMPARE(site->group, group);
        QCOMPARE(site->server, server);
        QCOMPARE(site->port, port);
        QCOMPARE(site->user, user);
        QCOMPARE(site->password, password);
        QCOMPARE(!site->note.isEmpty(), noted);
    }

    void hostileFiles_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("says");
        const QByteArray site = server("S", "ftp.example.org", "21", "0", "u", base64("p"));
        QByteArray laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE FileZilla3 [\n<!ENTITY a \"aaaaaaaaaa\">\n";
        for (char c = 'b'; c <= 'j'; ++c) {
            laughs += "<!ENTITY " + QByteArray(1, c) + " \"" + QByteArray("&") + char(c - 1) + ";";
            laughs += QByteArray("&") + char(c - 1) + ";" + "&" + char(c - 1) + ";\">\n";
        }
        laughs += "]>\n<FileZilla3><Servers>" + server("&j;", "ftp.example.org", "21", "0", "u") +
                  "</Servers></FileZilla3>\n";
        QTest::addRow("entity expansion") << laughs << "document type";
        QTest::addRow("external entity")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                          "<FileZilla3><Servers>") +
                   server("&e;", "ftp.example.org", "21", "0", "u") + "</Servers></FileZilla3>"
            << "document type";
        QTest::addRow("undeclared entity") << siteManager(server("&e;", "ftp.example.org", "21", "0", "u"))
                                           << "not well-formed";
        QByteArray deep = "<FileZilla3><Servers>";
        for (int i = 0; i < 200; ++i)
            deep += "<Folder>f";
        deep += site;
        for (int i = 0; i < 200; ++i)
            deep += "</Folder>";
        QTest::addRow("deeply nested") << deep + "</Servers></FileZilla3>"
                                       << "more than 32 deep";
        QTest::addRow("long value") << siteManager(server(QByteArray(5000, 'n'), "ftp.example.org", "21", "0", "u"))
                                    << "longer than 4096";
        QTest::addRow("too many sites") << siteManager(QByteArray("<Server><Host>h.example</Host></Server>\n")
                                                           .repeated(kSiteImportMaxSites + 1))
                                        << "more than 10000 sites";
        QTest::addRow("cut short") << siteManager(site).chopped(30) << "not well-formed";
        QTest::addRow("broken in the middle") << siteManager(site + "<Server><Host>x</Hst></Server>" + site)
                                              << "not well-formed";
        QTest::addRow("another root") << QByteArray("<?xml version=\"1.0\"?><opml><Servers>") + site +
                                             "</Servers></opml>"
                                      << "not a FileZilla site manager file";
        QTest::addRow("not XML") << QByteArray("[PROFIL]\nsname=x\n") << "not well-formed";
        QTest::addRow("empty") << QByteArray() << "not a FileZilla site manager file";
        QTest::addRow("binary") << QByteArray("\x00\xff\xfe<\x01", 5) << "";
    }

    // Refused whole: no site comes out, and the reason is said.
    void hostileFiles()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, says);
        const SiteImportResult result = parseSiteManagerXml(xml);
        QVERIFY(!result.ok);
        QVERIFY(result.sites.isEmpty());
        QVERIFY(!result.error.isEmpty());
        QVERIFY2(result.error.contains(says), qPrintable(result.error));
    }

    // A file larger than the bound is refused before it is read.
    void hugeFile()
    {
        QByteArray content = siteManager(server("S", "ftp.example.org", "21", "0", "u"));
        content.insert(content.indexOf("<Servers>"), QByteArray(kSiteImportMaxBytes, ' '));
        const QString path = writeImportFile(content);
        QVERIFY(!path.isEmpty());
        const SiteImportResult result = readSiteManagerFile(path);
        QVERIFY(!result.ok);
        QVERIFY2(result.error.contains(QStringLiteral("larger than 8 MiB")), qPrintable(result.error));
        QVERIFY(!readSiteManagerFile(m_dir->filePath(QStringLiteral("missing.xml"))).ok);
    }

    void remoteDir_data()
    {
        QTest::addColumn<QString>("encoded");
        QTest::addColumn<QString>("folder");
        QTest::addRow("root") << "1 0"
                              << "/";
        QTest::addRow("two segments") << "1 0 3 pub 5 linux"
                                      << "/pub/linux/";
        QTest::addRow("segment with blanks") << "1 0 8 my  dir  3 sub"
                                             << "/my  dir /sub/";
        QTest::addRow("counted in characters") << QString::fromUtf8("1 0 7 données")
                                               << QString::fromUtf8("/données/");
        QTest::addRow("default path type") << "0 0 3 pub"
                                           << "/pub/";
        QTest::addRow("VMS path type") << "2 0 3 pub"
                                       << "";
        QTest::addRow("length beyond the text") << "1 0 9 pub"
                                                << "";
        QTest::addRow("dot dot") << "1 0 2 .."
                                 << "";
        QTest::addRow("slash in a segment") << "1 0 3 a/b"
                                            << "";
        QTest::addRow("no blank after a segment") << "1 0 1 ab 1 c"
                                                  << "";
        QTest::addRow("not numbers") << "x y"
                                     << "";
        QTest::addRow("empty segment") << "1 0 0 "
                                       << "";
    }

    void remoteDir()
    {
        QFETCH(QString, encoded);
        QFETCH(QString, folder);
        QCOMPARE(decodeRemoteDir(encoded), folder);
    }

    // The window: every site found is listed ticked; the ticked ones are saved as profiles with
    // their passwords protected (never in clear), an existing profile of the same name stays
    // unless the user says Yes, and an unticked site is not saved.
    void importWindow()
    {
        QVERIFY(QDir().mkpath(profiles()));
        SiteProfile existing{QStringLiteral("Home"), QStringLiteral("old.example.org"), QStringLiteral("old"),
                             QString(), QStringLiteral("21"), {}, {}};
        QVERIFY(saveProfile(profileFilePath(profiles(), QStringLiteral("Home")), existing, false));
        SiteProfile other{QStringLiteral("Files"), QStringLiteral("old2.example.org"), QStringLiteral("old"),
                          QString(), QStringLiteral("21"), {}, {}};
        QVERIFY(saveProfile(profileFilePath(profiles(), QStringLiteral("Files")), other, false));
        const QString path = writeImportFile(typicalSiteManager());

        std::unique_ptr<ScriptedPrompt> prompt;
        installFreshPrompt(prompt);
        FrmImport window;
        window.txtImportFile()->setText(path);
        QTest::mouseClick(window.cmdRead(), Qt::LeftButton);
        QCOMPARE(prompt->messages().size(), 0);
        QTreeWidget* sites = window.lstSites();
        QCOMPARE(sites->topLevelItemCount(), 11);
        for (int i = 0; i < sites->topLevelItemCount(); ++i)
            QCOMPARE(sites->topLevelItem(i)->checkState(0), Qt::Checked);
        QVERIFY2(window.lblFound()->text().startsWith(QStringLiteral("11 sites found. Left out: Web: HTTPS")),
                 qPrintable(window.lblFound()->text()));
        QVERIFY(window.cmdImport()->isEnabled());
        // "Plain" is not wanted.
        QList<QTreeWidgetItem*> plain = sites->findItems(QStringLiteral("Plain"), Qt::MatchExactly, 0);
        QCOMPARE(plain.size(), 1);
        plain.first()->setCheckState(0, Qt::Unchecked);

        prompt->answerMessage(PromptAnswer::Yes); // replace "Home"
        prompt->answerMessage(PromptAnswer::No);  // keep "Files"
        prompt->answerMessage();                  // the summary
        QTest::mouseClick(window.cmdImport(), Qt::LeftButton);
        QCOMPARE(prompt->messages().size(), 3);
        QCOMPARE(prompt->messages().at(0).text,
                 QStringLiteral("A profile named \"Home\" exists already. Replace it with the imported site?"));
        QCOMPARE(prompt->messages().at(0).buttons, PromptButtons::YesNo);
        QCOMPARE(prompt->messages().at(1).text,
                 QStringLiteral("A profile named \"Files\" exists already. Replace it with the imported site?"));
        QCOMPARE(prompt->messages().at(2).text,
                 QStringLiteral("9 sites imported. 1 existing profile(s) kept as they were."));
        QCOMPARE(window.result(), int(QDialog::Accepted));

        const SiteProfile home = loadProfile(profileFilePath(profiles(), QStringLiteral("Home")));
        QCOMPARE(home.server, QStringLiteral("ftpes://ftp.example.org/pub/linux/"));
        QCOMPARE(home.user, QStringLiteral("joe"));
        QCOMPARE(home.password, QStringLiteral("s3cret pass"));
        QCOMPARE(loadProfile(profileFilePath(profiles(), QStringLiteral("Files"))).server,
                 QStringLiteral("old2.example.org"));
        QVERIFY(!QFileInfo::exists(profileFilePath(profiles(), QStringLiteral("Plain"))));
        const SiteProfile second = loadProfile(profileFilePath(profiles(), QStringLiteral("Home (2)")));
        QCOMPARE(second.server, QStringLiteral("ftpes://second.example.org"));
        QCOMPARE(loadProfile(profileFilePath(profiles(), QStringLiteral("Explicit"))).password, QStringLiteral("y"));
        // No password stands in a file in clear, nor in the file's own base64.
        for (const QString& file : QDir(profiles()).entryList(QDir::Files)) {
            QFile f(QDir(profiles()).filePath(file));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray content = f.readAll();
            QVERIFY2(!content.contains("s3cret") && !content.contains(base64("s3cret pass")), qPrintable(file));
            QVERIFY2(!content.contains("pw&<>"), qPrintable(file));
        }
        QCOMPARE(endPrompting(prompt), 0);
    }

    // Every control has a name for assistive technology and a key: Alt+F the file box, Alt+S the
    // list, Alt+B, Alt+R, Alt+I the buttons; Space ticks a row.
    void namesAndKeys()
    {
        const QString path = writeImportFile(siteManager(server("One", "one.example.org", "21", "6", "u") +
                                                         server("Two", "two.example.org", "21", "6", "u")));
        std::unique_ptr<ScriptedPrompt> prompt;
        installFreshPrompt(prompt);
        FrmImport window;
        window.txtImportFile()->setText(path);
        window.readFile();
        QVERIFY(showExposed(window));
        QVERIFY(!window.txtImportFile()->accessibleName().isEmpty());
        QVERIFY(!window.lstSites()->accessibleName().isEmpty());
        for (QPushButton* button : {window.cmdBrowse(), window.cmdRead(), window.cmdImport()})
            QVERIFY2(button->text().contains(u'&'), qPrintable(button->text()));
        for (QLabel* label : window.findChildren<QLabel*>()) {
            if (label->text().contains(u'&') && label != window.lblFound())
                QVERIFY2(label->buddy() != nullptr, qPrintable(label->text()));
        }
        QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier);
        QVERIFY(window.lstSites()->hasFocus());
        QTreeWidgetItem* first = window.lstSites()->topLevelItem(0);
        window.lstSites()->setCurrentItem(first);
        QTest::keyClick(window.lstSites(), Qt::Key_Space);
        QCOMPARE(first->checkState(0), Qt::Unchecked);
        QTest::keyClick(&window, Qt::Key_F, Qt::AltModifier);
        QVERIFY(window.txtImportFile()->hasFocus());
        QCOMPARE(endPrompting(prompt), 0);
    }

    // A refused file is said in a message box; the list stays empty and nothing is written.
    void refusedFileWritesNothing()
    {
        const QString path = writeImportFile("<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"b\">]><FileZilla3/>");
        std::unique_ptr<ScriptedPrompt> prompt;
        installFreshPrompt(prompt);
        FrmImport window;
        window.txtImportFile()->setText(path);
        prompt->answerMessage();
        QTest::mouseClick(window.cmdRead(), Qt::LeftButton);
        QCOMPARE(prompt->messages().size(), 1);
        QCOMPARE(prompt->messages().at(0).icon, PromptIcon::Warning);
        QVERIFY(prompt->messages().at(0).text.contains(QStringLiteral("document type")));
        QCOMPARE(window.lstSites()->topLevelItemCount(), 0);
        QVERIFY(!window.cmdImport()->isEnabled());
        QVERIFY(!QDir(profiles()).exists() || QDir(profiles()).entryList(QDir::Files).isEmpty());
        QCOMPARE(endPrompting(prompt), 0);
    }

    // Through the program's own menu: File "&Import sites…" opens the window over the main window;
    // reading and importing there saves the profile the site manager then lists.
    void throughTheMenu()
    {
        const QString path = writeImportFile(siteManager(server("Menu site", "menu.example.org", "2121", "6", "m",
                                                                base64("menu pass"))));
        std::unique_ptr<MainWindow> main;
        std::unique_ptr<ScriptedPrompt> prompt;
        QVERIFY(openMainWindow(main, prompt));
        prompt->answerMessage(); // the summary
        bool seen = false;
        QTimer::singleShot(0, this, [&] {
            auto* window = qobject_cast<FrmImport*>(QApplication::activeModalWidget());
            if (window == nullptr) {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    if (auto* candidate = qobject_cast<FrmImport*>(w); candidate && candidate->isVisible())
                        window = candidate;
                }
            }
            if (window == nullptr)
                return;
            seen = true;
            QVERIFY(window->isModal());
            window->txtImportFile()->setText(path);
            QTest::keyClick(window->txtImportFile(), Qt::Key_Return); // reads
            QCOMPARE(window->lstSites()->topLevelItemCount(), 1);
            QTest::mouseClick(window->cmdImport(), Qt::LeftButton);
        });
        main->menuItem(QStringLiteral("zImport"))->trigger();
        QVERIFY(seen);
        QCOMPARE(prompt->messages().size(), 1);
        QCOMPARE(prompt->messages().at(0).text, QStringLiteral("1 site imported."));
        QCOMPARE(listProfiles(profiles()), QStringList{QStringLiteral("Menu site.ftp")});
        const SiteProfile saved = loadProfile(profileFilePath(profiles(), QStringLiteral("Menu site")));
        QCOMPARE(saved.server, QStringLiteral("menu.example.org"));
        QCOMPARE(saved.port, QStringLiteral("2121"));
        QCOMPARE(saved.password, QStringLiteral("menu pass"));
        QCOMPARE(closeMainWindow(main, prompt), 0);
    }
};

QTEST_MAIN(TestSiteImport)
#include "test_siteimport.moc"
