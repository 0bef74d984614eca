// Feeds every line of the input to the SFTP listing line parser and checks what a delivered entry
// may hold: a deliverable name taken from the line (never "." or ".."), a folder bit and nothing
// else, a size that is not negative, a real date and time without seconds, and an entry only for
// a line in the "ls -l" form (an SFTP server never sends the DOS form). The parser reads the Unix
// form as the LIST parser does, so whatever it delivers the LIST parser delivers alike. A refused
// line must leave the record as it was.

#include "session/ftplisting.h"

#include <QByteArrayView>
#include <QDate>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_sftpline: %s\n", what);
    std::abort();
}

bool sameRecord(const WIN32_FIND_DATAA& a, const WIN32_FIND_DATAA& b)
{
    return a.dwFileAttributes == b.dwFileAttributes && a.nFileSize == b.nFileSize && a.cFileName == b.cFileName &&
           a.cSizeDigits == b.cSizeDigits && std::memcmp(&a.ftLastWriteTime, &b.ftLastWriteTime, sizeof(SYSTEMTIME)) == 0;
}

// Digits are kept only for a size nFileSize cannot hold: 19 to 40 digits, no leading zero, above
// the largest 63-bit value, and nFileSize 0 beside them.
bool sizeDigitsHold(const WIN32_FIND_DATAA& entry)
{
    const QByteArray& digits = entry.cSizeDigits;
    if (digits.isEmpty())
        return true;
    if (entry.nFileSize != 0 || digits.size() < 19 || digits.size() > 40 || digits.front() == '0')
        return false;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
    }
    return digits.size() > 19 || digits > QByteArray("9223372036854775807");
}

void check(bool delivered, QByteArrayView line, QDate today, const WIN32_FIND_DATAA& before, const WIN32_FIND_DATAA& entry)
{
    if (!delivered) {
        if (!sameRecord(before, entry))
            fail("a refused line changed the record");
        return;
    }
    if (!larkspan::isDeliverableName(entry.cFileName))
        fail("delivered a name that must not be delivered");
    if (line.indexOf(QByteArrayView(entry.cFileName)) < 0)
        fail("delivered a name that is not part of the line");
    const QByteArrayView trimmed = line.trimmed();
    if (trimmed.isEmpty() || (trimmed.front() >= '0' && trimmed.front() <= '9'))
        fail("delivered an entry of a line that is not in the ls -l form");
    // The folder bit and, for a symbolic link, the link bit: nothing else.
    if ((entry.dwFileAttributes & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        fail("attributes other than the folder and link bits");
    if (entry.nFileSize < 0)
        fail("negative size");
    if (!sizeDigitsHold(entry))
        fail("a size beyond 63 bits that is not its digits, or a size in both fields");
    const SYSTEMTIME& t = entry.ftLastWriteTime;
    if (t.wYear < 1 || t.wYear > 9999 || !QDate::isValid(t.wYear, t.wMonth, t.wDay))
        fail("invalid date");
    if (t.wHour < 0 || t.wHour > 23 || t.wMinute < 0 || t.wMinute > 59 || t.wSecond != 0)
        fail("invalid time");

    WIN32_FIND_DATAA listed;
    if (!larkspan::parseListLine(line, today, listed) || !sameRecord(listed, entry))
        fail("the LIST parser reads the line otherwise");
}

void parseLine(QByteArrayView line)
{
    // A record that already holds something, as when a caller reuses one for a whole listing.
    static WIN32_FIND_DATAA entry;
    // New Year's Day moves most dates without a year into the year before; mid-year keeps them; a
    // leap day where the year before has no February 29.
    for (const QDate today : {QDate(2024, 1, 1), QDate(2024, 6, 15), QDate(2024, 2, 29)}) {
        const WIN32_FIND_DATAA before = entry;
        const bool delivered = larkspan::parseSftpLine(line, today, entry);
        check(delivered, line, today, before, entry);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    // Line by line as libcurl hands the listing on (LF ends a line, a CR before it stays with the
    // line), and the whole input as one line, so that CR, LF and NUL also reach the parser inside
    // a line.
    qsizetype start = 0;
    while (start < input.size()) {
        qsizetype end = input.indexOf('\n', start);
        end = end < 0 ? input.size() : end + 1;
        parseLine(input.sliced(start, end - start));
        start = end;
    }
    parseLine(input);
    return 0;
}
