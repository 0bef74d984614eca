// Connecting and disconnecting on the real main window against a real FTP server (pyftpdlib on
// 127.0.0.1): the address and port checks, the log of a connect line by line, failures, the
// passive mark, the login folder and the busy state.

#include "browse/filelistmodel.h"
#include "browse/nodetree.h"
#include "session/connecttarget.h"
#include "session/sessionconnect.h"
#include "session/sessionstate.h"
#include "session/sitemanager.h"
#include "session/truststore.h"
#include "session/wininet.h"
#include "shell/activitylog.h"
#include "shell/frmmain.h"
#include "shell/logformat.h"
#include "support/ftpservers.h"
#include "support/inettools.h"
#include "support/logcheck.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace larkspan;
using namespace larkspan::test;

// Runs connects and disconnects on a real main window and compares every trace they leave: the
// prompts shown, the log, the session state, the folder tree and the commands the server recorded.
// For each test row init() opens a fresh window with a scripted prompt and notes the time from
// which log lines count. A test queues the prompt's answers first, because a connect runs to its
// end inside QuickConnect() or SessionConnect() and asks its questions on the way. QuickConnect()
// takes its values from the window's text boxes, filled by fillStrip(), while SessionConnect()
// takes a request built by request(). One FTP server is shared by the whole class; tests that need
// other files, delays or encryption start their own.
Q_DECLARE_METATYPE(larkspan::PromptIcon)

namespace
{

// Stands in for the site manager window while it is open.
class FakeSiteManager : public SiteManagerHooks
{
public:
    // Handed out by siteName() and overwritten by setSiteName(), so after a connect that began
    // with an empty name it holds the name the connect chose.
    QString name;
    bool passive = true;
    // The notifications in the order they came, each as the method's name plus its argument. The
    // two getters leave no entry, so a test can compare the whole list without depending on how
    // often the connect asks for the name or the mode.
    QStringList calls;

    QString siteName() const override
    {
        return name;
    }
    bool passiveChosen() const override
    {
        return passive;
    }
    // Stores the value as well as recording it, so a later siteName() answers with the new name,
    // as a window with a real name box would.
    void setSiteName(const QString& value) override
    {
        name = value;
        calls << QStringLiteral("setSiteName ") + value;
    }
    void showCurrentFolder(const QString& folder) override
    {
        calls << QStringLiteral("showCurrentFolder ") + folder;
    }
    void startCloseTimer() override
    {
        calls << QStringLiteral("startCloseTimer");
    }
};

/// A socket on 127.0.0.1 that accepts connections (the kernel completes them) and never answers.
class SilentListener
{
public:
    // The address starts zeroed, so the bind asks for port 0 and the kernel picks a free one;
    // getsockname() then reads back which. The steps are chained, and if one of them fails m_port
    // stays 0, which the user of this class has to check before connecting.
    SilentListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(m_fd, 4) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            m_port = ntohs(address.sin_port);
    }
    // The descriptor is tested rather than the port, so a socket whose bind or listen failed is
    // closed too.
    ~SilentListener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The descriptor has a single owner. A copy would close the same number a second time, by when
    // it may belong to another file.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    quint16 port() const
    {
        return m_port;
    }

private:
    // -1 stands for no socket, since 0 is a valid descriptor.
    int m_fd = -1;
    quint16 m_port = 0;
};

} // namespace

// Qt Test calls the private slots one after another. A slot whose name ends in _data fills the
// table for the slot of the same name without it, and init() and cleanup() run around every row of
// that table, so no row sees the window, log or tree of the row before.
class TestSession : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<ScriptedPrompt> m_prompt;
    // Started once for the class. Its command record grows across connects until clearCommands(),
    // which is why init() clears it: the checks that no command arrived then speak about the
    // current row alone.
    PyFtpServer m_server;
    // The start of the time span in which the current row's log lines must lie; set by init() and
    // read by verifyTimedLine().
    QTime m_before;

    // A valid request for the shared server, returned by value so that a test can spoil one field
    // (port, password, scheme) and leave the rest good. With the default empty site name the log
    // banner shows the program's own name.
    ConnectRequest request(bool passive = true, const QString& siteName = QString()) const
    {
        ConnectRequest r = loopbackRequest(m_server.user(), m_server.password(), m_server.port());
        r.siteName = siteName;
        r.passive = passive;
        return r;
    }

    // Checks that `line` is a time text of this test's span followed by `rest`.
    void verifyTimedLine(const QString& line, const QString& rest)
    {
        // A failed comparison returns from this helper only. The calling test is marked as failed
        // but runs on to its next line.
        QCOMPARE(logMessages(QStringList{line}, m_before), QStringList{rest});
    }

    // Server and port go into the boxes exactly as given, so malformed text reaches the program's
    // own checks. The login is that of the shared server; a test against another login has to
    // change the two boxes afterwards.
    void fillStrip(const QString& server, const QString& port)
    {
        m_window->txtserver()->setText(server);
        m_window->txtuser()->setText(QString::fromUtf8(m_server.user()));
        m_window->txtpass()->setText(QString::fromUtf8(m_server.password()));
        m_window->txtport()->setText(port);
    }

private slots:
    void initTestCase()
    {
        // Switches the standard folders to Qt's test locations, so that settings found through
        // them are not the user's own.
        QStandardPaths::setTestModeEnabled(true);
        PyFtpServer::Options options;
        // A refused login is answered without a pause, which keeps the failure rows quick. The
        // busyWhileConnecting() test wants the pause and starts a server of its own for it.
        options.loginFailDelaySeconds = 0;
        QVERIFY(m_server.start(options));
    }

    void cleanupTestCase()
    {
        m_server.stop();
    }

    void init()
    {
        QVERIFY(openMainWindow(m_window, m_prompt));
        m_server.clearCommands();
        // A connect's lines carry times from this moment on.
        m_before = logSpanStart();
    }

    void cleanup()
    {
        // A FakeSiteManager lives on the stack of the test that registered it and is gone by now.
        // The hook has to be dropped before the window closes, also when a failed check ended the
        // test early.
        setOpenSiteManager(nullptr);
        QCOMPARE(closeMainWindow(m_window, m_prompt), 0);
    }

    void addressCheck_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("accepted");
        QTest::addRow("6 characters") << "ftp.ab" << false;
        QTest::addRow("empty") << "" << false;
        QTest::addRow("1 character") << "a" << false;
        QTest::addRow("7 characters") << "127.0.1" << true;
        QTest::addRow("9 characters") << "127.0.0.1" << true;
    }

    // Covers both outcomes of the length check in one body. The log text and the tree node put in
    // beforehand let it tell "left alone" from "started afresh".
    void addressCheck()
    {
        QFETCH(QString, server);
        QFETCH(bool, accepted);
        LogAppend(QStringLiteral("earlier text\r\n"));
        m_window->TView1()->addNode({}, "/", QStringLiteral(".."), 11);
        fillStrip(server, QString::number(m_server.port()));

        if (!accepted) {
            m_prompt->answerMessage();
            QuickConnect(*m_window);
            QCOMPARE(m_prompt->messages().size(), 1);
            const MessageRequest& box = m_prompt->messages().at(0);
            QCOMPARE(box.text, QStringLiteral("Wrong adress!"));
            QCOMPARE(box.title, QStringLiteral("Larkspan"));
            QCOMPARE(box.icon, PromptIcon::None);
            QCOMPARE(box.buttons, PromptButtons::Ok);
            // Nothing else changes: the log and the tree keep what they had.
            QCOMPARE(LogLines(), QStringList{QStringLiteral("earlier text")});
            // The one node is the one added above; a connect that had begun would have replaced
            // the tree's content.
            QCOMPARE(m_window->TView1()->nodeCount(), 1);
            QVERIFY(!session().connected());
            QVERIFY(session().hOpen() == nullptr);
            QVERIFY(m_server.commands().isEmpty());
        } else {
            QuickConnect(*m_window);
            QCOMPARE(m_prompt->messages().size(), 0);
            QVERIFY(session().connected());
            const QStringList lines = LogLines();
            QVERIFY(!lines.isEmpty());
            QVERIFY2(lines.first().endsWith(QStringLiteral(" *** LARKSPAN ***")), qPrintable(lines.first()));
            // An accepted connect starts the log anew, so the text appended before it must be
            // gone.
            QVERIFY(!LogText().contains(QStringLiteral("earlier text")));
        }
        // The status box shows a session once its login was accepted, and nothing before.
        QCOMPARE(m_window->lblAddress()->text(), accepted ? server : QString());
        // The box shows the port only after an accepted login. In the refused rows it is still
        // empty although the strip held a valid port.
        QCOMPARE(m_window->lblPort()->text(), accepted ? QString::number(m_server.port()) : QString());
    }

    // Crosses both data connection modes with and without a site name. The banner carries the name
    // in upper case ("Home box" becomes "HOME BOX"), and an empty name gives way to the program's
    // title.
    void successfulConnectLog_data()
    {
        QTest::addColumn<bool>("passive");
        QTest::addColumn<QString>("siteName");
        QTest::addColumn<QString>("bannerName");
        QTest::addRow("passive, no site name") << true << ""
                                               << "LARKSPAN";
        QTest::addRow("active, no site name") << false << ""
                                              << "LARKSPAN";
        QTest::addRow("passive, named site") << true << "Home box"
                                             << "HOME BOX";
        QTest::addRow("active, named site") << false << "Mirror"
                                            << "MIRROR";
    }

    // Follows one good connect through all it touches: the log from banner to listing, the
    // session's fields, the root node of the tree, and finally which kind of data connection the
    // server is asked for.
    void successfulConnectLog()
    {
        QFETCH(bool, passive);
        QFETCH(QString, siteName);
        QFETCH(QString, bannerName);
        const QDate day = QDate::currentDate();
        SessionConnect(*m_window, request(passive, siteName));
        QCOMPARE(m_prompt->messages().size(), 0);

        const QStringList lines = LogLines();
        QVERIFY2(lines.size() >= 4, qPrintable(LogText()));
        // Banner: date, time, the site name in upper case.
        const QString banner = lines.at(0);
        const QString bannerEnd = QStringLiteral(" *** ") + bannerName + QStringLiteral(" ***");
        QVERIFY2(banner.endsWith(bannerEnd), qPrintable(banner));
        // Takes the name part off the end, which leaves "<date>, <time>". Splitting that at the
        // last ", " keeps a comma inside the date text with the date, and the time begins two
        // characters after the split.
        const QString dateAndTime = banner.chopped(bannerEnd.size());
        const qsizetype comma = dateAndTime.lastIndexOf(QStringLiteral(", "));
        QVERIFY(comma > 0);
        // The date was noted before the connect. Comparing with today's date as well lets a
        // connect that runs across midnight pass with either day.
        QVERIFY(dateAndTime.left(comma) == DateText(day) || dateAndTime.left(comma) == DateText());
        // Nothing but a time text of this test's span after the date.
        QCOMPARE(logMessages(QStringList{dateAndTime.mid(comma + 2)}, m_before), QStringList{QString()});
        verifyTimedLine(lines.at(1), QStringLiteral(" > Connecting to: 127.0.0.1..."));
        verifyTimedLine(lines.at(2), QStringLiteral(" > Connected to servise, looking for host."));
        verifyTimedLine(lines.at(3), QStringLiteral(" > Connected to server."));
        // One line more than the design's: how the session is protected.
        verifyTimedLine(lines.at(4), QStringLiteral(" > Not encrypted."));
        // Whatever follows is the listing's, each a timed line.
        for (qsizetype i = 5; i < lines.size(); ++i)
            QVERIFY2(lines.at(i).contains(QStringLiteral(" > ")), qPrintable(lines.at(i)));
        // Every entry ends in CR LF.
        QVERIFY(LogText().endsWith(QStringLiteral("\r\n")));
        // One CR LF for each line: no entry lacks its line end.
        QCOMPARE(LogText().count(QStringLiteral("\r\n")), lines.size());
        // The password is never written.
        QVERIFY(!LogText().contains(QString::fromUtf8(m_server.password())));

        const SessionState& state = session();
        QVERIFY(state.connected());
        QCOMPARE(state.strServer, QStringLiteral("127.0.0.1"));
        QCOMPARE(state.strUser, QString::fromUtf8(m_server.user()));
        QCOMPARE(state.intPort, m_server.port());
        QCOMPARE(state.strRemotePath, QByteArray("/"));
        QCOMPARE(state.strRemotePattern, QByteArray("/*.*"));
        QCOMPARE(m_window->zPassive()->isChecked(), passive);

        // The root node "/" shown as "..", selected.
        NodeTree* tree = m_window->TView1();
        QTreeWidgetItem* root = tree->findNode("/");
        QVERIFY(root != nullptr);
        QCOMPARE(root->text(0), QStringLiteral(".."));
        // The root is the only top-level node; deeper folders would hang below it.
        QCOMPARE(tree->topLevelItemCount(), 1);
        QCOMPARE(tree->selectedNode(), root);
        QVERIFY(!root->icon(0).isNull());

        // The server saw the login; the connection uses the chosen mode for its data connections.
        const QStringList commands = m_server.commands();
        QVERIFY(commands.contains(QStringLiteral("USER ") + QString::fromUtf8(m_server.user())));
        // The server's record masks the password, so this shows that one was sent, not which one.
        QVERIFY(commands.contains(QStringLiteral("PASS ******")));
        // Forgets the commands of the connect and its listing, so the loop below judges only the
        // data connection opened by the next call.
        m_server.clearCommands();
        WIN32_FIND_DATAA entry;
        // Asked for only to make the session open one more data connection. The entry is not read,
        // and the handle is closed at once.
        HINTERNET find = FtpFindFirstFileA(state.hConnection(), "/*.*", &entry, 0x84000000, 0);
        InternetCloseHandle(find);
        bool sawPassive = false;
        bool sawActive = false;
        // Each mode has an older command and an extended one, and the client may use either: PASV
        // or EPSV for passive, PORT or EPRT for active. Both flags are compared afterwards, so a
        // session that mixed the modes would fail as well.
        for (const QString& command : m_server.commands()) {
            sawPassive |= command.startsWith(QStringLiteral("PASV")) || command.startsWith(QStringLiteral("EPSV"));
            sawActive |= command.startsWith(QStringLiteral("PORT")) || command.startsWith(QStringLiteral("EPRT"));
        }
        QCOMPARE(sawPassive, passive);
        QCOMPARE(sawActive, !passive);
    }

    // With no site manager open, a quick connect chooses passive mode and the program's name by
    // itself. siteManagerTakesPartWhenOpen() covers the other case.
    void quickConnectIsPassiveAndNamedAfterTheProgram()
    {
        // Cleared first, so that finding the mark set afterwards proves that the connect set it.
        m_window->zPassive()->setChecked(false);
        fillStrip(QStringLiteral("127.0.0.1"), QString::number(m_server.port()));
        m_window->cmdConnect()->click();
        QVERIFY(session().connected());
        QVERIFY(m_window->zPassive()->isChecked());
        QVERIFY(LogLines().value(0).endsWith(QStringLiteral(" *** LARKSPAN ***")));
        QCOMPARE(m_window->lblAddress()->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(m_window->lblPort()->text(), QString::number(m_server.port()));
        QCOMPARE(m_window->lblLogin()->text(), QString::fromUtf8(m_server.user()));
        QCOMPARE(session().strPassword, QString::fromUtf8(m_server.password()));
    }

    // The first column is a key that failedConnect() acts on: the first three rows spoil the
    // password or the port, while "ftpes" and "ftps" are put in front of the address as its
    // scheme. The reason is the text of the last log line without its prefix and full stop.
    void failedConnect_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("reason");
        QTest::addRow("login refused") << "password"
                                       << "login refused";
        QTest::addRow("closed port") << "port"
                                     << "connection refused";
        QTest::addRow("no greeting") << "silent"
                                     << "no answer in time";
        QTest::addRow("ftpes:// without TLS on the server") << "ftpes"
                                                            << "the server offers no encryption";
        QTest::addRow("ftps:// to a server in clear text") << "ftps"
                                                           << "TLS refused";
    }

    // Every kind of failure must look the same to the user, one box and four log lines, with only
    // the reason differing, and must leave no handle, tree node or busy state behind.
    void failedConnect()
    {
        QFETCH(QString, failure);
        QFETCH(QString, reason);
        ConnectRequest r = request();
        QString shown = QStringLiteral("127.0.0.1");
        // A server that accepts connections and never greets.
        SilentListener silent;
        // Kept because the timeout is a setting of the transport as a whole, not of one request.
        // It is put back straight after the connect, before a failing check could leave the test
        // with the short value still in force.
        const InternetSettings settings = InternetGetSettings();
        if (failure == "password") {
            r.password = QStringLiteral("not the password");
        } else if (failure == "port") {
            // A port nobody listens on, so the system refuses the connection at once and no
            // timeout is involved.
            r.port = QString::number(larkspan::test::freeLoopbackPort());
        } else if (failure == "silent") {
            QVERIFY(silent.port() != 0);
            r.port = QString::number(silent.port());
            InternetSettings quick = settings;
            // The kernel completes the connection to the silent socket, so what runs out is the
            // wait for the greeting. One second keeps this row short.
            quick.connectTimeoutMs = 1000;
            InternetSetSettings(quick);
        } else {
            r.server = failure + QStringLiteral("://127.0.0.1");
            shown = r.server;
        }

        // The message box comes first, then the log lines.
        QStringList logAtMessage;
        // Takes a copy of the log when the message box comes up. Only that shows the order: two
        // lines are there by then, the banner and "Connecting to", and the failure and its reason
        // follow once the box is answered.
        m_prompt->setObserver([&] { logAtMessage = LogLines(); });
        m_prompt->answerMessage();
        SessionConnect(*m_window, r);
        InternetSetSettings(settings);

        QCOMPARE(m_prompt->messages().size(), 1);
        const MessageRequest& box = m_prompt->messages().at(0);
        QCOMPARE(box.text, QStringLiteral("Connection to server failed"));
        QCOMPARE(box.icon, PromptIcon::Warning);
        QCOMPARE(box.title, QStringLiteral("Larkspan"));
        QCOMPARE(box.buttons, PromptButtons::Ok);
        QCOMPARE(logAtMessage.size(), 2);
        const QStringList lines = LogLines();
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines.at(0).endsWith(QStringLiteral(" *** LARKSPAN ***")));
        verifyTimedLine(lines.at(1), QStringLiteral(" > Connecting to: ") + shown + QStringLiteral("..."));
        verifyTimedLine(lines.at(2), QStringLiteral(" > Connection to server failed."));
        // One line more than the design's: why, as far as the transport knows.
        verifyTimedLine(lines.at(3), QStringLiteral(" > Reason: ") + reason + u'.');
        // Looks for the password that was tried, which in the first row is the wrong one.
        QVERIFY(!LogText().contains(r.password));
        QVERIFY(session().hOpen() == nullptr);
        QVERIFY(session().hConnection() == nullptr);
        QCOMPARE(m_window->TView1()->nodeCount(), 0);
        QVERIFY(!m_window->isBusy());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        if (failure == "ftpes") {
            // Never a fall-back to clear text: the login was not sent.
            QVERIFY(m_server.commands().contains(QStringLiteral("AUTH TLS")));
            QVERIFY(!m_server.commands().contains(QStringLiteral("PASS ******")));
        }
    }

    void addressForms_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("shown");
        QTest::addRow("blanks around") << "  127.0.0.1\t"
                                       << "127.0.0.1";
        QTest::addRow("ftp:// before it") << "ftp://127.0.0.1"
                                          << "127.0.0.1";
        QTest::addRow("FTP:// with blanks and a slash") << " FTP://localhost/ "
                                                        << "localhost";
        // curl looks up every name under "localhost" on the loopback address itself.
        QTest::addRow("non-ASCII host name, looked up in IDN form")
            << QString::fromUtf8("ftp://bücher.localhost") << QString::fromUtf8("bücher.localhost");
    }

    // The cleaned form has to appear in the session and in the log alike, and the connect has to
    // succeed with it, so the cleaning cannot be for display only.
    void addressForms()
    {
        QFETCH(QString, server);
        QFETCH(QString, shown);
        ConnectRequest r = request();
        r.server = server;
        SessionConnect(*m_window, r);
        QCOMPARE(m_prompt->messages().size(), 0);
        QVERIFY2(session().connected(), qPrintable(LogText()));
        QCOMPARE(session().strServer, shown);
        verifyTimedLine(LogLines().value(1), QStringLiteral(" > Connecting to: ") + shown + QStringLiteral("..."));
    }

    // Two kinds of refusal: a missing or too short host gives the plain "Wrong adress!" box
    // without an icon, and every other problem gives a warning that names it.
    void badAddresses_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("message");
        // A column of this enum needs it to be known to Qt's meta-type system, hence the
        // declaration at the top.
        QTest::addColumn<PromptIcon>("icon");
        const QString wrongAddress = QStringLiteral("Wrong adress!");
        QTest::addRow("unknown scheme") << "http://127.0.0.1"
                                        << "21"
                                        << "Unknown scheme \"http://\". An address may start with ftp://, ftpes://, "
                                           "ftps:// or sftp://."
                                        << PromptIcon::Warning;
        QTest::addRow("scheme with no host") << "sftp://"
                                             << "21" << wrongAddress << PromptIcon::None;
        // The length is counted on the host alone. The whole text has 13 characters, but "ftp.ab"
        // has only 6 and falls short of the 7 required.
        QTest::addRow("scheme and a short host") << "ftps://ftp.ab"
                                                 << "21" << wrongAddress << PromptIcon::None;
        // The path goes down one level and up two, which ends above the root.
        QTest::addRow("a folder climbing up") << "ftp://127.0.0.1/pub/../.."
                                              << "21" << addressProblemMessage({AddressProblem::BadFolder, {}, {}})
                                              << PromptIcon::Warning;
        QTest::addRow("port in the text, of letters")
            << "127.0.0.1:ftp"
            << "21" << addressProblemMessage({AddressProblem::BadPort, {}, {}}) << PromptIcon::Warning;
        QTest::addRow("unclosed bracket") << "ftp://[::1:2121/"
                                          << "21" << addressProblemMessage({AddressProblem::BadHost, {}, {}})
                                          << PromptIcon::Warning;
        // One above the highest port, 65535. The port box is checked for addresses with a scheme
        // just as for plain ones.
        QTest::addRow("port outside range with a scheme") << "sftp://127.0.0.1"
                                                          << "65536" << kWrongPortMessage << PromptIcon::Warning;
        QTest::addRow("empty port with a scheme") << "ftps://127.0.0.1"
                                                  << "" << kWrongPortMessage << PromptIcon::Warning;
    }

    // A bad address or port must be caught before the connect clears the log or opens a handle, so
    // the text appended first has to survive and the server must have seen nothing.
    void badAddresses()
    {
        QFETCH(QString, server);
        QFETCH(QString, port);
        QFETCH(QString, message);
        QFETCH(PromptIcon, icon);
        LogAppend(QStringLiteral("earlier\r\n"));
        fillStrip(server, port);
        m_prompt->answerMessage();
        QuickConnect(*m_window);
        QCOMPARE(m_prompt->messages().size(), 1);
        QCOMPARE(m_prompt->messages().at(0).text, message);
        QCOMPARE(m_prompt->messages().at(0).icon, icon);
        // Refused before anything: no attempt, the log untouched.
        QCOMPARE(LogLines(), QStringList{QStringLiteral("earlier")});
        QVERIFY(session().hOpen() == nullptr);
        QVERIFY(m_server.commands().isEmpty());
    }

    // What users paste into the server box: a port, a login and a folder in the text itself. The
    // folder is opened after the connect (the login folder when it cannot be read); the status box
    // shows the host, the port and the login used, never a password.
    void pastedAddresses_data()
    {
        QTest::addColumn<QString>("server"); // %1: the server's port, %2: its user, %3: its password
        QTest::addColumn<bool>("stripLogin"); // the strip's user and password boxes hold the login
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<QString>("file"); // the one file listed
        // No folder in the text, so the session stays in the login folder, here the root.
        QTest::addRow("host and port") << "127.0.0.1:%1" << true << QByteArray("/") << "top.txt";
        QTest::addRow("URL with a folder") << "ftp://127.0.0.1:%1/pub" << true << QByteArray("/pub/") << "a.txt";
        QTest::addRow("encoded folder, login in the URL")
            << "ftp://%2:%3@127.0.0.1:%1/pub/sub%20dir/" << false << QByteArray("/pub/sub dir/") << "b.txt";
        // The folder does not exist on the server. The connect still succeeds and falls back to
        // the login folder, and the log says so.
        QTest::addRow("folder that is not there") << "ftp://127.0.0.1:%1/missing" << true << QByteArray("/")
                                                  << "top.txt";
    }

    // A pasted address can carry port, login and folder. The test checks that each of them is
    // used, and that the password ends up in the password box and nowhere else in view.
    void pastedAddresses()
    {
        QFETCH(QString, server);
        QFETCH(bool, stripLogin);
        QFETCH(QByteArray, folder);
        QFETCH(QString, file);
        // A server of its own, so that the files below do not show up in the listings of tests
        // that use the shared one.
        PyFtpServer ftp;
        PyFtpServer::Options options;
        options.loginFailDelaySeconds = 0;
        QVERIFY(ftp.start(options));
        // One file with its own name in each folder: the single name listed afterwards tells which
        // folder was opened.
        QVERIFY(writeFile(ftp.root() + QStringLiteral("/top.txt"), 3));
        QVERIFY(writeFile(ftp.root() + QStringLiteral("/pub/a.txt"), 3));
        QVERIFY(writeFile(ftp.root() + QStringLiteral("/pub/sub dir/b.txt"), 3));
        // QString::arg fills the lowest marker numbers first: the port goes into %1, then user and
        // password into %2 and %3. The "%20" of the encoded folder counts as a marker as well,
        // number 20, and survives only because no argument is left for it; one more argument here
        // would overwrite it.
        const QString text =
            server.arg(ftp.port()).arg(QString::fromUtf8(ftp.user()), QString::fromUtf8(ftp.password()));
        // The port box holds 21 while the server listens on the port written in the text. Reaching
        // the server shows that the port in the text wins over the box.
        fillStrip(text, QStringLiteral("21"));
        // With both boxes empty, the login can only come from the URL.
        if (!stripLogin) {
            m_window->txtuser()->clear();
            m_window->txtpass()->clear();
        }
        QuickConnect(*m_window);
        QCOMPARE(m_prompt->messages().size(), 0);
        QVERIFY2(session().connected(), qPrintable(LogText()));
        QCOMPARE(session().strRemotePath, folder);
        QCOMPARE(m_window->TView1()->selectedNode(), m_window->TView1()->findNode(folder));
        const QAbstractItemModel* files = m_window->ListView2()->model();
        QCOMPARE(files->rowCount(), 1);
        QCOMPARE(files->index(0, FileListModel::NameColumn).data().toString(), file);
        QCOMPARE(m_window->lblAddress()->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(m_window->lblPort()->text(), QString::number(ftp.port()));
        QCOMPARE(m_window->lblLogin()->text(), QString::fromUtf8(ftp.user()));
        QVERIFY(!LogText().contains(QString::fromUtf8(ftp.password())));
        // A password pasted into the server box moves into the password box.
        QVERIFY(!m_window->txtserver()->text().contains(QString::fromUtf8(ftp.password())));
        // Holds for both kinds of row: the password was either in the box from the start or moved
        // there out of the URL.
        QCOMPARE(m_window->txtpass()->text(), QString::fromUtf8(ftp.password()));
        // Picks out the fallback row by its address. The message names the folder in its key form,
        // with a slash at the end.
        if (server.contains(QLatin1String("missing"))) {
            QVERIFY2(LogText().contains(QStringLiteral(" > The folder \"/missing/\" could not be opened; showing "
                                                       "the login folder.")),
                     qPrintable(LogText()));
        }
    }

    // Active mode together with an encrypted scheme is refused before any attempt: one message,
    // the log untouched, and no command at the server.
    void tlsNeedsPassiveMode()
    {
        ConnectRequest r = request(false);
        r.server = QStringLiteral("ftpes://127.0.0.1");
        LogAppend(QStringLiteral("earlier\r\n"));
        m_prompt->answerMessage();
        SessionConnect(*m_window, r);
        QCOMPARE(m_prompt->messages().size(), 1);
        QCOMPARE(m_prompt->messages().at(0).text, kTlsNeedsPassiveMessage);
        QCOMPARE(LogLines(), QStringList{QStringLiteral("earlier")});
        QVERIFY(m_server.commands().isEmpty());
    }

    // The number is the position of the button in the question, and it is also what the scripted
    // prompt is told to press.
    void trustQuestionAndLock_data()
    {
        QTest::addColumn<int>("choice"); // 0 trust once, 1 always, 2 not
        QTest::addRow("trust once") << 0;
        QTest::addRow("trust always") << 1;
        QTest::addRow("do not trust") << 2;
    }

    // Goes from a plain session to an encrypted one in the same window, so the lock is seen to
    // change in both directions, and checks what each of the three answers leaves in the trust
    // store.
    void trustQuestionAndLock()
    {
        QFETCH(int, choice);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString store = dir.path() + QStringLiteral("/known-servers");
        // A store in the temporary folder starts out empty, so the question is sure to come. The
        // setting is undone right after the connect, ahead of the checks.
        setTrustStoreFile(store);
        TestCertificate certificate;
        QVERIFY(makeCertificate(dir.path(), QStringLiteral("server"), certificate));
        VsftpdServer vsftpd;
        VsftpdServer::Options options;
        options.tls = VsftpdServer::Options::Tls::Explicit;
        options.certFile = certificate.certFile;
        options.keyFile = certificate.keyFile;
        QVERIFY(vsftpd.start(options));

        // Plain FTP first: the lock says so.
        SessionConnect(*m_window, request());
        QVERIFY(session().connected());
        QCOMPARE(m_window->lblLock()->accessibleName(), QStringLiteral("Not encrypted"));
        QCOMPARE(m_window->lblLock()->toolTip(), QStringLiteral("Not encrypted"));
        verifyTimedLine(LogLines().value(4), QStringLiteral(" > Not encrypted."));

        ConnectRequest r = request();
        r.server = QStringLiteral("ftpes://127.0.0.1");
        r.port = QString::number(vsftpd.port());
        r.user = QStringLiteral("anonymous");
        r.password = QStringLiteral("guest@example.org");
        m_prompt->answerChoice(choice);
        // Declining makes the connect fail, and a failed connect shows a box of its own that needs
        // an answer.
        if (choice == 2)
            m_prompt->answerMessage();
        SessionConnect(*m_window, r);
        setTrustStoreFile(QString());

        QCOMPARE(m_prompt->choices().size(), 1);
        const ChoiceRequest& question = m_prompt->choices().at(0);
        QCOMPARE(question.choices,
                 (QStringList{
                     QStringLiteral("Trust once"), QStringLiteral("Trust always"), QStringLiteral("Do not trust")}));
        // Escape means the last button, "Do not trust", so dismissing the question never grants
        // trust.
        QCOMPARE(question.escapeChoice, 2);
        QVERIFY(question.text.contains(QStringLiteral("Server: 127.0.0.1, port ") + r.port));
        QVERIFY(question.text.contains(QStringLiteral("Subject: O=Larkspan tests,CN=localhost")));
        QVERIFY(question.text.contains(QStringLiteral("Issuer: O=Larkspan tests,CN=localhost")));
        QVERIFY(question.text.contains(QStringLiteral("Valid from ")));
        QVERIFY(question.text.contains(QStringLiteral("SHA-256 fingerprint: ")));
        // Stored only when trusted always.
        QCOMPARE(QFileInfo::exists(store), choice == 1);

        const QStringList lines = LogLines();
        if (choice == 2) {
            QVERIFY(!session().connected());
            verifyTimedLine(lines.value(3),
                            QStringLiteral(" > Reason: the server's certificate or host key is not trusted."));
            QCOMPARE(m_window->lblLock()->accessibleName(), QStringLiteral("Not encrypted"));
            // The certificate is judged before the login, so not even the user name may have
            // reached the server.
            QCOMPARE(countOf(vsftpd.commands(), "USER"), 0);
            return;
        }
        QVERIFY2(session().connected(), qPrintable(LogText()));
        const QString lock = m_window->lblLock()->accessibleName();
        QVERIFY2(lock.startsWith(QStringLiteral("Encrypted: TLS 1.")), qPrintable(lock));
        QCOMPARE(m_window->lblLock()->toolTip(), lock);
        verifyTimedLine(lines.value(1), QStringLiteral(" > Connecting to: ftpes://127.0.0.1..."));
        // Takes the place that "Not encrypted." has in a plain session, and its text is the very
        // one the lock shows.
        verifyTimedLine(lines.value(4), QStringLiteral(" > ") + lock + u'.');
        SessionDisconnect(*m_window);
        QCOMPARE(m_window->lblLock()->accessibleName(), QStringLiteral("Not encrypted"));
    }

    void trustAlwaysWithBusyStore_data()
    {
        QTest::addColumn<bool>("sftp");
        QTest::addColumn<bool>("released"); ///< the other copy lets the lock go during the wait
        // Both kinds of identity, TLS certificate and SSH host key, are tried with both fates of
        // the lock, four rows in all.
        for (const bool sftp : {false, true}) {
            const char* kind = sftp ? "host key" : "certificate";
            QTest::addRow("%s, store held throughout", kind) << sftp << false;
            QTest::addRow("%s, store released during the wait", kind) << sftp << true;
        }
    }

    // "Trust always" while another copy of the program holds the store's lock: the window stays
    // live while the connect waits for it (its timers run). A lock let go meanwhile stores the
    // identity; one held past the wait leaves the store as it was, says so, and the session goes
    // on, trusted for this session.
    void trustAlwaysWithBusyStore()
    {
        QFETCH(bool, sftp);
        QFETCH(bool, released);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString store = dir.path() + QStringLiteral("/known-servers");
        setTrustStoreFile(store);
        // When the lock is let go after about half a second, ten seconds leave ample room on a
        // slow machine. When it is held throughout, the wait has to run out, so it is short, yet
        // long enough for about 15 ticks of the 100 ms timer below.
        setTrustStoreLockWait(released ? 10000 : 1500);
        // A guard rather than plain calls at the end, because a failed check or the early return
        // of the released rows leaves the function at other points.
        const auto restore = qScopeGuard([] {
            setTrustStoreFile(QString());
            setTrustStoreLockWait(10000);
        });
        ConnectRequest r = request();
        VsftpdServer vsftpd;
        SftpServer sshServer;
        // The branches differ only in the server and login behind the request; everything after
        // them is the same for both kinds of identity.
        if (sftp) {
            QVERIFY(sshServer.start());
            r.server = QStringLiteral("sftp://127.0.0.1");
            r.port = QString::number(sshServer.port());
            r.user = QString::fromUtf8(sshServer.user());
            r.password = QString::fromUtf8(sshServer.password());
        } else {
            TestCertificate certificate;
            QVERIFY(makeCertificate(dir.path(), QStringLiteral("server"), certificate));
            VsftpdServer::Options options;
            options.tls = VsftpdServer::Options::Tls::Explicit;
            options.certFile = certificate.certFile;
            options.keyFile = certificate.keyFile;
            QVERIFY(vsftpd.start(options));
            r.server = QStringLiteral("ftpes://127.0.0.1");
            r.port = QString::number(vsftpd.port());
            r.user = QStringLiteral("anonymous");
            r.password = QStringLiteral("guest@example.org");
        }

        // The other copy of the program: its lock on the store, as it holds it while it writes.
        const int lockFd = ::open(QFile::encodeName(store + QStringLiteral(".lock")).constData(),
                                  O_RDWR | O_CREAT | O_CLOEXEC,
                                  0600);
        QVERIFY(lockFd >= 0);
        // Closing the descriptor also gives up a lock that is still held, so the guard serves
        // every way out of the test.
        const auto unlock = qScopeGuard([lockFd] { ::close(lockFd); });
        // Non-blocking, so a lock that cannot be had fails the test instead of hanging it. Such a
        // lock belongs to the open descriptor, not to the process, and therefore also stands in
        // the way of the program's code running in this same process.
        QVERIFY(::flock(lockFd, LOCK_EX | LOCK_NB) == 0);

        // Started as the question is answered: it ticks only while the window's events run.
        int ticks = 0;
        // -1 until the first message appears; then the number of ticks counted by that moment.
        int ticksAtMessage = -1;
        QTimer ticker;
        ticker.setInterval(100);
        // The release comes from the fifth tick, about half a second after the question. If the
        // connect blocked the event loop while it waits, no tick would come, the lock would stay
        // held and the released rows would fail.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            ++ticks;
            if (released && ticks == 5)
                ::flock(lockFd, LOCK_UN);
        });
        // Starts the ticker when the question is up, so ticks of the connect itself are not
        // counted, and notes the count at the first message only.
        m_prompt->setObserver([&] {
            if (m_prompt->choices().size() == 1 && !ticker.isActive())
                ticker.start();
            if (!m_prompt->messages().isEmpty() && ticksAtMessage < 0)
                ticksAtMessage = ticks;
        });
        m_prompt->answerChoice(1); // Trust always
        // Only a lock held past the wait produces a message, the one saying that the trust was not
        // stored.
        if (!released)
            m_prompt->answerMessage();
        SessionConnect(*m_window, r);
        // The observer refers to local variables of this test, so it is taken off as soon as the
        // connect is over.
        m_prompt->setObserver({});
        ticker.stop();

        QCOMPARE(m_prompt->choices().size(), 1);
        QVERIFY2(session().connected(), qPrintable(LogText()));
        if (released) {
            QVERIFY(m_prompt->messages().isEmpty());
            // An entry is found by host, port and kind, with "ssh" for a host key and "tls" for a
            // certificate. The temporary store is still the active one here, since the guard
            // resets it only on leaving the function.
            const std::optional<TrustedPeer> stored =
                findTrustedPeer("127.0.0.1", r.port.toUShort(), sftp ? "ssh" : "tls");
            QVERIFY(stored.has_value());
            return;
        }
        QCOMPARE(m_prompt->messages().size(), 1);
        QCOMPARE(m_prompt->messages().at(0).text, kTrustNotStoredMessage);
        // No store file at all, not even an empty one; the lock file beside it is a separate file.
        QVERIFY(!QFileInfo::exists(store));
        // The wait of 1.5 s went by with the window live.
        QVERIFY2(ticksAtMessage >= 5, qPrintable(QString::number(ticksAtMessage)));
        QVERIFY(LogText().contains(QStringLiteral("could not be stored; it is trusted for this session only")));
        // Not stored: the next connect asks again.
        ::flock(lockFd, LOCK_UN);
        // The prompt was not reset, so its count of questions goes from 1 to 2 when this connect
        // asks again.
        m_prompt->answerChoice(0);
        SessionConnect(*m_window, r);
        QCOMPARE(m_prompt->choices().size(), 2);
        QVERIFY(session().connected());
    }

    // A disconnect empties everything that belongs to the server but, unlike a connect, keeps the
    // log and adds a single line to it.
    void disconnectWhileConnected()
    {
        fillStrip(QStringLiteral("127.0.0.1"), QString::number(m_server.port()));
        QuickConnect(*m_window);
        QVERIFY(session().connected());
        const QStringList before = LogLines();
        QVERIFY(m_window->TView1()->nodeCount() > 0);

        m_window->menuItem(QStringLiteral("zDisconnect"))->trigger();
        QVERIFY(session().hOpen() == nullptr);
        QVERIFY(session().hConnection() == nullptr);
        const QStringList after = LogLines();
        QCOMPARE(after.size(), before.size() + 1);
        // The earlier lines must be the same ones in the same order, not merely as many.
        QCOMPARE(after.mid(0, before.size()), before);
        verifyTimedLine(after.last(), QStringLiteral(" > Server disconnected."));
        // The old server's folders and files go with it (the tree keeps no node), and so does the
        // status box; the mark of the last connect's mode stays.
        QCOMPARE(m_window->TView1()->nodeCount(), 0);
        QCOMPARE(m_window->remoteFiles()->rowCount(), 0);
        QCOMPARE(m_window->lblAddress()->text(), QString());
        QCOMPARE(m_window->lblPort()->text(), QString());
        QCOMPARE(m_window->lblLogin()->text(), QString());
        // The connect above was passive, and the mark goes on telling so after the session has
        // ended.
        QVERIFY(m_window->zPassive()->isChecked());
        // The server sees the session end.
        QTRY_VERIFY_WITH_TIMEOUT(m_server.commands().contains(QStringLiteral("QUIT")), 10000);
    }

    // Disconnecting without a session is harmless: it logs the same line as a real disconnect and
    // asks nothing.
    void disconnectWhileNotConnected()
    {
        LogAppend(QStringLiteral("earlier\r\n"));
        m_window->ToolbarButtonClick(QStringLiteral("Disconnect"));
        const QStringList lines = LogLines();
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), QStringLiteral("earlier"));
        verifyTimedLine(lines.at(1), QStringLiteral(" > Server disconnected."));
        QVERIFY(!session().connected());
        QCOMPARE(m_prompt->messages().size(), 0);
    }

    // The second connect uses the other mode, so the mark at the end can only come from it. One
    // banner and one node show that log and tree were started afresh instead of being added to.
    void connectWhileConnectedClosesTheEarlierSession()
    {
        SessionConnect(*m_window, request());
        QVERIFY(session().connected());
        SessionConnect(*m_window, request(false));
        QVERIFY(session().connected());
        // The earlier connection was ended at the server, and the log holds only the new attempt.
        QTRY_VERIFY_WITH_TIMEOUT(m_server.commands().count(QStringLiteral("QUIT")) >= 1, 10000);
        QCOMPARE(LogText().count(QStringLiteral(" *** LARKSPAN ***")), 1);
        QCOMPARE(m_window->TView1()->nodeCount(), 1);
        QVERIFY(!m_window->zPassive()->isChecked());
    }

    // Every row is refused. Text after the digits, a sign, a decimal point and values outside 1 to
    // 65535 all count as wrong, and an empty box does not fall back to a default port.
    void portChoices_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addRow("empty") << "";
        QTest::addRow("blank") << "  ";
        QTest::addRow("not a number") << "ftp";
        QTest::addRow("number and text") << "21a";
        QTest::addRow("decimal") << "21.5";
        QTest::addRow("zero") << "0";
        QTest::addRow("65536") << "65536";
        QTest::addRow("negative") << "-21";
        QTest::addRow("plus sign") << "+21";
        QTest::addRow("huge") << "99999999999";
    }

    // A refused port must change nothing, so log, tree and passive mark are put into a known state
    // first.
    void portChoices()
    {
        QFETCH(QString, port);
        LogAppend(QStringLiteral("earlier\r\n"));
        m_window->TView1()->addNode({}, "/", QStringLiteral(".."), 11);
        m_window->zPassive()->setChecked(false);
        fillStrip(QStringLiteral("127.0.0.1"), port);
        m_prompt->answerMessage();
        QuickConnect(*m_window);
        QCOMPARE(m_prompt->messages().size(), 1);
        const MessageRequest& box = m_prompt->messages().at(0);
        QCOMPARE(box.text, kWrongPortMessage);
        QCOMPARE(box.icon, PromptIcon::Warning);
        QCOMPARE(box.title, QStringLiteral("Larkspan"));
        // No attempt: nothing else changes.
        QCOMPARE(LogLines(), QStringList{QStringLiteral("earlier")});
        QCOMPARE(m_window->TView1()->nodeCount(), 1);
        // A quick connect that went ahead would have set this mark, as
        // quickConnectIsPassiveAndNamedAfterTheProgram() shows. Still being clear, it proves that
        // the refusal came earlier.
        QVERIFY(!m_window->zPassive()->isChecked());
        QVERIFY(session().hOpen() == nullptr);
        QVERIFY(m_server.commands().isEmpty());
    }

    // Pins down both ends of the range and what is forgiven: blanks around the number and a
    // leading zero, with "021" read as decimal 21 and not as octal. Digits of other scripts and a
    // blank inside the number are refused.
    void portTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("port"); // 0: refused
        QTest::addRow("21") << "21" << 21;
        QTest::addRow("1") << "1" << 1;
        QTest::addRow("65535") << "65535" << 65535;
        QTest::addRow("blanks around") << " 2121 " << 2121;
        QTest::addRow("leading zero") << "021" << 21;
        QTest::addRow("0") << "0" << 0;
        QTest::addRow("65536") << "65536" << 0;
        QTest::addRow("Arabic-Indic digits") << QString::fromUtf8("٢١") << 0;
        QTest::addRow("inner blank") << "2 1" << 0;
    }

    // Tests the parser by itself. 0 in the table stands for "no value", which is free to use
    // because port 0 is refused anyway.
    void portTexts()
    {
        QFETCH(QString, text);
        QFETCH(int, port);
        const std::optional<std::uint16_t> parsed = parsePortText(text);
        if (port == 0)
            QVERIFY(!parsed.has_value());
        else
            QCOMPARE(parsed, std::optional<std::uint16_t>(static_cast<std::uint16_t>(port)));
    }

    // All four pairs of earlier mark and chosen mode with a server that answers, then two in which
    // the mode changes although the connect fails.
    void passiveMarkAfterConnect_data()
    {
        QTest::addColumn<bool>("markBefore");
        QTest::addColumn<bool>("passive");
        QTest::addColumn<bool>("reachable");
        QTest::addRow("off, passive chosen") << false << true << true;
        QTest::addRow("on, active chosen") << true << false << true;
        QTest::addRow("on, passive chosen") << true << true << true;
        QTest::addRow("off, active chosen") << false << false << true;
        QTest::addRow("on, active chosen, connect fails") << true << false << false;
        QTest::addRow("off, passive chosen, connect fails") << false << true << false;
    }

    // After a connect the mark shows the mode that was chosen, whatever it showed before and
    // whether or not the connect succeeded.
    void passiveMarkAfterConnect()
    {
        QFETCH(bool, markBefore);
        QFETCH(bool, passive);
        QFETCH(bool, reachable);
        m_window->zPassive()->setChecked(markBefore);
        ConnectRequest r = request(passive);
        if (!reachable) {
            r.port = QString::number(larkspan::test::freeLoopbackPort());
            m_prompt->answerMessage();
        }
        SessionConnect(*m_window, r);
        QCOMPARE(session().connected(), reachable);
        QCOMPARE(m_window->zPassive()->isChecked(), passive);
        // The mark is only shown: toggling it changes nothing about the session.
        m_window->zPassive()->trigger();
        QCOMPARE(session().connected(), reachable);
    }

    void siteManagerTakesPartWhenOpen()
    {
        FakeSiteManager siteManager;
        siteManager.name = QString();
        siteManager.passive = false;
        setOpenSiteManager(&siteManager);
        m_window->zPassive()->setChecked(true);
        fillStrip(QStringLiteral("127.0.0.1"), QString::number(m_server.port()));
        QuickConnect(*m_window);
        QVERIFY(session().connected());
        // Its choices count: an empty name gets the program's title, its mode is active.
        QVERIFY(!m_window->zPassive()->isChecked());
        // The empty name is filled in first and the close timer started. After the login comes the
        // folder, and then the timer again.
        QCOMPARE(siteManager.calls,
                 QStringList({"setSiteName Larkspan", "startCloseTimer", "showCurrentFolder /", "startCloseTimer"}));

        // With a name, the name is used as it stands; a failed attempt starts the close timer once.
        siteManager.calls.clear();
        siteManager.name = QStringLiteral("Backup");
        m_window->txtport()->setText(QString::number(larkspan::test::freeLoopbackPort()));
        m_prompt->answerMessage();
        QuickConnect(*m_window);
        QVERIFY(!session().connected());
        // No setSiteName, because a name was there already, and no folder, because the login never
        // took place.
        QCOMPARE(siteManager.calls, QStringList{QStringLiteral("startCloseTimer")});
        QVERIFY(LogLines().value(0).endsWith(QStringLiteral(" *** BACKUP ***")));
    }

    // Uses a timer to look at the window from inside the running connect, the only way to see a
    // state that is over by the time SessionConnect() returns.
    void busyWhileConnecting()
    {
        // A refused login with a delay: timers still run (the window repaints) while the connect
        // waits, the busy pointer shows and no command can start.
        PyFtpServer slow;
        PyFtpServer::Options options;
        options.loginFailDelaySeconds = 1;
        QVERIFY(slow.start(options));
        ConnectRequest r = request();
        r.port = QString::number(slow.port());
        r.password = QStringLiteral("wrong");

        bool sawBusy = false;
        bool sawWaitCursor = false;
        bool aboutBlocked = false;
        QTimer probe;
        probe.setInterval(100);
        connect(&probe, &QTimer::timeout, this, [&] {
            // Ticks outside the busy time are ignored; they would find the normal pointer and
            // could open the About box for real.
            if (!m_window->isBusy())
                return;
            sawBusy = true;
            // There is no cursor object at all while no override is set, so that is tested before
            // its shape is read.
            sawWaitCursor =
                QApplication::overrideCursor() != nullptr && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            // About serves as a harmless command to try. If it got through, its box would exist on
            // the next line.
            m_window->runOperation(Operation::About);
            aboutBlocked = m_window->aboutBox() == nullptr;
        });
        probe.start();
        m_prompt->answerMessage();
        SessionConnect(*m_window, r);
        probe.stop();
        slow.stop();
        QVERIFY(sawBusy);
        QVERIFY(sawWaitCursor);
        QVERIFY(aboutBlocked);
        QVERIFY(!m_window->isBusy());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QCOMPARE(m_prompt->messages().size(), 1);
    }

    // The chain lists the folders from the root down, each with a slash at its end and doubled
    // slashes merged. Anything that is not a plain absolute path gives the root alone:
    // "/pub/../etc" yields "/" and is not resolved to "/etc/".
    void loginFolderChain_data()
    {
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<QList<QByteArray>>("chain");
        using Chain = QList<QByteArray>;
        QTest::addRow("root") << QByteArray("/") << Chain{"/"};
        QTest::addRow("one level") << QByteArray("/pub") << Chain{"/", "/pub/"};
        QTest::addRow("trailing slash") << QByteArray("/pub/") << Chain{"/", "/pub/"};
        QTest::addRow("two levels") << QByteArray("/home/anna") << Chain{"/", "/home/", "/home/anna/"};
        QTest::addRow("double slashes") << QByteArray("//home//anna") << Chain{"/", "/home/", "/home/anna/"};
        QTest::addRow("blank in name") << QByteArray("/my files") << Chain{"/", "/my files/"};
        // A single byte that is not valid UTF-8 must pass through unchanged, since the server
        // knows the folder by its bytes.
        QTest::addRow("Latin-1 bytes") << QByteArray("/caf\xe9") << Chain{"/", "/caf\xe9/"};
        QTest::addRow("not absolute") << QByteArray("C:\\ftp") << Chain{"/"};
        QTest::addRow("empty") << QByteArray() << Chain{"/"};
        QTest::addRow("dot-dot") << QByteArray("/pub/../etc") << Chain{"/"};
    }

    void loginFolderChain()
    {
        QFETCH(QByteArray, folder);
        QFETCH(QList<QByteArray>, chain);
        // The namespace has to be written out: inside this class the bare name means the test slot
        // itself and hides the function under test.
        QCOMPARE(larkspan::loginFolderChain(folder), chain);
    }

    // Builds the nodes without a server and checks how each hangs under the one before.
    // "/home/anna" gives three nodes, and the one returned is the deepest.
    void loginFolderNodes()
    {
        NodeTree* tree = m_window->TView1();
        QTreeWidgetItem* last = addLoginFolderNodes(*tree, "/home/anna");
        QVERIFY(last != nullptr);
        QCOMPARE(tree->nodeCount(), 3);
        QTreeWidgetItem* root = tree->findNode("/");
        QTreeWidgetItem* home = tree->findNode("/home/");
        QVERIFY(root != nullptr && home != nullptr);
        QCOMPARE(root->text(0), QStringLiteral(".."));
        QCOMPARE(home->text(0), QStringLiteral("home"));
        QCOMPARE(home->parent(), root);
        QCOMPARE(last->text(0), QStringLiteral("anna"));
        QCOMPARE(NodeTree::nodeKey(last), QByteArray("/home/anna/"));
        QCOMPARE(last->parent(), home);
        QVERIFY(root->isExpanded());
        QVERIFY(home->isExpanded());
        // A name that is not UTF-8 shows as Latin-1; its key keeps the bytes.
        tree->clearNodes();
        // Text and key part ways here: the text is decoded for display, while the key keeps the
        // raw byte for use with the server.
        QTreeWidgetItem* cafe = addLoginFolderNodes(*tree, "/caf\xe9");
        QCOMPARE(cafe->text(0), QString::fromLatin1("caf\xe9"));
        QCOMPARE(NodeTree::nodeKey(cafe), QByteArray("/caf\xe9/"));
    }

    // Keys and texts run in parallel from the root down, so entry i of each describes the same
    // node. The root shows as ".." while its key is "/".
    void startsInTheLoginFolder_data()
    {
        QTest::addColumn<QString>("loginFolder");
        QTest::addColumn<QList<QByteArray>>("keys"); // from the root down to the login folder
        QTest::addColumn<QStringList>("texts");
        using Keys = QList<QByteArray>;
        QTest::addRow("two levels") << "/pub/linux" << Keys{"/", "/pub/", "/pub/linux/"}
                                    << QStringList{"..", "pub", "linux"};
        QTest::addRow("blank and UTF-8") << QString::fromUtf8("/my files/données")
                                         << Keys{"/", "/my files/", "/my files/données/"}
                                         << QStringList{"..", "my files", QString::fromUtf8("données")};
        QTest::addRow("root") << "/" << Keys{"/"} << QStringList{".."};
    }

    // Logs in to servers that start the user in a given folder and checks that tree, session, file
    // list, log and site manager all agree on that folder.
    void startsInTheLoginFolder()
    {
        QFETCH(QString, loginFolder);
        QFETCH(QList<QByteArray>, keys);
        QFETCH(QStringList, texts);
        PyFtpServer server;
        PyFtpServer::Options options;
        options.loginFolder = loginFolder;
        options.loginFailDelaySeconds = 0;
        QVERIFY(server.start(options));
        // The login folder holds a file and a folder; a file outside it must not be listed.
        const QString folderOnDisk = server.root() + (loginFolder == QStringLiteral("/") ? QString() : loginFolder);
        QVERIFY(writeFile(folderOnDisk + QStringLiteral("/notes.txt"), 10));
        QVERIFY(QDir().mkpath(folderOnDisk + QStringLiteral("/sub dir")));
        // Left out when the login folder is the root, because the file would then lie inside it
        // and rightly be listed.
        if (loginFolder != QStringLiteral("/"))
            QVERIFY(writeFile(server.root() + QStringLiteral("/outside.txt"), 5));

        FakeSiteManager siteManager;
        setOpenSiteManager(&siteManager);
        SessionConnect(*m_window, loopbackRequest(server.user(), server.password(), server.port()));
        QCOMPARE(m_prompt->messages().size(), 0);
        QVERIFY(session().connected());
        // The site manager is given the folder without a slash at its end, for example
        // "/pub/linux", while tree and session use "/pub/linux/".
        QCOMPARE(
            siteManager.calls,
            QStringList(
                {"setSiteName Larkspan", "startCloseTimer", "showCurrentFolder " + loginFolder, "startCloseTimer"}));

        // One node per folder from the root down, each under the one before, those above the login
        // folder expanded, and the login folder's own sub-folder under its node.
        const QByteArray folderKey = keys.last();
        const QByteArray subKey = folderKey + "sub dir/";
        NodeTree* tree = m_window->TView1();
        QCOMPARE(tree->topLevelItemCount(), 1);
        // One node for each folder of the chain and one for "sub dir": for "/pub/linux" that is 3
        // + 1 = 4.
        QCOMPARE(tree->nodeCount(), int(keys.size()) + 1);
        // Null fits the first round of the loop, because a top-level item has no parent.
        QTreeWidgetItem* parent = nullptr;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            QTreeWidgetItem* node = tree->findNode(keys.at(i));
            QVERIFY2(node != nullptr, keys.at(i).constData());
            QCOMPARE(node->text(0), texts.at(i));
            QCOMPARE(node->parent(), parent);
            // Every node down to the login folder is open, the login folder's own included,
            // so its sub-folders show.
            QVERIFY(node->isExpanded());
            // The node just checked has to be the parent of the next; after the last round it is
            // the login folder's own node.
            parent = node;
        }
        QTreeWidgetItem* folderNode = parent;
        QTreeWidgetItem* subNode = tree->findNode(subKey);
        QVERIFY(subNode != nullptr);
        QCOMPARE(subNode->parent(), folderNode);
        QCOMPARE(subNode->text(0), QStringLiteral("sub dir"));
        QCOMPARE(tree->selectedNode(), folderNode);
        QCOMPARE(tree->currentItem(), folderNode);

        QCOMPARE(session().strRemotePath, folderKey);
        QCOMPARE(session().strRemotePattern, folderKey + "*.*");

        // The file list shows the login folder's file, and only it.
        const QAbstractItemModel* files = m_window->ListView2()->model();
        QCOMPARE(files->rowCount(), 1);
        QCOMPARE(files->index(0, FileListModel::NameColumn).data().toString(), QStringLiteral("notes.txt"));

        const QStringList lines = LogLines();
        QVERIFY2(!lines.isEmpty() && lines.first().endsWith(QStringLiteral(" *** LARKSPAN ***")),
                 qPrintable(LogText()));
        // The banner is skipped since it starts with a date, not just a time.
        QCOMPARE(logMessages(lines.mid(1), m_before),
                 QStringList({" > Connecting to: 127.0.0.1...",
                              " > Connected to servise, looking for host.",
                              " > Connected to server.",
                              " > Not encrypted.",
                              " > Transfering data...",
                              " > Opening folder: \"" + QString::fromUtf8(folderKey) + "*.*\"",
                              " > Data transfer completed succesfully."}));

        // The server was asked where the login put the user, and the listing named that folder.
        const QStringList commands = server.commands();
        QVERIFY(commands.contains(QStringLiteral("PWD")));
        // The listing command names the folder without its closing slash: "/pub/linux/" becomes
        // "/pub/linux". The root is one slash and nothing else, so it stays whole.
        const QString listed = QString::fromUtf8(folderKey.size() > 1 ? folderKey.chopped(1) : folderKey);
        // The blank in front makes the match start at the beginning of the command's argument, so
        // a longer path that merely ends the same way does not pass.
        QVERIFY2(commands.last().endsWith(QLatin1Char(' ') + listed), qPrintable(commands.join(QLatin1Char('\n'))));
        setOpenSiteManager(nullptr);
        session().closeHandles();
        server.stop();
    }
};

// Supplies main() with the application object that windows need. The .moc file has to be included
// after it because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestSession)
#include "test_session.moc"
