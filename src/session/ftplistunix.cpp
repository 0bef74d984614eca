// LIST lines in the Unix "ls -l" form, as servers in many languages write them.

#include "session/ftplisting.h"
#include "session/ftplistingscan.h"

#include <cstring>

namespace larkspan::listing
{
namespace
{

struct MonthName
{
    const char* name; ///< lower-case (ASCII letters), UTF-8
    int month;
};

// Abbreviated month names as "ls -l" writes them in the languages servers are set up in: English,
// German, French, Spanish, Italian, Dutch, Portuguese and Russian. A trailing "." ("janv.") is
// dropped before the lookup. No name stands for two different months.
constexpr MonthName kMonthNames[] = {
    {"jan", 1},  {"feb", 2},  {"mar", 3},  {"apr", 4},  {"may", 5},  {"jun", 6},  {"jul", 7},  {"aug", 8},
    {"sep", 9},  {"oct", 10}, {"nov", 11}, {"dec", 12},
    // German
    {"m\xc3\xa4r", 3}, {"mrz", 3}, {"m\xc3\xa4rz", 3}, {"mai", 5}, {"juni", 6}, {"juli", 7}, {"okt", 10},
    {"dez", 12},
    // French
    {"janv", 1}, {"f\xc3\xa9v", 2}, {"f\xc3\xa9vr", 2}, {"fevr", 2}, {"mars", 3}, {"avr", 4}, {"juin", 6},
    {"juil", 7}, {"ao\xc3\xbb", 8}, {"ao\xc3\xbbt", 8}, {"aout", 8}, {"sept", 9}, {"d\xc3\xa9\x63", 12},
    // Spanish, Italian, Dutch, Portuguese
    {"ene", 1}, {"abr", 4}, {"ago", 8}, {"dic", 12}, {"gen", 1}, {"mag", 5}, {"giu", 6}, {"lug", 7},
    {"set", 9}, {"ott", 10}, {"mrt", 3}, {"mei", 5}, {"fev", 2}, {"out", 10},
    // Russian (both the nominative and the genitive of May)
    {"\xd1\x8f\xd0\xbd\xd0\xb2", 1}, {"\xd1\x84\xd0\xb5\xd0\xb2", 2}, {"\xd0\xbc\xd0\xb0\xd1\x80", 3},
    {"\xd0\xb0\xd0\xbf\xd1\x80", 4}, {"\xd0\xbc\xd0\xb0\xd0\xb9", 5}, {"\xd0\xbc\xd0\xb0\xd1\x8f", 5},
    {"\xd0\xb8\xd1\x8e\xd0\xbd", 6}, {"\xd0\xb8\xd1\x8e\xd0\xbb", 7}, {"\xd0\xb0\xd0\xb2\xd0\xb3", 8},
    {"\xd1\x81\xd0\xb5\xd0\xbd", 9}, {"\xd0\xbe\xd0\xba\xd1\x82", 10}, {"\xd0\xbd\xd0\xbe\xd1\x8f", 11},
    {"\xd0\xb4\xd0\xb5\xd0\xba", 12},
};

// The marks Chinese, Japanese and Korean listings put after the numbers of a date.
constexpr char kMonthMarks[][4] = {"\xe6\x9c\x88", "\xec\x9b\x94"}; // 月, 월
constexpr char kDayMarks[][4] = {"\xe6\x97\xa5", "\xec\x9d\xbc"};   // 日, 일
constexpr char kYearMarks[][4] = {"\xe5\xb9\xb4", "\xeb\x85\x84"};  // 年, 년

/// `token` without one trailing mark of `marks` (each three UTF-8 bytes).
template <std::size_t N> Span withoutMark(Span token, const char (&marks)[N][4], bool& marked)
{
    marked = false;
    if (token.size() < 4)
        return token;
    for (const char* mark : marks) {
        if (std::memcmp(token.end - 3, mark, 3) == 0) {
            marked = true;
            return Span{token.begin, token.end - 3};
        }
    }
    return token;
}

/// A day or month number of one or two digits.
int smallNumber(Span token)
{
    if (token.size() < 1 || token.size() > 2 || !allDigits(token))
        return 0;
    return fixedNumber(token.begin, int(token.size()));
}

/// The month of a month column: a name of kMonthNames, or a number with a month mark ("6月").
/// 0 for anything else.
int monthNumber(Span token)
{
    bool marked = false;
    const Span number = withoutMark(token, kMonthMarks, marked);
    if (marked) {
        const int month = smallNumber(number);
        return month <= 12 ? month : 0;
    }
    if (token.size() > 2 && token.end[-1] == '.')
        --token.end;
    if (token.size() < 3 || token.size() > 6)
        return 0;
    for (const MonthName& m : kMonthNames) {
        if (qsizetype(std::strlen(m.name)) == token.size() && startsWithNoCase(token, m.name, token.size()))
            return m.month;
    }
    return 0;
}

/// A day of the month of one or two digits, with or without a day mark ("3日").
bool parseDay(Span token, int& day)
{
    bool marked = false;
    day = smallNumber(withoutMark(token, kDayMarks, marked));
    return day >= 1 && day <= 31;
}

/// A year of four digits, with or without a year mark ("2003年").
bool parseYear(Span token, int& year)
{
    bool marked = false;
    token = withoutMark(token, kYearMarks, marked);
    if (token.size() != 4 || !allDigits(token))
        return false;
    year = fixedNumber(token.begin, 4);
    return true;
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

/// A character of the permission letters after the type.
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

/// Whether the first column is a mode of a kind that is delivered: "-" file, "d" folder, "l" link,
/// "b" and "c" device files. Nine permission letters follow the type, or one fewer or one more as
/// some servers write them, then at most one mark of an access list or extended attributes ("+",
/// "@", "."). `type` receives the first letter.
bool unixMode(Span token, char& type)
{
    if (token.empty())
        return false;
    type = token.begin[0];
    if (type != '-' && type != 'd' && type != 'l' && type != 'b' && type != 'c')
        return false; // pipes, sockets, doors, and any line that is no entry
    if (token.size() > 1 && (token.end[-1] == '+' || token.end[-1] == '@' || token.end[-1] == '.'))
        --token.end;
    const qsizetype letters = token.size() - 1;
    if (letters < 8 || letters > 10)
        return false;
    for (const char* p = token.begin + 1; p != token.end; ++p) {
        if (!permissionLetter(*p))
            return false;
    }
    return true;
}

/// A device file's "major,minor" written as one column ("136,8").
bool isMajorMinor(Span token)
{
    const auto* comma = static_cast<const char*>(std::memchr(token.begin, ',', size_t(token.size())));
    return comma != nullptr && allDigits(Span{token.begin, comma}) && allDigits(Span{comma + 1, token.end});
}

// At most this many columns are read before the name: permissions, links, owner, group, size
// and the three date columns, plus room for a few extra columns some servers add.
constexpr int kMaxColumns = 12;

/// The columns of a line, split off only as far as they are looked at, so a long name is not
/// walked twice.
class Columns
{
public:
    explicit Columns(Span line)
        : m_p(line.begin)
        , m_end(line.end)
    {
    }

    /// Whether column `index` exists (reading up to it).
    bool has(int index)
    {
        while (m_count <= index && m_count < kMaxColumns) {
            while (m_p != m_end && isBlank(*m_p))
                ++m_p;
            if (m_p == m_end)
                break;
            const char* start = m_p;
            while (m_p != m_end && !isBlank(*m_p))
                ++m_p;
            m_tokens[m_count++] = Span{start, m_p};
        }
        return index < m_count;
    }
    Span operator[](int index) const
    {
        return m_tokens[index];
    }

private:
    Span m_tokens[kMaxColumns];
    int m_count = 0;
    const char* m_p;
    const char* m_end;
};

struct ListedDate
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    ListingTime precision = ListingTime::ServerMinutes; ///< ServerDays for a year in place of the time
    const char* end = nullptr;                          ///< where the date's last column ends
};

enum class DateRead
{
    None,    ///< no date starts at this column
    Found,   ///< a date, in `date`
    Invalid, ///< a date that names no day (the line is refused)
};

/// Reads a date starting at column `i`: "Mar  5 09:07", "Mar  5  2003", the day first ("5 Mar
/// 09:07", "23 май 2011"), with the marks of Chinese, Japanese and Korean listings ("6月 3日
/// 2003年", "8月 17日 20:10"), or ISO "2003-03-05 09:07".
DateRead readDate(Columns& columns, int i, const YearRule& rule, ListedDate& date)
{
    const bool monthFirst = (date.month = monthNumber(columns[i])) != 0;
    const bool dayFirst =
        !monthFirst && parseDay(columns[i], date.day) && (date.month = monthNumber(columns[i + 1])) != 0;
    if (monthFirst || dayFirst) {
        if (!columns.has(i + 2))
            return DateRead::None;
        if (monthFirst && !parseDay(columns[i + 1], date.day))
            return DateRead::None;
        const Span last = columns[i + 2];
        if (parseClock(last, date.hour, date.minute)) {
            if (!yearFor(rule, date.month, date.day, date.year))
                return DateRead::Invalid;
        } else if (!parseYear(last, date.year)) {
            return DateRead::None;
        } else {
            date.precision = ListingTime::ServerDays;
        }
        date.end = last.end;
    } else if (parseIsoDate(columns[i], date.year, date.month, date.day)) {
        if (!parseClock(columns[i + 1], date.hour, date.minute))
            return DateRead::None;
        date.end = columns[i + 1].end;
    } else {
        return DateRead::None;
    }
    return validDate(date.year, date.month, date.day) ? DateRead::Found : DateRead::Invalid;
}

} // namespace

bool parseUnixLine(Span line, const YearRule& rule, WIN32_FIND_DATAA& entry)
{
    Columns columns(line);
    if (!columns.has(4))
        return false;
    char type = 0;
    if (!unixMode(columns[0], type))
        return false;
    const bool device = type == 'b' || type == 'c';

    // The size column is the first all-digit column followed by a date (a device file's
    // "major, minor" stands in its place); the date ends the columns and the name starts after the
    // one blank that follows it.
    for (int i = 2; columns.has(i + 1); ++i) {
        const Span sizeColumn = columns[i - 1];
        if (!allDigits(sizeColumn) && !(device && isMajorMinor(sizeColumn)))
            continue;
        ListedDate date;
        const DateRead read = readDate(columns, i, rule, date);
        if (read == DateRead::None)
            continue;
        if (read == DateRead::Invalid)
            return false;
        ListedSize size;
        if (!device && !parseSize(sizeColumn, false, size))
            return false;
        if (date.end == line.end)
            return false;
        Span name{date.end + 1, line.end};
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
        deliver(entry, folder, makeTime(date.year, date.month, date.day, date.hour, date.minute, 0), size, name);
        entry.timePrecision = date.precision;
        if (type == 'l')
            entry.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        return true;
    }
    return false;
}

} // namespace larkspan::listing
