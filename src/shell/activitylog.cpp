/*
 * Writes text into a plain-text pane and reads it back, either in a pane passed in or in the one
 * registered through setActivityLog. Line ends become paragraph breaks on the way in; on the way
 * out the "\n" of toPlainText() is turned into CR LF or used to split the lines. The overloads
 * without a pane forward to the others, and with none registered they do nothing or return empty
 * results.
 */
#include "shell/activitylog.h"

#include "shell/logformat.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>

namespace larkspan
{

namespace
{

// Becomes null by itself when the pane is destroyed, so the checks below also cover a pane that is
// gone.
QPointer<QPlainTextEdit> g_log;

// One paragraph separator per line end: CR LF, a lone LF and a lone CR each end one line.
QString toParagraphs(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r') {
            // Pairs are recognised within one call only: a CR ending one text and an LF starting
            // the next give two breaks.
            if (i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            result += QChar::ParagraphSeparator;
        } else if (c == u'\n') {
            result += QChar::ParagraphSeparator;
        } else {
            result += c;
        }
    }
    return result;
}

} // namespace

void setActivityLog(QPlainTextEdit* log)
{
    g_log = log;
}

QPlainTextEdit* activityLog()
{
    return g_log.data();
}

void LogAppend(QPlainTextEdit& log, const QString& text)
{
    QTextCursor cursor = log.textCursor();
    cursor.insertText(toParagraphs(text));
    log.setTextCursor(cursor);
    log.ensureCursorVisible();
}

void LogLine(QPlainTextEdit& log, const QString& message)
{
    LogAppend(log, TimeText() + message + QStringLiteral("\r\n"));
}

void LogClear(QPlainTextEdit& log)
{
    log.clear();
}

QString LogText(const QPlainTextEdit& log)
{
    QString text = log.toPlainText();
    text.replace(u'\n', QStringLiteral("\r\n"));
    return text;
}

QStringList LogLines(const QPlainTextEdit& log)
{
    const QString text = log.toPlainText();
    if (text.isEmpty())
        return {};
    QStringList lines = text.split(u'\n');
    // "a\nb\n" splits into "a", "b" and ""; just that last piece goes, so blank lines before it
    // stay.
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void LogAppend(const QString& text)
{
    if (g_log)
        LogAppend(*g_log, text);
}

void LogLine(const QString& message)
{
    if (g_log)
        LogLine(*g_log, message);
}

void LogClear()
{
    if (g_log)
        LogClear(*g_log);
}

QString LogText()
{
    return g_log ? LogText(*g_log) : QString();
}

QStringList LogLines()
{
    return g_log ? LogLines(*g_log) : QStringList();
}

} // namespace larkspan
