#pragma once

// The activity log: the read-only text pane txtInfo where every request to the server and its
// outcome is written with the time of day.
//
// Entries are written with CR LF line ends. The pane's document holds one paragraph per line:
// LogAppend turns each CR LF (and a lone CR or LF) into one paragraph break, so the pane shows
// one line per entry and QPlainTextEdit::toPlainText() gives the lines separated by "\n".
// LogText() gives the content back with CR LF line ends, as written.

#include <QString>
#include <QStringList>

class QPlainTextEdit;

namespace larkspan
{

/// Makes `log` the pane the program-wide functions below write to (the main window registers its
/// txtInfo); null detaches it, and the functions then do nothing.
void setActivityLog(QPlainTextEdit* log);
QPlainTextEdit* activityLog();

/// Inserts `text` at the caret, replacing the selection if there is one; the caret ends
/// directly after the inserted text.
void LogAppend(QPlainTextEdit& log, const QString& text);
/// Appends the time text, `message` (beginning " > ") and CR LF through LogAppend.
void LogLine(QPlainTextEdit& log, const QString& message);
/// Empties the log.
void LogClear(QPlainTextEdit& log);
/// The whole content with CR LF line ends.
QString LogText(const QPlainTextEdit& log);
/// The lines of the log, without line ends; a final line end gives no empty last line.
QStringList LogLines(const QPlainTextEdit& log);

/// The same on the registered pane.
void LogAppend(const QString& text);
void LogLine(const QString& message);
void LogClear();
QString LogText();
QStringList LogLines();

} // namespace larkspan
