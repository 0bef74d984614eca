// The transfer queue: its operations, its file (round trip of raw path bytes, atomic writes of
// mode 0600, unreadable files put aside, a kill in the middle of a write), the state folder that
// takes over the old window state file, and the store that follows the queue into its file.

#include "queue/queuefile.h"
#include "queue/queuestore.h"
#include "queue/transferqueue.h"
#include "shell/windowstate.h"
#include "support/testpaths.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace larkspan;

namespace
{

// Entries are picked per server, so the tests need two that differ: operations() gives entry 4 to
// kSite, and it must stay out of what nextEntries() offers for kFtp. kSite carries a profile name,
// kFtp only the plain connection fields.
const QueueServer kFtp{QString(), QStringLiteral("ftp"), QStringLiteral("127.0.0.1"), 2121, QStringLiteral("demo")};
const QueueServer kSite{QStringLiteral("Demo"), QStringLiteral("sftp"), QStringLiteral("h"), 22, QStringLiteral("u")};

// The direction changes only its own field: an upload still gets its source under /pub/ and its
// target under /home/u/. The tests that use it look at states and order, not at real files.
TransferItem file(const char* name, std::int64_t size, TransferDirection direction = TransferDirection::Download)
{
    TransferItem item;
    item.direction = direction;
    item.source = QByteArray("/pub/") + name;
    item.target = QByteArray("/home/u/") + name;
    item.size = size;
    return item;
}

// "3q 1f 2d": the entries in row order, each its id and state letter.
QString picture(const TransferQueue& queue)
{
    QStringList parts;
    // The enum value is the index into "qmpfd", so the letters must stand in the order of
    // QueueState: queued, moving, paused, failed, done. A state added or moved in the enum needs
    // the same change here, or the pictures show wrong letters.
    for (const QueuedTransfer& e : queue.entries())
        parts << QString::number(e.id) + QLatin1Char("qmpfd"[static_cast<int>(e.state)]);
    return parts.join(u' ');
}

QString idsText(const std::vector<std::uint64_t>& ids)
{
    QStringList parts;
    for (const std::uint64_t id : ids)
        parts << QString::number(id);
    return parts.join(u' ');
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

// A queue of odd entries: every byte a path can hold but NUL, blanks, percent signs, newlines,
// bytes that are not UTF-8, a reason over two lines, a profile of non-ASCII letters.
QueueSnapshot oddSnapshot()
{
    QueueSnapshot s;
    s.paused = true;
    // The ids 7, 9 and 12 have gaps, so a reader that numbered the entries by row would fail the
    // round trip. The row "the same id twice" also relies on them: it rewrites 9 to 7.
    QueuedTransfer a;
    a.id = 7;
    // The literal "%20" must come back as three characters and not as a blank, so the percent sign
    // itself has to be escaped. The bytes ff and fe never occur in UTF-8. A hex escape in C++
    // takes every hex digit after it, so the letter behind one must not be a to f.
    a.item.source = QByteArray("/srv/a b%20c\n\r\t\x01\x7f\xff\xfe/\xc3\xa9t\xc3\xa9 .txt");
    a.item.target = QByteArray("/home/u/with space/e 1 2 3 %%/\x80name");
    // Too large for 32 bits, so a size that is narrowed on its way through the file does not
    // compare equal.
    a.item.size = 123456789012LL;
    a.bytesDone = 4096;
    a.state = QueueState::Paused;
    a.server = kFtp;
    a.server.user = QStringLiteral("jo e@x");
    QueuedTransfer b;
    b.id = 9;
    b.item.direction = TransferDirection::Upload;
    b.item.folder = true;
    b.item.fromFolder = true;
    b.item.source = QByteArray("/home/u/dir");
    b.item.target = QByteArray("/up/dir");
    b.item.localRoot = QByteArray("/home/u");
    b.state = QueueState::Failed;
    // The newline is written as %0A, here and in the first source path. The row "lower-case
    // escape" needs at least one of them in the text to have something to spoil.
    b.reason = QStringLiteral("550 No such file\nsecond line: 100 %");
    // Only the profile is set and the connection fields are blank or 0; the next entry is the
    // reverse, with no profile but a scheme, a host full of colons and a port. Blank fields must
    // keep their place in the line for both to come back equal.
    b.server = {QStringLiteral("Ünïcode site"), QString(), QString(), 0, QString()};
    QueuedTransfer c;
    c.id = 12;
    c.item = file("plain", 0);
    c.item.makeOnly = true;
    c.item.folder = true;
    c.server = {QString(), QStringLiteral("ftpes"), QStringLiteral("::1"), 990, QString()};
    s.entries = {a, b, c};
    return s;
}

// lstat looks at a link itself and not at its target. The mask keeps the setuid, setgid and sticky
// bits too, so a stray one fails the compare. A path that cannot be read gives 0, which differs
// from the modes the tests expect.
mode_t modeOf(const QString& path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data first fills the table for
// the slot of the same name, which then runs once per row. The tests share only the constants and
// helpers above: each builds its own queue, and those that write files do so in a temporary folder
// of their own.
class TestTransferQueue : public QObject
{
    Q_OBJECT

private slots:
    void operations_data()
    {
        // Four entries to start with: 1 and 2 downloads and 3 an upload for the FTP server, 4 a
        // download for the site. Each step: an operation and the id it acts on.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("expected"); // the queue afterwards
        QTest::addColumn<QString>("nextFtp");  // nextEntries for the FTP server, up to 10
        QTest::addRow("fresh") << QStringList{} << "1q 2q 3q 4q"
                               << "1 2 3";
        // A moving entry keeps its row but is no longer offered, so it cannot be started twice.
        QTest::addRow("moving leaves the line") << QStringList{"moving 1"} << "1m 2q 3q 4q"
                                                << "2 3";
        // Entry 3 goes from queued straight to done without ever moving. Clearing then drops 1 and
        // 3 together.
        QTest::addRow("done and cleared") << QStringList{"moving 1", "done 1", "done 3", "cleardone"} << "2q 4q"
                                          << "2";
        QTest::addRow("failed, then retried") << QStringList{"moving 2", "fail 2", "retry 2"} << "1q 2q 3q 4q"
                                              << "1 2 3";
        // Entry 1 is queued and entry 3 is moving when retry reaches them, and both keep their
        // state.
        QTest::addRow("retry only what failed") << QStringList{"retry 1", "moving 3", "retry 3"} << "1q 2q 3m 4q"
                                                << "1 2";
        // The line follows the rows and not the ids: with 3 on top, the next entries are 3, 1, 2.
        QTest::addRow("move to top") << QStringList{"top 3"} << "3q 1q 2q 4q"
                                     << "3 1 2";
        // There is no entry 9, and asking to remove it leaves the others alone.
        QTest::addRow("remove") << QStringList{"remove 2", "remove 9"} << "1q 3q 4q"
                                << "1 3";
        QTest::addRow("pause holds the queued, not the moving") << QStringList{"moving 1", "pause"} << "1m 2p 3p 4p"
                                                                << "";
        // Entry 1 stops while the queue is paused, and after the resume it is queued again in its
        // old first row.
        QTest::addRow("stopped while paused waits, resume frees all")
            << QStringList{"moving 1", "pause", "stopped 1", "resume"} << "1q 2q 3q 4q"
            << "1 2 3";
        QTest::addRow("failed stays failed through pause") << QStringList{"fail 2", "pause", "resume"} << "1q 2f 3q 4q"
                                                           << "1 3";
        QTest::addRow("added while paused waits") << QStringList{"pause", "add"} << "1p 2p 3p 4p 5p"
                                                  << "";
        // Entry 4 belongs to the other server, so the new entry 5 comes right after 2 and 3 in the
        // FTP line.
        QTest::addRow("added while running goes last") << QStringList{"moving 1", "add"} << "1m 2q 3q 4q 5q"
                                                       << "2 3 5";
        QTest::addRow("progress does not change the state")
            << QStringList{"progress 2", "moving 2", "progress 2"} << "1q 2m 3q 4q"
            << "1 3";
    }

    void operations()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, expected);
        QFETCH(QString, nextFtp);
        TransferQueue queue;
        // Ids are handed out from 1 in the order of adding, also within one list. The steps and
        // the expected pictures count on this.
        queue.add({file("a", 10), file("b", 20), file("c", 30, TransferDirection::Upload)}, kFtp);
        queue.add(file("d", 40), kSite);
        for (const QString& step : steps) {
            // "moving 1" splits into the operation and its id; "pause" is a single word and leaves
            // the id at 0, which such operations do not use.
            const QStringList words = step.split(u' ');
            const std::uint64_t id = words.size() > 1 ? words[1].toULongLong() : 0;
            const QString& op = words[0];
            // Steps that must succeed are verified. retry and remove are not, because some rows
            // use them where nothing should happen. An unknown word fails the test, so a typing
            // error in a row is not passed over.
            if (op == u"moving")
                queue.markMoving(id);
            else if (op == u"done")
                QVERIFY(queue.markDone(id));
            else if (op == u"fail")
                QVERIFY(queue.markFailed(id, QStringLiteral("refused")));
            else if (op == u"retry")
                queue.retry(id);
            else if (op == u"top")
                QVERIFY(queue.moveToTop(id));
            else if (op == u"remove")
                queue.remove(id);
            else if (op == u"pause")
                queue.pauseAll();
            else if (op == u"resume")
                queue.resumeAll();
            else if (op == u"stopped")
                QVERIFY(queue.markStopped(id));
            else if (op == u"cleardone")
                queue.clearDone();
            else if (op == u"progress")
                queue.markProgress(id, 5, 100);
            else if (op == u"add")
                queue.add(file("e", 50), kFtp);
            else
                QFAIL(qPrintable(op));
        }
        QCOMPARE(picture(queue), expected);
        // The limit of 10 is above the number of entries in these rows, so the whole line is
        // compared and not just its head.
        QCOMPARE(idsText(queue.nextEntries(kFtp, 10)), nextFtp);
        // The rows the model shows are the entries, and every id finds its row.
        QCOMPARE(queue.rowCount(), queue.count());
        // Moving to the top, removing and clearing shift the rows, so a lookup from id to row that
        // was not brought up to date shows up here.
        for (int row = 0; row < queue.count(); ++row) {
            const std::uint64_t id = queue.entries()[std::size_t(row)].id;
            QCOMPARE(queue.rowOf(id), row);
            QCOMPARE(queue.index(row, 0).data(TransferQueue::IdRole).toULongLong(), id);
        }
    }

    void removalTellsWhatTheEntryWas()
    {
        TransferQueue queue;
        queue.add({file("a", 10), file("b", 20)}, kFtp);
        queue.markMoving(1);
        // The signal has to carry the state from before the removal: once the entry is gone, a
        // listener can no longer ask the queue whether its transfer was running.
        QSignalSpy removed(&queue, &TransferQueue::entryRemoved);
        QVERIFY(queue.remove(1));
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.at(0).at(0).value<std::uint64_t>(), 1u);
        QCOMPARE(removed.at(0).at(1).value<QueueState>(), QueueState::Moving);
        // Ids are never given twice, also after a removal.
        QCOMPARE(queue.add(file("c", 1), kFtp), 3u);
    }

    void cellsAreReadableText_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        // The enumerators are cast because the type put into a row must match the int that
        // addColumn declared and QFETCH reads.
        QTest::addRow("direction") << int(TransferQueue::DirectionColumn) << "Download";
        QTest::addRow("source") << int(TransferQueue::SourceColumn) << "/pub/big.iso";
        // The entry's target is /home/u/big.iso; the cell shows only the folder, up to and
        // including the last slash.
        QTest::addRow("target folder") << int(TransferQueue::TargetColumn) << "/home/u/";
        // 1024000 bytes / 1024 = 1000, with the thousands set apart by a blank.
        QTest::addRow("size") << int(TransferQueue::SizeColumn) << "1 000.Kb";
        QTest::addRow("progress") << int(TransferQueue::ProgressColumn) << "42 %";
        // 2560 bytes per second / 1024 = 2.5.
        QTest::addRow("speed") << int(TransferQueue::SpeedColumn) << "2.5 kb/sec";
        QTest::addRow("state") << int(TransferQueue::StateColumn) << "Moving";
    }

    void cellsAreReadableText()
    {
        QFETCH(int, column);
        QFETCH(QString, text);
        TransferQueue queue;
        queue.add(file("big.iso", 1024000), kFtp);
        queue.markMoving(1);
        // 430080 of 1024000 bytes is 42 %, the value that both the progress cell and PercentRole
        // must give.
        queue.markProgress(1, 430080, 2560);
        const QModelIndex cell = queue.index(0, column);
        QCOMPARE(cell.data(Qt::DisplayRole).toString(), text);
        QCOMPARE(cell.data(Qt::AccessibleTextRole).toString(), text);
        QVERIFY(!queue.headerData(column, Qt::Horizontal).toString().isEmpty());
        // PercentRole is asked of column 0 whatever column the row tests, so it must not depend on
        // the cell being the progress cell.
        QCOMPARE(queue.index(0, 0).data(TransferQueue::PercentRole).toInt(), 42);
    }

    void failedCellSaysWhy()
    {
        TransferQueue queue;
        queue.add(file("a", 10), kFtp);
        // The reason holds a raw escape byte, as a server's reply might. The cell must show it as
        // the visible text \x1B and not pass the control character on.
        queue.markFailed(1, QStringLiteral("550 Permission denied\x1b[2J"));
        QCOMPARE(queue.index(0, TransferQueue::StateColumn).data().toString(),
                 QStringLiteral("Failed: 550 Permission denied\\x1B[2J"));
        QCOMPARE(queue.index(0, TransferQueue::ProgressColumn).data().toString(), QStringLiteral("0 %"));
    }

    void fileRoundTripKeepsRawBytes()
    {
        const QueueSnapshot snapshot = oddSnapshot();
        const QByteArray text = serializeQueue(snapshot);
        // One line per entry, nothing but printable ASCII in the file.
        for (const char c : text)
            QVERIFY2((c >= 0x20 && c < 0x7f) || c == '\n', qPrintable(QString::number(int(c))));
        // Three entries plus the version line, the paused line and the closing line. A newline
        // that slipped through unescaped from a path or reason would raise the count.
        QCOMPARE(text.count('\n'), 3 + 3);
        QVERIFY(text.startsWith("larkspan-queue 1\npaused 1\n"));
        // Comparing with an optional makes a failed parse an ordinary mismatch, with no empty
        // value dereferenced.
        QCOMPARE(parseQueue(text), std::optional<QueueSnapshot>(snapshot));

        QTemporaryDir dir;
        const QString path = queueFilePath(dir.path());
        QVERIFY(writeFileAtomically(path, text));
        const QueueLoad load = loadQueueFile(path);
        QVERIFY(load.notice.isEmpty());
        QCOMPARE(load.snapshot, snapshot);
    }

    void fuzzSeedIsARealQueue()
    {
        // The fuzz target starts from a file of every kind of field; it must read, or the fuzzer
        // never gets past the first line.
        const QByteArray seed = readAll(test::testsDir() + QStringLiteral("/../fuzz/seeds/fuzz_queuefile/full.txt"));
        const std::optional<QueueSnapshot> read = parseQueue(seed);
        QVERIFY(read);
        QueueSnapshot expected = oddSnapshot();
        // The size comes first: a failed QCOMPARE leaves the test, so the indexes below stay in
        // range.
        QCOMPARE(read->entries.size(), expected.entries.size());
        QCOMPARE(read->entries[0], expected.entries[0]);
        QCOMPARE(read->entries[1], expected.entries[1]);
        QCOMPARE(read->entries[2].state, QueueState::Queued); // written as moving
    }

    void movingComesBackQueuedDoneStaysOut()
    {
        TransferQueue queue;
        queue.add({file("a", 100), file("b", 100), file("c", 100)}, kFtp);
        queue.markMoving(1);
        queue.markProgress(1, 60, 10);
        queue.markDone(2);
        // No transfer outlives the program, so the moving entry 1 is read back as queued with its
        // speed at 0. The done entry 2 is not written at all, which leaves 1 and 3.
        const std::optional<QueueSnapshot> back = parseQueue(serializeQueue({false, queue.entries()}));
        QVERIFY(back);
        QCOMPARE(back->entries.size(), std::size_t(2));
        QCOMPARE(back->entries[0].id, 1u);
        QCOMPARE(back->entries[0].state, QueueState::Queued);
        QCOMPARE(back->entries[0].bytesDone, 60); // a hint only: the partial file decides
        QCOMPARE(back->entries[0].bytesPerSecond, 0.0);
        QCOMPARE(back->entries[1].id, 3u);
        // Restored, the ids stay and new ones follow them.
        TransferQueue again;
        // The highest restored id is 3, so the next one given is 4.
        again.restore(back->entries, back->paused);
        QCOMPARE(picture(again), QStringLiteral("1q 3q"));
        QCOMPARE(again.add(file("d", 1), kFtp), 4u);
    }

    void writeIsAtomicWithMode0600()
    {
        QTemporaryDir dir;
        const QString path = queueFilePath(dir.path());
        QVERIFY(writeFileAtomically(path, "one\n"));
        ::chmod(QFile::encodeName(path).constData(), 0644);
        // The file was opened up to 0644 just before, so 0600 afterwards shows that the mode is
        // set by the write and not taken over from the file it replaces.
        QVERIFY(writeFileAtomically(path, "two\n"));
        QCOMPARE(readAll(path), QByteArray("two\n"));
        QCOMPARE(modeOf(path), mode_t(0600));
        // Hidden files are listed too, so a temporary file left behind by the write would show
        // here.
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                 QStringList({"queue"}));
        // A link at the queue's name is replaced, never followed: the file it points to stays.
        const QString victim = dir.filePath(QStringLiteral("victim"));
        QVERIFY(writeFileAtomically(victim, "keep\n"));
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::link(victim, path));
        QVERIFY(writeFileAtomically(path, "three\n"));
        QCOMPARE(readAll(victim), QByteArray("keep\n"));
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(readAll(path), QByteArray("three\n"));
        // A folder that is not there: an error, and nothing written.
        QString error;
        QVERIFY(!writeFileAtomically(dir.filePath(QStringLiteral("none/queue")), "x\n", &error));
        QVERIFY(!error.isEmpty());
    }

    void unreadableFileIsPutAside_data()
    {
        // Most rows below take this good text and spoil one thing. Each works on a copy, since
        // replace() changes the array in place.
        const QByteArray good = serializeQueue(oddSnapshot());
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("later");
        // The length is given because the text starts with a NUL byte, where a plain C string
        // would end: 2 bytes and the 7 letters of "garbage" make 9.
        QTest::addRow("garbage") << QByteArray("\x00\x01garbage", 9) << false;
        QTest::addRow("empty") << QByteArray() << false;
        // "end 3" and its newline are 6 bytes, so cutting 10 also takes the newline and the last 3
        // bytes of the last entry.
        QTest::addRow("cut short") << good.left(good.size() - 10) << false;
        QTest::addRow("closing count wrong") << QByteArray(good).replace("end 3", "end 2") << false;
        QTest::addRow("a line too many") << QByteArray(good).replace("end 3\n", "end 3\nmore\n") << false;
        QTest::addRow("an entry without server")
            << QByteArray("larkspan-queue 1\npaused 0\ne 1 d q 0 1 0      /a /b  \nend 1\n") << false;
        QTest::addRow("the same id twice") << QByteArray(good).replace("e 9 ", "e 7 ") << false;
        QTest::addRow("lower-case escape") << QByteArray(good).replace("%0A", "%0a") << false;
        // This file need not be damaged, only newer. It is put aside like the rest, but the notice
        // must say why.
        QTest::addRow("later version") << QByteArray("larkspan-queue 2\nwhatever comes\n") << true;
    }

    void unreadableFileIsPutAside()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, later);
        QTemporaryDir dir;
        const QString path = queueFilePath(dir.path());
        QVERIFY(writeFileAtomically(path, text));
        const QueueLoad load = loadQueueFile(path);
        QVERIFY(load.snapshot.entries.empty());
        // With the old file out of the way under another name, the queue may be saved to its usual
        // path again.
        QVERIFY(load.writable);
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY2(load.asidePath.startsWith(path + QStringLiteral(".damaged-")), qPrintable(load.asidePath));
        QCOMPARE(readAll(load.asidePath), text);
        QVERIFY(load.notice.contains(load.asidePath));
        QVERIFY(load.notice.contains(QStringLiteral("The queue starts empty.")));
        // Compared both ways: the words must be there for the later version and absent in the
        // other rows.
        QCOMPARE(load.notice.contains(QStringLiteral("later version")), later);
        // A second damaged file on the same second gets a name of its own.
        QVERIFY(writeFileAtomically(path, text));
        const QueueLoad second = loadQueueFile(path);
        QVERIFY(second.asidePath != load.asidePath);
        QCOMPARE(readAll(load.asidePath), text);
    }

    void missingFileIsAnEmptyQueue()
    {
        QTemporaryDir dir;
        // No file is the normal first start and gives no notice. A file that exists but is empty
        // counts as unreadable, as the row "empty" above shows.
        const QueueLoad load = loadQueueFile(queueFilePath(dir.path()));
        QVERIFY(load.notice.isEmpty() && load.snapshot.entries.empty() && load.writable);
    }

    void linkAtTheQueueIsNotRead()
    {
        QTemporaryDir dir;
        const QString path = queueFilePath(dir.path());
        const QString other = dir.filePath(QStringLiteral("other"));
        QVERIFY(writeFileAtomically(other, serializeQueue(oddSnapshot())));
        QVERIFY(QFile::link(other, path));
        // The link points to a queue that would parse, so an empty result shows that it was not
        // followed. The link itself is what gets moved aside, and its target keeps its bytes.
        const QueueLoad load = loadQueueFile(path);
        QVERIFY(load.snapshot.entries.empty());
        QVERIFY(QFileInfo(load.asidePath).isSymLink());
        QCOMPARE(readAll(other), serializeQueue(oddSnapshot()));
    }

    void stateFolderTakesOverTheOldFile()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("state/larkspan"));
        WindowState state;
        state.columnWidths = {0, 0, 150};
        state.queuePaneShown = false;
        const QByteArray old = serializeWindowState(state);
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("state"))));
        // The old window state is a plain file at the very path where the folder must now stand.
        // It therefore has to step aside as larkspan.takeover before the folder can be made, and
        // ends up inside it as larkspan/window.
        QVERIFY(writeFileAtomically(folder, old));

        QVERIFY(prepareStateFolder(folder));
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(readAll(folder + QStringLiteral("/window")), old);
        QCOMPARE(readWindowStateFile(folder + QStringLiteral("/window")), std::optional<WindowState>(state));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral(".takeover")));
        // Again: nothing to do, nothing changes.
        QVERIFY(prepareStateFolder(folder));
        QCOMPARE(readAll(folder + QStringLiteral("/window")), old);

        // A take-over cut short after its first step is finished at the next start.
        const QString other = dir.filePath(QStringLiteral("other/larkspan"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("other"))));
        // Only the .takeover file exists here, the state between moving the old file away and
        // making the folder.
        QVERIFY(writeFileAtomically(other + QStringLiteral(".takeover"), old));
        QVERIFY(prepareStateFolder(other));
        QCOMPARE(readAll(other + QStringLiteral("/window")), old);
        QVERIFY(!QFileInfo::exists(other + QStringLiteral(".takeover")));

        // A fresh start: the folders are made.
        const QString fresh = dir.filePath(QStringLiteral("a/b/larkspan"));
        QVERIFY(prepareStateFolder(fresh));
        QVERIFY(QFileInfo(fresh).isDir());
        QCOMPARE(windowStateFilePath().section(u'/', -2), QStringLiteral("larkspan/window"));
    }

    void killWhileWritingLeavesOldOrNew()
    {
        // A child writes two queues in turn as fast as it can and is killed at a random moment:
        // the file then holds one of them whole, never a mix or a part.
        QTemporaryDir dir;
        const QString path = queueFilePath(dir.path());
        QueueSnapshot a;
        QueueSnapshot b;
        for (int i = 1; i <= 2000; ++i) {
            QueuedTransfer e;
            e.id = std::uint64_t(i);
            e.item = file(qPrintable(QStringLiteral("f%1 \xff").arg(i)), i);
            e.server = kFtp;
            a.entries.push_back(e);
            // The entry was already copied into a, so from here on only b's copy changes. Both
            // queues have the same ids and paths but differ in every entry, so a file mixed from
            // the two equals neither.
            e.state = QueueState::Failed;
            e.reason = QStringLiteral("reason %1").arg(i);
            b.entries.push_back(e);
        }
        b.paused = true;
        const QByteArray textA = serializeQueue(a);
        const QByteArray textB = serializeQueue(b);
        // Written before the first fork, so a child killed before it finishes a single write still
        // leaves a whole file to read.
        QVERIFY(writeFileAtomically(path, textA));
        int sawA = 0;
        int sawB = 0;
        for (int round = 0; round < 25; ++round) {
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                for (int i = 0; i < 100000; ++i)
                    writeFileAtomically(path, (i % 2) != 0 ? textA : textB);
                ::_exit(0);
            }
            // bounded(40) gives 0 to 39, so the kill comes after about 5 to 44 ms.
            QTest::qSleep(5 + QRandomGenerator::global()->bounded(40));
            ::kill(child, SIGKILL);
            int status = 0;
            // Once waitpid returns, the child is gone and can no longer change the file while it
            // is read.
            QCOMPARE(::waitpid(child, &status, 0), child);
            // This fails if the child got through all its writes and left by _exit, as the kill
            // would then have tested nothing. The loop count must stay well above what fits into
            // the longest wait.
            QVERIFY(WIFSIGNALED(status));
            const QueueLoad load = loadQueueFile(path);
            QVERIFY2(load.notice.isEmpty(), qPrintable(load.notice));
            if (load.snapshot == parseQueue(textA))
                ++sawA;
            else if (load.snapshot == parseQueue(textB))
                ++sawB;
            else
                QFAIL("the file holds neither queue");
        }
        // Which queue a round finds depends on timing, so the counts are only reported and not
        // checked.
        qInfo("old/new: %d/%d", sawA, sawB);
    }

    void storeCoalescesAndFollows()
    {
        QTemporaryDir dir;
        const QString path = queueFilePath(dir.path());
        TransferQueue queue;
        // Declared after the queue, so it is destroyed before the queue it follows.
        QueueStore store(queue, path);
        std::vector<TransferItem> items;
        for (int i = 0; i < 10000; ++i)
            items.push_back(file(qPrintable(QStringLiteral("file%1").arg(i)), 1000000));
        queue.add(items, kFtp);
        queue.markMoving(1);
        // A burst of progress in one turn of the event loop: one write.
        for (int i = 0; i < 5000; ++i)
            queue.markProgress(1, i * 100, 1000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path), 5000);
        // Two progress intervals give a write that was put off time to happen before the writes
        // are counted. The limit of 2 leaves room for such a late write, but is far below one
        // write per mark.
        QTest::qWait(2 * QueueStore::kProgressIntervalMs);
        QVERIFY2(store.writesSubmitted() <= 2, qPrintable(QString::number(store.writesSubmitted())));
        // A done entry reaches the file soon, by itself.
        queue.markDone(2);
        // Done entries stay out of the file, so once 2 is done the second entry on disk is 3. The
        // check for an empty list comes first, so the index is not used on a file that gave no
        // entries.
        QTRY_VERIFY_WITH_TIMEOUT(
            !loadQueueFile(path).snapshot.entries.empty() && loadQueueFile(path).snapshot.entries[1].id == 3, 5000);
        // This progress would otherwise wait its turn; flush() must bring it to disk before
        // returning. 10000 entries less the done one leave 9999.
        queue.markProgress(1, 777, 10);
        QVERIFY(store.flush());
        const QueueLoad load = loadQueueFile(path);
        QCOMPARE(load.snapshot.entries.size(), std::size_t(9999));
        QCOMPARE(load.snapshot.entries[0].bytesDone, 777);
        QCOMPARE(modeOf(path), mode_t(0600));
    }
};

// A guiless main makes a QCoreApplication: no display is needed, but there is an event loop, which
// the store's delayed writes rely on. The moc file is included below because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestTransferQueue)
#include "test_transferqueue.moc"
