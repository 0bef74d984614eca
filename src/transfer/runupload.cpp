// An upload: the local file opened first, the existing target decided on, the data to a temporary
// name (continued after a break), the checks, and the file put in place (uploadplace.cpp).

#include "transfer/transferrun.h"

#include "browse/presentation.h"
#include "transfer/runmovers.h"
#include "transfer/runsupport.h"

namespace larkspan
{

using namespace runsupport;

void TransferRun::noteTls12Switch(Lane& lane, DWORD error)
{
    if (error == ERROR_INTERNET_TLS13_UPLOAD_BROKEN)
        lane.host->logLine(
            QStringLiteral(" > The server broke off the upload over TLS 1.3; TLS 1.2 is used with it from now on."));
}

TransferRun::Outcome TransferRun::upload(Lane& lane, const TransferItem& item, int index, int count)
{
    lane.host->fileStarted(index, count, item);
    Upload u(item);
    lane.host->logLine(QStringLiteral(" > Begining data transfer..."));
    lane.host->logText(QStringLiteral(" > Uploading from: ") + u.localShown + QStringLiteral(", to: ") +
                       displayName(u.remotePath) + QStringLiteral("\r\n"));

    // A local file that cannot be read ends the run. It is opened before the server is asked, so
    // that an existing remote file is never replaced by an empty one.
    if (!u.source.open(u.localPath))
        return readFailure(lane, u, false);
    u.length = u.source.length();

    // A folder this run has just created holds nothing: there is no target to ask about and no
    // server copy a broken upload could destroy, so the file goes straight to its name.
    u.intoNewFolder = m_createdRemote.contains(folderPart(u.remotePath));
    u.targetExists = !u.intoNewFolder && remoteFileInfo(lane.connection, u.remotePath, u.remoteSize, u.remoteTime);
    if (lane.host->cancelRequested())
        return cancelled(lane, kServerCopyIncomplete);
    u.replacing = u.targetExists;
    if (u.targetExists) {
        if (auto end = decideUploadTarget(lane, u))
            return *end;
    }
    if (auto end = prepareTemporary(lane, u))
        return *end;
    for (int pass = 0; pass < 2; ++pass) {
        u.destination = u.useTemporary ? u.temporary : u.remotePath;
        // What this run created on the server may be removed again; an old target never is.
        u.ownsDestination = u.useTemporary || !u.targetExists;
        if (auto end = sendUpload(lane, u))
            return *end;
        if (!u.opened) {
            if (auto end = uploadNotOpened(lane, u, pass))
                return *end;
            continue;
        }
        m_meter.fileEnd();
        if (u.stored)
            lane.host->progress(); // painted now and then, as after a download
        else
            lane.host->showNow();
        if (auto end = checkStored(lane, u))
            return *end;
        if (!u.useTemporary)
            break;
        const Swapped placed = placeUpload(lane, item, u.temporary, u.remotePath, u.replacing, u.length);
        if (placed == Swapped::New)
            break;
        if (auto end = uploadNotPlaced(lane, u, placed, pass))
            return *end;
    }
    lane.host->logLine(QStringLiteral(" > OK"));
    return Outcome::Moved;
}

TransferRun::Outcome TransferRun::readFailure(Lane& lane, Upload& u, bool remoteStarted)
{
    abandonFile(lane);
    const QString reason = systemErrorText(u.source.error());
    u.source.close();
    lane.host->showNow();
    QString text = QStringLiteral("Can't read the local file %1: %2.").arg(quoted(u.localShown), reason);
    if (remoteStarted)
        text += QLatin1Char(' ') + kServerCopyIncomplete;
    lane.failReason = reason;
    lane.host->showMessage(text, true, QString());
    lane.host->logLine(QStringLiteral(" > Can't read the local file: %1! Request canceled!").arg(reason));
    return Outcome::Stop;
}

std::optional<TransferRun::Outcome> TransferRun::prepareTemporary(Lane& lane, Upload& u)
{
    // The data goes to a temporary name in the target folder and replaces the target only once
    // the server has confirmed the whole file, so a transfer that breaks off never destroys the
    // server's copy. A server that refuses the temporary name (or its rename) gets the file
    // straight under its name.
    u.useTemporary = !u.appendToTarget && !m_straightUploads && !u.intoNewFolder;
    u.temporary = folderPart(u.remotePath) + ".larkspan-" + randomTag() + ".part";
    if (!u.useTemporary || !u.replacing)
        return std::nullopt;
    const Carried carried = carryMode(lane, u.remotePath, u.temporary, u.oldMode);
    u.useTemporary = carried == Carried::Ready;
    u.straightForMode = carried == Carried::Straight && !m_straightUploads;
    if (lane.host->cancelRequested() || cancelSeen()) {
        removeRemote(lane, u.temporary); // it may have been made before the Cancel
        return cancelled(lane, kServerLeftAsItWas);
    }
    if (carried == Carried::Unreachable) {
        lane.failReason = QStringLiteral("the connection to the server failed");
        lane.host->logLine(QStringLiteral(" > The connection to the server failed! The file on the server was "
                                          "left as it was."));
        return Outcome::Failed;
    }
    return std::nullopt;
}

TransferRun::Outcome TransferRun::uploadCancelled(Lane& lane, Upload& u, const QString& outcome)
{
    if (u.ownsDestination)
        removeRemote(lane, u.destination);
    return cancelled(lane, outcome);
}

std::optional<TransferRun::Outcome> TransferRun::sendUpload(Lane& lane, Upload& u)
{
    const int tries = int(transferRetryPauses().size()) + 1;
    u.stored = u.opened = u.openRefused = false;
    for (int attempt = 0; attempt < tries && !u.stored; ++attempt) {
        if (attempt > 0) {
            const QString line =
                QStringLiteral(" > Data transfer broke off; trying again (%1 of %2)...").arg(attempt).arg(tries - 1);
            if (!waitToRetry(lane, line, attempt))
                return uploadCancelled(lane, u, kServerCopyIncomplete);
            // Continue after what the server has, when it tells.
            std::int64_t has = -1, time = -1;
            if (remoteFileInfo(lane.connection, u.destination, has, time) && has >= (u.appendToTarget ? u.offset : 0) &&
                has <= u.length)
                u.offset = has;
            else
                u.offset = u.appendToTarget ? u.offset : 0;
        }
        if (!u.source.seek(u.offset))
            return readFailure(lane, u, false);
        lane.file = FtpOpenFileAtA(lane.connection, u.destination, GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, u.offset);
        if (lane.host->cancelRequested() || cancelSeen())
            return uploadCancelled(lane, u, kServerCopyIncomplete);
        if (!lane.file) {
            u.openRefused = InternetGetLastError() == ERROR_INTERNET_EXTENDED_ERROR;
            if (!u.opened && attempt == 0)
                break;
            continue;
        }
        u.opened = true;
        m_meter.fileTimingStart();
        m_meter.skip(u.offset - u.counted);
        u.counted = u.offset;
        bool allWritten = true;
        if (auto end = writeUpload(lane, u, allWritten))
            return end;
        // The server confirms the file only when the upload is closed: a failure can show there.
        if (allWritten && lane.file) {
            u.stored = InternetCloseHandle(lane.file);
            if (!u.stored)
                noteTls12Switch(lane, InternetGetLastError());
            lane.file = nullptr;
            if (lane.host->cancelRequested() || cancelSeen())
                return uploadCancelled(lane, u, kServerCopyIncomplete);
        } else {
            abandonFile(lane);
        }
    }
    return std::nullopt;
}

std::optional<TransferRun::Outcome> TransferRun::writeUpload(Lane& lane, Upload& u, bool& allWritten)
{
    std::vector<char> buffer(std::size_t(std::min<std::int64_t>(kUploadBlockSize, std::max<std::int64_t>(u.length, 1))));
    do {
        const std::int64_t n = u.source.read(buffer.data(), buffer.size());
        if (n < 0) {
            if (u.ownsDestination)
                removeRemote(lane, u.destination);
            return readFailure(lane, u, true);
        }
        DWORD written = 0;
        const bool ok = InternetWriteFile(lane.file, buffer.data(), DWORD(n), &written);
        if (lane.host->cancelRequested() || cancelSeen())
            return uploadCancelled(lane, u, u.useTemporary ? kServerLeftAsItWas : kServerCopyIncomplete);
        if (!ok) {
            noteTls12Switch(lane, InternetGetLastError());
            allWritten = false;
            return std::nullopt;
        }
        countBlock(n);
        u.counted += n;
    } while (u.source.offset() < u.length);
    return std::nullopt;
}

std::optional<TransferRun::Outcome> TransferRun::uploadNotOpened(Lane& lane, Upload& u, int pass)
{
    // A server that could not be reached refused nothing: the protection stays on.
    if (u.useTemporary && pass == 0 && u.openRefused) {
        lane.host->logLine(QStringLiteral(" > The server refused a temporary file; uploading straight to the target."));
        u.useTemporary = false;
        m_straightUploads = true;
        return std::nullopt;
    }
    if (u.straightForMode && pass == 0 && u.openRefused) {
        // The server overwrites no file (vsftpd's anonymous users): a file anybody may
        // read goes through a temporary file, whose mode is the server's; any other is
        // left as it is rather than made readable.
        if (u.oldMode >= 0 && (u.oldMode & 044) == 044) {
            lane.host->logLine(QStringLiteral(" > The server refused to overwrite the file; uploading through a "
                                              "temporary file, which takes the server's mode instead of %1.")
                                   .arg(u.oldMode, 3, 8, QLatin1Char('0')));
            u.useTemporary = true;
            return std::nullopt;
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

std::optional<TransferRun::Outcome> TransferRun::checkStored(Lane& lane, Upload& u)
{
    if (!u.stored) {
        if (u.ownsDestination)
            removeRemote(lane, u.destination);
        lane.failReason = QStringLiteral("the transfer failed");
        if (!u.item.fromFolder)
            lane.host->showMessage(QStringLiteral("The file %1 was not stored on the server: the transfer failed.")
                                       .arg(quoted(displayName(baseName(u.localPath)))),
                                   true,
                                   QString());
        lane.host->logLine(kNotStoredLog);
        return Outcome::Failed;
    }

    // Checks before the file takes the target's place.
    std::int64_t storedSize = -1;
    if (FtpGetFileSizeA(lane.connection, u.destination, &storedSize) && storedSize != u.length) {
        if (u.ownsDestination)
            removeRemote(lane, u.destination);
        lane.failReason = QStringLiteral("the server has %1 bytes of %2").arg(storedSize).arg(u.length);
        lane.host->logLine(QStringLiteral(" > Size check failed: %1!").arg(lane.failReason));
        return Outcome::Failed;
    }
    QString hashFailure;
    if (!checkHash(lane, u.destination, u.localPath, hashFailure)) {
        if (u.ownsDestination)
            removeRemote(lane, u.destination);
        lane.failReason = hashFailure;
        if (!u.item.fromFolder)
            lane.host->showMessage(QStringLiteral("The upload of %1 does not match the local file (%2).")
                                       .arg(quoted(displayName(baseName(u.localPath))), hashFailure),
                                   true,
                                   QString());
        lane.host->logLine(QStringLiteral(" > Hash check failed: %1!").arg(hashFailure));
        return Outcome::Failed;
    }
    FtpSetFileTimeA(lane.connection, u.destination, u.source.modified());
    return std::nullopt;
}

std::optional<TransferRun::Outcome> TransferRun::uploadNotPlaced(Lane& lane, Upload& u, Swapped placed, int pass)
{
    if (placed != Swapped::Refused) {
        // The connection broke between the renames, or the server would not finish them:
        // nothing is sent again, and the summary tells where the old file is.
        lane.host->logLine(
            QStringLiteral(" > The file could not be put in place of the old one: %1!").arg(lane.failReason));
        return Outcome::Failed;
    }
    removeRemote(lane, u.temporary);
    if (pass > 0) {
        // It went through the temporary file because the server overwrites nothing.
        lane.failReason = QStringLiteral("the server refused to rename the temporary file");
        lane.host->logLine(QStringLiteral(" > The server refused to rename the temporary file! The file on the "
                                          "server was left as it was."));
        return Outcome::Failed;
    }
    lane.host->logLine(
        QStringLiteral(" > The server refused to rename the temporary file; uploading straight to the target."));
    u.useTemporary = false;
    m_straightUploads = true; // the rest of the run goes straight, not twice
    u.offset = 0;
    // The file is sent again: what the meter counted of it is taken back.
    m_meter.skip(-u.counted);
    u.counted = 0;
    return std::nullopt;
}

} // namespace larkspan
