#include "session/ftplisting.h"

#include <QTest>

#include <limits>

using larkspan::isDeliverableName;
using larkspan::parseListLine;
using larkspan::parseMlsdLine;
using larkspan::parseSftpLine;

namespace
{

// The day the Unix rows are read on, unless a row names another.
const QDate kToday(2024, 6, 15);

/// The record's calendar fields as "YYYY-MM-DD hh:mm:ss" ("0000-00-00 00:00:00" when unknown).
QString timeText(const SYSTEMTIME& t)
{
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

/// A record filled with values no parser produces, to see that a refused line leaves it alone.
WIN32_FIND_DATAA sentinelEntry()
{
    WIN32_FIND_DATAA entry;
    entry.dwFileAttributes = 0xDEAD;
    entry.ftLastWriteTime.wYear = -7;
    entry.nFileSize = -42;
    entry.cFileName = "sentinel";
    entry.cSizeDigits = "7";
    return entry;
}

void addColumns()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("time");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("link");
    QTest::addColumn<QByteArray>("digits");
}

/// A line that gives an entry with these fields.
void entryRow(const char* tag,
              const QByteArray& line,
              bool folder,
              const char* time,
              qint64 size,
              const QByteArray& name,
              QDate today = kToday)
{
    QTest::newRow(tag) << line << today << true << folder << QString::fromLatin1(time) << size << name << false
                       << QByteArray();
}

/// A line that gives a symbolic link's entry with these fields.
void linkRow(const char* tag,
             const QByteArray& line,
             bool folder,
             const char* time,
             qint64 size,
             const QByteArray& name,
             QDate today = kToday)
{
    QTest::newRow(tag) << line << today << true << folder << QString::fromLatin1(time) << size << name << true
                       << QByteArray();
}

/// A line that gives a file whose size is beyond 64 bits: nFileSize 0, the digits kept.
void hugeRow(const char* tag, const QByteArray& line, const char* time, const QByteArray& digits, const QByteArray& name)
{
    QTest::newRow(tag) << line << kToday << true << false << QString::fromLatin1(time) << qint64(0) << name << false
                       << digits;
}

/// A line that gives no entry.
void skipRow(const char* tag, const QByteArray& line, QDate today = kToday)
{
    QTest::newRow(tag) << line << today << false << false << QString() << qint64(0) << QByteArray() << false
                       << QByteArray();
}

/// Checks the parser's result and every field of the record against the current row.
void checkResult(bool result, const WIN32_FIND_DATAA& entry)
{
    QFETCH(bool, ok);
    QCOMPARE(result, ok);
    if (!ok) {
        const WIN32_FIND_DATAA untouched = sentinelEntry();
        QCOMPARE(entry.dwFileAttributes, untouched.dwFileAttributes);
        QCOMPARE(timeText(entry.ftLastWriteTime), timeText(untouched.ftLastWriteTime));
        QCOMPARE(entry.nFileSize, untouched.nFileSize);
        QCOMPARE(entry.cFileName, untouched.cFileName);
        QCOMPARE(entry.cSizeDigits, untouched.cSizeDigits);
        return;
    }
    QFETCH(bool, folder);
    QFETCH(QString, time);
    QFETCH(qint64, size);
    QFETCH(QByteArray, name);
    QFETCH(bool, link);
    QFETCH(QByteArray, digits);
    QCOMPARE(entry.dwFileAttributes,
             (folder ? FILE_ATTRIBUTE_DIRECTORY : DWORD(0)) | (link ? FILE_ATTRIBUTE_REPARSE_POINT : DWORD(0)));
    QCOMPARE(timeText(entry.ftLastWriteTime), time);
    QCOMPARE(entry.nFileSize, size);
    QCOMPARE(entry.cFileName, name);
    QCOMPARE(entry.cSizeDigits, digits);
    QVERIFY(isDeliverableName(entry.cFileName));
}

} // namespace

class TestFtpListing : public QObject
{
    Q_OBJECT
private slots:
    void unixLines_data()
    {
        addColumns();
        // Columns and date forms.
        entryRow("time form",
                 "-rw-r--r--   1 owner    group        1536 Mar  5 09:07 file.txt",
                 false,
                 "2024-03-05 09:07:00",
                 1536,
                 "file.txt");
        entryRow("year form",
                 "-rw-r--r--   1 owner    group        1536 Mar  5  2003 old.txt",
                 false,
                 "2003-03-05 00:00:00",
                 1536,
                 "old.txt");
        entryRow("zero-padded day and numeric ids",
                 "-rw-r--r--    1 1000     1000            0 Mar 05 09:07 empty",
                 false,
                 "2024-03-05 09:07:00",
                 0,
                 "empty");
        entryRow("single-digit hour", "-rw-r--r-- 1 u g 3 Mar  5 9:07 early", false, "2024-03-05 09:07:00", 3, "early");
        entryRow(
            "folder", "drwxr-xr-x   2 owner group 4096 Jan 31 23:59 pub", true, "2024-01-31 23:59:00", 4096, "pub");
        entryRow(
            "no group column", "-rw-r--r-- 1 owner 77 Dec 24  2010 gift", false, "2010-12-24 00:00:00", 77, "gift");
        entryRow("no link count", "drwxr-xr-x folder 0 Feb  1 12:00 photos", true, "2024-02-01 12:00:00", 0, "photos");
        entryRow("ACL marker and sticky bit",
                 "drwxrwxrwt+ 9 root root 180 Jun  1 08:00 tmp",
                 true,
                 "2024-06-01 08:00:00",
                 180,
                 "tmp");
        entryRow("setuid file", "-rwsr-xr-x 1 root root 55 Jun  1 08:00 su", false, "2024-06-01 08:00:00", 55, "su");
        entryRow("month names in any case", "-rw-r--r-- 1 u g 1 mAR 5 2003 a", false, "2003-03-05 00:00:00", 1, "a");
        entryRow(
            "ISO date", "-rw-r--r-- 1 u g 12 2003-03-05 09:07 iso.txt", false, "2003-03-05 09:07:00", 12, "iso.txt");
        entryRow("tabs between columns",
                 "-rw-r--r--\t1\tu\tg\t12\tMar\t5\t2003\ttabbed",
                 false,
                 "2003-03-05 00:00:00",
                 12,
                 "tabbed");
        entryRow("CR LF line end",
                 "-rw-r--r-- 1 u g 12 Mar  5  2003 crlf.txt\r\n",
                 false,
                 "2003-03-05 00:00:00",
                 12,
                 "crlf.txt");

        // Sizes.
        entryRow("5 GiB",
                 "-rw-r--r-- 1 u g 5368709120 Mar  5  2003 big.iso",
                 false,
                 "2003-03-05 00:00:00",
                 Q_INT64_C(5368709120),
                 "big.iso");
        entryRow("largest 64-bit size",
                 "-rw-r--r-- 1 u g 9223372036854775807 Mar  5  2003 huge",
                 false,
                 "2003-03-05 00:00:00",
                 std::numeric_limits<qint64>::max(),
                 "huge");
        // Beyond 64 bits: kept as digits (leading zeros dropped), never wrapped.
        hugeRow("size beyond 63 bits",
                "-rw-r--r-- 1 u g 9223372036854775808 Mar  5  2003 huge",
                "2003-03-05 00:00:00",
                "9223372036854775808",
                "huge");
        hugeRow("size of 2 to the 64",
                "-rw-r--r-- 1 u g 018446744073709551616 Mar  5  2003 huge",
                "2003-03-05 00:00:00",
                "18446744073709551616",
                "huge");
        hugeRow("size of 40 digits",
                "-rw-r--r-- 1 u g 1234567890123456789012345678901234567890 Mar  5  2003 huge",
                "2003-03-05 00:00:00",
                "1234567890123456789012345678901234567890",
                "huge");
        skipRow("size of 41 digits", "-rw-r--r-- 1 u g 12345678901234567890123456789012345678901 Mar  5  2003 x");
        entryRow("zeros before a small size",
                 "-rw-r--r-- 1 u g 0000000000000000000000042 Mar  5  2003 padded",
                 false,
                 "2003-03-05 00:00:00",
                 42,
                 "padded");

        // Names.
        entryRow("name with spaces",
                 "-rw-r--r-- 1 u g 10 Mar  5  2003 my  file   name.txt",
                 false,
                 "2003-03-05 00:00:00",
                 10,
                 "my  file   name.txt");
        entryRow("name with leading and trailing spaces",
                 "-rw-r--r-- 1 u g 10 Mar  5  2003   lead trail  ",
                 false,
                 "2003-03-05 00:00:00",
                 10,
                 "  lead trail  ");
        entryRow("name starting with digits",
                 "-rw-r--r-- 1 u g 10 Mar  5  2003 2004 report.txt",
                 false,
                 "2003-03-05 00:00:00",
                 10,
                 "2004 report.txt");
        entryRow("folder named by a year, after a time",
                 "drwxr-xr-x   2 owner    group        4096 Mar  5 09:07 2004 photos",
                 true,
                 "2024-03-05 09:07:00",
                 4096,
                 "2004 photos");
        entryRow("file named by a number, after a time",
                 "-rw-r--r-- 1 u g 10 Mar  5 09:07 1 report.txt",
                 false,
                 "2024-03-05 09:07:00",
                 10,
                 "1 report.txt");
        entryRow("name of a number and a blank, numeric ids",
                 "drwxr-xr-x    2 1000     1000         4096 Mar 05 09:07 12 monkeys",
                 true,
                 "2024-03-05 09:07:00",
                 4096,
                 "12 monkeys");
        entryRow("name of a number and a time, after a time",
                 "-rw-r--r-- 1 u g 10 Mar  5 09:07 10 09:30 meeting.txt",
                 false,
                 "2024-03-05 09:07:00",
                 10,
                 "10 09:30 meeting.txt");
        entryRow("ISO date and time, name of a year",
                 "-rw-r--r-- 1 u g 12 2003-03-05 09:07 2004 x",
                 false,
                 "2003-03-05 09:07:00",
                 12,
                 "2004 x");
        // The day before the month, as some servers write it; the name after it may begin with a
        // number of its own.
        entryRow("day before month, name of a year",
                 "-rw-r--r--   1 owner    group        1234 29 Jul 02:27 2014 Invoices",
                 false,
                 "2023-07-29 02:27:00",
                 1234,
                 "2014 Invoices");
        entryRow("day before month with a year, folder named by a year",
                 "drwxr-xr-x 2 u g 4096  5 Mar  2003 2004 photos",
                 true,
                 "2003-03-05 00:00:00",
                 4096,
                 "2004 photos");
        entryRow("day before month, numeric owner and group",
                 "-rw-r--r-- 1 1000 20 10 05 Mar 09:07 notes.txt",
                 false,
                 "2024-03-05 09:07:00",
                 10,
                 "notes.txt");
        entryRow("name that looks like a date",
                 "-rw-r--r-- 1 u g 10 Mar  5 09:07 Apr 6 2003 x",
                 false,
                 "2024-03-05 09:07:00",
                 10,
                 "Apr 6 2003 x");
        entryRow("owner named like a month",
                 "-rw-r--r-- 1 may 20 10 Mar  5 09:07 owned",
                 false,
                 "2024-03-05 09:07:00",
                 10,
                 "owned");
        entryRow("name not valid UTF-8",
                 "-rw-r--r-- 1 u g 10 Mar  5  2003 caf\xe9.txt",
                 false,
                 "2003-03-05 00:00:00",
                 10,
                 "caf\xe9.txt");

        // Links: the name before the arrow; a folder only when the target ends in "/".
        linkRow("symlink",
                "lrwxrwxrwx 1 root root 7 Apr 10 10:10 latest -> v1.2.3",
                false,
                "2024-04-10 10:10:00",
                7,
                "latest");
        linkRow("symlink to a folder",
                "lrwxrwxrwx 1 root root 7 Apr 10 10:10 www -> htdocs/",
                true,
                "2024-04-10 10:10:00",
                7,
                "www");
        linkRow("symlink with spaces",
                "lrwxrwxrwx 1 root root 7 Apr 10 10:10 my link -> my target",
                false,
                "2024-04-10 10:10:00",
                7,
                "my link");
        linkRow("symlink without target",
                "lrwxrwxrwx 1 root root 7 Apr 10 10:10 dangling",
                false,
                "2024-04-10 10:10:00",
                7,
                "dangling");
        entryRow("hard links are no symbolic link",
                 "-rw-r--r-- 3 u g 1 Apr 10 10:10 shared",
                 false,
                 "2024-04-10 10:10:00",
                 1,
                 "shared");
        entryRow("arrow in a plain file's name",
                 "-rw-r--r-- 1 u g 1 Apr 10 10:10 a -> b",
                 false,
                 "2024-04-10 10:10:00",
                 1,
                 "a -> b");

        // The year of a date given without one.
        entryRow("tomorrow stays in this year",
                 "-rw-r--r-- 1 u g 1 Jun 16 08:00 skew",
                 false,
                 "2024-06-16 08:00:00",
                 1,
                 "skew");
        entryRow("later than tomorrow is last year",
                 "-rw-r--r-- 1 u g 1 Jun 17 08:00 lastyear",
                 false,
                 "2023-06-17 08:00:00",
                 1,
                 "lastyear");
        entryRow("December read in January",
                 "-rw-r--r-- 1 u g 1 Dec 31 23:00 newyear",
                 false,
                 "2023-12-31 23:00:00",
                 1,
                 "newyear",
                 QDate(2024, 1, 2));
        entryRow("February 29 of this leap year",
                 "-rw-r--r-- 1 u g 1 Feb 29 12:00 leap",
                 false,
                 "2024-02-29 12:00:00",
                 1,
                 "leap");
        entryRow("February 29 read in the year after",
                 "-rw-r--r-- 1 u g 1 Feb 29 12:00 leap",
                 false,
                 "2024-02-29 12:00:00",
                 1,
                 "leap",
                 QDate(2025, 3, 1));
        entryRow("invalid today is the current date",
                 "-rw-r--r-- 1 u g 1 Jan  1 00:00 newyear",
                 false,
                 qPrintable(QDate(QDate::currentDate().year(), 1, 1).toString(u"yyyy-MM-dd 00:00:00")),
                 1,
                 "newyear",
                 QDate());

        // Device files: "major, minor" stands where the size would; they show as files of size 0.
        entryRow("block device", "brw-rw---- 1 root disk 8, 0 Mar  5 09:07 sda", false, "2024-03-05 09:07:00", 0, "sda");
        entryRow("character device",
                 "crw-rw-rw- 1 root root 1, 3 Mar  5 09:07 null",
                 false,
                 "2024-03-05 09:07:00",
                 0,
                 "null");
        entryRow("Solaris device, wide minor and a comma in the name",
                 "crw-r-----   1 root     sys       32,  0 Jan  1  1970 sd@0,0:a",
                 false,
                 "1970-01-01 00:00:00",
                 0,
                 "sd@0,0:a");
        entryRow("major and minor in one column",
                 "crw-r--r-- 1 root sys 136,8 Jan  1  2020 c0t0d0s0",
                 false,
                 "2020-01-01 00:00:00",
                 0,
                 "c0t0d0s0");

        // Marks after the mode, and modes a letter short or long.
        entryRow("extended attributes mark",
                 "-rw-r--r--@ 1 joe staff 10 Mar  5  2003 mac.txt",
                 false,
                 "2003-03-05 00:00:00",
                 10,
                 "mac.txt");
        entryRow("security context mark",
                 "-rw-r--r--. 1 root root 10 Mar  5  2003 selinux.conf",
                 false,
                 "2003-03-05 00:00:00",
                 10,
                 "selinux.conf");
        entryRow("mode one letter short",
                 "-rw-r--r- 1 u g 10 Mar  5  2003 short",
                 false,
                 "2003-03-05 00:00:00",
                 10,
                 "short");
        entryRow("folder mode one letter long",
                 "drwxr-xr-x- 2 u g 512 Mar  5  2003 long",
                 true,
                 "2003-03-05 00:00:00",
                 512,
                 "long");

        // Lines that begin with blanks.
        entryRow("indented by blanks",
                 "   -rw-r--r-- 1 u g 10 Mar  5  2003 indented",
                 false,
                 "2003-03-05 00:00:00",
                 10,
                 "indented");
        entryRow("indented folder, by a tab",
                 "\t drwxr-xr-x 2 u g 512 Mar  5  2003 pub",
                 true,
                 "2003-03-05 00:00:00",
                 512,
                 "pub");

        // Month names of other languages, and the dates of Chinese, Japanese and Korean listings.
        entryRow("Japanese date with a year",
                 "-rw-r--r--   1 user  group  1234  6月  3日 2003年 file.txt",
                 false,
                 "2003-06-03 00:00:00",
                 1234,
                 "file.txt");
        entryRow("Chinese date with a time",
                 "drwxr-xr-x   2 user  group  4096  8月 17日 20:10 docs",
                 true,
                 "2023-08-17 20:10:00",
                 4096,
                 "docs");
        entryRow("month mark, plain day", "-rw-r--r-- 1 u g 5 3月  5 09:07 z", false, "2024-03-05 09:07:00", 5, "z");
        entryRow("Korean date", "-rw-r--r-- 1 u g 5 3월 5일 2003년 k.txt", false, "2003-03-05 00:00:00", 5, "k.txt");
        entryRow("Russian, day first", "-rw-r--r-- 1 u g 7 23 май 2011 r.txt", false, "2011-05-23 00:00:00", 7, "r.txt");
        entryRow("Russian genitive", "-rw-r--r-- 1 u g 7 мая 23 10:00 r", false, "2024-05-23 10:00:00", 7, "r");
        entryRow("German März", "-rw-r--r-- 1 u g 7 Mär  5  2003 m", false, "2003-03-05 00:00:00", 7, "m");
        entryRow("German Mai", "-rw-r--r-- 1 u g 7 Mai 13 08:15 m", false, "2024-05-13 08:15:00", 7, "m");
        entryRow("German Okt", "-rw-r--r-- 1 u g 7 Okt  1  2003 m", false, "2003-10-01 00:00:00", 7, "m");
        entryRow("German Dez", "drwxr-xr-x 2 u g 7 Dez 24 18:00 m", true, "2023-12-24 18:00:00", 7, "m");
        entryRow("French janv. day first", "-rw-r--r-- 1 u g 7  5 janv.  2003 f", false, "2003-01-05 00:00:00", 7, "f");
        entryRow("French févr.", "-rw-r--r-- 1 u g 7 févr. 14  2003 f", false, "2003-02-14 00:00:00", 7, "f");
        entryRow("French août", "-rw-r--r-- 1 u g 7 août 15  2003 f", false, "2003-08-15 00:00:00", 7, "f");
        entryRow("French déc.", "-rw-r--r-- 1 u g 7 déc. 31  2003 f", false, "2003-12-31 00:00:00", 7, "f");
        entryRow("French juil.", "-rw-r--r-- 1 u g 7 juil. 14 09:00 f", false, "2023-07-14 09:00:00", 7, "f");
        entryRow("Spanish ene", "-rw-r--r-- 1 u g 7 ene  6  2003 e", false, "2003-01-06 00:00:00", 7, "e");
        entryRow("Spanish abr", "-rw-r--r-- 1 u g 7 abr 23  2003 e", false, "2003-04-23 00:00:00", 7, "e");
        entryRow("Spanish ago", "-rw-r--r-- 1 u g 7 ago 15  2003 e", false, "2003-08-15 00:00:00", 7, "e");
        entryRow("Spanish dic", "-rw-r--r-- 1 u g 7 dic 25  2003 e", false, "2003-12-25 00:00:00", 7, "e");
        entryRow("owner named like a German month",
                 "-rw-r--r-- 1 mai 20 10 Mar  5 09:07 owned",
                 false,
                 "2024-03-05 09:07:00",
                 10,
                 "owned");

        // Lines that are no entry, or an entry that is not delivered.
        skipRow("total line", "total 12");
        skipRow("door", "Dr--r--r-- 1 root root 0 Mar  5 09:07 name_service_door");
        skipRow("pipe", "prw-r--r-- 1 u g 0 Mar  5 09:07 fifo");
        skipRow("socket", "srwxr-xr-x 1 u g 0 Mar  5 09:07 sock");
        skipRow("not a permission string", "-rw-r--r-X 1 u g 1 Mar  5 09:07 x");
        skipRow("mode two letters short", "-rw-r--r 1 u g 1 Mar  5 09:07 x");
        skipRow("mode two letters long", "-rw-r--r--xx 1 u g 1 Mar  5 09:07 x");
        skipRow("two marks after the mode", "-rw-r--r--+@ 1 u g 1 Mar  5 09:07 x");
        skipRow("another mark after the mode", "-rw-r--r--* 1 u g 1 Mar  5 09:07 x");
        skipRow("month mark on a number beyond 12", "-rw-r--r-- 1 u g 1 13\xe6\x9c\x88 5\xe6\x97\xa5 2003 x");
        skipRow("day mark without a number", "-rw-r--r-- 1 u g 1 6\xe6\x9c\x88 \xe6\x97\xa5 2003 x");
        skipRow("no name", "-rw-r--r-- 1 u g 1 Mar  5 09:07");
        skipRow("no name after the blank", "-rw-r--r-- 1 u g 1 Mar  5 09:07 ");
        skipRow("unknown month", "-rw-r--r-- 1 u g 1 Foo  5 09:07 x");
        skipRow("day 0", "-rw-r--r-- 1 u g 1 Mar  0  2003 x");
        skipRow("day 32", "-rw-r--r-- 1 u g 1 Mar 32  2003 x");
        skipRow("day 32 before the month", "-rw-r--r-- 1 u g 1 32 Mar 09:07 x");
        skipRow("April 31", "-rw-r--r-- 1 u g 1 Apr 31  2003 x");
        skipRow("February 29 of a common year", "-rw-r--r-- 1 u g 1 Feb 29  2003 x");
        skipRow("hour 24", "-rw-r--r-- 1 u g 1 Mar  5 24:00 x");
        skipRow("minute 60", "-rw-r--r-- 1 u g 1 Mar  5 09:60 x");
        skipRow("year 0", "-rw-r--r-- 1 u g 1 Mar  5  0000 x");
        skipRow("ISO month 13", "-rw-r--r-- 1 u g 1 2003-13-05 09:07 x");
        skipRow("name with a slash", "-rw-r--r-- 1 u g 1 Mar  5 09:07 a/b");
        skipRow("dot", "drwxr-xr-x 2 u g 4096 Mar  5 09:07 .");
        skipRow("dot dot", "drwxr-xr-x 2 u g 4096 Mar  5 09:07 ..");
        skipRow("link named dot dot", "lrwxrwxrwx 1 u g 4 Mar  5 09:07 .. -> /");
    }
    void unixLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(QDate, today);
        WIN32_FIND_DATAA entry = sentinelEntry();
        checkResult(parseListLine(line, today, entry), entry);
    }

    void sftpLines_data()
    {
        addColumns();
        // OpenSSH's long names, as libcurl passes them on.
        skipRow("the folder itself", "drwxr-xr-x    5 joe      staff        4096 Mar  5 09:07 .");
        skipRow("its parent", "drwxr-xr-x   22 root     root         4096 Jan  1  2023 ..");
        entryRow("file",
                 "-rw-r--r--    1 joe      staff     3145735 Mar  5 09:07 down.bin",
                 false,
                 "2024-03-05 09:07:00",
                 3145735,
                 "down.bin");
        entryRow("folder with a blank",
                 "drwx------    2 joe      staff        4096 Dec 24  2023 my photos",
                 true,
                 "2023-12-24 00:00:00",
                 4096,
                 "my photos");
        entryRow("numeric owner",
                 "-rw-------    1 1000     1000           12 Mar  5 09:07 notes.txt",
                 false,
                 "2024-03-05 09:07:00",
                 12,
                 "notes.txt");
        linkRow("symbolic link",
                "lrwxrwxrwx    1 joe      staff           9 Mar  5 09:07 latest -> down.bin",
                false,
                "2024-03-05 09:07:00",
                9,
                "latest");
        skipRow("socket", "srwxr-xr-x    1 joe      staff           0 Mar  5 09:07 agent.sock");
        // The DOS form never comes from an SFTP server.
        skipRow("DOS line", "03-05-24  09:07AM       <DIR>          pub");
        skipRow("empty", "");
    }

    void sftpLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(QDate, today);
        WIN32_FIND_DATAA entry = sentinelEntry();
        checkResult(parseSftpLine(line, today, entry), entry);
    }

    void dosLines_data()
    {
        addColumns();
        entryRow(
            "folder, 12-hour", "03-05-04  09:07AM       <DIR>          pub", true, "2004-03-05 09:07:00", 0, "pub");
        entryRow("file, 12-hour afternoon",
                 "03-05-04  02:30PM              1536 file.txt",
                 false,
                 "2004-03-05 14:30:00",
                 1536,
                 "file.txt");
        entryRow("noon", "03-05-04  12:05PM  1 noon", false, "2004-03-05 12:05:00", 1, "noon");
        entryRow("midnight", "03-05-04  12:05AM  1 midnight", false, "2004-03-05 00:05:00", 1, "midnight");
        entryRow("24-hour, 4-digit year",
                 "03-05-2004  14:30                 1536 file.txt",
                 false,
                 "2004-03-05 14:30:00",
                 1536,
                 "file.txt");
        entryRow("24-hour folder", "12-31-1999  23:59       <DIR>          old", true, "1999-12-31 23:59:00", 0, "old");
        entryRow("2-digit year 69 is 2069", "01-01-69  01:00AM  1 a", false, "2069-01-01 01:00:00", 1, "a");
        entryRow("2-digit year 70 is 1970", "01-01-70  01:00AM  1 a", false, "1970-01-01 01:00:00", 1, "a");
        entryRow("2-digit year 00 is 2000", "01-01-00  01:00AM  1 a", false, "2000-01-01 01:00:00", 1, "a");
        entryRow("AM/PM in its own column",
                 "03-05-04  09:07 PM       <DIR>          pub",
                 true,
                 "2004-03-05 21:07:00",
                 0,
                 "pub");
        entryRow("lower-case markers", "03-05-04  09:07pm  <dir>  pub", true, "2004-03-05 21:07:00", 0, "pub");
        entryRow("slashes in the date", "03/05/2004  14:30  9 s.txt", false, "2004-03-05 14:30:00", 9, "s.txt");
        entryRow("size grouped with commas",
                 "03-05-04  02:30PM         1,536 grouped.txt",
                 false,
                 "2004-03-05 14:30:00",
                 1536,
                 "grouped.txt");
        entryRow("5 GiB",
                 "03-05-04  02:30PM        5368709120 big.iso",
                 false,
                 "2004-03-05 14:30:00",
                 Q_INT64_C(5368709120),
                 "big.iso");
        entryRow("name with spaces",
                 "03-05-04  02:30PM              1536 my  file .txt ",
                 false,
                 "2004-03-05 14:30:00",
                 1536,
                 "my  file .txt ");
        entryRow("name starting with digits",
                 "03-05-04  02:30PM                10 2004 10 report.log",
                 false,
                 "2004-03-05 14:30:00",
                 10,
                 "2004 10 report.log");
        entryRow("CR LF line end", "03-05-04  02:30PM  10 x.txt\r\n", false, "2004-03-05 14:30:00", 10, "x.txt");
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

        skipRow("13 PM", "03-05-04  13:00PM  1 x");
        skipRow("0 AM", "03-05-04  00:30AM  1 x");
        skipRow("hour 24", "03-05-04  24:00  1 x");
        skipRow("month 13", "13-05-04  09:07AM  1 x");
        skipRow("day 0", "03-00-04  09:07AM  1 x");
        skipRow("February 30", "02-30-04  09:07AM  1 x");
        skipRow("3-digit year", "03-05-004  09:07AM  1 x");
        skipRow("year first, month 13", "2002-13-02  19:06  1 x");
        skipRow("year first, mixed separators", "2002-09/02  19:06  1 x");
        hugeRow("size beyond 63 bits",
                "03-05-04  09:07AM  99,999,999,999,999,999,999 x",
                "2004-03-05 09:07:00",
                "99999999999999999999",
                "x");
        entryRow("indented", "  03-05-04  09:07AM  1 x", false, "2004-03-05 09:07:00", 1, "x");
        skipRow("unknown kind", "03-05-04  09:07AM  <JUNCTION>  x");
        skipRow("no name", "03-05-04  09:07AM       <DIR>          ");
        skipRow("no size", "03-05-04  09:07AM");
        skipRow("dot dot", "03-05-04  09:07AM       <DIR>          ..");
        skipRow("name with a slash", "03-05-04  09:07AM  1 a/b");
    }
    void dosLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(QDate, today);
        WIN32_FIND_DATAA entry = sentinelEntry();
        checkResult(parseListLine(line, today, entry), entry);
    }

    void mlsdLines_data()
    {
        addColumns();
        entryRow("file as pyftpdlib sends it",
                 "type=file;size=1536;perm=r;modify=20040305090700;unix.mode=0644;unique=803U1; file.txt",
                 false,
                 "2004-03-05 09:07:00",
                 1536,
                 "file.txt");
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
        entryRow("size preferred to sizd", "type=file;sizd=1;size=2; both", false, "0000-00-00 00:00:00", 2, "both");
        entryRow("5 GiB",
                 "type=file;size=5368709120; big.iso",
                 false,
                 "0000-00-00 00:00:00",
                 Q_INT64_C(5368709120),
                 "big.iso");
        linkRow("symlink", "type=OS.unix=symlink;size=7; latest", false, "0000-00-00 00:00:00", 7, "latest");
        linkRow("slink with a target", "type=OS.unix=slink:/srv/v1; latest", false, "0000-00-00 00:00:00", 0, "latest");
        linkRow("slink to a folder", "type=OS.unix=slink:/srv/www/; www", true, "0000-00-00 00:00:00", 0, "www");
        linkRow("slink in capitals", "Type=OS.Unix=SLINK:/x;Size=1; up", false, "0000-00-00 00:00:00", 1, "up");
        entryRow(
            "name with spaces", "type=file;size=1; my  file .txt ", false, "0000-00-00 00:00:00", 1, "my  file .txt ");
        entryRow("name with leading spaces",
                 "type=file;size=1;   two leading",
                 false,
                 "0000-00-00 00:00:00",
                 1,
                 "  two leading");
        entryRow("name with semicolons and equals signs",
                 "type=file;size=1; a=b;c d",
                 false,
                 "0000-00-00 00:00:00",
                 1,
                 "a=b;c d");
        entryRow("missing facts", "type=file; bare", false, "0000-00-00 00:00:00", 0, "bare");
        entryRow("no type", "size=5; untyped", false, "0000-00-00 00:00:00", 5, "untyped");
        entryRow("unknown facts ignored",
                 "x.foo=bar;type=file;media-type=text/plain;charset=UTF-8; n",
                 false,
                 "0000-00-00 00:00:00",
                 0,
                 "n");
        linkRow("slink without a target", "type=OS.unix=slink:;size=4; dangling", false, "0000-00-00 00:00:00", 4,
                "dangling");
        linkRow("link told by UNIX.mode",
                "type=file;size=9;UNIX.mode=0120777; latest",
                false,
                "0000-00-00 00:00:00",
                9,
                "latest");
        entryRow("plain UNIX.mode", "type=file;size=9;UNIX.mode=0644; plain", false, "0000-00-00 00:00:00", 9, "plain");
        entryRow("folder told by unix.mode alone", "unix.mode=040755; pub", true, "0000-00-00 00:00:00", 0, "pub");
        entryRow("UNIX.mode does not overrule the type",
                 "type=file;unix.mode=040755; file",
                 false,
                 "0000-00-00 00:00:00",
                 0,
                 "file");
        entryRow("UNIX.mode that is not octal is ignored",
                 "type=file;UNIX.mode=0x1ff; odd",
                 false,
                 "0000-00-00 00:00:00",
                 0,
                 "odd");
        // RFC 3659's shape: facts each ending with ";", then one space, then the name.
        skipRow("last fact without semicolon", "type=file;size=3 name");
        skipRow("empty fact", "type=file;;size=3; name");
        skipRow("tab before the name", "type=file;size=3;\tname");
        skipRow("fact without value sign", "type=file;size; name");
        entryRow("leap second", "type=file;modify=20161231235960; leap", false, "2016-12-31 23:59:59", 0, "leap");
        entryRow("CR LF line end", "type=file;size=1; n.txt\r\n", false, "0000-00-00 00:00:00", 1, "n.txt");

        skipRow("current folder", "type=cdir;modify=20040305090700; /pub");
        skipRow("parent folder", "type=pdir;modify=20040305090700; ..");
        skipRow("parent folder named otherwise", "type=pdir; parent");
        skipRow("block device", "type=OS.unix=blkdev; sda");
        skipRow("unknown type", "type=widget; w");
        skipRow("empty type", "type=; w");
        skipRow("month 13", "type=file;modify=20041305090700; x");
        skipRow("day 0", "type=file;modify=20040300090700; x");
        skipRow("hour 24", "type=file;modify=20040305240000; x");
        skipRow("short modify", "type=file;modify=200403050907; x");
        skipRow("letters in modify", "type=file;modify=2004030509070x; x");
        skipRow("empty fraction", "type=file;modify=20040305090700.; x");
        hugeRow("size beyond 63 bits", "type=file;size=18446744073709551616; x", "0000-00-00 00:00:00",
                "18446744073709551616", "x");
        skipRow("negative size", "type=file;size=-1; x");
        skipRow("empty size", "type=file;size=; x");
        skipRow("a LIST line", "-rw-r--r-- 1 u g 1 Mar  5 09:07 x");
        skipRow("fact without name", "=file; x");
        skipRow("no facts at all", " only name");
        skipRow("only empty facts", ";;; x");
        skipRow("no space", "type=file;size=1;name");
        skipRow("empty name", "type=file;size=1; ");
        skipRow("dot", "type=dir; .");
        skipRow("name with a slash", "type=file; a/b");
    }
    void mlsdLines()
    {
        QFETCH(QByteArray, line);
        WIN32_FIND_DATAA entry = sentinelEntry();
        checkResult(parseMlsdLine(line, entry), entry);
    }

    // Lines no parser may deliver, whatever form they pretend to be in.
    void hostileLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        const QByteArray nul("\0", 1);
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
        QTest::newRow("binary") << QByteArray("\x01\xff\xfe\x80 \x7f=;;=\x00", 12);
        QTest::newRow("million letters") << QByteArray(1000000, 'x');
        QTest::newRow("million blanks") << QByteArray(1000000, ' ');
        QTest::newRow("million semicolons") << QByteArray(1000000, ';');
        QTest::newRow("million digits") << QByteArray(1000000, '7');
        QTest::newRow("huge Unix size") << "-rw-r--r-- 1 u g " + QByteArray(5000, '9') + " Mar  5 09:07 x";
        QTest::newRow("huge DOS size") << "03-05-04  09:07AM  " + QByteArray(5000, '9') + " x";
        QTest::newRow("huge MLSD size") << "type=file;size=" + QByteArray(5000, '9') + "; x";
        QTest::newRow("many columns") << "-rw-r--r-- " + QByteArray("1 ").repeated(50000);
    }
    void hostileLines()
    {
        QFETCH(QByteArray, line);
        for (int form = 0; form < 3; ++form) {
            WIN32_FIND_DATAA entry = sentinelEntry();
            const bool result = form == 0   ? parseListLine(line, kToday, entry)
                                : form == 1 ? parseListLine(line, 2024, entry)
                                            : parseMlsdLine(line, entry);
            QVERIFY2(!result,
                     qPrintable(QStringLiteral("form %1 delivered \"%2\"")
                                    .arg(form)
                                    .arg(QString::fromLatin1(entry.cFileName.left(40)))));
            QCOMPARE(entry.cFileName, QByteArray("sentinel"));
            QCOMPARE(entry.nFileSize, qint64(-42));
        }
    }

    // Names far longer than any file system allows are delivered whole, never cut short.
    void longNames_data()
    {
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
        for (int i = 0; name.size() < 10000; ++i)
            name += QByteArray::number(i % 10) + (i % 7 == 0 ? " " : "");
        name = name.left(10000);
        WIN32_FIND_DATAA entry;
        const QByteArray line = prefix + name;
        QVERIFY(mlsd ? parseMlsdLine(line, entry) : parseListLine(line, kToday, entry));
        QCOMPARE(entry.cFileName.size(), qsizetype(10000));
        QCOMPARE(entry.cFileName, name);
        QCOMPARE(timeText(entry.ftLastWriteTime).left(10), QStringLiteral("2003-03-05"));
        QCOMPARE(entry.nFileSize, qint64(1));
    }

    // With only a year, a date without one stays in that year.
    void listLineWithYear_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("year");
        QTest::addColumn<QString>("time");
        QTest::newRow("December") << QByteArray("-rw-r--r-- 1 u g 1 Dec 31 23:00 x") << 2024
                                  << QStringLiteral("2024-12-31 23:00:00");
        QTest::newRow("with its own year")
            << QByteArray("-rw-r--r-- 1 u g 1 Dec 31  2001 x") << 2024 << QStringLiteral("2001-12-31 00:00:00");
        QTest::newRow("February 29 in a leap year")
            << QByteArray("-rw-r--r-- 1 u g 1 Feb 29 10:00 x") << 2024 << QStringLiteral("2024-02-29 10:00:00");
        QTest::newRow("February 29 in a common year")
            << QByteArray("-rw-r--r-- 1 u g 1 Feb 29 10:00 x") << 2023 << QString();
        QTest::newRow("year out of range is the current year")
            << QByteArray("-rw-r--r-- 1 u g 1 Jan  1 10:00 x") << -5
            << QStringLiteral("%1-01-01 10:00:00").arg(QDate::currentDate().year());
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
        if (!time.isEmpty())
            QCOMPARE(timeText(entry.ftLastWriteTime), time);
    }

    // One record parsed into again and again: every field is replaced, and a copy taken
    // before keeps its own values.
    void recordReuse()
    {
        WIN32_FIND_DATAA entry;
        QVERIFY(parseMlsdLine("type=file;size=99;modify=20040305090700; a rather long file name.txt", entry));
        const WIN32_FIND_DATAA kept = entry;
        QVERIFY(parseListLine(QByteArray("03-05-04  09:07AM       <DIR>          pub"), kToday, entry));
        QCOMPARE(entry.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
        QCOMPARE(timeText(entry.ftLastWriteTime), QStringLiteral("2004-03-05 09:07:00"));
        QCOMPARE(entry.nFileSize, qint64(0));
        QCOMPARE(entry.cFileName, QByteArray("pub"));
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
        const qsizetype split = buffer.indexOf('\n') + 1;
        WIN32_FIND_DATAA entry;
        QVERIFY(parseMlsdLine(QByteArrayView(buffer).first(split), entry));
        QCOMPARE(entry.cFileName, QByteArray("first"));
        QVERIFY(parseMlsdLine(QByteArrayView(buffer).sliced(split), entry));
        QCOMPARE(entry.cFileName, QByteArray("second"));
        QCOMPARE(entry.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    }
};

QTEST_GUILESS_MAIN(TestFtpListing)
#include "test_ftplisting.moc"
