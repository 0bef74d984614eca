#pragma once

// A TransferHost for tests of the transfer run without a window: it answers the replace question
// from a queue and keeps every log line, message and question it was given.

#include "transfer/transferrun.h"

#include <QHash>
#include <QStringList>

#include <functional>
#include <vector>

namespace larkspan::test
{

class RecordingHost : public TransferHost
{
public:
    void logLine(const QString& message) override;
    QString stampedLine(const QString& message) override;
    void logText(const QString& text) override;
    void showMessage(const QString& text, bool warning, const QString& title) override;
    /// The next answer of `answers`; Cancel when none is left.
    ReplaceDecision askReplace(const ReplaceQuestion& question) override;
    void runStarted(std::int64_t total) override;
    void fileStarted(int index, int count, const TransferItem& item) override;
    void progress() override;
    void showNow() override;
    bool pause(int ms) override;
    bool cancelRequested() const override;
    void setCleaning(bool cleaning) override;
    void entryEnded(const TransferItem& item, EntryOutcome outcome, const QString& reason) override;
    void entryProgress(const TransferItem& item, std::int64_t moved) override;

    /// The log, one line per entry.
    QString logText() const;

    QStringList log;
    QStringList messages;
    std::vector<ReplaceQuestion> questions;
    std::vector<ReplaceDecision> answers;
    std::int64_t total = 0;
    std::function<void()> onProgress;
    struct Ended
    {
        QByteArray source;
        EntryOutcome outcome;
        QString reason;
    };
    std::vector<Ended> ended;              ///< every entryEnded, in order
    QHash<QByteArray, std::int64_t> moved; ///< the last entryProgress of each source
    bool cancel = false;
};

} // namespace larkspan::test
