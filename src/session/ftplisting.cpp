#include "session/ftplisting.h"
#include "session/ftplistingscan.h"

#include <cstring>

// The parsers walk the line's bytes once with a few small helpers instead of regular
// expressions: a listing of 100,000 lines is read line by line while the window waits, and a
// hostile server may send lines of any length and content. Every read is bounded by the
// line's end; numbers are checked for overflow before they grow.

namespace larkspan
{
namespace listing
{

bool allDigits(Span span)
{
    if (span.empty())
        return false;
    for (const char* p = span.begin; p != span.end; ++p) {
        if (!isDigit(*p))
            return false;
    }
    return true;
}

int fixedNumber(const char* p, int digits)
{
    int result = 0;
    for (int i = 0; i < digits; ++i)
        result = result * 10 + (p[i] - '0');
    return result;
}

bool parseNumber(Span span, std::int64_t max, std::int64_t& value)
{
    if (span.empty())
        return false;
    std::int64_t result = 0;
    for (const char* p = span.begin; p != span.end; ++p) {
        if (!isDigit(*p))
            return false;
        const int digit = *p - '0';
        if (result > (max - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

bool parseSize(Span span, bool grouped, ListedSize& size)
{
    if (span.empty() || !isDigit(span.begin[0]))
        return false;
    std::int64_t value = 0;
    bool fits = true;
    qsizetype digits = 0;
    for (const char* p = span.begin; p != span.end; ++p) {
        if (grouped && *p == ',')
            continue;
        if (!isDigit(*p))
            return false;
        const int digit = *p - '0';
        if (digits == 0 && digit == 0)
            continue; // leading zeros count for nothing
        if (++digits > kMaxSizeDigits)
            return false;
        if (fits && value > (kMaxSize - digit) / 10)
            fits = false;
        if (fits)
            value = value * 10 + digit;
    }
    size.value = fits ? value : 0;
    size.digits.clear();
    if (!fits) {
        for (const char* p = span.begin; p != span.end; ++p) {
            if (isDigit(*p) && (!size.digits.isEmpty() || *p != '0'))
                size.digits.append(*p);
        }
    }
    return true;
}

Span withoutLineEnd(QByteArrayView line)
{
    Span span{line.data(), line.data() + line.size()};
    if (!span.empty() && span.end[-1] == '\n')
        --span.end;
    if (!span.empty() && span.end[-1] == '\r')
        --span.end;
    return span;
}

bool validTime(int hour, int minute, int second)
{
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

bool validDate(int year, int month, int day)
{
    return year >= 1 && year <= 9999 && QDate::isValid(year, month, day);
}

SYSTEMTIME makeTime(int year, int month, int day, int hour, int minute, int second)
{
    SYSTEMTIME time;
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    return time;
}

bool parseClock(Span token, int& hour, int& minute)
{
    const qsizetype n = token.size();
    if (n != 4 && n != 5)
        return false;
    const char* colon = token.end - 3;
    if (*colon != ':' || !isDigit(colon[1]) || !isDigit(colon[2]))
        return false;
    for (const char* p = token.begin; p != colon; ++p) {
        if (!isDigit(*p))
            return false;
    }
    hour = fixedNumber(token.begin, int(colon - token.begin));
    minute = fixedNumber(colon + 1, 2);
    return validTime(hour, minute, 0);
}

void deliver(WIN32_FIND_DATAA& entry, bool folder, const SYSTEMTIME& time, const ListedSize& size, Span name)
{
    entry.dwFileAttributes = folder ? FILE_ATTRIBUTE_DIRECTORY : 0;
    entry.ftLastWriteTime = time;
    entry.nFileSize = size.value;
    entry.cSizeDigits = size.digits;
    if (entry.cFileName.isDetached()) {
        entry.cFileName.resize(name.size());
        std::memcpy(entry.cFileName.data(), name.begin, size_t(name.size()));
    } else {
        entry.cFileName = QByteArray(name.begin, name.size()); // shared with a copy the caller kept
    }
}

} // namespace listing

namespace
{

using namespace listing;

// ---------------------------------------------------------------------------------------------
// MLSD

enum class MlsdType
{
    File,
    Folder,
    Link,       ///< a symbolic link to what may be a file or a folder
    LinkFolder, ///< a symbolic link whose target names a folder
    Skip,
};

/// The entry kind of an MLSD "type" value: "file", "dir", "cdir", "pdir" or an "OS.name=type"
/// value such as "OS.unix=slink:/target" or "OS.unix=symlink". Unknown types are skipped.
MlsdType mlsdType(Span value)
{
    if (equalsNoCase(value, "file"))
        return MlsdType::File;
    if (equalsNoCase(value, "dir"))
        return MlsdType::Folder;
    if (!startsWithNoCase(value, "os."))
        return MlsdType::Skip; // "cdir", "pdir" and anything unknown
    const auto* equals = static_cast<const char*>(std::memchr(value.begin, '=', size_t(value.size())));
    if (!equals)
        return MlsdType::Skip;
    const Span osType{equals + 1, value.end};
    if (!startsWithNoCase(osType, "slink") && !startsWithNoCase(osType, "symlink"))
        return MlsdType::Skip; // devices, pipes, sockets
    const auto* colon = static_cast<const char*>(std::memchr(osType.begin, ':', size_t(osType.size())));
    if (colon && colon + 1 < value.end && value.end[-1] == '/')
        return MlsdType::LinkFolder;
    return MlsdType::Link;
}

/// The value of a "UNIX.mode" fact (octal, "0644" or with the file-type bits, "0120777"); -1 when
/// it is not one.
int unixModeFact(Span value)
{
    if (value.empty() || value.size() > 7)
        return -1;
    int mode = 0;
    for (const char* p = value.begin; p != value.end; ++p) {
        if (*p < '0' || *p > '7')
            return -1;
        mode = mode * 8 + (*p - '0');
    }
    return mode;
}

/// An MLSD "modify" value: YYYYMMDDHHMMSS with an optional fraction of a second ".sss".
bool parseMlsdTime(Span value, SYSTEMTIME& time)
{
    if (value.size() < 14)
        return false;
    for (int i = 0; i < 14; ++i) {
        if (!isDigit(value.begin[i]))
            return false;
    }
    const char* rest = value.begin + 14;
    if (rest != value.end) {
        if (*rest != '.' || rest + 1 == value.end)
            return false;
        for (const char* p = rest + 1; p != value.end; ++p) {
            if (!isDigit(*p))
                return false;
        }
    }
    const char* p = value.begin;
    const int year = fixedNumber(p, 4);
    const int month = fixedNumber(p + 4, 2);
    const int day = fixedNumber(p + 6, 2);
    const int hour = fixedNumber(p + 8, 2);
    const int minute = fixedNumber(p + 10, 2);
    int second = fixedNumber(p + 12, 2);
    if (second == 60)
        second = 59; // a leap second, which calendar fields cannot hold
    if (!validDate(year, month, day) || !validTime(hour, minute, second))
        return false;
    time = makeTime(year, month, day, hour, minute, second);
    return true;
}

// ---------------------------------------------------------------------------------------------
// LIST, DOS/IIS form

/// "03-05-04" or "03-05-2004" (month, day, year; "/" also accepted), or "2004-03-05" (year,
/// month, day, as IIS writes it with a four-digit year). Two-digit years below 70 are 20xx, the
/// others 19xx.
bool parseDosDate(Span token, int& year, int& month, int& day)
{
    const qsizetype n = token.size();
    if (n != 8 && n != 10)
        return false;
    const char* p = token.begin;
    if (n == 10 && (p[4] == '-' || p[4] == '/') && p[7] == p[4]) {
        for (int i : {0, 1, 2, 3, 5, 6, 8, 9}) {
            if (!isDigit(p[i]))
                return false;
        }
        year = fixedNumber(p, 4);
        month = fixedNumber(p + 5, 2);
        day = fixedNumber(p + 8, 2);
        return validDate(year, month, day);
    }
    const char separator = p[2];
    if ((separator != '-' && separator != '/') || p[5] != separator)
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        if (i != 2 && i != 5 && !isDigit(p[i]))
            return false;
    }
    month = fixedNumber(p, 2);
    day = fixedNumber(p + 3, 2);
    if (n == 8) {
        const int shortYear = fixedNumber(p + 6, 2);
        year = shortYear < 70 ? 2000 + shortYear : 1900 + shortYear;
    } else {
        year = fixedNumber(p + 6, 4);
    }
    return validDate(year, month, day);
}

/// The AM/PM marker of a 12-hour time: 'A', 'P', or 0 when `span` is neither.
char meridiem(Span span)
{
    if (equalsNoCase(span, "am"))
        return 'A';
    if (equalsNoCase(span, "pm"))
        return 'P';
    return 0;
}

/// Turns a 12-hour clock reading into 24 hours.
bool apply12Hour(char marker, int& hour)
{
    if (hour < 1 || hour > 12)
        return false;
    if (marker == 'A')
        hour = hour == 12 ? 0 : hour;
    else
        hour = hour == 12 ? 12 : hour + 12;
    return true;
}

/// Reads the next blank-separated column starting at `p`.
Span nextColumn(const char*& p, const char* end)
{
    while (p != end && isBlank(*p))
        ++p;
    const char* start = p;
    while (p != end && !isBlank(*p))
        ++p;
    return Span{start, p};
}

bool parseDosLine(Span line, WIN32_FIND_DATAA& entry)
{
    const char* p = line.begin;
    const Span dateColumn = nextColumn(p, line.end);
    if (dateColumn.begin != line.begin)
        return false;
    int year = 0;
    int month = 0;
    int day = 0;
    if (!parseDosDate(dateColumn, year, month, day))
        return false;

    // "09:07AM", "09:07 AM" or "14:30".
    Span timeColumn = nextColumn(p, line.end);
    char marker = 0;
    if (timeColumn.size() > 2 && (marker = meridiem(Span{timeColumn.end - 2, timeColumn.end})) != 0)
        timeColumn.end -= 2;
    int hour = 0;
    int minute = 0;
    if (!parseClock(timeColumn, hour, minute))
        return false;
    Span column = nextColumn(p, line.end);
    if (!marker && (marker = meridiem(column)) != 0)
        column = nextColumn(p, line.end);
    if (marker && !apply12Hour(marker, hour))
        return false;

    bool folder = false;
    ListedSize size;
    if (equalsNoCase(column, "<dir>")) {
        folder = true;
    } else if (!parseSize(column, true, size)) { // possibly grouped with commas ("1,536")
        return false;
    }

    // The name column is padded on the left; it runs to the end of the line.
    while (p != line.end && isBlank(*p))
        ++p;
    const Span name{p, line.end};
    if (!isDeliverableName(QByteArrayView(name.begin, name.size())))
        return false;
    deliver(entry, folder, makeTime(year, month, day, hour, minute, 0), size, name);
    entry.timePrecision = ListingTime::ServerMinutes;
    return true;
}

bool parseList(QByteArrayView line, const YearRule& rule, WIN32_FIND_DATAA& entry)
{
    Span span = withoutLineEnd(line);
    // Some servers indent their lines.
    while (!span.empty() && isBlank(*span.begin))
        ++span.begin;
    if (span.empty())
        return false;
    if (isDigit(span.begin[0]))
        return parseDosLine(span, entry);
    return parseUnixLine(span, rule, entry);
}

} // namespace

bool parseMlsdLine(QByteArrayView line, WIN32_FIND_DATAA& entry)
{
    // RFC 3659: every fact ends with ";", then one space, then the name. A line of another shape
    // is dropped rather than shown under a name cut from the wrong place.
    const Span span = withoutLineEnd(line);
    if (span.empty())
        return false;
    const auto* space = static_cast<const char*>(std::memchr(span.begin, ' ', size_t(span.size())));
    if (!space || space == span.begin || space[-1] != ';')
        return false;
    const Span name{space + 1, span.end};
    if (!isDeliverableName(QByteArrayView(name.begin, name.size())))
        return false;

    MlsdType type = MlsdType::File;
    bool haveType = false;
    bool haveSize = false;
    ListedSize size;
    ListedSize folderSize;
    int mode = -1;
    SYSTEMTIME time;
    for (const char* p = span.begin; p != space;) {
        const auto* factEnd = static_cast<const char*>(std::memchr(p, ';', size_t(space - p)));
        const Span fact{p, factEnd};
        p = factEnd + 1;
        const auto* equals = static_cast<const char*>(std::memchr(fact.begin, '=', size_t(fact.size())));
        if (!equals || equals == fact.begin)
            return false; // not a fact: this is no MLSD line
        const Span key{fact.begin, equals};
        const Span value{equals + 1, fact.end};
        if (equalsNoCase(key, "type")) {
            type = mlsdType(value);
            haveType = true;
        } else if (equalsNoCase(key, "size")) {
            if (!parseSize(value, false, size))
                return false;
            haveSize = true;
        } else if (equalsNoCase(key, "sizd")) {
            if (!parseSize(value, false, folderSize))
                return false;
        } else if (equalsNoCase(key, "modify")) {
            if (!parseMlsdTime(value, time))
                return false;
        } else if (equalsNoCase(key, "unix.mode")) {
            mode = unixModeFact(value);
        }
    }
    // A mode with the file-type bits tells a link that is listed as a file, and the kind of an
    // entry that has no type fact.
    if (mode >= 0) {
        const int kind = mode & 0170000;
        if (kind == 0120000 && type == MlsdType::File)
            type = MlsdType::Link;
        else if (kind == 0040000 && !haveType)
            type = MlsdType::Folder;
    }
    if (type == MlsdType::Skip)
        return false;
    deliver(entry, type == MlsdType::Folder || type == MlsdType::LinkFolder, time, haveSize ? size : folderSize, name);
    entry.timePrecision = time.wYear != 0 ? ListingTime::UtcSeconds : ListingTime::Unknown;
    if (type == MlsdType::Link || type == MlsdType::LinkFolder)
        entry.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    return true;
}

bool parseListLine(QByteArrayView line, QDate today, WIN32_FIND_DATAA& entry)
{
    // Checked by day number: taking a QDate apart into fields costs more than parsing a line.
    static const qint64 kFirstDay = QDate(1, 1, 1).toJulianDay();
    static const qint64 kLastDay = QDate(9999, 12, 31).toJulianDay();
    if (!today.isValid() || today.toJulianDay() < kFirstDay || today.toJulianDay() > kLastDay)
        today = QDate::currentDate();
    return parseList(line, YearRule{today, 0}, entry);
}

bool parseListLine(QByteArrayView line, int currentYear, WIN32_FIND_DATAA& entry)
{
    if (currentYear < 1 || currentYear > 9999)
        currentYear = QDate::currentDate().year();
    return parseList(line, YearRule{QDate(), currentYear}, entry);
}

int listedMode(QByteArrayView line)
{
    const QByteArray trimmed = line.trimmed().toByteArray();
    const qsizetype space = trimmed.indexOf(' ');
    const QByteArray first = space < 0 ? trimmed : trimmed.left(space);
    if (first.size() >= 10 && QByteArrayView("-dlbcps").contains(first[0])) {
        // "ls -l": three "rwx" groups, where the x place may also say s, S, t or T.
        static const char kLetters[] = "rwx";
        int mode = 0;
        for (int i = 0; i < 9; ++i) {
            const char c = first[1 + i];
            const bool execute = i % 3 == 2;
            if (c == kLetters[i % 3] || (execute && (c == 's' || c == 't')))
                mode |= 1 << (8 - i);
            else if (c != '-' && !(execute && (c == 'S' || c == 'T')))
                return -1;
        }
        return mode;
    }
    // MLSD: "fact=value;" pairs before the space.
    for (const QByteArray& fact : first.split(';')) {
        if (fact.size() > 10 && fact.left(10).toLower() == "unix.mode=") {
            bool ok = false;
            const int mode = fact.mid(10).toInt(&ok, 8);
            return ok && mode >= 0 && mode <= 07777 ? (mode & 0777) : -1;
        }
    }
    return -1;
}

bool parseSftpLine(QByteArrayView line, QDate today, WIN32_FIND_DATAA& entry)
{
    // OpenSSH's long names are the Unix LIST form; the DOS form never comes from an SFTP server.
    const QByteArrayView trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.front() < 'a' || trimmed.front() > 'z') {
        if (trimmed.isEmpty() || trimmed.front() != '-')
            return false;
    }
    return parseListLine(line, today, entry);
}

} // namespace larkspan
