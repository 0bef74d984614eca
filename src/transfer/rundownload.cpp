// A download: the target folder opened safely, the existing target decided on, the data into a
// partial file (continued after a break, or fetched in parts), the checks, and the file put in
// place of the target.

#include "transfer/transferrun.h"

#include "browse/presentation.h"
#include "transfer/runmovers.h"
#include "transfer/runsupport.h"

#include <cerrno>

namespace larkspan
{

using namespace runsupport;

TransferRun::Outcome TransferRun::download(Lane& lane, const TransferItem& item, int index, int count)
{
    lane.host->fileStarted(index, count, item);
    Download d(item);
    lane.host->logLine(QStringLiteral(" > Accomplishing data transfer..."));
    lane.host->logText(QStringLiteral(" > Downloading from: ") + displayName(d.remotePath) + QStringLiteral(", to: ") +
                       displayName(d.localPath) + QStringLiteral("\r\n"));
    if (auto end = openDownloadFolder(lane, d))
        return *end;

    // The size is the listing's and only the time is asked: each question costs a round trip to
    // the server. A file that changed since it was listed is told by the server's own length when
    // its data starts, or by its size once the bytes arrived (see the size check).
    d.remoteSize = item.size;
    if (!FtpGetFileTimeA(lane.connection, d.remotePath, &d.remoteTime))
        d.remoteTime = -1;
    if (lane.host->cancelRequested())
        return cancelled(lane, kLocalLeftAsItWas);

    // An existing target is decided on before anything is written.
    if (auto end = decideDownloadTarget(lane, d))
        return *end;
    if (auto end = openPartial(lane, d))
        return *end;
    if (d.offset > 0)
        lane.host->logLine(QStringLiteral(" > Resuming at byte %1.").arg(d.offset));
    if (auto end = tryInParts(lane, d))
        return *end;
    if (auto end = fetchWhole(lane, d))
        return *end;
    m_meter.fileEnd();
    if (!d.done) {
        lane.host->showNow();
        return downloadBrokeOff(lane, d);
    }
    // The figures and the log are painted now and then (progress), not after every file: with
    // thousands of small files, laying the log out once per file took longer than moving it.
    lane.host->progress();
    if (lane.file) {
        InternetCloseHandle(lane.file);
        lane.file = nullptr;
    }
    return finishDownload(lane, d);
}

TransferRun::Outcome TransferRun::downloadCancelled(Lane& lane, Download& d)
{
    const Outcome end = cancelled(lane, kLocalLeftAsItWas);
    d.part.discard();
    return end;
}

TransferRun::Outcome TransferRun::writeFailure(Lane& lane, const Download& d, int error, PartialFile* part)
{
    abandonFile(lane);
    if (part)
        part->discard();
    lane.failReason = systemErrorText(error);
    if (!d.item.fromFolder)
        lane.host->showMessage(QStringLiteral("Can't write the local file %1: %2. %3")
                                   .arg(quoted(displayName(d.localPath)), lane.failReason, kLocalLeftAsItWas),
                               true,
                               QString());
    lane.host->logLine(QStringLiteral(" > Can't write the local file: %1! %2").arg(lane.failReason, kLocalLeftAsItWas));
    return Outcome::Failed;
}

std::optional<TransferRun::Outcome> TransferRun::openDownloadFolder(Lane& lane, Download& d)
{
    // The target's folder, opened from the chosen folder down without following a link: what a
    // link planted in the path points to is never written. Told before the server is asked.
    QString blocked = blockedByFolder(d.item);
    if (blocked.isEmpty() && !d.folder.open(localRootOf(d.item), folderPart(d.localPath)))
        blocked = QStringLiteral("the local folder %1 cannot be used (%2)")
                      .arg(quoted(displayName(folderPart(d.localPath))), folderErrorText(d.folder.error()));
    if (blocked.isEmpty())
        return std::nullopt;
    lane.failReason = QStringLiteral("not tried: ") + blocked;
    if (!d.item.fromFolder)
        lane.host->showMessage(QStringLiteral("Can't write the local file %1: %2. %3")
                                   .arg(quoted(displayName(d.localPath)), blocked, kLocalLeftAsItWas),
                               true,
                               QString());
    lane.host->logLine(QStringLiteral(" > Not tried: %1! %2").arg(blocked, kLocalLeftAsItWas));
    return Outcome::Failed;
}

std::optional<TransferRun::Outcome> TransferRun::openPartial(Lane& lane, Download& d)
{
    // The data goes into a hidden file beside the target, which takes the target's place only once
    // the whole file has arrived and passed the checks. A folder that takes no new file is told
    // before the server is asked. A partial file belongs to one source (server, login, remote
    // path, size and time) and is continued only from that source (localtarget.h).
    QByteArray server;
    d.resumable = d.remoteSize >= 0 && d.remoteTime >= 0 && InternetQueryServer(lane.connection, server);
    if (!d.resumable) {
        if (!d.part.openTemporary(d.folder.fd()))
            return writeFailure(lane, d, d.part.error(), nullptr);
        return std::nullopt;
    }
    const PartialSource source{server, d.remotePath, d.remoteSize, d.remoteTime, baseName(d.localPath)};
    m_leftovers.removeStale(d.folder.fd(), folderPart(d.localPath), source.targetName, partialFileName(source));
    if (!d.part.openFor(d.folder.fd(), source, d.resumeTarget ? 0 : d.remoteSize))
        return writeFailure(lane, d, d.part.error(), nullptr);
    if (!d.part.resumable())
        lane.host->logLine(
            QStringLiteral(" > The partial file's name is taken by a file not made by this program (left as "
                           "it is); this download cannot be continued in a later run."));
    d.resumable = d.part.resumable();
    if (d.resumeTarget && !d.part.copyFrom(baseName(d.localPath)))
        return writeFailure(lane, d, d.part.error(), nullptr);
    d.offset = d.part.size();
    return std::nullopt;
}

std::optional<TransferRun::Outcome> TransferRun::tryInParts(Lane& lane, Download& d)
{
    // Over SFTP only on the program's engine, which gives each part an SSH connection of its own.
    QByteArray protection;
    if (d.offset != 0 || !d.resumable || m_atOnce <= 1 || m_concurrent || d.remoteSize < transferPartsMinimum() ||
        !InternetQueryProtection(lane.connection, protection) ||
        (protection == "SSH" && !InternetGetSettings().sftpEngine))
        return std::nullopt;
    const PartsResult parts = fetchInParts(lane, d.remotePath, d.part, d.remoteSize, d.remoteTime);
    switch (parts) {
    case PartsResult::Done:
        d.done = true;
        break;
    case PartsResult::Cancelled:
        return downloadCancelled(lane, d);
    case PartsResult::Failed:
        d.inParts = true;
        break;
    case PartsResult::Changed:
    case PartsResult::Refused:
        // The server would not start in the middle of the file, or replaced it while its
        // parts arrived: it comes whole over one connection. A part may also have been
        // refused because the file changed meanwhile: the file that comes whole then takes
        // the time the server gives it now.
        d.wholeAgain = parts == PartsResult::Changed;
        if (parts == PartsResult::Refused) {
            std::int64_t now = -1;
            if (FtpGetFileTimeA(lane.connection, d.remotePath, &now) && now >= 0 && now != d.remoteTime) {
                d.remoteTime = now;
                d.wholeAgain = true;
            }
        }
        lane.host->logLine(
            d.wholeAgain ? kChangedWhileArriving
                         : QStringLiteral(" > The file could not be fetched in parts; over one connection then."));
        m_meter.skip(-m_partsBytes);
        if (!d.part.open(d.part.path(), 0))
            return writeFailure(lane, d, d.part.error(), nullptr);
        break;
    }
    return std::nullopt;
}

std::optional<TransferRun::Outcome> TransferRun::fetchWhole(Lane& lane, Download& d)
{
    const int tries = int(transferRetryPauses().size()) + 1;
    for (int attempt = 0; attempt < tries && !d.done && !d.inParts; ++attempt) {
        if (attempt > 0) {
            const QString line = QStringLiteral(" > Data transfer broke off at byte %1; trying again (%2 of %3)...")
                                     .arg(d.part.size())
                                     .arg(attempt)
                                     .arg(tries - 1);
            if (!waitToRetry(lane, line, attempt)) {
                return downloadCancelled(lane, d);
            }
            d.offset = d.part.size();
        }
        if (auto end = openDownload(lane, d, attempt))
            return end;
        if (!lane.file)
            continue;
        m_meter.fileTimingStart();
        if (!d.counted) {
            m_meter.skip(d.offset);
            d.counted = true;
        }
        bool broke = false;
        if (auto end = readDownload(lane, d, broke))
            return end;
        if (broke) {
            if (!d.part.open(d.part.path(), d.part.size()))
                return writeFailure(lane, d, d.part.error(), nullptr);
            continue;
        }
        // The length the server gave as the data started (a whole file's only).
        std::int64_t length = -1;
        if (d.offset == 0 && FtpGetOpenFileLength(lane.file, &length))
            d.announced = length;
        bool again = false;
        if (auto end = checkUnchanged(lane, d, again))
            return end;
        if (again) {
            attempt = -1;
            continue;
        }
        d.done = true;
    }
    return std::nullopt;
}

std::optional<TransferRun::Outcome> TransferRun::openDownload(Lane& lane, Download& d, int attempt)
{
    lane.file = FtpOpenFileAtA(lane.connection, d.remotePath, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, d.offset);
    if (lane.host->cancelRequested() || cancelSeen()) {
        return downloadCancelled(lane, d);
    }
    if (lane.file || attempt != 0)
        return std::nullopt;
    if (d.offset > 0) {
        // The server would not continue there: start over.
        lane.host->logLine(QStringLiteral(" > The server did not continue at byte %1; starting over.").arg(d.offset));
        if (!d.part.open(d.part.path(), 0))
            return writeFailure(lane, d, d.part.error(), nullptr);
        d.offset = 0;
        lane.file = FtpOpenFileAtA(lane.connection, d.remotePath, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
        if (lane.host->cancelRequested() || cancelSeen()) {
            return downloadCancelled(lane, d);
        }
    }
    if (lane.file)
        return std::nullopt;
    d.part.discard();
    lane.failReason = QStringLiteral("the server refused to send the file");
    lane.host->showMessage(QStringLiteral("Can't open file path!"), true, QStringLiteral("Problém s URL"));
    lane.host->logLine(QStringLiteral(" > Can't open file path! Request canceled!"));
    return Outcome::Stop;
}

std::optional<TransferRun::Outcome> TransferRun::readDownload(Lane& lane, Download& d, bool& broke)
{
    char buffer[kBlockSize];
    while (true) {
        DWORD n = 0;
        const bool ok = InternetReadFile(lane.file, buffer, kBlockSize, &n);
        if (lane.host->cancelRequested() || cancelSeen()) {
            return downloadCancelled(lane, d);
        }
        if (!ok) {
            abandonFile(lane);
            if (!d.part.keep())
                return writeFailure(lane, d, d.part.error(), &d.part);
            broke = true;
            return std::nullopt;
        }
        if (!d.part.write(buffer, n))
            return writeFailure(lane, d, d.part.error(), &d.part);
        countBlock(n);
        if (n < kBlockSize)
            return std::nullopt;
    }
}

std::optional<TransferRun::Outcome> TransferRun::checkUnchanged(Lane& lane, Download& d, bool& again)
{
    if (d.offset <= 0 || d.remoteTime < 0)
        return std::nullopt;
    // Bytes continued at an offset are those of the file the server has now: when it was
    // replaced since the first of them came, the two would mix. Its time tells, and such a
    // file comes again from its start, once.
    InternetCloseHandle(lane.file);
    lane.file = nullptr;
    std::int64_t now = -1;
    if (FtpGetFileTimeA(lane.connection, d.remotePath, &now) && now == d.remoteTime)
        return std::nullopt;
    if (d.wholeAgain) {
        d.part.discard();
        lane.failReason = QStringLiteral("the file changed on the server while it arrived");
        lane.host->logLine(QStringLiteral(" > The file changed on the server again! ") + kLocalLeftAsItWas);
        return Outcome::Failed;
    }
    lane.host->logLine(kChangedWhileArriving);
    d.wholeAgain = true;
    if (now >= 0)
        d.remoteTime = now; // else the old time: a change not seen now fails the file, never mixes
    m_meter.skip(-d.part.size());
    d.counted = false;
    if (!d.part.open(d.part.path(), 0))
        return writeFailure(lane, d, d.part.error(), nullptr);
    d.offset = 0;
    again = true;
    return std::nullopt;
}

TransferRun::Outcome TransferRun::downloadBrokeOff(Lane& lane, Download& d)
{
    // What arrived stays in the partial file for the next try; the target is untouched.
    if (d.resumable && !d.inParts && !d.wholeAgain) {
        d.part.keep();
        m_leftovers.kept(folderPart(d.localPath), d.part.path());
    } else {
        d.part.discard();
    }
    lane.failReason = QStringLiteral("the transfer broke off");
    if (!d.item.fromFolder)
        lane.host->showMessage(QStringLiteral("The download of %1 broke off before the end of the data. %2")
                                   .arg(quoted(displayName(baseName(d.remotePath))), kLocalLeftAsItWas),
                               true,
                               QString());
    lane.host->logLine(QStringLiteral(" > Data transfer broke off! ") + kLocalLeftAsItWas);
    return Outcome::Failed;
}

TransferRun::Outcome TransferRun::finishDownload(Lane& lane, Download& d)
{
    // Checks before the file takes the target's place.
    if (!d.part.finish())
        return writeFailure(lane, d, d.part.error(), &d.part);
    if (d.announced >= 0) {
        d.remoteSize = d.announced;
    } else if (d.remoteSize >= 0 && d.part.size() != d.remoteSize) {
        // The listing's size may be older than the file: the server's size now decides.
        std::int64_t now = -1;
        if (FtpGetFileSizeA(lane.connection, d.remotePath, &now))
            d.remoteSize = now;
    }
    if (d.remoteSize >= 0 && d.part.size() != d.remoteSize) {
        // Told before the file goes: how much arrived, and that it is not the server's size.
        const std::int64_t arrived = d.part.size();
        d.part.discard();
        lane.failReason =
            arrived > d.remoteSize
                ? QStringLiteral("%1 bytes arrived, more than the %2 bytes the server gives as the file's size; the "
                                 "file was refused")
                      .arg(arrived)
                      .arg(d.remoteSize)
                : QStringLiteral("only %1 of the %2 bytes the server gives as the file's size arrived; the file was "
                                 "refused")
                      .arg(arrived)
                      .arg(d.remoteSize);
        lane.host->logLine(QStringLiteral(" > Size check failed: %1! %2").arg(lane.failReason, kLocalLeftAsItWas));
        return Outcome::Failed;
    }
    QString hashFailure;
    if (!checkHash(lane, d.remotePath, d.part.path(), hashFailure, d.part.fd())) {
        d.part.discard();
        lane.failReason = hashFailure;
        if (!d.item.fromFolder)
            lane.host->showMessage(
                QStringLiteral("The download of %1 does not match the server's copy (%2). %3")
                    .arg(quoted(displayName(baseName(d.remotePath))), hashFailure, kLocalLeftAsItWas),
                true,
                QString());
        lane.host->logLine(QStringLiteral(" > Hash check failed: %1! %2").arg(hashFailure, kLocalLeftAsItWas));
        return Outcome::Failed;
    }
    if (!d.part.commit(d.localPath, d.remoteTime))
        return writeFailure(lane, d, d.part.error(), &d.part);
    lane.host->logLine(QStringLiteral(" > OK"));
    return Outcome::Moved;
}

} // namespace larkspan
