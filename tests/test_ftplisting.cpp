// The LIST parser on the Unix "ls -l" form, as servers in many languages and set-ups write it,
// and the SFTP line parser.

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

const QDate kToday = kListingToday;

} // namespace

// Qt Test runs each "_data" slot first and then calls the slot of the same name once per row,
// handing over the columns by name. Two of the three pairs share the listing columns: a row holds
// the raw line, the date that counts as today and the expected outcome, and the test slot parses
// the line into a fresh entry. The third pair reads only permission bits and has columns of its
// own. A new case is therefore normally one more row, not a new slot.
class TestFtpListing : public QObject
{
    Q_OBJECT
private slots:
    void unixLines_data()
    {
        // The columns must exist before the first row is added, because Qt Test fills a row's
        // values into columns already declared. The row helpers below rely on this call.
        addListingColumns();
        // Columns and date forms.
        entryRow("time form",
                 "-rw-r--r--   1 owner    group        1536 Mar  5 09:07 file.txt",
                 false,
                 "2024-03-05 09:07:00",
                 1536,
                 "file.txt");
        // Where the time would stand there is a year, so the line tells no hour and the entry gets
        // midnight. The year is taken as written, without the guess that the time form needs.
        entryRow("year form",
                 "-rw-r--r--   1 owner    group        1536 Mar  5  2003 old.txt",
                 false,
                 "2003-03-05 00:00:00",
                 1536,
                 "old.txt");
        // With numeric ids, the link count, owner, group and size are all plain numbers. The size
        // is the one directly before the date: in 1, 1000, 1000, 0 it is the last, 0.
        entryRow("zero-padded day and numeric ids",
                 "-rw-r--r--    1 1000     1000            0 Mar 05 09:07 empty",
                 false,
                 "2024-03-05 09:07:00",
                 0,
                 "empty");
        entryRow("single-digit hour", "-rw-r--r-- 1 u g 3 Mar  5 9:07 early", false, "2024-03-05 09:07:00", 3, "early");
        entryRow(
            "folder", "drwxr-xr-x   2 owner group 4096 Jan 31 23:59 pub", true, "2024-01-31 23:59:00", 4096, "pub");
        // Columns before the size may be missing, so the size cannot be found by counting from the
        // left. Here 77 is the fourth column, not the fifth, and is still the size because the
        // date follows it.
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
        // An ISO date takes two columns, date and time, where the other form takes three. The name
        // must start after the second one.
        entryRow(
            "ISO date", "-rw-r--r-- 1 u g 12 2003-03-05 09:07 iso.txt", false, "2003-03-05 09:07:00", 12, "iso.txt");
        entryRow("tabs between columns",
                 "-rw-r--r--\t1\tu\tg\t12\tMar\t5\t2003\ttabbed",
                 false,
                 "2003-03-05 00:00:00",
                 12,
                 "tabbed");
        // The line end belongs to the transfer, not to the name, so CR and LF are dropped.
        // Trailing blanks are different: a row further down expects them to stay in the name.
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
        // This is 2 to the 63 minus 1, the last size that an entry row can state as a qint64. One
        // more and the row has to state its digits as text instead.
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
        // The value is 2 to the 64, which would become 0 if it wrapped in an unsigned 64-bit
        // number, so a huge file would look empty. The text has a leading zero that the expected
        // digits lack.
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
        // Together with the row before it, this fixes the limit: 40 digits are kept, 41 make the
        // whole line no entry.
        skipRow("size of 41 digits", "-rw-r--r-- 1 u g 12345678901234567890123456789012345678901 Mar  5  2003 x");
        // The length of the column alone does not make a size huge. This one has more digits than
        // the largest 64-bit size, but without its zeros it is 42 and must come out as an ordinary
        // number.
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
        // Exactly one blank separates the date from the name. Three blanks follow 2003, so two of
        // them belong to the name, as do the two at the end. Trimming the line would ask the
        // server for a file that does not exist.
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
        // A date ends with a time or a year, not both. Once 09:07 is read the date is complete,
        // and 2004 is the start of the name, although it could pass for a year.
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
        // The name repeats the shape of a day and a time. The parser must stop at the first
        // complete date, 5 March 09:07, and leave "10 09:30" alone.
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
        // All the columns before the month are numbers, so the split has to be counted back from
        // it: 05 is the day, 10 the size, 20 the group and 1000 the owner.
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
        // A month's name alone does not make a date. Starting at the owner, "may 20" would be
        // followed by 10, which is neither a time nor a year as these rows write it, so the search
        // has to go on to "Mar  5 09:07". Stopping at the first month word would give size 1 or
        // lose the line.
        entryRow("owner named like a month",
                 "-rw-r--r-- 1 may 20 10 Mar  5 09:07 owned",
                 false,
                 "2024-03-05 09:07:00",
                 10,
                 "owned");
        // The single byte E9 is no complete UTF-8 sequence. The name must come out byte for byte,
        // since a replacement character would no longer match the file on the server. The dot
        // after the escape also ends it; a hex digit there would be read as part of it.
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
        // The slash that marks the target as a folder is also a character that a name may not
        // hold. The check for it must look only at the part before the arrow, or this link would
        // be skipped.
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
        // Without an arrow the whole rest of the line is the name. The entry still counts as a
        // link, because the letter "l" decides that and not the arrow.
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
        // The arrow is cut off only when the mode begins with "l". For a plain file it is part of
        // the name, and cutting it would deliver "a", a different file.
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
        // This row and the one before it fix the border. With June 15, 2024 as today, June 16 is
        // still allowed, as a server's clock may run ahead, while June 17 can only be from 2023.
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
        // March 2025 has no February 29 in its own year, so the date must fall back to 2024 rather
        // than be refused as invalid. A written year gets no such help: "Feb 29  2003" is skipped
        // below.
        entryRow("February 29 read in the year after",
                 "-rw-r--r-- 1 u g 1 Feb 29 12:00 leap",
                 false,
                 "2024-02-29 12:00:00",
                 1,
                 "leap",
                 QDate(2025, 3, 1));
        // The expected year is worked out when the test runs, since the parser falls back to the
        // real date. January 1 suits every day of the year, because in the current year it never
        // lies after tomorrow. The zeros in the format hold no format letters and are copied as
        // they are. The text from qPrintable lives only until this statement ends.
        entryRow("invalid today is the current date",
                 "-rw-r--r-- 1 u g 1 Jan  1 00:00 newyear",
                 false,
                 qPrintable(QDate(QDate::currentDate().year(), 1, 1).toString(u"yyyy-MM-dd 00:00:00")),
                 1,
                 "newyear",
                 QDate());

        // Device files: "major, minor" stands where the size would; they show as files of size 0.
        entryRow("block device", "brw-rw---- 1 root disk 8, 0 Mar  5 09:07 sda", false, "2024-03-05 09:07:00", 0, "sda");
        // The number directly before the date is the minor, 3, and must not be taken for the size.
        // The comma after the column before it is what tells the two apart.
        entryRow("character device",
                 "crw-rw-rw- 1 root root 1, 3 Mar  5 09:07 null",
                 false,
                 "2024-03-05 09:07:00",
                 0,
                 "null");
        // A comma counts only in the columns before the date. The name has one too, and it stays
        // there untouched.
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
        // One letter is missing, nine instead of ten, and the line still counts. Eight are refused
        // further down, so the tolerance is one letter and no more.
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
        // The marks are optional one by one: here the month has its mark and the day has none. The
        // 5 before the month is the size, the 5 after it the day.
        entryRow("month mark, plain day", "-rw-r--r-- 1 u g 5 3月  5 09:07 z", false, "2024-03-05 09:07:00", 5, "z");
        entryRow("Korean date", "-rw-r--r-- 1 u g 5 3월 5일 2003년 k.txt", false, "2003-03-05 00:00:00", 5, "k.txt");
        // These rows hold letters beyond ASCII directly in the source, so the character set the
        // compiler uses decides which bytes the parser sees. Here 7 is the size and 23 the day, as
        // the month stands after the day.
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
        // The first three letters cannot tell July from June in French, as both "juil." and "juin"
        // begin with "jui". A match on a three-letter prefix would not be enough. July 14 is after
        // the listing's today, so the year is 2023.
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
        // The type letter decides before anything else: the rest of this line and of the next two
        // is well formed, yet doors, pipes and sockets are not delivered.
        skipRow("door", "Dr--r--r-- 1 root root 0 Mar  5 09:07 name_service_door");
        skipRow("pipe", "prw-r--r-- 1 u g 0 Mar  5 09:07 fifo");
        skipRow("socket", "srwxr-xr-x 1 u g 0 Mar  5 09:07 sock");
        skipRow("not a permission string", "-rw-r--r-X 1 u g 1 Mar  5 09:07 x");
        skipRow("mode two letters short", "-rw-r--r 1 u g 1 Mar  5 09:07 x");
        // One extra character after the mode is allowed, two are not, even if each would pass as a
        // mark by itself, as the next row shows.
        skipRow("mode two letters long", "-rw-r--r--xx 1 u g 1 Mar  5 09:07 x");
        skipRow("two marks after the mode", "-rw-r--r--+@ 1 u g 1 Mar  5 09:07 x");
        skipRow("another mark after the mode", "-rw-r--r--* 1 u g 1 Mar  5 09:07 x");
        skipRow("month mark on a number beyond 12", "-rw-r--r-- 1 u g 1 13\xe6\x9c\x88 5\xe6\x97\xa5 2003 x");
        skipRow("day mark without a number", "-rw-r--r-- 1 u g 1 6\xe6\x9c\x88 \xe6\x97\xa5 2003 x");
        skipRow("no name", "-rw-r--r-- 1 u g 1 Mar  5 09:07");
        // The blank that ends the date is there, but nothing follows it. An empty name must be
        // refused just like a missing one.
        skipRow("no name after the blank", "-rw-r--r-- 1 u g 1 Mar  5 09:07 ");
        skipRow("unknown month", "-rw-r--r-- 1 u g 1 Foo  5 09:07 x");
        // From here on the shape of the line is right and only a value is out of range. Such a
        // line is skipped whole instead of being delivered with a corrected or empty date.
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
        // The name is checked after the arrow and target are cut off. What remains is "..", which
        // is refused for a link as it is for a folder.
        skipRow("link named dot dot", "lrwxrwxrwx 1 u g 4 Mar  5 09:07 .. -> /");
    }
    void unixLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(QDate, today);
        // The entry is made anew for each row, so nothing a previous line wrote can carry over.
        // C++ does not fix the order in which the two arguments of checkResult are evaluated, so
        // it has to take the entry by reference; a copy could be made before the parser has filled
        // it.
        WIN32_FIND_DATAA entry = sentinelEntry();
        checkResult(parseListLine(line, today, entry), entry);
    }

    void sftpLines_data()
    {
        // The columns and row helpers are the same as for the LIST lines, so both parsers are held
        // to the same form of result.
        addListingColumns();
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
        // The target has no slash at its end, so the link is expected as a file, by the same rule
        // as for LIST lines.
        linkRow("symbolic link",
                "lrwxrwxrwx    1 joe      staff           9 Mar  5 09:07 latest -> down.bin",
                false,
                "2024-03-05 09:07:00",
                9,
                "latest");
        skipRow("socket", "srwxr-xr-x    1 joe      staff           0 Mar  5 09:07 agent.sock");
        // The DOS form never comes from an SFTP server.
        skipRow("DOS line", "03-05-24  09:07AM       <DIR>          pub");
        // An empty line has no first character to look at, so the parser must cope with it before
        // it reads the type letter.
        skipRow("empty", "");
    }

    void sftpLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(QDate, today);
        WIN32_FIND_DATAA entry = sentinelEntry();
        checkResult(parseSftpLine(line, today, entry), entry);
    }

    void listedModes_data()
    {
        // These rows need only the line and a number, so they do not use the shared listing
        // columns. The modes are written in octal, with a leading 0, and -1 means that the line
        // tells no mode; no set of permission bits can have that value.
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("mode");
        QTest::newRow("private file") << QByteArray("-rw-------    1 joe  staff  12 Mar  5 09:07 config.ini") << 0600;
        QTest::newRow("program") << QByteArray("-rwxr-xr-x 1 joe staff 12 Mar  5 09:07 deploy.sh\r\n") << 0755;
        // Set-id and sticky bits are not carried: only whether the x place is set counts.
        QTest::newRow("setuid") << QByteArray("-rwsr-x--- 1 root root 12 Mar  5 09:07 tool") << 0750;
        // A capital S means that the set-id bit is on but x is off. The group's "r-S" is thus 4,
        // and the whole is 0644; a small s there would make it 5.
        QTest::newRow("setgid, no x") << QByteArray("-rw-r-Sr-- 1 root root 12 Mar  5 09:07 f") << 0644;
        QTest::newRow("sticky folder") << QByteArray("drwxrwxrwt 9 root root 4096 Mar  5 09:07 tmp") << 0777;
        QTest::newRow("MLSD fact") << QByteArray("type=file;size=12;UNIX.mode=0640;modify=20240305090700; a b") << 0640;
        // The name of the fact is matched in any case, and 755 is octal even without a leading
        // zero. Read as decimal it would give quite different bits.
        QTest::newRow("MLSD fact, lower case") << QByteArray("type=file;unix.mode=755; run") << 0755;
        QTest::newRow("MLSD without it") << QByteArray("type=file;size=12;perm=r; notes") << -1;
        // As a C number 0x1ff would be 0777. It must be refused whole, neither read as hexadecimal
        // nor cut off after its first 0, which would yield a mode without any rights.
        QTest::newRow("MLSD, not octal") << QByteArray("type=file;UNIX.mode=0x1ff; x") << -1;
        QTest::newRow("DOS line") << QByteArray("03-05-24  09:07AM            12 notes.txt") << -1;
        // One letter that does not belong in its place voids the whole mode. Leaving out just that
        // bit would yield a mode the server never stated.
        QTest::newRow("odd letter") << QByteArray("-rwzr--r-- 1 joe staff 12 Mar  5 09:07 x") << -1;
        QTest::newRow("too short") << QByteArray("-rw-r--r") << -1;
        QTest::newRow("empty") << QByteArray() << -1;
    }

    // The permission bits a listing line tells, for an upload that keeps the old file's mode.
    void listedModes()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, mode);
        // A failure prints both numbers in decimal, so an expected 0644 shows up as 420.
        QCOMPARE(larkspan::listedMode(line), mode);
    }
};

// The parsers need no window system, so the test runs with a core application only. The moc file
// included below is needed because the class with Q_OBJECT is declared in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestFtpListing)
#include "test_ftplisting.moc"
