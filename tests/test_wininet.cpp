// The FTP transport (session/wininet.h) against real servers on 127.0.0.1 (pyftpdlib with and
// without MLSD, and vsftpd): connecting and logging in, listings, path commands, names and
// handles. Transfers are in test_wininet_transfers.cpp.

#include "session/wininet.h"
#include "support/filetools.h"
#include "support/ftpservers.h"
#include "support/wininettools.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

using namespace larkspan::test;

// Qt Test calls each private slot as a test, except that a slot named X_data first fills the table
// and X then runs once per row. Each test starts its own server and logs in afresh, so no files,
// handles or command logs pass between rows. What could pass between them are the settings and the
// wait hook, which are set without any handle, so init and cleanup reset both. A failing QVERIFY
// or QCOMPARE returns from the function at once, which decides where handles are closed and errors
// read.
class TestWininet : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each row, not just once per test function, so a row always starts
    // from default timeouts and no hook.
    void init()
    {
        InternetSetSettings(InternetSettings{});
        InternetSetWaitHook(nullptr);
    }
    // Runs after a failed row too. That matters because unresponsiveServer installs a hook that
    // captures its locals by reference, and these are gone once the function returns.
    void cleanup()
    {
        InternetSetSettings(InternetSettings{});
        InternetSetWaitHook(nullptr);
    }

    // A row pairs the arguments of one InternetConnectA call with the error it must leave and
    // whether the server may see a login at all. Rows with loginSent false must end before USER is
    // sent to the test server.
    void connectAndLogin_data()
    {
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<DWORD>("flags");
        QTest::addColumn<bool>("closedPort");
        QTest::addColumn<DWORD>("error"); // ERROR_SUCCESS: the connection opens
        QTest::addColumn<bool>("loginSent");

        const QByteArray host = "127.0.0.1";
        QTest::addRow("passive") << host << QByteArray("user") << QByteArray("secret") << INTERNET_FLAG_PASSIVE << false
                                 << ERROR_SUCCESS << true;
        // The row is active because INTERNET_FLAG_PASSIVE is absent from its flags.
        QTest::addRow("active") << host << QByteArray("user") << QByteArray("secret") << INTERNET_FLAG_EXISTING_CONNECT
                                << false << ERROR_SUCCESS << true;
        QTest::addRow("anonymous") << host << QByteArray("anonymous") << QByteArray("guest@example.org")
                                   << INTERNET_FLAG_PASSIVE << false << ERROR_SUCCESS << true;
        QTest::addRow("host name") << QByteArray("localhost") << QByteArray("user") << QByteArray("secret")
                                   << INTERNET_FLAG_PASSIVE << false << ERROR_SUCCESS << true;
        QTest::addRow("wrong password") << host << QByteArray("user") << QByteArray("wrong") << INTERNET_FLAG_PASSIVE
                                        << false << ERROR_INTERNET_LOGIN_FAILURE << true;
        QTest::addRow("closed port") << host << QByteArray("user") << QByteArray("secret") << INTERNET_FLAG_PASSIVE
                                     << true << ERROR_INTERNET_CANNOT_CONNECT << false;
        QTest::addRow("URL characters in host")
            << QByteArray("127.0.0.1/x?y#") << QByteArray("user") << QByteArray("secret") << INTERNET_FLAG_PASSIVE
            << false << ERROR_INVALID_PARAMETER << false;
        // FTP commands end at CR LF, so if this name were sent as it stands, the server would read
        // USER user and then a separate DELE /keep.txt.
        QTest::addRow("CR LF in user") << host << QByteArray("user\r\nDELE /keep.txt") << QByteArray("secret")
                                       << INTERNET_FLAG_PASSIVE << false << ERROR_INVALID_PARAMETER << false;
        // A bare LF is tried as well, because some servers accept it as the end of a command line.
        QTest::addRow("LF in password") << host << QByteArray("user") << QByteArray("secret\nDELE /keep.txt")
                                        << INTERNET_FLAG_PASSIVE << false << ERROR_INVALID_PARAMETER << false;
        // INTERNET_FLAG_SECURE comes without INTERNET_FLAG_PASSIVE here. The combination must be
        // turned down before any login, not quietly changed to another mode.
        QTest::addRow("TLS in active mode") << host << QByteArray("user") << QByteArray("secret")
                                            << INTERNET_FLAG_SECURE << false << ERROR_INVALID_PARAMETER << false;
    }
    // Makes one connection attempt, then compares three views of it: the returned handle, the last
    // error, and the commands the server logged.
    void connectAndLogin()
    {
        QFETCH(QByteArray, server);
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, password);
        QFETCH(DWORD, flags);
        QFETCH(bool, closedPort);
        QFETCH(DWORD, error);
        QFETCH(bool, loginSent);

        PyFtpServer ftp;
        QVERIFY(ftp.start());
        // This is the file that the DELE hidden in the user name and password rows aims at. It
        // must still be there at the end.
        QVERIFY(writeFile(ftp.root() + "/keep.txt", QByteArray("keep")));
        // In the closed port row the FTP server still runs, but on a different port from the one
        // dialled, so its command log can be checked and must show no USER.
        const quint16 port = closedPort ? freeLoopbackPort() : ftp.port();
        QVERIFY(port != 0);

        HINTERNET open = InternetOpenA("site", INTERNET_OPEN_TYPE_DIRECT, "", "", INTERNET_FLAG_NO_CACHE_WRITE);
        QVERIFY(open);
        HINTERNET connection = InternetConnectA(open, server, port, user, password, INTERNET_SERVICE_FTP, flags, 0);
        // Read straight after the connect, before the InternetCloseHandle calls below can set a
        // last error of their own.
        const DWORD lastError = InternetGetLastError();
        // The server has seen the whole login by the time the call returns: no lazy connect.
        const QStringList commands = ftp.commands();
        // Both handles are closed before the first comparison, because a failed comparison returns
        // and would leave them open. In the refusal rows connection is null, and closing null
        // merely returns false, as invalidHandles checks.
        InternetCloseHandle(connection);
        InternetCloseHandle(open);

        // The handle must be non-null exactly when the row expects ERROR_SUCCESS. The next line
        // also requires a successful connect to leave ERROR_SUCCESS as the last error, not some
        // older value.
        QCOMPARE(connection != nullptr, error == ERROR_SUCCESS);
        QCOMPARE(lastError, error);
        // Exactly one USER and one PASS are allowed, so a silent second attempt after a wrong
        // password would fail the row.
        QCOMPARE(countOf(commands, "USER"), loginSent ? 1 : 0);
        QCOMPARE(countOf(commands, "PASS"), loginSent ? 1 : 0);
        QCOMPARE(countOf(commands, "DELE"), 0);
        QVERIFY(QFile::exists(ftp.root() + "/keep.txt"));
    }

    // The first row lets a 1500 ms timeout run out. The two cancel rows set 20000 ms, so that the
    // hook ends the wait long before the timeout could, and the expected error tells the two
    // apart.
    void unresponsiveServer_data()
    {
        QTest::addColumn<int>("connectTimeoutMs");
        QTest::addColumn<bool>("hookAllows");
        QTest::addColumn<DWORD>("error");
        QTest::addRow("no greeting within the connect timeout") << 1500 << true << ERROR_INTERNET_TIMEOUT;
        QTest::addRow("wait hook cancels") << 20000 << false << ERROR_INTERNET_OPERATION_CANCELLED;
        // The hook returns true in this row, so the cancellation has to come from the closed
        // session and not from the hook's answer.
        QTest::addRow("wait hook closes the session") << 20000 << true << ERROR_INTERNET_OPERATION_CANCELLED;
    }
    // Connects to a server that sends no greeting and counts how often the wait hook runs before
    // the call gives up.
    void unresponsiveServer()
    {
        QFETCH(int, connectTimeoutMs);
        QFETCH(bool, hookAllows);
        QFETCH(DWORD, error);

        SilentServer silent;
        QVERIFY(silent.port() != 0);
        InternetSettings settings;
        settings.connectTimeoutMs = connectTimeoutMs;
        InternetSetSettings(settings);
        // hookAllows is true both here and in the timeout row, so the row's tag is what tells them
        // apart.
        const bool closeSession = QByteArray(QTest::currentDataTag()).contains("closes the session");
        Session s;
        int hookCalls = 0;
        // The hook runs inside s.connect below, on objects that the connect itself is using. It
        // captures by reference, so it is valid just as long as this function's locals.
        InternetSetWaitHook([&] {
            ++hookCalls;
            if (closeSession) {
                // The window closes mid-connect: the connection is cancelled with its session.
                InternetCloseHandle(s.open);
                // The handle is dead after the close, so s must not go on holding it.
                s.open = nullptr;
            }
            return hookAllows;
        });
        QVERIFY(!s.connect(silent.port(), "user", "secret", INTERNET_FLAG_PASSIVE));
        QCOMPARE(InternetGetLastError(), error);
        // In the timeout row one call would not be enough: a wait that called the hook once and
        // then blocked for the rest of the 1500 ms would freeze the caller's window.
        if (hookAllows && !closeSession)
            QVERIFY(hookCalls >= 2); // the window was kept alive while waiting
        else
            QCOMPARE(hookCalls, 1); // the first cancel ends the wait
        // A failed connect must not leave a connection handle behind in the session.
        QVERIFY(!s.connection);
    }

    // Walks the working directory through a plain path, a quoted name and a failed change. After
    // each successful change it asks for the directory again, so the answer is compared with what
    // was set.
    void currentDirectory()
    {
        PyFtpServer ftp;
        QVERIFY(ftp.start());
        QVERIFY(QDir(ftp.root()).mkpath("sub/deeper"));
        QVERIFY(QDir(ftp.root()).mkpath("say \"hi\""));
        Session s;
        QVERIFY(s.connect(ftp.port(), ftp.user(), ftp.password(), INTERNET_FLAG_PASSIVE));

        // Starts with a value that is not a path, so the comparison with "/" shows that the call
        // really wrote its result.
        QByteArray dir = "unchanged";
        QVERIFY(FtpGetCurrentDirectoryA(s.connection, dir));
        QCOMPARE(dir, QByteArray("/"));
        QVERIFY(FtpSetCurrentDirectoryA(s.connection, "/sub/deeper"));
        QVERIFY(FtpGetCurrentDirectoryA(s.connection, dir));
        QCOMPARE(dir, QByteArray("/sub/deeper"));
        // Quotes in the folder name come back doubled in the 257 reply.
        QVERIFY(FtpSetCurrentDirectoryA(s.connection, "/say \"hi\""));
        QVERIFY(FtpGetCurrentDirectoryA(s.connection, dir));
        QCOMPARE(dir, QByteArray("/say \"hi\""));
        // A refused change must report the server's error and leave the working directory where it
        // was. The next read therefore still has to give the quoted folder.
        QVERIFY(!FtpSetCurrentDirectoryA(s.connection, "/missing"));
        QCOMPARE(InternetGetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
        QVERIFY(FtpGetCurrentDirectoryA(s.connection, dir));
        QCOMPARE(dir, QByteArray("/say \"hi\""));
    }

    // Three kinds of server in two data connection modes give six rows. Mlsd offers the
    // machine-readable MLSD listing, while the others are read through LIST text.
    void listing_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("passive");
        for (Kind kind : {Kind::Mlsd, Kind::ListOnly, Kind::Vsftpd}) {
            QTest::addRow("%s, passive", kindName(kind)) << kind << true;
            QTest::addRow("%s, active", kindName(kind)) << kind << false;
        }
    }
    // Builds a folder with known names, sizes and one known date, then checks that it reads the
    // same through every server kind and mode, first whole and then through masks.
    void listing()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, passive);

        AnyServer server;
        QVERIFY(server.start(kind));
        const QString dir = server.root() + "/list";
        QVERIFY(writeFile(dir + "/a.txt", 10));
        QVERIFY(writeFile(dir + "/B.TXT", 2500));
        QVERIFY(writeFile(dir + "/noext", 1));
        QVERIFY(QDir(dir).mkpath("folder"));
        QVERIFY(QDir(dir).mkpath("folder.d"));
        {
            // A sparse 5 GiB file: sizes are 64-bit.
            QFile big(dir + "/big.iso");
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.resize(5LL * 1024 * kMiB));
        }
        // The time is set after the content is written, since a later write would replace it with
        // the current time.
        QFile dated(dir + "/a.txt");
        QVERIFY(dated.open(QIODevice::ReadWrite));
        // The hour is chosen so that a LIST in local time shows the same day: 09:07 UTC is still 5
        // March at nine hours behind (00:07) and at fourteen hours ahead (23:07). Month 3 and day
        // 5 differ, so a swap of the two would show.
        QVERIFY(
            dated.setFileTime(QDateTime(QDate(2020, 3, 5), QTime(9, 7), Qt::UTC), QFileDevice::FileModificationTime));
        dated.close();

        Session s;
        QVERIFY(s.connect(server, passive));
        bool found = false;
        // The mask follows the DOS convention in which "*.*" means everything, so noext and folder
        // must appear although their names have no dot.
        const auto entries = listAll(s.connection, "/list/*.*", &found);
        QVERIFY(found);
        QCOMPARE(QSet<QByteArray>(entries.keyBegin(), entries.keyEnd()),
                 (QSet<QByteArray>{"a.txt", "B.TXT", "noext", "folder", "folder.d", "big.iso"}));
        // The value is masked first, so just the directory bit is compared and other attribute
        // bits may be set. folder.d is there because a dot in a name must not make it look like a
        // file.
        QCOMPARE(entries["folder"].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
        QCOMPARE(entries["folder.d"].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
        QCOMPARE(entries["a.txt"].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
        QCOMPARE(entries["a.txt"].nFileSize, 10);
        QCOMPARE(entries["B.TXT"].nFileSize, 2500);
        // 5 GiB is 5368709120 bytes, above the 32-bit limit of 4294967295. A size cut to 32 bits
        // would read as 1 GiB.
        QCOMPARE(entries["big.iso"].nFileSize, 5LL * 1024 * kMiB);
        const SYSTEMTIME& t = entries["a.txt"].ftLastWriteTime;
        QCOMPARE(t.wYear, 2020);
        QCOMPARE(t.wMonth, 3);
        QCOMPARE(t.wDay, 5);
        // LIST text usually gives older files a year in place of a time of day, so a 2020 file has
        // a reliable hour and minute only through MLSD.
        if (kind == Kind::Mlsd) {
            QCOMPARE(t.wHour, 9);
            QCOMPARE(t.wMinute, 7);
        }

        // Masks: "*.*" and "*" are every entry; others match names regardless of case.
        const QList<std::pair<QByteArray, QSet<QByteArray>>> masks = {
            {"/list/*", {"a.txt", "B.TXT", "noext", "folder", "folder.d", "big.iso"}},
            {"/list/", {"a.txt", "B.TXT", "noext", "folder", "folder.d", "big.iso"}},
            {"/list/*.txt", {"a.txt", "B.TXT"}},
            {"/list/b*", {"B.TXT", "big.iso"}},
            {"/list/?.TXT", {"a.txt", "B.TXT"}},
            {"/list/folder.?", {"folder.d"}},
        };
        // "?" stands for exactly one character: "?.TXT" takes a.txt and B.TXT, and "folder.?"
        // takes folder.d but not folder. "b*" finds B.TXT as well as big.iso because case is
        // ignored.
        for (const auto& [pattern, expected] : masks) {
            const auto matched = listAll(s.connection, pattern);
            QCOMPARE(QSet<QByteArray>(matched.keyBegin(), matched.keyEnd()), expected);
        }
        // The folder exists and has entries, but none fits the mask. That counts as no more files,
        // not as a server error.
        QVERIFY(listAll(s.connection, "/list/*.none", &found).isEmpty());
        QVERIFY(!found);
        QCOMPARE(InternetGetLastError(), ERROR_NO_MORE_FILES);
    }

    // Runs against every server kind in both modes, since each kind can report a missing folder in
    // its own way.
    void emptyAndMissingFolder_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("passive");
        for (Kind kind : {Kind::Mlsd, Kind::ListOnly, Kind::Vsftpd}) {
            QTest::addRow("%s, passive", kindName(kind)) << kind << true;
            QTest::addRow("%s, active", kindName(kind)) << kind << false;
        }
    }
    // Keeps two outcomes apart that a caller must not confuse: an empty folder gives
    // ERROR_NO_MORE_FILES, and a missing one gives ERROR_INTERNET_EXTENDED_ERROR. It then counts
    // CWD commands to pin down when the extra check for a missing folder is sent.
    void emptyAndMissingFolder()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, passive);

        AnyServer server;
        QVERIFY(server.start(kind));
        QVERIFY(QDir(server.root()).mkpath("empty"));
        Session s;
        QVERIFY(s.connect(server, passive));
        WIN32_FIND_DATAA data;
        // A marker that both failed searches must leave alone, so a caller never sees a
        // half-filled entry.
        data.cFileName = "untouched";

        QVERIFY(!FtpFindFirstFileA(s.connection, "/empty/*.*", &data, 0, 0));
        QCOMPARE(InternetGetLastError(), ERROR_NO_MORE_FILES);
        // vsftpd answers LIST of a missing folder with an empty success; it must not read as empty.
        QVERIFY(!FtpFindFirstFileA(s.connection, "/missing/*.*", &data, 0, 0));
        QCOMPARE(InternetGetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
        QCOMPARE(data.cFileName, QByteArray("untouched"));

        QByteArray dir;
        // This succeeds only if the connection is still usable after two listings that found
        // nothing.
        QVERIFY(FtpGetCurrentDirectoryA(s.connection, dir));
        // The file is put on disk behind the connection's back, so the next listing has to ask the
        // server again and not repeat the empty result from before.
        QVERIFY(writeFile(server.root() + "/empty/now.txt", 5));
        const auto entries = listAll(s.connection, "/empty/*.*");
        QCOMPARE(entries.keys(), QList<QByteArray>{"now.txt"});

        // A folder just opened is listed without a CWD of its own; another folder, or the same
        // one once anything else was done, is checked again.
        const int cwds = countOf(server.commands(), "CWD");
        QVERIFY(FtpSetCurrentDirectoryA(s.connection, "/empty/"));
        QCOMPARE(listAll(s.connection, "/empty/*.*").keys(), QList<QByteArray>{"now.txt"});
        // Just after /empty was opened, a different folder must not profit from that. The LIST
        // servers need a CWD here to find out that /missing does not exist.
        QVERIFY(!FtpFindFirstFileA(s.connection, "/missing/*.*", &data, 0, 0));
        QCOMPARE(InternetGetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
        QVERIFY(FtpSetCurrentDirectoryA(s.connection, "/empty"));
        // This PWD comes between opening the folder and listing it. It is enough to end the
        // shortcut, so on the LIST servers the next listing sends its own CWD.
        QVERIFY(FtpGetCurrentDirectoryA(s.connection, dir));
        QCOMPARE(listAll(s.connection, "/empty/*.*").keys(), QList<QByteArray>{"now.txt"});
        // A reply to this PWD means the server has already handled the commands before it, so the
        // log read next is complete.
        QVERIFY(FtpGetCurrentDirectoryA(s.connection, dir));
        // The two opens, and the checks of /missing and of /empty after the PWD (MLSD tells a
        // missing folder itself).
        QCOMPARE(countOf(server.commands(), "CWD") - cwds, kind == Kind::Mlsd ? 2 : 4);
    }

    void tenThousandEntries_data()
    {
        QTest::addColumn<Kind>("kind");
        for (Kind kind : {Kind::Mlsd, Kind::ListOnly, Kind::Vsftpd})
            QTest::addRow("%s", kindName(kind)) << kind;
    }
    // A listing this long cannot arrive in one network read, so entries get split across reads. A
    // lost or doubled line would change the count or a sampled size.
    void tenThousandEntries()
    {
        QFETCH(Kind, kind);
        AnyServer server;
        QVERIFY(server.start(kind));
        const QString dir = server.root() + "/many";
        QVERIFY(QDir().mkpath(dir));
        // Names have a fixed width and sizes repeat every hundred files: i = 42 makes "file
        // 00042.dat" with 42 bytes, and i = 100 makes an empty file.
        for (int i = 0; i < 10000; ++i)
            QVERIFY(writeFile(QStringLiteral("%1/file %2.dat").arg(dir).arg(i, 5, 10, QLatin1Char('0')), i % 100));
        Session s;
        QVERIFY(s.connect(server, true));
        const auto entries = listAll(s.connection, "/many/*.*");
        QCOMPARE(entries.size(), 10000);
        // A step of 997 samples eleven entries, from 0 to 9970, spread over the whole listing.
        // Their sizes differ, such as 97 bytes for entry 997 and 94 for entry 1994, so a size
        // attached to the wrong name is noticed.
        for (int i = 0; i < 10000; i += 997) {
            const QByteArray name = QStringLiteral("file %1.dat").arg(i, 5, 10, QLatin1Char('0')).toUtf8();
            QVERIFY2(entries.contains(name), name.constData());
            QCOMPARE(entries[name].nFileSize, i % 100);
        }
    }

    // A row names an operation, its paths, the commands the server is told to refuse, and what
    // must be on disk afterwards. The disk lists matter most in the failing rows, where nothing
    // may have changed.
    void pathCommands_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("newPath");
        // Entries have the form command, colon, argument pattern: "MKD:*" refuses every MKD, and
        // "CWD:/dir" just that one folder.
        QTest::addColumn<QStringList>("refuse");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QStringList>("present"); // on disk afterwards, under the root
        QTest::addColumn<QStringList>("absent");

        const QStringList none;
        QTest::addRow("MKD") << "mkd" << QByteArray("/made") << QByteArray() << none << true << QStringList{"made"}
                             << none;
        QTest::addRow("MKD nested") << "mkd" << QByteArray("/dir/made") << QByteArray() << none << true
                                    << QStringList{"dir/made"} << none;
        QTest::addRow("MKD existing") << "mkd" << QByteArray("/dir") << QByteArray() << none << false
                                      << QStringList{"dir"} << none;
        QTest::addRow("MKD refused") << "mkd" << QByteArray("/made") << QByteArray() << QStringList{"MKD:*"} << false
                                     << none << QStringList{"made"};
        QTest::addRow("RMD") << "rmd" << QByteArray("/empty") << QByteArray() << none << true << none
                             << QStringList{"empty"};
        // The file inside must survive, so the removal may not empty the folder first.
        QTest::addRow("RMD not empty") << "rmd" << QByteArray("/full") << QByteArray() << none << false
                                       << QStringList{"full/x"} << none;
        QTest::addRow("RMD missing") << "rmd" << QByteArray("/nothere") << QByteArray() << none << false << none
                                     << none;
        QTest::addRow("RMD refused") << "rmd" << QByteArray("/empty") << QByteArray() << QStringList{"RMD:*"} << false
                                     << QStringList{"empty"} << none;
        QTest::addRow("DELE") << "dele" << QByteArray("/file.txt") << QByteArray() << none << true << none
                              << QStringList{"file.txt"};
        QTest::addRow("DELE missing") << "dele" << QByteArray("/nothere.txt") << QByteArray() << none << false
                                      << QStringList{"file.txt"} << none;
        QTest::addRow("DELE refused") << "dele" << QByteArray("/file.txt") << QByteArray() << QStringList{"DELE:*.txt"}
                                      << false << QStringList{"file.txt"} << none;
        QTest::addRow("DELE of a folder")
            << "dele" << QByteArray("/dir") << QByteArray() << none << false << QStringList{"dir"} << none;
        QTest::addRow("rename") << "rename" << QByteArray("/file.txt") << QByteArray("/renamed.txt") << none << true
                                << QStringList{"renamed.txt"} << QStringList{"file.txt"};
        QTest::addRow("rename into a folder") << "rename" << QByteArray("/file.txt") << QByteArray("/dir/file.txt")
                                              << none << true << QStringList{"dir/file.txt"} << QStringList{"file.txt"};
        QTest::addRow("rename a folder") << "rename" << QByteArray("/full") << QByteArray("/moved") << none << true
                                         << QStringList{"moved/x"} << QStringList{"full"};
        QTest::addRow("rename missing") << "rename" << QByteArray("/nothere") << QByteArray("/renamed.txt") << none
                                        << false << QStringList{"file.txt"} << QStringList{"renamed.txt"};
        QTest::addRow("RNFR refused") << "rename" << QByteArray("/file.txt") << QByteArray("/renamed.txt")
                                      << QStringList{"RNFR:*"} << false << QStringList{"file.txt"}
                                      << QStringList{"renamed.txt"};
        // RNFR is accepted here and the second step fails, so the file must keep its old name
        // although the rename had begun.
        QTest::addRow("RNTO refused") << "rename" << QByteArray("/file.txt") << QByteArray("/renamed.txt")
                                      << QStringList{"RNTO:*"} << false << QStringList{"file.txt"}
                                      << QStringList{"renamed.txt"};
        // Changing directory leaves no trace on disk, so the CWD rows rest on the result and the
        // last error alone.
        QTest::addRow("CWD") << "cwd" << QByteArray("/dir") << QByteArray() << none << true << none << none;
        QTest::addRow("CWD missing") << "cwd" << QByteArray("/nothere") << QByteArray() << none << false << none
                                     << none;
        QTest::addRow("CWD refused") << "cwd" << QByteArray("/dir") << QByteArray() << QStringList{"CWD:/dir"} << false
                                     << none << none;
    }
    // Runs one path operation and checks it from four sides: return value, last error, files on
    // disk, and whether the same login still serves the next command.
    void pathCommands()
    {
        QFETCH(QString, op);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, newPath);
        QFETCH(QStringList, refuse);
        QFETCH(bool, expected);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);

        PyFtpServer ftp;
        PyFtpServer::Options options;
        options.refuse = refuse;
        QVERIFY(ftp.start(options));
        QDir root(ftp.root());
        QVERIFY(root.mkpath("dir") && root.mkpath("empty") && root.mkpath("full"));
        QVERIFY(writeFile(ftp.root() + "/full/x", 3));
        QVERIFY(writeFile(ftp.root() + "/file.txt", 100));

        Session s;
        QVERIFY(s.connect(ftp.port(), ftp.user(), ftp.password(), INTERNET_FLAG_PASSIVE));
        // The log is emptied after login, so the USER count at the end can show just a reconnect
        // made during the operation.
        ftp.clearCommands();
        bool result = false;
        if (op == "mkd")
            result = FtpCreateDirectoryA(s.connection, path);
        else if (op == "rmd")
            result = FtpRemoveDirectoryA(s.connection, path);
        else if (op == "dele")
            result = FtpDeleteFileA(s.connection, path);
        else if (op == "rename")
            result = FtpRenameFileA(s.connection, path, newPath);
        else if (op == "cwd")
            result = FtpSetCurrentDirectoryA(s.connection, path);
        QCOMPARE(result, expected);
        // Success has to reset the last error to ERROR_SUCCESS. Refusals by the server and missing
        // paths share one error code.
        QCOMPARE(InternetGetLastError(), expected ? ERROR_SUCCESS : ERROR_INTERNET_EXTENDED_ERROR);
        for (const QString& p : present)
            QVERIFY2(QFileInfo::exists(root.filePath(p)), qPrintable(p));
        for (const QString& p : absent)
            QVERIFY2(!QFileInfo::exists(root.filePath(p)), qPrintable(p));
        if (op == "rename") {
            // RNTO only follows an accepted RNFR.
            const QStringList commands = ftp.commands();
            // The count is 1 when RNFR went through, which includes the "RNTO refused" row, and 0
            // when RNFR is refused or the source is /nothere.
            QCOMPARE(countOf(commands, "RNTO"), !refuse.contains("RNFR:*") && path != "/nothere" ? 1 : 0);
        }
        // The connection stays usable after a refusal.
        QByteArray dir;
        QVERIFY(FtpGetCurrentDirectoryA(s.connection, dir));
        // No second USER means that the PWD above went over the original login and that the
        // refusal did not cause a silent reconnect.
        QCOMPARE(countOf(ftp.commands(), "USER"), 0);
    }

    // Nine operations with four kinds of control character make 36 rows, so each path argument is
    // covered, including both sides of a rename.
    void controlCharactersRefused_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QByteArray>("path");
        // The NUL path is joined from pieces because a QByteArray built from a plain C string
        // stops at the first NUL, which would drop the part under test.
        const QList<std::pair<const char*, QByteArray>> paths = {
            {"CR LF", QByteArray("/keep.txt\r\nMKD /injected")},
            {"LF", QByteArray("/keep.txt\nMKD /injected")},
            {"CR", QByteArray("/keep.txt\rMKD /injected")},
            {"NUL", QByteArray("/keep.txt") + '\0' + "MKD /injected"},
        };
        for (const char* op : {"dele", "mkd", "rmd", "cwd", "rename from", "rename to", "list", "read", "write"}) {
            for (const auto& [name, path] : paths)
                QTest::newRow((QByteArray(op) + ", " + name).constData()) << QString::fromLatin1(op) << path;
        }
    }
    // The path must be refused locally. A command that reached the server could already have been
    // split in two, and the rest run as an MKD.
    void controlCharactersRefused()
    {
        QFETCH(QString, op);
        QFETCH(QByteArray, path);

        PyFtpServer ftp;
        QVERIFY(ftp.start());
        QVERIFY(writeFile(ftp.root() + "/keep.txt", 10));
        Session s;
        QVERIFY(s.connect(ftp.port(), ftp.user(), ftp.password(), INTERNET_FLAG_PASSIVE));
        ftp.clearCommands();

        // Starts as true, the opposite of what is expected, so an operation name that matches no
        // branch fails the row instead of passing it.
        bool result = true;
        WIN32_FIND_DATAA data;
        if (op == "dele")
            result = FtpDeleteFileA(s.connection, path);
        else if (op == "mkd")
            result = FtpCreateDirectoryA(s.connection, path);
        else if (op == "rmd")
            result = FtpRemoveDirectoryA(s.connection, path);
        else if (op == "cwd")
            result = FtpSetCurrentDirectoryA(s.connection, path);
        else if (op == "rename from")
            result = FtpRenameFileA(s.connection, path, "/renamed.txt");
        else if (op == "rename to")
            result = FtpRenameFileA(s.connection, "/keep.txt", path);
        else if (op == "list")
            result = FtpFindFirstFileA(s.connection, path + "/*.*", &data, 0, 0) != nullptr;
        else if (op == "read")
            result = FtpOpenFileA(s.connection, path, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0) != nullptr;
        else if (op == "write")
            result = FtpOpenFileA(s.connection, path, GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0) != nullptr;
        QVERIFY(!result);
        QCOMPARE(InternetGetLastError(), ERROR_INVALID_PARAMETER);

        // A PWD answered afterwards proves the server has logged everything sent before it.
        QByteArray dir;
        QVERIFY(FtpGetCurrentDirectoryA(s.connection, dir));
        // The log was cleared after login, so this exact match shows that the refused call sent
        // nothing at all, not even a preparing command.
        QCOMPARE(ftp.commands(), QStringList{"PWD"});
        QVERIFY(QFile::exists(ftp.root() + "/keep.txt"));
        QVERIFY(!QFile::exists(ftp.root() + "/injected"));
        QVERIFY(!QFile::exists(ftp.root() + "/renamed.txt"));
    }

    // Ten names on three server kinds, plus the padded name on MLSD, make 31 rows. Many of the
    // characters have a meaning in URLs: "%20" must not turn into a space, "+" must stay a plus,
    // and ";type=a" is the suffix by which an FTP URL asks for a text transfer.
    void specialNames_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("name");
        // The UTF-8 literal is split because a hex escape takes in all hex digits that follow it.
        // Without the breaks, the letters c and d would become part of the escape before them.
        const QList<std::pair<const char*, QByteArray>> names = {
            {"spaces", "name with  spaces.txt"},
            {"hash", "hash#name.txt"},
            {"percent", "percent%20name%.txt"},
            {"question mark and semicolon", "what?;type=a"},
            {"plus ampersand equals", "a+b&c=d.txt"},
            {"backslash", "back\\slash.txt"},
            {"quote", "say \"hi\".txt"},
            {"UTF-8",
             "\xc3\xbcn\xc3\xaf"
             "c\xc3\xb8"
             "d\xc3\xa9 \xe5\x90\x8d\xe5\x89\x8d.txt"},
            {"non-UTF-8 (Latin-1)", "caf\xe9 cr\xe8me.bin"},
            {"non-UTF-8 (stray bytes)", "\xff\xfe\x80.bin"},
        };
        for (Kind kind : {Kind::Mlsd, Kind::ListOnly, Kind::Vsftpd}) {
            for (const auto& [label, name] : names)
                QTest::addRow("%s, %s", kindName(kind), label) << kind << name;
        }
        // Leading and trailing spaces survive where the listing format keeps them (MLSD).
        QTest::addRow("%s, leading and trailing spaces", kindName(Kind::Mlsd))
            << Kind::Mlsd << QByteArray("  padded name  ");
    }
    // Takes one name through listing, download, rename, delete, upload and folder commands,
    // comparing with the disk after each change. The steps build on one another: the delete frees
    // the name for the upload.
    void specialNames()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, name);

        AnyServer server;
        QVERIFY(server.start(kind));
        const QString dir = server.writableDir();
        const QByteArray remote = server.writableRemote();
        const QByteArray content = fixtureBytes(2500, 21);
        // The raw helpers take the name as bytes. Going through QString would lose names that are
        // not valid UTF-8, and the test would then compare the wrong file.
        QVERIFY(writeRawFile(rawPath(dir, name), content));
        Session s;
        QVERIFY(s.connect(server, true));

        // Listed with its exact bytes.
        const auto entries = listAll(s.connection, remote + "*.*");
        // The name is percent-encoded for the failure message, since its raw bytes may not be
        // printable.
        QVERIFY2(entries.contains(name), name.toPercentEncoding().constData());
        QCOMPARE(entries[name].nFileSize, 2500);

        // Downloaded under that name.
        const Download d = download(s.connection, remote + name);
        QVERIFY(d.ok && d.closed);
        QVERIFY(d.data == content);

        // Renamed, then deleted.
        const QByteArray renamed = name + " (2)";
        QVERIFY(FtpRenameFileA(s.connection, remote + name, remote + renamed));
        QVERIFY(!rawExists(rawPath(dir, name)));
        QCOMPARE(rawRead(rawPath(dir, renamed)), content);
        QVERIFY(FtpDeleteFileA(s.connection, remote + renamed));
        QVERIFY(!rawExists(rawPath(dir, renamed)));

        // Uploaded, and a folder made and removed, under that name.
        const Upload u = upload(s.connection, remote + name, content);
        QVERIFY(u.opened && u.allWritten && u.closed);
        QCOMPARE(rawRead(rawPath(dir, name)), content);
        const QByteArray folder = name + ".d";
        QVERIFY(FtpCreateDirectoryA(s.connection, remote + folder));
        QVERIFY(rawExists(rawPath(dir, folder)));
        QVERIFY(listAll(s.connection, remote + "*.*")[folder].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        QVERIFY(FtpRemoveDirectoryA(s.connection, remote + folder));
        QVERIFY(!rawExists(rawPath(dir, folder)));
    }

    // Ten rounds of mixed commands and transfers must all run over a single login. The command
    // counts at the end show any reconnect or repeated feature query.
    void oneControlConnection()
    {
        PyFtpServer ftp;
        QVERIFY(ftp.start());
        // The last argument is the seed of the content, so the file equals fixtureBytes(10 * 1024,
        // 30), which the downloads are compared with.
        QVERIFY(writeFile(ftp.root() + "/small.bin", 10 * 1024, 30));
        Session s;
        QVERIFY(s.connect(ftp.port(), ftp.user(), ftp.password(), INTERNET_FLAG_PASSIVE));
        for (int i = 0; i < 10; ++i) {
            const QByteArray folder = "/f" + QByteArray::number(i);
            QVERIFY(FtpCreateDirectoryA(s.connection, folder));
            QVERIFY(upload(s.connection, folder + "/u.bin", fixtureBytes(3000, i)).closed);
            QVERIFY(listAll(s.connection, folder + "/*.*").contains("u.bin"));
            QVERIFY(download(s.connection, "/small.bin").data == fixtureBytes(10 * 1024, 30));
            QVERIFY(FtpRenameFileA(s.connection, folder + "/u.bin", folder + "/v.bin"));
            // The file has to go before the folder, since the server refuses to remove a folder
            // that is not empty.
            QVERIFY(FtpDeleteFileA(s.connection, folder + "/v.bin"));
            QVERIFY(FtpRemoveDirectoryA(s.connection, folder));
        }
        const QStringList commands = ftp.commands();
        QCOMPARE(countOf(commands, "USER"), 1);
        QCOMPARE(countOf(commands, "FEAT"), 1); // MLSD support decided once
        QCOMPARE(countOf(commands, "MLSD"), 10);
        QCOMPARE(countOf(commands, "CWD"), 0); // absolute paths, no CWD of curl's own
    }

    // Checks that null, wrong-type and closed handles make calls fail cleanly, and that closing a
    // session also ends everything opened under it.
    void invalidHandles()
    {
        char buffer[16];
        // Starts at 5 so the later comparison shows that the failed read set the count to 0. A
        // caller that looks at the count alone then sees no data.
        DWORD n = 5;
        QByteArray dir;
        WIN32_FIND_DATAA data;
        QVERIFY(!InternetCloseHandle(nullptr));
        QVERIFY(!InternetReadFile(nullptr, buffer, sizeof buffer, &n));
        QCOMPARE(n, 0u);
        QVERIFY(!InternetWriteFile(nullptr, buffer, sizeof buffer, &n));
        QVERIFY(!FtpGetCurrentDirectoryA(nullptr, dir));
        QVERIFY(!FtpDeleteFileA(nullptr, "/x"));
        QVERIFY(!FtpFindFirstFileA(nullptr, "/*.*", &data, 0, 0));
        QVERIFY(!InternetFindNextFileA(nullptr, &data));
        QVERIFY(!FtpOpenFileA(nullptr, "/x", GENERIC_READ, 2, 0));
        QVERIFY(!InternetConnectA(nullptr, "127.0.0.1", 21, "u", "p", INTERNET_SERVICE_FTP, 0, 0));
        QCOMPARE(InternetGetLastError(), ERROR_INVALID_HANDLE);

        // A session handle is not a connection; a closed handle is not a handle.
        HINTERNET open = InternetOpenA("site", INTERNET_OPEN_TYPE_DIRECT, "", "", INTERNET_FLAG_NO_CACHE_WRITE);
        QVERIFY(open);
        // The handle is valid but of the wrong type, so checking that a handle exists is not
        // enough. Its type has to be checked as well.
        QVERIFY(!FtpDeleteFileA(open, "/x"));
        QCOMPARE(InternetGetLastError(), ERROR_INVALID_HANDLE);
        QVERIFY(InternetCloseHandle(open));
        QVERIFY(!InternetCloseHandle(open));

        // Closing the session closes its connection and open file with it.
        PyFtpServer ftp;
        QVERIFY(ftp.start());
        // At 3 MiB the file is far larger than the 16-byte buffer, so there is still plenty left
        // to read when the session is closed.
        QVERIFY(writeFile(ftp.root() + "/big.bin", 3 * kMiB));
        Session s;
        QVERIFY(s.connect(ftp.port(), ftp.user(), ftp.password(), INTERNET_FLAG_PASSIVE));
        HINTERNET file = FtpOpenFileA(s.connection, "/big.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
        QVERIFY(file);
        // Only the top handle is closed. The connection and the open file must go with it, and the
        // calls below, including a second close of each, must then return false.
        QVERIFY(InternetCloseHandle(s.open));
        QVERIFY(!InternetReadFile(file, buffer, sizeof buffer, &n));
        QVERIFY(!FtpGetCurrentDirectoryA(s.connection, dir));
        QVERIFY(!InternetCloseHandle(file));
        QVERIFY(!InternetCloseHandle(s.connection));
        // All of these handles are already closed, so s must not keep them.
        s.open = s.connection = nullptr;
    }
};

// The tests need an event loop but no windows, so the main function without a GUI is used. The moc
// file is included below because the Q_OBJECT class is declared in this source file, not in a
// header.
QTEST_GUILESS_MAIN(TestWininet)
#include "test_wininet.moc"
