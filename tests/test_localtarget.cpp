// The local side of a download run against real servers on 127.0.0.1 (pyftpdlib with its fault
// switches, vsftpd), one and four transfers at once: what a neighbour puts where the hidden partial
// file goes (a FIFO, a file of another user, planted bytes, a stale-looking name) is never used,
// written, waited on or removed; a partial file is continued only from its own source; a link in
// the local path is never followed; two entries with one target are never a race; trees deeper
// than any real one are either transferred or told; a size check tells what arrived.

#include "session/wininet.h"
#include "support/filetools.h"
#include "support/ftpservers.h"
#include "support/runhost.h"
#include "transfer/localfile.h"
#include "transfer/localtarget.h"
#include "transfer/transferrun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

constexpr std::int64_t kServerTime = 1600000000;
constexpr uid_t kNeighbour = 65534;

bool setTime(const QByteArray& path, std::int64_t time)
{
    const timespec t[2] = {{time_t(time), 0}, {time_t(time), 0}};
    return ::utimensat(AT_FDCWD, path.constData(), t, AT_SYMLINK_NOFOLLOW) == 0;
}

QByteArray bytesAt(const QByteArray& path)
{
    return fileBytes(QFile::decodeName(path));
}

// The names in `folder`, sorted.
QList<QByteArray> namesIn(const QByteArray& folder)
{
    QList<QByteArray> names;
    DIR* d = ::opendir(folder.constData());
    if (!d)
        return names;
    for (int i = 0; i < 100000; ++i) {
        const dirent* e = ::readdir(d);
        if (!e)
            break;
        const QByteArray name(e->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool makeFolders(const QByteArray& path)
{
    return QDir().mkpath(QFile::decodeName(path));
}

// What a neighbour, or an earlier download, left where the partial file of a download goes (in
// this order: the foreign kinds first, the files of the user's own last).
enum class Planted
{
    Fifo,             ///< a FIFO of another user: opening it for writing would wait for ever
    OpenFile,         ///< an empty 0666 file of another user, to read the download as it arrives
    ForeignBytes,     ///< another user's 0600 file holding bytes, to be taken as resume data
    OwnWithoutRecord, ///< the user's own 0600 file of bytes, without a record of its source
    StaleLookalike,   ///< another user's file named like a partial of another version
    OwnRecorded,      ///< the program's own partial file of the same source: it is continued
    OwnWrongMode,     ///< the user's own partial file and record, but readable by others (0644)
    OwnHardLink,      ///< a second link to a file of the user's elsewhere, with a right record
};

} // namespace

class TestLocalTarget : public QObject
{
    Q_OBJECT

    PyFtpServer m_py;
    VsftpdServer m_vs;
    HINTERNET m_open = nullptr;
    HINTERNET m_connection = nullptr;
    std::unique_ptr<QTemporaryDir> m_local;
    QByteArray m_remoteRoot; ///< the server's files on disk, with a closing "/"
    QByteArray m_remoteBase; ///< the same folder as the server names it

    QByteArray local() const
    {
        return QFile::encodeName(m_local->path()) + '/';
    }

    bool connectTo(quint16 port, const QByteArray& user, const QByteArray& password)
    {
        InternetCloseHandle(m_connection);
        if (!m_open)
            m_open = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, {}, {}, 0);
        m_connection =
            InternetConnectA(m_open, "127.0.0.1", port, user, password, INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
        return m_connection != nullptr;
    }

    bool startPy(const PyFtpServer::Options& options = {})
    {
        if (!m_py.start(options))
            return false;
        m_remoteRoot = QFile::encodeName(m_py.root()) + '/';
        m_remoteBase = "/";
        return connectTo(m_py.port(), m_py.user(), m_py.password());
    }

    bool startVsftpd()
    {
        if (!m_vs.start())
            return false;
        m_remoteRoot = QFile::encodeName(m_vs.uploadDir()) + '/';
        m_remoteBase = "/upload/";
        return connectTo(m_vs.port(), m_vs.user(), "guest@example.org");
    }

    // A file on the server (its time set), queued for download to `target` (a name in local()).
    TransferItem remoteFile(const QByteArray& rel, const QByteArray& content, const QByteArray& target = {})
    {
        if (!makeFolders(folderPart(m_remoteRoot + rel)) || !writeRawFile(m_remoteRoot + rel, content) ||
            !setTime(m_remoteRoot + rel, kServerTime))
            qWarning("cannot write %s", rel.constData());
        return {TransferDirection::Download,
                m_remoteBase + rel,
                local() + (target.isEmpty() ? rel : target),
                std::int64_t(content.size())};
    }

    RunSummary runItems(RecordingHost& host, std::vector<TransferItem> items, int atOnce)
    {
        ProgressMeter meter;
        std::int64_t total = 0;
        for (const TransferItem& item : items)
            total += item.size;
        TransferRun run(m_connection, std::move(items), host, meter);
        run.setTransfersAtOnce(atOnce);
        return run.run(total);
    }

    // The name of the partial file a download of `remotePath` (`size` bytes, at kServerTime)
    // into local() `target` uses over the current connection.
    QByteArray partialName(const QByteArray& remotePath, std::int64_t size, const QByteArray& target)
    {
        QByteArray server;
        if (!InternetQueryServer(m_connection, server))
            return {};
        return partialFileName({server, remotePath, size, kServerTime, target});
    }

    // Small files beside the one under test, so that four connections have work at once.
    std::vector<TransferItem> withCompany(TransferItem item, std::map<QByteArray, QByteArray>& expected)
    {
        std::vector<TransferItem> items{std::move(item)};
        for (int i = 0; i < 3; ++i) {
            const QByteArray name = "small" + QByteArray::number(i);
            expected[name] = fixtureBytes(20000 + i, quint32(10 + i));
            items.push_back(remoteFile(name, expected[name]));
        }
        return items;
    }

private slots:
    void init()
    {
        setTransferRetryPauses({20, 20, 20});
        transferPreferences() = {};
        m_local = std::make_unique<QTemporaryDir>();
    }

    void cleanup()
    {
        InternetCloseHandle(m_connection);
        InternetCloseHandle(m_open);
        m_connection = m_open = nullptr;
        m_py.stop();
        m_vs.stop();
        m_local.reset();
        setTransferRetryPauses({1000, 2000, 4000});
        setTransferDepthLimit(512);
    }

    void neighbourAtPartialName_data()
    {
        QTest::addColumn<Planted>("planted");
        QTest::addColumn<int>("atOnce");
        for (const int atOnce : {1, 4}) {
            const char* how = atOnce == 1 ? "" : ", four at once";
            QTest::addRow("FIFO%s", how) << Planted::Fifo << atOnce;
            QTest::addRow("another user's open file%s", how) << Planted::OpenFile << atOnce;
            QTest::addRow("another user's planted bytes%s", how) << Planted::ForeignBytes << atOnce;
            QTest::addRow("own bytes without a record%s", how) << Planted::OwnWithoutRecord << atOnce;
            QTest::addRow("another user's stale-looking partial%s", how) << Planted::StaleLookalike << atOnce;
            QTest::addRow("own partial of the same source%s", how) << Planted::OwnRecorded << atOnce;
            QTest::addRow("own partial readable by others%s", how) << Planted::OwnWrongMode << atOnce;
            QTest::addRow("a hard link to an own file%s", how) << Planted::OwnHardLink << atOnce;
        }
    }

    // Whatever sits under the partial file's name (or one like it) is never opened for writing,
    // waited on, taken as resume data or removed when it is not the program's own: the download
    // arrives whole beside it. A file of the user's own is continued only with its record, mode
    // 0600 and one link (a second link's other file is never written); otherwise it makes way.
    void neighbourAtPartialName()
    {
        QFETCH(Planted, planted);
        QFETCH(int, atOnce);
        QVERIFY(startPy());
        const QByteArray content = fixtureBytes(300 * 1024, 3);
        std::map<QByteArray, QByteArray> expected{{"big.bin", content}};
        const auto items = withCompany(remoteFile("big.bin", content), expected);
        QByteArray name = partialName("/big.bin", content.size(), "big.bin");
        if (planted == Planted::StaleLookalike)
            name = name.left(name.indexOf('-', 10) + 1) + "0123456789abcdef.part";
        const QByteArray path = local() + name;
        const QByteArray plantedBytes =
            planted >= Planted::OwnRecorded ? content.left(1000) : QByteArray("planted by a neighbour");
        QTemporaryDir elsewhere;
        const QByteArray original = QFile::encodeName(elsewhere.path()) + "/own file";
        int reader = -1;
        switch (planted) {
        case Planted::Fifo:
            QVERIFY(::mkfifo(path.constData(), 0666) == 0);
            // A reader, so that a program that opens it for writing goes on rather than hangs.
            reader = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            QVERIFY(reader >= 0);
            break;
        case Planted::OpenFile:
            QVERIFY(writeRawFile(path, {}));
            break;
        case Planted::ForeignBytes:
        case Planted::OwnWithoutRecord:
        case Planted::StaleLookalike:
        case Planted::OwnRecorded:
        case Planted::OwnWrongMode:
            QVERIFY(writeRawFile(path, plantedBytes));
            break;
        case Planted::OwnHardLink:
            QVERIFY(writeRawFile(original, plantedBytes));
            QVERIFY(::chmod(original.constData(), 0600) == 0);
            QVERIFY(::link(original.constData(), path.constData()) == 0);
            break;
        }
        if (planted >= Planted::OwnRecorded) {
            QByteArray server;
            QVERIFY(InternetQueryServer(m_connection, server));
            const QByteArray record = local() + partialRecordName(name);
            QVERIFY(writeRawFile(record, partialRecord({server, "/big.bin", content.size(), kServerTime, "big.bin"})));
            QVERIFY(::chmod(record.constData(), 0600) == 0);
        }
        // A second link is not the program's file (it made none): it is left alone, as another
        // user's file is.
        const bool foreign = planted < Planted::OwnWithoutRecord || planted == Planted::StaleLookalike ||
                             planted == Planted::OwnHardLink;
        const mode_t mode = planted == Planted::OpenFile || planted == Planted::Fifo ? 0666
                            : planted == Planted::OwnWrongMode                       ? 0644
                                                                                     : 0600;
        QVERIFY(::chmod(path.constData(), mode) == 0);
        if (foreign)
            QVERIFY(::chown(path.constData(), kNeighbour, kNeighbour) == 0);
        struct stat before;
        QVERIFY(::lstat(path.constData(), &before) == 0);

        RecordingHost host;
        const RunSummary summary = runItems(host, items, atOnce);
        if (reader >= 0)
            ::close(reader);
        QVERIFY2(summary.allDone(), qPrintable(host.logText()));
        const QStringList resumed = host.log.filter(QStringLiteral("Resuming"));
        if (planted == Planted::OwnRecorded)
            QCOMPARE(resumed, QStringList{QStringLiteral(" > Resuming at byte 1000.")});
        else
            QVERIFY2(resumed.isEmpty(), qPrintable(host.logText()));
        if (planted == Planted::OwnHardLink)
            QCOMPARE(bytesAt(original), plantedBytes);
        for (const auto& [file, bytes] : expected)
            QCOMPARE(bytesAt(local() + file), bytes);
        QList<QByteArray> names;
        for (const auto& [file, bytes] : expected)
            names << file;
        if (foreign) {
            // The neighbour's entry is there as it was: same file, kind, owner and mode, no byte
            // added.
            names << name;
            if (planted == Planted::OwnHardLink)
                names << partialRecordName(name);
            struct stat after;
            QVERIFY(::lstat(path.constData(), &after) == 0);
            QCOMPARE(after.st_ino, before.st_ino);
            QCOMPARE(after.st_mode, before.st_mode);
            QCOMPARE(after.st_uid, before.st_uid);
            QCOMPARE(after.st_size, before.st_size);
            if (planted != Planted::Fifo && planted != Planted::OpenFile)
                QCOMPARE(bytesAt(path), plantedBytes);
        }
        std::sort(names.begin(), names.end());
        QCOMPARE(namesIn(local()), names);
        if (foreign && planted != Planted::StaleLookalike)
            QCOMPARE(host.log.filter(QStringLiteral("taken by a file not made by this program")).size(), 1);
    }

    void partialFromAnotherSource_data()
    {
        QTest::addColumn<QString>("source"); ///< where the second download comes from
        QTest::addColumn<int>("atOnce");
        for (const int atOnce : {1, 4}) {
            const char* how = atOnce == 1 ? "" : ", four at once";
            QTest::addRow("the same source%s", how) << QStringLiteral("same") << atOnce;
            QTest::addRow("another server%s", how) << QStringLiteral("server") << atOnce;
            QTest::addRow("another user%s", how) << QStringLiteral("user") << atOnce;
            QTest::addRow("another remote path%s", how) << QStringLiteral("path") << atOnce;
        }
    }

    // A download that broke off keeps what arrived with a record of its source; a later download
    // to the same target of a file of the same name, size and time continues it only when it comes
    // from that very source (server, port, user, remote path), else it starts over: two files are
    // never glued together.
    void partialFromAnotherSource()
    {
        QFETCH(QString, source);
        QFETCH(int, atOnce);
        PyFtpServer::Options faulty;
        faulty.dropAfterBytes = 300 * 1024;
        QVERIFY(startPy(faulty));
        const quint16 port = m_py.port();
        const QByteArray first = fixtureBytes(700 * 1024, 4);
        setTransferRetryPauses({});
        {
            RecordingHost host;
            const RunSummary summary = runItems(host, {remoteFile("flash.bin", first)}, atOnce);
            QCOMPARE(int(summary.failed.size()), 1);
        }
        const QByteArray part = partialName("/flash.bin", first.size(), "flash.bin");
        QCOMPARE(bytesAt(local() + part), first.left(300 * 1024));
        QCOMPARE(modeOf(QFile::decodeName(local() + part)), mode_t(0600));
        QCOMPARE(modeOf(QFile::decodeName(local() + partialRecordName(part))), mode_t(0600));

        // The second download: a file of the same size and time, from the source of the row.
        PyFtpServer::Options options;
        options.port = source == QLatin1String("server") ? 0 : port;
        QVERIFY(startPy(options));
        const QByteArray second = source == QLatin1String("same") ? first : fixtureBytes(700 * 1024, 5);
        TransferItem item =
            remoteFile(source == QLatin1String("path") ? "other/flash.bin" : "flash.bin", second, "flash.bin");
        if (source == QLatin1String("user"))
            QVERIFY(connectTo(m_py.port(), "anonymous", "guest@example.org"));
        std::map<QByteArray, QByteArray> expected{{"flash.bin", second}};
        RecordingHost host;
        m_py.clearCommands();
        const RunSummary summary = runItems(host, withCompany(item, expected), atOnce);
        QVERIFY2(summary.allDone(), qPrintable(host.logText()));
        QCOMPARE(bytesAt(local() + "flash.bin"), second);
        const bool resumed = source == QLatin1String("same");
        QCOMPARE(host.log.contains(QStringLiteral(" > Resuming at byte 307200.")), resumed);
        QCOMPARE(m_py.commands().contains(QStringLiteral("REST 307200")), resumed);
        // Nothing partial stays once the file is in place.
        QList<QByteArray> names;
        for (const auto& [file, bytes] : expected)
            names << file;
        QCOMPARE(namesIn(local()), names);
    }

    void linkInLocalPath_data()
    {
        QTest::addColumn<bool>("vsftpd");
        QTest::addColumn<QByteArray>("link"); ///< the local folder that is a link to elsewhere
        QTest::addColumn<int>("atOnce");
        for (const int atOnce : {1, 4}) {
            const char* how = atOnce == 1 ? "" : ", four at once";
            QTest::addRow("pyftpdlib sub-folder%s", how) << false << QByteArray("site/sub") << atOnce;
            QTest::addRow("pyftpdlib queued folder%s", how) << false << QByteArray("site") << atOnce;
            QTest::addRow("vsftpd sub-folder%s", how) << true << QByteArray("site/sub") << atOnce;
        }
    }

    // A remote folder downloaded where a folder of its path is already a symbolic link to elsewhere:
    // nothing goes through the link, that folder counts as failed with the reason, and its files
    // are not tried (not asked of the server), each failed with why; the rest arrives.
    void linkInLocalPath()
    {
        QFETCH(bool, vsftpd);
        QFETCH(QByteArray, link);
        QFETCH(int, atOnce);
        QVERIFY(vsftpd ? startVsftpd() : startPy());
        QVERIFY(makeFolders(m_remoteRoot + "site/sub/deeper"));
        for (const char* rel : {"site/a.txt", "site/sub/b.txt", "site/sub/deeper/c.txt"})
            QVERIFY(writeRawFile(m_remoteRoot + rel, QByteArray("content of ") + rel));
        QTemporaryDir elsewhere;
        const QByteArray outside = QFile::encodeName(elsewhere.path());
        QVERIFY(makeFolders(local() + "site"));
        if (link == "site")
            QVERIFY(::rmdir((local() + "site").constData()) == 0);
        QVERIFY(::symlink(outside.constData(), (local() + link).constData()) == 0);

        RecordingHost host;
        const RunSummary summary =
            runItems(host, {{TransferDirection::Download, m_remoteBase + "site", local() + "site", 0, true}}, atOnce);
        QVERIFY(!summary.allDone());
        QCOMPARE(namesIn(outside), QList<QByteArray>());
        const bool top = link == "site";
        QCOMPARE(summary.moved, top ? 0 : 1);
        if (!top)
            QCOMPARE(bytesAt(local() + "site/a.txt"), QByteArray("content of site/a.txt"));
        QStringList failed;
        for (const RunSummary::Failure& f : summary.failed) {
            failed << QString::fromUtf8(baseName(f.item.target));
            if (baseName(f.item.target) == baseName(link))
                QVERIFY2(f.reason.contains(QStringLiteral("symbolic link")), qPrintable(f.reason));
            else
                QVERIFY2(f.reason.startsWith(QStringLiteral("not tried: the folder")), qPrintable(f.reason));
        }
        failed.sort();
        const QStringList expected = top ? QStringList{QStringLiteral("a.txt"),
                                                       QStringLiteral("b.txt"),
                                                       QStringLiteral("c.txt"),
                                                       QStringLiteral("deeper"),
                                                       QStringLiteral("site"),
                                                       QStringLiteral("sub")}
                                         : QStringList{QStringLiteral("b.txt"),
                                                       QStringLiteral("c.txt"),
                                                       QStringLiteral("deeper"),
                                                       QStringLiteral("sub")};
        QCOMPARE(failed, expected);
        if (!vsftpd) {
            const QStringList retrieved = m_py.commands().filter(QStringLiteral("RETR"));
            QCOMPARE(retrieved.size(), top ? 0 : 1);
        }
        QVERIFY(runSummaryText(summary).contains(QStringLiteral("could not be created")));
    }

    void linkInPathOfALaterRun_data()
    {
        QTest::addColumn<int>("atOnce");
        QTest::addRow("one at a time") << 1;
        QTest::addRow("four at once") << 4;
    }

    // Files left in the queue from a folder's download (they keep the folder chosen for it), tried
    // again after a folder of their path became a link to elsewhere: nothing goes through the
    // link, each fails with the reason, and the server is not asked for them.
    void linkInPathOfALaterRun()
    {
        QFETCH(int, atOnce);
        QVERIFY(startPy());
        QTemporaryDir elsewhere;
        const QByteArray outside = QFile::encodeName(elsewhere.path());
        QVERIFY(makeFolders(local() + "site"));
        QVERIFY(::symlink(outside.constData(), (local() + "site/sub").constData()) == 0);
        std::vector<TransferItem> items;
        for (const char* rel : {"site/sub/b.txt", "site/sub/c.txt"}) {
            TransferItem item = remoteFile(rel, QByteArray("content of ") + rel);
            item.fromFolder = true;
            item.localRoot = local();
            items.push_back(item);
        }
        m_py.clearCommands();
        RecordingHost host;
        const RunSummary summary = runItems(host, items, atOnce);
        QCOMPARE(int(summary.failed.size()), 2);
        for (const RunSummary::Failure& f : summary.failed)
            QVERIFY2(f.reason.contains(QStringLiteral("cannot be used")) &&
                         f.reason.contains(QStringLiteral("symbolic link")),
                     qPrintable(f.reason));
        QCOMPARE(namesIn(outside), QList<QByteArray>());
        QCOMPARE(m_py.commands().filter(QStringLiteral("RETR")).size(), 0);
        // They stay in the queue with the folder they were chosen under.
        QCOMPARE(int(summary.left.size()), 2);
        for (const TransferItem& left : summary.left)
            QCOMPARE(left.localRoot, local());
    }

    void twoEntriesOneTarget_data()
    {
        QTest::addColumn<int>("atOnce");
        QTest::addColumn<bool>("asked"); ///< the replace question, else the preset Skip
        for (const int atOnce : {1, 4}) {
            const char* how = atOnce == 1 ? "" : ", four at once";
            QTest::addRow("asked%s", how) << atOnce << true;
            QTest::addRow("preset skip%s", how) << atOnce << false;
        }
    }

    // Two queued files of one name from two folders, into one local folder: the second finds the
    // first's file there and is the replace question (answered Overwrite) or its preset (Skip),
    // never a race: the target is exactly one of the two, nothing fails, nothing partial stays.
    void twoEntriesOneTarget()
    {
        QFETCH(int, atOnce);
        QFETCH(bool, asked);
        QVERIFY(startPy());
        const QByteArray one = fixtureBytes(4 * 1024 * 1024, 21);
        const QByteArray two = fixtureBytes(4 * 1024 * 1024, 22);
        std::vector<TransferItem> items{remoteFile("one/flash.bin", one, "flash.bin"),
                                        remoteFile("two/flash.bin", two, "flash.bin")};
        std::map<QByteArray, QByteArray> expected{{"flash.bin", asked ? two : one}};
        for (int i = 0; i < 4; ++i) {
            const QByteArray name = "other" + QByteArray::number(i);
            expected[name] = fixtureBytes(30000, quint32(30 + i));
            items.push_back(remoteFile(name, expected[name]));
        }
        if (!asked)
            transferPreferences().download = ReplaceAnswer::Skip;
        RecordingHost host;
        host.answers.push_back({ReplaceAnswer::Overwrite, false, false, {}});
        const RunSummary summary = runItems(host, items, atOnce);
        QVERIFY2(summary.failed.empty(), qPrintable(host.logText()));
        QCOMPARE(int(host.questions.size()), asked ? 1 : 0);
        if (asked) {
            QCOMPARE(host.questions.front().source.path, QByteArray("/two/flash.bin"));
            QCOMPARE(host.questions.front().target.size, std::int64_t(one.size()));
        }
        QCOMPARE(summary.skipped, asked ? 0 : 1);
        QCOMPARE(summary.moved, asked ? 6 : 5);
        QList<QByteArray> names;
        for (const auto& [file, bytes] : expected) {
            names << file;
            QCOMPARE(bytesAt(local() + file), bytes);
        }
        QCOMPARE(namesIn(local()), names);
    }

    void deepTree_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<int>("limit"); ///< the depth bound of the run (0: the program's own)
        QTest::addColumn<int>("atOnce");
        for (const int atOnce : {1, 4}) {
            for (const bool upload : {false, true}) {
                const char* way = upload ? "upload" : "download";
                const char* how = atOnce == 1 ? "" : ", four at once";
                QTest::addRow("%s of 70 levels%s", way, how) << upload << 0 << atOnce;
                QTest::addRow("%s past the bound%s", way, how) << upload << 40 << atOnce;
            }
        }
    }

    // A tree 70 folders deep goes whole, both ways; with the bound lowered below its depth, what
    // lies deeper counts as failed with the reason, and the run never says "completed".
    void deepTree()
    {
        QFETCH(bool, upload);
        QFETCH(int, limit);
        QFETCH(int, atOnce);
        QVERIFY(startPy());
        if (limit > 0)
            setTransferDepthLimit(limit);
        const QByteArray sourceRoot = (upload ? local() : m_remoteRoot) + "tree/";
        const QByteArray targetRoot = (upload ? m_remoteRoot : local()) + "tree/";
        QByteArray rel;
        QList<QByteArray> files;
        for (int level = 0; level <= 70; ++level) {
            if (level > 0)
                rel += "d/";
            if (level % 10 == 0 || (level >= 62 && level <= 66) || level == 70) {
                QVERIFY(makeFolders(sourceRoot + rel));
                files << rel + "f" + QByteArray::number(level);
                QVERIFY(writeRawFile(sourceRoot + files.back(), "level " + QByteArray::number(level)));
            }
        }
        RecordingHost host;
        const QByteArray base = upload ? local() : m_remoteBase;
        const QByteArray to = upload ? m_remoteBase : local();
        const RunSummary summary = runItems(
            host,
            {{upload ? TransferDirection::Upload : TransferDirection::Download, base + "tree", to + "tree", 0, true}},
            atOnce);
        int arrived = 0;
        for (const QByteArray& file : files) {
            const int level = file.mid(file.lastIndexOf('f') + 1).toInt();
            const bool within = limit == 0 || level <= limit;
            QCOMPARE(bytesAt(targetRoot + file) == "level " + QByteArray::number(level), within);
            arrived += within ? 1 : 0;
        }
        QCOMPARE(summary.moved, arrived);
        if (limit == 0) {
            QVERIFY2(summary.allDone(), qPrintable(host.logText()));
            return;
        }
        QVERIFY(!summary.allDone());
        QCOMPARE(int(summary.failed.size()), 1);
        QVERIFY2(summary.failed.front().reason.contains(QStringLiteral("deeper than 40 folders")),
                 qPrintable(summary.failed.front().reason));
        QVERIFY(runSummaryText(summary).contains(QStringLiteral("not transferred")));
    }

    void sizeCheckTellsWhatArrived_data()
    {
        QTest::addColumn<qint64>("listed");
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("atOnce");
        for (const int atOnce : {1, 4}) {
            const char* how = atOnce == 1 ? "" : ", four at once";
            QTest::addRow("more than listed%s", how)
                << qint64(10) << qint64(3000000)
                << QStringLiteral("3000000 bytes arrived, more than the 10 bytes the server gives as the file's size; "
                                  "the file was refused")
                << atOnce;
            QTest::addRow("less than listed%s", how)
                << qint64(5000000) << qint64(1000)
                << QStringLiteral("only 1000 of the 5000000 bytes the server gives as the file's size arrived; the "
                                  "file was refused")
                << atOnce;
        }
    }

    // A file listed at one size that the server sends at another, with no size of its own to tell
    // (SIZE refused): the failure says how much arrived and why it was refused, and the old
    // target stays.
    void sizeCheckTellsWhatArrived()
    {
        QFETCH(qint64, listed);
        QFETCH(qint64, sent);
        QFETCH(QString, reason);
        QFETCH(int, atOnce);
        PyFtpServer::Options options;
        options.refuse = {QStringLiteral("SIZE:*")};
        QVERIFY(startPy(options));
        std::vector<TransferItem> items;
        for (const char* name : {"a.bin", "b.bin"}) {
            TransferItem item = remoteFile(name, fixtureBytes(sent, 7));
            item.size = listed;
            items.push_back(item);
        }
        QVERIFY(writeRawFile(local() + "a.bin", "old"));
        transferPreferences().download = ReplaceAnswer::Overwrite;
        RecordingHost host;
        const RunSummary summary = runItems(host, items, atOnce);
        QCOMPARE(int(summary.failed.size()), 2);
        for (const RunSummary::Failure& f : summary.failed)
            QCOMPARE(f.reason, reason);
        QVERIFY(runSummaryText(summary).contains(reason));
        QCOMPARE(bytesAt(local() + "a.bin"), QByteArray("old"));
        QCOMPARE(namesIn(local()), QList<QByteArray>{"a.bin"});
    }

    // A named pipe chosen for upload is refused at once (opening it to read would wait for a
    // writer); a regular file opens.
    void uploadSourceOfAPipe()
    {
        QTemporaryDir dir;
        const QByteArray pipe = QFile::encodeName(dir.filePath(QStringLiteral("pipe")));
        QVERIFY(::mkfifo(pipe.constData(), 0600) == 0);
        UploadSource source;
        QVERIFY(!source.open(pipe));
        const QByteArray plain = QFile::encodeName(dir.filePath(QStringLiteral("plain")));
        QVERIFY(writeRawFile(plain, "abc"));
        QVERIFY(source.open(plain));
        QCOMPARE(source.length(), std::int64_t(3));
    }
};

QTEST_GUILESS_MAIN(TestLocalTarget)
#include "test_localtarget.moc"
