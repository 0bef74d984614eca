/*
 * Stands in for the window side of a transfer run: calls from the run are stored in public fields,
 * and replace questions are answered from a queue the test fills beforehand. Setting cancel, for
 * instance from the onProgress callback, is how a test asks the run to stop.
 */
#include "support/runhost.h"

#include <QTest>

namespace larkspan::test
{

void RecordingHost::logLine(const QString& message)
{
    log << message;
}

QString RecordingHost::stampedLine(const QString& message)
{
    return message + QStringLiteral("\r\n");
}

void RecordingHost::logText(const QString& text)
{
    // Splitting undoes stampedLine: "a\r\nb\r\n" becomes the entries "a" and "b", and blank lines
    // are dropped.
    for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        log << line;
}

void RecordingHost::showMessage(const QString& text, bool, const QString&)
{
    messages << text;
}

ReplaceDecision RecordingHost::askReplace(const ReplaceQuestion& question)
{
    questions.push_back(question);
    if (answers.empty())
        return ReplaceDecision{ReplaceAnswer::Skip, true, false, {}};
    const ReplaceDecision d = answers.front();
    answers.erase(answers.begin());
    return d;
}

void RecordingHost::runStarted(std::int64_t t)
{
    total = t;
}

void RecordingHost::fileStarted(int, int, const TransferItem&)
{
}

void RecordingHost::progress()
{
    if (onProgress)
        onProgress();
}

void RecordingHost::showNow()
{
}

bool RecordingHost::pause(int ms)
{
    // qWait keeps the event loop running, so timers and queued signals still fire during the
    // pause.
    QTest::qWait(ms);
    return true;
}

void RecordingHost::entryEnded(const TransferItem& item, EntryOutcome outcome, const QString& reason)
{
    ended.push_back({item.source, outcome, reason});
}

void RecordingHost::entryProgress(const TransferItem& item, std::int64_t bytes)
{
    moved[item.source] = bytes;
}

bool RecordingHost::cancelRequested() const
{
    return cancel;
}

void RecordingHost::setCleaning(bool)
{
}

QString RecordingHost::logText() const
{
    return log.join(QLatin1Char('\n'));
}

} // namespace larkspan::test
