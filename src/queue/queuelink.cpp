/*
 * Turns the transfer dialog's signals into state changes of the queue, and the pane's requests or
 * a new connection into runs. Each file that starts, progresses or ends is first matched to a
 * followed entry by ownerOf(), through its key or a folder prefix; a file with no owner is
 * ignored. A lone file is settled as it ends, while a folder gathers bytes and its first failure
 * until runEnded() settles it. In the other direction, runEntries() follows entries before it
 * hands them over, so that queued() knows them and adds no second row. m_bySource and m_folders
 * hold places in m_tracked, so the three must change together.
 */
#include "queue/queuelink.h"

#include "queue/queuepane.h"
#include "session/sessionstate.h"
#include "shell/activitylog.h"
#include "transfer/frmprog.h"
#include "transfer/selection.h"

#include <QWidget>

#include <algorithm>
#include <limits>

namespace larkspan
{

QueueServer connectedServer()
{
    // The session keeps its server text as "scheme://host" (the host alone for plain FTP).
    const SessionState& state = session();
    QueueServer server;
    const qsizetype scheme = state.strServer.indexOf(QStringLiteral("://"));
    server.protocol = scheme > 0 ? state.strServer.left(scheme).toLower() : QStringLiteral("ftp");
    server.host = scheme > 0 ? state.strServer.mid(scheme + 3) : state.strServer;
    server.port = state.intPort;
    server.user = state.strUser;
    return server;
}

QueueLink::QueueLink(QWidget& window, TransferQueue& queue, QueuePane* pane)
    : QObject(&window), m_window(window), m_queue(queue)
{
    onTransferDialogCreated([this](FrmProg& dialog) { watch(dialog); });
    if (FrmProg* open = transferDialog(window, false))
        watch(*open);
    connect(&m_queue, &TransferQueue::entryRemoved, this, [this](std::uint64_t id, QueueState) { removed(id); });
    // Without a pane the runs are still followed; only the pane's requests are left unconnected.
    if (pane == nullptr)
        return;
    connect(pane, &QueuePane::pauseRequested, this, [this] { pauseRequested(true); });
    connect(pane, &QueuePane::resumeRequested, this, [this] { pauseRequested(false); });
    connect(pane, &QueuePane::retryRequested, this, &QueueLink::retryRequested);
    connect(pane, &QueuePane::showTransferWindowRequested, this, [this] {
        if (FrmProg* dialog = transferDialog(m_window, true)) {
            dialog->show();
            dialog->raise();
            dialog->activateWindow();
        }
    });
}

void QueueLink::watch(FrmProg& dialog)
{
    // Connecting the same dialog twice would deliver each signal twice, and a folder would count
    // the bytes of its files double.
    if (m_dialog == &dialog)
        return;
    m_dialog = &dialog;
    connect(&dialog, &FrmProg::entriesQueued, this, &QueueLink::queued);
    connect(&dialog, &FrmProg::entryStarted, this, &QueueLink::started);
    connect(&dialog, &FrmProg::entryProgressed, this, &QueueLink::progressed);
    connect(&dialog, &FrmProg::entryFinished, this, &QueueLink::ended);
    connect(&dialog, &FrmProg::queueCleared, this, &QueueLink::cleared);
    connect(&dialog, &FrmProg::runEnding, this, &QueueLink::runEnded);
    if (m_queue.isPaused())
        dialog.setRunPaused(true);
}

QByteArray QueueLink::keyOf(const TransferItem& item)
{
    // The letter keeps a download and an upload of the same path apart: "/a" gives "d/a" or "u/a".
    return (item.direction == TransferDirection::Download ? QByteArrayLiteral("d") : QByteArrayLiteral("u")) +
           item.source;
}

QueueLink::Tracked* QueueLink::ownerOf(const TransferItem& item)
{
    // An entry queued by itself wins over a folder it lies in; among folders, the first one
    // followed wins. The returned pointer holds only until track() or keepTracked() changes
    // m_tracked.
    if (const auto at = m_bySource.constFind(keyOf(item)); at != m_bySource.constEnd())
        return &m_tracked[*at];
    for (const std::size_t at : m_folders) {
        Tracked& t = m_tracked[at];
        if (t.item.direction == item.direction && item.source.startsWith(t.prefix))
            return &t;
    }
    return nullptr;
}

bool QueueLink::isTracked(std::uint64_t id) const
{
    return std::any_of(m_tracked.begin(), m_tracked.end(), [id](const Tracked& t) { return t.id == id; });
}

void QueueLink::track(std::uint64_t id, const TransferItem& item)
{
    Tracked t;
    t.id = id;
    t.item = item;
    if (item.folder) {
        // The closing slash keeps neighbours out: "/pub/a/" begins "/pub/a/x" but not "/pub/ab".
        t.prefix = item.source.endsWith('/') ? item.source : item.source + '/';
        m_folders.push_back(m_tracked.size());
    }
    m_bySource.insert(keyOf(item), m_tracked.size());
    m_tracked.push_back(std::move(t));
}

void QueueLink::keepTracked(const std::function<bool(const Tracked&)>& keep)
{
    std::vector<Tracked> kept;
    for (Tracked& t : m_tracked) {
        if (keep(t))
            kept.push_back(std::move(t));
    }
    // Dropping an entry shifts the places after it, so the look-ups are filled again from nothing:
    // without place 0, the old places 1 and 2 become 0 and 1.
    m_tracked.clear();
    m_bySource.clear();
    m_folders.clear();
    for (Tracked& t : kept) {
        const std::uint64_t id = t.id;
        const TransferItem item = t.item;
        track(id, item);
        // track() starts with fresh counts; this brings back the entry's bytes, failure and start
        // time.
        m_tracked.back() = std::move(t);
    }
}

void QueueLink::queued(const std::vector<TransferItem>& items)
{
    // The same entry queued again (what a run left, run by the start button; an entry the link
    // handed over itself) keeps its row.
    std::vector<TransferItem> fresh;
    for (const TransferItem& item : items) {
        const auto at = m_bySource.constFind(keyOf(item));
        // The key covers only direction and source, so the whole item is compared too: the same
        // source with another detail changed becomes a new entry.
        if (at != m_bySource.constEnd() && m_tracked[*at].item == item) {
            const std::uint64_t id = m_tracked[*at].id;
            if (const QueuedTransfer* e = m_queue.entry(id); e && e->state == QueueState::Failed)
                m_queue.retry(id);
            continue;
        }
        fresh.push_back(item);
    }
    if (fresh.empty())
        return;
    const std::vector<std::uint64_t> ids = m_queue.add(fresh, connectedServer());
    for (std::size_t i = 0; i < ids.size() && i < fresh.size(); ++i)
        track(ids[i], fresh[i]);
}

void QueueLink::started(const TransferItem& item)
{
    Tracked* t = ownerOf(item);
    if (t == nullptr)
        return;
    t->inFlight = 0;
    // For a folder only the first file sets the start time, since the entry is already moving when
    // the later ones start.
    if (const QueuedTransfer* e = m_queue.entry(t->id); e && e->state != QueueState::Moving) {
        t->since = std::chrono::steady_clock::now();
        m_queue.markMoving(t->id);
    }
}

void QueueLink::progressed(const TransferItem& item, std::int64_t moved)
{
    Tracked* t = ownerOf(item);
    if (t == nullptr)
        return;
    t->inFlight = moved;
    // With 3,000,000 bytes of ended files and 1,000,000 of the current one after 2 seconds, the
    // entry shows 4,000,000 bytes at 2,000,000 a second. The speed is an average since the start,
    // and 0 for the first 0.2 seconds, where the division would give wild values.
    const std::int64_t done = t->finished + t->inFlight;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t->since).count();
    m_queue.markProgress(t->id, done, seconds > 0.2 ? double(done) / seconds : 0.0);
}

void QueueLink::ended(const TransferItem& item, EntryOutcome outcome, const QString& reason)
{
    Tracked* t = ownerOf(item);
    if (t == nullptr)
        return;
    t->inFlight = 0;
    if (outcome == EntryOutcome::Moved || outcome == EntryOutcome::Skipped) {
        t->finished += item.size;
        m_queue.markProgress(t->id, t->finished, 0);
    }
    // A lone file with an outcome other than these three stays moving until runEnded() settles it.
    if (t->prefix.isEmpty()) {
        // A file as queued: its row says at once how it went (a kill later keeps that).
        if (outcome == EntryOutcome::Moved || outcome == EntryOutcome::Skipped)
            m_queue.markDone(t->id);
        else if (outcome == EntryOutcome::Failed)
            m_queue.markFailed(t->id, reason);
        return;
    }
    // An empty text means "no failure" to runEnded(), so a failure without a reason needs a text
    // of its own.
    if (outcome == EntryOutcome::Failed && t->failure.isEmpty())
        t->failure = reason.isEmpty() ? QStringLiteral("A file in it failed.") : reason;
}

void QueueLink::runEnded()
{
    if (!m_dialog)
        return;
    const RunSummary& summary = m_dialog->lastRun();
    const auto leftHas = [&summary](const Tracked& t) {
        return std::any_of(summary.left.begin(), summary.left.end(), [&t](const TransferItem& i) {
            return i.direction == t.item.direction &&
                   (i.source == t.item.source || (!t.prefix.isEmpty() && i.source.startsWith(t.prefix)));
        });
    };
    for (Tracked& t : m_tracked) {
        const QueuedTransfer* e = m_queue.entry(t.id);
        // Lone files that ended() has settled are no longer moving and keep their result.
        if (e == nullptr || e->state != QueueState::Moving)
            continue;
        // The order matters: a folder with one failed file and others left over is failed, not
        // stopped.
        if (!t.failure.isEmpty())
            m_queue.markFailed(t.id, t.failure);
        else if (leftHas(t))
            m_queue.markStopped(t.id); // cancelled or stopped: it waits for the next run
        else
            m_queue.markDone(t.id);
        // The entry may run again under the same id, and must not start with this run's bytes or
        // failure.
        t.failure.clear();
        t.finished = 0;
    }
}

void QueueLink::cleared()
{
    // Entries taken off the transfer window's queue stay in the queue (the pane shows them; they
    // go on at the next connect, or are removed there); only those the link is handing over now
    // are still followed here.
    keepTracked([this](const Tracked& t) {
        // Outside runEntries() m_handing is empty, so a clear then drops every followed entry.
        return std::find(m_handing.begin(), m_handing.end(), t.id) != m_handing.end();
    });
}

void QueueLink::removed(std::uint64_t id)
{
    // A removed entry is no longer followed (a file moving now still ends its move).
    keepTracked([id](const Tracked& t) { return t.id != id; });
}

void QueueLink::pauseRequested(bool paused)
{
    if (m_dialog && m_dialog->isRunning())
        m_dialog->setRunPaused(paused);
    // A resume also picks up kept entries that no run holds yet, which the dialog knows nothing
    // of.
    if (!paused && session().connected())
        resumeFor(connectedServer());
}

void QueueLink::retryRequested(const QList<qulonglong>& ids)
{
    if (!session().connected())
        return;
    const QueueServer server = connectedServer();
    std::vector<std::uint64_t> mine;
    for (const qulonglong id : ids) {
        // The ids may belong to several servers; only those for the connected one can run now.
        if (const QueuedTransfer* e = m_queue.entry(id); e && e->state == QueueState::Queued && e->server.sameServer(server))
            mine.push_back(id);
    }
    runEntries(mine);
}

void QueueLink::resumeFor(const QueueServer& server)
{
    std::vector<std::uint64_t> ids;
    for (const std::uint64_t id : m_queue.nextEntries(server, std::numeric_limits<int>::max())) {
        // A followed entry is already with the transfer window; handing it over again would queue
        // it twice there.
        if (!isTracked(id))
            ids.push_back(id);
    }
    if (ids.empty())
        return;
    LogLine(QStringLiteral(" > %1 transfer(s) queued earlier for this server go on.").arg(ids.size()));
    runEntries(ids);
}

void QueueLink::runEntries(const std::vector<std::uint64_t>& ids)
{
    std::vector<TransferItem> items;
    for (const std::uint64_t id : ids) {
        const QueuedTransfer* e = m_queue.entry(id);
        if (e == nullptr)
            continue;
        items.push_back(e->item);
        if (!isTracked(id))
            track(id, e->item);
    }
    if (items.empty())
        return;
    // Set for the length of the call, so that a clear signalled during it does not drop the
    // entries being handed over.
    m_handing = ids;
    RunQueueEntries(m_window, items);
    m_handing.clear();
}

} // namespace larkspan
