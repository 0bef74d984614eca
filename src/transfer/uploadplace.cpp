// An uploaded file taking its place on the server: the old file's mode carried over to the new
// one, the renames that put it in place, and what is done when the connection breaks between
// them.
//
// Where the server's rename replaces an existing name (FTP) one rename does it. An SFTP server's
// rename does not (and libcurl 7.88 with libssh2 1.10 can send neither the overwrite flag that
// SFTP version 3 lacks nor the "posix-rename@openssh.com" extension), so the old file goes aside
// under a hidden name first, the new one takes its name, and the old one is removed. When a step
// fails, what the server has under the three names decides the next step: the new file into
// place when it is whole, else the old one back. A server that cannot be reached then is asked
// again after the pauses of a new try, before the lane's next file, and at the end of the run.

#include "transfer/transferrun.h"

#include "browse/presentation.h"
#include "transfer/runsupport.h"

#include <algorithm>

namespace larkspan
{

namespace
{

// What the server has under one name.
struct Presence
{
    bool known = false; ///< false: the server could not be asked
    bool there = false;
    std::int64_t size = -1;
};

Presence presence(HINTERNET connection, const QByteArray& path)
{
    Presence p;
    if (FtpGetFileSizeA(connection, path, &p.size)) {
        p.known = p.there = true;
        return p;
    }
    // A refusal is a missing file; anything else (no connection, no login) leaves it unknown.
    p.known = InternetGetLastError() == ERROR_INTERNET_EXTENDED_ERROR;
    p.size = -1;
    return p;
}

} // namespace

bool TransferRun::remoteMode(Lane& lane, const QByteArray& path, DWORD& mode)
{
    // Over SFTP only a folder's listing tells a mode: it is read once for the files of a folder
    // (a few folders are kept: the files of a walk go folder by folder).
    QByteArray protection;
    if (!InternetQueryProtection(lane.connection, protection) || protection != "SSH")
        return FtpGetFileModeA(lane.connection, path, &mode);
    const QByteArray folder = folderPart(path);
    auto known = m_remoteModes.constFind(folder);
    if (known == m_remoteModes.constEnd()) {
        QHash<QByteArray, int> modes;
        if (!FtpGetFolderModesA(lane.connection, folder, modes))
            return false;
        if (m_remoteModes.size() >= 8)
            m_remoteModes.clear();
        known = m_remoteModes.insert(folder, std::move(modes));
    }
    const auto found = known->constFind(baseName(path));
    if (found == known->constEnd() || found.value() < 0)
        return FtpGetFileModeA(lane.connection, path, &mode); // not listed then: asked alone
    mode = DWORD(found.value());
    return true;
}

TransferRun::Carried
TransferRun::carryMode(Lane& lane, const QByteArray& target, const QByteArray& temporary, int& oldMode)
{
    // A file renamed over the target would have the server's mode for new files: a private file
    // could become readable to all, a program lose its execute bits. The temporary file is made
    // empty first and given the old file's mode, so that the data never lies in a file more open
    // than the old one; a plain overwrite keeps the mode where that cannot be done.
    const auto refused = [] {
        const DWORD error = InternetGetLastError();
        return error == ERROR_INTERNET_EXTENDED_ERROR || error == ERROR_NOT_SUPPORTED;
    };
    DWORD mode = 0;
    const bool shown = remoteMode(lane, target, mode);
    if (!shown && !refused())
        return Carried::Unreachable;
    if (shown)
        oldMode = int(mode);
    if (!shown || m_noModeChange) {
        lane.host->logLine(QStringLiteral(" > The mode of the file on the server cannot be carried over; uploading "
                                          "straight to the target, which keeps it."));
        return Carried::Straight;
    }
    lane.file = FtpOpenFileAtA(lane.connection, temporary, GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0);
    const bool made = lane.file && InternetCloseHandle(lane.file);
    lane.file = nullptr;
    if (!made) {
        if (!refused())
            return Carried::Unreachable;
        lane.host->logLine(QStringLiteral(" > The server refused a temporary file; uploading straight to the target."));
        m_straightUploads = true;
        return Carried::Straight;
    }
    if (!FtpSetFileModeA(lane.connection, temporary, mode)) {
        const bool unreachable = !refused();
        removeRemote(lane, temporary);
        if (unreachable)
            return Carried::Unreachable;
        m_noModeChange = true;
        lane.host->logLine(QStringLiteral(" > The server cannot set the mode of a file; uploading straight to the "
                                          "target, which keeps its mode."));
        return Carried::Straight;
    }
    return Carried::Ready;
}

TransferRun::Swapped TransferRun::placeUpload(Lane& lane,
                                              const TransferItem& item,
                                              const QByteArray& temporary,
                                              const QByteArray& target,
                                              bool replacing,
                                              std::int64_t length)
{
    if (FtpRenameFileA(lane.connection, temporary, target))
        return Swapped::New;
    Swap swap{
        item, temporary, target, folderPart(target) + ".larkspan-" + runsupport::randomTag() + ".old", length, false};
    // A server whose rename does not replace (SFTP): the old file goes aside first and is removed
    // only once the new one is in place.
    if (replacing && FtpRenameFileA(lane.connection, target, swap.aside) &&
        FtpRenameFileA(lane.connection, temporary, target) && FtpDeleteFileA(lane.connection, swap.aside))
        return Swapped::New;

    // A step failed: a refusal, or a break of the connection before or after the server did it.
    const std::vector<int>& pauses = transferRetryPauses();
    Swapped result = settleSwap(lane, swap);
    for (std::size_t attempt = 0; result == Swapped::Pending && attempt < pauses.size(); ++attempt) {
        lane.host->logLine(QStringLiteral(" > The connection broke while the file was put in place; trying again "
                                          "(%1 of %2)...")
                               .arg(attempt + 1)
                               .arg(pauses.size()));
        lane.host->showNow();
        if (!lane.host->pause(pauses[attempt]))
            break;
        result = settleSwap(lane, swap);
    }
    if (result == Swapped::Pending)
        m_pendingSwaps.push_back(swap);
    if (result != Swapped::New && result != Swapped::Refused)
        lane.failReason = swapFailure(result, swap);
    return result;
}

TransferRun::Swapped TransferRun::settleSwap(Lane& lane, const Swap& swap)
{
    HINTERNET c = lane.connection;
    int failures = 0;
    // Bounded: each step renames or removes one name, or ends; a step that fails twice ends.
    for (int step = 0; step < 8; ++step) {
        // The first name the server cannot be asked about ends the step: one wait, not three.
        const Presence temp = presence(c, swap.temporary);
        if (!temp.known)
            return Swapped::Pending;
        const Presence target = presence(c, swap.target);
        if (!target.known)
            return Swapped::Pending;
        const Presence aside = presence(c, swap.aside);
        if (!aside.known)
            return Swapped::Pending;
        const bool whole = temp.there && temp.size == swap.length;
        bool done = false;
        if (!target.there && whole) {
            done = FtpRenameFileA(c, swap.temporary, swap.target); // the new file into place
        } else if (!target.there && aside.there) {
            // The new file is not whole: the old one back.
            if (FtpRenameFileA(c, swap.aside, swap.target)) {
                if (temp.there)
                    FtpDeleteFileA(c, swap.temporary);
                return Swapped::Old;
            }
        } else if (!target.there) {
            return Swapped::Stuck; // neither file is there to put in place
        } else if (whole && !aside.there) {
            done = FtpRenameFileA(c, swap.target, swap.aside); // the old file aside first
        } else if (whole) {
            // Another file took the target's name meanwhile: it stays, and so does the old one.
            FtpDeleteFileA(c, swap.temporary);
            return Swapped::Stuck;
        } else if (temp.there) {
            // The old file is under its name still; the new one is not whole.
            FtpDeleteFileA(c, swap.temporary);
            return aside.there ? Swapped::Stuck : Swapped::Old;
        } else {
            // The new file took the target's name: the old one goes.
            if (aside.there && !FtpDeleteFileA(c, swap.aside))
                lane.host->logLine(
                    QStringLiteral(" > The old file stays on the server as %1.").arg(displayName(swap.aside)));
            return Swapped::New;
        }
        // Refused twice: with the old file not aside, nothing of the user's was moved.
        if (!done && ++failures >= 2)
            return aside.there ? Swapped::Stuck : Swapped::Refused;
    }
    return Swapped::Stuck;
}

QString TransferRun::swapFailure(Swapped result, const Swap& swap)
{
    const QString aside = displayName(swap.aside);
    switch (result) {
    case Swapped::Old:
        return QStringLiteral("the connection broke while the file was put in place; the old file was put back");
    case Swapped::Pending:
        return QStringLiteral("the connection broke while the file was put in place; unless it is under its name, "
                              "the old file is on the server as %1")
            .arg(aside);
    case Swapped::Stuck:
        return QStringLiteral("the server would not put the file in place; the old file is on the server as %1")
            .arg(aside);
    case Swapped::New:
    case Swapped::Refused:
        break;
    }
    return {};
}

void TransferRun::settlePending(Lane& lane)
{
    for (std::size_t i = 0; i < m_pendingSwaps.size(); ++i) {
        if (m_pendingSwaps[i].busy)
            continue; // another lane is at it
        m_pendingSwaps[i].busy = true;
        const Swap swap = m_pendingSwaps[i];
        const Swapped result = settleSwap(lane, swap);
        // The list may have changed while the server was asked (other lanes went on).
        const auto it = std::find_if(
            m_pendingSwaps.begin(), m_pendingSwaps.end(), [&](const Swap& s) { return s.aside == swap.aside; });
        if (it == m_pendingSwaps.end())
            continue;
        if (result == Swapped::Pending) {
            it->busy = false;
            continue;
        }
        m_pendingSwaps.erase(it);
        --i;
        const auto failed = std::find_if(
            m_summary.failed.begin(), m_summary.failed.end(), [&](const auto& f) { return f.item == swap.item; });
        if (result == Swapped::New) {
            lane.host->logLine(QStringLiteral(" > The new file is in place now: ") + displayName(swap.target));
            if (failed != m_summary.failed.end())
                m_summary.failed.erase(failed);
            const auto left = std::find(m_summary.left.begin(), m_summary.left.end(), swap.item);
            if (left != m_summary.left.end())
                m_summary.left.erase(left);
            ++m_summary.moved;
        } else {
            if (result == Swapped::Old)
                lane.host->logLine(QStringLiteral(" > The old file is in place again: ") + displayName(swap.target));
            if (failed != m_summary.failed.end())
                failed->reason = swapFailure(result, swap);
        }
    }
}

} // namespace larkspan
