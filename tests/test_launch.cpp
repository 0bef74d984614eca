// Starting the program with a URL: the built program answers --help and --version on the terminal,
// refuses a bad URL with a clear message and exit status 2, and, given a good one, connects and
// opens its folder (run as a real process on the offscreen platform, watched from the server). A
// URL with a user and no password asks for it through the prompt interface.

#include "browse/filelistmodel.h"
#include "browse/nodetree.h"
#include "session/passprot.h"
#include "session/profile.h"
#include "session/sessionstate.h"
#include "shell/activitylog.h"
#include "shell/commandline.h"
#include "shell/frmmain.h"
#include "shell/launchconnect.h"
#include "support/ftpservers.h"
#include "support/programenv.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"

#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

struct Run
{
    int status = -1; ///< -1: did not end in time
    QByteArray out;
    QByteArray err;
};

/// Runs the built program with `arguments` and no display at all, at most 30 s.
Run runProgram(const QStringList& arguments)
{
    QTemporaryDir home;
    QProcess process;
    QProcessEnvironment environment = isolatedEnvironment(home);
    // --help, --version and a refused URL need no window system.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(LARKSPAN_PROGRAM), arguments);
    Run run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

} // namespace

class TestLaunch : public QObject
{
    Q_OBJECT

    QTemporaryDir m_noProfiles; // the site profiles of the windows here: none but a test's own

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        setProfileFolder(m_noProfiles.path());
    }

    void cleanupTestCase()
    {
        setProfileFolder(QString());
    }

    void helpAndVersion_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("holds");
        QTest::addRow("--help") << QStringList{"--help"} << "Usage: larkspan" << "sftp://";
        QTest::addRow("-h, after a URL") << QStringList{"ftp://127.0.0.1/", "-h"} << "Usage: larkspan"
                                         << "exit status 2";
        QTest::addRow("--version") << QStringList{"--version"} << "Larkspan 1.0.0" << "Larkspan 1.0.0\n";
    }

    void helpAndVersion()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, start);
        QFETCH(QString, holds);
        const Run run = runProgram(arguments);
        QCOMPARE(run.status, 0);
        QVERIFY2(run.out.startsWith(start.toUtf8()), run.out.constData());
        QVERIFY2(run.out.contains(holds.toUtf8()), run.out.constData());
        QVERIFY(run.err.isEmpty());
    }

    void badCommandLines_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("says");
        QTest::addRow("no scheme") << QStringList{"ftp.example.org"} << "must start with ftp://";
        QTest::addRow("other scheme") << QStringList{"https://ftp.example.org/"} << "must start with ftp://";
        QTest::addRow("bad host, password not repeated")
            << QStringList{"ftp://me:secret@ftp example org/"} << "The host could not be read";
        QTest::addRow("bad port") << QStringList{"sftp://files.example.org:99999/"} << "from 1 to 65535";
        QTest::addRow("folder climbing up") << QStringList{"ftps://files.example.org/a/../../etc"}
                                            << "from the server root";
        QTest::addRow("short host") << QStringList{"ftpes://ftp.ab"} << "too short";
        QTest::addRow("two URLs") << QStringList{"ftp://127.0.0.1/", "ftp://127.0.0.2/"} << "one address at a time";
        QTest::addRow("unknown option") << QStringList{"--frobnicate"} << "unknown option \"--frobnicate\"";
    }

    void badCommandLines()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, says);
        const Run run = runProgram(arguments);
        QCOMPARE(run.status, 2);
        QVERIFY(run.out.isEmpty());
        QVERIFY2(run.err.startsWith("larkspan: "), run.err.constData());
        QVERIFY2(run.err.contains(says.toUtf8()), run.err.constData());
        QVERIFY2(run.err.contains("Usage: larkspan"), run.err.constData());
        QVERIFY(!run.err.contains("secret"));
    }

    // The window system's own options are left to it, with their values.
    void windowSystemOptions()
    {
        const LaunchArguments launch =
            parseLaunchArguments({"-platform", "offscreen", "-style", "Fusion", "-reverse", "sftp://joe@host.example/"});
        QCOMPARE(launch.action, LaunchArguments::Action::Run);
        QCOMPARE(launch.address, QStringLiteral("sftp://joe@host.example/"));
        QCOMPARE(parseLaunchArguments({}).action, LaunchArguments::Action::Run);
        QVERIFY(parseLaunchArguments({}).address.isEmpty());
    }

    // The real program, started with a URL: it logs in with the URL's login and lists the URL's
    // folder, never the login folder.
    void connectsAndOpensTheFolder()
    {
        PyFtpServer server;
        PyFtpServer::Options options;
        options.loginFailDelaySeconds = 0;
        QVERIFY(server.start(options));
        QVERIFY(writeFile(server.root() + QStringLiteral("/pub/sub dir/b.txt"), 3));
        QTemporaryDir home;
        QProcess process;
        process.setProcessEnvironment(isolatedEnvironment(home));
        process.setProcessChannelMode(QProcess::MergedChannels);
        const QString url = QStringLiteral("ftp://%1:%2@127.0.0.1:%3/pub/sub%20dir/")
                                .arg(QString::fromUtf8(server.user()), QString::fromUtf8(server.password()))
                                .arg(server.port());
        process.start(QStringLiteral(LARKSPAN_PROGRAM), {url});
        QVERIFY(process.waitForStarted(10000));
        const QDeadlineTimer deadline(60000);
        const auto listed = [&server] {
            for (const QString& command : server.commands()) {
                if (command == QStringLiteral("MLSD /pub/sub dir"))
                    return true;
            }
            return false;
        };
        while (!listed() && !deadline.hasExpired() && process.state() == QProcess::Running)
            QTest::qWait(100);
        const QStringList commands = server.commands();
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
        QVERIFY2(listed(), qPrintable(commands.join(u'\n') + u'\n' + QString::fromLocal8Bit(process.readAll())));
        QVERIFY(commands.contains(QStringLiteral("USER ") + QString::fromUtf8(server.user())));
        for (const QString& command : commands)
            QVERIFY2(command != QStringLiteral("MLSD /") && command != QStringLiteral("MLSD"), qPrintable(command));
    }

    // A URL with a user and no password: the password is asked for once, as a password, and the
    // window shows the connection (strip, status box, the folder's node and its file).
    void asksForThePassword()
    {
        PyFtpServer server;
        PyFtpServer::Options options;
        options.loginFailDelaySeconds = 0;
        QVERIFY(server.start(options));
        QVERIFY(writeFile(server.root() + QStringLiteral("/pub/a.txt"), 3));
        std::unique_ptr<MainWindow> window;
        std::unique_ptr<ScriptedPrompt> prompt;
        QVERIFY(openMainWindow(window, prompt));
        prompt->answerInput(QString::fromUtf8(server.password()));
        connectToAddress(*window,
                         QStringLiteral("ftp://%1@127.0.0.1:%2/pub").arg(QString::fromUtf8(server.user())).arg(server.port()));
        QCOMPARE(prompt->inputs().size(), 1);
        QVERIFY(prompt->inputs().at(0).secret);
        QCOMPARE(prompt->inputs().at(0).prompt,
                 QStringLiteral("Password for %1 on 127.0.0.1:").arg(QString::fromUtf8(server.user())));
        QCOMPARE(prompt->messages().size(), 0);
        QVERIFY2(session().connected(), qPrintable(LogText()));
        QCOMPARE(session().strRemotePath, QByteArray("/pub/"));
        QCOMPARE(window->TView1()->selectedNode(), window->TView1()->findNode("/pub/"));
        QCOMPARE(window->remoteFiles()->rowCount(), 1);
        QCOMPARE(window->remoteFiles()->rowAt(0).name, QStringLiteral("a.txt"));
        QCOMPARE(window->txtserver()->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(window->txtport()->text(), QString::number(server.port()));
        QCOMPARE(window->lblLogin()->text(), QString::fromUtf8(server.user()));
        QCOMPARE(closeMainWindow(window, prompt), 0);
    }

    // A site profile of the same login knows the password: nothing is asked.
    void passwordOfASavedProfile()
    {
        PyFtpServer server;
        PyFtpServer::Options options;
        options.loginFailDelaySeconds = 0;
        QVERIFY(server.start(options));
        QTemporaryDir folder;
        setProfileFolder(folder.path());
        setPasswordKeyFolder(folder.filePath(QStringLiteral("key")));
        const SiteProfile other{QStringLiteral("Other"),
                                QStringLiteral("127.0.0.1"),
                                QStringLiteral("someone"),
                                QStringLiteral("wrong"),
                                QString::number(server.port()),
                                {},
                                {}};
        QVERIFY(saveProfile(profileFilePath(folder.path(), other.siteName), other, true));
        const SiteProfile site{QStringLiteral("Test"),
                               QStringLiteral("ftp://127.0.0.1"),
                               QString::fromUtf8(server.user()),
                               QString::fromUtf8(server.password()),
                               QString::number(server.port()),
                               {},
                               {}};
        QVERIFY(saveProfile(profileFilePath(folder.path(), site.siteName), site, true));
        std::unique_ptr<MainWindow> window;
        std::unique_ptr<ScriptedPrompt> prompt;
        QVERIFY(openMainWindow(window, prompt));
        connectToAddress(*window,
                         QStringLiteral("ftp://%1@127.0.0.1:%2/").arg(QString::fromUtf8(server.user())).arg(server.port()));
        QCOMPARE(prompt->inputs().size(), 0);
        QVERIFY2(session().connected(), qPrintable(LogText()));
        QCOMPARE(closeMainWindow(window, prompt), 0);
        setProfileFolder(m_noProfiles.path());
        setPasswordKeyFolder(QString());
    }

    // Without a user, FTP logs in as anonymous and nothing is asked.
    void anonymousWithoutAUser()
    {
        PyFtpServer server;
        PyFtpServer::Options options;
        options.loginFailDelaySeconds = 0;
        QVERIFY(server.start(options));
        std::unique_ptr<MainWindow> window;
        std::unique_ptr<ScriptedPrompt> prompt;
        QVERIFY(openMainWindow(window, prompt));
        connectToAddress(*window, QStringLiteral("ftp://127.0.0.1:%1").arg(server.port()));
        QCOMPARE(prompt->inputs().size(), 0);
        QVERIFY2(session().connected(), qPrintable(LogText()));
        QVERIFY(server.commands().contains(QStringLiteral("USER anonymous")));
        QCOMPARE(closeMainWindow(window, prompt), 0);
    }
};

QTEST_MAIN(TestLaunch)
#include "test_launch.moc"
