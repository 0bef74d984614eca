/*
 * Cuts the time texts off activity log lines so that a test can compare the bare messages, which
 * needs the start time taken before the step that logs.
 */
#include "support/logcheck.h"

#include "shell/activitylog.h"
#include "shell/logformat.h"

#include <QSet>

namespace larkspan::test
{

QTime logSpanStart()
{
    const QTime now = QTime::currentTime();
    return now.addMSecs(-now.msec());
}

QStringList logMessages(const QStringList& lines, const QTime& from)
{
    // Every time text of the span, one per second (bounded: a test step lasts minutes at most).
    const QTime to = QTime::currentTime();
    QSet<QString> times;
    QTime t = from;
    for (int i = 0; i < 3600 && t.isValid() && t <= to; ++i, t = t.addSecs(1))
        times.insert(larkspan::TimeText(t));
    // The loop can end before the present second when `from` carries milliseconds: from
    // 10:00:00.700 to 10:00:02.100 it adds only the texts of :00 and :01.
    times.insert(larkspan::TimeText(to));

    QStringList messages;
    for (const QString& line : lines) {
        QString message = QStringLiteral("<untimed> ") + line;
        for (const QString& time : std::as_const(times)) {
            if (line.startsWith(time)) {
                message = line.mid(time.size());
                break;
            }
        }
        messages << message;
    }
    return messages;
}

QStringList logMessages(const QTime& from)
{
    return logMessages(larkspan::LogLines(), from);
}

} // namespace larkspan::test
