// The run itself: its entry point, Cancel, how each outcome is counted, and what every mover
// uses (a file abandoned, a block counted, a temporary file removed, the hash compared).

#include "transfer/transferrun.h"

#include "browse/presentation.h"
#include "transfer/runsupport.h"

#include <QFile>

#include <algorithm>

namespace larkspan
{

using namespace runsupport;

TransferRun::TransferRun(HINTERNET connection,
                         std::vector<TransferItem> items,
                         TransferHost& host,
                         ProgressMeter& meter)
    : m_connection(connection),
      m_items(std::move(items)),
      m_taskHost(std::make_unique<LaneHost>(host, false)),
      m_host(*m_taskHost),
      m_meter(meter)
{
    m_primary.connection = connection;
    m_primary.host = &m_host;
}

TransferRun::~TransferRun() = default;

void TransferRun::start(std::int64_t runTotal, std::function<void(const RunSummary&)> finished)
{
    if (m_set)
        return;
    m_acceptsMore = true;
    m_set = std::make_unique<inet::LaneSet>();
    m_set->add([this, runTotal] {
        // The run's own connection to the server, so that browsing goes on over the session's.
        HINTERNET own = InternetDuplicateConnectionA(m_connection);
        if (own) {
            m_connection = own;
            m_primary.connection = own;
        } else if (!m_cancelled) {
            m_host.logLine(QStringLiteral(" > The server takes no further connection: the files go over the "
                                          "session's, and browsing waits for the end of each file."));
            InternetShareConnection(m_connection, true);
        }
        m_result = run(runTotal);
        if (own)
            InternetCloseHandle(own);
        else
            InternetShareConnection(m_connection, false);
    });
    m_set->start([this, finished = std::move(finished)] {
        m_set.reset();
        // A copy: the callback may destroy the run.
        const RunSummary result = m_result;
        if (finished)
            finished(result);
    });
}

bool TransferRun::isRunning() const
{
    return m_set && m_set->isActive();
}

void TransferRun::setPaused(bool paused)
{
    m_paused = paused;
}

void TransferRun::waitWhilePaused()
{
    // Ends with the pause, or with a Cancel (a sleep then returns false).
    while (m_paused && !m_cancelled && inet::LaneSet::inLane()) {
        if (!inet::LaneSet::sleep(20) || m_host.cancelRequested())
            return;
    }
}

void TransferRun::setTransfersAtOnce(int count)
{
    m_atOnce = std::clamp(count, 1, kMaxTransfersAtOnce);
}

HINTERNET TransferRun::openFile() const
{
    return m_primary.file;
}

bool TransferRun::cancelSeen() const
{
    return m_cancelled;
}

void TransferRun::cancel()
{
    m_cancelled = true;
    m_acceptsMore = false;
    if (m_set)
        m_set->cancel();
    // Closed from within the layer's wait: the transfers in progress end at once, without
    // completing their files.
    std::vector<Lane*> lanes = m_lanes;
    if (std::find(lanes.begin(), lanes.end(), &m_primary) == lanes.end())
        lanes.push_back(&m_primary);
    for (Lane* lane : lanes) {
        if (lane->file) {
            InternetCloseHandle(lane->file);
            lane->file = nullptr;
        }
    }
}

void TransferRun::abandonFile(Lane& lane)
{
    if (lane.file) {
        InternetAbortFile(lane.file);
        lane.file = nullptr;
    }
}

void TransferRun::countBlock(std::int64_t n)
{
    m_meter.block(n);
    // The figures are painted only now and then, not at every block: the host is asked once
    // every 64 KiB moved, whatever the size of the blocks.
    m_unpainted += n;
    const bool paint = m_unpainted >= kProgressEveryBytes;
    if (paint) {
        m_unpainted = 0;
        m_host.progress();
    }
    const void* task = inet::LaneSet::currentTask();
    Lane* lane = m_primary.task == task ? &m_primary : nullptr;
    for (std::size_t i = 0; !lane && i < m_lanes.size(); ++i)
        lane = m_lanes[i]->task == task ? m_lanes[i] : nullptr;
    if (lane && lane->item) {
        lane->moved += n;
        if (paint)
            lane->host->entryProgress(*lane->item, lane->moved);
    }
    waitWhilePaused();
}

TransferRun::Outcome TransferRun::cancelled(Lane& lane, const QString& outcome)
{
    abandonFile(lane);
    lane.host->logLine(QStringLiteral(" > Canceled! ") + outcome);
    // Several lanes stop together: the run tells the Cancel once, at its end.
    if (!m_concurrent) {
        lane.host->showNow();
        lane.host->showMessage(QStringLiteral("Opertion Canceled."), false, QString());
    }
    m_cancelled = true;
    return Outcome::Cancelled;
}

void TransferRun::removeRemote(Lane& lane, const QByteArray& path)
{
    abandonFile(lane);
    const ShortTimeouts limits;
    lane.host->setCleaning(true);
    FtpDeleteFileA(lane.connection, path);
    lane.host->setCleaning(false);
}

// ---------------------------------------------------------------------------------------------
// The run

RunSummary TransferRun::run(std::int64_t runTotal)
{
    m_summary = RunSummary();
    m_total = runTotal;
    m_listed = 0;
    // Several connections are opened when there is more than one file, or a folder, to move.
    const bool anyFolder = std::any_of(m_items.begin(), m_items.end(), [](const TransferItem& i) { return i.folder; });
    const int lanes = anyFolder ? m_atOnce : std::min<int>(m_atOnce, int(m_items.size()));
    // Entries appended but never taken (the run was cancelled first) stay for a later run.
    const auto keepAppended = [this] {
        m_acceptsMore = false;
        m_summary.left.insert(m_summary.left.end(), m_appended.begin(), m_appended.end());
        m_appended.clear();
    };
    if (lanes > 1) {
        runAtOnce(lanes);
        keepAppended();
        if (!m_pendingSwaps.empty())
            settlePending(m_primary);
        keepRoots();
        m_host.showNow();
        return m_summary;
    }
    std::vector<TransferItem> work;
    if (!expand(m_primary, m_items, work)) {
        m_summary.cancelled = true;
        m_summary.left = m_items;
        keepAppended();
        keepRoots();
        cancelled(m_primary, QStringLiteral("No file was tried."));
        return m_summary;
    }
    int files = 0;
    for (const TransferItem& item : work)
        files += item.folder ? 0 : 1;
    m_meter.setRunTimed(false);
    m_host.runStarted(m_total);
    runInTurn(work, files);
    keepAppended();
    if (!m_pendingSwaps.empty())
        settlePending(m_primary);
    keepRoots();
    m_host.showNow();
    return m_summary;
}

QByteArray TransferRun::localRootOf(const TransferItem& item) const
{
    if (!item.localRoot.isEmpty())
        return item.localRoot;
    // Found in a queued folder: the folder that entry went into.
    for (const TransferItem& queued : m_items) {
        if (queued.direction == TransferDirection::Download && queued.folder &&
            item.target.startsWith(withSlash(queued.target)))
            return queued.localRoot.isEmpty() ? folderPart(queued.target) : queued.localRoot;
    }
    return folderPart(item.target);
}

void TransferRun::keepRoots()
{
    for (TransferItem& item : m_summary.left) {
        const QByteArray root = localRootOf(item);
        if (item.direction == TransferDirection::Download && root != folderPart(item.target))
            item.localRoot = root;
    }
}

QString TransferRun::blockedByFolder(const TransferItem& item) const
{
    const QByteArray target = withoutSlash(item.target);
    for (const QByteArray& folder : m_failedFolders) {
        if (target.startsWith(folder))
            return QStringLiteral("the folder %1 could not be created").arg(quoted(displayName(folder)));
    }
    return {};
}

QString TransferRun::targetKey(const TransferItem& item)
{
    return QString(QLatin1Char(item.direction == TransferDirection::Download ? 'L' : 'R')) +
           QFile::decodeName(withoutSlash(item.target)).toCaseFolded();
}

TransferRun::Outcome TransferRun::moveFile(Lane& lane, const TransferItem& item, int index, int count)
{
    waitWhilePaused();
    // Over a connection shared with the window, its waiting commands go first.
    InternetLetWaitersIn(lane.connection);
    // What a broken connection left between an upload's renames is put right first.
    if (!m_pendingSwaps.empty())
        settlePending(lane);
    lane.item = &item;
    lane.moved = 0;
    lane.task = inet::LaneSet::currentTask();
    const Outcome outcome = item.direction == TransferDirection::Download ? download(lane, item, index, count)
                                                                          : upload(lane, item, index, count);
    lane.item = nullptr;
    return outcome;
}

void TransferRun::record(const TransferItem& item, Outcome outcome, const Lane& lane)
{
    static constexpr EntryOutcome kShown[] = {
        EntryOutcome::Moved, EntryOutcome::Skipped, EntryOutcome::Failed, EntryOutcome::Failed, EntryOutcome::Cancelled};
    lane.host->entryEnded(item, kShown[int(outcome)], outcome == Outcome::Moved ? QString() : lane.failReason);
    if (outcome == Outcome::Moved && !item.folder)
        ++m_summary.moved;
    else if (outcome == Outcome::Skipped)
        ++m_summary.skipped;
    else if (outcome == Outcome::Failed) {
        m_summary.failed.push_back({item, lane.failReason});
        m_summary.left.push_back(item);
    }
}

bool TransferRun::checkHash(
    Lane& lane, const QByteArray& remotePath, const QByteArray& localPath, QString& reason, int localFd)
{
    QByteArray algorithm, remote;
    if (!FtpGetFileHashA(lane.connection, remotePath, algorithm, remote))
        return true; // no hash offered (or the server would not hash this file): nothing to check
    const QCryptographicHash::Algorithm kind = algorithm == "SHA-256" ? QCryptographicHash::Sha256
                                               : algorithm == "SHA-1" ? QCryptographicHash::Sha1
                                                                      : QCryptographicHash::Md5;
    const QByteArray local = localFd >= 0 ? localHash(localFd, kind) : localHash(localPath, kind);
    if (!local.isEmpty() && local == remote.toLower()) {
        lane.host->logLine(
            QStringLiteral(" > Checked: the %1 hash matches the server's.").arg(QString::fromLatin1(algorithm)));
        return true;
    }
    reason = QStringLiteral("the %1 hash differs from the server's").arg(QString::fromLatin1(algorithm));
    return false;
}

} // namespace larkspan
