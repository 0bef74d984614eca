#include "session/ftplisting.h"

#include <cstring>
#include <limits>

// The parsers walk the line's bytes once with a few small helpers instead of regular
// expressions: a listing of 100,000 lines is read line by line while the window waits, and a
// hostile server may send lines of any length and content. Every read is bounded by the
// line's end; numbers are checked for overflow before they grow.

namespace larkspan
{
namespace
{

/// A run of bytes inside the line being parsed.
struct Span
{
    const char* begin = nullptr;
    const char* end = nullptr;

    qsizetype size() const
    {
        return end - begin;
    }
    bool empty() const
    {
        return begin == end;
    }
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

char toLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

/// Whether `span` begins with the lower-case ASCII text `word`, without regard to case.
template <std::size_t N> bool startsWithNoCase(Span span, const char (&word)[N])
{
    constexpr auto length = qsizetype(N - 1);
    if (span.size() < length)
        return false;
    for (qsizetype i = 0; i < length; ++i) {
        if (toLower(span.begin[i]) != word[i])
            return false;
    }
    return true;
}

/// Whether `span` equals the lower-case ASCII text `word`, without regard to case.
template <std::size_t N> bool equalsNoCase(Span span, const char (&word)[N])
{
    return span.size() == qsizetype(N - 1) && startsWithNoCase(span, word);
}

/// The decimal number made of every byte of `span`; false when the span is empty, holds
/// anything but digits, or the value exceeds `max`.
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

/// A number of exactly `digits` digits starting at `p` (the caller checked that they exist).
int fixedNumber(const char* p, int digits)
{
    int result = 0;
    for (int i = 0; i < digits; ++i)
        result = result * 10 + (p[i] - '0');
    return result;
}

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

/// The line without its line end (one LF, CR LF or CR).
Span withoutLineEnd(QByteArrayView line)
{
    Span span{line.data(), line.data() + line.size()};
    if (!span.empty() && span.end[-1] == '\n')
        --span.end;
    if (!span.empty() && span.end[-1] == '\r')
        --span.end;
    return span;
}

constexpr std::int64_t kMaxSize = std::numeric_limits<std::int64_t>::max();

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

/// Fills `entry` from a parsed line. The name's buffer is reused when `entry` owns it alone,
/// so a caller that parses a long listing into one record allocates only when a name grows.
void deliver(WIN32_FIND_DATAA& entry, bool folder, const SYSTEMTIME& time, std::int64_t size, Span name)
{
    entry.dwFileAttributes = folder ? FILE_ATTRIBUTE_DIRECTORY : 0;
    entry.ftLastWriteTime = time;
    entry.nFileSize = size;
    if (entry.cFileName.isDetached()) {
        entry.cFileName.resize(name.size());
        std::memcpy(entry.cFileName.data(), name.begin, size_t(name.size()));
    } else {
        entry.cFileName = QByteArray(name.begin, name.size()); // shared with a copy the caller kept
    }
}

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
// LIST, Unix form

/// The month number of an English three-letter month name, 0 for anything else.
int monthNumber(Span token)
{
    if (token.size() != 3)
        return 0;
    static const char kMonths[] = "janfebmaraprmayjunjulaugsepoctnovdec";
    const char a = toLower(token.begin[0]);
    const char b = toLower(token.begin[1]);
    const char c = toLower(token.begin[2]);
    for (int month = 0; month < 12; ++month) {
        if (kMonths[3 * month] == a && kMonths[3 * month + 1] == b && kMonths[3 * month + 2] == c)
            return month + 1;
    }
    return 0;
}

/// "9:07" or "09:07" into hour and minute.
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

/// A day of the month of one or two digits.
bool parseDay(Span token, int& day)
{
    if (token.size() < 1 || token.size() > 2 || !allDigits(token))
        return false;
    day = fixedNumber(token.begin, int(token.size()));
    return day >= 1 && day <= 31;
}

/// An ISO date "2003-03-05" (the long-iso time style some servers use).
bool parseIsoDate(Span token, int& year, int& month, int& day)
{
    if (token.size() != 10)
        return false;
    const char* p = token.begin;
    if (p[4] != '-' || p[7] != '-')
        return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!isDigit(p[i]))
            return false;
    }
    year = fixedNumber(p, 4);
    month = fixedNumber(p + 5, 2);
    day = fixedNumber(p + 8, 2);
    return true;
}

/// How a Unix date without a year gets its year: the year of `today` (moved to the year
/// before for a date more than a day after it), or `fixedYear` when `today` is null.
struct YearRule
{
    QDate today;
    int fixedYear = 0;
};

/// The year of a Unix "month day time" date without a year; false when the day exists in
/// neither candidate year (February 29 outside leap years).
bool yearFor(const YearRule& rule, int month, int day, int& year)
{
    if (rule.today.isNull()) {
        year = rule.fixedYear;
        return validDate(year, month, day);
    }
    const int thisYear = rule.today.year();
    if (validDate(thisYear, month, day) && QDate(thisYear, month, day).toJulianDay() <= rule.today.toJulianDay() + 1) {
        year = thisYear;
        return true;
    }
    if (validDate(thisYear - 1, month, day)) {
        year = thisYear - 1;
        return true;
    }
    year = thisYear;
    return validDate(year, month, day);
}

/// A character of the nine permission letters after the type.
bool permissionLetter(char c)
{
    switch (c) {
    case '-':
    case 'r':
    case 'w':
    case 'x':
    case 's':
    case 'S':
    case 't':
    case 'T':
    case 'l':
    case 'L':
        return true;
    default:
        return false;
    }
}

/// Whether the first column is a permission string of a kind that is delivered: "-" file,
/// "d" folder, "l" link. `type` receives its first letter.
bool unixPermissions(Span token, char& type)
{
    if (token.size() < 10)
        return false;
    type = token.begin[0];
    if (type != '-' && type != 'd' && type != 'l')
        return false; // device files, pipes, sockets, doors, and any line that is no entry
    for (int i = 1; i < 10; ++i) {
        if (!permissionLetter(token.begin[i]))
            return false;
    }
    return true;
}

// At most this many columns are read before the name: permissions, links, owner, group, size
// and the three date columns, plus room for a few extra columns some servers add.
constexpr int kMaxColumns = 12;

bool parseUnixLine(Span line, const YearRule& rule, WIN32_FIND_DATAA& entry)
{
    // Columns are split off only as far as they are looked at, so a long name is not walked twice.
    Span tokens[kMaxColumns];
    int count = 0;
    const char* p = line.begin;
    const auto haveColumn = [&](int index) {
        while (count <= index && count < kMaxColumns) {
            while (p != line.end && isBlank(*p))
                ++p;
            if (p == line.end)
                break;
            const char* start = p;
            while (p != line.end && !isBlank(*p))
                ++p;
            tokens[count++] = Span{start, p};
        }
        return index < count;
    };
    if (!haveColumn(4) || tokens[0].begin != line.begin)
        return false;
    char type = 0;
    if (!unixPermissions(tokens[0], type))
        return false;

    // The size column is the first all-digit column followed by a date; the date ends the
    // columns and the name starts after the one blank that follows it.
    for (int i = 2; haveColumn(i + 1); ++i) {
        if (!allDigits(tokens[i - 1]))
            continue;
        int year = 0;
        int month = 0;
        int day = 0;
        int hour = 0;
        int minute = 0;
        ListingTime precision = ListingTime::ServerMinutes;
        const char* dateEnd = nullptr;
        // "Mar  5 09:07" or "Mar  5  2003"; some servers put the day first: "5 Mar 09:07".
        const bool monthFirst = (month = monthNumber(tokens[i])) != 0;
        const bool dayFirst = !monthFirst && parseDay(tokens[i], day) && (month = monthNumber(tokens[i + 1])) != 0;
        if (monthFirst || dayFirst) {
            if (!haveColumn(i + 2))
                continue;
            if (monthFirst && !parseDay(tokens[i + 1], day))
                continue;
            const Span last = tokens[i + 2];
            if (parseClock(last, hour, minute)) {
                if (!yearFor(rule, month, day, year))
                    return false;
            } else if (last.size() == 4 && allDigits(last)) {
                year = fixedNumber(last.begin, 4);
                precision = ListingTime::ServerDays;
            } else {
                continue;
            }
            dateEnd = last.end;
        } else if (parseIsoDate(tokens[i], year, month, day)) {
            if (!parseClock(tokens[i + 1], hour, minute))
                continue;
            dateEnd = tokens[i + 1].end;
        } else {
            continue;
        }
        if (!validDate(year, month, day))
            return false;
        std::int64_t size = 0;
        if (!parseNumber(tokens[i - 1], kMaxSize, size))
            return false;
        if (dateEnd == line.end)
            return false;
        Span name{dateEnd + 1, line.end};
        bool folder = type == 'd';
        if (type == 'l') {
            // "name -> target": the link's own name is the part before the arrow.
            static const char kArrow[] = " -> ";
            for (const char* q = name.begin; name.end - q >= 4; ++q) {
                if (std::memcmp(q, kArrow, 4) == 0) {
                    const Span target{q + 4, name.end};
                    folder = !target.empty() && target.end[-1] == '/';
                    name.end = q;
                    break;
                }
            }
        }
        if (!isDeliverableName(QByteArrayView(name.begin, name.size())))
            return false;
        deliver(entry, folder, makeTime(year, month, day, hour, minute, 0), size, name);
        entry.timePrecision = precision;
        if (type == 'l')
            entry.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        return true;
    }
    return false;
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
    std::int64_t size = 0;
    if (equalsNoCase(column, "<dir>")) {
        folder = true;
    } else {
        // The size, possibly grouped with commas ("1,536").
        if (column.empty() || !isDigit(column.begin[0]))
            return false;
        std::int64_t value = 0;
        for (const char* q = column.begin; q != column.end; ++q) {
            if (*q == ',')
                continue;
            if (!isDigit(*q))
                return false;
            const int digit = *q - '0';
            if (value > (kMaxSize - digit) / 10)
                return false;
            value = value * 10 + digit;
        }
        size = value;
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
    const Span span = withoutLineEnd(line);
    if (span.empty())
        return false;
    if (isDigit(span.begin[0]))
        return parseDosLine(span, entry);
    return parseUnixLine(span, rule, entry);
}

} // namespace

bool parseMlsdLine(QByteArrayView line, WIN32_FIND_DATAA& entry)
{
    const Span span = withoutLineEnd(line);
    if (span.empty())
        return false;
    const auto* space = static_cast<const char*>(std::memchr(span.begin, ' ', size_t(span.size())));
    if (!space)
        return false;
    const Span name{space + 1, span.end};
    if (!isDeliverableName(QByteArrayView(name.begin, name.size())))
        return false;

    MlsdType type = MlsdType::File;
    bool haveFact = false;
    bool haveSize = false;
    std::int64_t size = 0;
    std::int64_t folderSize = 0;
    SYSTEMTIME time;
    const char* p = span.begin;
    while (p != space) {
        const char* factEnd = p;
        while (factEnd != space && *factEnd != ';')
            ++factEnd;
        const Span fact{p, factEnd};
        p = factEnd == space ? space : factEnd + 1;
        if (fact.empty())
            continue;
        const auto* equals = static_cast<const char*>(std::memchr(fact.begin, '=', size_t(fact.size())));
        if (!equals || equals == fact.begin)
            return false; // not a fact: this is no MLSD line
        haveFact = true;
        const Span key{fact.begin, equals};
        const Span value{equals + 1, fact.end};
        if (equalsNoCase(key, "type")) {
            type = mlsdType(value);
        } else if (equalsNoCase(key, "size")) {
            if (!parseNumber(value, kMaxSize, size))
                return false;
            haveSize = true;
        } else if (equalsNoCase(key, "sizd")) {
            if (!parseNumber(value, kMaxSize, folderSize))
                return false;
        } else if (equalsNoCase(key, "modify")) {
            if (!parseMlsdTime(value, time))
                return false;
        }
    }
    // Every server sends at least the type; a line without any fact is taken for noise.
    if (!haveFact || type == MlsdType::Skip)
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
