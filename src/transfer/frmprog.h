#pragma once

// The transfer dialog frmProg ("Upload/Download"): it holds the transfer queue that the selections
// fill, runs the queue in the direction of its start button (download or upload engine), and shows
// the progress meter's figures while the run goes on.
//
// A run works in the background over connections of its own, stepped by the window's event loop:
// the main window stays live (browsing, file commands, settings). The dialog shows the run as a
// whole; closing it hides it while the run goes on, and its questions are modal to it alone.
// Cancel ends the files in progress cleanly and stops the run; Pause stops them after their
// current block until Resume.

#include "session/wininet.h"
#include "shell/prompt.h"
#include "transfer/progressmeter.h"
#include "transfer/transferrun.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace larkspan
{

/// One entry of the transfer queue: its source and target, fixed when it was queued.
using QueueEntry = TransferItem;

class FrmProg : public QDialog, public TransferHost
{
    Q_OBJECT
public:
    explicit FrmProg(QWidget& window);
    ~FrmProg() override;

    // Controls, under their object names.
    QLabel* lbCelkem() const
    {
        return m_lbCelkem;
    }
    QLabel* lbFar() const
    {
        return m_lbFar;
    }
    QLabel* lbLeft() const
    {
        return m_lbLeft;
    }
    QLabel* lbTime() const
    {
        return m_lbTime;
    }
    QLabel* lbTimeLeft() const
    {
        return m_lbTimeLeft;
    }
    QLabel* lbSpeed() const
    {
        return m_lbSpeed;
    }
    QLabel* lbCount() const
    {
        return m_lbCount;
    }
    /// The caption of the sent figure ("Bytes sent:", replaced by each selection).
    QLabel* sentCaption() const
    {
        return m_sentCaption;
    }
    /// Replaces the sent caption (each selection names its direction's), fitted to its room.
    void setSentCaption(const QString& caption);
    /// The line naming the file in progress.
    QLabel* fileLine() const
    {
        return m_fileLine;
    }
    /// The file-count line ("File:             /" and the count).
    QLabel* countLine() const
    {
        return m_countLine;
    }
    /// The start button; its caption is the direction of the run.
    QPushButton* Command3() const
    {
        return m_start;
    }
    QPushButton* cmdCancel() const
    {
        return m_cancel;
    }
    /// Pause / Resume of the run in progress.
    QPushButton* cmdPause() const
    {
        return m_pauseButton;
    }
    /// The run's progress: the part of the run's bytes moved, in thousandths (its value is read
    /// out by assistive technology as a percentage).
    QProgressBar* pbRun() const
    {
        return m_pbRun;
    }
    /// The queue as the user sees it: each entry's direction, name and target folder.
    QTreeWidget* lvQueue() const
    {
        return m_queueView;
    }

    // The transfer queue (the hidden lists List1 and List2).
    int queueCount() const
    {
        return int(m_queue.size());
    }
    /// The name of entry `i`, as the list showed it.
    QString List1(int i) const;
    /// The size of entry `i` in bytes, as plain decimal text.
    QString List2(int i) const;
    const std::vector<QueueEntry>& queue() const
    {
        return m_queue;
    }
    /// Queues an entry; during a run it joins the run at the next Command3_Click.
    void appendEntry(QueueEntry entry);
    /// Appends `entries` in order, with one update of the queue's list for all of them.
    void appendEntries(std::vector<QueueEntry> entries);
    /// Empties the queue (List1 and List2).
    void clearQueue();
    /// How the last run ended (for the selections and tests).
    const RunSummary& lastRun() const
    {
        return m_lastRun;
    }

    /// The byte total a run starts from; each selection sets it.
    qint64 runTotal() const
    {
        return m_runTotal;
    }
    void setRunTotal(qint64 total)
    {
        m_runTotal = total;
    }

    /// The handle of the remote file being transferred, or null.
    HINTERNET hFile() const
    {
        return m_run ? m_run->openFile() : nullptr;
    }
    /// True once the dialog was closed (it is deleted at the next turn of the event loop).
    bool isClosed() const
    {
        return m_closed;
    }
    /// True while a run is in progress.
    bool isRunning() const
    {
        return m_running;
    }
    /// True once Cancel was pressed in the run in progress.
    bool cancelRequested() const override
    {
        return m_cancelRequested;
    }
    const ProgressMeter& meter() const
    {
        return m_meter;
    }
    /// A run that moves every file ends without "Data transfer completed." (a drag out, whose
    /// target shows the files); other endings are said as always.
    void setQuietCompletion(bool quiet)
    {
        m_quietCompletion = quiet;
    }
    /// The next run continues entries kept from an earlier start (see TransferRun::setContinuing).
    void setContinuing(bool continuing)
    {
        m_continuing = continuing;
    }
    /// Tests: the millisecond clock of the meter.
    void setTickSource(TickSource ticks);

    /// Starts a run over the whole queue, each entry from its source to its target, and returns:
    /// the run goes on in the background (runFinished once it has ended or stopped); what failed
    /// or was not tried stays in the queue.
    void Command3_Click();
    /// Starts the run and returns once it has ended (the event loop runs meanwhile), for a drag
    /// out whose target needs the files before the drop completes.
    void runToEnd();
    /// The Cancel button: closes the transfers in progress and stops the run.
    void cancelClick();
    /// The program quits once the run has ended: `stop` cancels it now (else it goes on to its
    /// end); its closing messages are not shown.
    void quitAfterRun(bool stop);
    /// Pause (true) or resume the run in progress.
    void setRunPaused(bool paused);
    bool isRunPaused() const
    {
        return m_paused;
    }

signals:
    /// The run started by Command3_Click has ended (its summary in lastRun()).
    void runFinished();
    /// The run has ended (its summary in lastRun()), before its closing message is shown.
    void runEnding();
    /// Entries were queued (appendEntry, appendEntries), or the queue was emptied (clearQueue).
    void entriesQueued(const std::vector<larkspan::TransferItem>& items);
    void queueCleared();
    /// A file of the run starts, moves on (`moved` bytes of it in this run), and has ended.
    void entryStarted(const larkspan::TransferItem& item);
    void entryProgressed(const larkspan::TransferItem& item, std::int64_t moved);
    void entryFinished(const larkspan::TransferItem& item, larkspan::EntryOutcome outcome, const QString& reason);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void runEnded(const RunSummary& summary);
    /// The window the run's questions are modal to (shown again when it was closed), or null
    /// outside a run.
    QWidget* questionOwner();
    void refreshQueueView();
    // Meter steps, with the figures shown.
    void runStartStep();
    void showFigures();
    /// The file line and the count of the file started last.
    void showFileLines();
    void maybeShowFigures();
    // The run's log lines are gathered and written to the log when the window is painted (and
    // before any message), so that a run of many small files does not lay the log out per line.
    void logLine(const QString& message) override;
    QString stampedLine(const QString& message) override;
    void logText(const QString& text) override;
    void flushLog();
    /// A message box of the run, after the log and the figures are brought up to date.
    PromptAnswer showMessage(const QString& text,
                             PromptIcon icon = PromptIcon::None,
                             PromptButtons buttons = PromptButtons::Ok,
                             const QString& title = kAppTitle);
    /// Ends the run: completion message and close when every entry was done, else one summary.
    void finishRun(const RunSummary& summary);

    // TransferHost
    void showMessage(const QString& text, bool warning, const QString& title) override;
    ReplaceDecision askReplace(const ReplaceQuestion& question) override;
    void runStarted(std::int64_t total) override;
    void fileStarted(int index, int count, const TransferItem& item) override;
    void progress() override;
    void showNow() override;
    bool pause(int ms) override;
    void entryEnded(const TransferItem& item, EntryOutcome outcome, const QString& reason) override;
    void entryProgress(const TransferItem& item, std::int64_t moved) override;
    void setCleaning(bool cleaning) override
    {
        m_cleaning = cleaning;
    }

    QWidget& m_window;
    QLabel* m_lbCelkem = nullptr;
    QLabel* m_lbFar = nullptr;
    QLabel* m_lbLeft = nullptr;
    QLabel* m_lbTime = nullptr;
    QLabel* m_lbTimeLeft = nullptr;
    QLabel* m_lbSpeed = nullptr;
    QLabel* m_lbCount = nullptr;
    QLabel* m_sentCaption = nullptr;
    QLabel* m_fileLine = nullptr;
    QLabel* m_countLine = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_pauseButton = nullptr;
    QTreeWidget* m_queueView = nullptr;
    QProgressBar* m_pbRun = nullptr;

    std::vector<QueueEntry> m_queue;
    qint64 m_runTotal = 0;
    std::unique_ptr<TransferRun> m_run;
    RunSummary m_lastRun;
    int m_selectionCount = 0;
    bool m_running = false;
    bool m_cancelRequested = false;
    bool m_cleaning = false;
    bool m_closed = false;
    bool m_paused = false;
    bool m_quitting = false;
    bool m_destroying = false;
    HINTERNET m_heldOpen = nullptr; ///< the session's internet handle, kept for the run's connections
    QTimer m_figureTimer;
    std::vector<QueueEntry> m_joining;  ///< queued during the run, to join it
    std::vector<QueueEntry> m_afterRun; ///< came as the run ended: the next run's
    HINTERNET m_afterRunSession = nullptr; ///< the session's connection they were chosen on
    HINTERNET m_runConnection = nullptr;   ///< the session's connection the run started from

    bool m_quietCompletion = false;
    bool m_continuing = false;
    ProgressMeter m_meter;
    std::int64_t m_lastPaint = 0;
    unsigned m_blocksSincePaint = 0;
    QString m_pendingLog;
    struct ShownFile
    {
        QString line;
        int index = 0;
        int count = 0;
        bool pending = false;
    } m_shownFile;
};

/// The transfer dialog: the one that is open, or a new one when `create` is true (else null).
FrmProg* transferDialog(QWidget& window, bool create);
/// Calls `created` with each transfer dialog transferDialog() makes (the queue follows it).
void onTransferDialogCreated(std::function<void(FrmProg&)> created);

} // namespace larkspan
