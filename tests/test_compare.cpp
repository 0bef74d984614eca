// The comparison's rules: how a listing's time is known, the marks of files and folders, the
// server's offset learnt from an exact time, and the folders synchronized browsing pairs.

#include "browse/compare.h"
#include "session/ftplisting.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

using larkspan::CompareEntry;
using larkspan::CompareMark;
using larkspan::CompareTime;

// Checks the parsing and comparison functions on values written out in tables, one rule at a time.
// Qt Test calls each _data function first, then runs the function of the same name once per row,
// so a row's values must be streamed in the order of the addColumn calls. Times written as text
// take one of two ways: asUtc turns them into exact seconds, while fields keeps the calendar
// numbers a listing shows, which get their meaning only from the row's precision and offset. The
// metatype declarations let the two enums travel through the tables.
Q_DECLARE_METATYPE(CompareMark)
Q_DECLARE_METATYPE(ListingTime)

namespace
{

/// "yyyy-MM-dd hh:mm:ss" read as UTC, in seconds since 1970.
qint64 asUtc(const char* text)
{
    QDateTime time = QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // setTimeZone keeps the written date and clock time and changes only the zone they belong to;
    // a conversion such as toTimeZone would shift them. So 10:07:42 stays 10:07:42 UTC on a
    // machine in any zone, and the expected marks do not depend on where the test runs.
    time.setTimeZone(QTimeZone::utc());
    return time.toSecsSinceEpoch();
}

/// Calendar fields of "yyyy-MM-dd hh:mm:ss" exactly as written.
SYSTEMTIME fields(const char* text)
{
    // No zone is set here because only the calendar numbers are read back. "13:07:00" yields hour
    // 13 and minute 7 whatever the server's offset; applying that offset is left to the function
    // under test.
    const QDateTime time = QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    SYSTEMTIME t;
    t.wYear = time.date().year();
    t.wMonth = time.date().month();
    t.wDay = time.date().day();
    t.wHour = time.time().hour();
    t.wMinute = time.time().minute();
    t.wSecond = time.time().second();
    return t;
}

} // namespace

// The tests share no state: there are no members and no init or cleanup, so rows and functions can
// be added or run alone in any order.
class TestCompare : public QObject
{
    Q_OBJECT

private slots:
    // What the listing parsers say of the precision of their times.
    void listingPrecision_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("mlsd");
        QTest::addColumn<ListingTime>("precision");
        QTest::newRow("MLSD modify") << QByteArray("type=file;size=3;modify=20040305090700; a.txt") << true
                                     << ListingTime::UtcSeconds;
        // The ".250" must neither make the line unreadable nor change its precision, which stays
        // at whole seconds.
        QTest::newRow("MLSD modify with fraction")
            << QByteArray("type=file;size=3;modify=20040305090700.250; a.txt") << true << ListingTime::UtcSeconds;
        // A missing modify fact is no parse error: the line is still accepted, and only its time
        // is reported as unknown.
        QTest::newRow("MLSD without modify") << QByteArray("type=file;size=3; a.txt") << true << ListingTime::Unknown;
        QTest::newRow("Unix, this year: minutes")
            << QByteArray("-rw-r--r--   1 ftp ftp  3 Mar  5 09:07 a.txt") << false << ListingTime::ServerMinutes;
        // Where a Unix line shows a year it has no clock time, so nothing finer than the day can
        // be claimed.
        QTest::newRow("Unix, earlier year: the day")
            << QByteArray("-rw-r--r--   1 ftp ftp  3 Mar  5  2003 a.txt") << false << ListingTime::ServerDays;
        QTest::newRow("Unix, long-iso: minutes")
            << QByteArray("-rw-r--r--   1 ftp ftp  3 2003-03-05 09:07 a.txt") << false << ListingTime::ServerMinutes;
        QTest::newRow("Unix folder, earlier year")
            << QByteArray("drwxr-xr-x   2 ftp ftp  4096 Dec 31  1999 old") << false << ListingTime::ServerDays;
        QTest::newRow("DOS: minutes") << QByteArray("03-05-04  09:07AM                 3 a.txt") << false
                                      << ListingTime::ServerMinutes;
    }
    void listingPrecision()
    {
        // Each name and type given to QFETCH must match an addColumn call of the data function; a
        // mismatch stops the test at run time, not at compile time.
        QFETCH(QByteArray, line);
        QFETCH(bool, mlsd);
        QFETCH(ListingTime, precision);
        WIN32_FIND_DATAA entry;
        // A value the parser must overwrite.
        entry.timePrecision = precision == ListingTime::UtcSeconds ? ListingTime::ServerDays : ListingTime::UtcSeconds;
        // The date passed to parseListLine stands in for today, which keeps the result independent
        // of the real clock. Against 15 June 2004, the yearless "Mar  5 09:07" falls in the
        // current year.
        const bool ok =
            mlsd ? larkspan::parseMlsdLine(line, entry) : larkspan::parseListLine(line, QDate(2004, 6, 15), entry);
        // Checked before the precision, since QCOMPARE on the entry says nothing useful if the
        // line was refused.
        QVERIFY(ok);
        QCOMPARE(entry.timePrecision, precision);
    }

    // One file of this side against the file of the same name there (or none).
    void fileMarks_data()
    {
        QTest::addColumn<qint64>("hereTime"); // local st_mtime; -1: not known
        QTest::addColumn<qint64>("hereSize");
        QTest::addColumn<bool>("thereExists");
        QTest::addColumn<QString>("listed"); // the calendar fields the server listed
        QTest::addColumn<ListingTime>("precision");
        QTest::addColumn<qint64>("offset"); // the server's clock ahead of UTC, in seconds
        QTest::addColumn<qint64>("thereSize");
        QTest::addColumn<CompareMark>("mark");

        // Builds a row whose file exists on both sides. A null `here` becomes -1, the table's sign
        // for a local time that is not known, and an empty `listed` leaves the server's side
        // without a time.
        const auto row = [](const char* tag,
                            const char* here,
                            qint64 hereSize,
                            const char* listed,
                            ListingTime precision,
                            qint64 offset,
                            qint64 thereSize,
                            CompareMark mark) {
            QTest::newRow(tag) << (here ? asUtc(here) : qint64(-1)) << hereSize << true << QString::fromLatin1(listed)
                               << precision << offset << thereSize << mark;
        };
        // Streamed by hand because the row helper sets thereExists to true. The server's columns
        // are only fillers here: the test passes a null pointer instead of that entry.
        QTest::newRow("only here") << asUtc("2026-05-01 10:00:00") << qint64(5) << false << QString()
                                   << ListingTime::UtcSeconds << qint64(0) << qint64(0) << CompareMark::OnlyHere;
        // MLSD: UTC to the second.
        row("same", "2026-05-01 10:07:42", 5, "2026-05-01 10:07:42", ListingTime::UtcSeconds, 0, 5, CompareMark::Same);
        // One second of difference still counts as equal, while the next row's three seconds
        // (10:07:45 against 10:07:42) do not. Narrowing the tolerance to an exact match breaks
        // this row.
        row("a second apart is the same",
            "2026-05-01 10:07:43",
            5,
            "2026-05-01 10:07:42",
            ListingTime::UtcSeconds,
            0,
            5,
            CompareMark::Same);
        row("newer here",
            "2026-05-01 10:07:45",
            5,
            "2026-05-01 10:07:42",
            ListingTime::UtcSeconds,
            0,
            5,
            CompareMark::NewerHere);
        row("older here",
            "2026-05-01 09:00:00",
            5,
            "2026-05-01 10:07:42",
            ListingTime::UtcSeconds,
            0,
            5,
            CompareMark::OlderHere);
        row("same time, different size",
            "2026-05-01 10:07:42",
            5,
            "2026-05-01 10:07:42",
            ListingTime::UtcSeconds,
            0,
            6,
            CompareMark::SizeDiffers);
        // The times are settled before the sizes: 5 against 6 bytes would give SizeDiffers, but
        // 11:00:00 is later than 10:07:42, so the mark is NewerHere.
        row("newer wins over the size",
            "2026-05-01 11:00:00",
            5,
            "2026-05-01 10:07:42",
            ListingTime::UtcSeconds,
            0,
            6,
            CompareMark::NewerHere);
        // LIST of this year: the minute, whatever second of it.
        row("listed to the minute: any second of it is the same",
            "2026-05-01 10:07:59",
            5,
            "2026-05-01 10:07:00",
            ListingTime::ServerMinutes,
            0,
            5,
            CompareMark::Same);
        // The listed minute covers 10:07:00 to 10:07:59, and 10:08:30 lies beyond its end. A
        // tolerance of a whole extra minute would wrongly make this row Same.
        row("listed to the minute: the minute after is newer",
            "2026-05-01 10:08:30",
            5,
            "2026-05-01 10:07:00",
            ListingTime::ServerMinutes,
            0,
            5,
            CompareMark::NewerHere);
        // The span reaches forward from the listed minute, not to both sides of it: 10:06:30 is
        // only 30 seconds before 10:07:00 and is still older.
        row("listed to the minute: the minute before is older",
            "2026-05-01 10:06:30",
            5,
            "2026-05-01 10:07:00",
            ListingTime::ServerMinutes,
            0,
            5,
            CompareMark::OlderHere);
        row("listed to the minute, other size",
            "2026-05-01 10:07:20",
            5,
            "2026-05-01 10:07:00",
            ListingTime::ServerMinutes,
            0,
            9,
            CompareMark::SizeDiffers);
        // LIST of an earlier year: the whole day.
        row("year-old line: the same day is the same",
            "2025-03-05 17:45:00",
            5,
            "2025-03-05 00:00:00",
            ListingTime::ServerDays,
            0,
            5,
            CompareMark::Same);
        // A listed day ends at midnight: 08:00 on the 6th is newer than a file listed for the 5th,
        // though it is less than a day after some times on the 5th.
        row("year-old line: the next day is newer",
            "2025-03-06 08:00:00",
            5,
            "2025-03-05 00:00:00",
            ListingTime::ServerDays,
            0,
            5,
            CompareMark::NewerHere);
        // One hour before the listed day begins is enough to be older.
        row("year-old line: the day before is older",
            "2025-03-04 23:00:00",
            5,
            "2025-03-05 00:00:00",
            ListingTime::ServerDays,
            0,
            5,
            CompareMark::OlderHere);
        // A server three hours ahead of UTC lists 13:07 for a file of 10:07 UTC.
        row("server's local time, offset learnt",
            "2026-05-01 10:07:30",
            5,
            "2026-05-01 13:07:00",
            ListingTime::ServerMinutes,
            3 * 3600,
            5,
            CompareMark::Same);
        // 13:20 less three hours is 10:20 UTC, later than the local 10:07:30, so the local file is
        // the older one.
        row("server's local time, offset learnt: newer there",
            "2026-05-01 10:07:30",
            5,
            "2026-05-01 13:20:00",
            ListingTime::ServerMinutes,
            3 * 3600,
            5,
            CompareMark::OlderHere);
        // The same times as two rows above, but with offset 0: 13:07 is taken as UTC and the local
        // file seems three hours old. This shows that the offset, not some tolerance, makes the
        // earlier row Same.
        row("server's local time read as UTC would be older",
            "2026-05-01 10:07:30",
            5,
            "2026-05-01 13:07:00",
            ListingTime::ServerMinutes,
            0,
            5,
            CompareMark::OlderHere);
        // The offset moves the borders of the day as well. 03:00 UTC on the 5th is 22:00 on the
        // 4th at five hours behind UTC, so it falls within the listed day, which runs from 05:00
        // UTC on the 4th to 05:00 UTC on the 5th.
        row("server behind UTC, year-old line",
            "2025-03-05 03:00:00",
            5,
            "2025-03-04 00:00:00",
            ListingTime::ServerDays,
            -5 * 3600,
            5,
            CompareMark::Same);
        // No time on one side: the size decides.
        row("no time there, same size", "2026-05-01 10:07:42", 5, "", ListingTime::Unknown, 0, 5, CompareMark::Same);
        row("no time there, other size",
            "2026-05-01 10:07:42",
            5,
            "",
            ListingTime::Unknown,
            0,
            7,
            CompareMark::SizeDiffers);
        // The local time is unknown this time, and equal sizes give Same although the server's
        // time is exact to the second.
        row("no time here", nullptr, 5, "2026-05-01 10:07:42", ListingTime::UtcSeconds, 0, 5, CompareMark::Same);
    }
    void fileMarks()
    {
        QFETCH(qint64, hereTime);
        QFETCH(qint64, hereSize);
        QFETCH(bool, thereExists);
        QFETCH(QString, listed);
        QFETCH(ListingTime, precision);
        QFETCH(qint64, offset);
        QFETCH(qint64, thereSize);
        QFETCH(CompareMark, mark);

        // Only times from 0 up are converted; -1 leaves an empty CompareTime, the state that makes
        // the size decide.
        CompareEntry here{"a.txt", false, hereSize, hereTime >= 0 ? larkspan::localFileTime(hereTime) : CompareTime{}};
        CompareEntry there{"a.txt", false, thereSize, {}};
        if (!listed.isEmpty())
            there.time = larkspan::listedFileTime(fields(listed.toLatin1().constData()), precision, offset);
        // The null pointer tells compareFile that the other side has no file of this name, which
        // differs from a file whose time is unknown.
        QCOMPARE(larkspan::compareFile(here, thereExists ? &there : nullptr), mark);
        // Seen from the other side, newer and older swap; the rest reads the same.
        if (thereExists) {
            // Swapping the arguments must swap the answer, so every row with two files also tests
            // the opposite direction. A rule that treats its first argument specially, for
            // instance by widening only the second one's time, fails here.
            const CompareMark mirrored = mark == CompareMark::NewerHere   ? CompareMark::OlderHere
                                         : mark == CompareMark::OlderHere ? CompareMark::NewerHere
                                                                          : mark;
            QCOMPARE(larkspan::compareFile(there, &here), mirrored);
        }
    }

    // Both sides at once: files by name and time, folders by name only; a file and a folder of one
    // name do not match.
    void sides()
    {
        const qint64 t = asUtc("2026-05-01 10:00:00");
        const std::vector<CompareEntry> local{
            {"same.txt", false, 3, larkspan::localFileTime(t)},
            {"new.txt", false, 3, larkspan::localFileTime(t + 600)},
            {"mine.txt", false, 3, larkspan::localFileTime(t)},
            {"both", true, 0, {}},
            {"mydir", true, 0, {}},
            {"clash", false, 1, larkspan::localFileTime(t)},
        };
        // The times are given directly as a start and a width in seconds: 1 for an exact time, 60
        // for one listed to the minute. The local new.txt is 600 seconds later, well past its 60.
        const std::vector<CompareEntry> remote{
            {"same.txt", false, 3, {t, 1}},
            {"new.txt", false, 3, {t, 60}},
            {"theirs.txt", false, 3, {t, 1}},
            {"both", true, 0, {}},
            {"theirdir", true, 0, {t - 99999, 1}}, // a folder's time plays no part
            {"clash", true, 0, {}},
        };
        // One call yields the marks of both lists, each from its own side's view, so new.txt is
        // NewerHere in one and OlderHere in the other.
        const larkspan::CompareResult result = larkspan::compareSides(local, remote);
        QCOMPARE(result.local.mark("same.txt", false), CompareMark::Same);
        QCOMPARE(result.local.mark("new.txt", false), CompareMark::NewerHere);
        QCOMPARE(result.remote.mark("new.txt", false), CompareMark::OlderHere);
        QCOMPARE(result.local.mark("mine.txt", false), CompareMark::OnlyHere);
        QCOMPARE(result.remote.mark("theirs.txt", false), CompareMark::OnlyHere);
        QCOMPARE(result.local.mark("both", true), CompareMark::Same);
        QCOMPARE(result.remote.mark("both", true), CompareMark::Same);
        QCOMPARE(result.local.mark("mydir", true), CompareMark::OnlyHere);
        QCOMPARE(result.remote.mark("theirdir", true), CompareMark::OnlyHere);
        // The flag is part of the lookup: the file "clash" and the folder "clash" each count as
        // having no partner.
        QCOMPARE(result.local.mark("clash", false), CompareMark::OnlyHere);
        QCOMPARE(result.remote.mark("clash", true), CompareMark::OnlyHere);
        // None means that the list has no such entry, unlike OnlyHere, which marks an entry whose
        // partner is missing.
        QCOMPARE(result.local.mark("theirs.txt", false), CompareMark::None);
        QCOMPARE(larkspan::compareMarkText(CompareMark::SizeDiffers), QStringLiteral("Same time, different size"));
    }

    // The server's offset from a file listed to the minute and its exact time.
    void serverOffset_data()
    {
        QTest::addColumn<QString>("listed");
        QTest::addColumn<ListingTime>("precision");
        QTest::addColumn<QString>("exact"); // UTC
        QTest::addColumn<bool>("learnt");
        QTest::addColumn<qint64>("offset");
        const auto row = [](const char* tag,
                            const char* listed,
                            ListingTime precision,
                            const char* exact,
                            bool learnt,
                            qint64 offset) {
            QTest::newRow(tag) << QString::fromLatin1(listed) << precision << QString::fromLatin1(exact) << learnt
                               << offset;
        };
        row("UTC", "2026-05-01 10:07:00", ListingTime::ServerMinutes, "2026-05-01 10:07:42", true, 0);
        // The seconds of the exact time must not spoil the result: 13:07:00 less 10:07:59 is 10741
        // seconds, and the answer is still 10800.
        row("three hours ahead", "2026-05-01 13:07:00", ListingTime::ServerMinutes, "2026-05-01 10:07:59", true, 10800);
        row("five hours behind",
            "2026-05-01 05:07:00",
            ListingTime::ServerMinutes,
            "2026-05-01 10:07:01",
            true,
            -18000);
        // Offsets are not limited to whole hours: 15:37 less 10:07 is 5 hours 30 minutes, or 19800
        // seconds.
        row("half an hour zone", "2026-05-01 15:37:00", ListingTime::ServerMinutes, "2026-05-01 10:07:30", true, 19800);
        row("quarter hour zone", "2026-05-01 15:52:00", ListingTime::ServerMinutes, "2026-05-01 10:07:12", true, 20700);
        // The date counts as well as the clock: 01:02 on the 2nd is two hours after 23:02 on the
        // 1st, not 22 hours before it.
        row("over midnight", "2026-05-02 01:02:00", ListingTime::ServerMinutes, "2026-05-01 23:02:05", true, 7200);
        row("a listing to the day tells nothing",
            "2025-03-05 00:00:00",
            ListingTime::ServerDays,
            "2025-03-05 10:00:00",
            false,
            0);
        row("MLSD needs none", "2026-05-01 10:07:42", ListingTime::UtcSeconds, "2026-05-01 10:07:42", false, 0);
        // Eight minutes are no plausible zone offset, so nothing is learnt. Rounding them to the
        // nearest quarter hour would store a wrong offset.
        row("changed in between", "2026-05-01 10:15:00", ListingTime::ServerMinutes, "2026-05-01 10:07:00", false, 0);
        // The difference is 16 hours, a whole number of hours but further than any time zone lies
        // from UTC.
        row("beyond any zone", "2026-05-02 02:07:00", ListingTime::ServerMinutes, "2026-05-01 10:07:00", false, 0);
    }
    void serverOffset()
    {
        QFETCH(QString, listed);
        QFETCH(ListingTime, precision);
        QFETCH(QString, exact);
        QFETCH(bool, learnt);
        QFETCH(qint64, offset);
        const std::optional<std::int64_t> result = larkspan::learnServerOffset(
            fields(listed.toLatin1().constData()), precision, asUtc(exact.toLatin1().constData()));
        QCOMPARE(result.has_value(), learnt);
        // The offset column means something only where one is learnt; the 0 in the other rows is a
        // filler, and reading an empty optional would be undefined.
        if (learnt)
            QCOMPARE(*result, offset);
    }

    // Synchronized browsing: where the other side goes.
    void pairedFolders_data()
    {
        QTest::addColumn<QByteArray>("thisBase");
        QTest::addColumn<QByteArray>("opened");
        QTest::addColumn<QByteArray>("otherBase");
        QTest::addColumn<QByteArray>("expected"); // empty: nowhere
        // Bases may come with or without a closing slash, and the result has none: "/www/" gives
        // "/www". Only the root keeps its slash.
        QTest::newRow("the pair itself") << QByteArray("/home/u/site") << QByteArray("/home/u/site")
                                         << QByteArray("/www/") << QByteArray("/www");
        QTest::newRow("a sub-folder") << QByteArray("/home/u/site") << QByteArray("/home/u/site/img")
                                      << QByteArray("/www/") << QByteArray("/www/img");
        QTest::newRow("two levels down") << QByteArray("/www/") << QByteArray("/www/img/icons/")
                                         << QByteArray("/home/u/site") << QByteArray("/home/u/site/img/icons");
        QTest::newRow("up from the pair")
            << QByteArray("/home/u/site") << QByteArray("/home/u") << QByteArray("/srv/www") << QByteArray("/srv");
        // The path is followed step by step: from site/a to site/b/c is one up, then down into
        // b/c, so "/www/a/" leads to "/www/b/c".
        QTest::newRow("a sibling") << QByteArray("/home/u/site/a") << QByteArray("/home/u/site/b/c")
                                   << QByteArray("/www/a/") << QByteArray("/www/b/c");
        QTest::newRow("to the root") << QByteArray("/home/u") << QByteArray("/home") << QByteArray("/www/")
                                     << QByteArray("/");
        // Two steps up from "/home/u/site", but "/www/" has only one level above it. The answer is
        // no folder at all, not a stop at the root.
        QTest::newRow("above the other root")
            << QByteArray("/home/u/site") << QByteArray("/home") << QByteArray("/www/") << QByteArray();
        QTest::newRow("roots") << QByteArray("/") << QByteArray("/a") << QByteArray("/") << QByteArray("/a");
    }
    void pairedFolders()
    {
        QFETCH(QByteArray, thisBase);
        QFETCH(QByteArray, opened);
        QFETCH(QByteArray, otherBase);
        QFETCH(QByteArray, expected);
        const std::optional<QByteArray> result = larkspan::pairedFolder(thisBase, opened, otherBase);
        // An empty expected path stands for an empty optional, so a result holding an empty path
        // would fail here too.
        QCOMPARE(result.has_value(), !expected.isEmpty());
        if (result)
            QCOMPARE(*result, expected);
    }
};

// The guiless main creates a QCoreApplication, so these tests need no display or window system.
QTEST_GUILESS_MAIN(TestCompare)
#include "test_compare.moc"
