// Feeds every line of the input to both listing parsers and checks what a delivered entry
// may hold: a deliverable name taken from the line (for MLSD, after facts that end with ";"
// and one space), a folder bit and nothing else, a size that is not negative (digits kept
// only for a size beyond 63 bits), and calendar fields that are either all 0 (MLSD without
// "modify") or a real date and time. A refused line must leave the record as it was.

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
    std::fprintf(stderr, "fuzz_listing: %s\n", what);
    std::abort();
}

bool allZero(const SYSTEMTIME& t)
{
    return t.wYear == 0 && t.wMonth == 0 && t.wDay == 0 && t.wHour == 0 && t.wMinute == 0 && t.wSecond == 0;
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

void check(
    bool delivered, QByteArrayView line, const WIN32_FIND_DATAA& before, const WIN32_FIND_DATAA& entry, bool mlsd)
{
    if (!delivered) {
        if (!sameRecord(before, entry))
            fail("a refused line changed the record");
        return;
    }
    if (!larkspan::isDeliverableName(entry.cFileName))
        fail("delivered a name that must not be delivered");
    if (QByteArrayView(line).indexOf(QByteArrayView(entry.cFileName)) < 0)
        fail("delivered a name that is not part of the line");
    if (mlsd) {
        // RFC 3659's shape: the facts end with ";" right before the first space.
        const qsizetype space = line.indexOf(' ');
        if (space < 1 || line.at(space - 1) != ';')
            fail("delivered an MLSD entry whose facts do not end with \";\" before the name");
    }
    // The folder bit and, for a symbolic link, the link bit: nothing else.
    if ((entry.dwFileAttributes & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        fail("attributes other than the folder and link bits");
    if (entry.nFileSize < 0)
        fail("negative size");
    if (!sizeDigitsHold(entry))
        fail("a size beyond 63 bits that is not its digits, or a size in both fields");
    const SYSTEMTIME& t = entry.ftLastWriteTime;
    if (mlsd && allZero(t))
        return;
    if (t.wYear < 1 || t.wYear > 9999 || !QDate::isValid(t.wYear, t.wMonth, t.wDay))
        fail("invalid date");
    if (t.wHour < 0 || t.wHour > 23 || t.wMinute < 0 || t.wMinute > 59 || t.wSecond < 0 || t.wSecond > 59)
        fail("invalid time");
}

void parseLine(QByteArrayView line)
{
    // A record that already holds something, as when a caller reuses one for a whole listing.
    static WIN32_FIND_DATAA entry;
    static const QDate kToday(2024, 1, 1);
    static const QDate kMidYear(2024, 6, 15);

    WIN32_FIND_DATAA before = entry;
    bool delivered = larkspan::parseMlsdLine(line, entry);
    check(delivered, line, before, entry, true);

    before = entry;
    delivered = larkspan::parseListLine(line, kToday, entry);
    check(delivered, line, before, entry, false);

    before = entry;
    delivered = larkspan::parseListLine(line, kMidYear, entry);
    check(delivered, line, before, entry, false);

    before = entry;
    delivered = larkspan::parseListLine(line, 2023, entry);
    check(delivered, line, before, entry, false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    // Line by line as a listing arrives (LF ends a line, a CR before it stays with the line),
    // and the whole input as one line, so that CR, LF and NUL also reach the parsers inside a line.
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
