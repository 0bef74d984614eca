#include "browse/presentation.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <limits>

namespace larkspan
{

namespace
{

/// A text of UTF-16 code units built in place, turned into a QString once at the end.
using TextBuffer = QVarLengthArray<char16_t, 64>;

QString toQString(const TextBuffer& buffer)
{
    return QString(reinterpret_cast<const QChar*>(buffer.constData()), buffer.size());
}

/// Appends the decimal digits of `value` (a "-" first when negative), at least `width` digits.
void appendDecimal(TextBuffer& out, qint64 value, int width = 1)
{
    char16_t digits[24];
    int count = 0;
    quint64 magnitude = value < 0 ? 0 - static_cast<quint64>(value) : static_cast<quint64>(value);
    do {
        digits[count++] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count < width)
        digits[count++] = u'0';
    if (value < 0)
        out.append(u'-');
    while (count > 0)
        out.append(digits[--count]);
}

/// The number display rule, with `suffix` appended (one allocation for the whole text).
QString formatNumber(double value, QStringView pattern, QLatin1String suffix)
{
    const qsizetype point = pattern.indexOf(QLatin1Char('.'));
    const QStringView integerPattern = point < 0 ? pattern : pattern.left(point);
    const int places = point < 0 ? 0 : static_cast<int>(pattern.mid(point + 1).count(QLatin1Char('#')));

    if (!std::isfinite(value))
        value = 0;
    // std::round rounds a half away from zero.
    const double scaled = std::round(std::fabs(value) * (places == 2 ? 100.0 : std::pow(10.0, places)));
    const bool negative = value < 0 && scaled != 0;

    // All digits of the scaled value, most significant first.
    char small[24];
    QByteArray large;
    const char* digits = small;
    qsizetype digitCount = 0;
    if (scaled < 1e18) {
        auto whole = static_cast<quint64>(scaled);
        char reversed[24];
        do {
            reversed[digitCount++] = static_cast<char>('0' + whole % 10);
            whole /= 10;
        } while (whole != 0);
        for (qsizetype i = 0; i < digitCount; ++i)
            small[i] = reversed[digitCount - 1 - i];
    } else {
        large = QByteArray::number(scaled, 'f', 0);
        digits = large.constData();
        digitCount = large.size();
    }

    // The integer part has no leading zeros, and no digit at all when it is zero.
    qsizetype integerCount = digitCount > places ? digitCount - places : 0;
    if (integerCount == 1 && digits[0] == '0')
        integerCount = 0;
    // The fraction digits, without trailing zeros.
    QVarLengthArray<char, 8> fraction;
    qsizetype fractionCount = 0;
    for (int i = 0; i < places; ++i) {
        const qsizetype at = digitCount - places + i;
        fraction.append(at >= 0 ? digits[at] : '0');
        if (fraction.back() != '0')
            fractionCount = i + 1;
    }

    // Fill the digit positions from the right; every other character of the pattern is written.
    // A negative value's sign takes the first free digit position left of its digits.
    TextBuffer reversed;
    qsizetype remaining = integerCount;
    bool signPending = negative;
    for (qsizetype i = integerPattern.size() - 1; i >= 0; --i) {
        const QChar c = integerPattern[i];
        if (c != QLatin1Char('#')) {
            reversed.append(c.unicode());
        } else if (remaining > 0) {
            reversed.append(static_cast<char16_t>(digits[--remaining]));
        } else if (signPending) {
            reversed.append(u'-');
            signPending = false;
        }
    }
    // Digits beyond the positions go in front of the first group (and the sign before them).
    while (remaining > 0)
        reversed.append(static_cast<char16_t>(digits[--remaining]));
    if (signPending) {
        qsizetype at = reversed.size();
        while (at > 0 && reversed[at - 1] == u' ')
            --at;
        reversed.insert(reversed.begin() + at, u'-');
    }

    TextBuffer text;
    for (qsizetype i = reversed.size() - 1; i >= 0; --i)
        text.append(reversed[i]);
    if (point >= 0) {
        const QString separator = QLocale().decimalPoint();
        text.append(reinterpret_cast<const char16_t*>(separator.constData()), separator.size());
        for (qsizetype i = 0; i < fractionCount; ++i)
            text.append(static_cast<char16_t>(fraction[i]));
    }
    for (char c : suffix)
        text.append(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return toQString(text);
}

} // namespace

int GetIconIndex(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QStringView rawExtension = dot < 0 ? QStringView(name) : QStringView(name).mid(dot + 1);
    // Every extension of the table has at most four letters, and lower-casing never shortens a text.
    if (rawExtension.size() > 4)
        return 10;
    // Plain ASCII (nearly every name) is lower-cased in place, without an allocation: listings of
    // many thousand files call this once per file. Other letters take the full lower-casing.
    char16_t ascii[4];
    const qsizetype length = rawExtension.size();
    bool isAscii = true;
    for (qsizetype i = 0; i < length && isAscii; ++i) {
        const char16_t c = rawExtension[i].unicode();
        isAscii = c < 0x80;
        ascii[i] = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
    }
    const QString folded = isAscii ? QString() : rawExtension.toString().toLower();
    const QStringView extension = isAscii ? QStringView(ascii, length) : QStringView(folded);

    struct Group
    {
        std::initializer_list<const char*> extensions;
        int index;
    };
    // Looked up group by group, in this order.
    static const Group groups[] = {
        {{"avi", "mpg", "mpeg", "mov"}, 8},
        {{"gif"}, 4},
        {{"jpg", "jpeg", "jpe", "bmp"}, 1},
        {{"htm", "html", "xml", "asp"}, 2},
        {{"js", "css", "cgi"}, 5},
        {{"mp3", "ram", "au", "vaw"}, 6},
        {{"zip", "arj"}, 7},
        {{"exe", "com", "bat"}, 9},
        {{"txt", "log", "doc", "rtf", "ftp", "ini", "dat"}, 3},
    };
    // Compared character by character in place (the table is short lower-case ASCII).
    const auto equals = [extension](const char* candidate) {
        qsizetype i = 0;
        for (; candidate[i] != '\0'; ++i) {
            if (i >= extension.size() || extension[i].unicode() != static_cast<unsigned char>(candidate[i]))
                return false;
        }
        return i == extension.size();
    };
    for (const Group& group : groups) {
        for (const char* candidate : group.extensions) {
            if (equals(candidate))
                return group.index;
        }
    }
    return 10;
}

QString FormatWithPattern(double value, const QString& pattern)
{
    return formatNumber(value, pattern, QLatin1String());
}

QString remoteSizeText(qint64 bytes)
{
    return formatNumber(static_cast<double>(bytes) / 1024.0, u"### ### ###.##", QLatin1String("Kb"));
}

QString remoteSizeTextOfDigits(const QByteArray& digits)
{
    return formatNumber(digits.toDouble() / 1024.0, u"### ### ###.##", QLatin1String("Kb"));
}

QString localSizeText(qint64 bytes)
{
    return formatNumber(static_cast<double>(bytes) / 1000.0, u"### ### ###.##", QLatin1String(" Kb"));
}

QString FileTimeText(const SYSTEMTIME& time)
{
    TextBuffer text;
    appendDecimal(text, time.wDay);
    text.append(u'.');
    appendDecimal(text, time.wMonth);
    text.append(u'.');
    appendDecimal(text, time.wYear);
    text.append(u' ');
    appendDecimal(text, time.wHour);
    text.append(u':');
    appendDecimal(text, time.wMinute, 2);
    return toQString(text);
}

namespace
{

QString buildLongTimeFormatWithoutZone()
{
    // The zone is the "t" run outside quoted literals, with the blank before it or, in locales that
    // write it in parentheses or first, the parentheses and the blank after it.
    static const QRegularExpression zone(QStringLiteral("\\s*\\(\\s*t+\\s*\\)|\\s*t+\\s*"));
    const QString format = QLocale().timeFormat(QLocale::LongFormat);
    QString result;
    qsizetype runStart = 0;
    bool quoted = false;
    for (qsizetype i = 0; i <= format.size(); ++i) {
        if (i < format.size() && format[i] != QLatin1Char('\''))
            continue;
        QString run = format.mid(runStart, i - runStart);
        if (!quoted)
            run.replace(zone, QStringLiteral(" "));
        result += run;
        if (i < format.size())
            result += QLatin1Char('\'');
        quoted = !quoted;
        runStart = i + 1;
    }
    return result.trimmed();
}

} // namespace

QString longTimeFormatWithoutZone()
{
    // Listings ask for this once per file: build it once per locale.
    static QLocale cachedLocale;
    static QString cachedFormat = buildLongTimeFormatWithoutZone();
    const QLocale locale;
    if (locale != cachedLocale) {
        cachedLocale = locale;
        cachedFormat = buildLongTimeFormatWithoutZone();
    }
    return cachedFormat;
}

namespace
{

/// The local list's date text of a local date and clock time.
QString localDateText(QDate day, QTime clock)
{
    const QLocale locale;
    const QString date = locale.toString(day, QLocale::ShortFormat);
    if (clock.hour() == 0 && clock.minute() == 0 && clock.second() == 0)
        return date;
    return date + QLatin1Char(' ') + locale.toString(clock, longTimeFormatWithoutZone());
}

/// An hour in which the local time offset changes.
constexpr int kChanges = std::numeric_limits<int>::min();

} // namespace

QString localDateText(const QDateTime& time)
{
    const QDateTime local = time.toLocalTime();
    return localDateText(local.date(), local.time());
}

QString LocalDateTexts::text(qint64 secsSinceEpoch)
{
    if (const auto known = m_texts.constFind(secsSinceEpoch); known != m_texts.constEnd())
        return *known;
    constexpr qint64 kHour = 3600;
    const qint64 hour = secsSinceEpoch / kHour - (secsSinceEpoch % kHour < 0 ? 1 : 0);
    auto offset = m_offsets.constFind(hour);
    if (offset == m_offsets.constEnd()) {
        // The same offset at both ends of an hour holds for all of it: no zone changes twice in one.
        const int first = QDateTime::fromSecsSinceEpoch(hour * kHour).toLocalTime().offsetFromUtc();
        const int last = QDateTime::fromSecsSinceEpoch(hour * kHour + kHour - 1).toLocalTime().offsetFromUtc();
        offset = m_offsets.insert(hour, first == last ? first : kChanges);
    }
    QString text;
    if (*offset == kChanges) {
        text = localDateText(QDateTime::fromSecsSinceEpoch(secsSinceEpoch));
    } else {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(secsSinceEpoch + *offset, Qt::UTC);
        text = localDateText(local.date(), local.time());
    }
    m_texts.insert(secsSinceEpoch, text);
    return text;
}

QString sizeBytesText(qint64 bytes)
{
    return QString::number(bytes);
}

namespace
{

// Characters that would change how the text around them shows rather than show themselves: C0 and
// C1 controls, format characters (bidirectional overrides, isolates and marks, zero-width
// characters, the byte-order mark, tags) and the line and paragraph separators.
bool isInvisibleControl(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// "\x85", "\u202E" or "\U000E0001": the code point in upper-case hexadecimal digits.
QString hexEscape(char32_t c)
{
    const int digits = c < 0x100 ? 2 : c < 0x10000 ? 4 : 8;
    const QLatin1String prefix(c < 0x100 ? "\\x" : c < 0x10000 ? "\\u" : "\\U");
    return prefix + QString::number(uint(c), 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

QString decodedName(const QByteArray& raw)
{
    // Most names are plain ASCII, which reads the same either way.
    if (std::all_of(raw.cbegin(), raw.cend(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return QString::fromLatin1(raw);
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(raw);
    if (decoder.hasError())
        return QString::fromLatin1(raw);
    return text;
}

} // namespace

QString visibleControls(const QString& text)
{
    const auto needsEscape = [](QChar c) { return c.isSurrogate() || isInvisibleControl(c.unicode()); };
    if (std::none_of(text.cbegin(), text.cend(), needsEscape))
        return text;
    QString shown;
    shown.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        } else if (QChar::isSurrogate(c)) {
            shown += hexEscape(c);
            continue;
        }
        if (isInvisibleControl(c))
            shown += hexEscape(c);
        else
            shown += QString::fromUcs4(&c, 1);
    }
    return shown;
}

QString displayName(const QByteArray& raw)
{
    return visibleControls(decodedName(raw));
}

} // namespace larkspan
