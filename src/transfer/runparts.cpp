// A large download in parts: one range per connection, written where it belongs, and the file
// checked to be one version once every part arrived.

#include "transfer/transferrun.h"

#include "transfer/localfile.h"
#include "transfer/runsupport.h"

#include <algorithm>

namespace larkspan
{

using namespace runsupport;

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

// The parts of one file and how their fetching went, shared by the connections that fetch them.
struct TransferRun::PartsPlan
{
    PartsPlan(const QByteArray& path, PartialFile& file, std::int64_t bytes) : remotePath(path), part(file), size(bytes)
    {
    }
    struct Part
    {
        std::int64_t from = 0;
        std::int64_t to = 0;
        int state = 0; ///< 0: to fetch, 1: being fetched, 2: done
    };
    const QByteArray& remotePath;
    PartialFile& part;
    const std::int64_t size;
    std::vector<Part> parts;
    bool refused = false;
    bool failed = false;
    bool cancelledSome = false;
    QString reason; ///< why a part failed
};

TransferRun::PartsResult TransferRun::fetchInParts(
    Lane& lane, const QByteArray& remotePath, PartialFile& part, std::int64_t size, std::int64_t& modified)
{
    // One part per connection; each connection takes the next part left until none is.
    PartsPlan plan(remotePath, part, size);
    const std::int64_t step = (size + m_atOnce - 1) / m_atOnce;
    for (std::int64_t from = 0; from < size; from += step)
        plan.parts.push_back({from, std::min(size, from + step), 0});
    lane.host->logLine(QStringLiteral(" > Fetching in %1 parts at once.").arg(plan.parts.size()));
    m_partsBytes = 0;
    m_meter.fileTimingStart();
    {
        inet::LaneSet set;
        for (std::size_t k = 0; k < plan.parts.size(); ++k)
            set.add([this, &lane, &plan, k] { partsLane(lane, plan, k); });
        set.run();
    }
    if (plan.cancelledSome || cancelSeen() || lane.host->cancelRequested())
        return PartsResult::Cancelled;
    if (plan.failed) {
        lane.failReason = plan.reason;
        return PartsResult::Failed;
    }
    if (plan.refused)
        return PartsResult::Refused;
    const bool all =
        std::all_of(plan.parts.begin(), plan.parts.end(), [](const PartsPlan::Part& p) { return p.state == 2; });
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

void TransferRun::partsLane(Lane& lane, PartsPlan& plan, std::size_t k)
{
    LaneHost host(*lane.host);
    Lane partLane;
    partLane.host = &host;
    partLane.connection = k == 0 ? lane.connection : InternetDuplicateConnectionA(lane.connection);
    if (!partLane.connection)
        return; // the server takes fewer connections: the others fetch its part
    m_lanes.push_back(&partLane);
    std::vector<PartsPlan::Part>& parts = plan.parts;
    for (std::size_t turn = 0; turn < parts.size() && !plan.refused && !plan.failed && !plan.cancelledSome; ++turn) {
        const auto next =
            std::find_if(parts.begin(), parts.end(), [](const PartsPlan::Part& p) { return p.state == 0; });
        if (next == parts.end())
            break;
        next->state = 1;
        const bool lastPart = next->to == plan.size;
        const PartsResult result = fetchRange(partLane, plan.remotePath, plan.part, next->from, next->to, lastPart);
        next->state = result == PartsResult::Done ? 2 : 0;
        plan.refused = plan.refused || result == PartsResult::Refused;
        plan.cancelledSome = plan.cancelledSome || result == PartsResult::Cancelled;
        if (result == PartsResult::Failed) {
            plan.failed = true;
            plan.reason = partLane.failReason;
        }
    }
    host.flush();
    m_lanes.erase(std::remove(m_lanes.begin(), m_lanes.end(), &partLane), m_lanes.end());
    if (k != 0)
        InternetCloseHandle(partLane.connection);
}

} // namespace larkspan
