// The SFTP engine against real servers on 127.0.0.1 (asyncssh of tests/servers/sftpserver.py and
// OpenSSH's sshd): many small files with 1, 4 and 8 transfers at once over the session's one SSH
// connection (one login in the server's log), byte for byte both ways; a large file from an
// offset both ways; a server that allows one session per connection; a one-time code asked once;
// Cancel in the middle of a batch; requests abandoned while a write is sent in part; a server
// killed in the middle; and faulty packets from a small misbehaving server of the tests' own,
// which end the connection with their reason.

#include "session/inethandles.h"
#include "session/inetlanes.h"
#include "session/truststore.h"
#include "session/wininet.h"
#include "sftp/sftpsession.h"
#include "support/filetools.h"
#include "support/ftpservers.h"
#include "support/inettools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <functional>
#include <thread>

using namespace larkspan;
using namespace larkspan::test;
using larkspan::inet::LaneSet;

namespace
{

constexpr qint64 kMiB = 1024 * 1024;
constexpr int kSmallFiles = 200;

/// The size of small file i: 0 to about 12 KiB, some exactly a block of 1 KiB.
qint64 smallSize(int i)
{
    return (i * 613) % 12289;
}

/// Runs `work(connection, index)` for every index below `count` on `atOnce` lanes, each with a
/// connection handle of its own made from `main` as the transfer run makes them. The count of
/// indexes that returned true.
int runAtOnce(HINTERNET main, int atOnce, int count, const std::function<bool(HINTERNET, int)>& work)
{
    int next = 0;
    int done = 0;
    LaneSet lanes;
    for (int lane = 0; lane < atOnce; ++lane) {
        lanes.add([&, lane] {
            HINTERNET connection = lane == 0 ? main : InternetDuplicateConnectionA(main);
            if (!connection)
                return;
            while (next < count) {
                const int index = next++;
                if (work(connection, index))
                    ++done;
                else if (LaneSet::cancelSeen())
                    break;
            }
            if (connection != main)
                InternetCloseHandle(connection);
        });
    }
    lanes.run();
    return done;
}

int countContaining(const QStringList& lines, const QString& text)
{
    int n = 0;
    for (const QString& line : lines)
        n += line.contains(text) ? 1 : 0;
    return n;
}

} // namespace

class TestSftpEngine : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_keys;

    struct Served
    {
        SftpServer asyncssh;
        SshdServer sshd;
        QTemporaryDir dir;
        bool openssh = false;
        quint16 port = 0;
        QByteArray user;
        QByteArray password;
        QString disk;
        QByteArray folder;

        /// Logins the server accepted so far.
        int logins() const
        {
            return openssh ? countContaining(sshd.log(), QStringLiteral("Accepted publickey"))
                           : countContaining(asyncssh.log(), QStringLiteral("PASSWORD user accepted"));
        }
    };

    bool startServer(bool openssh, Served& s, const QByteArray& sshdConfig = {})
    {
        s.openssh = openssh;
        if (openssh) {
            QFile pub(m_keys + QStringLiteral("/id_ed25519.pub"));
            if (!s.dir.isValid() || !pub.open(QIODevice::ReadOnly) || !s.sshd.start(pub.readAll(), sshdConfig))
                return false;
            InternetSettings settings;
            settings.sshKeyFolder = QFile::encodeName(m_keys);
            InternetSetSettings(settings);
            s.port = s.sshd.port();
            s.user = SshdServer::userName();
            s.disk = s.dir.path();
            s.folder = QFile::encodeName(s.disk) + '/';
            return true;
        }
        if (!s.asyncssh.start())
            return false;
        s.port = s.asyncssh.port();
        s.user = s.asyncssh.user();
        s.password = s.asyncssh.password();
        s.disk = s.asyncssh.root();
        s.folder = "/";
        return true;
    }

    // Rows for each server (asyncssh, OpenSSH) with 1, 4 and 8 lanes at once.
    static void serversAndLanes()
    {
        QTest::addColumn<bool>("openssh");
        QTest::addColumn<int>("atOnce");
        for (const bool openssh : {false, true}) {
            for (const int atOnce : {1, 4, 8})
                QTest::addRow("%s, %d at once", openssh ? "OpenSSH" : "asyncssh", atOnce) << openssh << atOnce;
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QStandardPaths::setTestModeEnabled(true);
        qunsetenv("SSH_AUTH_SOCK");
        setTrustStoreFile(m_dir.path() + QStringLiteral("/known-servers"));
        m_keys = m_dir.path() + QStringLiteral("/ssh");
        QVERIFY(!makeSshKey(m_keys, QStringLiteral("id_ed25519"), QStringLiteral("ed25519")).isEmpty());
    }

    void init()
    {
        InternetSetSettings(InternetSettings{});
        InternetSetWaitHook(nullptr);
    }

    void cleanupTestCase()
    {
        setTrustStoreFile(QString());
        InternetSetSettings(InternetSettings{});
    }

    void smallFilesAtOnce_data()
    {
        serversAndLanes();
    }

    // 200 small files down and up, byte for byte, each lane with a connection handle of its own:
    // all over one SSH connection, so the server logs one login.
    void smallFilesAtOnce()
    {
        QFETCH(bool, openssh);
        QFETCH(int, atOnce);
        Served served;
        QVERIFY(startServer(openssh, served));
        for (int i = 0; i < kSmallFiles; ++i)
            QVERIFY(writeFile(served.disk + QStringLiteral("/down/f%1.bin").arg(i), smallSize(i), quint32(i + 1)));
        TrustScript trust;
        trust.answers = {InternetTrust::Once};
        SftpConnection c(served.port, served.user, served.password);
        QVERIFY2(c.connection, qPrintable(QString::number(c.error)));
        QVERIFY(FtpCreateDirectoryA(c.connection, served.folder + "up"));

        QList<QByteArray> got(kSmallFiles);
        const int downloaded = runAtOnce(c.connection, atOnce, kSmallFiles, [&](HINTERNET h, int i) {
            const Download d = download(h, served.folder + "down/f" + QByteArray::number(i) + ".bin");
            got[i] = d.data;
            return d.ok && d.closed && d.blocksExact;
        });
        QCOMPARE(downloaded, kSmallFiles);
        for (int i = 0; i < kSmallFiles; ++i)
            QVERIFY2(got[i] == fixtureBytes(smallSize(i), quint32(i + 1)), qPrintable(QString::number(i)));

        const int uploaded = runAtOnce(c.connection, atOnce, kSmallFiles, [&](HINTERNET h, int i) {
            const Upload u = upload(h, served.folder + "up/f" + QByteArray::number(i) + ".bin",
                                    fixtureBytes(smallSize(i), quint32(i + 7)));
            return u.opened && u.allWritten && u.closed;
        });
        QCOMPARE(uploaded, kSmallFiles);
        for (int i = 0; i < kSmallFiles; ++i) {
            const QString path = served.disk + QStringLiteral("/up/f%1.bin").arg(i);
            QVERIFY2(fileHasFixtureContent(path, smallSize(i), quint32(i + 7)), qPrintable(path));
        }
        QCOMPARE(listAll(c.connection, served.folder + "up/*.*").size(), kSmallFiles);
        QCOMPARE(served.logins(), 1);
        QCOMPARE(trust.asked.size(), 1);
    }

    void smallFilesInBatches_data()
    {
        serversAndLanes();
    }

    // 200 small files handed to the engine in batches of consecutive files, one batch per lane
    // at a time: byte for byte both ways, every file told once and in its batch's order, one
    // login; uploads go through temporary names, none of which is left.
    void smallFilesInBatches()
    {
        QFETCH(bool, openssh);
        QFETCH(int, atOnce);
        constexpr int kBatch = 25;
        Served served;
        QVERIFY(startServer(openssh, served));
        for (int i = 0; i < kSmallFiles; ++i)
            QVERIFY(writeFile(served.disk + QStringLiteral("/down/f%1.bin").arg(i), smallSize(i), quint32(i + 1)));
        TrustScript trust;
        trust.answers = {InternetTrust::Once};
        SftpConnection c(served.port, served.user, served.password);
        QVERIFY2(c.connection, qPrintable(QString::number(c.error)));
        QVERIFY(FtpCreateDirectoryA(c.connection, served.folder + "up"));

        QList<QByteArray> got(kSmallFiles);
        bool inOrder = true;
        const auto batchOf = [&](int b, bool uploading) {
            std::vector<sftp::SmallFile> files;
            for (int i = b * kBatch; i < (b + 1) * kBatch; ++i) {
                sftp::SmallFile f;
                const QByteArray name = "f" + QByteArray::number(i) + ".bin";
                f.path = served.folder + (uploading ? "up/" : "down/") + name;
                if (uploading) {
                    f.temporary = served.folder + "up/.larkspan-" + QByteArray::number(i) + ".part";
                    f.data = fixtureBytes(smallSize(i), quint32(i + 7));
                    f.modified = 1'600'000'000 + i;
                }
                files.push_back(f);
            }
            return files;
        };
        const int batches = kSmallFiles / kBatch;
        const int downloaded = runAtOnce(c.connection, atOnce, batches, [&](HINTERNET h, int b) {
            std::vector<sftp::SmallFile> files = batchOf(b, false);
            std::size_t expected = 0;
            const bool ok = FtpGetSmallFilesA(h, files, 64 * 1024, [&](std::size_t k) {
                inOrder = inOrder && k == expected++ && files[k].result == ERROR_SUCCESS;
                got[b * kBatch + int(k)] = files[k].data;
            });
            return ok && expected == files.size();
        });
        QCOMPARE(downloaded, batches);
        QVERIFY(inOrder);
        for (int i = 0; i < kSmallFiles; ++i)
            QVERIFY2(got[i] == fixtureBytes(smallSize(i), quint32(i + 1)), qPrintable(QString::number(i)));

        const int uploaded = runAtOnce(c.connection, atOnce, batches, [&](HINTERNET h, int b) {
            std::vector<sftp::SmallFile> files = batchOf(b, true);
            std::size_t expected = 0;
            const bool ok = FtpPutSmallFilesA(h, files, [&](std::size_t k) {
                inOrder = inOrder && k == expected++ && files[k].result == ERROR_SUCCESS && files[k].modified >= 0;
            });
            return ok && expected == files.size();
        });
        QCOMPARE(uploaded, batches);
        QVERIFY(inOrder);
        for (int i = 0; i < kSmallFiles; ++i) {
            const QString path = served.disk + QStringLiteral("/up/f%1.bin").arg(i);
            QVERIFY2(fileHasFixtureContent(path, smallSize(i), quint32(i + 7)), qPrintable(path));
            QCOMPARE(QFileInfo(path).lastModified().toSecsSinceEpoch(), 1'600'000'000 + i);
        }
        QCOMPARE(QDir(served.disk + "/up").entryList(QDir::Files | QDir::Hidden).size(), kSmallFiles);
        QCOMPARE(served.logins(), 1);
        QCOMPARE(trust.asked.size(), 1);
    }

    // The files a batch does not take whole: one larger than its bound comes back to be moved
    // alone, a missing one fails, a folder fails, an upload whose name is taken fails and leaves
    // the file there as it was; the files around them go through, each told in order.
    void smallBatchEdges()
    {
        Served served;
        QVERIFY(startServer(true, served));
        QVERIFY(writeFile(served.disk + "/a.bin", 100, 1));
        QVERIFY(writeFile(served.disk + "/large.bin", 70 * 1024, 2));
        QVERIFY(writeFile(served.disk + "/empty.bin", QByteArray()));
        QVERIFY(QDir().mkpath(served.disk + "/folder"));
        QVERIFY(writeFile(served.disk + "/taken.bin", QByteArray("kept")));
        TrustScript trust;
        trust.answers = {InternetTrust::Once};
        SftpConnection c(served.port, served.user, served.password);
        QVERIFY(c.connection);
        std::vector<sftp::SmallFile> down(5);
        const QList<QByteArray> names{"a.bin", "large.bin", "missing.bin", "folder", "empty.bin"};
        for (int k = 0; k < 5; ++k)
            down[std::size_t(k)].path = served.folder + names[k];
        std::vector<std::size_t> told;
        QVERIFY(FtpGetSmallFilesA(c.connection, down, 64 * 1024, [&](std::size_t k) { told.push_back(k); }));
        QCOMPARE(told, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
        QCOMPARE(down[0].result, ERROR_SUCCESS);
        QVERIFY(down[0].data == fixtureBytes(100, 1));
        QVERIFY(down[0].modified > 0);
        QCOMPARE(down[1].result, sftp::kSmallFileAlone);
        QCOMPARE(down[2].result, ERROR_INTERNET_EXTENDED_ERROR);
        QCOMPARE(down[3].result, ERROR_INTERNET_EXTENDED_ERROR);
        QCOMPARE(down[4].result, ERROR_SUCCESS);
        QVERIFY(down[4].data.isEmpty());

        std::vector<sftp::SmallFile> up(3);
        const QList<QByteArray> targets{"new1.bin", "taken.bin", "new2.bin"};
        for (int k = 0; k < 3; ++k) {
            up[std::size_t(k)].path = served.folder + targets[k];
            up[std::size_t(k)].temporary = served.folder + ".larkspan-t" + QByteArray::number(k) + ".part";
            up[std::size_t(k)].data = fixtureBytes(5000 + k, quint32(k + 3));
        }
        QVERIFY(FtpPutSmallFilesA(c.connection, up, nullptr));
        QCOMPARE(up[0].result, ERROR_SUCCESS);
        QCOMPARE(up[1].result, ERROR_INTERNET_EXTENDED_ERROR);
        QCOMPARE(up[2].result, ERROR_SUCCESS);
        QFile taken(served.disk + "/taken.bin");
        QVERIFY(taken.open(QIODevice::ReadOnly));
        QCOMPARE(taken.readAll(), QByteArray("kept"));
        QVERIFY(fileHasFixtureContent(served.disk + "/new2.bin", 5002, 5));
        // The removal of the refused file's temporary name went before this listing.
        QVERIFY(!listAll(c.connection, served.folder + "*").contains(".larkspan-t1.part"));
        QVERIFY(!QFile::exists(served.disk + "/.larkspan-t1.part"));
    }

    void largeFileFromAnOffset_data()
    {
        QTest::addColumn<bool>("openssh");
        QTest::addRow("asyncssh") << false;
        QTest::addRow("OpenSSH") << true;
    }

    // A download from the middle of a large file, and an upload that continues a file cut short.
    void largeFileFromAnOffset()
    {
        QFETCH(bool, openssh);
        Served served;
        QVERIFY(startServer(openssh, served));
        const qint64 size = 40 * kMiB + 321;
        const qint64 offset = 13 * kMiB + 17;
        QVERIFY(writeFile(served.disk + "/big.bin", size, 5));
        TrustScript trust;
        trust.answers = {InternetTrust::Once};
        SftpConnection c(served.port, served.user, served.password);
        QVERIFY(c.connection);
        const Download tail = download(c.connection, served.folder + "big.bin", 64 * kMiB, offset);
        QVERIFY(tail.ok && tail.closed && tail.blocksExact);
        QVERIFY(tail.data == fixtureBytes(size, 5).mid(offset));

        const QByteArray content = fixtureBytes(size, 6);
        QVERIFY(writeFile(served.disk + "/cut.bin", content.left(offset)));
        const Upload rest = upload(c.connection, served.folder + "cut.bin", content.mid(offset), offset);
        QVERIFY(rest.opened && rest.allWritten && rest.closed);
        QVERIFY(fileHasFixtureContent(served.disk + "/cut.bin", size, 6));
    }

    // posix-rename@openssh.com replaces the target in one step; plain rename still never replaces.
    void replaceInOneStep()
    {
        Served served;
        QVERIFY(startServer(true, served));
        QVERIFY(writeFile(served.disk + "/new.tmp", QByteArray("new")));
        QVERIFY(writeFile(served.disk + "/target.txt", QByteArray("old")));
        TrustScript trust;
        trust.answers = {InternetTrust::Once};
        SftpConnection c(served.port, served.user, served.password);
        QVERIFY(c.connection);
        QVERIFY(!FtpRenameFileA(c.connection, served.folder + "new.tmp", served.folder + "target.txt"));
        QVERIFY(FtpReplaceFileA(c.connection, served.folder + "new.tmp", served.folder + "target.txt"));
        QFile target(served.disk + "/target.txt");
        QVERIFY(target.open(QIODevice::ReadOnly));
        QCOMPARE(target.readAll(), QByteArray("new"));
        QVERIFY(!QFile::exists(served.disk + "/new.tmp"));
        QVERIFY(!FtpReplaceFileA(c.connection, served.folder + "missing", served.folder + "target.txt"));
        QCOMPARE(InternetGetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
    }

    // sshd with MaxSessions 1: the session's one channel carries the listing and four transfers
    // at once.
    void oneSessionAllowed()
    {
        Served served;
        QVERIFY(startServer(true, served, "MaxSessions 1\n"));
        for (int i = 0; i < 20; ++i)
            QVERIFY(writeFile(served.disk + QStringLiteral("/f%1.bin").arg(i), 300 * 1024 + i, quint32(i + 1)));
        TrustScript trust;
        trust.answers = {InternetTrust::Once};
        SftpConnection c(served.port, served.user, served.password);
        QVERIFY(c.connection);
        const int done = runAtOnce(c.connection, 4, 20, [&](HINTERNET h, int i) {
            const QByteArray name = "f" + QByteArray::number(i) + ".bin";
            if (!listAll(h, served.folder + name).contains(name))
                return false;
            const Download d = download(h, served.folder + name);
            return d.ok && d.data == fixtureBytes(300 * 1024 + i, quint32(i + 1));
        });
        QCOMPARE(done, 20);
        QCOMPARE(served.logins(), 1);
    }

    // A server that asks a one-time code (keyboard-interactive) and takes it once: the code is
    // asked once, and four transfers at once all go through.
    void oneTimeCodeAskedOnce()
    {
        SftpServer server;
        SftpServer::Options options;
        options.oneTimeCode = "314159";
        QVERIFY(server.start(options));
        for (int i = 0; i < 12; ++i)
            QVERIFY(writeFile(server.root() + QStringLiteral("/f%1.bin").arg(i), 5000 + i, quint32(i + 1)));
        TrustScript trust;
        trust.answers = {InternetTrust::Once};
        SftpConnection c(server.port(), server.user(), options.oneTimeCode);
        QVERIFY2(c.connection, qPrintable(QString::number(c.error)));
        const int done = runAtOnce(c.connection, 4, 12, [&](HINTERNET h, int i) {
            const Download d = download(h, "/f" + QByteArray::number(i) + ".bin");
            return d.ok && d.data == fixtureBytes(5000 + i, quint32(i + 1));
        });
        QCOMPARE(done, 12);
        QCOMPARE(countContaining(server.log(), QStringLiteral("KBDINT user asked")), 1);
        QCOMPARE(countContaining(server.log(), QStringLiteral("KBDINT user accepted")), 1);
        QCOMPARE(countContaining(server.log(), QStringLiteral("refused")), 0);
    }

    // Cancel while a batch of files moves four at once, each waiting for a server that answers
    // slowly: every lane stops, and the session goes on over the same connection.
    void cancelInTheMiddleOfABatch()
    {
        SftpServer server;
        SftpServer::Options options;
        options.stallSeconds = 1; // each file's reads past its first 64 KiB wait a second
        QVERIFY(server.start(options));
        const qint64 size = 100 * 1024;
        for (int i = 0; i < kSmallFiles; ++i)
            QVERIFY(writeFile(server.root() + QStringLiteral("/f%1.bin").arg(i), size, quint32(i + 1)));
        TrustScript trust;
        trust.answers = {InternetTrust::Once};
        SftpConnection c(server.port(), server.user(), server.password());
        QVERIFY(c.connection);
        int finished = 0;
        bool cancel = false;
        InternetSetWaitHook([&cancel] { return !cancel; });
        QElapsedTimer clock;
        const int done = runAtOnce(c.connection, 4, kSmallFiles, [&](HINTERNET h, int i) {
            const Download d = download(h, "/f" + QByteArray::number(i) + ".bin");
            if (d.ok && d.data == fixtureBytes(size, quint32(i + 1)) && ++finished == 8) {
                cancel = true;
                clock.start();
            }
            return d.ok;
        });
        const qint64 afterCancel = clock.elapsed();
        InternetSetWaitHook(nullptr);
        QVERIFY2(done >= 8 && done < 16, qPrintable(QString::number(done)));
        // Within a second's stall of the server: the lanes did not wait for their files to end.
        QVERIFY2(afterCancel < 900, qPrintable(QString::number(afterCancel)));
        QCOMPARE(listAll(c.connection, "/*.*").size(), kSmallFiles);
        const Download again = download(c.connection, "/f7.bin");
        QVERIFY(again.ok && again.data == fixtureBytes(size, 8));
        QCOMPARE(countContaining(server.log(), QStringLiteral("PASSWORD user accepted")), 1);
    }

    void cancelInTheMiddleOfASmallBatch_data()
    {
        QTest::addColumn<bool>("openssh");
        QTest::addColumn<bool>("temporaryNames");
        QTest::addRow("through temporary names") << true << true;
        QTest::addRow("straight to the names") << true << false;
        QTest::addRow("asyncssh, through temporary names") << false << true;
    }

    // Cancel while a batch of 200 small uploads is in flight: the batch stops at once; every file
    // under its own name is whole (told done), what the others wrote is removed, and every file
    // opened is closed (asyncssh's log tells).
    void cancelInTheMiddleOfASmallBatch()
    {
        QFETCH(bool, openssh);
        QFETCH(bool, temporaryNames);
        Served served;
        QVERIFY(startServer(openssh, served));
        TrustScript trust;
        trust.answers = {InternetTrust::Once};
        SftpConnection c(served.port, served.user, served.password);
        QVERIFY(c.connection);
        QVERIFY(FtpCreateDirectoryA(c.connection, served.folder + "up"));
        std::vector<sftp::SmallFile> files(kSmallFiles);
        for (int i = 0; i < kSmallFiles; ++i) {
            sftp::SmallFile& f = files[std::size_t(i)];
            f.path = served.folder + "up/f" + QByteArray::number(i) + ".bin";
            if (temporaryNames)
                f.temporary = served.folder + "up/.larkspan-" + QByteArray::number(i) + ".part";
            f.data = fixtureBytes(60 * 1024 + i, quint32(i + 1));
        }
        bool cancel = false;
        int told = 0;
        QElapsedTimer clock;
        InternetSetWaitHook([&cancel] { return !cancel; });
        const bool ok = FtpPutSmallFilesA(c.connection, files, [&](std::size_t) {
            if (++told == 20) {
                cancel = true;
                clock.start();
            }
        });
        const qint64 afterCancel = clock.elapsed();
        InternetSetWaitHook(nullptr);
        QVERIFY(!ok);
        QCOMPARE(InternetGetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
        QVERIFY2(told >= 20 && told < kSmallFiles, qPrintable(QString::number(told)));
        QVERIFY2(afterCancel < 500, qPrintable(QString::number(afterCancel)));
        // The listing goes after the removals the cancel sent, which the server takes in order.
        const auto listed = listAll(c.connection, served.folder + "up/*");
        int there = 0;
        for (int i = 0; i < kSmallFiles; ++i) {
            const QString path = served.disk + QStringLiteral("/up/f%1.bin").arg(i);
            if (i < told)
                QCOMPARE(files[std::size_t(i)].result, ERROR_SUCCESS);
            if (files[std::size_t(i)].result == ERROR_SUCCESS)
                QVERIFY2(QFile::exists(path), qPrintable(path));
            if (QFile::exists(path)) {
                // A rename sent before the cancel may have been done: still a whole file.
                QVERIFY2(fileHasFixtureContent(path, 60 * 1024 + i, quint32(i + 1)), qPrintable(path));
                ++there;
            }
        }
        QCOMPARE(int(listed.size()), there);
        QCOMPARE(QDir(served.disk + "/up").entryList(QDir::Files | QDir::Hidden).size(), there);
        QCOMPARE(served.logins(), 1);
        if (!openssh) {
            // Still connected: a handle left open would be closed only when the connection ends.
            const QStringList log = served.asyncssh.log();
            QCOMPARE(countContaining(log, QStringLiteral("CLOSE")), countContaining(log, QStringLiteral("OPEN ")));
        }
    }

    // Requests abandoned while the server takes nothing (frozen, its channel window used up in the
    // middle of a write, the bytes sent before it dropped from the queue): the write libssh2 has
    // sent in part still goes whole, so the server answers the request sent after them.
    void abandonAWriteSentInPart()
    {
        SftpServer server;
        QVERIFY(server.start());
        InternetSettings settings;
        settings.responseTimeoutMs = 10000;
        InternetSetSettings(settings);
        TrustScript trust;
        trust.answers = {InternetTrust::Once};
        SftpConnection c(server.port(), server.user(), server.password());
        QVERIFY2(c.connection, qPrintable(QString::number(c.error)));
        const std::shared_ptr<sftp::Channel> ch =
            static_cast<inet::ConnectionHandle*>(c.connection)->sftpSession->current();
        QVERIFY(ch && !ch->dead());
        std::uint32_t id = ch->nextId();
        const sftp::CallPtr open = ch->send(sftp::FXP_OPEN, sftp::Writer(sftp::FXP_OPEN, id)
                                                                .string("/held.bin")
                                                                .u32(sftp::FXF_WRITE | sftp::FXF_CREAT)
                                                                .attrs(sftp::Attrs{})
                                                                .finish());
        QCOMPARE(ch->await(open, nullptr), ERROR_SUCCESS);
        QCOMPARE(open->reply.type, std::uint8_t(sftp::FXP_HANDLE));
        QVERIFY(server.freeze(true));
        // About 2.9 MiB: more than the server's 2 MiB window, so the sending stops inside a write.
        const QByteArray block(60 * 1024, 'w');
        std::vector<sftp::CallPtr> writes;
        for (int k = 0; k < 48; ++k) {
            id = ch->nextId();
            const QByteArray head = sftp::Writer(sftp::FXP_WRITE, id)
                                        .string(open->reply.handle)
                                        .u64(std::uint64_t(k) * std::uint64_t(block.size()))
                                        .u32(std::uint32_t(block.size()))
                                        .finish(std::size_t(block.size()));
            writes.push_back(ch->send(sftp::FXP_WRITE, head, block, std::size_t(block.size())));
        }
        for (int k = 0; k < 50; ++k) { // bounded: 0.5 s of sending what the window takes
            QVERIFY(ch->pump());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (const sftp::CallPtr& write : writes)
            ch->abandon(write);
        id = ch->nextId();
        const sftp::CallPtr stat =
            ch->send(sftp::FXP_STAT, sftp::Writer(sftp::FXP_STAT, id).string("/held.bin").finish());
        QVERIFY(server.freeze(false));
        QCOMPARE(ch->await(stat, nullptr), ERROR_SUCCESS);
        QCOMPARE(stat->reply.type, std::uint8_t(sftp::FXP_ATTRS));
        // Only whole writes reached the file.
        QVERIFY(stat->reply.attrs.hasSize());
        QCOMPARE(stat->reply.attrs.size % std::uint64_t(block.size()), std::uint64_t(0));
        QVERIFY(!ch->dead());
    }

    void serverKilledInTheMiddle_data()
    {
        QTest::addColumn<bool>("uploading");
        QTest::addRow("download") << false;
        QTest::addRow("upload") << true;
    }

    // The server's process ends while a large file moves: the transfer fails (never an early end
    // of the data), at once.
    void serverKilledInTheMiddle()
    {
        QFETCH(bool, uploading);
        SftpServer server;
        QVERIFY(server.start());
        QVERIFY(writeFile(server.root() + "/big.bin", 64 * kMiB, 3));
        TrustScript trust;
        trust.answers = {InternetTrust::Once};
        SftpConnection c(server.port(), server.user(), server.password());
        QVERIFY(c.connection);
        HINTERNET file = FtpOpenFileA(c.connection, uploading ? "/up.bin" : "/big.bin",
                                      uploading ? GENERIC_WRITE : GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
        QVERIFY(file);
        QByteArray block(64 * 1024, 'b');
        qint64 moved = 0;
        bool ok = true;
        // Bounded: the file is 64 MiB, the server gone after 4 MiB.
        for (int i = 0; ok && i < 2048; ++i) {
            if (moved == 4 * kMiB)
                server.stop();
            DWORD n = 0;
            ok = uploading ? InternetWriteFile(file, block.constData(), DWORD(block.size()), &n)
                           : InternetReadFile(file, block.data(), DWORD(block.size()), &n);
            if (ok && !uploading && n < DWORD(block.size()))
                break;
            moved += n;
        }
        if (ok && uploading)
            ok = InternetCloseHandle(file);
        else
            InternetCloseHandle(file);
        QVERIFY(!ok);
        QVERIFY2(moved < 64 * kMiB, qPrintable(QString::number(moved)));
    }

    void misbehavingServer_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addRow("a packet too large") << "too-large";
        QTest::addRow("a reply for a request never made") << "unknown-id";
        QTest::addRow("a reply cut short") << "cut-short";
        QTest::addRow("data where a handle belongs") << "wrong-type";
        QTest::addRow("more data than asked") << "excess-data";
    }

    // Faulty packets end the connection with ERROR_INTERNET_SFTP_BAD_REPLY, without waiting for
    // the reply timeout.
    void misbehavingServer()
    {
        QFETCH(QString, mode);
        SftpServer server;
        SftpServer::Options options;
        options.misbehave = mode;
        QVERIFY(server.start(options));
        InternetSettings settings;
        settings.responseTimeoutMs = 30000;
        InternetSetSettings(settings);
        TrustScript trust;
        trust.answers = {InternetTrust::Once};
        SftpConnection c(server.port(), server.user(), server.password());
        QVERIFY2(c.connection, qPrintable(QString::number(c.error)));
        QElapsedTimer clock;
        clock.start();
        DWORD error = ERROR_SUCCESS;
        if (mode == "excess-data") {
            const Download d = download(c.connection, "/file.bin");
            QVERIFY(d.opened && !d.ok);
            error = d.error;
        } else {
            WIN32_FIND_DATAA data{};
            QVERIFY(FtpFindFirstFileA(c.connection, "/*.*", &data, 0, 0) == nullptr);
            error = InternetGetLastError();
        }
        QCOMPARE(error, ERROR_INTERNET_SFTP_BAD_REPLY);
        QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_MAIN(TestSftpEngine)
#include "test_sftpengine.moc"
