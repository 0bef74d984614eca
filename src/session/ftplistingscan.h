#pragma once

// Helpers the listing parsers (ftplisting.cpp, ftplistunix.cpp) share: spans of the line being
// read, digits, and the checks of calendar fields. Every read is bounded by the span's end.

#include "session/inettypes.h"

#include <QByteArrayView>
#include <QDate>

#include <cstdint>
#include <limits>

namespace larkspan::listing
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

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

inline char toLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

/// Whether `span` begins with the lower-case text `word`, ASCII letters compared without regard
/// to case (other bytes exactly).
inline bool startsWithNoCase(Span span, const char* word, qsizetype length)
{
    if (span.size() < length)
        return false;
    for (qsizetype i = 0; i < length; ++i) {
        if (toLower(span.begin[i]) != word[i])
            return false;
    }
    return true;
}

template <std::size_t N> bool startsWithNoCase(Span span, const char (&word)[N])
{
    return startsWithNoCase(span, word, qsizetype(N - 1));
}

/// Whether `span` equals the lower-case text `word`, ASCII letters without regard to case.
template <std::size_t N> bool equalsNoCase(Span span, const char (&word)[N])
{
    return span.size() == qsizetype(N - 1) && startsWithNoCase(span, word);
}

bool allDigits(Span span);

/// A number of exactly `digits` digits starting at `p` (the caller checked that they exist).
int fixedNumber(const char* p, int digits);

constexpr std::int64_t kMaxSize = std::numeric_limits<std::int64_t>::max();

/// Sizes of more digits than this are no size a server can mean: the line is refused.
constexpr qsizetype kMaxSizeDigits = 40;

/// A size column's value. `digits` holds the decimal digits (leading zeros dropped) when the value
/// is beyond 63 bits; `value` is then 0.
struct ListedSize
{
    std::int64_t value = 0;
    QByteArray digits;
};

/// The decimal number made of every byte of `span` (a "," between digit groups allowed when
/// `grouped`); false when the span is empty, holds anything else, or has more than
/// kMaxSizeDigits digits.
bool parseSize(Span span, bool grouped, ListedSize& size);

/// The decimal number made of every byte of `span`; false when the span is empty, holds anything
/// but digits, or the value exceeds `max`.
bool parseNumber(Span span, std::int64_t max, std::int64_t& value);

/// The line without its line end (one LF, CR LF or CR).
Span withoutLineEnd(QByteArrayView line);

bool validTime(int hour, int minute, int second);
bool validDate(int year, int month, int day);
SYSTEMTIME makeTime(int year, int month, int day, int hour, int minute, int second);

/// "9:07" or "09:07" into hour and minute.
bool parseClock(Span token, int& hour, int& minute);

/// Fills `entry` from a parsed line. The name's buffer is reused when `entry` owns it alone,
/// so a caller that parses a long listing into one record allocates only when a name grows.
void deliver(WIN32_FIND_DATAA& entry, bool folder, const SYSTEMTIME& time, const ListedSize& size, Span name);

/// How a Unix date without a year gets its year: the year of `today` (moved to the year
/// before for a date more than a day after it), or `fixedYear` when `today` is null.
struct YearRule
{
    QDate today;
    int fixedYear = 0;
};

/// One LIST line in the Unix "ls -l" form, without its line end and leading blanks.
bool parseUnixLine(Span line, const YearRule& rule, WIN32_FIND_DATAA& entry);

} // namespace larkspan::listing
