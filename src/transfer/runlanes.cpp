// The scheduler of a run: the entries one after the other over the session's connection, or over
// several connections at once (lanes), each taking the next file whose target no other lane holds.

#include "transfer/transferrun.h"

#include "browse/presentation.h"
#include "transfer/runsupport.h"

#include <algorithm>

namespace larkspan
{

using namespace runsupport;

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

void TransferRun::prepareFiles()
{
    for (const PlanEntry& entry : m_plan) {
        m_work.insert(m_work.end(), entry.items.begin(), entry.items.end());
        if (entry.node >= 0)
            flattenNode(entry.node, m_work);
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
    if (!joinLane(laneIndex, lane))
        return;
    m_lanes.push_back(&lane);
    const std::function<void()> flush = [&host] { host.flush(); };
    // The folders are read by every lane; the first then lists the work and creates the folders.
    if (walkPhase(laneIndex, lane, flush))
        takeFiles(lane, flush);
    host.flush();
    m_lanes.erase(std::remove(m_lanes.begin(), m_lanes.end(), &lane), m_lanes.end());
    if (laneIndex != 0)
        InternetCloseHandle(lane.connection);
    else
        m_primary.host = &m_host;
}

bool TransferRun::joinLane(int laneIndex, Lane& lane)
{
    if (laneIndex == 0) {
        lane.connection = m_connection;
        m_primary.host = lane.host;
        return true;
    }
    // A connection still logging in when the other lanes have done all the work is dropped,
    // not waited for (a server may take the connection and never greet it).
    inet::LaneSet::setDroppable(true);
    lane.connection = InternetDuplicateConnectionA(m_connection);
    inet::LaneSet::setDroppable(false);
    if (inet::LaneSet::dropped()) {
        InternetCloseHandle(lane.connection);
        return false;
    }
    if (!lane.connection) {
        // A server that takes no further connection (a 421, or a connection closed at the
        // login) is used with fewer: the work goes to the lanes that have one.
        if (!m_fewerNoted && !m_cancelled) {
            m_fewerNoted = true;
            m_host.logLine(QStringLiteral(" > The server took no further connection; transferring over fewer."));
        }
        return false;
    }
    return true;
}

bool TransferRun::walkPhase(int laneIndex, Lane& lane, const std::function<void()>& flush)
{
    if (laneIndex == 0) {
        seedWalk();
        m_seeded = true;
        flush();
    }
    walkTurns(lane, flush);
    if (laneIndex == 0) {
        if (!m_cancelled && !m_host.cancelRequested()) {
            m_primary.connection = lane.connection;
            prepareFiles();
            flush();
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
    return m_phase == Phase::Files;
}

void TransferRun::takeFiles(Lane& lane, const std::function<void()>& flush)
{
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
        flush();
        m_laneOutcome[std::size_t(i)] = int(outcome);
        record(item, outcome, lane);
        if (outcome == Outcome::Stop)
            m_stop = true;
    }
}

} // namespace larkspan
