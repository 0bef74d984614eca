#pragma once

// Time and date texts of the activity log, in the user's locale (QLocale(), the default locale).

#include <QDate>
#include <QString>
#include <QTime>

namespace larkspan
{

/// `time` in the locale's long time format without its time-zone part ("14:05:09", "2:05:09 PM").
QString TimeText(const QTime& time);
/// `date` in the locale's short date format, no time.
QString DateText(const QDate& date);

/// The current local time of day / date as the log shows them.
QString TimeText();
QString DateText();

} // namespace larkspan
