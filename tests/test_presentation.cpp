// The presentation rules of the file lists: type icons, the number display rule, size texts,
// date texts, the bytes column and names that are not valid UTF-8.

#include "browse/presentation.h"

#include <QLocale>
#include <QSet>
#include <QTest>

#include <time.h>

using namespace larkspan;

// Each test pairs a slot ending in _data, which builds a table of rows, with a slot that fetches
// one row and compares what the presentation functions return. Several results depend on
// process-wide state, the default QLocale and the TZ variable. init() puts the C locale back
// before every row, so a test that needs another locale sets it in its own body, and a test that
// changes TZ restores it before it compares.
class TestPresentation : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each data row, but only after the matching _data slot has built
    // its rows. Expected texts in a _data slot therefore must not lean on the default locale.
    void init()
    {
        QLocale::setDefault(QLocale::c());
    }
    void cleanupTestCase()
    {
        QLocale::setDefault(QLocale::system());
    }

    // The icon is chosen by the lower-cased text after the last dot, which must equal a table
    // entry as a whole; 10 is the answer when nothing matches. So Photo.JPG is looked up as jpg
    // and gives 1, while archive.tar.gz is looked up as gz and gives 10.
    void iconIndex_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("index");
        // The listed cases.
        QTest::newRow("Photo.JPG") << "Photo.JPG" << 1;
        QTest::newRow("notes.TXT") << "notes.TXT" << 3;
        QTest::newRow("archive.tar.gz: last extension only") << "archive.tar.gz" << 10;
        QTest::newRow("README: no dot, not in the table") << "README" << 10;
        // With no dot the whole name is looked up, so a file called just zip is treated like
        // x.zip. README takes the same path and gets 10 only because readme is no table entry.
        QTest::newRow("zip: no dot, the whole name is the extension") << "zip" << 7;
        QTest::newRow("notes.: empty extension") << "notes." << 10;
        QTest::newRow(".gif") << ".gif" << 4;
        QTest::newRow("x.vaw") << "x.vaw" << 6;
        // Every extension of the table.
        QTest::newRow("avi") << "film.avi" << 8;
        QTest::newRow("mpg") << "film.mpg" << 8;
        QTest::newRow("MPEG") << "film.MPEG" << 8;
        QTest::newRow("mov") << "clip.mov" << 8;
        QTest::newRow("gif") << "anim.gif" << 4;
        QTest::newRow("jpg") << "a.jpg" << 1;
        QTest::newRow("jpeg") << "a.jpeg" << 1;
        QTest::newRow("jpe") << "a.jpe" << 1;
        QTest::newRow("bmp") << "a.Bmp" << 1;
        QTest::newRow("htm") << "index.htm" << 2;
        QTest::newRow("html") << "index.html" << 2;
        QTest::newRow("xml") << "feed.xml" << 2;
        QTest::newRow("asp") << "page.asp" << 2;
        QTest::newRow("js") << "app.js" << 5;
        QTest::newRow("css") << "style.css" << 5;
        QTest::newRow("cgi") << "form.cgi" << 5;
        QTest::newRow("mp3") << "song.mp3" << 6;
        QTest::newRow("ram") << "stream.ram" << 6;
        QTest::newRow("au") << "beep.au" << 6;
        QTest::newRow("arj") << "old.arj" << 7;
        QTest::newRow("ZIP after other dots") << "x.tar.ZIP" << 7;
        QTest::newRow("exe") << "setup.exe" << 9;
        QTest::newRow("com") << "command.com" << 9;
        QTest::newRow("bat") << "start.bat" << 9;
        QTest::newRow("log") << "server.log" << 3;
        QTest::newRow("doc") << "letter.doc" << 3;
        QTest::newRow("rtf") << "story.rtf" << 3;
        QTest::newRow("ftp") << "site.ftp" << 3;
        QTest::newRow("ini") << "boot.ini" << 3;
        QTest::newRow("dat") << "data.dat" << 3;
        // Exact comparison only.
        QTest::newRow("empty name") << "" << 10;
        QTest::newRow("mpeg4 is not mpeg") << "x.mpeg4" << 10;
        QTest::newRow("trailing blank") << "photo.jpg " << 10;
        QTest::newRow("htm is not html prefix of xhtml") << "page.xhtml" << 10;
        QTest::newRow("dot in folder-like name") << "my.docs" << 10;
        // Letters beyond ASCII.
        QTest::newRow("non-ASCII name, ASCII extension") << QStringLiteral(u"\u00fcbersicht.TXT") << 3;
        QTest::newRow("non-ASCII extension") << QStringLiteral(u"x.jp\u011d") << 10;
        // U+0130 lower-cases to i followed by a combining dot, so the extension grows from three
        // characters to four. It is no longer equal to gif and must stay unmatched.
        QTest::newRow("dotted capital I lower-cases to two characters") << QStringLiteral(u"x.G\u0130F") << 10;
    }
    void iconIndex()
    {
        QFETCH(QString, name);
        QFETCH(int, index);
        QCOMPARE(GetIconIndex(name), index);
    }

    // Each # is a place for one digit, filled from the point towards the left. Places without a
    // digit write nothing, but the blanks of the pattern stay: 1234.5 in the wide pattern puts 234
    // in the last group and 1 in the middle one, and the blank after the empty first group remains
    // in front. A whole part of zero writes no digit, and the point is written even when no
    // fraction follows, so 0 becomes two blanks and a point.
    void formatWithPattern_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("expected");
        const QString wide = QStringLiteral("### ### ###.##");
        const QString whole = QStringLiteral("### ###");
        const QString shortPattern = QStringLiteral("#.##");
        struct Worked
        {
            double value;
            const char* wide;
            const char* whole;
            const char* shortText;
        };
        const Worked worked[] = {
            {0, "  .", " ", "."},
            {0.25, "  .25", " ", ".25"},
            {1, "  1.", " 1", "1."},
            {1.5, "  1.5", " 2", "1.5"},
            {12.3456, "  12.35", " 12", "12.35"},
            {1234.5, " 1 234.5", "1 235", "1234.5"},
            {1234567.891, "1 234 567.89", "1234 568", "1234567.89"},
        };
        for (const Worked& w : worked) {
            QTest::addRow("%g wide", w.value) << w.value << wide << QString::fromLatin1(w.wide);
            QTest::addRow("%g whole", w.value) << w.value << whole << QString::fromLatin1(w.whole);
            QTest::addRow("%g short", w.value) << w.value << shortPattern << QString::fromLatin1(w.shortText);
        }
        // Rounding: a half away from zero, trailing zeros of the fraction dropped.
        QTest::newRow("2.5 whole rounds up") << 2.5 << whole << " 3";
        QTest::newRow("0.125 rounds up") << 0.125 << wide << "  .13";
        QTest::newRow("0.999 rounds to a whole number") << 0.999 << wide << "  1.";
        QTest::newRow("1.10 drops its trailing zero") << 1.1 << shortPattern << "1.1";
        QTest::newRow("0.004 rounds to nothing") << 0.004 << wide << "  .";
        // Rounding to two places has to come before the digits are laid out: 999.999 becomes
        // 1000.00, which needs a fourth digit and so the next group. Rounding the fraction by
        // itself would lose that carry.
        QTest::newRow("999.999 carries into the next group") << 999.999 << wide << " 1 000.";
        QTest::newRow("full nine positions") << 123456789.0 << wide << "123 456 789.";
        // The wide pattern has nine places before the point. They take 456 789 012, and the 123
        // left over goes directly before the first group without a blank.
        QTest::newRow("digits beyond the positions go in front") << 123456789012.5 << wide << "123456 789 012.5";
        QTest::newRow("one million whole") << 1000000.0 << whole << "1000 000";
        // Negative values: the sign stands right before the first digit.
        QTest::newRow("-1.5 wide") << -1.5 << wide << "  -1.5";
        QTest::newRow("-0.25 wide") << -0.25 << wide << "  -.25";
        QTest::newRow("-2.5 whole rounds away from zero") << -2.5 << whole << " -3";
        QTest::newRow("-1234.5 whole") << -1234.5 << whole << "-1 235";
        QTest::newRow("-1234.5 short") << -1234.5 << shortPattern << "-1234.5";
        QTest::newRow("-123456789 fills every position") << -123456789.0 << wide << "-123 456 789.";
        // The sign is decided on the rounded value: -0.001 becomes 0.00 at two places, so the text
        // equals that of 0 and carries no minus.
        QTest::newRow("-0.001 rounds to zero without sign") << -0.001 << wide << "  .";
        // Not finite: written as zero.
        QTest::newRow("NaN") << qQNaN() << wide << "  .";
        QTest::newRow("infinity") << qInf() << whole << " ";
    }
    void formatWithPattern()
    {
        QFETCH(double, value);
        QFETCH(QString, pattern);
        QFETCH(QString, expected);
        QCOMPARE(FormatWithPattern(value, pattern), expected);
    }

    // The locale supplies the decimal separator and nothing else. German would group thousands
    // with a point, yet the blanks of the pattern must come through as they are.
    void formatWithPatternUsesLocaleSeparator_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("expected");
        QTest::newRow("grouping stays plain spaces") << 1234.5 << "### ### ###.##"
                                                     << " 1 234,5";
        QTest::newRow("whole number ends in the separator") << 1.0 << "### ### ###.##"
                                                            << "  1,";
        QTest::newRow("short pattern") << 12.3456 << "#.##"
                                       << "12,35";
        QTest::newRow("no separator without a point") << 1234567.891 << "### ###"
                                                      << "1234 568";
    }
    void formatWithPatternUsesLocaleSeparator()
    {
        QFETCH(double, value);
        QFETCH(QString, pattern);
        QFETCH(QString, expected);
        // The default is changed here, not in the _data slot, because init() runs in between and
        // would set the C locale again.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(FormatWithPattern(value, pattern), expected);
        QCOMPARE(localSizeText(1536), QStringLiteral("  1,54 Kb"));
        QCOMPARE(remoteSizeText(1536), QStringLiteral("  1,5Kb"));
    }

    // The remote text divides by 1024 and ends in Kb directly; the local text divides by 1000 and
    // has a blank before Kb. For 999 bytes that is 0.9756, shown as .98, against 0.999, which
    // rounds up to 1. The third text is the byte count in ungrouped digits.
    void sizeTexts_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("bytesText");
        QTest::newRow("0") << qint64(0) << "  .Kb"
                           << "  . Kb"
                           << "0";
        QTest::newRow("999") << qint64(999) << "  .98Kb"
                             << "  1. Kb"
                             << "999";
        QTest::newRow("1000") << qint64(1000) << "  .98Kb"
                              << "  1. Kb"
                              << "1000";
        QTest::newRow("1024") << qint64(1024) << "  1.Kb"
                              << "  1.02 Kb"
                              << "1024";
        QTest::newRow("1536") << qint64(1536) << "  1.5Kb"
                              << "  1.54 Kb"
                              << "1536";
        QTest::newRow("1048576") << qint64(1048576) << " 1 024.Kb"
                                 << " 1 048.58 Kb"
                                 << "1048576";
        QTest::newRow("2 GiB - 1") << qint64(2147483647) << "2 097 152.Kb"
                                   << "2 147 483.65 Kb"
                                   << "2147483647";
        // This is the first count a signed 32-bit integer cannot hold. Both kilobyte texts equal
        // those of the row before, as 2147483.647 and 2147483.648 both round to .65, so only the
        // bytes column tells the two rows apart.
        QTest::newRow("2 GiB, no wrap") << qint64(2147483648LL) << "2 097 152.Kb"
                                        << "2 147 483.65 Kb"
                                        << "2147483648";
        QTest::newRow("5 GiB, true size") << qint64(5368709120LL) << "5 242 880.Kb"
                                          << "5 368 709.12 Kb"
                                          << "5368709120";
        QTest::newRow("2 TiB") << qint64(2199023255552LL) << "2147 483 648.Kb"
                               << "2199 023 255.55 Kb"
                               << "2199023255552";
        QTest::newRow("negative") << qint64(-1536) << "  -1.5Kb"
                                  << "  -1.54 Kb"
                                  << "-1536";
    }
    void sizeTexts()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, remote);
        QFETCH(QString, local);
        QFETCH(QString, bytesText);
        QCOMPARE(remoteSizeText(bytes), remote);
        QCOMPARE(localSizeText(bytes), local);
        QCOMPARE(sizeBytesText(bytes), bytesText);
    }

    // Sizes a listing gave beyond 64 bits, as digits: shown in full, never wrapped.
    void sizeTextOfDigits_data()
    {
        // The digits travel as bytes because these counts do not fit qint64, whose largest value
        // is one less than the first row. Dividing 2 to the 63 by 1024 leaves 2 to the 53, which a
        // double holds exactly, so the full text can be expected.
        QTest::addColumn<QByteArray>("digits");
        QTest::addColumn<QString>("remote");
        QTest::newRow("2 to the 63") << QByteArray("9223372036854775808") << "9007199254 740 992.Kb";
        QTest::newRow("2 to the 64") << QByteArray("18446744073709551616") << "18014398509 481 984.Kb";
        QTest::newRow("40 digits") << QByteArray("1234567890123456789012345678901234567890")
                                   << "1205632705198688" /* then digits a double does not hold */;
    }
    void sizeTextOfDigits()
    {
        QFETCH(QByteArray, digits);
        QFETCH(QString, remote);
        const QString text = remoteSizeTextOfDigits(digits);
        // A row with a complete text is compared exactly and then goes through the looser checks
        // too. The 40-digit row, whose expected text lacks the Kb, meets only those: its first 16
        // digits, the ending, and no minus, which a wrapped signed number could bring.
        if (remote.endsWith(QLatin1String("Kb")))
            QCOMPARE(text, remote);
        QVERIFY2(text.startsWith(remote.left(16)) && text.endsWith(QLatin1String(".Kb")), qPrintable(text));
        QVERIFY(!text.contains(u'-'));
    }

    void fileTimeText_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("day");
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no leading zeros but the minute") << 2004 << 3 << 5 << 9 << 7 << "5.3.2004 9:07";
        QTest::newRow("two-digit fields") << 2003 << 12 << 25 << 14 << 30 << "25.12.2003 14:30";
        QTest::newRow("hour 0") << 2004 << 1 << 1 << 0 << 5 << "1.1.2004 0:05";
        QTest::newRow("minute 0") << 2004 << 4 << 7 << 13 << 0 << "7.4.2004 13:00";
        QTest::newRow("midnight keeps its time") << 2004 << 4 << 7 << 0 << 0 << "7.4.2004 0:00";
        QTest::newRow("last minute of a year") << 1999 << 12 << 31 << 23 << 59 << "31.12.1999 23:59";
        QTest::newRow("year with all its digits") << 987 << 2 << 1 << 8 << 10 << "1.2.987 8:10";
    }
    void fileTimeText()
    {
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(int, day);
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(QString, expected);
        SYSTEMTIME time;
        time.wYear = year;
        time.wMonth = month;
        time.wDay = day;
        time.wHour = hour;
        time.wMinute = minute;
        // With 59 seconds, rounding to the nearest minute would show the next one; the rows expect
        // the minute to be cut off instead.
        time.wSecond = 59; // seconds are never shown
        QCOMPARE(FileTimeText(time), expected);
    }

    // The text is the short date of the default locale, a blank, and the long time without its
    // zone. At exactly 00:00:00 the blank and the time are left out; one second later they return.
    // These times are built without a zone, so Qt takes them as local and no conversion takes
    // part.
    void localDateText_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("expected");
        const QDate day(2004, 3, 5);
        const QLocale german(QLocale::German, QLocale::Germany);
        const QLocale american(QLocale::English, QLocale::UnitedStates);
        const QLocale chinese(QLocale::Chinese, QLocale::China);
        const QLocale persian(QLocale::Persian, QLocale::Iran);
        QTest::newRow("de: date, space, time with seconds")
            << german << QDateTime(day, QTime(9, 7, 5)) << "05.03.04 09:07:05";
        QTest::newRow("de: midnight gives the date only") << german << QDateTime(day, QTime(0, 0)) << "05.03.04";
        QTest::newRow("de: one second after midnight")
            << german << QDateTime(day, QTime(0, 0, 1)) << "05.03.04 00:00:01";
        QTest::newRow("en_US: 12-hour clock") << american << QDateTime(day, QTime(14, 30, 0)) << "3/5/04 2:30:00 PM";
        QTest::newRow("en_US: midnight") << american << QDateTime(day, QTime(0, 0)) << "3/5/04";
        QTest::newRow("zh_CN: zone written first") << chinese << QDateTime(day, QTime(9, 7, 5)) << "2004/3/5 09:07:05";
        QTest::newRow("fa_IR: zone in parentheses") << persian << QDateTime(day, QTime(9, 7, 5))
                                                    << persian.toString(day, QLocale::ShortFormat) + QLatin1Char(' ') +
                                                           persian.toString(QTime(9, 7, 5), QStringLiteral("H:mm:ss"));
    }
    void localDateText()
    {
        QFETCH(QLocale, locale);
        QFETCH(QDateTime, time);
        QFETCH(QString, expected);
        QLocale::setDefault(locale);
        // The namespace is spelled out because this slot has the same name: inside the class,
        // localDateText alone finds the member, not the function under test. The same holds for
        // displayName below.
        QCOMPARE(larkspan::localDateText(time), expected);
    }

    // A file time given in UTC is shown in local time. The tests run with TZ set to Central European
    // rules (UTC+1, in summer UTC+2); the test sets them itself as well, for a run outside CTest.
    void localDateTextIsInLocalTime_data()
    {
        QTest::addColumn<QDateTime>("utc");
        QTest::addColumn<QString>("expected");
        QTest::newRow("winter, UTC+1") << QDateTime(QDate(2004, 3, 5), QTime(8, 7, 5), Qt::UTC) << "05.03.04 09:07:05";
        QTest::newRow("summer, UTC+2") << QDateTime(QDate(2004, 7, 5), QTime(22, 30, 0), Qt::UTC)
                                       << "06.07.04 00:30:00";
        // The midnight rule looks at local time: 23:00 UTC plus one hour is 00:00:00 on 5 March,
        // so the time is dropped although it is not midnight in UTC.
        QTest::newRow("local midnight gives the date only")
            << QDateTime(QDate(2004, 3, 4), QTime(23, 0, 0), Qt::UTC) << "05.03.04";
    }
    void localDateTextIsInLocalTime()
    {
        QFETCH(QDateTime, utc);
        QFETCH(QString, expected);
        // qgetenv gives an empty array both for an unset TZ and for an empty one, and the C
        // library treats these differently, so whether it was set is remembered separately.
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        const QByteArray zone = qgetenv("TZ");
        // A POSIX rule string carries the whole zone, so no zone files are needed. Its offset
        // counts westwards, which makes CET-1 one hour ahead of UTC; summer time runs from the
        // last Sunday in March to the last Sunday in October. tzset makes the C library read the
        // variable again.
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        tzset();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QString shown = larkspan::localDateText(utc);
        // TZ is restored before QCOMPARE, since a failed comparison returns from the function at
        // once and would leave the changed zone to the tests that follow.
        if (hadZone)
            qputenv("TZ", zone);
        else
            qunsetenv("TZ");
        tzset();
        QCOMPARE(shown, expected);
    }

    // The texts of a whole folder, made with the offset found once per hour, are the texts of
    // each time on its own, also in the hours where the clock changes: at a whole hour (Central
    // Europe) and at a half hour of universal time (Lord Howe Island, whose change is half an hour).
    void localDateTextsOfAFolder_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("firstUtc");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("count");
        const QByteArray europe = "CET-1CEST,M3.5.0,M10.5.0/3";
        const QByteArray lordHowe = "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0";
        QTest::newRow("Central Europe, into summer time")
            << europe << QDateTime(QDate(2004, 3, 27), QTime(23, 0), Qt::UTC) << 61 << 300;
        QTest::newRow("Central Europe, out of summer time")
            << europe << QDateTime(QDate(2004, 10, 30), QTime(23, 0), Qt::UTC) << 59 << 300;
        // The change comes at 2:00 local time, which at UTC+10:30 is 15:30 UTC, in the middle of a
        // universal-time hour. Times before and after it need different offsets, so one offset for
        // that whole hour would give wrong texts.
        QTest::newRow("Lord Howe, into summer time")
            << lordHowe << QDateTime(QDate(2004, 10, 2), QTime(14, 0), Qt::UTC) << 37 << 400;
        QTest::newRow("Lord Howe, out of summer time")
            << lordHowe << QDateTime(QDate(2005, 3, 26), QTime(14, 0), Qt::UTC) << 37 << 400;
        // The seconds since 1970 start at -7200 here and pass zero during the loop. Integer
        // division rounds towards zero, so grouping negative seconds into hours needs a floor: -1
        // belongs to the hour before 1970, not to hour 0.
        QTest::newRow("before 1970") << europe << QDateTime(QDate(1969, 12, 31), QTime(22, 0), Qt::UTC) << 53 << 300;
    }
    void localDateTextsOfAFolder()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, firstUtc);
        QFETCH(int, step);
        QFETCH(int, count);
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        const QByteArray oldZone = qgetenv("TZ");
        qputenv("TZ", zone);
        tzset();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QStringList folder;
        QStringList oneByOne;
        // One object serves the whole loop. It is created after TZ and the locale are set, so
        // nothing it keeps can come from the earlier settings.
        larkspan::LocalDateTexts texts;
        for (int i = 0; i < count; ++i) {
            const qint64 secs = firstUtc.toSecsSinceEpoch() + qint64(i) * step;
            folder << texts.text(secs);
            oneByOne << larkspan::localDateText(QDateTime::fromSecsSinceEpoch(secs));
        }
        if (hadZone)
            qputenv("TZ", oldZone);
        else
            qunsetenv("TZ");
        tzset();
        QCOMPARE(folder, oneByOne);
        // The texts must also be distinct, or the comparison could pass on texts too coarse to
        // show a wrong offset. When clocks go back, an hour of local time repeats, and the step
        // has to avoid hitting the same local time twice: 3600 is no multiple of 59, whereas a
        // step of 60 would give the same text again 60 times later.
        QCOMPARE(QSet<QString>(oneByOne.begin(), oneByOne.end()).size(), count);
    }

    // The zone is removed wherever a locale puts it, along with the blank or parentheses around
    // it; the order and width of the other fields stay, such as the single h of en_US.
    void longTimeFormatHasNoZone_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("C") << QLocale::c() << "HH:mm:ss";
        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << "HH:mm:ss";
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << "h:mm:ss AP";
        QTest::newRow("zh_CN") << QLocale(QLocale::Chinese, QLocale::China) << "HH:mm:ss";
        QTest::newRow("fa_IR") << QLocale(QLocale::Persian, QLocale::Iran) << "H:mm:ss";
        QTest::newRow("ko_KR") << QLocale(QLocale::Korean, QLocale::SouthKorea)
                               << QString::fromUtf8("AP h\xec\x8b\x9c m\xeb\xb6\x84 s\xec\xb4\x88");
    }
    void longTimeFormatHasNoZone()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, expected);
        QLocale::setDefault(locale);
        QCOMPARE(longTimeFormatWithoutZone(), expected);
    }

    // Bytes that are valid UTF-8 are decoded as such; otherwise the whole name is read as Latin-1,
    // one character per byte. Then characters that act instead of showing become a backslash, a
    // letter and upper-case hex: x with two digits, u with four, U with eight. A backslash in the
    // name itself is not escaped.
    void displayName_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ASCII") << QByteArray("report 2004.txt") << QStringLiteral("report 2004.txt");
        QTest::newRow("valid UTF-8") << QByteArray("Z\xc3\xbcrich #1%.txt") << QString::fromUtf8("Zürich #1%.txt");
        QTest::newRow("Latin-1 bytes") << QByteArray("\xe9t\xe9.txt") << QString::fromUtf8("été.txt");
        QTest::newRow("truncated sequence") << QByteArray("abc\xc3") << QString::fromUtf8("abcÃ");
        QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf") << QString::fromUtf8("aÀ¯");
        // UTF-8 does not allow surrogates, so the three bytes are read as Latin-1: ED is í, A0 a
        // no-break space that stays, and 80 a control character that is escaped.
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << QString::fromUtf8("í\xc2\xa0\\x80");
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("backslash kept") << QByteArray("a\\b") << QStringLiteral("a\\b");
        QTest::newRow("right-to-left text kept")
            << QByteArray("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d.txt") << QString::fromUtf8("שלום.txt");
        QTest::newRow("emoji kept") << QByteArray("\xf0\x9f\x93\x81 x") << QString::fromUtf8("📁 x");
        // Characters that act instead of showing: written as escapes.
        QTest::newRow("tab") << QByteArray("a\tb") << QStringLiteral("a\\x09b");
        QTest::newRow("escape") << QByteArray("\x1b[31mred") << QStringLiteral("\\x1B[31mred");
        QTest::newRow("delete") << QByteArray("a\x7f") << QStringLiteral("a\\x7F");
        QTest::newRow("C1 next line (UTF-8)") << QByteArray("a\xc2\x85z") << QStringLiteral("a\\x85z");
        QTest::newRow("C1 bytes of a Latin-1 name") << QByteArray("\x9b\xe9") << QString::fromUtf8("\\x9Bé");
        // The literal is split because a hex escape takes in every hex digit that follows, here
        // the 12 of the time. The b after the zero-width joiner is split off for the same reason.
        QTest::newRow("line separator") << QByteArray("a\xe2\x80\xa8"
                                                      "12:00:00 > forged")
                                        << QStringLiteral("a\\u202812:00:00 > forged");
        QTest::newRow("paragraph separator") << QByteArray("a\xe2\x80\xa9z") << QStringLiteral("a\\u2029z");
        QTest::newRow("right-to-left override")
            << QByteArray("invoice\xe2\x80\xaegpj.exe") << QStringLiteral("invoice\\u202Egpj.exe");
        QTest::newRow("left-to-right embedding") << QByteArray("\xe2\x80\xaax") << QStringLiteral("\\u202Ax");
        QTest::newRow("pop directional formatting") << QByteArray("x\xe2\x80\xac") << QStringLiteral("x\\u202C");
        QTest::newRow("right-to-left isolate") << QByteArray("\xe2\x81\xa7x") << QStringLiteral("\\u2067x");
        QTest::newRow("pop directional isolate") << QByteArray("x\xe2\x81\xa9") << QStringLiteral("x\\u2069");
        QTest::newRow("right-to-left mark") << QByteArray("x\xe2\x80\x8f") << QStringLiteral("x\\u200F");
        QTest::newRow("Arabic letter mark") << QByteArray("x\xd8\x9c") << QStringLiteral("x\\u061C");
        QTest::newRow("zero-width joiner") << QByteArray("a\xe2\x80\x8d"
                                                         "b")
                                           << QStringLiteral("a\\u200Db");
        QTest::newRow("leading byte-order mark") << QByteArray("\xef\xbb\xbfx") << QStringLiteral("\\uFEFFx");
        QTest::newRow("tag character beyond the BMP")
            << QByteArray("x\xf3\xa0\x80\x81") << QStringLiteral("x\\U000E0001");
    }
    void displayName()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, shown);
        const QString name = larkspan::displayName(raw);
        QCOMPARE(name, shown);
        // What is shown without escapes leads back to the same bytes.
        if (!name.contains(QLatin1Char('\\')) || raw.contains('\\')) {
            // Either encoding may give the bytes back, since the shown name does not say how it
            // was read. A backslash in the raw name also brings a row in here, so a new row mixing
            // one with an escaped character would fail: the escape does not turn back into its
            // byte.
            const bool utf8 = name.toUtf8() == raw;
            const bool latin1 = name.toLatin1() == raw;
            QVERIFY(utf8 || latin1);
        }
    }
};

QTEST_GUILESS_MAIN(TestPresentation)
#include "test_presentation.moc"
