#pragma once

// Keeps the transfer queue and the transfer window's runs in step. What a selection or a drop
// queues in the transfer window joins the queue under the server the session is connected to; the
// run's files mark their entries moving, with their bytes, then done or failed; the queue pane's
// Pause, Resume and Retry reach the run. The entries the queue kept from an earlier start go on by
// themselves once the session is connected to their server again (one line in the log says so),
// unless the queue is paused.
//
// A queued folder is one entry: its files count towards its bytes, the first of them that fails
// fails it, and it is done once its run has ended with all of its files in place.

#include "queue/transferqueue.h"
#include "transfer/transferrun.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

class QWidget;

namespace larkspan
{

class FrmProg;
class QueuePane;

/// The server the session is connected to now, as the queue names it (no password).
QueueServer connectedServer();

class QueueLink : public QObject
{
    Q_OBJECT
public:
    /// Links `queue` (shown by `pane`, which may be null) with the transfer windows opened over
    /// `window`.
    QueueLink(QWidget& window, TransferQueue& queue, QueuePane* pane);

    /// Follows `dialog`'s entries and runs (each new transfer window is given to it).
    void watch(FrmProg& dialog);
    /// The session is connected to `server`: the unfinished entries kept for it go on.
    void resumeFor(const QueueServer& server);

private:
    /// One entry of the queue that the transfer window holds (or held) for a run.
    struct Tracked
    {
        std::uint64_t id = 0;
        TransferItem item;
        QByteArray prefix;          ///< a folder's source with its closing "/" (empty for a file)
        std::int64_t finished = 0;  ///< bytes of its files that have ended in this run
        std::int64_t inFlight = 0;  ///< bytes of its file moving now
        QString failure;            ///< the first failure of one of its files
        std::chrono::steady_clock::time_point since; ///< when it started moving
    };

    void queued(const std::vector<TransferItem>& items);
    void started(const TransferItem& item);
    void progressed(const TransferItem& item, std::int64_t moved);
    void ended(const TransferItem& item, EntryOutcome outcome, const QString& reason);
    void cleared();
    void runEnded();
    /// Hands entries of the queue to the transfer window (joining its run, or starting one).
    void runEntries(const std::vector<std::uint64_t>& ids);
    void pauseRequested(bool paused);
    void retryRequested(const QList<qulonglong>& ids);
    void removed(std::uint64_t id);
    /// The tracked entry `item` is (a file as queued) or lies in (a file of a queued folder).
    Tracked* ownerOf(const TransferItem& item);
    /// Whether the entry `id` is followed here (the transfer window holds it).
    bool isTracked(std::uint64_t id) const;
    /// Follows one more entry.
    void track(std::uint64_t id, const TransferItem& item);
    /// Keeps only the tracked entries `keep` holds true for (the look-up built again).
    void keepTracked(const std::function<bool(const Tracked&)>& keep);
    static QByteArray keyOf(const TransferItem& item);

    QWidget& m_window;
    TransferQueue& m_queue;
    QPointer<FrmProg> m_dialog;
    /// The entries the transfer window holds, in its order. An entry queued again (the start
    /// button runs what a run left) is the same entry.
    std::vector<Tracked> m_tracked;
    QHash<QByteArray, std::size_t> m_bySource; ///< keyOf(item) -> its place in m_tracked
    std::vector<std::size_t> m_folders;        ///< the places of the folder entries
    /// The entries the link is handing to the transfer window now.
    std::vector<std::uint64_t> m_handing;
};

} // namespace larkspan
