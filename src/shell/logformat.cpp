#include "shell/logformat.h"

#include "browse/presentation.h"

#include <QLocale>

namespace larkspan
{

QString TimeText(const QTime& time)
{
    // The same time format as the local list's date texts.
    return QLocale().toString(time, longTimeFormatWithoutZone());
}

QString DateText(const QDate& date)
{
    return QLocale().toString(date, QLocale::ShortFormat);
}

QString TimeText()
{
    // A run of small files stamps several lines a millisecond: the text is made once a second
    // (and again when the locale changes).
    static QLocale cachedLocale;
    static QTime cachedSecond;
    static QString cachedText;
    const QTime now = QTime::currentTime();
    const QTime second(now.hour(), now.minute(), now.second());
    const QLocale locale;
    if (longTimeFormatWithoutZone().contains(u'z')) // a format with fractions of a second
        return TimeText(now);
    if (second != cachedSecond || locale != cachedLocale || cachedText.isEmpty()) {
        cachedLocale = locale;
        cachedSecond = second;
        cachedText = TimeText(now);
    }
    return cachedText;
}

QString DateText()
{
    return DateText(QDate::currentDate());
}

} // namespace larkspan
