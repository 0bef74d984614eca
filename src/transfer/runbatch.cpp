// Small files of one lane in one batch: over the SFTP engine, consecutive small files of one
// direction go to the engine together (sftp/sftpbatch.h), so that their opens, data and closes
// are in flight at once instead of costing several round trips each. Each file is still told
// and logged on its own, in the queue's order, with the lines a file moved alone gets. What the
// batch does not do plainly (a target that exists, a file that is not small after all, any
// refusal) is left to the usual way of moving one file, which asks and reports as ever.

#include "transfer/transferrun.h"

#include "browse/presentation.h"
#include "transfer/localfile.h"
#include "transfer/localtarget.h"
#include "transfer/runsupport.h"

#include <algorithm>

namespace larkspan
{

using namespace runsupport;

namespace
{

// A file at most this large goes in a batch, with up to kBatchFiles files or kBatchBytes bytes.
constexpr std::int64_t kSmallFileMost = 256 * 1024;
constexpr std::size_t kBatchFiles = 64;
constexpr std::int64_t kBatchBytes = 4 * 1024 * 1024;

} // namespace

bool TransferRun::smallCandidate(const Lane& lane, const TransferItem& item) const
{
    QByteArray protection;
    return !item.folder && item.size >= 0 && item.size <= kSmallFileMost &&
           InternetQueryProtection(lane.connection, protection) && protection == "SSH";
}

std::vector<TransferRun::BatchOutcome> TransferRun::moveSmallFiles(
    Lane& lane, const std::vector<TransferItem>& items, const std::vector<int>& indexes, int count, std::size_t& inBatch)
{
    std::vector<BatchOutcome> outcomes(items.size());
    inBatch = 0;
    if (items.empty())
        return outcomes;
    const bool downloading = items.front().direction == TransferDirection::Download;
    // What each file needs before the server is asked; the batch ends before the first file
    // that needs more (it and those after it go the usual way).
    std::vector<sftp::SmallFile> files;
    std::vector<std::unique_ptr<LocalFolder>> folders;
    std::int64_t bytes = 0;
    for (const TransferItem& item : items) {
        if (item.direction != items.front().direction || files.size() >= kBatchFiles)
            break;
        sftp::SmallFile f;
        f.path = downloading ? item.source : item.target;
        if (downloading) {
            auto folder = std::make_unique<LocalFolder>();
            if (!blockedByFolder(item).isEmpty() || !folder->open(localRootOf(item), folderPart(item.target)) ||
                localStatAt(folder->fd(), baseName(item.target)).exists)
                break;
            folders.push_back(std::move(folder));
            bytes += item.size;
        } else {
            // An upload's target folder is listed once in the run: a name found there is asked
            // about the usual way. One that appeared since fails the batch's exclusive open or
            // its rename, which never replaces, and then goes the usual way too.
            const QByteArray remoteFolder = folderPart(item.target);
            if (!m_createdRemote.contains(remoteFolder) && !m_batchListings.contains(remoteFolder)) {
                QHash<QByteArray, int> names;
                if (!FtpGetFolderModesA(lane.connection, remoteFolder, names))
                    break;
                if (m_batchListings.size() >= 64)
                    m_batchListings.clear();
                m_batchListings.insert(remoteFolder, std::move(names));
            }
            if (m_batchListings.value(remoteFolder).contains(baseName(item.target)))
                break;
            UploadSource source;
            if (!source.open(item.source) || source.length() > kSmallFileMost)
                break;
            f.data.resize(qsizetype(source.length()));
            if (source.read(f.data.data(), std::size_t(f.data.size())) != source.length())
                break;
            f.modified = source.modified();
            // Into a folder this run created there is nothing to replace: straight to the name.
            if (!m_straightUploads && !m_createdRemote.contains(folderPart(item.target)))
                f.temporary = folderPart(item.target) + ".larkspan-" + randomTag() + ".part";
            bytes += f.data.size();
        }
        if (bytes > kBatchBytes && !files.empty())
            break;
        files.push_back(std::move(f));
    }
    if (files.size() < 2)
        return outcomes; // not worth a batch: the usual way
    inBatch = files.size();

    const auto told = [&](std::size_t k) {
        const TransferItem& item = items[k];
        sftp::SmallFile& f = files[k];
        if (f.result != ERROR_SUCCESS)
            return; // moved the usual way after the batch
        BatchOutcome& o = outcomes[k];
        lane.host->fileStarted(indexes[k], count, item);
        if (!downloading) {
            lane.host->logLine(QStringLiteral(" > Begining data transfer..."));
            lane.host->logText(QStringLiteral(" > Uploading from: ") + displayName(item.source) +
                               QStringLiteral(", to: ") + displayName(item.target) + QStringLiteral("\r\n"));
            countBlock(f.data.size());
            lane.host->logLine(QStringLiteral(" > OK"));
            o.outcome = Outcome::Moved;
            return;
        }
        lane.host->logLine(QStringLiteral(" > Accomplishing data transfer..."));
        lane.host->logText(QStringLiteral(" > Downloading from: ") + displayName(item.source) +
                           QStringLiteral(", to: ") + displayName(item.target) + QStringLiteral("\r\n"));
        // As a file moved alone: into a hidden file beside the target, which takes its place
        // only when whole, and never over a name that appeared meanwhile.
        PartialFile part;
        const int folder = folders[k]->fd();
        const bool written = !localStatAt(folder, baseName(item.target)).exists && part.openTemporary(folder) &&
                             part.write(f.data.constData(), std::size_t(f.data.size())) && part.flush() &&
                             part.commit(item.target, f.modified);
        if (!written) {
            const int error = part.error() != 0 ? part.error() : EEXIST;
            part.discard();
            o.failReason = systemErrorText(error);
            lane.host->logLine(QStringLiteral(" > Can't write the local file: %1! %2").arg(o.failReason, kLocalLeftAsItWas));
            o.outcome = Outcome::Failed;
            return;
        }
        countBlock(f.data.size());
        f.data = QByteArray(); // each file's bytes are held only until they are written
        lane.host->logLine(QStringLiteral(" > OK"));
        o.outcome = Outcome::Moved;
    };
    m_meter.fileTimingStart();
    const bool whole = downloading ? FtpGetSmallFilesA(lane.connection, files, kSmallFileMost, told)
                                   : FtpPutSmallFilesA(lane.connection, files, told);
    m_meter.fileEnd();
    lane.host->showNow();
    if (!whole && (lane.host->cancelRequested() || cancelSeen())) {
        // The first file not done is the one cancelled at; those after it were not tried.
        for (std::size_t k = 0; k < files.size(); ++k) {
            if (files[k].result == sftp::kSmallFilePending) {
                lane.host->fileStarted(indexes[k], count, items[k]);
                outcomes[k].outcome = cancelled(lane, downloading ? kLocalLeftAsItWas : kServerLeftAsItWas);
                break;
            }
        }
    }
    return outcomes;
}

std::vector<TransferRun::BatchOutcome>
TransferRun::batchInTurn(const std::vector<TransferItem>& work, std::size_t i, int index, int files)
{
    std::vector<TransferItem> items;
    std::vector<int> indexes;
    for (std::size_t j = i; j < work.size() && items.size() < kBatchFiles; ++j) {
        if (work[j].direction != work[i].direction || !smallCandidate(m_primary, work[j]))
            break;
        items.push_back(work[j]);
        indexes.push_back(index + int(indexes.size()));
    }
    if (items.size() < 2)
        return {};
    std::size_t inBatch = 0;
    std::vector<BatchOutcome> outcomes = moveSmallFiles(m_primary, items, indexes, files, inBatch);
    // Those after the batch are looked at again: the next batch may start at any of them.
    outcomes.resize(std::max<std::size_t>(1, inBatch));
    return outcomes;
}

bool TransferRun::batchOfLane(Lane& lane, int first)
{
    std::vector<int> taken{first};
    const TransferDirection direction = m_work[std::size_t(first)].direction;
    while (taken.size() < kBatchFiles) {
        const int j = takeNext();
        if (j < 0 || m_work[std::size_t(j)].direction != direction || !smallCandidate(lane, m_work[std::size_t(j)]))
            break;
        m_taken[std::size_t(j)] = 1;
        taken.push_back(j);
    }
    if (taken.size() < 2)
        return false;
    std::vector<TransferItem> items;
    std::vector<int> indexes;
    for (const int j : taken) {
        items.push_back(m_work[std::size_t(j)]);
        indexes.push_back(m_fileIndex[std::size_t(j)]);
        m_busyTargets.insert(targetKey(items.back()));
    }
    std::size_t inBatch = 0;
    const std::vector<BatchOutcome> outcomes = moveSmallFiles(lane, items, indexes, m_files, inBatch);
    // What the batch did not take is any lane's again (the first entry is this lane's anyway).
    for (std::size_t k = std::max<std::size_t>(1, inBatch); k < taken.size(); ++k) {
        m_taken[std::size_t(taken[k])] = 0;
        m_nextFile = std::min(m_nextFile, std::size_t(taken[k]));
        m_busyTargets.remove(targetKey(items[k]));
    }
    if (inBatch == 0) {
        m_busyTargets.remove(targetKey(items[0]));
        return false; // the first entry goes the usual way
    }
    for (std::size_t k = 0; k < inBatch; ++k) {
        const std::size_t j = std::size_t(taken[k]);
        std::optional<Outcome> outcome = outcomes[k].outcome;
        lane.failReason = outcomes[k].failReason;
        if (!outcome && !m_cancelled && !m_stop && !m_host.cancelRequested())
            outcome = moveFile(lane, items[k], indexes[k], m_files); // the usual way
        m_busyTargets.remove(targetKey(items[k]));
        if (!outcome)
            continue; // not tried
        m_laneOutcome[j] = int(*outcome);
        record(items[k], *outcome, lane);
        if (*outcome == Outcome::Stop)
            m_stop = true;
    }
    return true;
}

} // namespace larkspan
