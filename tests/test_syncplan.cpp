// The synchronize planner without its window: the patterns left out, the rules of each mode and
// of a conflict, the record of the last synchronize, and the walk of both trees against real
// servers (several connections at once, a server that lists local time, Cancel in the middle).

#include "browse/syncplan.h"
#include "browse/syncwalk.h"
#include "session/sessionstate.h"
#include "shell/frmmain.h"
#include "support/filetools.h"
#include "support/ftpservers.h"
#include "support/inettools.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

using namespace larkspan;
using namespace larkspan::test;

// Qt Test stores table columns as QVariant, so SyncMode has to be a known metatype before
// modes_data() can add it as a column and modes() can fetch it.
Q_DECLARE_METATYPE(larkspan::SyncMode)

namespace
{

// Three days back, cut to a whole minute by the integer division: 1699740859 / 60 * 60 gives
// 1699740840. A listing that shows minutes then loses nothing of the time, and files stamped with
// it compare alike on both sides.
const qint64 kOld = (QDateTime::currentSecsSinceEpoch() - 3 * 86400) / 60 * 60;

// Writes a file with a chosen modification time, making its parent folders first. An existing file
// is replaced; false means a step failed.
bool put(const QString& path, const QByteArray& content, qint64 modified)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    // The file has to be closed before it is stamped: bytes still in QFile's buffer would be
    // written afterwards and move the time to now.
    file.close();
    const timespec times[2] = {{time_t(modified), 0}, {time_t(modified), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// A file entry as a listing gives it. The time is a start and a span in seconds: span 1 is known
// to the second, span 60 to the minute, so {960, 60} fits any second from 960 to 1019.
CompareEntry file(const char* name, qint64 size, qint64 modified, qint64 span = 1)
{
    return {name, false, size, {modified, span}};
}

CompareEntry folder(const char* name)
{
    return {name, true, 0, {}};
}

// Runs the planner on one folder, "top/", and turns its result lists into text, so a test can
// compare a whole plan at once. The rows come back sorted, so the planner's own order does not
// matter, but the expected list has to be sorted too. descended is left unsorted for the caller.
QStringList planned(const SyncOptions& options, const std::vector<CompareEntry>& local,
                    const std::vector<CompareEntry>& remote, QStringList* descended = nullptr)
{
    std::vector<SyncAction> actions;
    std::vector<QByteArray> same;
    std::vector<SyncDescend> descend;
    planFolder(options, "top/", local, remote, actions, same, descend);
    QStringList rows;
    for (const SyncAction& action : actions)
        rows.append(syncKindText(action.kind) + QLatin1Char(' ') + QString::fromUtf8(action.path) + QLatin1Char(' ') +
                    syncReasonText(action.reason) + (action.ticked ? QString() : QStringLiteral(" (not ticked)")));
    for (const QByteArray& path : same)
        rows.append(QStringLiteral("same ") + QString::fromUtf8(path));
    if (descended) {
        // The suffixes name the sides to be read next: "top/both here there" is on both sides,
        // "top/dirhere here" is on one and is still read for its files.
        for (const SyncDescend& sub : descend)
            descended->append(QString::fromUtf8(sub.path) + (sub.local ? QStringLiteral(" here") : QString()) +
                              (sub.remote ? QStringLiteral(" there") : QString()));
    }
    rows.sort();
    return rows;
}

/// Keeps what the walk hands out; stops it after `stopAfter` folders (0: never).
class Host : public SyncWalkHost
{
public:
    void logLine(const QString& message) override
    {
        log.append(message);
    }
    // Counts folders, not actions. walk() relies on a call for folders with nothing to do as well:
    // there only d3 has an action, yet its second walk has to reach three calls before it stops.
    void planned(const std::vector<SyncAction>& actions) override
    {
        ++folders;
        rows += int(actions.size());
    }
    bool keepGoing() override
    {
        return stopAfter == 0 || folders < stopAfter;
    }

    QStringList log;
    int folders = 0;
    int rows = 0;
    int stopAfter = 0;
};

} // namespace

// The planner and its helpers are fed made-up entries and need no server; walk() and
// linksAndHiddenNamesLeftOut() connect a window and read two real trees. The temporary folder
// holds the application's state for all of them.
class TestSyncPlan : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QStandardPaths::setTestModeEnabled(true);
        // Records of a synchronize are kept below this folder, so the user's own stay out of the
        // tests; recordFile() checks that the path starts here.
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/state")));
    }

    void exclusions_data()
    {
        QTest::addColumn<QString>("patterns");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<bool>("excluded");
        const QString defaults = SyncExclusions::defaults().join(QLatin1Char(';'));
        QTest::newRow("*.tmp, at the top") << defaults << QByteArray("a.tmp") << false << true;
        QTest::newRow("*.tmp, deep down") << defaults << QByteArray("x/y/a.tmp") << false << true;
        QTest::newRow("*.tmp, another end") << defaults << QByteArray("a.tmpl") << false << false;
        QTest::newRow(".git/, a folder") << defaults << QByteArray("src/.git") << true << true;
        // The closing slash limits a pattern to folders, so a plain file called .git is still
        // synchronized.
        QTest::newRow(".git/, a file of that name") << defaults << QByteArray(".git") << false << false;
        QTest::newRow("node_modules/ below") << defaults << QByteArray("web/node_modules") << true << true;
        QTest::newRow("a path pattern") << QStringLiteral("build/*.o") << QByteArray("build/a.o") << false << true;
        // The star stops at a slash: it can stand for a, but not for x/a.
        QTest::newRow("a path pattern, deeper") << QStringLiteral("build/*.o") << QByteArray("build/x/a.o") << false
                                                << false;
        // A slash inside a pattern ties it to the top folder, whereas a bare name such as *.tmp is
        // tried at every depth.
        QTest::newRow("a path pattern, elsewhere") << QStringLiteral("build/*.o") << QByteArray("src/build/a.o")
                                                   << false << false;
        QTest::newRow("anchored at the top") << QStringLiteral("/cache/") << QByteArray("cache") << true << true;
        QTest::newRow("anchored, not below") << QStringLiteral("/cache/") << QByteArray("a/cache") << true << false;
        QTest::newRow("brackets") << QStringLiteral("log[0-9]") << QByteArray("log7") << false << true;
        QTest::newRow("nothing") << QString() << QByteArray("a.tmp") << false << false;
    }
    void exclusions()
    {
        QFETCH(QString, patterns);
        QFETCH(QByteArray, path);
        QFETCH(bool, isFolder);
        QFETCH(bool, excluded);
        const SyncExclusions rules(SyncExclusions::parse(patterns.toUtf8()));
        QCOMPARE(rules.excluded(path, isFolder), excluded);
    }

    void ignoreFile()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // The text has a comment, an empty line, spaces around a pattern, a comment that looks
        // like a pattern (#*.c) and two patterns on one line. Four patterns remain, in the written
        // order.
        QVERIFY(writeFile(root.path() + QStringLiteral("/.larkspanignore"),
                          QByteArray("# built files\n*.o\n\n  dist/  \n#*.c\nsecret.txt ; notes.md\n")));
        QCOMPARE(syncIgnoreFilePatterns(QFile::encodeName(root.path())),
                 (QStringList{QStringLiteral("*.o"), QStringLiteral("dist/"), QStringLiteral("secret.txt"),
                              QStringLiteral("notes.md")}));
        QTemporaryDir none;
        QCOMPARE(syncIgnoreFilePatterns(QFile::encodeName(none.path())), QStringList());
    }

    // What each mode makes of one folder: new, newer, older, equal, only-there files and folders,
    // a file and a folder of one name, and an excluded name.
    void modes_data()
    {
        QTest::addColumn<SyncMode>("mode");
        QTest::addColumn<bool>("deletions");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("descend");
        const QString same = QStringLiteral("same top/equal");
        // The name clash is a folder here and a file on the server. No mode can settle that, so
        // the same unticked row is expected in all four cases.
        const QString clash = QStringLiteral("Conflict top/clash conflict (not ticked)");
        // theirs is newer on the server and has no row: a one-way mode does not overwrite a newer
        // file with an older one. Without deletions, gone and dirthere have no row either.
        QTest::newRow("server like here")
            << SyncMode::ServerLikeHere << false
            << QStringList{QStringLiteral("Upload top/mine newer"), QStringLiteral("Upload top/new missing"),
                           QStringLiteral("Upload top/size size differs"),
                           QStringLiteral("Create folder on the server top/dirhere missing"), same, clash}
            << QStringList{QStringLiteral("top/both here there"), QStringLiteral("top/dirhere here")};
        // dirthere is deleted as one row and is not descended into, so nothing inside it is
        // listed. The excluded y.tmp gets no deletion, though it is only on the server.
        QTest::newRow("server like here, deletions")
            << SyncMode::ServerLikeHere << true
            << QStringList{QStringLiteral("Upload top/mine newer"), QStringLiteral("Upload top/new missing"),
                           QStringLiteral("Upload top/size size differs"),
                           QStringLiteral("Create folder on the server top/dirhere missing"),
                           QStringLiteral("Delete on the server top/gone only there"),
                           QStringLiteral("Delete on the server top/dirthere only there"), same, clash}
            << QStringList{QStringLiteral("top/both here there"), QStringLiteral("top/dirhere here")};
        QTest::newRow("here like server, deletions")
            << SyncMode::HereLikeServer << true
            << QStringList{QStringLiteral("Download top/theirs newer"), QStringLiteral("Download top/gone missing"),
                           QStringLiteral("Download top/size size differs"),
                           QStringLiteral("Create folder here top/dirthere missing"),
                           QStringLiteral("Delete here top/new only there"),
                           QStringLiteral("Delete here top/dirhere only there"), same, clash}
            << QStringList{QStringLiteral("top/both here there"), QStringLiteral("top/dirthere there")};
        // The deletions flag is set and changes nothing: a name on one side is copied to the other
        // instead. size has the same time on both sides, so neither is newer and it becomes a
        // conflict.
        QTest::newRow("both ways, never deletes")
            << SyncMode::BothWays << true
            << QStringList{QStringLiteral("Upload top/mine newer"), QStringLiteral("Upload top/new missing"),
                           QStringLiteral("Download top/theirs newer"), QStringLiteral("Download top/gone missing"),
                           QStringLiteral("Conflict top/size conflict (not ticked)"),
                           QStringLiteral("Create folder on the server top/dirhere missing"),
                           QStringLiteral("Create folder here top/dirthere missing"), same, clash}
            << QStringList{QStringLiteral("top/both here there"), QStringLiteral("top/dirhere here"),
                           QStringLiteral("top/dirthere there")};
    }
    void modes()
    {
        QFETCH(SyncMode, mode);
        QFETCH(bool, deletions);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, descend);
        const std::vector<CompareEntry> local = {
            file("new", 5, 1000),   file("mine", 5, 5000),  file("theirs", 5, 1000), file("equal", 5, 1000),
            file("size", 6, 1000),  file("x.tmp", 1, 1000), folder("both"),          folder("dirhere"),
            folder("clash"),        folder("node_modules"),
        };
        const std::vector<CompareEntry> remote = {
            // Listed to the minute: 1000 lies in [960, 1020).
            file("mine", 5, 960, 60), file("theirs", 5, 4980, 60), file("equal", 5, 960, 60), file("size", 7, 960, 60),
            file("gone", 5, 1000),    file("y.tmp", 1, 1000),      folder("both"),           folder("dirthere"),
            file("clash", 3, 1000),
        };
        SyncOptions options;
        options.mode = mode;
        options.deletions = deletions;
        options.exclusions = SyncExclusions(SyncExclusions::defaults());
        QStringList descended;
        expected.sort();
        QCOMPARE(planned(options, local, remote, &descended), expected);
        descend.sort();
        descended.sort();
        QCOMPARE(descended, descend);
    }

    // Both ways with the record of the last synchronize: a file changed on both sides is a
    // conflict, one changed on one side goes that way even when its time is the older.
    void conflictsByRecord_data()
    {
        QTest::addColumn<qint64>("hereSize");
        QTest::addColumn<qint64>("hereTime");
        QTest::addColumn<qint64>("thereSize");
        QTest::addColumn<qint64>("thereTime");
        QTest::addColumn<QString>("expected");
        // The record: 10 bytes at 1000; the server lists to the minute.
        QTest::newRow("both changed") << qint64(11) << qint64(2000) << qint64(12) << qint64(3000)
                                      << QStringLiteral("Conflict top/f conflict (not ticked)");
        // Here 11 bytes at 500 differ from the record; there 10 bytes and a minute that holds 1000
        // match it. Only this side changed, so it is uploaded although 500 is older than 960.
        QTest::newRow("changed here, to an older time") << qint64(11) << qint64(500) << qint64(10) << qint64(960)
                                                        << QStringLiteral("Upload top/f newer");
        QTest::newRow("changed there") << qint64(10) << qint64(1000) << qint64(10) << qint64(3000)
                                       << QStringLiteral("Download top/f newer");
        // 960 to 1019 still holds the recorded 1000, so the size alone, 12 against 10, shows the
        // change on the server.
        QTest::newRow("same time, size differs, changed there") << qint64(10) << qint64(1000) << qint64(12)
                                                                << qint64(960) << QStringLiteral("Download top/f newer");
    }
    void conflictsByRecord()
    {
        QFETCH(qint64, hereSize);
        QFETCH(qint64, hereTime);
        QFETCH(qint64, thereSize);
        QFETCH(qint64, thereTime);
        QFETCH(QString, expected);
        SyncRecord record;
        // The key is the path from the synchronized folder, which planned() builds as "top/" plus
        // the name; with another prefix the planner would find no record for the file.
        record.files.insert("top/f", {10, 1000});
        SyncOptions options;
        options.mode = SyncMode::BothWays;
        options.record = &record;
        const std::vector<CompareEntry> local = {{"f", false, hereSize, {hereTime, 1}}};
        const std::vector<CompareEntry> remote = {{"f", false, thereSize, {thereTime, 60}}};
        QCOMPARE(planned(options, local, remote), QStringList{expected});
        // Without a record, the same time and another size cannot be decided either.
        options.record = nullptr;
        const std::vector<CompareEntry> sameTime = {{"f", false, 10, {1000, 1}}};
        const std::vector<CompareEntry> otherSize = {{"f", false, 12, {960, 60}}};
        QCOMPARE(planned(options, sameTime, otherSize), QStringList{QStringLiteral("Conflict top/f conflict (not ticked)")});
    }

    void recordFile()
    {
        // Two pairs that differ just in the remote folder get files of their own, so one pair's
        // history is not taken for the other's.
        const QString path = syncRecordPath(QStringLiteral("127.0.0.1"), QStringLiteral("user"), 21, "/home/a/site/",
                                            "/www/");
        QVERIFY(path.startsWith(m_dir.path() + QStringLiteral("/state/larkspan/sync/")));
        QVERIFY(path != syncRecordPath(QStringLiteral("127.0.0.1"), QStringLiteral("user"), 21, "/home/a/site/",
                                       "/www/old/"));
        SyncRecord record;
        record.files.insert("a b/c%d.txt", {12, 1700000000});
        // The byte e9 alone is not valid UTF-8. Names are kept as raw bytes, so it has to come
        // back unchanged, along with a size of 0.
        record.files.insert(QByteArray("caf\xe9"), {0, 5});
        QVERIFY(writeSyncRecord(path, record));
        QCOMPARE(modeOf(path) & 0777, mode_t(0600));
        QCOMPARE(modeOf(QFileInfo(path).absolutePath()) & 0777, mode_t(0700));
        const std::optional<SyncRecord> back = readSyncRecord(path);
        QVERIFY(back);
        QCOMPARE(back->files.size(), 2);
        QCOMPARE(back->files.value("a b/c%d.txt").size, 12);
        QCOMPARE(back->files.value(QByteArray("caf\xe9")).modified, 5);
        // A damaged record counts as none.
        QVERIFY(writeBytes(path, "larkspan-sync 1\n12 x a.txt\n"));
        // The first line is right but the entry is not, and the whole record is refused. A
        // half-read record would leave some files without a history.
        QVERIFY(!readSyncRecord(path));
        QVERIFY(writeBytes(path, "something else\n"));
        QVERIFY(!readSyncRecord(path));
    }

    // The walk over several connections at once, against a server listing in its own time zone:
    // the files alike on both sides are found alike, and Cancel stops the walk in the middle.
    void walk_data()
    {
        QTest::addColumn<bool>("localTime");
        QTest::newRow("MLSD") << false;
        QTest::newRow("LIST three hours ahead of UTC") << true;
    }
    void walk()
    {
        QFETCH(bool, localTime);
        PyFtpServer server;
        PyFtpServer::Options serverOptions;
        serverOptions.mlsd = !localTime;
        // In a POSIX zone string the sign counts westwards, so XYZ-3 is three hours ahead of UTC.
        if (localTime)
            serverOptions.listTimeZone = QStringLiteral("XYZ-3");
        QVERIFY(server.start(serverOptions));
        QTemporaryDir here;
        QVERIFY(here.isValid());
        // Twelve folders of three files each, with the same bytes and time on both sides: 36 equal
        // files, and 13 folders with the top one.
        for (int f = 0; f < 12; ++f) {
            for (int i = 0; i < 3; ++i) {
                const QString name = QStringLiteral("/d%1/f%2.txt").arg(f).arg(i);
                QVERIFY(put(here.path() + name, "alike", kOld));
                QVERIFY(put(server.root() + name, "alike", kOld));
            }
        }
        QVERIFY(put(here.path() + QStringLiteral("/d3/new.txt"), "new", kOld));

        std::unique_ptr<MainWindow> window;
        std::unique_ptr<ScriptedPrompt> prompt;
        QVERIFY(openMainWindow(window, prompt));
        connectWindow(*window, loopbackRequest(server.user(), server.password(), server.port()));
        // Forgets the login of the session itself, so the USER commands counted below are those of
        // the walk's extra connections: 4 allowed, less the one that is already open.
        server.clearCommands();
        SyncOptions options;
        Host host;
        SyncPlan plan = walkSync(session().hConnection(), QFile::encodeName(here.path()), "/", options, 4, host);
        QVERIFY(!plan.cancelled);
        QCOMPARE(plan.foldersRead, 13);
        QCOMPARE(int(plan.same.size()), 36);
        QCOMPARE(int(plan.actions.size()), 1);
        QCOMPARE(plan.actions[0].path, QByteArray("d3/new.txt"));
        QVERIFY(plan.unread.isEmpty());
        // Three more connections than the session's.
        QCOMPARE(countOf(server.commands(), QStringLiteral("USER")), 3);
        if (localTime) {
            // value_or(-1) turns an offset that was not found into a failed comparison. The
            // listing shows kOld three hours later, and those 10800 seconds have to come off
            // before the files count as equal.
            QCOMPARE(plan.serverOffset.value_or(-1), 3 * 3600);
            QCOMPARE(host.log.filter(QStringLiteral(" > The server lists its files at UTC+03:00")).size(), 1);
        }

        // Cancel after three folders: the walk stops there, and says it was cancelled.
        Host stopping;
        stopping.stopAfter = 3;
        plan = walkSync(session().hConnection(), QFile::encodeName(here.path()), "/", options, 4, stopping);
        QVERIFY(plan.cancelled);
        // The count may pass three, since other connections can be in the middle of a folder when
        // the walk is told to stop, but it has to stay below the full 13.
        QVERIFY2(plan.foldersRead >= 3 && plan.foldersRead < 13, qPrintable(QString::number(plan.foldersRead)));
        closeMainWindow(window, prompt);
    }

    // Links and hidden names are left out on both sides: a LIST may hide dot files, so their
    // absence never leads to a deletion, and a link is never followed.
    void linksAndHiddenNamesLeftOut()
    {
        PyFtpServer server;
        QVERIFY(server.start());
        QTemporaryDir here;
        QVERIFY(here.isValid());
        // One hidden name on each side: with the mode below, .htaccess would be a deletion and
        // .env a download if they were not left out.
        QVERIFY(put(here.path() + QStringLiteral("/.htaccess"), "here", kOld));
        QVERIFY(put(server.root() + QStringLiteral("/.env"), "there", kOld));
        QVERIFY(put(here.path() + QStringLiteral("/real/a.txt"), "a", kOld));
        // loop points to a folder and b.txt to a file, so both sorts of link are covered.
        // Following loop would read the same folder twice.
        QVERIFY(QFile::link(here.path() + QStringLiteral("/real"), here.path() + QStringLiteral("/loop")));
        QVERIFY(QFile::link(here.path() + QStringLiteral("/real/a.txt"), here.path() + QStringLiteral("/b.txt")));
        std::unique_ptr<MainWindow> window;
        std::unique_ptr<ScriptedPrompt> prompt;
        QVERIFY(openMainWindow(window, prompt));
        connectWindow(*window, loopbackRequest(server.user(), server.password(), server.port()));
        SyncOptions options;
        // The mode with the most to lose: whatever is only here becomes a deletion, so a name
        // wrongly let through shows up as an extra row.
        options.mode = SyncMode::HereLikeServer;
        options.deletions = true;
        Host host;
        const SyncPlan plan = walkSync(session().hConnection(), QFile::encodeName(here.path()), "/", options, 2, host);
        // real goes as one row, and a.txt inside it gets none of its own.
        QCOMPARE(int(plan.actions.size()), 1);
        QCOMPARE(plan.actions[0].kind, SyncKind::DeleteLocal);
        QCOMPARE(plan.actions[0].path, QByteArray("real"));
        closeMainWindow(window, prompt);
    }
};

QTEST_MAIN(TestSyncPlan)
#include "test_syncplan.moc"
