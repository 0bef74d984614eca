// The LIST parser on the DOS/IIS form, the MLSD parser (RFC 3659's shape), and what no parser may
// deliver whatever form a line pretends to be in.

#include "session/ftplisting.h"
#include "support/listingrows.h"

#include <QTest>

#include <limits>

using larkspan::isDeliverableName;
using larkspan::parseListLine;
using larkspan::parseMlsdLine;
using larkspan::parseSftpLine;
using namespace larkspan::test;

namespace
{

// Feeds single listing lines to the LIST and MLSD parsers and compares the record they fill with
// the result stated for that line. Most tests are tables: a slot ending in _data builds the rows,
// and the slot it is named after runs once per row with a record of its own. Accepted lines stand
// beside near misses that differ in one detail and must be refused. Two tests without a table
// cover a record parsed into repeatedly and a line that is a view into a larger buffer. kToday is
// the date given to the LIST parser where the rows bring none.
const QDate kToday = kListingToday;

} // namespace

// Qt Test finds the tests through the private slots and pairs a table with its test by name alone,
// so renaming dosLines without dosLines_data would leave the test without its rows.
class TestFtpListingForms : public QObject
{
    Q_OBJECT
private slots:
    void dosLines_data()
    {
        // The columns have to exist before the first row is added; dosLines later fetches "line"
        // and "today" from them by name.
        addListingColumns();
        // The date reads month-day-year, so 03-05-04 is March 5, 2004, not May 3. <DIR> stands
        // where a file has its size, and the folder's size is then 0.
        entryRow(
            "folder, 12-hour", "03-05-04  09:07AM       <DIR>          pub", true, "2004-03-05 09:07:00", 0, "pub");
        entryRow("file, 12-hour afternoon",
                 "03-05-04  02:30PM              1536 file.txt",
                 false,
                 "2004-03-05 14:30:00",
                 1536,
                 "file.txt");
        // Twelve is the special hour of the 12-hour clock: 12:05PM stays 12:05, whereas 02:30PM
        // gains twelve hours and becomes 14:30.
        entryRow("noon", "03-05-04  12:05PM  1 noon", false, "2004-03-05 12:05:00", 1, "noon");
        // The other half of that rule: 12:05AM is 00:05 of the same day, so twelve hours are taken
        // away.
        entryRow("midnight", "03-05-04  12:05AM  1 midnight", false, "2004-03-05 00:05:00", 1, "midnight");
        // Without AM or PM the hour is taken as it stands. The year may have four digits whichever
        // clock the line uses.
        entryRow("24-hour, 4-digit year",
                 "03-05-2004  14:30                 1536 file.txt",
                 false,
                 "2004-03-05 14:30:00",
                 1536,
                 "file.txt");
        entryRow("24-hour folder", "12-31-1999  23:59       <DIR>          old", true, "1999-12-31 23:59:00", 0, "old");
        // This row and the next fix both sides of the century boundary: 69 still counts from 2000,
        // 70 already counts from 1900.
        entryRow("2-digit year 69 is 2069", "01-01-69  01:00AM  1 a", false, "2069-01-01 01:00:00", 1, "a");
        entryRow("2-digit year 70 is 1970", "01-01-70  01:00AM  1 a", false, "1970-01-01 01:00:00", 1, "a");
        entryRow("2-digit year 00 is 2000", "01-01-00  01:00AM  1 a", false, "2000-01-01 01:00:00", 1, "a");
        // The marker has to be joined to the time before the next column is read; otherwise "PM"
        // would be taken for the size or the folder mark.
        entryRow("AM/PM in its own column",
                 "03-05-04  09:07 PM       <DIR>          pub",
                 true,
                 "2004-03-05 21:07:00",
                 0,
                 "pub");
        entryRow("lower-case markers", "03-05-04  09:07pm  <dir>  pub", true, "2004-03-05 21:07:00", 0, "pub");
        entryRow("slashes in the date", "03/05/2004  14:30  9 s.txt", false, "2004-03-05 14:30:00", 9, "s.txt");
        // Commas are dropped from the digits before the value is formed: 1,536 is 1536 bytes.
        entryRow("size grouped with commas",
                 "03-05-04  02:30PM         1,536 grouped.txt",
                 false,
                 "2004-03-05 14:30:00",
                 1536,
                 "grouped.txt");
        // 5 * 1024^3 = 5368709120 is above 4294967295, the largest 32-bit value, so a size passing
        // through a 32-bit type anywhere would fail here.
        entryRow("5 GiB",
                 "03-05-04  02:30PM        5368709120 big.iso",
                 false,
                 "2004-03-05 14:30:00",
                 Q_INT64_C(5368709120),
                 "big.iso");
        // One space ends the size column and all that follows is the name, so the double space
        // inside and the space at the end must survive. Splitting the line at blanks and joining
        // it again would lose them.
        entryRow("name with spaces",
                 "03-05-04  02:30PM              1536 my  file .txt ",
                 false,
                 "2004-03-05 14:30:00",
                 1536,
                 "my  file .txt ");
        // Only the first number after the time is the size. The line gives size 10 and the name
        // "2004 10 report.log", although the name itself starts with two numbers.
        entryRow("name starting with digits",
                 "03-05-04  02:30PM                10 2004 10 report.log",
                 false,
                 "2004-03-05 14:30:00",
                 10,
                 "2004 10 report.log");
        // The line end is removed before the name is taken, while a trailing blank, as in the row
        // "name with spaces", is kept.
        entryRow("CR LF line end", "03-05-04  02:30PM  10 x.txt\r\n", false, "2004-03-05 14:30:00", 10, "x.txt");
        // A four-digit first field switches the order to year-month-day; the time and size columns
        // after it follow the same rules as before.
        entryRow("year first, 24-hour",
                 "2002-09-02  19:06                 9,730 name",
                 false,
                 "2002-09-02 19:06:00",
                 9730,
                 "name");
        entryRow("year first, folder, 12-hour",
                 "2002-09-02  07:06PM       <DIR>          pub",
                 true,
                 "2002-09-02 19:06:00",
                 0,
                 "pub");
        entryRow("year first with slashes", "2002/09/02  19:06  5 s.txt", false, "2002-09-02 19:06:00", 5, "s.txt");

        // With a marker the hour must lie between 1 and 12. Adding twelve without that check would
        // turn 13 PM into hour 25.
        skipRow("13 PM", "03-05-04  13:00PM  1 x");
        skipRow("0 AM", "03-05-04  00:30AM  1 x");
        skipRow("hour 24", "03-05-04  24:00  1 x");
        // The first field is not reread as a day when it cannot be a month: 13-05-04 is refused,
        // not delivered as May 13.
        skipRow("month 13", "13-05-04  09:07AM  1 x");
        skipRow("day 0", "03-00-04  09:07AM  1 x");
        // A range check of 1 to 31 is not enough. The day must exist in that month, and February
        // 2004, in a leap year, ends with the 29th.
        skipRow("February 30", "02-30-04  09:07AM  1 x");
        // A year has two or four digits; 004 fits neither the century rule nor a full year.
        skipRow("3-digit year", "03-05-004  09:07AM  1 x");
        skipRow("year first, month 13", "2002-13-02  19:06  1 x");
        // Dashes and slashes are both accepted, but the second separator must be the same as the
        // first.
        skipRow("year first, mixed separators", "2002-09/02  19:06  1 x");
        // The value has twenty digits, more than the 9223372036854775807 a qint64 holds, so the
        // row carries the digits as text, next to the time and the name.
        hugeRow("size beyond 63 bits",
                "03-05-04  09:07AM  99,999,999,999,999,999,999 x",
                "2004-03-05 09:07:00",
                "99999999999999999999",
                "x");
        // Blanks before the date are skipped, whereas in the MLSD form a leading space ends the
        // facts.
        entryRow("indented", "  03-05-04  09:07AM  1 x", false, "2004-03-05 09:07:00", 1, "x");
        // Of words in angle brackets only the folder mark is accepted, in either case. Another
        // kind makes the whole line fail instead of passing as a file.
        skipRow("unknown kind", "03-05-04  09:07AM  <JUNCTION>  x");
        // The blanks after <DIR> are separators and do not count as a name.
        skipRow("no name", "03-05-04  09:07AM       <DIR>          ");
        skipRow("no size", "03-05-04  09:07AM");
        // The names "." and ".." and names holding a slash are refused here and again in
        // hostileLines, since a name has to mean one entry of the listed folder.
        skipRow("dot dot", "03-05-04  09:07AM       <DIR>          ..");
        skipRow("name with a slash", "03-05-04  09:07AM  1 a/b");
    }
    // Runs once per row of dosLines_data. The record starts with the sentinel values, so fields
    // the parser did not write can be told from fields it did.
    void dosLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(QDate, today);
        WIN32_FIND_DATAA entry = sentinelEntry();
        checkResult(parseListLine(line, today, entry), entry);
    }

    void mlsdLines_data()
    {
        addListingColumns();
        // modify is fourteen digits, year to second, so 20040305090700 is 2004-03-05 09:07:00. The
        // perm and unique facts do not show in the result.
        entryRow("file as pyftpdlib sends it",
                 "type=file;size=1536;perm=r;modify=20040305090700;unix.mode=0644;unique=803U1; file.txt",
                 false,
                 "2004-03-05 09:07:00",
                 1536,
                 "file.txt");
        // Fact names and the type's value are compared without case, and facts may come in any
        // order. The fraction .123 is checked for form and then dropped, as the expected time has
        // whole seconds.
        entryRow("facts in other case and order",
                 "Size=12;Modify=20040305090700.123;Type=FILE; name",
                 false,
                 "2004-03-05 09:07:00",
                 12,
                 "name");
        entryRow("folder with sizd",
                 "type=dir;sizd=4096;modify=19991231235959; pub",
                 true,
                 "1999-12-31 23:59:59",
                 4096,
                 "pub");
        entryRow(
            "folder type in capitals", "TYPE=DIR;MODIFY=20040305090700; Pub", true, "2004-03-05 09:07:00", 0, "Pub");
        // size wins over sizd by name, not by position: sizd=1 comes first, yet the result is 2.
        // There is no modify fact either, and the time text for that is all zeros.
        entryRow("size preferred to sizd", "type=file;sizd=1;size=2; both", false, "0000-00-00 00:00:00", 2, "both");
        entryRow("5 GiB",
                 "type=file;size=5368709120; big.iso",
                 false,
                 "0000-00-00 00:00:00",
                 Q_INT64_C(5368709120),
                 "big.iso");
        linkRow("symlink", "type=OS.unix=symlink;size=7; latest", false, "0000-00-00 00:00:00", 7, "latest");
        // The text after "slink:" is the link's target. Without a slash at its end the link does
        // not count as one to a folder; the next row, ending in "/", does.
        linkRow("slink with a target", "type=OS.unix=slink:/srv/v1; latest", false, "0000-00-00 00:00:00", 0, "latest");
        linkRow("slink to a folder", "type=OS.unix=slink:/srv/www/; www", true, "0000-00-00 00:00:00", 0, "www");
        linkRow("slink in capitals", "Type=OS.Unix=SLINK:/x;Size=1; up", false, "0000-00-00 00:00:00", 1, "up");
        entryRow(
            "name with spaces", "type=file;size=1; my  file .txt ", false, "0000-00-00 00:00:00", 1, "my  file .txt ");
        // Exactly one space ends the facts. Of the three spaces here the first is that separator
        // and the other two belong to the name.
        entryRow("name with leading spaces",
                 "type=file;size=1;   two leading",
                 false,
                 "0000-00-00 00:00:00",
                 1,
                 "  two leading");
        // The facts stop at the first space, so semicolons and equals signs after it are plain
        // characters of the name.
        entryRow("name with semicolons and equals signs",
                 "type=file;size=1; a=b;c d",
                 false,
                 "0000-00-00 00:00:00",
                 1,
                 "a=b;c d");
        // A missing fact is no error: size is 0 and the time stays unset. A fact that is present
        // but malformed refuses the line, as the rows on modify and size below show.
        entryRow("missing facts", "type=file; bare", false, "0000-00-00 00:00:00", 0, "bare");
        // Without a type, and without a mode that tells otherwise, the entry is a file.
        entryRow("no type", "size=5; untyped", false, "0000-00-00 00:00:00", 5, "untyped");
        entryRow("unknown facts ignored",
                 "x.foo=bar;type=file;media-type=text/plain;charset=UTF-8; n",
                 false,
                 "0000-00-00 00:00:00",
                 0,
                 "n");
        linkRow("slink without a target", "type=OS.unix=slink:;size=4; dangling", false, "0000-00-00 00:00:00", 4,
                "dangling");
        // The upper bits of the mode, 0120000, mark a symbolic link on Unix. This is the one case
        // here where the mode changes what "type=file" says.
        linkRow("link told by UNIX.mode",
                "type=file;size=9;UNIX.mode=0120777; latest",
                false,
                "0000-00-00 00:00:00",
                9,
                "latest");
        entryRow("plain UNIX.mode", "type=file;size=9;UNIX.mode=0644; plain", false, "0000-00-00 00:00:00", 9, "plain");
        // 040000 is the Unix folder bit. It decides only when there is no type fact; the next row
        // has both, and there the type wins.
        entryRow("folder told by unix.mode alone", "unix.mode=040755; pub", true, "0000-00-00 00:00:00", 0, "pub");
        entryRow("UNIX.mode does not overrule the type",
                 "type=file;unix.mode=040755; file",
                 false,
                 "0000-00-00 00:00:00",
                 0,
                 "file");
        // A mode that cannot be read is treated as absent and the line is still delivered, unlike
        // an unreadable size or modify.
        entryRow("UNIX.mode that is not octal is ignored",
                 "type=file;UNIX.mode=0x1ff; odd",
                 false,
                 "0000-00-00 00:00:00",
                 0,
                 "odd");
        // RFC 3659's shape: facts each ending with ";", then one space, then the name.
        skipRow("last fact without semicolon", "type=file;size=3 name");
        // Two semicolons in a row enclose a fact with neither name nor value, and that spoils the
        // line although the facts around it are good.
        skipRow("empty fact", "type=file;;size=3; name");
        skipRow("tab before the name", "type=file;size=3;\tname");
        skipRow("fact without value sign", "type=file;size; name");
        // A leap second has the value 60, which an ordinary time of day cannot hold. It is lowered
        // to 59 and the line is kept.
        entryRow("leap second", "type=file;modify=20161231235960; leap", false, "2016-12-31 23:59:59", 0, "leap");
        entryRow("CR LF line end", "type=file;size=1; n.txt\r\n", false, "0000-00-00 00:00:00", 1, "n.txt");

        // cdir and pdir describe the listed folder and its parent, not entries in it, so the type
        // alone drops them. The row two below shows that a harmless name such as "parent" does not
        // help.
        skipRow("current folder", "type=cdir;modify=20040305090700; /pub");
        skipRow("parent folder", "type=pdir;modify=20040305090700; ..");
        skipRow("parent folder named otherwise", "type=pdir; parent");
        skipRow("block device", "type=OS.unix=blkdev; sda");
        skipRow("unknown type", "type=widget; w");
        // An empty type is not the same as a missing one: this line is refused, while "size=5;
        // untyped" is delivered as a file.
        skipRow("empty type", "type=; w");
        skipRow("month 13", "type=file;modify=20041305090700; x");
        skipRow("day 0", "type=file;modify=20040300090700; x");
        skipRow("hour 24", "type=file;modify=20040305240000; x");
        // Twelve digits lack the seconds, and the parser does not fill them in.
        skipRow("short modify", "type=file;modify=200403050907; x");
        skipRow("letters in modify", "type=file;modify=2004030509070x; x");
        // If a dot follows the seconds, at least one digit must follow the dot.
        skipRow("empty fraction", "type=file;modify=20040305090700.; x");
        // The number is 2^64, one more than even an unsigned 64-bit integer holds; a conversion
        // that wraps round would give 0.
        hugeRow("size beyond 63 bits", "type=file;size=18446744073709551616; x", "0000-00-00 00:00:00",
                "18446744073709551616", "x");
        skipRow("negative size", "type=file;size=-1; x");
        skipRow("empty size", "type=file;size=; x");
        // A LIST line must not pass as MLSD by accident. Its text before the first space is
        // "-rw-r--r--", which is not a fact.
        skipRow("a LIST line", "-rw-r--r-- 1 u g 1 Mar  5 09:07 x");
        skipRow("fact without name", "=file; x");
        skipRow("no facts at all", " only name");
        skipRow("only empty facts", ";;; x");
        // Without a space nothing marks the end of the facts, so "name" cannot be told from one
        // more fact.
        skipRow("no space", "type=file;size=1;name");
        skipRow("empty name", "type=file;size=1; ");
        skipRow("dot", "type=dir; .");
        skipRow("name with a slash", "type=file; a/b");
    }
    // Runs once per row of mlsdLines_data. No date is passed along, since modify carries its own
    // year.
    void mlsdLines()
    {
        QFETCH(QByteArray, line);
        WIN32_FIND_DATAA entry = sentinelEntry();
        checkResult(parseMlsdLine(line, entry), entry);
    }

    // Lines no parser may deliver, whatever form they pretend to be in.
    void hostileLines_data()
    {
        // Only the line is a column, because the expected result is the same for each row:
        // refused.
        QTest::addColumn<QByteArray>("line");
        // The length is given because QByteArray built from "\0" alone would stop at the NUL and
        // be empty.
        const QByteArray nul("\0", 1);
        // Each name is put into a Unix, a DOS and an MLSD line that is otherwise good, so that the
        // name is the only reason for refusal. The last one hides its slash behind 10000 letters,
        // which a check of just the beginning would miss.
        for (const QByteArray& name : {QByteArray("."),
                                       QByteArray(".."),
                                       QByteArray("a/b"),
                                       QByteArray("/etc/passwd"),
                                       QByteArray("../up"),
                                       QByteArray("a\rb"),
                                       QByteArray("a\nb"),
                                       "a" + nul + "b",
                                       nul,
                                       QByteArray(10000, 'x') + "/"}) {
            // The row's title is printed in the test's output, so it holds at most the first
            // twelve bytes, percent-encoded: "a/b" becomes "a%2Fb", and line breaks and NUL turn
            // into readable text.
            const QByteArray shown = name.left(12).toPercentEncoding();
            QTest::addRow("unix %s", shown.constData()) << "-rw-r--r-- 1 u g 1 Mar  5 09:07 " + name;
            QTest::addRow("dos %s", shown.constData()) << "03-05-04  09:07AM  1 " + name;
            QTest::addRow("mlsd %s", shown.constData()) << "type=file;size=1; " + name;
        }
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("blank") << QByteArray(" ");
        QTest::newRow("line end only") << QByteArray("\r\n");
        QTest::newRow("NUL only") << nul;
        QTest::newRow("garbage") << QByteArray("hello world");
        QTest::newRow("dashes") << QByteArray("----------");
        QTest::newRow("permissions only") << QByteArray("drwxr-xr-x");
        QTest::newRow("date only") << QByteArray("12-34-56");
        // The explicit length keeps the NUL at the end in the line.
        QTest::newRow("binary") << QByteArray("\x01\xff\xfe\x80 \x7f=;;=\x00", 12);
        // The next four rows are a million times one character, once for each kind a parser loops
        // over: letters, blanks, separators and digits.
        QTest::newRow("million letters") << QByteArray(1000000, 'x');
        QTest::newRow("million blanks") << QByteArray(1000000, ' ');
        QTest::newRow("million semicolons") << QByteArray(1000000, ';');
        QTest::newRow("million digits") << QByteArray(1000000, '7');
        // In the other tables a size of twenty digits still has an expected time and name. Five
        // thousand digits refuse the line in all three forms.
        QTest::newRow("huge Unix size") << "-rw-r--r-- 1 u g " + QByteArray(5000, '9') + " Mar  5 09:07 x";
        QTest::newRow("huge DOS size") << "03-05-04  09:07AM  " + QByteArray(5000, '9') + " x";
        QTest::newRow("huge MLSD size") << "type=file;size=" + QByteArray(5000, '9') + "; x";
        QTest::newRow("many columns") << "-rw-r--r-- " + QByteArray("1 ").repeated(50000);
    }
    void hostileLines()
    {
        QFETCH(QByteArray, line);
        // Each line goes through both overloads of the LIST parser, with a date and with a year,
        // and through the MLSD parser, whichever form it imitates.
        for (int form = 0; form < 3; ++form) {
            // A new sentinel record for each form, so that something written by one parser cannot
            // be blamed on the next.
            WIN32_FIND_DATAA entry = sentinelEntry();
            const bool result = form == 0   ? parseListLine(line, kToday, entry)
                                : form == 1 ? parseListLine(line, 2024, entry)
                                            : parseMlsdLine(line, entry);
            QVERIFY2(!result,
                     qPrintable(QStringLiteral("form %1 delivered \"%2\"")
                                    .arg(form)
                                    .arg(QString::fromLatin1(entry.cFileName.left(40)))));
            // Refusing is not enough: the record must be untouched, so a parser may write to it
            // only once the whole line has proved good.
            QCOMPARE(entry.cFileName, QByteArray("sentinel"));
            QCOMPARE(entry.nFileSize, qint64(-42));
        }
    }

    // Names far longer than any file system allows are delivered whole, never cut short.
    void longNames_data()
    {
        // The three prefixes say the same thing, size 1 and March 5, 2003, which lets longNames
        // check them with one set of comparisons.
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<bool>("mlsd");
        QTest::newRow("unix") << QByteArray("-rw-r--r-- 1 u g 1 Mar  5  2003 ") << false;
        QTest::newRow("dos") << QByteArray("03-05-03  09:07AM  1 ") << false;
        QTest::newRow("mlsd") << QByteArray("type=file;size=1;modify=20030305000000; ") << true;
    }
    void longNames()
    {
        QFETCH(QByteArray, prefix);
        QFETCH(bool, mlsd);
        QByteArray name;
        // Builds "0 1234567 8901234 ...": the digits repeat every 10 and the blanks every 7, so a
        // piece lost or moved inside the name would show. The blank after the first digit also
        // tempts a parser to take that digit for a column.
        for (int i = 0; name.size() < 10000; ++i)
            name += QByteArray::number(i % 10) + (i % 7 == 0 ? " " : "");
        // A round can add two bytes, so the loop may end one past 10000.
        name = name.left(10000);
        WIN32_FIND_DATAA entry;
        const QByteArray line = prefix + name;
        QVERIFY(mlsd ? parseMlsdLine(line, entry) : parseListLine(line, kToday, entry));
        // The length is compared first, so that a shortened name is reported as a number before
        // the two long texts are compared.
        QCOMPARE(entry.cFileName.size(), qsizetype(10000));
        QCOMPARE(entry.cFileName, name);
        // Only the date part is compared, because the DOS prefix has 09:07 and the other two have
        // no time of day.
        QCOMPARE(timeText(entry.ftLastWriteTime).left(10), QStringLiteral("2003-03-05"));
        QCOMPARE(entry.nFileSize, qint64(1));
    }

    // With only a year, a date without one stays in that year.
    void listLineWithYear_data()
    {
        // An empty "time" means that the line must be refused; listLineWithYear derives the
        // expected return value from it.
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("year");
        QTest::addColumn<QString>("time");
        QTest::newRow("December") << QByteArray("-rw-r--r-- 1 u g 1 Dec 31 23:00 x") << 2024
                                  << QStringLiteral("2024-12-31 23:00:00");
        // A year in the line itself wins over the one passed in, and as such a line has no time of
        // day, midnight is expected.
        QTest::newRow("with its own year")
            << QByteArray("-rw-r--r-- 1 u g 1 Dec 31  2001 x") << 2024 << QStringLiteral("2001-12-31 00:00:00");
        QTest::newRow("February 29 in a leap year")
            << QByteArray("-rw-r--r-- 1 u g 1 Feb 29 10:00 x") << 2024 << QStringLiteral("2024-02-29 10:00:00");
        // 2023 has no February 29. The line is refused, not moved to February 28 or March 1.
        QTest::newRow("February 29 in a common year")
            << QByteArray("-rw-r--r-- 1 u g 1 Feb 29 10:00 x") << 2023 << QString();
        // A year that cannot be used does not refuse the line; the current year takes its place.
        QTest::newRow("year out of range is the current year")
            << QByteArray("-rw-r--r-- 1 u g 1 Jan  1 10:00 x") << -5
            << QStringLiteral("%1-01-01 10:00:00").arg(QDate::currentDate().year());
        // DOS lines carry their year, so the 1990 passed in has no effect.
        QTest::newRow("DOS line") << QByteArray("03-05-04  09:07AM  1 x") << 1990
                                  << QStringLiteral("2004-03-05 09:07:00");
    }
    void listLineWithYear()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, year);
        QFETCH(QString, time);
        WIN32_FIND_DATAA entry;
        QCOMPARE(parseListLine(line, year, entry), !time.isEmpty());
        // For a refused line there is no time to compare, and the record was never given a value.
        if (!time.isEmpty())
            QCOMPARE(timeText(entry.ftLastWriteTime), time);
    }

    // One record parsed into again and again: every field is replaced, and a copy taken
    // before keeps its own values.
    void recordReuse()
    {
        WIN32_FIND_DATAA entry;
        // The first line has a long name, a size and a time, so that leftovers would show after
        // the shorter lines that follow.
        QVERIFY(parseMlsdLine("type=file;size=99;modify=20040305090700; a rather long file name.txt", entry));
        const WIN32_FIND_DATAA kept = entry;
        QVERIFY(parseListLine(QByteArray("03-05-04  09:07AM       <DIR>          pub"), kToday, entry));
        QCOMPARE(entry.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
        QCOMPARE(timeText(entry.ftLastWriteTime), QStringLiteral("2004-03-05 09:07:00"));
        QCOMPARE(entry.nFileSize, qint64(0));
        QCOMPARE(entry.cFileName, QByteArray("pub"));
        // This line has no modify fact, so the zeros below prove that the time of the line before
        // was cleared and not simply left alone. The folder attribute has to go as well.
        QVERIFY(parseMlsdLine("type=file; bare", entry));
        QCOMPARE(entry.dwFileAttributes, DWORD(0));
        QCOMPARE(timeText(entry.ftLastWriteTime), QStringLiteral("0000-00-00 00:00:00"));
        QCOMPARE(entry.cFileName, QByteArray("bare"));

        QCOMPARE(kept.dwFileAttributes, DWORD(0));
        QCOMPARE(kept.nFileSize, qint64(99));
        QCOMPARE(timeText(kept.ftLastWriteTime), QStringLiteral("2004-03-05 09:07:00"));
        QCOMPARE(kept.cFileName, QByteArray("a rather long file name.txt"));
    }

    // A line handed over as a view into a larger buffer is read only up to its own end.
    void lineInsideBuffer()
    {
        const QByteArray buffer("type=file;size=1; first\r\ntype=dir; second\r\n");
        // The split lies just past the first line feed, so the first view still has its CR LF and
        // the second begins at "type=dir".
        const qsizetype split = buffer.indexOf('\n') + 1;
        WIN32_FIND_DATAA entry;
        // No NUL follows the view, only the next line's text. A parser that looked for a
        // terminator instead of the view's length would run on into "type=dir; second".
        QVERIFY(parseMlsdLine(QByteArrayView(buffer).first(split), entry));
        QCOMPARE(entry.cFileName, QByteArray("first"));
        QVERIFY(parseMlsdLine(QByteArrayView(buffer).sliced(split), entry));
        QCOMPARE(entry.cFileName, QByteArray("second"));
        QCOMPARE(entry.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    }
};

// Makes a main with a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestFtpListingForms)
#include "test_ftplisting_forms.moc"
