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
    return TimeText(QTime::currentTime());
}

QString DateText()
{
    return DateText(QDate::currentDate());
}

} // namespace larkspan
