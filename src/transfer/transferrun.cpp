#include "transfer/transferrun.h"

#include "browse/presentation.h"
#include "session/inetlanes.h"
#include "transfer/localfile.h"
#include "transfer/localtarget.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace larkspan
{

namespace
{

constexpr DWORD kBlockSize = 1024;
constexpr DWORD kPartBlockSize = 64 * 1024;
constexpr int kCleanupTimeoutMs = 3000;
constexpr int kSummaryFailuresShown = 20;
// What the heap adds to the two paths of an entry found in a listing (their headers and rounding).
constexpr std::int64_t kPathOverhead = 64;

const QString kLocalLeftAsItWas = QStringLiteral("The local file was left as it was.");
const QString kServerCopyIncomplete = QStringLiteral("The copy on the server may be incomplete.");
const QString kNotStoredLog = QStringLiteral(" > Nastala chyba pøi pøevodu dat! Požadavek stornován!");
const QString kChangedWhileArriving =
    QStringLiteral(" > The file changed on the server while it arrived; fetching it whole again over one connection.");

std::vector<int>& retryPauses()
{
    static std::vector<int> pauses{1000, 2000, 4000};
    return pauses;
}

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QByteArray withSlash(QByteArray folder)
{
    if (!folder.endsWith('/'))
        folder += '/';
    return folder;
}

QByteArray withoutSlash(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

QByteArray randomTag()
{
    return QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

struct LocalStat
{
    bool exists = false;
    bool regular = false;
    bool folder = false;
    std::int64_t size = -1;
    std::int64_t modified = -1;
};

LocalStat statOf(int result, const struct stat& st)
{
    LocalStat s;
    if (result != 0)
        return s;
    s.exists = true;
    s.regular = S_ISREG(st.st_mode);
    s.folder = S_ISDIR(st.st_mode);
    s.size = st.st_size;
    s.modified = st.st_mtim.tv_sec;
    return s;
}

// Why a local folder cannot be used or made, for the log and the summary.
QString folderErrorText(int error)
{
    return error == ELOOP ? QStringLiteral("a symbolic link or other non-folder has its name or lies in its path")
                          : systemErrorText(error);
}

// What is under `name` in the open folder `folder` (a link is a link, not what it points to).
LocalStat localStatAt(int folder, const QByteArray& name)
{
    struct stat st;
    const int result = ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW);
    return statOf(result, st);
}

// "name (1).ext", "name (2).ext", ... : the first name for which `taken` is false.
template <typename Taken> QByteArray freeName(const QByteArray& name, Taken taken)
{
    const qsizetype dot = name.lastIndexOf('.');
    const bool hasExtension = dot > 0;
    const QByteArray stem = hasExtension ? name.left(dot) : name;
    const QByteArray extension = hasExtension ? name.mid(dot) : QByteArray();
    for (int i = 1; i < 1000; ++i) {
        const QByteArray candidate = stem + " (" + QByteArray::number(i) + ")" + extension;
        if (!taken(candidate))
            return candidate;
    }
    return stem + " (" + randomTag() + ")" + extension;
}

// The hash of the file open as `fd`, read from its start (the descriptor's offset is left alone).
QByteArray localHash(int fd, QCryptographicHash::Algorithm algorithm)
{
    QCryptographicHash hash(algorithm);
    std::vector<char> buffer(256 * 1024);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return {};
        }
        hash.addData(QByteArrayView(buffer.data(), n));
        at += n;
    }
    return hash.result().toHex();
}

QByteArray localHash(const QByteArray& path, QCryptographicHash::Algorithm algorithm)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const QByteArray hash = localHash(fd, algorithm);
    ::close(fd);
    return hash;
}

// Sets shorter time limits for the clean-up after a Cancel or a failure, and puts the old ones
// back: a server that stopped answering must not hold the run.
class ShortTimeouts
{
public:
    ShortTimeouts() : m_saved(InternetGetSettings())
    {
        InternetSettings s = m_saved;
        s.connectTimeoutMs = std::min(s.connectTimeoutMs, kCleanupTimeoutMs);
        s.responseTimeoutMs = std::min(s.responseTimeoutMs, kCleanupTimeoutMs);
        s.stallTimeoutSeconds = std::min(s.stallTimeoutSeconds, kCleanupTimeoutMs / 1000);
        InternetSetSettings(s);
    }
    ~ShortTimeouts()
    {
        InternetSetSettings(m_saved);
    }
    ShortTimeouts(const ShortTimeouts&) = delete;
    ShortTimeouts& operator=(const ShortTimeouts&) = delete;

private:
    InternetSettings m_saved;
};

bool remoteFileInfo(HINTERNET connection, const QByteArray& path, std::int64_t& size, std::int64_t& modified)
{
    size = modified = -1;
    return FtpGetFileInfoA(connection, path, &size, &modified);
}

} // namespace

int& depthLimit()
{
    static int levels = 512;
    return levels;
}

int transferDepthLimit()
{
    return depthLimit();
}

void setTransferDepthLimit(int levels)
{
    depthLimit() = levels;
}

std::int64_t& partsMinimum()
{
    static std::int64_t bytes = 32LL * 1024 * 1024;
    return bytes;
}

std::int64_t& listingBudget()
{
    static std::int64_t bytes = 256LL * 1024 * 1024;
    return bytes;
}

std::int64_t transferListingBudget()
{
    return listingBudget();
}

void setTransferListingBudget(std::int64_t bytes)
{
    listingBudget() = bytes;
}

std::int64_t transferPartsMinimum()
{
    return partsMinimum();
}

void setTransferPartsMinimum(std::int64_t bytes)
{
    partsMinimum() = bytes;
}

const std::vector<int>& transferRetryPauses()
{
    return retryPauses();
}

void setTransferRetryPauses(std::vector<int> pausesMs)
{
    retryPauses() = std::move(pausesMs);
}

QByteArray baseName(const QByteArray& path)
{
    const QByteArray trimmed = withoutSlash(path);
    return trimmed.mid(trimmed.lastIndexOf('/') + 1);
}

QByteArray folderPart(const QByteArray& path)
{
    const QByteArray trimmed = withoutSlash(path);
    const qsizetype slash = trimmed.lastIndexOf('/');
    return slash < 0 ? QByteArray("./") : trimmed.left(slash + 1);
}

QString TransferItem::name() const
{
    return displayName(baseName(source));
}

QString TransferItem::targetFolder() const
{
    return displayName(folderPart(target));
}

QString runSummaryText(const RunSummary& summary)
{
    QString text = QStringLiteral("%1 file(s) transferred, %2 skipped, %3 failed.")
                       .arg(summary.moved)
                       .arg(summary.skipped)
                       .arg(summary.failed.size());
    int shown = 0;
    for (const RunSummary::Failure& f : summary.failed) {
        if (shown++ == kSummaryFailuresShown) {
            text +=
                QStringLiteral("\n... and %1 more (see the log).").arg(summary.failed.size() - kSummaryFailuresShown);
            break;
        }
        text += QStringLiteral("\n%1: %2").arg(displayName(f.item.source), f.reason);
    }
    if (!summary.failed.empty())
        text += QStringLiteral("\nThe failed files stay in the queue; the start button tries them again.");
    return text;
}

namespace
{

// The host of one lane among several: its log lines are kept and written together when its file
// ends, so that the lines of two files never interleave; questions and messages are put on the
// run's own stack, where a modal window may open while the other lanes go on; a pause lets the
// other lanes go on; its clean-up after a Cancel is shielded from the Cancel.
class LaneHost : public TransferHost
{
public:
    explicit LaneHost(TransferHost& host) : m_host(host)
    {
    }
    /// Writes the lines kept so far.
    void flush()
    {
        if (m_lines.isEmpty())
            return;
        m_host.logText(m_lines);
        m_lines.clear();
    }
    void logLine(const QString& message) override
    {
        m_lines += m_host.stampedLine(message);
    }
    void logText(const QString& text) override
    {
        m_lines += text;
    }
    QString stampedLine(const QString& message) override
    {
        return m_host.stampedLine(message);
    }
    void showMessage(const QString& text, bool warning, const QString& title) override
    {
        flush();
        inet::LaneSet::onMain([&] { m_host.showMessage(text, warning, title); });
    }
    ReplaceDecision askReplace(const ReplaceQuestion& question) override
    {
        ReplaceDecision decision;
        inet::LaneSet::onMain([&] { decision = m_host.askReplace(question); });
        return decision;
    }
    void runStarted(std::int64_t total) override
    {
        m_host.runStarted(total);
    }
    void fileStarted(int index, int count, const TransferItem& item) override
    {
        m_host.fileStarted(index, count, item);
    }
    void progress() override
    {
        m_host.progress();
    }
    void showNow() override
    {
        m_host.showNow();
    }
    bool pause(int ms) override
    {
        return inet::LaneSet::sleep(ms) && !m_host.cancelRequested();
    }
    bool cancelRequested() const override
    {
        return m_host.cancelRequested();
    }
    void setCleaning(bool cleaning) override
    {
        inet::LaneSet::setShielded(cleaning);
    }

private:
    TransferHost& m_host;
    QString m_lines;
};

} // namespace

TransferRun::TransferRun(HINTERNET connection,
                         std::vector<TransferItem> items,
                         TransferHost& host,
                         ProgressMeter& meter)
    : m_connection(connection), m_items(std::move(items)), m_host(host), m_meter(meter)
{
    m_primary.connection = connection;
    m_primary.host = &host;
}

TransferRun::~TransferRun() = default;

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
    // The figures are painted only now and then, not at every block.
    if ((++m_blocks & 63) == 0)
        m_host.progress();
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
    if (lanes > 1) {
        runAtOnce(lanes);
        if (!m_pendingSwaps.empty())
            settlePending(m_primary);
        keepRoots();
        m_host.showNow();
        return m_summary;
    }
    std::vector<TransferItem> work;
    if (!expand(work)) {
        m_summary.cancelled = true;
        m_summary.left = m_items;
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
    // What a broken connection left between an upload's renames is put right first.
    if (!m_pendingSwaps.empty())
        settlePending(lane);
    return item.direction == TransferDirection::Download ? download(lane, item, index, count)
                                                         : upload(lane, item, index, count);
}

void TransferRun::record(const TransferItem& item, Outcome outcome, const Lane& lane)
{
    if (outcome == Outcome::Moved && !item.folder)
        ++m_summary.moved;
    else if (outcome == Outcome::Skipped)
        ++m_summary.skipped;
    else if (outcome == Outcome::Failed) {
        m_summary.failed.push_back({item, lane.failReason});
        m_summary.left.push_back(item);
    }
}

void TransferRun::runInTurn(const std::vector<TransferItem>& work, int files)
{
    int index = 0;
    for (std::size_t i = 0; i < work.size(); ++i) {
        const TransferItem& item = work[i];
        m_primary.failReason.clear();
        Outcome outcome;
        if (item.folder) {
            outcome = makeFolder(m_primary, item);
        } else {
            outcome = moveFile(m_primary, item, index, files);
            ++index;
        }
        record(item, outcome, m_primary);
        if (outcome == Outcome::Moved && m_cancelled && i + 1 < work.size()) {
            // Cancel was pressed as a file ended.
            outcome = cancelled(m_primary, QStringLiteral("No further file was tried."));
            ++i;
        }
        if (outcome == Outcome::Stop || outcome == Outcome::Cancelled) {
            (outcome == Outcome::Stop ? m_summary.stopped : m_summary.cancelled) = true;
            m_summary.left.insert(m_summary.left.end(), work.begin() + std::ptrdiff_t(i), work.end());
            break;
        }
    }
}

void TransferRun::runAtOnce(int lanes)
{
    m_concurrent = true;
    m_phase = Phase::Walk;
    m_work.clear();
    m_walk.clear();
    m_plan.clear();
    {
        inet::LaneSet set;
        for (int k = 0; k < lanes; ++k)
            set.add([this, k] { laneTask(k); });
        set.run();
    }
    m_concurrent = false;
    if (m_phase == Phase::Walk) {
        // Cancelled while the folders were read: nothing was tried.
        m_summary.cancelled = true;
        m_summary.left = m_items;
        m_primary.host->logLine(QStringLiteral(" > Canceled! No file was tried."));
        m_host.showNow();
        m_host.showMessage(QStringLiteral("Opertion Canceled."), false, QString());
        return;
    }

    // The entries left for the start button, in the order of the queue: those failed, those
    // cancelled or stopped at and those no lane took.
    // A Cancel that came once every entry was done leaves a finished run.
    bool stopped = false, cancelledSome = false, untried = false;
    for (std::size_t i = 0; i < m_work.size(); ++i) {
        const int outcome = m_laneOutcome[i];
        if (outcome == int(Outcome::Stop))
            stopped = true;
        if (outcome == int(Outcome::Cancelled))
            cancelledSome = true;
        if (outcome == -1)
            untried = true;
        if (outcome == -1 || outcome == int(Outcome::Stop) || outcome == int(Outcome::Cancelled))
            m_summary.left.push_back(m_work[i]);
    }
    if (cancelledSome || (m_cancelled && untried)) {
        m_summary.cancelled = true;
        m_host.showNow();
        m_host.showMessage(QStringLiteral("Opertion Canceled."), false, QString());
    } else if (stopped) {
        m_summary.stopped = true;
    }
}

int TransferRun::takeNext()
{
    while (m_nextFile < m_work.size() && m_taken[m_nextFile])
        ++m_nextFile;
    // A target another lane is moving now waits for it, and then finds it there (the replace
    // question or its preset): two entries never race for one file.
    for (std::size_t i = m_nextFile; i < m_work.size(); ++i) {
        if (!m_taken[i] && m_held.value(folderPart(m_work[i].target)) == 0 &&
            !m_busyTargets.contains(targetKey(m_work[i])))
            return int(i);
    }
    return -1;
}

void TransferRun::seedWalk()
{
    // The queue's entries in order; a remote folder becomes a folder to read (by any lane), a
    // local one is read here at once (no network to wait on).
    for (const TransferItem& item : m_items) {
        if (m_cancelled || m_host.cancelRequested())
            return;
        PlanEntry entry;
        if (!item.folder || item.makeOnly) {
            entry.items.push_back(item);
        } else {
            TransferItem top = item;
            top.makeOnly = true;
            entry.items.push_back(top);
            if (item.direction == TransferDirection::Upload) {
                walkLocal(withSlash(item.source), withSlash(item.target), entry.items, 0);
            } else {
                entry.node = int(m_walk.size());
                m_walk.push_back({withSlash(item.source), withSlash(item.target), 0, 0, {}, {}});
            }
        }
        m_plan.push_back(std::move(entry));
    }
}

void TransferRun::walkTurns(Lane& lane, const std::function<void()>& flush)
{
    // Bounded: each turn reads a folder, waits a moment for the others, or ends.
    for (int turn = 0; turn < 1000000; ++turn) {
        if (m_cancelled || m_host.cancelRequested())
            return;
        const auto pending = std::find_if(m_walk.begin(), m_walk.end(), [](const WalkNode& n) { return n.state == 0; });
        if (pending == m_walk.end()) {
            const bool busy =
                !m_seeded || std::any_of(m_walk.begin(), m_walk.end(), [](const WalkNode& n) { return n.state == 1; });
            if (!busy)
                return;
            if (!inet::LaneSet::sleep(5))
                return;
            continue;
        }
        const std::size_t index = std::size_t(pending - m_walk.begin());
        m_walk[index].state = 1;
        const WalkNode node = m_walk[index]; // the list may grow while this one is read
        RemoteListing listing;
        listRemote(lane, node.remote, node.local, node.depth, listing);
        flush();
        std::vector<int> children;
        for (const auto& [remote, local] : listing.folders) {
            children.push_back(int(m_walk.size()));
            m_walk.push_back({remote, local, node.depth + 1, 0, {}, {}});
        }
        m_walk[index].files = std::move(listing.files);
        m_walk[index].children = std::move(children);
        m_walk[index].state = 2;
    }
}

void TransferRun::flattenNode(int index)
{
    // The order of a walk one folder after the other: the folder's files, then each sub-folder
    // (to create) with what it holds.
    WalkNode& node = m_walk[std::size_t(index)];
    m_work.insert(m_work.end(), std::make_move_iterator(node.files.begin()), std::make_move_iterator(node.files.end()));
    node.files = {};
    for (const int child : node.children) {
        const WalkNode& sub = m_walk[std::size_t(child)];
        m_work.push_back(
            {TransferDirection::Download, withoutSlash(sub.remote), withoutSlash(sub.local), 0, true, true, true});
        flattenNode(child);
    }
}

void TransferRun::prepareFiles()
{
    for (const PlanEntry& entry : m_plan) {
        m_work.insert(m_work.end(), entry.items.begin(), entry.items.end());
        if (entry.node >= 0)
            flattenNode(entry.node);
    }
    m_taken.assign(m_work.size(), 0);
    m_laneOutcome.assign(m_work.size(), -1);
    m_fileIndex.assign(m_work.size(), 0);
    m_files = 0;
    for (std::size_t i = 0; i < m_work.size(); ++i) {
        m_fileIndex[i] = m_files;
        m_files += m_work[i].folder ? 0 : 1;
    }
    m_meter.setRunTimed(true);
    m_host.runStarted(m_total);
    // Folders first, in order, so that every file's folder is there before any file goes.
    for (std::size_t i = 0; i < m_work.size(); ++i) {
        if (!m_work[i].folder)
            continue;
        m_taken[i] = 1;
        m_primary.failReason.clear();
        const Outcome outcome = m_cancelled || m_host.cancelRequested()
                                    ? cancelled(m_primary, QStringLiteral("No further file was tried."))
                                    : makeFolder(m_primary, m_work[i]);
        m_laneOutcome[i] = int(outcome);
        record(m_work[i], outcome, m_primary);
        if (outcome == Outcome::Cancelled)
            break;
    }
    m_nextFile = 0;
}

void TransferRun::laneTask(int laneIndex)
{
    LaneHost host(m_host);
    Lane lane;
    lane.host = &host;
    if (laneIndex == 0) {
        lane.connection = m_connection;
        m_primary.host = &host;
    } else {
        // A connection still logging in when the other lanes have done all the work is dropped,
        // not waited for (a server may take the connection and never greet it).
        inet::LaneSet::setDroppable(true);
        lane.connection = InternetDuplicateConnectionA(m_connection);
        inet::LaneSet::setDroppable(false);
        if (inet::LaneSet::dropped()) {
            InternetCloseHandle(lane.connection);
            return;
        }
        if (!lane.connection) {
            // A server that takes no further connection (a 421, or a connection closed at the
            // login) is used with fewer: the work goes to the lanes that have one.
            if (!m_fewerNoted && !m_cancelled) {
                m_fewerNoted = true;
                m_host.logLine(QStringLiteral(" > The server took no further connection; transferring over fewer."));
            }
            return;
        }
    }
    m_lanes.push_back(&lane);
    const auto leave = [&] {
        host.flush();
        m_lanes.erase(std::remove(m_lanes.begin(), m_lanes.end(), &lane), m_lanes.end());
        if (laneIndex != 0)
            InternetCloseHandle(lane.connection);
        else
            m_primary.host = &m_host;
    };

    // The folders are read by every lane; the first then lists the work and creates the folders.
    if (laneIndex == 0) {
        seedWalk();
        m_seeded = true;
        host.flush();
    }
    walkTurns(lane, [&host] { host.flush(); });
    if (laneIndex == 0) {
        if (!m_cancelled && !m_host.cancelRequested()) {
            m_primary.connection = lane.connection;
            prepareFiles();
            host.flush();
            m_phase = Phase::Files;
        } else {
            m_phase = Phase::Walk;
            m_walkEnded = true;
        }
    } else {
        // Bounded: the first lane ends the walk, or Cancel does.
        for (int turn = 0; turn < 10000000 && m_phase == Phase::Walk && !m_walkEnded; ++turn) {
            if (!inet::LaneSet::sleep(5))
                break;
        }
    }
    if (m_phase != Phase::Files) {
        leave();
        return;
    }

    // Bounded: each turn takes a file, waits for an open question, or ends.
    for (std::size_t turn = 0; turn < 4 * m_work.size() + 100000; ++turn) {
        if (m_cancelled || m_stop || m_host.cancelRequested())
            break;
        const int i = takeNext();
        if (i < 0) {
            const bool anyLeft =
                std::find(m_taken.begin() + std::ptrdiff_t(m_nextFile), m_taken.end(), 0) != m_taken.end();
            if (!anyLeft)
                break;
            // Every file left goes into a folder whose question is open: wait for the answer.
            if (!inet::LaneSet::sleep(20))
                break;
            continue;
        }
        m_taken[std::size_t(i)] = 1;
        const TransferItem item = m_work[std::size_t(i)];
        lane.failReason.clear();
        const QString key = targetKey(item);
        m_busyTargets.insert(key);
        const Outcome outcome = moveFile(lane, item, m_fileIndex[std::size_t(i)], m_files);
        m_busyTargets.remove(key);
        host.flush();
        m_laneOutcome[std::size_t(i)] = int(outcome);
        record(item, outcome, lane);
        if (outcome == Outcome::Stop)
            m_stop = true;
    }
    leave();
}

bool TransferRun::expand(std::vector<TransferItem>& work)
{
    for (const TransferItem& item : m_items) {
        if (m_host.cancelRequested() || m_cancelled)
            return false;
        if (!item.folder || item.makeOnly) {
            work.push_back(item);
            continue;
        }
        TransferItem top = item;
        top.makeOnly = true;
        work.push_back(top);
        const bool ok = item.direction == TransferDirection::Download
                            ? walkRemote(withSlash(item.source), withSlash(item.target), work, 0)
                            : walkLocal(withSlash(item.source), withSlash(item.target), work, 0);
        if (!ok && (m_host.cancelRequested() || m_cancelled))
            return false;
    }
    return true;
}

void TransferRun::tooDeep(TransferHost& host, const TransferItem& folder)
{
    // What lies below the bound is not transferred, and the run says so: it never ends as
    // completed with files left out.
    const QString reason =
        QStringLiteral("the folder lies deeper than %1 folders; what it holds was not transferred").arg(depthLimit());
    host.logLine(QStringLiteral(" > Not entered: %1: %2").arg(quoted(displayName(folder.source)), reason));
    m_summary.failed.push_back({folder, reason});
    m_summary.left.push_back(folder);
}

bool TransferRun::listRemote(
    Lane& lane, const QByteArray& folder, const QByteArray& localFolder, int depth, RemoteListing& listing)
{
    lane.host->logLine(QStringLiteral(" > Entering folder: ") + displayName(folder));
    if (depth > depthLimit()) {
        tooDeep(*lane.host, {TransferDirection::Download, folder, localFolder, 0, true, false, true});
        return false;
    }
    WIN32_FIND_DATAA data;
    HINTERNET find = FtpFindFirstFileA(lane.connection, folder + "*.*", &data, INTERNET_FLAG_RELOAD, 0);
    const auto closeFind = qScopeGuard([find] {
        if (find)
            InternetCloseHandle(find);
    });
    const QString unreadable = QStringLiteral("the folder could not be read");
    const auto fail = [&](const QString& reason) {
        lane.host->logLine(QStringLiteral(" > The folder could not be read: ") + quoted(displayName(folder)) +
                           (reason == unreadable ? QString() : QStringLiteral(": ") + reason));
        TransferItem failed{TransferDirection::Download, folder, localFolder, 0, true, false, true};
        m_summary.failed.push_back({failed, reason});
        m_summary.left.push_back(failed);
        return false;
    };
    if (!find) {
        const DWORD error = InternetGetLastError();
        if (error == ERROR_INTERNET_LISTING_TOO_LONG) {
            return fail(QStringLiteral("its listing is longer than %1 MiB")
                            .arg(InternetGetSettings().listingLimitBytes / (1024 * 1024)));
        }
        if (error != ERROR_NO_MORE_FILES)
            return fail(unreadable);
    }
    // The entries are taken one at a time, not copied first. What the run keeps of all its
    // listings is bounded: past the bound the folder is left out.
    std::int64_t kept = 0, added = 0;
    bool more = find != nullptr;
    for (int i = 0; more && i < 10000000; ++i, more = InternetFindNextFileA(find, &data)) {
        const WIN32_FIND_DATAA& e = data;
        const QByteArray remote = folder + e.cFileName;
        const QByteArray local = localFolder + e.cFileName;
        // Counted at once: the lanes reading other folders meanwhile see it.
        const std::int64_t cost = std::int64_t(sizeof(TransferItem)) + remote.size() + local.size() + kPathOverhead;
        kept += cost;
        m_listed += cost;
        if (m_listed > transferListingBudget()) {
            m_listed -= kept;
            listing = RemoteListing();
            return fail(QStringLiteral("the run's folders hold more entries than it keeps at once (%1 MiB); "
                                       "this folder was left out")
                            .arg(transferListingBudget() / (1024 * 1024)));
        }
        const bool isFolder = (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool isLink = (e.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        std::int64_t size = e.nFileSize;
        if (isLink) {
            // A link to a file is copied as that file; a link to a folder is never followed, so no
            // loop is possible.
            std::int64_t modified = -1;
            if (isFolder || !remoteFileInfo(lane.connection, remote, size, modified)) {
                if (lane.host->cancelRequested()) {
                    m_listed -= kept;
                    return false;
                }
                lane.host->logLine(QStringLiteral(" > Not following the link to a folder: ") + displayName(remote));
                continue;
            }
        } else if (isFolder) {
            listing.folders.emplace_back(remote + '/', local + '/');
            continue;
        }
        listing.files.push_back(
            {TransferDirection::Download, remote, local, std::max<std::int64_t>(size, 0), false, false, true});
        added += std::max<std::int64_t>(size, 0);
    }
    m_total += added;
    return true;
}

bool TransferRun::walkRemote(const QByteArray& folder,
                             const QByteArray& localFolder,
                             std::vector<TransferItem>& work,
                             int depth)
{
    RemoteListing listing;
    if (!listRemote(m_primary, folder, localFolder, depth, listing))
        return false;
    work.insert(work.end(), std::make_move_iterator(listing.files.begin()), std::make_move_iterator(listing.files.end()));
    for (const auto& [remote, local] : listing.folders) {
        if (m_host.cancelRequested())
            return false;
        work.push_back({TransferDirection::Download, withoutSlash(remote), withoutSlash(local), 0, true, true, true});
        walkRemote(remote, local, work, depth + 1);
    }
    return !m_host.cancelRequested();
}

bool TransferRun::walkLocal(const QByteArray& folder,
                            const QByteArray& remoteFolder,
                            std::vector<TransferItem>& work,
                            int depth)
{
    m_host.logLine(QStringLiteral(" > Entering folder: ") + displayName(folder));
    if (depth > depthLimit()) {
        tooDeep(m_host,
                {TransferDirection::Upload, withoutSlash(folder), withoutSlash(remoteFolder), 0, true, false, true});
        return false;
    }
    DIR* d = ::opendir(folder.constData());
    if (!d) {
        const QString reason = systemErrorText(errno);
        m_host.logLine(
            QStringLiteral(" > The folder could not be read: %1: %2").arg(quoted(displayName(folder)), reason));
        TransferItem failed{
            TransferDirection::Upload, withoutSlash(folder), withoutSlash(remoteFolder), 0, true, false, true};
        m_summary.failed.push_back({failed, reason});
        m_summary.left.push_back(failed);
        return false;
    }
    std::vector<QByteArray> names;
    for (int i = 0; i < 10000000; ++i) {
        const dirent* e = ::readdir(d);
        if (!e)
            break;
        const QByteArray name(e->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    std::vector<QByteArray> folders;
    for (const QByteArray& name : names) {
        const QByteArray local = folder + name;
        struct stat st;
        if (::lstat(local.constData(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            struct stat target;
            if (::stat(local.constData(), &target) != 0 || !S_ISREG(target.st_mode)) {
                m_host.logLine(QStringLiteral(" > Not following the link to a folder: ") + displayName(local));
                continue;
            }
            st = target;
        }
        if (S_ISDIR(st.st_mode)) {
            folders.push_back(name);
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            m_host.logLine(QStringLiteral(" > Skipped, not a regular file: ") + displayName(local));
            continue;
        }
        work.push_back({TransferDirection::Upload, local, remoteFolder + name, st.st_size, false, false, true});
        m_total += st.st_size;
    }
    for (const QByteArray& name : folders) {
        if (m_host.cancelRequested())
            return false;
        work.push_back({TransferDirection::Upload, folder + name, remoteFolder + name, 0, true, true, true});
        walkLocal(folder + name + '/', remoteFolder + name + '/', work, depth + 1);
    }
    return !m_host.cancelRequested();
}

TransferRun::Outcome TransferRun::makeFolder(Lane& lane, const TransferItem& item)
{
    if (item.direction == TransferDirection::Download) {
        // Made in its parent, opened from the chosen folder down without following a link; a
        // link that has the folder's name is not a folder. What the folder would hold is not tried.
        const QByteArray name = baseName(item.target);
        const QString blocked = blockedByFolder(item);
        LocalFolder parent;
        int error = 0;
        if (!blocked.isEmpty()) {
            lane.failReason = QStringLiteral("not tried: ") + blocked;
        } else if (!parent.open(localRootOf(item), folderPart(item.target))) {
            error = parent.error();
        } else if (::mkdirat(parent.fd(), name.constData(), 0777) == 0) {
            lane.host->logLine(QStringLiteral(" > Folder created: ") + displayName(item.target));
            return Outcome::Moved;
        } else {
            error = errno;
            const LocalStat there = localStatAt(parent.fd(), name);
            if (error == EEXIST && there.folder)
                return Outcome::Moved;
            if (error == EEXIST && there.exists && !there.regular)
                error = ELOOP;
        }
        m_failedFolders.insert(withSlash(withoutSlash(item.target)));
        if (lane.failReason.isEmpty())
            lane.failReason = folderErrorText(error);
        lane.host->logLine(QStringLiteral(" > Can't create the local folder %1: %2! What it holds is not tried.")
                               .arg(quoted(displayName(item.target)), lane.failReason));
        return Outcome::Failed;
    }
    if (FtpCreateDirectoryA(lane.connection, item.target)) {
        lane.host->logLine(QStringLiteral(" > Folder created: ") + displayName(item.target));
        m_createdRemote.insert(withSlash(item.target));
        return Outcome::Moved;
    }
    if (lane.host->cancelRequested())
        return cancelled(lane, QStringLiteral("No further file was tried."));
    // A folder that is there already is used as it is.
    if (FtpSetCurrentDirectoryA(lane.connection, item.target))
        return Outcome::Moved;
    lane.failReason = QStringLiteral("the server refused to create the folder");
    lane.host->logLine(
        QStringLiteral(" > Can't create the folder %1 on the server!").arg(quoted(displayName(item.target))));
    return Outcome::Failed;
}

bool TransferRun::decide(Lane& lane, const ReplaceQuestion& question, ReplaceDecision& decision)
{
    if (m_rest) {
        decision = *m_rest;
    } else {
        const TransferPreferences& prefs = transferPreferences();
        const ReplaceAnswer preset = question.direction == TransferDirection::Download ? prefs.download : prefs.upload;
        if (preset != ReplaceAnswer::Ask) {
            decision = ReplaceDecision{preset, false, false, {}};
        } else {
            // While the question is open, no other file is started in its folder; files elsewhere
            // go on. A question that waited for another one takes that one's "apply to the rest",
            // and after a Cancel none is shown.
            const QByteArray folder = folderPart(question.target.path);
            ++m_held[folder];
            lane.host->showNow();
            inet::LaneSet::onMain([&] {
                if (m_cancelled || m_host.cancelRequested()) {
                    decision = ReplaceDecision{ReplaceAnswer::Skip, true, false, {}};
                    return;
                }
                if (m_rest) {
                    decision = *m_rest;
                    return;
                }
                decision = m_host.askReplace(question);
                // At once, for the questions of other lanes that wait their turn.
                if (decision.cancel)
                    cancel();
                else if (decision.applyToRest)
                    m_rest = decision;
            });
            if (--m_held[folder] <= 0)
                m_held.remove(folder);
            if (decision.cancel)
                return false;
        }
    }
    // A name given once cannot serve the rest of the run: later files get free names.
    if (decision.answer == ReplaceAnswer::Rename && (decision.newName.isEmpty() || m_rest))
        decision.newName = question.proposedName;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Download

TransferRun::Outcome TransferRun::download(Lane& lane, const TransferItem& item, int index, int count)
{
    lane.host->fileStarted(index, count, item);
    const QByteArray remotePath = item.source;
    QByteArray localPath = item.target;
    lane.host->logLine(QStringLiteral(" > Accomplishing data transfer..."));
    lane.host->logText(QStringLiteral(" > Downloading from: ") + displayName(remotePath) + QStringLiteral(", to: ") +
                       displayName(localPath) + QStringLiteral("\r\n"));

    const auto localFailure = [&](int error, PartialFile* part) {
        abandonFile(lane);
        if (part)
            part->discard();
        lane.failReason = systemErrorText(error);
        if (!item.fromFolder)
            lane.host->showMessage(QStringLiteral("Can't write the local file %1: %2. %3")
                                       .arg(quoted(displayName(localPath)), lane.failReason, kLocalLeftAsItWas),
                                   true,
                                   QString());
        lane.host->logLine(
            QStringLiteral(" > Can't write the local file: %1! %2").arg(lane.failReason, kLocalLeftAsItWas));
        return Outcome::Failed;
    };

    // The target's folder, opened from the chosen folder down without following a link: what a
    // link planted in the path points to is never written. Told before the server is asked.
    QString blocked = blockedByFolder(item);
    LocalFolder folder;
    if (blocked.isEmpty() && !folder.open(localRootOf(item), folderPart(localPath)))
        blocked = QStringLiteral("the local folder %1 cannot be used (%2)")
                      .arg(quoted(displayName(folderPart(localPath))), folderErrorText(folder.error()));
    if (!blocked.isEmpty()) {
        lane.failReason = QStringLiteral("not tried: ") + blocked;
        if (!item.fromFolder)
            lane.host->showMessage(QStringLiteral("Can't write the local file %1: %2. %3")
                                       .arg(quoted(displayName(localPath)), blocked, kLocalLeftAsItWas),
                                   true,
                                   QString());
        lane.host->logLine(QStringLiteral(" > Not tried: %1! %2").arg(blocked, kLocalLeftAsItWas));
        return Outcome::Failed;
    }

    // The size is the listing's and only the time is asked: each question costs a round trip to
    // the server. A file that changed since it was listed is told by the server's own length when
    // its data starts, or by its size once the bytes arrived (see the size check).
    std::int64_t remoteSize = item.size, remoteTime = -1;
    if (!FtpGetFileTimeA(lane.connection, remotePath, &remoteTime))
        remoteTime = -1;
    if (lane.host->cancelRequested())
        return cancelled(lane, kLocalLeftAsItWas);

    // An existing target is decided on before anything is written.
    bool resumeTarget = false;
    const LocalStat existing = localStatAt(folder.fd(), baseName(localPath));
    if (existing.exists && existing.folder)
        return localFailure(EISDIR, nullptr);
    if (existing.exists) {
        ReplaceQuestion q;
        q.direction = TransferDirection::Download;
        q.source = {remotePath, remoteSize >= 0 ? remoteSize : item.size, remoteTime};
        q.target = {localPath, existing.size, existing.modified};
        q.resumeOffered = existing.regular && q.source.size > existing.size;
        q.proposedName = freeName(baseName(localPath),
                                  [&](const QByteArray& name) { return localStatAt(folder.fd(), name).exists; });
        ReplaceDecision d;
        if (!decide(lane, q, d))
            return cancelled(lane, kLocalLeftAsItWas);
        switch (d.answer) {
        case ReplaceAnswer::Overwrite:
        case ReplaceAnswer::Ask:
            break;
        case ReplaceAnswer::OverwriteIfNewer:
            if (remoteTime >= 0 && existing.modified >= 0 && remoteTime <= existing.modified) {
                lane.host->logLine(QStringLiteral(" > Skipped: the local file is not older."));
                return Outcome::Skipped;
            }
            break;
        case ReplaceAnswer::Resume:
            if (!q.resumeOffered) {
                lane.host->logLine(QStringLiteral(" > Skipped: the local file is not smaller."));
                return Outcome::Skipped;
            }
            resumeTarget = true;
            break;
        case ReplaceAnswer::Rename:
            localPath = folderPart(localPath) + d.newName;
            if (d.newName.isEmpty() || d.newName.contains('/') || localStatAt(folder.fd(), d.newName).exists) {
                lane.host->logLine(QStringLiteral(" > Skipped: the new name is taken or not a name."));
                return Outcome::Skipped;
            }
            lane.host->logLine(QStringLiteral(" > Downloading as: ") + displayName(localPath));
            break;
        case ReplaceAnswer::Skip:
            lane.host->logLine(QStringLiteral(" > Skipped: the local file exists."));
            return Outcome::Skipped;
        }
    }

    // The data goes into a hidden file beside the target, which takes the target's place only once
    // the whole file has arrived and passed the checks. A folder that takes no new file is told
    // before the server is asked. A partial file belongs to one source (server, login, remote
    // path, size and time) and is continued only from that source (localtarget.h).
    PartialFile part;
    std::int64_t offset = 0;
    QByteArray server;
    bool resumable = remoteSize >= 0 && remoteTime >= 0 && InternetQueryServer(lane.connection, server);
    if (resumable) {
        const PartialSource source{server, remotePath, remoteSize, remoteTime, baseName(localPath)};
        m_leftovers.removeStale(folder.fd(), folderPart(localPath), source.targetName, partialFileName(source));
        if (!part.openFor(folder.fd(), source, resumeTarget ? 0 : remoteSize))
            return localFailure(part.error(), nullptr);
        if (!part.resumable())
            lane.host->logLine(
                QStringLiteral(" > The partial file's name is taken by a file not made by this program (left as "
                               "it is); this download cannot be continued in a later run."));
        resumable = part.resumable();
        if (resumeTarget && !part.copyFrom(baseName(localPath)))
            return localFailure(part.error(), nullptr);
        offset = part.size();
    } else if (!part.openTemporary(folder.fd())) {
        return localFailure(part.error(), nullptr);
    }
    if (offset > 0)
        lane.host->logLine(QStringLiteral(" > Resuming at byte %1.").arg(offset));

    const std::vector<int>& pauses = transferRetryPauses();
    const int tries = int(pauses.size()) + 1;
    bool counted = false;
    bool done = false;
    bool inParts = false; // fetched in parts: what arrived has gaps, so it is not kept to resume
    std::int64_t announced = -1;
    bool wholeAgain = false; // the file changed while it arrived and comes whole again
    QByteArray protection;
    if (offset == 0 && resumable && m_atOnce > 1 && !m_concurrent && remoteSize >= transferPartsMinimum() &&
        InternetQueryProtection(lane.connection, protection) && protection != "SSH") {
        const PartsResult parts = fetchInParts(lane, remotePath, part, remoteSize, remoteTime);
        switch (parts) {
        case PartsResult::Done:
            done = true;
            break;
        case PartsResult::Cancelled:
            part.discard();
            return cancelled(lane, kLocalLeftAsItWas);
        case PartsResult::Failed:
            inParts = true;
            break;
        case PartsResult::Changed:
        case PartsResult::Refused:
            // The server would not start in the middle of the file, or replaced it while its
            // parts arrived: it comes whole over one connection. A part may also have been
            // refused because the file changed meanwhile: the file that comes whole then takes
            // the time the server gives it now.
            wholeAgain = parts == PartsResult::Changed;
            if (parts == PartsResult::Refused) {
                std::int64_t now = -1;
                if (FtpGetFileTimeA(lane.connection, remotePath, &now) && now >= 0 && now != remoteTime) {
                    remoteTime = now;
                    wholeAgain = true;
                }
            }
            lane.host->logLine(wholeAgain ? kChangedWhileArriving
                                          : QStringLiteral(
                                                " > The file could not be fetched in parts; over one connection then."));
            m_meter.skip(-m_partsBytes);
            if (!part.open(part.path(), 0))
                return localFailure(part.error(), nullptr);
            break;
        }
    }
    for (int attempt = 0; attempt < tries && !done && !inParts; ++attempt) {
        if (attempt > 0) {
            lane.host->logLine(QStringLiteral(" > Data transfer broke off at byte %1; trying again (%2 of %3)...")
                                   .arg(part.size())
                                   .arg(attempt)
                                   .arg(tries - 1));
            lane.host->showNow();
            if (!lane.host->pause(pauses[std::size_t(attempt - 1)])) {
                part.discard();
                return cancelled(lane, kLocalLeftAsItWas);
            }
            offset = part.size();
        }
        lane.file = FtpOpenFileAtA(lane.connection, remotePath, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, offset);
        if (lane.host->cancelRequested() || cancelSeen()) {
            part.discard();
            return cancelled(lane, kLocalLeftAsItWas);
        }
        if (!lane.file) {
            if (attempt == 0 && offset > 0) {
                // The server would not continue there: start over.
                lane.host->logLine(
                    QStringLiteral(" > The server did not continue at byte %1; starting over.").arg(offset));
                if (!part.open(part.path(), 0))
                    return localFailure(part.error(), nullptr);
                offset = 0;
                lane.file = FtpOpenFileAtA(lane.connection, remotePath, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
                if (lane.host->cancelRequested() || cancelSeen()) {
                    part.discard();
                    return cancelled(lane, kLocalLeftAsItWas);
                }
            }
            if (!lane.file && attempt == 0) {
                part.discard();
                lane.failReason = QStringLiteral("the server refused to send the file");
                lane.host->showMessage(QStringLiteral("Can't open file path!"), true, QStringLiteral("Problém s URL"));
                lane.host->logLine(QStringLiteral(" > Can't open file path! Request canceled!"));
                return Outcome::Stop;
            }
            if (!lane.file)
                continue;
        }
        m_meter.fileTimingStart();
        if (!counted) {
            m_meter.skip(offset);
            counted = true;
        }
        char buffer[kBlockSize];
        bool broke = false;
        while (true) {
            DWORD n = 0;
            const bool ok = InternetReadFile(lane.file, buffer, kBlockSize, &n);
            if (lane.host->cancelRequested() || cancelSeen()) {
                part.discard();
                return cancelled(lane, kLocalLeftAsItWas);
            }
            if (!ok) {
                abandonFile(lane);
                if (!part.keep())
                    return localFailure(part.error(), &part);
                broke = true;
                break;
            }
            if (!part.write(buffer, n))
                return localFailure(part.error(), &part);
            countBlock(n);
            if (n < kBlockSize)
                break;
        }
        if (broke) {
            if (!part.open(part.path(), part.size()))
                return localFailure(part.error(), nullptr);
            continue;
        }
        // The length the server gave as the data started (a whole file's only).
        std::int64_t length = -1;
        if (offset == 0 && FtpGetOpenFileLength(lane.file, &length))
            announced = length;
        if (offset > 0 && remoteTime >= 0) {
            // Bytes continued at an offset are those of the file the server has now: when it was
            // replaced since the first of them came, the two would mix. Its time tells, and such a
            // file comes again from its start, once.
            InternetCloseHandle(lane.file);
            lane.file = nullptr;
            std::int64_t now = -1;
            if (!FtpGetFileTimeA(lane.connection, remotePath, &now) || now != remoteTime) {
                if (wholeAgain) {
                    part.discard();
                    lane.failReason = QStringLiteral("the file changed on the server while it arrived");
                    lane.host->logLine(QStringLiteral(" > The file changed on the server again! ") + kLocalLeftAsItWas);
                    return Outcome::Failed;
                }
                lane.host->logLine(kChangedWhileArriving);
                wholeAgain = true;
                if (now >= 0)
                    remoteTime = now; // else the old time: a change not seen now fails the file, never mixes
                m_meter.skip(-part.size());
                counted = false;
                if (!part.open(part.path(), 0))
                    return localFailure(part.error(), nullptr);
                offset = 0;
                attempt = -1;
                continue;
            }
        }
        done = true;
    }
    m_meter.fileEnd();
    // The figures and the log are painted now and then (progress), not after every file: with
    // thousands of small files, laying the log out once per file took longer than moving it.
    if (done)
        lane.host->progress();
    if (!done) {
        lane.host->showNow();
        // What arrived stays in the partial file for the next try; the target is untouched.
        if (resumable && !inParts && !wholeAgain) {
            part.keep();
            m_leftovers.kept(folderPart(localPath), part.path());
        } else {
            part.discard();
        }
        lane.failReason = QStringLiteral("the transfer broke off");
        if (!item.fromFolder)
            lane.host->showMessage(QStringLiteral("The download of %1 broke off before the end of the data. %2")
                                       .arg(quoted(displayName(baseName(remotePath))), kLocalLeftAsItWas),
                                   true,
                                   QString());
        lane.host->logLine(QStringLiteral(" > Data transfer broke off! ") + kLocalLeftAsItWas);
        return Outcome::Failed;
    }
    if (lane.file) {
        InternetCloseHandle(lane.file);
        lane.file = nullptr;
    }

    // Checks before the file takes the target's place.
    if (!part.finish())
        return localFailure(part.error(), &part);
    if (announced >= 0) {
        remoteSize = announced;
    } else if (remoteSize >= 0 && part.size() != remoteSize) {
        // The listing's size may be older than the file: the server's size now decides.
        std::int64_t now = -1;
        if (FtpGetFileSizeA(lane.connection, remotePath, &now))
            remoteSize = now;
    }
    if (remoteSize >= 0 && part.size() != remoteSize) {
        // Told before the file goes: how much arrived, and that it is not the server's size.
        const std::int64_t arrived = part.size();
        part.discard();
        lane.failReason =
            arrived > remoteSize
                ? QStringLiteral("%1 bytes arrived, more than the %2 bytes the server gives as the file's size; the "
                                 "file was refused")
                      .arg(arrived)
                      .arg(remoteSize)
                : QStringLiteral("only %1 of the %2 bytes the server gives as the file's size arrived; the file was "
                                 "refused")
                      .arg(arrived)
                      .arg(remoteSize);
        lane.host->logLine(QStringLiteral(" > Size check failed: %1! %2").arg(lane.failReason, kLocalLeftAsItWas));
        return Outcome::Failed;
    }
    QString hashFailure;
    if (!checkHash(lane, remotePath, part.path(), hashFailure, part.fd())) {
        part.discard();
        lane.failReason = hashFailure;
        if (!item.fromFolder)
            lane.host->showMessage(QStringLiteral("The download of %1 does not match the server's copy (%2). %3")
                                       .arg(quoted(displayName(baseName(remotePath))), hashFailure, kLocalLeftAsItWas),
                                   true,
                                   QString());
        lane.host->logLine(QStringLiteral(" > Hash check failed: %1! %2").arg(hashFailure, kLocalLeftAsItWas));
        return Outcome::Failed;
    }
    if (!part.commit(localPath, remoteTime))
        return localFailure(part.error(), &part);
    lane.host->logLine(QStringLiteral(" > OK"));
    return Outcome::Moved;
}

TransferRun::PartsResult TransferRun::fetchRange(
    Lane& lane, const QByteArray& remotePath, PartialFile& part, std::int64_t from, std::int64_t to, bool last)
{
    const std::vector<int>& pauses = transferRetryPauses();
    const int tries = int(pauses.size()) + 1;
    std::int64_t at = from;
    // Each block is written where it belongs: large blocks keep the writes few.
    std::vector<char> buffer(kPartBlockSize);
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (attempt > 0) {
            lane.host->logLine(QStringLiteral(" > Data transfer broke off at byte %1; trying again (%2 of %3)...")
                                   .arg(at)
                                   .arg(attempt)
                                   .arg(tries - 1));
            if (!lane.host->pause(pauses[std::size_t(attempt - 1)]))
                return PartsResult::Cancelled;
        }
        lane.file = FtpOpenFileAtA(lane.connection, remotePath, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, at);
        if (lane.host->cancelRequested() || cancelSeen()) {
            abandonFile(lane);
            return PartsResult::Cancelled;
        }
        if (!lane.file) {
            if (attempt == 0 && at == from && from > 0)
                return PartsResult::Refused;
            continue;
        }
        bool broke = false;
        while (at < to) {
            const DWORD want = DWORD(std::min<std::int64_t>(kPartBlockSize, to - at));
            DWORD n = 0;
            const bool ok = InternetReadFile(lane.file, buffer.data(), want, &n);
            if (lane.host->cancelRequested() || cancelSeen()) {
                abandonFile(lane);
                return PartsResult::Cancelled;
            }
            if (!ok) {
                abandonFile(lane);
                broke = true;
                break;
            }
            if (n == 0) {
                // Shorter than listed: the file changed, and comes over one connection instead.
                abandonFile(lane);
                return PartsResult::Refused;
            }
            if (!part.writeAt(at, buffer.data(), n)) {
                abandonFile(lane);
                lane.failReason = systemErrorText(part.error());
                return PartsResult::Failed;
            }
            at += n;
            m_partsBytes += n;
            countBlock(n);
        }
        if (broke)
            continue;
        if (last) {
            // The end of the file: read to the end of the data, so that the transfer completes.
            DWORD n = 0;
            const bool ended = InternetReadFile(lane.file, buffer.data(), kPartBlockSize, &n) && n == 0;
            InternetCloseHandle(lane.file);
            lane.file = nullptr;
            if (!ended)
                return PartsResult::Refused; // longer than listed: it comes over one connection
        } else {
            // The part is whole: the rest of the data is someone else's.
            abandonFile(lane);
        }
        return PartsResult::Done;
    }
    return PartsResult::Failed;
}

TransferRun::PartsResult TransferRun::fetchInParts(
    Lane& lane, const QByteArray& remotePath, PartialFile& part, std::int64_t size, std::int64_t& modified)
{
    // One part per connection; each connection takes the next part left until none is.
    struct Part
    {
        std::int64_t from = 0;
        std::int64_t to = 0;
        int state = 0; ///< 0: to fetch, 1: being fetched, 2: done
    };
    std::vector<Part> parts;
    const std::int64_t step = (size + m_atOnce - 1) / m_atOnce;
    for (std::int64_t from = 0; from < size; from += step)
        parts.push_back({from, std::min(size, from + step), 0});
    lane.host->logLine(QStringLiteral(" > Fetching in %1 parts at once.").arg(parts.size()));
    m_partsBytes = 0;
    m_meter.fileTimingStart();
    bool refused = false, failed = false, cancelledSome = false;
    QString reason;
    {
        inet::LaneSet set;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            set.add([&, k] {
                LaneHost host(*lane.host);
                Lane partLane;
                partLane.host = &host;
                partLane.connection = k == 0 ? lane.connection : InternetDuplicateConnectionA(lane.connection);
                if (!partLane.connection)
                    return; // the server takes fewer connections: the others fetch its part
                m_lanes.push_back(&partLane);
                for (std::size_t turn = 0; turn < parts.size() && !refused && !failed && !cancelledSome; ++turn) {
                    const auto next =
                        std::find_if(parts.begin(), parts.end(), [](const Part& p) { return p.state == 0; });
                    if (next == parts.end())
                        break;
                    next->state = 1;
                    const bool lastPart = next->to == size;
                    const PartsResult result = fetchRange(partLane, remotePath, part, next->from, next->to, lastPart);
                    next->state = result == PartsResult::Done ? 2 : 0;
                    refused = refused || result == PartsResult::Refused;
                    cancelledSome = cancelledSome || result == PartsResult::Cancelled;
                    if (result == PartsResult::Failed) {
                        failed = true;
                        reason = partLane.failReason;
                    }
                }
                host.flush();
                m_lanes.erase(std::remove(m_lanes.begin(), m_lanes.end(), &partLane), m_lanes.end());
                if (k != 0)
                    InternetCloseHandle(partLane.connection);
            });
        }
        set.run();
    }
    if (cancelledSome || cancelSeen() || lane.host->cancelRequested())
        return PartsResult::Cancelled;
    if (failed) {
        lane.failReason = reason;
        return PartsResult::Failed;
    }
    if (refused)
        return PartsResult::Refused;
    const bool all = std::all_of(parts.begin(), parts.end(), [](const Part& p) { return p.state == 2; });
    if (!all)
        return PartsResult::Failed;
    // A part that started after the server replaced the file holds the new version's bytes: a
    // file whose time is not the one it had when the first part started is not put together.
    std::int64_t now = -1;
    if (!FtpGetFileTimeA(lane.connection, remotePath, &now) || now != modified) {
        if (now >= 0)
            modified = now;
        return PartsResult::Changed;
    }
    return PartsResult::Done;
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

// ---------------------------------------------------------------------------------------------
// Upload

void TransferRun::noteTls12Switch(Lane& lane, DWORD error)
{
    if (error == ERROR_INTERNET_TLS13_UPLOAD_BROKEN)
        lane.host->logLine(
            QStringLiteral(" > The server broke off the upload over TLS 1.3; TLS 1.2 is used with it from now on."));
}

TransferRun::Outcome TransferRun::upload(Lane& lane, const TransferItem& item, int index, int count)
{
    lane.host->fileStarted(index, count, item);
    const QByteArray localPath = item.source;
    QByteArray remotePath = item.target;
    const QString localShown = displayName(localPath);
    lane.host->logLine(QStringLiteral(" > Begining data transfer..."));
    lane.host->logText(QStringLiteral(" > Uploading from: ") + localShown + QStringLiteral(", to: ") +
                       displayName(remotePath) + QStringLiteral("\r\n"));

    // A local file that cannot be read ends the run. It is opened before the server is asked, so
    // that an existing remote file is never replaced by an empty one.
    UploadSource source;
    const auto readFailure = [&](bool remoteStarted) {
        abandonFile(lane);
        const QString reason = systemErrorText(source.error());
        source.close();
        lane.host->showNow();
        QString text = QStringLiteral("Can't read the local file %1: %2.").arg(quoted(localShown), reason);
        if (remoteStarted)
            text += QLatin1Char(' ') + kServerCopyIncomplete;
        lane.failReason = reason;
        lane.host->showMessage(text, true, QString());
        lane.host->logLine(QStringLiteral(" > Can't read the local file: %1! Request canceled!").arg(reason));
        return Outcome::Stop;
    };
    if (!source.open(localPath))
        return readFailure(false);
    const std::int64_t length = source.length();

    // A folder this run has just created holds nothing: there is no target to ask about and no
    // server copy a broken upload could destroy, so the file goes straight to its name.
    const bool intoNewFolder = m_createdRemote.contains(folderPart(remotePath));
    std::int64_t remoteSize = -1, remoteTime = -1;
    const bool targetExists = !intoNewFolder && remoteFileInfo(lane.connection, remotePath, remoteSize, remoteTime);
    if (lane.host->cancelRequested())
        return cancelled(lane, kServerCopyIncomplete);
    std::int64_t offset = 0;
    bool appendToTarget = false;
    bool replacing = targetExists; // the file under the target's name gives way to this one
    if (targetExists) {
        ReplaceQuestion q;
        q.direction = TransferDirection::Upload;
        q.source = {localPath, length, source.modified()};
        q.target = {remotePath, remoteSize, remoteTime};
        q.resumeOffered = remoteSize >= 0 && remoteSize < length;
        q.proposedName = freeName(baseName(remotePath), [&](const QByteArray& name) {
            std::int64_t s, t;
            return remoteFileInfo(lane.connection, folderPart(remotePath) + name, s, t);
        });
        ReplaceDecision d;
        if (!decide(lane, q, d))
            return cancelled(lane, QStringLiteral("The file on the server was left as it was."));
        switch (d.answer) {
        case ReplaceAnswer::Overwrite:
        case ReplaceAnswer::Ask:
            break;
        case ReplaceAnswer::OverwriteIfNewer:
            if (remoteTime >= 0 && source.modified() <= remoteTime) {
                lane.host->logLine(QStringLiteral(" > Skipped: the file on the server is not older."));
                return Outcome::Skipped;
            }
            break;
        case ReplaceAnswer::Resume:
            if (!q.resumeOffered) {
                lane.host->logLine(QStringLiteral(" > Skipped: the file on the server is not smaller."));
                return Outcome::Skipped;
            }
            appendToTarget = true;
            offset = remoteSize;
            lane.host->logLine(QStringLiteral(" > Resuming at byte %1.").arg(offset));
            break;
        case ReplaceAnswer::Rename: {
            std::int64_t s, t;
            remotePath = folderPart(remotePath) + d.newName;
            if (d.newName.isEmpty() || d.newName.contains('/') || remoteFileInfo(lane.connection, remotePath, s, t)) {
                lane.host->logLine(QStringLiteral(" > Skipped: the new name is taken or not a name."));
                return Outcome::Skipped;
            }
            lane.host->logLine(QStringLiteral(" > Uploading as: ") + displayName(remotePath));
            replacing = false;
            break;
        }
        case ReplaceAnswer::Skip:
            lane.host->logLine(QStringLiteral(" > Skipped: the file exists on the server."));
            return Outcome::Skipped;
        }
    }

    // The data goes to a temporary name in the target folder and replaces the target only once
    // the server has confirmed the whole file, so a transfer that breaks off never destroys the
    // server's copy. A server that refuses the temporary name (or its rename) gets the file
    // straight under its name.
    bool useTemporary = !appendToTarget && !m_straightUploads && !intoNewFolder;
    const QByteArray temporary = folderPart(remotePath) + ".larkspan-" + randomTag() + ".part";
    int oldMode = -1;             // the old file's, where the server shows it
    bool straightForMode = false; // the upload goes straight so that the target keeps its mode
    if (useTemporary && replacing) {
        const Carried carried = carryMode(lane, remotePath, temporary, oldMode);
        useTemporary = carried == Carried::Ready;
        straightForMode = carried == Carried::Straight && !m_straightUploads;
        if (lane.host->cancelRequested() || cancelSeen()) {
            removeRemote(lane, temporary); // it may have been made before the Cancel
            return cancelled(lane, QStringLiteral("The file on the server was left as it was."));
        }
        if (carried == Carried::Unreachable) {
            lane.failReason = QStringLiteral("the connection to the server failed");
            lane.host->logLine(QStringLiteral(" > The connection to the server failed! The file on the server was "
                                              "left as it was."));
            return Outcome::Failed;
        }
    }
    const std::vector<int>& pauses = transferRetryPauses();
    const int tries = int(pauses.size()) + 1;
    std::int64_t counted = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const QByteArray destination = useTemporary ? temporary : remotePath;
        // What this run created on the server may be removed again; an old target never is.
        const bool ownsDestination = useTemporary || !targetExists;
        bool stored = false;
        bool opened = false;
        bool openRefused = false;
        for (int attempt = 0; attempt < tries && !stored; ++attempt) {
            if (attempt > 0) {
                lane.host->logLine(QStringLiteral(" > Data transfer broke off; trying again (%1 of %2)...")
                                       .arg(attempt)
                                       .arg(tries - 1));
                lane.host->showNow();
                if (!lane.host->pause(pauses[std::size_t(attempt - 1)])) {
                    if (ownsDestination)
                        removeRemote(lane, destination);
                    return cancelled(lane, kServerCopyIncomplete);
                }
                // Continue after what the server has, when it tells.
                std::int64_t has = -1, time = -1;
                if (remoteFileInfo(lane.connection, destination, has, time) && has >= (appendToTarget ? offset : 0) &&
                    has <= length)
                    offset = has;
                else
                    offset = appendToTarget ? offset : 0;
            }
            if (!source.seek(offset))
                return readFailure(false);
            lane.file = FtpOpenFileAtA(lane.connection, destination, GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, offset);
            if (lane.host->cancelRequested() || cancelSeen()) {
                if (ownsDestination)
                    removeRemote(lane, destination);
                return cancelled(lane, kServerCopyIncomplete);
            }
            if (!lane.file) {
                openRefused = InternetGetLastError() == ERROR_INTERNET_EXTENDED_ERROR;
                if (!opened && attempt == 0)
                    break;
                continue;
            }
            opened = true;
            m_meter.fileTimingStart();
            m_meter.skip(offset - counted);
            counted = offset;
            char buffer[kBlockSize];
            bool allWritten = true;
            do {
                const std::int64_t n = source.read(buffer, kBlockSize);
                if (n < 0) {
                    if (ownsDestination)
                        removeRemote(lane, destination);
                    return readFailure(true);
                }
                DWORD written = 0;
                const bool ok = InternetWriteFile(lane.file, buffer, DWORD(n), &written);
                if (lane.host->cancelRequested() || cancelSeen()) {
                    if (ownsDestination)
                        removeRemote(lane, destination);
                    return cancelled(lane,
                                     useTemporary ? QStringLiteral("The file on the server was left as it was.")
                                                  : kServerCopyIncomplete);
                }
                if (!ok) {
                    noteTls12Switch(lane, InternetGetLastError());
                    allWritten = false;
                    break;
                }
                countBlock(n);
                counted += n;
            } while (source.offset() < length);
            // The server confirms the file only when the upload is closed: a failure can show there.
            if (allWritten && lane.file) {
                stored = InternetCloseHandle(lane.file);
                if (!stored)
                    noteTls12Switch(lane, InternetGetLastError());
                lane.file = nullptr;
                if (lane.host->cancelRequested() || cancelSeen()) {
                    if (ownsDestination)
                        removeRemote(lane, destination);
                    return cancelled(lane, kServerCopyIncomplete);
                }
            } else {
                abandonFile(lane);
            }
        }
        if (!opened) {
            // A server that could not be reached refused nothing: the protection stays on.
            if (useTemporary && pass == 0 && openRefused) {
                lane.host->logLine(
                    QStringLiteral(" > The server refused a temporary file; uploading straight to the target."));
                useTemporary = false;
                m_straightUploads = true;
                continue;
            }
            if (straightForMode && pass == 0 && openRefused) {
                // The server overwrites no file (vsftpd's anonymous users): a file anybody may
                // read goes through a temporary file, whose mode is the server's; any other is
                // left as it is rather than made readable.
                if (oldMode >= 0 && (oldMode & 044) == 044) {
                    lane.host->logLine(
                        QStringLiteral(" > The server refused to overwrite the file; uploading through a "
                                       "temporary file, which takes the server's mode instead of %1.")
                            .arg(oldMode, 3, 8, QLatin1Char('0')));
                    useTemporary = true;
                    continue;
                }
                lane.failReason =
                    QStringLiteral("the server can neither give the new file the old one's mode nor overwrite it");
                lane.host->logLine(QStringLiteral(" > The server can neither give the new file the old one's mode nor "
                                                  "overwrite it! The file on the server was left as it was."));
                return Outcome::Failed;
            }
            lane.failReason = QStringLiteral("the server refused to create the file");
            lane.host->showMessage(QStringLiteral("Cant create requested file on server"), true, QString());
            lane.host->logLine(QStringLiteral(" > Cant create requested file on server! request canceled!"));
            return Outcome::Stop;
        }
        m_meter.fileEnd();
        if (stored)
            lane.host->progress(); // painted now and then, as after a download
        else
            lane.host->showNow();
        if (!stored) {
            if (ownsDestination)
                removeRemote(lane, destination);
            lane.failReason = QStringLiteral("the transfer failed");
            if (!item.fromFolder)
                lane.host->showMessage(QStringLiteral("The file %1 was not stored on the server: the transfer failed.")
                                           .arg(quoted(displayName(baseName(localPath)))),
                                       true,
                                       QString());
            lane.host->logLine(kNotStoredLog);
            return Outcome::Failed;
        }

        // Checks before the file takes the target's place.
        std::int64_t storedSize = -1;
        if (FtpGetFileSizeA(lane.connection, destination, &storedSize) && storedSize != length) {
            if (ownsDestination)
                removeRemote(lane, destination);
            lane.failReason = QStringLiteral("the server has %1 bytes of %2").arg(storedSize).arg(length);
            lane.host->logLine(QStringLiteral(" > Size check failed: %1!").arg(lane.failReason));
            return Outcome::Failed;
        }
        QString hashFailure;
        if (!checkHash(lane, destination, localPath, hashFailure)) {
            if (ownsDestination)
                removeRemote(lane, destination);
            lane.failReason = hashFailure;
            if (!item.fromFolder)
                lane.host->showMessage(QStringLiteral("The upload of %1 does not match the local file (%2).")
                                           .arg(quoted(displayName(baseName(localPath))), hashFailure),
                                       true,
                                       QString());
            lane.host->logLine(QStringLiteral(" > Hash check failed: %1!").arg(hashFailure));
            return Outcome::Failed;
        }
        FtpSetFileTimeA(lane.connection, destination, source.modified());
        if (!useTemporary)
            break;
        const Swapped placed = placeUpload(lane, item, temporary, remotePath, replacing, length);
        if (placed == Swapped::New)
            break;
        if (placed != Swapped::Refused) {
            // The connection broke between the renames, or the server would not finish them:
            // nothing is sent again, and the summary tells where the old file is.
            lane.host->logLine(
                QStringLiteral(" > The file could not be put in place of the old one: %1!").arg(lane.failReason));
            return Outcome::Failed;
        }
        removeRemote(lane, temporary);
        if (pass > 0) {
            // It went through the temporary file because the server overwrites nothing.
            lane.failReason = QStringLiteral("the server refused to rename the temporary file");
            lane.host->logLine(QStringLiteral(" > The server refused to rename the temporary file! The file on the "
                                              "server was left as it was."));
            return Outcome::Failed;
        }
        lane.host->logLine(
            QStringLiteral(" > The server refused to rename the temporary file; uploading straight to the target."));
        useTemporary = false;
        m_straightUploads = true; // the rest of the run goes straight, not twice
        offset = 0;
        // The file is sent again: what the meter counted of it is taken back.
        m_meter.skip(-counted);
        counted = 0;
    }
    lane.host->logLine(QStringLiteral(" > OK"));
    return Outcome::Moved;
}

} // namespace larkspan
