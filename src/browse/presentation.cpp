#include "browse/presentation.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cmath>

namespace larkspan
{

int GetIconIndex(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = (dot < 0 ? name : name.mid(dot + 1)).toLower();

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
    for (const Group& group : groups) {
        for (const char* candidate : group.extensions) {
            if (extension == QLatin1String(candidate))
                return group.index;
        }
    }
    return 10;
}

QString FormatWithPattern(double value, const QString& pattern)
{
    const qsizetype point = pattern.indexOf(QLatin1Char('.'));
    const QStringView integerPattern = point < 0 ? QStringView(pattern) : QStringView(pattern).left(point);
    const int places = point < 0 ? 0 : static_cast<int>(pattern.mid(point + 1).count(QLatin1Char('#')));

    if (!std::isfinite(value))
        value = 0;
    // std::round rounds a half away from zero.
    const double scaled = std::round(std::fabs(value) * std::pow(10.0, places));
    QString digits = QString::number(scaled, 'f', 0);
    if (digits.size() <= places)
        digits = QString(places - digits.size() + 1, QLatin1Char('0')) + digits;
    QString integerDigits = digits.left(digits.size() - places);
    QString fraction = digits.right(places);
    if (integerDigits == QLatin1String("0"))
        integerDigits.clear();
    while (fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    const bool negative = value < 0 && scaled != 0;

    // Fill the digit positions from the right; every other character of the pattern is written.
    QString integerText;
    qsizetype remaining = integerDigits.size();
    bool signWritten = !negative;
    for (qsizetype i = integerPattern.size() - 1; i >= 0; --i) {
        const QChar c = integerPattern[i];
        if (c == QLatin1Char('#')) {
            if (remaining > 0)
                integerText.prepend(integerDigits[--remaining]);
            else if (!signWritten) {
                integerText.prepend(QLatin1Char('-'));
                signWritten = true;
            }
        } else {
            integerText.prepend(c);
        }
    }
    integerText.prepend(integerDigits.left(remaining));
    if (!signWritten) {
        // No free digit position was left for the sign: put it before the first digit.
        qsizetype firstDigit = 0;
        while (firstDigit < integerText.size() && integerText[firstDigit] == QLatin1Char(' '))
            ++firstDigit;
        integerText.insert(firstDigit, QLatin1Char('-'));
    }

    if (point < 0)
        return integerText;
    return integerText + QLocale().decimalPoint() + fraction;
}

QString remoteSizeText(qint64 bytes)
{
    return FormatWithPattern(static_cast<double>(bytes) / 1024.0, QStringLiteral("### ### ###.##")) +
           QStringLiteral("Kb");
}

QString localSizeText(qint64 bytes)
{
    return FormatWithPattern(static_cast<double>(bytes) / 1000.0, QStringLiteral("### ### ###.##")) +
           QStringLiteral(" Kb");
}

QString FileTimeText(const SYSTEMTIME& time)
{
    return QStringLiteral("%1.%2.%3 %4:%5")
        .arg(time.wDay)
        .arg(time.wMonth)
        .arg(time.wYear)
        .arg(time.wHour)
        .arg(time.wMinute, 2, 10, QLatin1Char('0'));
}

QString longTimeFormatWithoutZone()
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

QString localDateText(const QDateTime& time)
{
    const QLocale locale;
    const QDateTime local = time.toLocalTime();
    const QString date = locale.toString(local.date(), QLocale::ShortFormat);
    const QTime clock = local.time();
    if (clock.hour() == 0 && clock.minute() == 0 && clock.second() == 0)
        return date;
    return date + QLatin1Char(' ') + locale.toString(clock, longTimeFormatWithoutZone());
}

QString sizeBytesText(qint64 bytes)
{
    return QString::number(bytes);
}

QString displayName(const QByteArray& raw)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(raw);
    if (decoder.hasError())
        return QString::fromLatin1(raw);
    return text;
}

} // namespace larkspan
