/*
 * Holds the adjustable limits of a transfer run and the small helpers its steps share: splitting
 * paths, examining and hashing local files, shortening time limits and wording the summary. Each
 * limit lives in a function-local static that is handed out by reference; the public getters and
 * setters at the end go through that same reference, so a new value counts from the next read.
 * Nothing here locks those values. The helpers for local files report failure through their
 * result, as an empty hash or a LocalStat with `exists` false, and not by throwing.
 */
#include "transfer/runsupport.h"

#include "browse/presentation.h"
#include "transfer/localfile.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace larkspan
{

namespace runsupport
{

const QString kLocalLeftAsItWas = QStringLiteral("The local file was left as it was.");
const QString kServerCopyIncomplete = QStringLiteral("The copy on the server may be incomplete.");
const QString kNotStoredLog = QStringLiteral(" > Nastala chyba pøi pøevodu dat! Požadavek stornován!");
const QString kChangedWhileArriving =
    QStringLiteral(" > The file changed on the server while it arrived; fetching it whole again over one connection.");
const QString kServerLeftAsItWas = QStringLiteral("The file on the server was left as it was.");
const QString kNoFurtherFile = QStringLiteral("No further file was tried.");

// The static is built on the first call, so a setter may run before anything else has read the
// limit.
int& depthLimit()
{
    static int levels = 512;
    return levels;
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

// The size check keeps the root: "/a//" becomes "/a", but "/" stays "/" and never turns into an
// empty path.
QByteArray withoutSlash(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// Base 36 keeps the tag to digits and lower-case letters, at most 13 of them for 64 bits, so it
// fits into a file name.
QByteArray randomTag()
{
    return QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

LocalStat statOf(int result, const struct stat& st)
{
    LocalStat s;
    // After a failed call `st` holds nothing usable, so it is not read; sizes and times stay -1,
    // whatever the error was.
    if (result != 0)
        return s;
    s.exists = true;
    s.regular = S_ISREG(st.st_mode);
    s.folder = S_ISDIR(st.st_mode);
    s.size = st.st_size;
    s.modified = st.st_mtim.tv_sec;
    return s;
}

QString folderErrorText(int error)
{
    return error == ELOOP ? QStringLiteral("a symbolic link or other non-folder has its name or lies in its path")
                          : systemErrorText(error);
}

LocalStat localStatAt(int folder, const QByteArray& name)
{
    // Without following links, a symbolic link exists but is neither regular nor a folder.
    struct stat st;
    const int result = ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW);
    return statOf(result, st);
}

// An empty result means a read error; an empty file still gives the hash of no bytes.
QByteArray localHash(int fd, QCryptographicHash::Algorithm algorithm)
{
    QCryptographicHash hash(algorithm);
    std::vector<char> buffer(256 * 1024);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n == 0)
            break;
        if (n < 0) {
            // A signal interrupted the read before any data came: the same offset is read again.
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

ShortTimeouts::ShortTimeouts() : m_saved(InternetGetSettings())
{
    InternetSettings s = m_saved;
    // The smaller value wins, so a limit already below the clean-up's stays: 30000 ms becomes
    // 3000, 1000 ms is kept.
    s.connectTimeoutMs = std::min(s.connectTimeoutMs, kCleanupTimeoutMs);
    s.responseTimeoutMs = std::min(s.responseTimeoutMs, kCleanupTimeoutMs);
    s.stallTimeoutSeconds = std::min(s.stallTimeoutSeconds, kCleanupTimeoutMs / 1000);
    InternetSetSettings(s);
}

ShortTimeouts::~ShortTimeouts()
{
    InternetSetSettings(m_saved);
}

bool remoteFileInfo(HINTERNET connection, const QByteArray& path, std::int64_t& size, std::int64_t& modified)
{
    // Both are reset first, so that a caller's old values cannot pass for an answer when the call
    // fails.
    size = modified = -1;
    return FtpGetFileInfoA(connection, path, &size, &modified);
}

} // namespace runsupport

using namespace runsupport;

int transferDepthLimit()
{
    return depthLimit();
}

void setTransferDepthLimit(int levels)
{
    depthLimit() = levels;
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

// This refers to the live list, which fetchRange() holds while it works, so the pauses must not be
// replaced during a run. Three pauses mean four tries; an empty list means one.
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
    // With no slash lastIndexOf() gives -1, so mid(0) returns the whole name; for "/" the result
    // is empty.
    return trimmed.mid(trimmed.lastIndexOf('/') + 1);
}

// The result ends in a slash: "/a/b/" gives "/a/", "/b" gives "/", and a bare "b" gives "./".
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
        // With 25 failures, 20 are listed and the line "... and 5 more" ends the loop; with
        // exactly 20 it never appears.
        if (shown++ == kSummaryFailuresShown) {
            text +=
                QStringLiteral("\n... and %1 more (see the log).").arg(summary.failed.size() - kSummaryFailuresShown);
            break;
        }
        // Both values go into one arg() call, so a "%2" inside a file name is not taken for a
        // placeholder.
        text += QStringLiteral("\n%1: %2").arg(displayName(f.item.source), f.reason);
    }
    if (!summary.failed.empty())
        text += QStringLiteral("\nThe failed files stay in the queue; the start button tries them again.");
    return text;
}

} // namespace larkspan
