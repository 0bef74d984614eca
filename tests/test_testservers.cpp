// Checks the FTP servers the other tests start (tests/servers/, tests/support/ftpservers.h)
// with plain libcurl requests, each on a fresh connection.

#include "support/ftpservers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

using namespace larkspan::test;

namespace
{

struct Reply
{
    CURLcode code = CURLE_OK;
    long response = 0;
    QByteArray body;
    QByteArray replies; // every reply line of the control connection
};

struct Upload
{
    QByteArray data;
    qsizetype offset = 0;
};

size_t appendTo(char* data, size_t size, size_t count, void* target)
{
    static_cast<QByteArray*>(target)->append(data, qsizetype(size * count));
    return size * count;
}

size_t readFrom(char* buffer, size_t size, size_t count, void* source)
{
    auto* upload = static_cast<Upload*>(source);
    const qsizetype n = qMin(qsizetype(size * count), upload->data.size() - upload->offset);
    memcpy(buffer, upload->data.constData() + upload->offset, size_t(n));
    upload->offset += n;
    return size_t(n);
}

struct Login
{
    quint16 port;
    QByteArray user;
    QByteArray password;
};

Login loginOf(const PyFtpServer& server)
{
    return {server.port(), server.user(), server.password()};
}

Login anonymousOf(const PyFtpServer& server)
{
    return {server.port(), "anonymous", "guest@example.com"};
}

Login loginOf(const VsftpdServer& server)
{
    return {server.port(), server.user(), server.password()};
}

/// One request on a fresh connection to `path` ("/" based); `setup` adds its own options.
/// Active mode unless `setup` says otherwise: libcurl 7.88 sometimes waits a second before
/// opening a passive data connection.
Reply request(const Login& login, const QByteArray& path, const std::function<void(CURL*)>& setup = {})
{
    Reply reply;
    CURL* curl = curl_easy_init();
    const QByteArray url = "ftp://127.0.0.1:" + QByteArray::number(login.port) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_USERNAME, login.user.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, login.password.constData());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendTo);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, appendTo);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.replies);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 60000L);
    curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
    if (setup)
        setup(curl);
    reply.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.response);
    curl_easy_cleanup(curl);
    return reply;
}

/// Sends `command` (kept on failure thanks to the "*" prefix) after logging in.
Reply command(const Login& login, const QByteArray& command)
{
    curl_slist* quote = curl_slist_append(nullptr, ("*" + command).constData());
    Reply reply = request(login, "/", [quote](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_QUOTE, quote);
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    });
    curl_slist_free_all(quote);
    return reply;
}

Reply upload(const Login& login, const QByteArray& path, const QByteArray& data)
{
    Upload source{data, 0};
    return request(login, path, [&source](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readFrom);
        curl_easy_setopt(curl, CURLOPT_READDATA, &source);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(source.data.size()));
    });
}

void passive(CURL* curl)
{
    curl_easy_setopt(curl, CURLOPT_FTPPORT, nullptr);
}

} // namespace

class TestTestServers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    }

    void cleanupTestCase()
    {
        curl_global_cleanup();
    }

    void fixtureFiles()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.path() + QStringLiteral("/sub/folder/file.bin");
        QVERIFY(writeFile(path, 3 * 1024 * 1024 + 5, 7));
        QVERIFY(fileHasFixtureContent(path, 3 * 1024 * 1024 + 5, 7));
        QVERIFY(!fileHasFixtureContent(path, 3 * 1024 * 1024 + 5, 8));
        QVERIFY(!fileHasFixtureContent(path, 3 * 1024 * 1024 + 4, 7));
        QCOMPARE(fixtureBytes(1000, 7), fixtureBytes(3000, 7).left(1000));
        QVERIFY(fixtureBytes(64, 1) != fixtureBytes(64, 2));
        QVERIFY(writeFile(path, QByteArray()));
        QCOMPARE(QFileInfo(path).size(), 0);
    }

    void pyftpLoginListAndCommandLog()
    {
        PyFtpServer::Options options;
        options.loginFailDelaySeconds = 0.2;
        PyFtpServer server;
        QVERIFY(server.start(options));
        QVERIFY(writeFile(server.root() + QStringLiteral("/a.txt"), 10));
        QVERIFY(QDir().mkpath(server.root() + QStringLiteral("/docs")));

        const Reply list = request(loginOf(server), "/");
        QCOMPARE(list.code, CURLE_OK);
        QVERIFY(list.body.contains(" a.txt"));
        QVERIFY(list.body.contains(" docs"));
        const QStringList commands = server.commands();
        QCOMPARE(commands.value(0), QStringLiteral("USER user"));
        QCOMPARE(commands.value(1), QStringLiteral("PASS ******"));
        QVERIFY(commands.contains(QStringLiteral("LIST")));
        QVERIFY(!commands.join('\n').contains(QStringLiteral("secret")));

        server.clearCommands();
        QVERIFY(server.commands().isEmpty());
        QCOMPARE(request(loginOf(server), "/docs/a.txt").code, CURLE_REMOTE_FILE_NOT_FOUND);
        QVERIFY(server.commands().contains(QStringLiteral("SIZE a.txt")));

        const Reply wrong = request({server.port(), server.user(), "wrong"}, "/");
        QCOMPARE(wrong.code, CURLE_LOGIN_DENIED);
    }

    void pyftpLoginFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QByteArray>("pwdReply");
        QTest::addRow("default") << QString() << QByteArray("257 \"/\" is the current directory.");
        QTest::addRow("two levels") << "/pub/linux" << QByteArray("257 \"/pub/linux\" is the current directory.");
        QTest::addRow("trailing slash") << "/pub/" << QByteArray("257 \"/pub\" is the current directory.");
        QTest::addRow("blank and UTF-8") << QString::fromUtf8("/my files/données")
                                         << QByteArray("257 \"/my files/données\" is the current directory.");
    }

    void pyftpLoginFolder()
    {
        QFETCH(QString, folder);
        QFETCH(QByteArray, pwdReply);
        PyFtpServer::Options options;
        options.loginFolder = folder;
        PyFtpServer server;
        QVERIFY(server.start(options));
        // The folder was made under the root; a path without a leading "/" is the login folder's.
        QVERIFY(QFileInfo(server.root() + folder).isDir());
        QVERIFY(writeFile(server.root() + folder + QStringLiteral("/inside.txt"), 4));
        QVERIFY(writeFile(server.root() + QStringLiteral("/top.txt"), 4));

        for (const Login& login : {loginOf(server), anonymousOf(server)}) {
            const Reply pwd = command(login, "PWD");
            QCOMPARE(pwd.code, CURLE_OK);
            QVERIFY2(pwd.replies.contains(pwdReply), pwd.replies.constData());
            const Reply list = request(login, "/");
            QCOMPARE(list.code, CURLE_OK);
            QVERIFY(list.body.contains(" inside.txt"));
            QCOMPARE(list.body.contains(" top.txt"), folder.isEmpty());
            // The whole tree stays reachable by absolute paths.
            QCOMPARE(request(login, "/%2Ftop.txt").body, fixtureBytes(4));
        }
    }

    void pyftpMlsdSwitch_data()
    {
        QTest::addColumn<bool>("mlsd");
        QTest::addRow("MLSD offered") << true;
        QTest::addRow("LIST only") << false;
    }

    void pyftpMlsdSwitch()
    {
        QFETCH(bool, mlsd);
        PyFtpServer::Options options;
        options.mlsd = mlsd;
        PyFtpServer server;
        QVERIFY(server.start(options));
        QVERIFY(writeFile(server.root() + QStringLiteral("/x.bin"), 5));

        const Reply feat = command(loginOf(server), "FEAT");
        QCOMPARE(feat.code, CURLE_OK);
        QVERIFY(feat.replies.contains("211 End FEAT."));
        QCOMPARE(feat.replies.contains(" MLST "), mlsd);

        const Reply listing =
            request(loginOf(server), "/", [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "MLSD"); });
        if (mlsd) {
            QCOMPARE(listing.code, CURLE_OK);
            QVERIFY(listing.body.contains("type=file;"));
            QVERIFY(listing.body.contains(" x.bin\n")); // libcurl ends listing lines with LF
        } else {
            QVERIFY(listing.code != CURLE_OK);
            QCOMPARE(listing.response, 500L);
            QCOMPARE(request(loginOf(server), "/").code, CURLE_OK); // LIST still works
        }
    }

    void pyftpRefuse_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<bool>("refused");
        QTest::addRow("DELE, name matches") << "DELE:*.txt" << QByteArray("DELE /docs/a.txt") << true;
        QTest::addRow("DELE, name differs") << "DELE:*.txt" << QByteArray("DELE /docs/b.bin") << false;
        QTest::addRow("MKD") << "MKD:new*" << QByteArray("MKD /newer") << true;
        QTest::addRow("RMD, glob on the name") << "RMD:emp?y" << QByteArray("RMD /docs/empty") << true;
        QTest::addRow("RNFR") << "RNFR:a.*" << QByteArray("RNFR /docs/a.txt") << true;
        QTest::addRow("CWD, whole path") << "CWD:/docs" << QByteArray("CWD /docs") << true;
        QTest::addRow("CWD, other path") << "CWD:/docs" << QByteArray("CWD /docs/empty") << false;
    }

    void pyftpRefuse()
    {
        QFETCH(QString, rule);
        QFETCH(QByteArray, command);
        QFETCH(bool, refused);
        PyFtpServer::Options options;
        options.refuse = {rule};
        PyFtpServer server;
        QVERIFY(server.start(options));
        QVERIFY(writeFile(server.root() + QStringLiteral("/docs/a.txt"), 3));
        QVERIFY(writeFile(server.root() + QStringLiteral("/docs/b.bin"), 3));
        QVERIFY(QDir().mkpath(server.root() + QStringLiteral("/docs/empty")));

        const Reply reply = ::command(loginOf(server), command);
        QCOMPARE(reply.code, CURLE_OK);
        QCOMPARE(reply.replies.contains("550 Refused by the test server."), refused);
        QVERIFY(server.commands().contains(QString::fromUtf8(command)));
    }

    void pyftpRefuseTransfers()
    {
        PyFtpServer::Options options;
        options.refuse = {
            QStringLiteral("RETR:*.secret"), QStringLiteral("STOR:*.exe"), QStringLiteral("LIST:/hidden")};
        PyFtpServer server;
        QVERIFY(server.start(options));
        QVERIFY(writeFile(server.root() + QStringLiteral("/k.secret"), 10));
        QVERIFY(writeFile(server.root() + QStringLiteral("/k.open"), 10));
        QVERIFY(QDir().mkpath(server.root() + QStringLiteral("/hidden")));

        QCOMPARE(request(loginOf(server), "/k.secret").code, CURLE_REMOTE_FILE_NOT_FOUND);
        QCOMPARE(request(loginOf(server), "/k.open").body, fixtureBytes(10));
        QCOMPARE(upload(loginOf(server), "/setup.exe", "MZ").code, CURLE_UPLOAD_FAILED);
        QVERIFY(!QFile::exists(server.root() + QStringLiteral("/setup.exe")));
        QCOMPARE(upload(loginOf(server), "/setup.txt", "MZ").code, CURLE_OK);
        const Reply hidden = request(
            loginOf(server), "/", [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "LIST /hidden"); });
        QVERIFY(hidden.code != CURLE_OK);
        QCOMPARE(hidden.response, 550L);
    }

    void pyftpAnonymousIsReadOnly()
    {
        PyFtpServer server;
        QVERIFY(server.start());
        QVERIFY(writeFile(server.root() + QStringLiteral("/keep.txt"), 100, 3));

        const Login anonymous = anonymousOf(server);
        QCOMPARE(request(anonymous, "/keep.txt").body, fixtureBytes(100, 3));
        QCOMPARE(upload(anonymous, "/new.txt", "data").code, CURLE_UPLOAD_FAILED);
        QVERIFY(!QFile::exists(server.root() + QStringLiteral("/new.txt")));
        const Reply dele = command(anonymous, "DELE /keep.txt");
        QVERIFY(dele.replies.contains("550 Not enough privileges."));
        QVERIFY(QFile::exists(server.root() + QStringLiteral("/keep.txt")));
        QVERIFY(command(anonymous, "MKD /made").replies.contains("550 "));
        QVERIFY(!QFile::exists(server.root() + QStringLiteral("/made")));
    }

    void pyftpDropAfter()
    {
        PyFtpServer::Options options;
        options.dropAfterBytes = 50000;
        PyFtpServer server;
        QVERIFY(server.start(options));
        QVERIFY(writeFile(server.root() + QStringLiteral("/big.bin"), 200000, 5));
        QVERIFY(writeFile(server.root() + QStringLiteral("/small.bin"), 1000, 5));

        // Passive: in active mode the 426 can reach libcurl before it has accepted the data
        // connection, which it then reports as CURLE_FTP_ACCEPT_FAILED.
        const Reply download = request(loginOf(server), "/big.bin", passive);
        QCOMPARE(download.code, CURLE_PARTIAL_FILE);
        QCOMPARE(download.body, fixtureBytes(50000, 5));
        QCOMPARE(request(loginOf(server), "/small.bin").body, fixtureBytes(1000, 5));

        const Reply stored = upload(loginOf(server), "/up.bin", fixtureBytes(400000, 6));
        QVERIFY(stored.code != CURLE_OK);
        QVERIFY(fileHasFixtureContent(server.root() + QStringLiteral("/up.bin"), 50000, 6));
    }

    void pyftpStall_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("stallSeconds");
        QTest::addColumn<long>("timeoutMs");
        QTest::addColumn<int>("code");
        QTest::addColumn<qint64>("received");
        QTest::addRow("large file pauses after 64 KiB")
            << qint64(300000) << 60 << 2500L << int(CURLE_OPERATION_TIMEDOUT) << qint64(65536);
        QTest::addRow("small file pauses at the start")
            << qint64(1000) << 60 << 2500L << int(CURLE_OPERATION_TIMEDOUT) << qint64(0);
        QTest::addRow("transfer resumes after the pause")
            << qint64(300000) << 1 << 30000L << int(CURLE_OK) << qint64(300000);
    }

    void pyftpStall()
    {
        QFETCH(qint64, size);
        QFETCH(int, stallSeconds);
        QFETCH(long, timeoutMs);
        QFETCH(int, code);
        QFETCH(qint64, received);
        PyFtpServer::Options options;
        options.stallSeconds = stallSeconds;
        PyFtpServer server;
        QVERIFY(server.start(options));
        QVERIFY(writeFile(server.root() + QStringLiteral("/f.bin"), size, 9));

        const Reply reply = request(loginOf(server), "/f.bin", [timeoutMs](CURL* curl) {
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
        });
        QCOMPARE(int(reply.code), code);
        QCOMPARE(reply.body, fixtureBytes(received, 9));
        if (code == CURLE_OK) {
            QCOMPARE(upload(loginOf(server), "/up.bin", fixtureBytes(size, 4)).code, CURLE_OK);
            QVERIFY(fileHasFixtureContent(server.root() + QStringLiteral("/up.bin"), size, 4));
        }
    }

    void pyftpIdleTimeout()
    {
        PyFtpServer::Options options;
        options.idleTimeoutSeconds = 1;
        PyFtpServer server;
        QVERIFY(server.start(options));

        // Connect, say nothing, and read until the server closes (at most 20 s).
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(server.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QByteArray received;
        bool closed = false;
        QDeadlineTimer deadline(20000);
        while (!closed && !deadline.hasExpired()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            closed = n <= 0;
            if (n > 0)
                received.append(buffer, n);
        }
        ::close(fd);
        QVERIFY(closed);
        QVERIFY(received.startsWith("220 "));
        QVERIFY(received.contains("\r\n421 Control connection timed out.\r\n"));
    }

    void pyftpRawList()
    {
        QTemporaryDir dir;
        const QString listFile = dir.path() + QStringLiteral("/list.txt");
        const QByteArray lines = "drwxr-xr-x 2 u g 0 Jan 1 2020 odd\xff name\n"
                                 "-rw-r--r-- 1 u g 5 Jan 1 2020 x.txt\r\n"
                                 "\tno line end";
        QVERIFY(writeFile(listFile, lines));
        PyFtpServer::Options options;
        options.rawListFile = listFile;
        PyFtpServer server;
        QVERIFY(server.start(options));

        // libcurl turns CR LF into LF for listings (ASCII mode) on this platform: compare lines.
        const QByteArray expected = "drwxr-xr-x 2 u g 0 Jan 1 2020 odd\xff name\n"
                                    "-rw-r--r-- 1 u g 5 Jan 1 2020 x.txt\n"
                                    "\tno line end\n";
        for (const char* verb : {"LIST", "MLSD"}) {
            const Reply reply = request(
                loginOf(server), "/", [verb](CURL* curl) { curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verb); });
            QCOMPARE(reply.code, CURLE_OK);
            QCOMPARE(QByteArray(reply.body).replace("\r\n", "\n"), expected);
        }
    }

    void pyftpNonUtf8Names()
    {
        PyFtpServer server;
        QVERIFY(server.start());
        // Qt cannot name a file with bytes that are not UTF-8; write it with POSIX calls.
        const QByteArray name = "caf\xe9.txt"; // Latin-1
        const QByteArray path = QFile::encodeName(server.root()) + '/' + name;
        const QByteArray content = fixtureBytes(10, 2);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
        ::close(fd);

        const Reply list =
            request(loginOf(server), "/", [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "MLSD"); });
        QVERIFY(list.body.contains(" " + name + "\n"));
        QCOMPARE(request(loginOf(server), "/caf%E9.txt").body, fixtureBytes(10, 2));
        QVERIFY(server.rawCommands().contains("SIZE " + name));
    }

    void pyftpTls()
    {
        PyFtpServer::Options options;
        options.tls = true;
        PyFtpServer server;
        QVERIFY(server.start(options));
        QVERIFY(QFile::exists(server.certFile()));
        QVERIFY(writeFile(server.root() + QStringLiteral("/f.bin"), 300000, 8));

        const QByteArray certFile = QFile::encodeName(server.certFile());
        const auto tls = [&certFile](CURL* curl) {
            passive(curl); // libcurl 7.88 hangs with TLS in active mode
            curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
            curl_easy_setopt(curl, CURLOPT_CAINFO, certFile.constData());
        };
        for (int i = 0; i < 3; ++i) { // every data connection must survive its handshake
            const Reply list = request(loginOf(server), "/", tls);
            QCOMPARE(list.code, CURLE_OK);
            QVERIFY(list.body.contains(" f.bin"));
        }
        QCOMPARE(request(loginOf(server), "/f.bin", tls).body, fixtureBytes(300000, 8));
        const QStringList commands = server.commands();
        QVERIFY(commands.contains(QStringLiteral("AUTH SSL")) || commands.contains(QStringLiteral("AUTH TLS")));
        QVERIFY(commands.contains(QStringLiteral("PBSZ 0")));
        QVERIFY(commands.contains(QStringLiteral("PROT P")));
    }

    void pyftpManyOperationsInARow()
    {
        PyFtpServer server;
        QVERIFY(server.start());
        QVERIFY(writeFile(server.root() + QStringLiteral("/s.txt"), 100, 1));

        // One connection, reused, as a client that browses and downloads a lot.
        CURL* curl = curl_easy_init();
        QByteArray body;
        curl_easy_setopt(curl, CURLOPT_USERNAME, server.user().constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, server.password().constData());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendTo);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
        const QByteArray base = "ftp://127.0.0.1:" + QByteArray::number(server.port());
        const QByteArray file = base + "/s.txt";
        const QByteArray folder = base + "/";
        const QByteArray expected = fixtureBytes(100, 1);
        int failures = 0;
        for (int i = 0; i < 1000 && failures == 0; ++i) {
            body.clear();
            curl_easy_setopt(curl, CURLOPT_URL, file.constData());
            failures += curl_easy_perform(curl) != CURLE_OK || body != expected;
            body.clear();
            curl_easy_setopt(curl, CURLOPT_URL, folder.constData());
            failures += curl_easy_perform(curl) != CURLE_OK || !body.contains(" s.txt");
        }
        curl_easy_cleanup(curl);
        QCOMPARE(failures, 0);
        QCOMPARE(server.commands().count(QStringLiteral("RETR s.txt")), 1000);
    }

    void vsftpdAnonymousListAndUpload()
    {
        VsftpdServer server;
        QVERIFY(server.start());
        QVERIFY(writeFile(server.root() + QStringLiteral("/hello.txt"), 1234, 11));
        const Login anonymous = loginOf(server);

        const Reply list = request(anonymous, "/", passive);
        QCOMPARE(list.code, CURLE_OK);
        QVERIFY(list.body.contains(" hello.txt"));
        QVERIFY(list.body.contains(" upload"));
        QCOMPARE(request(anonymous, "/hello.txt").body, fixtureBytes(1234, 11));

        const QByteArray data = fixtureBytes(500000, 12);
        QCOMPARE(upload(anonymous, "/upload/up.bin", data).code, CURLE_OK);
        QVERIFY(fileHasFixtureContent(server.uploadDir() + QStringLiteral("/up.bin"), 500000, 12));
        QCOMPARE(request(anonymous, "/upload/up.bin", passive).body, data);
        QVERIFY(command(anonymous, "MKD /upload/made").replies.contains("257 "));
        QVERIFY(QFileInfo(server.uploadDir() + QStringLiteral("/made")).isDir());

        QCOMPARE(upload(anonymous, "/top.bin", "x").code, CURLE_UPLOAD_FAILED);
        QVERIFY(!QFile::exists(server.root() + QStringLiteral("/top.bin")));
        const QStringList commands = server.commands();
        QVERIFY(commands.contains(QStringLiteral("USER anonymous")));
        QVERIFY(commands.contains(QStringLiteral("STOR up.bin")));
        QVERIFY(commands.contains(QStringLiteral("MKD /upload/made")));
    }
};

QTEST_GUILESS_MAIN(TestTestServers)
#include "test_testservers.moc"
