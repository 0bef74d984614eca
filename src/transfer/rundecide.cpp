// The decisions of a run: an existing target asked about or decided by the preset, the answer
// kept for the rest of the run, what each answer means for a download and an upload, and the
// pause before a new try.

#include "transfer/transferrun.h"

#include "browse/presentation.h"
#include "transfer/runmovers.h"
#include "transfer/runsupport.h"

#include <cerrno>

namespace larkspan
{

using namespace runsupport;

// Takes the first source that has an answer: one kept for the rest of the run, then the preset for
// the question's direction, then the user. False is returned only for a cancel given at the
// question; a Skip is an ordinary answer and returns true.
bool TransferRun::decide(Lane& lane, const ReplaceQuestion& question, ReplaceDecision& decision)
{
    if (m_rest) {
        decision = *m_rest;
    } else {
        const TransferPreferences& prefs = transferPreferences();
        const ReplaceAnswer preset = question.direction == TransferDirection::Download ? prefs.download : prefs.upload;
        if (preset != ReplaceAnswer::Ask) {
            // The empty name matters for a Rename preset: it makes the step at the end take the
            // question's proposed name.
            decision = ReplaceDecision{preset, false, false, {}};
        } else {
            // While the question is open, no other file is started in its folder; files elsewhere
            // go on. A question that waited for another one takes that one's "apply to the rest",
            // and after a Cancel none is shown.
            const QByteArray folder = folderPart(question.target.path);
            // A count, not a flag, since several lanes may have a question open for the same
            // folder; the folder is released when the last one is answered.
            ++m_held[folder];
            lane.host->showNow();
            inet::LaneSet::onMain([&] {
                if (m_cancelled || m_host.cancelRequested()) {
                    // The cancel flag makes this function return false below, so the Skip in it is
                    // not acted on.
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

// The attempt counts from 1 and must not exceed the number of pauses: attempt 1 waits for entry 0.
// A false return means the wait was ended early, which fetchWhole treats as a cancel.
bool TransferRun::waitToRetry(Lane& lane, const QString& line, int attempt)
{
    lane.host->logLine(line);
    lane.host->showNow();
    return lane.host->pause(transferRetryPauses()[std::size_t(attempt - 1)]);
}

// An empty result means go on, with the choice left in d (a new localPath, or resumeTarget); an
// outcome ends this file. It runs before openPartial, so no ending here has a partial file to
// discard.
std::optional<TransferRun::Outcome> TransferRun::decideDownloadTarget(Lane& lane, Download& d)
{
    // Looked up through the folder already opened, so the answer is about the same folder the data
    // will be written in.
    const LocalStat existing = localStatAt(d.folder.fd(), baseName(d.localPath));
    // A folder cannot be replaced by a file, so this fails without a question, whatever the
    // preset.
    if (existing.exists && existing.folder)
        return writeFailure(lane, d, EISDIR, nullptr);
    if (!existing.exists)
        return std::nullopt;
    ReplaceQuestion q;
    q.direction = TransferDirection::Download;
    q.source = {d.remotePath, d.remoteSize >= 0 ? d.remoteSize : d.item.size, d.remoteTime};
    q.target = {d.localPath, existing.size, existing.modified};
    // With 1000 bytes on the server, a local file of 400 can be continued and one of 1000 cannot.
    // An unknown, negative size never offers it.
    q.resumeOffered = existing.regular && q.source.size > existing.size;
    q.proposedName = freeName(baseName(d.localPath),
                              [&](const QByteArray& name) { return localStatAt(d.folder.fd(), name).exists; });
    ReplaceDecision decision;
    if (!decide(lane, q, decision))
        return cancelled(lane, kLocalLeftAsItWas);
    switch (decision.answer) {
    case ReplaceAnswer::Overwrite:
    case ReplaceAnswer::Ask:
        break;
    case ReplaceAnswer::OverwriteIfNewer:
        // Equal times count as not newer and skip the file. When either time is unknown the
        // comparison is passed over and the file is overwritten.
        if (d.remoteTime >= 0 && existing.modified >= 0 && d.remoteTime <= existing.modified) {
            lane.host->logLine(QStringLiteral(" > Skipped: the local file is not older."));
            return Outcome::Skipped;
        }
        break;
    case ReplaceAnswer::Resume:
        // A preset or a kept answer can be Resume for a file where it was not offered, so it is
        // checked again here.
        if (!q.resumeOffered) {
            lane.host->logLine(QStringLiteral(" > Skipped: the local file is not smaller."));
            return Outcome::Skipped;
        }
        // openPartial then copies the existing file into the partial one and continues from its
        // size: 400 local bytes give offset 400. The target itself stays as it is until the
        // commit.
        d.resumeTarget = true;
        break;
    case ReplaceAnswer::Rename:
        d.localPath = folderPart(d.localPath) + decision.newName;
        // A typed name has to stay inside the opened folder, hence no slash, and must be free
        // there, as no second question is asked.
        if (decision.newName.isEmpty() || decision.newName.contains('/') ||
            localStatAt(d.folder.fd(), decision.newName).exists) {
            lane.host->logLine(QStringLiteral(" > Skipped: the new name is taken or not a name."));
            return Outcome::Skipped;
        }
        lane.host->logLine(QStringLiteral(" > Downloading as: ") + displayName(d.localPath));
        break;
    case ReplaceAnswer::Skip:
        lane.host->logLine(QStringLiteral(" > Skipped: the local file exists."));
        return Outcome::Skipped;
    }
    return std::nullopt;
}

// The counterpart for uploads, with the same meaning of the result. The remote size and time in u
// must be filled in beforehand, since they are not asked for here.
std::optional<TransferRun::Outcome> TransferRun::decideUploadTarget(Lane& lane, Upload& u)
{
    ReplaceQuestion q;
    q.direction = TransferDirection::Upload;
    q.source = {u.localPath, u.length, u.source.modified()};
    q.target = {u.remotePath, u.remoteSize, u.remoteTime};
    q.resumeOffered = u.remoteSize >= 0 && u.remoteSize < u.length;
    q.proposedName = freeName(baseName(u.remotePath), [&](const QByteArray& name) {
        // Only whether the name exists counts; the size and time are thrown away.
        std::int64_t s, t;
        return remoteFileInfo(lane.connection, folderPart(u.remotePath) + name, s, t);
    });
    ReplaceDecision decision;
    if (!decide(lane, q, decision))
        return cancelled(lane, kServerLeftAsItWas);
    switch (decision.answer) {
    case ReplaceAnswer::Overwrite:
    case ReplaceAnswer::Ask:
        break;
    case ReplaceAnswer::OverwriteIfNewer:
        // A tie skips here too, and an unknown time on the server lets the upload overwrite.
        if (u.remoteTime >= 0 && u.source.modified() <= u.remoteTime) {
            lane.host->logLine(QStringLiteral(" > Skipped: the file on the server is not older."));
            return Outcome::Skipped;
        }
        break;
    case ReplaceAnswer::Resume:
        if (!q.resumeOffered) {
            lane.host->logLine(QStringLiteral(" > Skipped: the file on the server is not smaller."));
            return Outcome::Skipped;
        }
        u.appendToTarget = true;
        // With 400 of 1000 bytes on the server, the offset becomes 400. Unlike a download, this
        // continues the target itself and not a copy.
        u.offset = u.remoteSize;
        lane.host->logLine(QStringLiteral(" > Resuming at byte %1.").arg(u.offset));
        break;
    case ReplaceAnswer::Rename: {
        std::int64_t s, t;
        u.remotePath = folderPart(u.remotePath) + decision.newName;
        if (decision.newName.isEmpty() || decision.newName.contains('/') ||
            remoteFileInfo(lane.connection, u.remotePath, s, t)) {
            lane.host->logLine(QStringLiteral(" > Skipped: the new name is taken or not a name."));
            return Outcome::Skipped;
        }
        lane.host->logLine(QStringLiteral(" > Uploading as: ") + displayName(u.remotePath));
        // The new name was just found to be free, so there is no longer a file to replace.
        u.replacing = false;
        break;
    }
    case ReplaceAnswer::Skip:
        lane.host->logLine(QStringLiteral(" > Skipped: the file exists on the server."));
        return Outcome::Skipped;
    }
    return std::nullopt;
}

} // namespace larkspan
