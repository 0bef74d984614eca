// The transfer run without a window, against real servers on 127.0.0.1 (pyftpdlib with its fault
// switches, vsftpd, and an SFTP server): whole folder trees both ways, links, each answer of the
// replace question, downloads that break and continue by themselves or after a new start, the
// server's hash, and the mode of a file while it arrives.

#include "session/wininet.h"
#include "support/filetools.h"
#include "support/ftpservers.h"
#include "support/inettools.h"
#include "transfer/localfile.h"
#include "transfer/transferrun.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

enum class Server
{
    Pyftpdlib,
    Vsftpd,
    Sftp, ///< the asyncssh server
    Sshd, ///< OpenSSH's, serving the file system (a folder of the test's own), key login
};

// Answers the run's questions from a queue and keeps what it was told.
class ScriptHost : public TransferHost
{
public:
    void logLine(const QString& message) override
    {
        log << message;
        if (onLog)
            onLog(message);
    }
    QString stampedLine(const QString& message) override
    {
        return message + QStringLiteral("\r\n");
    }
    void logText(const QString& text) override
    {
        for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            log << line;
            if (onLog)
                onLog(line);
        }
    }
    void showMessage(const QString& text, bool, const QString&) override
    {
        messages << text;
    }
    ReplaceDecision askReplace(const ReplaceQuestion& question) override
    {
        questions.push_back(question);
        ReplaceDecision d{ReplaceAnswer::Skip, true, false, {}};
        if (!answers.empty()) {
            d = answers.front();
            answers.erase(answers.begin());
        }
        // The window's Cancel in the question counts as its Cancel button.
        if (d.cancel && cancelPresses)
            cancel = true;
        return d;
    }
    void runStarted(std::int64_t t) override
    {
        total = t;
        if (onRunStarted)
            onRunStarted();
    }
    void fileStarted(int, int, const TransferItem&) override
    {
    }
    void progress() override
    {
        if (onProgress)
            onProgress();
    }
    void showNow() override
    {
    }
    bool pause(int ms) override
    {
        QTest::qWait(ms);
        return true;
    }
    bool cancelRequested() const override
    {
        return cancel;
    }
    void setCleaning(bool) override
    {
    }

    QStringList log;
    QStringList messages;
    std::vector<ReplaceQuestion> questions;
    std::vector<ReplaceDecision> answers;
    std::int64_t total = 0;
    std::function<void()> onProgress;
    std::function<void()> onRunStarted; ///< the folders are read, the files about to go
    /// Each log line as it reaches the host.
    std::function<void(const QString&)> onLog;
    bool cancel = false; ///< as the window's Cancel: the run sees it and the wait hook says so
    bool cancelPresses = false; ///< Cancel in a question sets `cancel`, as the window does
};

// The lines of each file's transfer, from its "Downloading from"/"Uploading from" line on, come
// together: no other file's lines come between it and the file's last line. Each file once.
QString interleavedFile(const QStringList& log, const QString& startText)
{
    QString open;
    QSet<QString> seen;
    for (const QString& line : log) {
        if (line.contains(startText)) {
            if (!open.isEmpty())
                return QStringLiteral("%1 begins before %2 ends").arg(line, open);
            if (seen.contains(line))
                return QStringLiteral("%1 twice").arg(line);
            seen.insert(line);
            open = line;
        } else if (!open.isEmpty() &&
                   (line == QLatin1String(" > OK") || line.startsWith(QLatin1String(" > Canceled!")) ||
                    line.contains(QLatin1String("failed")))) {
            open.clear();
        }
    }
    return {};
}

QByteArray bytesOf(const QByteArray& path)
{
    QFile f(QFile::decodeName(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QByteArray pattern(qint64 size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (qint64 i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = char(x >> 16);
    }
    return data;
}

// Every file and folder under `root`, as relative path -> content ("<dir>" for folders).
std::map<QByteArray, QByteArray> treeOf(const QByteArray& root, const QByteArray& prefix = {})
{
    std::map<QByteArray, QByteArray> tree;
    DIR* d = ::opendir((root + prefix).constData());
    if (!d)
        return tree;
    std::vector<QByteArray> names;
    while (const dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(d);
    for (const QByteArray& name : names) {
        const QByteArray rel = prefix + name;
        struct stat st;
        if (::lstat((root + rel).constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            tree[rel] = "<dir>";
            const auto inner = treeOf(root, rel + '/');
            tree.insert(inner.begin(), inner.end());
        } else if (S_ISREG(st.st_mode)) {
            tree[rel] = bytesOf(root + rel);
        } else if (S_ISLNK(st.st_mode)) {
            tree[rel] = "<link>";
        }
    }
    return tree;
}

bool mkdirs(const QByteArray& path)
{
    return QDir().mkpath(QFile::decodeName(path));
}

// A tree of three levels with empty folders, blanks and a name that is not UTF-8 (the SFTP test
// server decodes every name as UTF-8, so it gets an accented name in UTF-8 instead).
std::map<QByteArray, QByteArray> makeTree(const QByteArray& root, bool utf8Only)
{
    const QByteArray latin1 = utf8Only ? QByteArray("caf\xc3\xa9 notes.txt") : QByteArray("caf\xe9 notes.txt");
    std::map<QByteArray, QByteArray> files{
        {"top.bin", pattern(70000, 1)},
        {"with space/" + latin1, pattern(1500, 2)},
        {"with space/level2/deep file.txt", pattern(10, 3)},
        {"with space/level2/level3/zero.bin", QByteArray()},
    };
    mkdirs(root + "with space/level2/level3");
    mkdirs(root + "empty");
    mkdirs(root + "with space/level2/empty too");
    for (const auto& [rel, content] : files)
        writeRawFile(root + rel, content);
    return files;
}

// The expected result of copying `root`: its files and folders, without links.
std::map<QByteArray, QByteArray> withoutLinks(std::map<QByteArray, QByteArray> tree)
{
    std::erase_if(tree, [](const auto& entry) { return entry.second == "<link>"; });
    return tree;
}

} // namespace

class TestTransferRun : public QObject
{
    Q_OBJECT

    PyFtpServer m_py;
    VsftpdServer m_vs;
    SftpServer m_sftp;
    SshdServer m_sshd;
    std::unique_ptr<QTemporaryDir> m_served; ///< sshd: the keys and the served folder
    HINTERNET m_open = nullptr;
    HINTERNET m_connection = nullptr;
    std::unique_ptr<QTemporaryDir> m_local;
    QByteArray m_remoteRoot; ///< the server's files on disk, with a closing "/"
    QByteArray m_remoteBase; ///< the same folder as the server names it

    QByteArray local() const
    {
        return QFile::encodeName(m_local->path()) + '/';
    }

    bool start(Server server, const PyFtpServer::Options& options = {}, const SftpServer::Options& sftpOptions = {})
    {
        m_local = std::make_unique<QTemporaryDir>();
        quint16 port = 0;
        QByteArray user, password;
        DWORD service = INTERNET_SERVICE_FTP;
        switch (server) {
        case Server::Pyftpdlib:
            if (!m_py.start(options))
                return false;
            port = m_py.port();
            user = m_py.user();
            password = m_py.password();
            m_remoteRoot = QFile::encodeName(m_py.root()) + '/';
            m_remoteBase = "/";
            break;
        case Server::Vsftpd:
            if (!m_vs.start())
                return false;
            port = m_vs.port();
            user = m_vs.user();
            password = "guest@example.org";
            m_remoteRoot = QFile::encodeName(m_vs.uploadDir()) + '/';
            m_remoteBase = "/upload/";
            break;
        case Server::Sshd: {
            m_served = std::make_unique<QTemporaryDir>();
            const QString keys = m_served->path() + QStringLiteral("/keys");
            const QByteArray key = makeSshKey(keys, QStringLiteral("id_ed25519"), QStringLiteral("ed25519"));
            if (key.isEmpty() || !m_sshd.start(key) || !QDir().mkpath(m_served->path() + QStringLiteral("/files")))
                return false;
            qunsetenv("SSH_AUTH_SOCK");
            InternetSettings settings = InternetGetSettings();
            settings.sshKeyFolder = QFile::encodeName(keys);
            InternetSetSettings(settings);
            port = m_sshd.port();
            user = SshdServer::userName();
            service = INTERNET_SERVICE_SFTP;
            m_remoteRoot = m_remoteBase = QFile::encodeName(m_served->path()) + "/files/";
            InternetSetTrustHook([](const InternetPeerIdentity&) { return InternetTrust::Once; });
            break;
        }
        case Server::Sftp:
            if (!m_sftp.start(sftpOptions))
                return false;
            port = m_sftp.port();
            user = m_sftp.user();
            password = m_sftp.password();
            service = INTERNET_SERVICE_SFTP;
            m_remoteRoot = QFile::encodeName(m_sftp.root()) + '/';
            m_remoteBase = "/";
            InternetSetTrustHook([](const InternetPeerIdentity&) { return InternetTrust::Once; });
            break;
        }
        m_open = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, {}, {}, 0);
        m_connection = InternetConnectA(m_open, "127.0.0.1", port, user, password, service, INTERNET_FLAG_PASSIVE, 0);
        return m_connection != nullptr;
    }

    // Files "<stem>0<ext>", "<stem>1<ext>", ... of the given sizes on the source side (the
    // server's for a download, the local folder for an upload), queued to go to the other side;
    // their contents in `contents`.
    std::vector<TransferItem> queuedFiles(bool upload,
                                          int count,
                                          const std::function<qint64(int)>& sizeOf,
                                          std::map<QByteArray, QByteArray>& contents,
                                          const QByteArray& stem = "f",
                                          const QByteArray& ext = {})
    {
        const QByteArray from = upload ? local() : m_remoteRoot;
        const QByteArray sourceBase = upload ? local() : m_remoteBase;
        const QByteArray targetBase = upload ? m_remoteBase : local();
        const TransferDirection way = upload ? TransferDirection::Upload : TransferDirection::Download;
        std::vector<TransferItem> items;
        for (int i = 0; i < count; ++i) {
            const QByteArray name = stem + QByteArray::number(i) + ext;
            contents[name] = pattern(sizeOf(i), i);
            if (!writeRawFile(from + name, contents[name]))
                qWarning("cannot write %s", name.constData());
            items.push_back({way, sourceBase + name, targetBase + name, contents[name].size()});
        }
        return items;
    }
    std::vector<TransferItem>
    remoteFiles(int count, const std::function<qint64(int)>& sizeOf, std::map<QByteArray, QByteArray>& contents)
    {
        return queuedFiles(false, count, sizeOf, contents);
    }

    RunSummary runItems(ScriptHost& host,
                        std::vector<TransferItem> items,
                        int atOnce = 1,
                        std::function<void(TransferRun&)> onStart = {})
    {
        ProgressMeter meter;
        std::int64_t total = 0;
        for (const TransferItem& item : items)
            total += item.size;
        TransferRun run(m_connection, std::move(items), host, meter);
        run.setTransfersAtOnce(atOnce);
        if (onStart)
            onStart(run);
        const RunSummary summary = run.run(total);
        // The meter counted every byte of every file moved.
        if (summary.allDone())
            [&] { QCOMPARE(meter.runBytes(), host.total); }();
        return summary;
    }

    // Runs `items` four at once and presses Cancel 1.5 s in, as the window's wait hook does once
    // the transfers are under way; how long after the press the run stopped in `stoppedAfterMs`
    // (-1: it ended before).
    RunSummary runAndCancel(ScriptHost& host, std::vector<TransferItem> items, qint64& stoppedAfterMs)
    {
        TransferRun* running = nullptr;
        QElapsedTimer clock;
        qint64 cancelledAt = -1;
        InternetSetWaitHook([&] {
            if (cancelledAt < 0 && clock.elapsed() > 1500 && running) {
                cancelledAt = clock.elapsed();
                host.cancel = true;
                running->cancel();
            }
            return !host.cancel;
        });
        clock.start();
        const RunSummary summary = runItems(host, std::move(items), 4, [&](TransferRun& run) { running = &run; });
        InternetSetWaitHook(nullptr);
        stoppedAfterMs = cancelledAt < 0 ? -1 : clock.elapsed() - cancelledAt;
        return summary;
    }

private slots:
    void init()
    {
        setTransferRetryPauses({20, 20, 20});
        transferPreferences() = {};
    }

    void cleanup()
    {
        InternetCloseHandle(m_connection);
        InternetCloseHandle(m_open);
        m_connection = m_open = nullptr;
        InternetSetTrustHook(nullptr);
        m_py.stop();
        m_vs.stop();
        m_sftp.stop();
        m_sshd.stop();
        m_served.reset();
        InternetSetSettings(InternetSettings{});
        m_local.reset();
        setTransferRetryPauses({1000, 2000, 4000});
        InternetSetWaitHook(nullptr);
    }

    void folderTree_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<bool>("mlsd");
        QTest::addColumn<bool>("upload");
        QTest::addColumn<int>("atOnce");
        // MLSD follows links (RFC 3659), so a link to a folder is a folder there: the MLSD rows
        // have no links, the LIST rows show them. Four at once: the folders read over all four
        // connections, then the files.
        for (const int atOnce : {1, 4}) {
            const char* how = atOnce == 1 ? "" : ", four at once";
            QTest::addRow("pyftpdlib MLSD download%s", how) << Server::Pyftpdlib << true << false << atOnce;
            QTest::addRow("pyftpdlib LIST download%s", how) << Server::Pyftpdlib << false << false << atOnce;
            QTest::addRow("pyftpdlib upload%s", how) << Server::Pyftpdlib << true << true << atOnce;
            QTest::addRow("vsftpd download%s", how) << Server::Vsftpd << false << false << atOnce;
            QTest::addRow("vsftpd upload%s", how) << Server::Vsftpd << false << true << atOnce;
            QTest::addRow("sftp download%s", how) << Server::Sftp << false << false << atOnce;
            QTest::addRow("sftp upload%s", how) << Server::Sftp << false << true << atOnce;
        }
    }

    // A whole tree, both ways: every file byte for byte, empty folders made, a link to a file
    // copied as its content, a link to a folder not followed; the run's total counts every file.
    void folderTree()
    {
        QFETCH(Server, server);
        QFETCH(bool, mlsd);
        QFETCH(bool, upload);
        QFETCH(int, atOnce);
        PyFtpServer::Options options;
        options.mlsd = mlsd;
        QVERIFY(start(server, options));
        const QByteArray sourceRoot = (upload ? local() : m_remoteRoot) + "site/";
        const QByteArray targetRoot = (upload ? m_remoteRoot : local()) + "site/";
        const auto files = makeTree(sourceRoot, server == Server::Sftp);
        const bool links = !(mlsd && !upload);
        if (links) {
            QVERIFY(::symlink("top.bin", (sourceRoot + "link to file").constData()) == 0);
            QVERIFY(::symlink("with space", (sourceRoot + "link to folder").constData()) == 0);
        }
        const std::int64_t mtime = 1500000000;
        const timespec times[2] = {{mtime, 0}, {mtime, 0}};
        QVERIFY(::utimensat(AT_FDCWD, (sourceRoot + "top.bin").constData(), times, AT_SYMLINK_NOFOLLOW) == 0);

        ScriptHost host;
        const QByteArray source = upload ? local() + "site" : m_remoteBase + "site";
        const QByteArray target = upload ? m_remoteBase + "site" : local() + "site";
        const RunSummary summary =
            runItems(host,
                     {{upload ? TransferDirection::Upload : TransferDirection::Download, source, target, 0, true}},
                     atOnce);
        QVERIFY2(summary.allDone(), qPrintable(host.log.join(QLatin1Char('\n'))));

        auto expected = withoutLinks(treeOf(sourceRoot));
        if (links)
            expected["link to file"] = expected["top.bin"];
        const auto copied = treeOf(targetRoot);
        for (const auto& [rel, content] : expected) {
            QVERIFY2(copied.count(rel), rel.constData());
            QVERIFY2(copied.at(rel) == content, rel.constData());
        }
        QCOMPARE(copied.size(), expected.size());
        if (links)
            QVERIFY(host.log.contains(QStringLiteral(" > Not following the link to a folder: ") +
                                      QString::fromUtf8(source + "/link to folder")));
        qint64 bytes = 0;
        for (const auto& [rel, content] : files)
            bytes += content.size();
        QCOMPARE(host.total, bytes + (links ? files.at("top.bin").size() : 0));
        QCOMPARE(summary.moved, int(files.size()) + (links ? 1 : 0));
        // The modification time goes with the file where the other side can keep it (vsftpd cannot
        // be told one).
        if (!(upload && server == Server::Vsftpd)) {
            struct stat st;
            QVERIFY(::stat((targetRoot + "top.bin").constData(), &st) == 0);
            QCOMPARE(std::int64_t(st.st_mtim.tv_sec), mtime);
        }
    }

    void replaceAnswers_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<bool>("upload");
        QTest::addColumn<ReplaceAnswer>("answer");
        QTest::addColumn<bool>("targetNewer");
        QTest::addColumn<QByteArray>("expectedTarget"); ///< "source", "old", or "resumed"
        for (const bool upload : {false, true}) {
            const char* way = upload ? "upload" : "download";
            const Server s = Server::Pyftpdlib;
            QTest::addRow("%s overwrite", way)
                << s << upload << ReplaceAnswer::Overwrite << false << QByteArray("source");
            QTest::addRow("%s skip", way) << s << upload << ReplaceAnswer::Skip << false << QByteArray("old");
            QTest::addRow("%s newer source", way)
                << s << upload << ReplaceAnswer::OverwriteIfNewer << false << QByteArray("source");
            QTest::addRow("%s newer target", way)
                << s << upload << ReplaceAnswer::OverwriteIfNewer << true << QByteArray("old");
            QTest::addRow("%s resume", way) << s << upload << ReplaceAnswer::Resume << false << QByteArray("resumed");
            QTest::addRow("%s rename", way) << s << upload << ReplaceAnswer::Rename << false << QByteArray("old");
        }
        QTest::addRow("sftp upload overwrite")
            << Server::Sftp << true << ReplaceAnswer::Overwrite << false << QByteArray("source");
        QTest::addRow("sftp download resume")
            << Server::Sftp << false << ReplaceAnswer::Resume << false << QByteArray("resumed");
    }

    // Each answer to an existing target, with both files shown in the question; "apply to the
    // rest" answers the second existing target without asking.
    void replaceAnswers()
    {
        QFETCH(Server, server);
        QFETCH(bool, upload);
        QFETCH(ReplaceAnswer, answer);
        QFETCH(bool, targetNewer);
        QFETCH(QByteArray, expectedTarget);
        QVERIFY(start(server));
        const QByteArray from = upload ? local() : m_remoteRoot;
        const QByteArray to = upload ? m_remoteRoot : local();
        const QByteArray content = pattern(50000, 7);
        // The old target is the first 20,000 bytes, so Resume can continue it.
        const QByteArray old = content.left(20000);
        for (const char* name : {"a.bin", "b.bin"}) {
            QVERIFY(writeRawFile(from + name, content));
            QVERIFY(writeRawFile(to + name, old));
            const std::int64_t sourceTime = targetNewer ? 1500000000 : 1600000000;
            const std::int64_t targetTime = targetNewer ? 1600000000 : 1500000000;
            const timespec s[2] = {{sourceTime, 0}, {sourceTime, 0}};
            const timespec t[2] = {{targetTime, 0}, {targetTime, 0}};
            QVERIFY(::utimensat(AT_FDCWD, (from + name).constData(), s, 0) == 0);
            QVERIFY(::utimensat(AT_FDCWD, (to + name).constData(), t, 0) == 0);
        }
        ScriptHost host;
        host.answers.push_back({answer, false, true, {}});
        const QByteArray sourceBase = upload ? local() : m_remoteBase;
        const QByteArray targetBase = upload ? m_remoteBase : local();
        const TransferDirection way = upload ? TransferDirection::Upload : TransferDirection::Download;
        const RunSummary summary = runItems(host,
                                            {{way, sourceBase + "a.bin", targetBase + "a.bin", content.size()},
                                             {way, sourceBase + "b.bin", targetBase + "b.bin", content.size()}});
        QCOMPARE(int(host.questions.size()), 1);
        const ReplaceQuestion& q = host.questions.front();
        QCOMPARE(q.source.size, content.size());
        QCOMPARE(q.target.size, old.size());
        QVERIFY(q.resumeOffered);
        QCOMPARE(q.proposedName, QByteArray("a (1).bin"));
        QVERIFY(summary.failed.empty());
        for (const char* name : {"a.bin", "b.bin"}) {
            const QByteArray now = bytesOf(to + name);
            if (expectedTarget == "old")
                QCOMPARE(now, old);
            else
                QCOMPARE(now, content);
        }
        if (answer == ReplaceAnswer::Rename) {
            QCOMPARE(bytesOf(to + "a (1).bin"), content);
            QCOMPARE(bytesOf(to + "b (1).bin"), content);
        }
        if (expectedTarget == "resumed" && server == Server::Pyftpdlib) {
            const QString verb = upload ? QStringLiteral("APPE") : QStringLiteral("REST");
            QVERIFY2(countOf(m_py.commands(), verb) + countOf(m_py.commands(), QStringLiteral("REST")) >= 2,
                     qPrintable(m_py.commands().join(QLatin1Char('\n'))));
        }
    }

    void uploadKeepsMode_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<int>("atOnce");
        QTest::addColumn<bool>("straight"); ///< the server cannot set a mode: the files go straight
        QTest::addColumn<bool>("foreign");  ///< the old files are not the server user's to overwrite
        for (const int atOnce : {1, 4}) {
            const char* how = atOnce == 1 ? "" : ", four at once";
            QTest::addRow("pyftpdlib%s", how) << Server::Pyftpdlib << atOnce << false << false;
            // Anonymous sessions never get SITE CHMOD from vsftpd.
            QTest::addRow("vsftpd%s", how) << Server::Vsftpd << atOnce << true << false;
            QTest::addRow("asyncssh%s", how) << Server::Sftp << atOnce << false << false;
            QTest::addRow("OpenSSH%s", how) << Server::Sshd << atOnce << false << false;
        }
        QTest::addRow("vsftpd, files of another user") << Server::Vsftpd << 1 << true << true;
    }

    // Uploads over existing files of modes 0600, 0755, 0640 and 0700: each new file has the old
    // one's mode, through the temporary file where the server sets modes, else by a plain
    // overwrite that the log tells; no temporary file stays.
    void uploadKeepsMode()
    {
        QFETCH(Server, server);
        QFETCH(int, atOnce);
        QFETCH(bool, straight);
        QFETCH(bool, foreign);
        QVERIFY(start(server));
        const mode_t modes[] = {0600, 0755, 0640, 0700};
        std::map<QByteArray, QByteArray> contents;
        const auto items = queuedFiles(
            true, 4, [](int i) { return 3000 + i; }, contents, "conf", ".ini");
        // The old files belong to the server's user, as its own uploads would (vsftpd's anonymous
        // sessions run as a user of their own).
        struct stat folder;
        QVERIFY(::stat(m_remoteRoot.constData(), &folder) == 0);
        for (int i = 0; i < 4; ++i) {
            const QByteArray path = m_remoteRoot + "conf" + QByteArray::number(i) + ".ini";
            QVERIFY(writeRawFile(path, "old"));
            QVERIFY(::chmod(path.constData(), modes[i]) == 0);
            if (!foreign)
                QVERIFY(::chown(path.constData(), folder.st_uid, folder.st_gid) == 0);
        }
        transferPreferences().upload = ReplaceAnswer::Overwrite;
        ScriptHost host;
        const RunSummary summary = runItems(host, items, atOnce);
        if (foreign) {
            // vsftpd can neither set the mode nor overwrite: the file all may read goes through a
            // temporary file with the server's mode (and the log says so); the others stay as
            // they were rather than become readable.
            QCOMPARE(int(summary.failed.size()), 3);
            for (int i = 0; i < 4; ++i) {
                const QByteArray name = "conf" + QByteArray::number(i) + ".ini";
                QCOMPARE(bytesOf(m_remoteRoot + name), i == 1 ? contents[name] : QByteArray("old"));
                QCOMPARE(modeOf(QFile::decodeName(m_remoteRoot + name)) & 0777, i == 1 ? mode_t(0644) : modes[i]);
            }
            QCOMPARE(host.log.filter(QStringLiteral("takes the server's mode instead of 755")).size(), 1);
            return;
        }
        QVERIFY2(summary.allDone(), qPrintable(host.log.join(QLatin1Char('\n'))));
        QCOMPARE(treeOf(m_remoteRoot), contents);
        for (int i = 0; i < 4; ++i) {
            const QString path = QFile::decodeName(m_remoteRoot + "conf" + QByteArray::number(i) + ".ini");
            QCOMPARE(modeOf(path) & 0777, modes[i]);
        }
        const QStringList told = host.log.filter(QStringLiteral("uploading straight to the target"));
        QVERIFY2(told.isEmpty() != straight, qPrintable(host.log.join(QLatin1Char('\n'))));
    }

    void breakBetweenRenames_data()
    {
        QTest::addColumn<int>("atOnce");
        QTest::addColumn<QString>("back"); ///< when the server takes logins again after the break
        for (const int atOnce : {1, 4}) {
            const char* how = atOnce == 1 ? "" : ", four at once";
            QTest::addRow("back at once%s", how) << atOnce << QStringLiteral("at once");
            QTest::addRow("back after the file failed%s", how) << atOnce << QStringLiteral("later");
            QTest::addRow("never back%s", how) << atOnce << QStringLiteral("never");
        }
    }

    // SFTP uploads over existing files, the old file moved aside before the new one takes its
    // name; the connection breaks at the third rename of the run (one at a time: between the
    // first file's renames). On the next connection the new file is put in place, once and
    // without sending it again, and later files still go through temporary names. When the server
    // comes back only after the file failed, it is put right before the next file; when it never
    // does, no file is lost: the end message says where the old copy is.
    void breakBetweenRenames()
    {
        QFETCH(int, atOnce);
        QFETCH(QString, back);
        QTemporaryDir flags;
        const QString down = flags.path() + QStringLiteral("/down");
        SftpServer::Options options;
        options.dropAtRename = 3;
        if (back != QLatin1String("at once"))
            options.downFile = down;
        QVERIFY(start(Server::Sftp, {}, options));
        const int count = atOnce == 1 ? 2 : 8;
        std::map<QByteArray, QByteArray> contents;
        const auto items = queuedFiles(
            true, count, [](int i) { return 5000 + i; }, contents, "keep", ".txt");
        std::map<QByteArray, QByteArray> old;
        for (const auto& [name, content] : contents) {
            old[name] = "old " + name;
            QVERIFY(writeRawFile(m_remoteRoot + name, old[name]));
        }
        transferPreferences().upload = ReplaceAnswer::Overwrite;
        ScriptHost host;
        if (back == QLatin1String("later")) {
            host.onLog = [&](const QString& line) {
                if (line.contains(QLatin1String("could not be put in place")))
                    QFile::remove(down);
            };
        }
        const RunSummary summary = runItems(host, items, atOnce);
        const QString log = host.log.join(QLatin1Char('\n'));
        QVERIFY2(m_sftp.log().contains(QStringLiteral("DROP")), qPrintable(log));
        if (back != QLatin1String("never")) {
            QVERIFY2(summary.allDone(), qPrintable(log + QLatin1Char('\n') + runSummaryText(summary)));
            QCOMPARE(treeOf(m_remoteRoot), contents);
            // Nothing was sent twice, and nothing went without a temporary name.
            QVERIFY2(host.log.filter(QStringLiteral("straight")).isEmpty(), qPrintable(log));
            QSet<QString> temporaries;
            for (const QString& line :
                 m_sftp.log().filter(QRegularExpression(QStringLiteral("^OPEN /\\.larkspan-.*\\.part$"))))
                temporaries.insert(line);
            QCOMPARE(int(temporaries.size()), count);
            if (back == QLatin1String("later"))
                QCOMPARE(host.log.filter(QStringLiteral("The new file is in place now")).size(), 1);
            return;
        }
        // Four at once, a lane whose connection lives may put it right before its next file.
        if (summary.allDone()) {
            QVERIFY(atOnce > 1);
            QCOMPARE(treeOf(m_remoteRoot), contents);
            QCOMPARE(host.log.filter(QStringLiteral("The new file is in place now")).size(), 1);
            return;
        }
        // No file is lost: each target has its new or its old content, or the end message names
        // where the old one is.
        const QString text = runSummaryText(summary);
        QSet<QByteArray> kept;
        QRegularExpressionMatchIterator asides =
            QRegularExpression(QStringLiteral("/(\\.larkspan-[0-9a-z]+\\.old)")).globalMatch(text);
        while (asides.hasNext())
            kept.insert(bytesOf(m_remoteRoot + asides.next().captured(1).toUtf8()));
        QVERIFY2(!kept.isEmpty(), qPrintable(text + QLatin1Char('\n') + log));
        for (const auto& [name, content] : contents) {
            const QByteArray now = bytesOf(m_remoteRoot + name);
            QVERIFY2(now == content || now == old[name] || kept.contains(old[name]), name.constData());
        }
        if (atOnce == 1) {
            // Between the first file's renames: its old copy is aside, its name empty.
            QCOMPARE(bytesOf(m_remoteRoot + "keep0.txt"), QByteArray("<missing>"));
            QVERIFY(kept.contains(old["keep0.txt"]));
        }
    }

    // A download whose data connection breaks twice continues by itself from what arrived, to a
    // file identical to the server's; each new try is in the log.
    void downloadBrokenTwiceResumes()
    {
        PyFtpServer::Options options;
        options.dropAfterBytes = 400 * 1024;
        QVERIFY(start(Server::Pyftpdlib, options));
        const QByteArray content = pattern(1000 * 1024, 3);
        QVERIFY(writeRawFile(m_remoteRoot + "big.bin", content));
        ScriptHost host;
        const RunSummary summary = runItems(
            host, {{TransferDirection::Download, m_remoteBase + "big.bin", local() + "big.bin", content.size()}});
        QVERIFY2(summary.allDone(), qPrintable(host.log.join(QLatin1Char('\n'))));
        QCOMPARE(bytesOf(local() + "big.bin"), content);
        QCOMPARE(host.log.filter(QStringLiteral("trying again")).size(), 2);
        QCOMPARE(treeOf(local()).size(), std::size_t(1)); // no partial file left
    }

    // A download that fails keeps what arrived in a hidden partial file; a later run (as after a
    // new start of the program) continues from it with REST, and only the rest crosses the line.
    void resumeInALaterRun()
    {
        PyFtpServer::Options options;
        options.dropAfterBytes = 300 * 1024;
        QVERIFY(start(Server::Pyftpdlib, options));
        const QByteArray content = pattern(700 * 1024, 4);
        QVERIFY(writeRawFile(m_remoteRoot + "big.bin", content));
        const timespec listed[2] = {{1600000000, 0}, {1600000000, 0}};
        QVERIFY(::utimensat(AT_FDCWD, (m_remoteRoot + "big.bin").constData(), listed, 0) == 0);
        QVERIFY(writeRawFile(local() + "big.bin", "old"));
        transferPreferences().download = ReplaceAnswer::Overwrite;
        setTransferRetryPauses({});
        {
            ScriptHost host;
            const RunSummary summary = runItems(
                host, {{TransferDirection::Download, m_remoteBase + "big.bin", local() + "big.bin", content.size()}});
            QCOMPARE(int(summary.failed.size()), 1);
            QCOMPARE(bytesOf(local() + "big.bin"), QByteArray("old"));
        }
        // The partial file, its record and the old target.
        const auto withPartial = treeOf(local());
        QCOMPARE(withPartial.size(), std::size_t(3));
        const auto partial = withPartial.begin();
        QVERIFY(partial->first.startsWith(".larkspan-") && partial->first.endsWith(".part"));
        QCOMPARE(partial->second, content.left(300 * 1024));

        // The same file again, the server's fault gone.
        InternetCloseHandle(m_connection);
        InternetCloseHandle(m_open);
        const quint16 port = m_py.port();
        m_py.stop();
        m_connection = m_open = nullptr;
        const QByteArray root = m_remoteRoot;
        options.dropAfterBytes = -1;
        const auto keep = std::make_unique<QTemporaryDir>();
        // The server again (the same port, login and path: the same source) on a new root, with
        // the same file and time.
        PyFtpServer again;
        options.port = port;
        QVERIFY(again.start(options));
        const QByteArray newRoot = QFile::encodeName(again.root()) + '/';
        QVERIFY(writeRawFile(newRoot + "big.bin", content));
        struct stat st;
        QVERIFY(::stat((local() + partial->first).constData(), &st) == 0);
        m_open = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, {}, {}, 0);
        m_connection = InternetConnectA(m_open,
                                        "127.0.0.1",
                                        again.port(),
                                        again.user(),
                                        again.password(),
                                        INTERNET_SERVICE_FTP,
                                        INTERNET_FLAG_PASSIVE,
                                        0);
        QVERIFY(m_connection);
        // The same modification time as before, so the partial file is the same version's.
        Q_UNUSED(root);
        ScriptHost host;
        const timespec t[2] = {{1600000000, 0}, {1600000000, 0}};
        QVERIFY(::utimensat(AT_FDCWD, (newRoot + "big.bin").constData(), t, 0) == 0);
        const RunSummary summary =
            runItems(host, {{TransferDirection::Download, "/big.bin", local() + "big.bin", content.size()}});
        QVERIFY2(summary.allDone(), qPrintable(host.log.join(QLatin1Char('\n'))));
        QVERIFY(host.log.contains(QStringLiteral(" > Resuming at byte 307200.")));
        QVERIFY(again.commands().contains(QStringLiteral("REST 307200")));
        QCOMPARE(bytesOf(local() + "big.bin"), content);
        QCOMPARE(treeOf(local()).size(), std::size_t(1));
        again.stop();
    }

    // While a download arrives, its file is readable by its owner only; the finished file takes
    // the old target's mode without setuid and setgid.
    void modesWhileArrivingAndAfter()
    {
        QVERIFY(start(Server::Pyftpdlib));
        const QByteArray content = pattern(2 * 1024 * 1024, 5);
        QVERIFY(writeRawFile(m_remoteRoot + "big.bin", content));
        QVERIFY(writeRawFile(local() + "big.bin", "old"));
        QVERIFY(::chmod((local() + "big.bin").constData(), 04750) == 0);
        transferPreferences().download = ReplaceAnswer::Overwrite;
        ScriptHost host;
        QList<mode_t> seen;
        host.onProgress = [&] {
            for (const auto& [name, bytes] : treeOf(local())) {
                if (name.startsWith(".larkspan-")) {
                    struct stat st;
                    if (::stat((local() + name).constData(), &st) == 0)
                        seen << (st.st_mode & 07777);
                }
            }
        };
        const RunSummary summary = runItems(
            host, {{TransferDirection::Download, m_remoteBase + "big.bin", local() + "big.bin", content.size()}});
        QVERIFY(summary.allDone());
        QVERIFY(!seen.isEmpty());
        for (const mode_t mode : seen)
            QCOMPARE(mode, mode_t(0600));
        QCOMPARE(modeOf(QFile::decodeName(local() + "big.bin")), mode_t(0750));
        QCOMPARE(bytesOf(local() + "big.bin"), content);
    }

    // A hash that differs from the server's is a failure that keeps the old target.
    void hashMismatch()
    {
        PyFtpServer::Options options;
        options.wrongHash = true;
        QVERIFY(start(Server::Pyftpdlib, options));
        QVERIFY(writeRawFile(m_remoteRoot + "a.bin", pattern(5000, 6)));
        QVERIFY(writeRawFile(local() + "a.bin", "old"));
        transferPreferences().download = ReplaceAnswer::Overwrite;
        ScriptHost host;
        const RunSummary summary =
            runItems(host, {{TransferDirection::Download, m_remoteBase + "a.bin", local() + "a.bin", 5000}});
        QCOMPARE(int(summary.failed.size()), 1);
        QVERIFY(summary.failed.front().reason.contains(QStringLiteral("SHA-256")));
        QCOMPARE(bytesOf(local() + "a.bin"), QByteArray("old"));
        QCOMPARE(treeOf(local()).size(), std::size_t(1));
        QVERIFY(!runSummaryText(summary).contains(QStringLiteral("completed")));
    }

    void changedSinceListed_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<qint64>("listed");
        // vsftpd tells the length as the data starts; pyftpdlib does not, so its size is asked.
        QTest::addRow("pyftpdlib grew") << Server::Pyftpdlib << qint64(100);
        QTest::addRow("pyftpdlib shrank") << Server::Pyftpdlib << qint64(90000);
        QTest::addRow("vsftpd grew") << Server::Vsftpd << qint64(100);
        QTest::addRow("vsftpd shrank") << Server::Vsftpd << qint64(90000);
        QTest::addRow("sftp grew") << Server::Sftp << qint64(100);
    }

    // A file whose size changed after it was listed (and queued with the listed size) arrives as
    // the server has it now, not failed by a size check against the old listing.
    void changedSinceListed()
    {
        QFETCH(Server, server);
        QFETCH(qint64, listed);
        QVERIFY(start(server));
        const QByteArray content = pattern(50000, 9);
        QVERIFY(writeRawFile(m_remoteRoot + "a.bin", content));
        ScriptHost host;
        ProgressMeter meter; // the run's total is the listed size: the meter cannot be right here
        TransferRun run(m_connection,
                        {{TransferDirection::Download, m_remoteBase + "a.bin", local() + "a.bin", listed}},
                        host,
                        meter);
        const RunSummary summary = run.run(listed);
        QCOMPARE(summary.moved, 1);
        QVERIFY2(summary.failed.empty(), qPrintable(host.log.join(QLatin1Char('\n'))));
        QCOMPARE(bytesOf(local() + "a.bin"), content);
        if (server == Server::Pyftpdlib)
            QCOMPARE(countOf(m_py.commands(), QStringLiteral("SIZE")), 1);
    }

    void changedWhileArriving_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<int>("atOnce");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("dropAfter"); ///< the server cuts each transfer after this (-1: never)
        // In parts, two connections take four parts: the last two start after the file was
        // replaced. Over one connection, each break continues in the file the server has then.
        // pyftpdlib replaces the file itself after 512 KiB sent; for vsftpd the test does, at the
        // run's first painting of the figures. (The SFTP test server breaks off once the reads
        // asked for pass a size, which a slow client may reach before any data came.)
        QTest::addRow("pyftpdlib, in parts") << Server::Pyftpdlib << 4 << qint64(6 * 1024 * 1024 + 7) << qint64(-1);
        QTest::addRow("pyftpdlib, continued after breaks")
            << Server::Pyftpdlib << 1 << qint64(2560 * 1024) << qint64(1024 * 1024);
        QTest::addRow("vsftpd, in parts") << Server::Vsftpd << 4 << qint64(6 * 1024 * 1024 + 7) << qint64(-1);
    }

    // The server replaces a file with a new version of the same size while it is being fetched
    // in pieces (parts at once, or continued after breaks): the file that arrives is the new
    // version whole, with its time, never the two versions glued together; the log says why it
    // came again.
    void changedWhileArriving()
    {
        QFETCH(Server, server);
        QFETCH(int, atOnce);
        QFETCH(qint64, size);
        QFETCH(qint64, dropAfter);
        PyFtpServer::Options options;
        options.dropAfterBytes = dropAfter;
        options.maxConnections = atOnce > 1 ? 2 : 0;
        options.replaceAfter = "524288:/f0";
        QVERIFY(start(server, options));
        setTransferPartsMinimum(1024 * 1024);
        const QByteArray before = pattern(size, 1), after = pattern(size, 2);
        QVERIFY(writeRawFile(m_remoteRoot + "f0", before));
        QVERIFY(writeRawFile(m_remoteRoot + "f0.next", after));
        const timespec oldTime[2] = {{1500000000, 0}, {1500000000, 0}};
        const timespec newTime[2] = {{1600000000, 0}, {1600000000, 0}};
        QVERIFY(::utimensat(AT_FDCWD, (m_remoteRoot + "f0").constData(), oldTime, 0) == 0);
        QVERIFY(::utimensat(AT_FDCWD, (m_remoteRoot + "f0.next").constData(), newTime, 0) == 0);
        ScriptHost host;
        if (server != Server::Pyftpdlib) {
            host.onProgress = [&] {
                if (QFile::exists(QFile::decodeName(m_remoteRoot + "f0.next")))
                    QVERIFY(::rename((m_remoteRoot + "f0.next").constData(), (m_remoteRoot + "f0").constData()) == 0);
            };
        }
        const RunSummary summary =
            runItems(host, {{TransferDirection::Download, m_remoteBase + "f0", local() + "f0", size}}, atOnce);
        setTransferPartsMinimum(32LL * 1024 * 1024);
        // It was replaced.
        QVERIFY2(!QFile::exists(QFile::decodeName(m_remoteRoot + "f0.next")),
                 qPrintable(host.log.join(QLatin1Char('\n'))));
        QVERIFY2(summary.allDone(), qPrintable(host.log.join(QLatin1Char('\n'))));
        QVERIFY2(bytesOf(local() + "f0") == after, "the file that arrived is not the new version whole");
        struct stat st;
        QVERIFY(::stat((local() + "f0").constData(), &st) == 0);
        QCOMPARE(std::int64_t(st.st_mtim.tv_sec), std::int64_t(1600000000));
        QCOMPARE(host.log.filter(QStringLiteral("changed on the server while it arrived")).size(), 1);
        QCOMPARE(treeOf(local()).size(), std::size_t(1)); // no partial file left
    }

    void manyFilesAtOnce_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<bool>("upload");
        for (const bool upload : {false, true}) {
            const char* way = upload ? "upload" : "download";
            QTest::addRow("pyftpdlib %s", way) << Server::Pyftpdlib << upload;
            QTest::addRow("vsftpd %s", way) << Server::Vsftpd << upload;
            QTest::addRow("sftp %s", way) << Server::Sftp << upload;
        }
    }

    // 50 files, four at a time over four connections: each arrives byte for byte, with no
    // temporary file left; each file is logged once with its lines together; the meter counts
    // every byte once; more than one connection did the work.
    void manyFilesAtOnce()
    {
        QFETCH(Server, server);
        QFETCH(bool, upload);
        QVERIFY(start(server));
        const QByteArray to = upload ? m_remoteRoot : local();
        std::map<QByteArray, QByteArray> contents;
        // Empty, small and a few larger files, so that the connections finish out of order.
        const auto items = queuedFiles(
            upload,
            50,
            [](int i) { return i == 0 ? 0 : (i % 10 == 3 ? 600 * 1024 + i : (i * 7919) % 40000); },
            contents,
            "file ",
            ".bin");
        if (server == Server::Pyftpdlib)
            m_py.clearCommands();
        ScriptHost host;
        const RunSummary summary = runItems(host, items, 4);
        QVERIFY2(summary.allDone(), qPrintable(host.log.join(QLatin1Char('\n'))));
        QCOMPARE(summary.moved, 50);
        QCOMPARE(treeOf(to), contents);
        const QString interleaved = interleavedFile(
            host.log, upload ? QStringLiteral(" > Uploading from: ") : QStringLiteral(" > Downloading from: "));
        QVERIFY2(interleaved.isEmpty(), qPrintable(interleaved + QLatin1Char('\n') + host.log.join(QLatin1Char('\n'))));
        QCOMPARE(host.log.filter(QStringLiteral(" > OK")).size(), 50);
        QVERIFY(host.messages.isEmpty());
        if (server == Server::Pyftpdlib) {
            // The session's connection and three more, each logged in once.
            QCOMPARE(countOf(m_py.commands(), QStringLiteral("USER")), 3);
            QCOMPARE(countOf(m_py.commands(), upload ? QStringLiteral("STOR") : QStringLiteral("RETR")), 50);
        }
    }

    // A server that takes two connections from the program: the run goes on over those two, says
    // so once, and no file fails.
    void fewerConnectionsAccepted()
    {
        PyFtpServer::Options options;
        options.maxConnections = 2;
        QVERIFY(start(Server::Pyftpdlib, options));
        std::map<QByteArray, QByteArray> contents;
        const auto items = remoteFiles(
            12, [](int i) { return 30000 + i; }, contents);
        ScriptHost host;
        const RunSummary summary = runItems(host, items, 4);
        QVERIFY2(summary.allDone(), qPrintable(host.log.join(QLatin1Char('\n'))));
        QCOMPARE(treeOf(local()), contents);
        QCOMPARE(host.log.filter(QStringLiteral("took no further connection")).size(), 1);
        QCOMPARE(countOf(m_py.commands(), QStringLiteral("RETR")), 12);
    }

    void listingBounds_data()
    {
        QTest::addColumn<bool>("mlsd");
        QTest::addColumn<int>("atOnce");
        QTest::addColumn<bool>("acrossFolders"); ///< three listings that fit alone, not together
        for (const bool mlsd : {true, false}) {
            for (const int atOnce : {1, 4}) {
                const char* form = mlsd ? "MLSD" : "LIST";
                QTest::addRow("%s, one listing too long, %d at once", form, atOnce) << mlsd << atOnce << false;
                QTest::addRow("%s, three listings past the run's bound, %d at once", form, atOnce)
                    << mlsd << atOnce << true;
            }
        }
    }

    // What a run keeps of listings is bounded: a folder whose listing is longer than the
    // transport's limit, or whose entries would take the run past what it keeps of all its
    // listings, fails with its reason; nothing of it is kept, and the rest of the run goes on.
    void listingBounds()
    {
        QFETCH(bool, mlsd);
        QFETCH(int, atOnce);
        QFETCH(bool, acrossFolders);
        PyFtpServer::Options options;
        options.mlsd = mlsd;
        const QStringList big = acrossFolders ? QStringList{"/site/b1", "/site/b2", "/site/b3"} : QStringList{"/site/big"};
        for (const QString& folder : big)
            options.generatedListings[folder] = acrossFolders ? 220 * 1000 : 3 * 1024 * 1024;
        QVERIFY(start(Server::Pyftpdlib, options));
        for (const QString& folder : big)
            QVERIFY(mkdirs(m_remoteRoot + QFile::encodeName(folder.mid(1))));
        QVERIFY(mkdirs(m_remoteRoot + "site/small"));
        QVERIFY(writeRawFile(m_remoteRoot + "site/top.bin", pattern(5000, 1)));
        QVERIFY(writeRawFile(m_remoteRoot + "site/small/a.bin", pattern(7000, 2)));

        const InternetSettings saved = InternetGetSettings();
        InternetSettings limited = saved;
        limited.listingLimitBytes = 1024 * 1024;
        InternetSetSettings(limited);
        setTransferListingBudget(acrossFolders ? 1024 * 1024 : 256LL * 1024 * 1024);
        ScriptHost host;
        TransferRun* running = nullptr;
        if (acrossFolders) {
            // The made-up files do not exist: the walk is what is looked at.
            host.onRunStarted = [&] {
                host.cancel = true;
                running->cancel();
            };
        }
        const RunSummary summary =
            runItems(host,
                     {{TransferDirection::Download, m_remoteBase + "site", local() + "site", 0, true}},
                     atOnce,
                     [&](TransferRun& run) { running = &run; });
        InternetSetSettings(saved);
        setTransferListingBudget(256LL * 1024 * 1024);

        const QString log = host.log.join(QLatin1Char('\n'));
        QStringList failedFolders;
        for (const RunSummary::Failure& f : summary.failed) {
            failedFolders << QString::fromUtf8(f.item.source);
            const QString reason = acrossFolders ? QStringLiteral("more entries than it keeps at once (1 MiB); this "
                                                                  "folder was left out")
                                                 : QStringLiteral("its listing is longer than 1 MiB");
            QVERIFY2(f.reason.contains(reason), qPrintable(f.reason));
            QVERIFY2(log.contains(QStringLiteral(" > The folder could not be read: \"%1\": ")
                                      .arg(QString::fromUtf8(f.item.source)) + f.reason),
                     qPrintable(log));
        }
        if (!acrossFolders) {
            QCOMPARE(failedFolders, QStringList({QStringLiteral("/site/big/")}));
            QCOMPARE(summary.moved, 2);
            QCOMPARE(bytesOf(local() + "site/top.bin"), pattern(5000, 1));
            QCOMPARE(bytesOf(local() + "site/small/a.bin"), pattern(7000, 2));
            QCOMPARE(treeOf(local() + "site/big/").size(), std::size_t(0));
            QVERIFY(runSummaryText(summary).contains(QStringLiteral("its listing is longer than 1 MiB")));
            return;
        }
        // One of the three fits (which one is read first depends on the connections); the
        // others are left out.
        QCOMPARE(failedFolders.size(), 2);
        for (const QString& folder : failedFolders)
            QVERIFY(big.contains(folder.chopped(1)));
        QVERIFY(summary.cancelled);
    }

    void commandsPerSmallFile_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<bool>("upload");
        QTest::addRow("pyftpdlib download") << Server::Pyftpdlib << false;
        QTest::addRow("vsftpd download") << Server::Vsftpd << false;
        QTest::addRow("pyftpdlib upload") << Server::Pyftpdlib << true;
        QTest::addRow("vsftpd upload") << Server::Vsftpd << true;
    }

    // A run of many small files over one connection asks the server only what each file needs:
    // its time and its data for a download, whether it is there, its data and its size for an
    // upload (each question is a round trip, which for small files is most of their time). Old
    // partial files of a download's targets go, also those of files after the first in the
    // folder, which is read once for the whole run.
    void commandsPerSmallFile()
    {
        QFETCH(Server, server);
        QFETCH(bool, upload);
        QVERIFY(start(server));
        constexpr int kFiles = 30;
        std::map<QByteArray, QByteArray> contents;
        std::vector<TransferItem> items = queuedFiles(upload, kFiles, [](int) { return 4096; }, contents);
        // Leftovers of earlier downloads to two of the targets, from other sources.
        const QByteArray stale[] = {partialFileName({"ftp://someone@elsewhere:21", "/f0", 1, 1, "f0"}),
                                    partialFileName({"ftp://someone@elsewhere:21", "/f17", 1, 1, "f17"})};
        if (!upload) {
            for (const QByteArray& name : stale) {
                QVERIFY(writeRawFile(local() + name, "old bytes"));
                QVERIFY(writeRawFile(local() + partialRecordName(name), "old record"));
                QVERIFY(::chmod((local() + name).constData(), 0600) == 0);
            }
        }
        const qsizetype before = server == Server::Vsftpd ? m_vs.commands().size() : m_py.commands().size();
        ScriptHost host;
        const RunSummary summary = runItems(host, std::move(items));
        QVERIFY2(summary.allDone(), qPrintable(host.log.join(QLatin1Char('\n'))));
        const QStringList commands = (server == Server::Vsftpd ? m_vs.commands() : m_py.commands()).mid(before);
        const QString sent = commands.join(QLatin1Char('\n'));
        const QByteArray copies = upload ? m_remoteRoot : local();
        for (const auto& [name, bytes] : contents)
            QVERIFY2(bytesOf(copies + name) == bytes, name.constData());
        // One data connection and one transfer per file, and per file only: a download's time
        // (MDTM); an upload's target there or not (MDTM, SIZE), the size stored (SIZE) and the
        // temporary file renamed (RNFR, RNTO) and its time set (MFMT, or vsftpd's MDTM with a
        // time); where the server offers it (pyftpdlib), the hash check (HASH). The rest once per
        // run.
        QCOMPARE(countOf(commands, upload ? QStringLiteral("STOR") : QStringLiteral("RETR")), kFiles);
        QCOMPARE(countOf(commands, QStringLiteral("EPSV")) + countOf(commands, QStringLiteral("PASV")), kFiles);
        if (!upload) {
            QCOMPARE(countOf(commands, QStringLiteral("MDTM")), kFiles);
            QVERIFY2(countOf(commands, QStringLiteral("SIZE")) == 0, qPrintable(sent));
        }
        const int offered = server == Server::Pyftpdlib ? 1 : 0;
        const int perFile = (upload ? 8 : 3) + offered;
        QVERIFY2(commands.size() <= perFile * kFiles + 3, qPrintable(sent));
        if (!upload) {
            for (const QByteArray& name : stale) {
                QVERIFY2(!QFile::exists(QFile::decodeName(local() + name)), name.constData());
                QVERIFY2(!QFile::exists(QFile::decodeName(local() + partialRecordName(name))), name.constData());
            }
            QCOMPARE(treeOf(local()).size(), contents.size()); // nothing partial left
        }
    }

    void silentFurtherConnections_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<int>("atOnce");
        QTest::addColumn<bool>("cancelAfterFiles"); ///< Cancel is pressed once every file is there
        for (const int atOnce : {1, 4}) {
            QTest::addRow("download, %d at once", atOnce) << false << atOnce << false;
            QTest::addRow("upload, %d at once", atOnce) << true << atOnce << false;
            QTest::addRow("download, %d at once, Cancel after the files", atOnce) << false << atOnce << true;
        }
    }

    // A server that takes further connections but never greets them: the run ends as soon as
    // its files are done over the connection it has, without waiting out the connect timeout of
    // the others, and a Cancel once every file is there leaves a finished run.
    void silentFurtherConnections()
    {
        QFETCH(bool, upload);
        QFETCH(int, atOnce);
        QFETCH(bool, cancelAfterFiles);
        PyFtpServer::Options options;
        options.greetOnly = 1;
        QVERIFY(start(Server::Pyftpdlib, options));
        const QByteArray to = upload ? m_remoteRoot : local();
        std::map<QByteArray, QByteArray> contents;
        const auto items = queuedFiles(
            upload, 8, [](int i) { return 20000 + i; }, contents);
        ScriptHost host;
        TransferRun* running = nullptr;
        InternetSetWaitHook([&] {
            const bool allThere = std::all_of(contents.begin(), contents.end(), [&](const auto& file) {
                return ::access((to + file.first).constData(), F_OK) == 0;
            });
            if (cancelAfterFiles && running && allThere && !host.cancel) {
                host.cancel = true;
                running->cancel();
            }
            return !host.cancel;
        });
        QElapsedTimer clock;
        clock.start();
        const RunSummary summary = runItems(host, items, atOnce, [&](TransferRun& run) { running = &run; });
        const qint64 elapsed = clock.elapsed();
        InternetSetWaitHook(nullptr);
        QVERIFY2(summary.allDone(), qPrintable(host.log.join(QLatin1Char('\n'))));
        QCOMPARE(treeOf(to), contents);
        QVERIFY(host.messages.isEmpty());
        // The further connections were given up, not refused by the server.
        QVERIFY(host.log.filter(QStringLiteral("took no further connection")).isEmpty());
        QVERIFY2(elapsed < InternetGetSettings().connectTimeoutMs * 3 / 4,
                 "the run waited for connections that never logged in");
    }

    // Four at once with every target there already: one question is asked, and its "apply to
    // the rest" also answers the files whose lanes were about to ask.
    void replaceQuestionAtOnce()
    {
        QVERIFY(start(Server::Pyftpdlib));
        std::map<QByteArray, QByteArray> contents;
        const auto items = remoteFiles(
            8, [](int) { return 20000; }, contents);
        for (const auto& [name, content] : contents)
            QVERIFY(writeRawFile(local() + name, "old"));
        ScriptHost host;
        host.answers.push_back({ReplaceAnswer::Overwrite, false, true, {}});
        const RunSummary summary = runItems(host, items, 4);
        QVERIFY2(summary.allDone(), qPrintable(host.log.join(QLatin1Char('\n'))));
        QCOMPARE(int(host.questions.size()), 1);
        QCOMPARE(treeOf(local()), contents);
    }

    void cancelInQuestion_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<int>("atOnce");
        QTest::addColumn<bool>("windowCancel"); ///< the question's Cancel also counts as the window's
        for (const bool upload : {false, true}) {
            for (const int atOnce : {1, 4}) {
                const char* way = upload ? "upload" : "download";
                QTest::addRow("%s, %d at once", way, atOnce) << upload << atOnce << true;
                QTest::addRow("%s, %d at once, run's own Cancel", way, atOnce) << upload << atOnce << false;
            }
        }
    }

    // A folder whose eight sub-folders each hold a file that exists on the other side: Cancel on
    // the first question ends the run; no further question is shown, nothing is replaced, and
    // the run tells the Cancel once.
    void cancelInQuestion()
    {
        QFETCH(bool, upload);
        QFETCH(int, atOnce);
        QFETCH(bool, windowCancel);
        QVERIFY(start(Server::Pyftpdlib));
        const QByteArray from = (upload ? local() : m_remoteRoot) + "site/";
        const QByteArray to = (upload ? m_remoteRoot : local()) + "site/";
        for (int i = 0; i < 8; ++i) {
            const QByteArray sub = "d" + QByteArray::number(i) + "/";
            QVERIFY(mkdirs(from + sub) && mkdirs(to + sub));
            QVERIFY(writeRawFile(from + sub + "f.bin", pattern(30000, i)));
            QVERIFY(writeRawFile(to + sub + "f.bin", "old"));
        }
        ScriptHost host;
        host.cancelPresses = windowCancel;
        InternetSetWaitHook([&host] { return !host.cancel; });
        const QByteArray source = upload ? local() + "site" : m_remoteBase + "site";
        const QByteArray target = upload ? m_remoteBase + "site" : local() + "site";
        const RunSummary summary = runItems(
            host, {{upload ? TransferDirection::Upload : TransferDirection::Download, source, target, 0, true}}, atOnce);
        InternetSetWaitHook(nullptr);
        QCOMPARE(int(host.questions.size()), 1);
        QVERIFY(summary.cancelled);
        QCOMPARE(host.messages, QStringList({QStringLiteral("Opertion Canceled.")}));
        QCOMPARE(summary.moved, 0);
        for (int i = 0; i < 8; ++i)
            QCOMPARE(bytesOf(to + "d" + QByteArray::number(i) + "/f.bin"), QByteArray("old"));
    }

    void downloadInParts_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<qint64>("dropAfter"); ///< pyftpdlib cuts each data connection after this (-1: never)
        QTest::addRow("pyftpdlib") << Server::Pyftpdlib << qint64(-1);
        QTest::addRow("pyftpdlib, every part broken once") << Server::Pyftpdlib << qint64(1024 * 1024);
        QTest::addRow("vsftpd") << Server::Vsftpd << qint64(-1);
        QTest::addRow("asyncssh") << Server::Sftp << qint64(-1);
        QTest::addRow("OpenSSH") << Server::Sshd << qint64(-1);
    }

    // One large file alone in its run is fetched in four parts at once, each started where it
    // begins (REST) and continued where a break left it; the result is byte for byte the
    // server's, the meter counted it once, and no partial file stays. Over SFTP each part has an
    // SSH connection of its own: four logins.
    void downloadInParts()
    {
        QFETCH(Server, server);
        QFETCH(qint64, dropAfter);
        PyFtpServer::Options options;
        options.dropAfterBytes = dropAfter;
        QVERIFY(start(server, options));
        setTransferPartsMinimum(1024 * 1024);
        std::map<QByteArray, QByteArray> contents;
        const auto items = remoteFiles(
            1, [](int) { return 6 * 1024 * 1024 + 7; }, contents);
        ScriptHost host;
        const RunSummary summary = runItems(host, items, 4);
        setTransferPartsMinimum(32LL * 1024 * 1024);
        QVERIFY2(summary.allDone(), qPrintable(host.log.join(QLatin1Char('\n'))));
        QCOMPARE(treeOf(local()), contents);
        QCOMPARE(host.log.filter(QStringLiteral("parts at once")).size(), 1);
        if (server == Server::Sftp)
            QCOMPARE(m_sftp.log().filter(QStringLiteral("PASSWORD user accepted")).size(), 4);
        if (server == Server::Sshd)
            QCOMPARE(m_sshd.log().filter(QStringLiteral("Accepted publickey")).size(), 4);
        if (server == Server::Pyftpdlib) {
            const QStringList commands = m_py.commands();
            QCOMPARE(commands.filter(QRegularExpression(QStringLiteral("^REST [1-9]"))).size() >= 3, true);
            QCOMPARE(countOf(commands, QStringLiteral("RETR")), dropAfter < 0 ? 4 : 4 + 4);
        }
    }

    // Cancel while a file comes in four parts (the server stalls each after 64 KiB): every part
    // stops, one message tells it, and neither the old target nor anything partial is touched.
    void cancelInParts()
    {
        PyFtpServer::Options options;
        options.stallSeconds = 30;
        QVERIFY(start(Server::Pyftpdlib, options));
        setTransferPartsMinimum(1024 * 1024);
        std::map<QByteArray, QByteArray> contents;
        const auto items = remoteFiles(
            1, [](int) { return 8 * 1024 * 1024; }, contents);
        QVERIFY(writeRawFile(local() + "f0", "old"));
        transferPreferences().download = ReplaceAnswer::Overwrite;
        ScriptHost host;
        qint64 stoppedAfter = -1;
        const RunSummary summary = runAndCancel(host, items, stoppedAfter);
        setTransferPartsMinimum(32LL * 1024 * 1024);
        QVERIFY(stoppedAfter >= 0);
        QVERIFY2(stoppedAfter < 10000, "the run did not stop at Cancel");
        QVERIFY(summary.cancelled);
        QCOMPARE(host.messages, QStringList({QStringLiteral("Opertion Canceled.")}));
        QCOMPARE(treeOf(local()), (std::map<QByteArray, QByteArray>{{"f0", "old"}}));
    }

    void cancelWithFourInFlight_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addRow("download") << false;
        QTest::addRow("upload") << true;
    }

    // Cancel while four transfers are in flight (the server stalls each after 64 KiB): every one
    // stops at once, no temporary or partial file stays on either side, one message tells it,
    // and every file stays in the queue.
    void cancelWithFourInFlight()
    {
        QFETCH(bool, upload);
        PyFtpServer::Options options;
        options.stallSeconds = 30;
        QVERIFY(start(Server::Pyftpdlib, options));
        const QByteArray to = upload ? m_remoteRoot : local();
        std::map<QByteArray, QByteArray> contents;
        const auto items = queuedFiles(
            upload, 6, [](int) { return 2 * 1024 * 1024; }, contents, "big", ".bin");
        QVERIFY(writeRawFile(to + "big0.bin", "old"));
        transferPreferences().download = transferPreferences().upload = ReplaceAnswer::Overwrite;
        ScriptHost host;
        qint64 stoppedAfter = -1;
        const RunSummary summary = runAndCancel(host, items, stoppedAfter);
        QVERIFY(stoppedAfter >= 0);
        QVERIFY2(stoppedAfter < 10000, "the run did not stop at Cancel");
        QVERIFY(summary.cancelled);
        QCOMPARE(host.messages, QStringList({QStringLiteral("Opertion Canceled.")}));
        QCOMPARE(host.log.filter(QStringLiteral(" > Canceled!")).size(), 4);
        QCOMPARE(int(summary.left.size()), 6);
        QCOMPARE(summary.moved, 0);
        // Nothing of the run stays: the old target is whole, no temporary or partial file.
        const auto target = treeOf(to);
        for (const auto& [name, content] : target)
            QVERIFY2(!name.startsWith(".larkspan-"), name.constData());
        QCOMPARE(bytesOf(to + "big0.bin"), QByteArray("old"));
        if (!upload)
            QCOMPARE(target.size(), std::size_t(1));
    }

    void smallFilesInBatches_data()
    {
        QTest::addColumn<bool>("openssh");
        QTest::addColumn<int>("atOnce");
        for (const bool openssh : {false, true}) {
            for (const int atOnce : {1, 4, 8})
                QTest::addRow("%s, %d at once", openssh ? "OpenSSH" : "asyncssh", atOnce) << openssh << atOnce;
        }
    }

    // 200 small files down and up over SFTP, which go in batches: byte for byte, each file with
    // its own log lines and " > OK" (one at a time: in the queue's order), no temporary file
    // left, over the session's one login.
    void smallFilesInBatches()
    {
        QFETCH(bool, openssh);
        QFETCH(int, atOnce);
        QVERIFY(start(openssh ? Server::Sshd : Server::Sftp));
        const auto sizeOf = [](int i) { return 10 * 1024 + i * 7; };
        std::map<QByteArray, QByteArray> down;
        const auto downItems = remoteFiles(200, sizeOf, down);
        ScriptHost host;
        RunSummary summary = runItems(host, downItems, atOnce);
        QVERIFY2(summary.allDone(), qPrintable(host.log.join(QLatin1Char('\n'))));
        QCOMPARE(summary.moved, 200);
        QCOMPARE(treeOf(local()), down);
        QCOMPARE(host.log.filter(QStringLiteral(" > OK")).size(), 200);
        const QStringList from = host.log.filter(QStringLiteral(" > Downloading from: "));
        QCOMPARE(from.size(), 200);
        if (atOnce == 1) {
            for (int i = 0; i < 200; ++i)
                QVERIFY2(from[i].contains(QStringLiteral("/f%1, to:").arg(i)), qPrintable(from[i]));
        }

        std::map<QByteArray, QByteArray> up;
        const auto upItems = queuedFiles(true, 200, sizeOf, up, "u", ".txt");
        ScriptHost upHost;
        summary = runItems(upHost, upItems, atOnce);
        QVERIFY2(summary.allDone(), qPrintable(upHost.log.join(QLatin1Char('\n'))));
        QCOMPARE(upHost.log.filter(QStringLiteral(" > OK")).size(), 200);
        const auto served = treeOf(m_remoteRoot);
        for (const auto& [name, content] : up)
            QVERIFY2(served.count(name) && served.at(name) == content, name.constData());
        for (const auto& [name, content] : served)
            QVERIFY2(!name.startsWith(".larkspan-"), name.constData());
        QCOMPARE(served.size(), std::size_t(400));
        const int logins = openssh ? int(m_sshd.log().filter(QStringLiteral("Accepted publickey")).size())
                                   : int(m_sftp.log().filter(QStringLiteral("PASSWORD user accepted")).size());
        QCOMPARE(logins, 1);
    }

    void cancelInABatch_data()
    {
        cancelWithFourInFlight_data();
    }

    // Cancel while batches of small files are in flight (the server stalls each after 64 KiB):
    // the run stops at once, no file stands under its target's name half-written, no temporary
    // or partial file stays on either side, and every file not done stays in the queue.
    void cancelInABatch()
    {
        QFETCH(bool, upload);
        SftpServer::Options options;
        options.stallSeconds = 1;
        QVERIFY(start(Server::Sftp, {}, options));
        const QByteArray to = upload ? m_remoteRoot : local();
        std::map<QByteArray, QByteArray> contents;
        const auto items = queuedFiles(
            upload, 12, [](int i) { return 100 * 1024 + i; }, contents, "small", ".bin");
        ScriptHost host;
        qint64 stoppedAfter = -1;
        const RunSummary summary = runAndCancel(host, items, stoppedAfter);
        QVERIFY(stoppedAfter >= 0);
        QVERIFY2(stoppedAfter < 10000, "the run did not stop at Cancel");
        QVERIFY(summary.cancelled);
        QCOMPARE(host.messages, QStringList({QStringLiteral("Opertion Canceled.")}));
        // A file done before the Cancel (the server stalls each for a second) is whole.
        QCOMPARE(int(summary.left.size()) + summary.moved, 12);
        QVERIFY(summary.moved < 3);
        int whole = 0;
        for (const auto& [name, content] : treeOf(to)) {
            if (name.startsWith("small")) {
                QVERIFY2(contents.count(name) && content == contents.at(name), name.constData());
                ++whole;
            }
        }
        QCOMPARE(whole, summary.moved);
        // The removals the cancelled batch queued go out with the session's next request, and
        // this server takes them once the stalls before them are over (it takes its requests one
        // after the other).
        bool clean = false;
        for (int wait = 0; wait < 200 && !clean; ++wait) {
            QHash<QByteArray, int> names;
            QVERIFY(FtpGetFolderModesA(m_connection, m_remoteBase, names));
            const auto tree = treeOf(to);
            clean = std::none_of(
                tree.begin(), tree.end(), [](const auto& e) { return e.first.startsWith(".larkspan-"); });
            if (!clean)
                QTest::qWait(100);
        }
        QVERIFY(clean);
    }

    // One of four connections breaks in the middle of its file: that file continues where its data
    // stopped and arrives whole; the others go on and are not tried again.
    void oneConnectionDrops()
    {
        PyFtpServer::Options options;
        options.dropAfterBytes = 400 * 1024;
        QVERIFY(start(Server::Pyftpdlib, options));
        std::map<QByteArray, QByteArray> contents;
        // Only the first is long enough for its data connection to be cut (twice).
        const auto items = remoteFiles(
            8, [](int i) { return i == 0 ? 1000 * 1024 : 100 * 1024; }, contents);
        ScriptHost host;
        const RunSummary summary = runItems(host, items, 4);
        QVERIFY2(summary.allDone(), qPrintable(host.log.join(QLatin1Char('\n'))));
        QCOMPARE(treeOf(local()), contents);
        QCOMPARE(host.log.filter(QStringLiteral("trying again")).size(), 2);
        // Eight files and the two new tries of the first.
        QCOMPARE(countOf(m_py.commands(), QStringLiteral("RETR")), 10);
    }
};

QTEST_GUILESS_MAIN(TestTransferRun)
#include "test_transferrun.moc"
