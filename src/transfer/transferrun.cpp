/*
 * Carries out a queue of uploads and downloads over one server connection and returns a summary of
 * what was moved, skipped, failed or left. run() first lets expand() flatten folders into a work
 * list, then passes each entry to makeFolder, download or upload and acts on the Outcome: Failed
 * goes on with the next entry, Stop and Cancelled end the run. Data normally goes to a partial or
 * temporary file that takes the target's place after the size and hash checks. The open transfer
 * sits in m_file, which cancel() can close during a wait, so the code tests for a cancel before it
 * looks at a call's result.
 */
#include "transfer/transferrun.h"

#include "browse/presentation.h"
#include "transfer/localfile.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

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

// Also the end test of a download: a read that returns fewer bytes than this is taken as the last
// one.
constexpr DWORD kBlockSize = 1024;
// The chosen folder has depth 0, so folders down to depth 64 are read and one at depth 65 is not.
constexpr int kMaxDepth = 64;
constexpr int kCleanupTimeoutMs = 3000;
constexpr int kSummaryFailuresShown = 20;

const QString kLocalLeftAsItWas = QStringLiteral("The local file was left as it was.");
const QString kServerCopyIncomplete = QStringLiteral("The copy on the server may be incomplete.");
const QString kNotStoredLog = QStringLiteral(" > Nastala chyba pøi pøevodu dat! Požadavek stornován!");

// One list for the whole process. Its length sets the number of tries: three pauses mean one first
// try and three more.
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
    // An empty path becomes "/", as it does not end with a slash either.
    if (!folder.endsWith('/'))
        folder += '/';
    return folder;
}

QByteArray withoutSlash(QByteArray path)
{
    // The size test keeps the root: "/pub/site//" becomes "/pub/site", but "/" stays "/".
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// A random 64-bit number in base 36, at most 13 letters and digits, so it can go into a file name
// as it is.
QByteArray randomTag()
{
    return QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

// The defaults describe a path with nothing there; a size or time of -1 means unknown.
struct LocalStat
{
    bool exists = false;
    bool regular = false;
    bool folder = false;
    std::int64_t size = -1;
    std::int64_t modified = -1;
};

LocalStat localStat(const QByteArray& path)
{
    LocalStat s;
    struct stat st;
    // lstat looks at a link itself, not at what it points to. A link therefore exists but is
    // neither regular nor a folder, which keeps it from being offered for a resume or used as a
    // target folder.
    if (::lstat(path.constData(), &st) != 0)
        return s;
    s.exists = true;
    s.regular = S_ISREG(st.st_mode);
    s.folder = S_ISDIR(st.st_mode);
    s.size = st.st_size;
    s.modified = st.st_mtim.tv_sec;
    return s;
}

// "name (1).ext", "name (2).ext", ... : the first name for which `taken` is false.
template <typename Taken> QByteArray freeName(const QByteArray& name, Taken taken)
{
    const qsizetype dot = name.lastIndexOf('.');
    // A dot at the very start is part of the name, not an extension: "a.txt" gives "a (1).txt",
    // but ".profile" gives ".profile (1)". With several dots the last one counts: "a.tar.gz" gives
    // "a.tar (1).gz".
    const bool hasExtension = dot > 0;
    const QByteArray stem = hasExtension ? name.left(dot) : name;
    const QByteArray extension = hasExtension ? name.mid(dot) : QByteArray();
    // The search is bounded because `taken` may ask the server each time. After 999 taken names a
    // random tag is used without asking.
    for (int i = 1; i < 1000; ++i) {
        const QByteArray candidate = stem + " (" + QByteArray::number(i) + ")" + extension;
        if (!taken(candidate))
            return candidate;
    }
    return stem + " (" + randomTag() + ")" + extension;
}

// The hidden partial file of a download: found again for the same target name and the same
// remote size and time, so a later run (or a new start of the program) continues it. Partial
// files of another version of the remote file share the name part and are removed.
QByteArray partialPrefix(const QByteArray& target)
{
    // The hash gives a name part of fixed length, whatever the length or characters of the
    // target's name.
    const QByteArray nameHash = QCryptographicHash::hash(baseName(target), QCryptographicHash::Sha256).toHex().left(16);
    return folderPart(target) + ".larkspan-" + nameHash + "-";
}

QByteArray partialPath(const QByteArray& target, std::int64_t size, std::int64_t modified)
{
    // The colon keeps different pairs apart: size 12 with time 3 and size 1 with time 23 would
    // otherwise both read "123".
    const QByteArray version = QByteArray::number(size) + ':' + QByteArray::number(modified);
    return partialPrefix(target) + QCryptographicHash::hash(version, QCryptographicHash::Sha256).toHex().left(8) +
           ".part";
}

// Unlinks the partial files of this target except `keep`, the one that fits the present remote
// version. A folder that cannot be opened is passed over without an error.
void removeStalePartials(const QByteArray& target, const QByteArray& keep)
{
    const QByteArray prefix = partialPrefix(target);
    const QByteArray folder = folderPart(target);
    // readdir returns bare names, so the folder is cut off the prefix before comparing.
    const QByteArray namePrefix = prefix.mid(folder.size());
    DIR* d = ::opendir(folder.constData());
    if (!d)
        return;
    // The names are collected first and unlinked after closedir, since removing entries while a
    // folder is being read leaves it open what readdir returns next.
    std::vector<QByteArray> stale;
    for (int i = 0; i < 100000; ++i) {
        const dirent* e = ::readdir(d);
        if (!e)
            break;
        const QByteArray name(e->d_name);
        if (name.startsWith(namePrefix) && name.endsWith(".part") && folder + name != keep)
            stale.push_back(folder + name);
    }
    ::closedir(d);
    for (const QByteArray& path : stale)
        ::unlink(path.constData());
}

// Copies the local file `from` into `to` (created 0600), for a resume that continues a smaller
// existing target without writing into it.
bool copyLocal(const QByteArray& from, const QByteArray& to, int& error)
{
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = errno;
        return false;
    }
    // O_TRUNC drops what an earlier run left under this name, and O_NOFOLLOW makes the open fail
    // on a link instead of writing to the file it points to.
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        error = errno;
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            // A signal interrupted the read before any data came; the same read is tried again.
            if (errno == EINTR)
                continue;
            error = errno;
            ok = false;
            break;
        }
        // A short write counts as a failure as well. It need not set errno, so an errno of 0 is
        // reported as a full disk.
        if (::write(out, buffer, std::size_t(n)) != n) {
            error = errno ? errno : ENOSPC;
            ok = false;
            break;
        }
    }
    ::close(in);
    // Some file systems report a write error only at close. An error found earlier is kept, as it
    // is nearer to the cause.
    if (::close(out) != 0 && ok) {
        error = errno;
        ok = false;
    }
    // Half a copy must not stay: a later download would find it under the partial name and
    // continue from its end.
    if (!ok)
        ::unlink(to.constData());
    return ok;
}

// Returns lower-case hex, or an empty array when the file cannot be opened or read; checkHash
// counts that as a mismatch.
QByteArray localHash(const QByteArray& path, QCryptographicHash::Algorithm algorithm)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QCryptographicHash hash(algorithm);
    // The file is hashed piece by piece, so memory use does not grow with its size.
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return {};
        }
        hash.addData(QByteArrayView(buffer.data(), n));
    }
    ::close(fd);
    return hash.result().toHex();
}

// Sets shorter time limits for the clean-up after a Cancel or a failure, and puts the old ones
// back: a server that stopped answering must not hold the run.
class ShortTimeouts
{
public:
    // std::min only ever shortens a limit: a response limit of 30000 ms becomes 3000, one of 2000
    // stays. The stall limit is in seconds, hence the division to 3.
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
    // A copy would put the saved settings back a second time, at the end of its own life.
    ShortTimeouts(const ShortTimeouts&) = delete;
    ShortTimeouts& operator=(const ShortTimeouts&) = delete;

private:
    InternetSettings m_saved;
};

bool remoteFileInfo(HINTERNET connection, const QByteArray& path, std::int64_t& size, std::int64_t& modified)
{
    // Both are set to unknown first, so a value the call does not fill in reads as -1 and not as
    // something left from before.
    size = modified = -1;
    return FtpGetFileInfoA(connection, path, &size, &modified);
}

} // namespace

const std::vector<int>& transferRetryPauses()
{
    return retryPauses();
}

void setTransferRetryPauses(std::vector<int> pausesMs)
{
    // Not to be called during a transfer: download and upload hold a reference to this list and
    // work out the number of tries once, so a shorter list would be indexed past its end. An empty
    // list means a single try.
    retryPauses() = std::move(pausesMs);
}

// The last part of a path, also for a folder path: "/pub/site/" gives "site". The root gives an
// empty name, and a path without a slash is returned whole.
QByteArray baseName(const QByteArray& path)
{
    const QByteArray trimmed = withoutSlash(path);
    return trimmed.mid(trimmed.lastIndexOf('/') + 1);
}

// The path up to and including its last separator: "/pub/site/" gives "/pub/", and a bare "a.txt"
// gives "./". The slash at the end is relied on where names are appended and where m_createdRemote
// is searched.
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
        // The count is compared before it is raised, so 20 failures are listed in full and 23 give
        // 20 lines and "and 3 more".
        if (shown++ == kSummaryFailuresShown) {
            text += QStringLiteral("\n... and %1 more (see the log).").arg(summary.failed.size() - kSummaryFailuresShown);
            break;
        }
        text += QStringLiteral("\n%1: %2").arg(displayName(f.item.source), f.reason);
    }
    if (!summary.failed.empty())
        text += QStringLiteral("\nThe failed files stay in the queue; the start button tries them again.");
    return text;
}

// The host and the meter are held by reference and must outlive the run; the items are taken over.
TransferRun::TransferRun(HINTERNET connection, std::vector<TransferItem> items, TransferHost& host, ProgressMeter& meter)
    : m_connection(connection), m_items(std::move(items)), m_host(host), m_meter(meter)
{
}

void TransferRun::cancel()
{
    // Lets the code that was waiting tell a cancel from a broken connection, which it would
    // otherwise try again.
    m_cancelled = true;
    if (m_file) {
        // Closed from within the layer's wait: the transfer in progress ends at once, without
        // completing the file.
        InternetCloseHandle(m_file);
        m_file = nullptr;
    }
}

// Gives up the open transfer by an abort rather than a normal close, since a close would present
// an upload to the server as complete. Does nothing when no file is open, so failure paths can
// call it more than once.
void TransferRun::abandonFile()
{
    if (m_file) {
        InternetAbortFile(m_file);
        m_file = nullptr;
    }
}

// Counts the bytes in the meter for each block, but asks the host to paint only at every 64th one,
// which is 64 KB of full blocks. The block count runs on across files.
void TransferRun::countBlock(std::int64_t n)
{
    m_meter.block(n);
    // The figures are painted only now and then, not at every block.
    if ((++m_blocks & 63) == 0)
        m_host.progress();
}

// The common end of a cancelled step: gives up the open file before the message is shown, and
// returns Cancelled so that a caller can return the call itself. `outcome` tells the log what
// became of the target.
TransferRun::Outcome TransferRun::cancelled(const QString& outcome)
{
    abandonFile();
    m_host.logLine(QStringLiteral(" > Canceled! ") + outcome);
    m_host.showNow();
    m_host.showMessage(QStringLiteral("Opertion Canceled."), false, QString());
    return Outcome::Cancelled;
}

// Deletes a remote file this run wrote. The open transfer is given up first, because the delete is
// a new request on the same connection. The result is not looked at: callers go on in the same way
// if the file could not be removed.
void TransferRun::removeRemote(const QByteArray& path)
{
    abandonFile();
    // Lives to the end of the method, so the usual time limits return after the delete, however it
    // ends.
    const ShortTimeouts limits;
    m_host.setCleaning(true);
    FtpDeleteFileA(m_connection, path);
    m_host.setCleaning(false);
}

// ---------------------------------------------------------------------------------------------
// The run

RunSummary TransferRun::run(std::int64_t runTotal)
{
    m_summary = RunSummary();
    m_total = runTotal;
    std::vector<TransferItem> work;
    if (!expand(work)) {
        m_summary.cancelled = true;
        // The queue goes back as it was given, replacing what the walk may already have put into
        // `left`, so a later run walks the folders anew.
        m_summary.left = m_items;
        cancelled(QStringLiteral("No file was tried."));
        return m_summary;
    }
    // Comes after the expansion, because the walks add the sizes of the files they find to
    // m_total.
    m_host.runStarted(m_total);

    // Folders are left out, so a file's number and the count shown with it refer to files alone.
    int files = 0;
    for (const TransferItem& item : work)
        files += item.folder ? 0 : 1;
    int index = 0;
    for (std::size_t i = 0; i < work.size(); ++i) {
        const TransferItem& item = work[i];
        // Cleared for each entry, so a failure cannot show the reason of an earlier one.
        m_failReason.clear();
        Outcome outcome;
        if (item.folder) {
            outcome = makeFolder(item);
        } else {
            outcome = item.direction == TransferDirection::Download ? download(item, index, files)
                                                                     : upload(item, index, files);
            ++index;
        }
        if (outcome == Outcome::Moved && !item.folder)
            ++m_summary.moved;
        else if (outcome == Outcome::Skipped)
            ++m_summary.skipped;
        else if (outcome == Outcome::Failed) {
            // A failed entry goes into both lists: `failed` keeps the reason for the summary,
            // `left` keeps the entry for another run.
            m_summary.failed.push_back({item, m_failReason});
            m_summary.left.push_back(item);
        }
        if (outcome == Outcome::Moved && m_cancelled && i + 1 < work.size()) {
            // Cancel was pressed as a file ended.
            outcome = cancelled(QStringLiteral("No further file was tried."));
            // Steps past the file that was moved, so `left` starts with the one after it: with
            // five entries and a cancel as the third ends, i goes from 2 to 3 and the last two are
            // left. After the last entry there is nothing to stop, and the run counts as finished.
            ++i;
        }
        if (outcome == Outcome::Stop || outcome == Outcome::Cancelled) {
            (outcome == Outcome::Stop ? m_summary.stopped : m_summary.cancelled) = true;
            // The entry that ended the run is included and is not listed as failed. Entries that
            // failed before it are already in `left`, so the order of the queue is kept.
            m_summary.left.insert(m_summary.left.end(), work.begin() + std::ptrdiff_t(i), work.end());
            break;
        }
    }
    m_host.showNow();
    return m_summary;
}

// Replaces each chosen folder by an entry that makes it, followed by entries for what it holds.
// Returns false only on a cancel; a folder that cannot be read is recorded by the walk, and the
// rest of the queue goes on.
bool TransferRun::expand(std::vector<TransferItem>& work)
{
    for (const TransferItem& item : m_items) {
        if (m_host.cancelRequested() || m_cancelled)
            return false;
        // A makeOnly folder comes from an earlier walk, and its contents have entries of their
        // own. Walking it again would queue them twice.
        if (!item.folder || item.makeOnly) {
            work.push_back(item);
            continue;
        }
        TransferItem top = item;
        // The folder itself is made before anything in it, so the files find their target folder.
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

// Adds the folder's files to `work` and then goes into its subfolders, each one queued before its
// contents. Both paths must end with a slash, since names are appended to them. False means a
// cancel, a folder that could not be read or one too deep.
bool TransferRun::walkRemote(const QByteArray& folder, const QByteArray& localFolder, std::vector<TransferItem>& work,
                             int depth)
{
    m_host.logLine(QStringLiteral(" > Entering folder: ") + displayName(folder));
    if (depth > kMaxDepth)
        return false;
    std::vector<WIN32_FIND_DATAA> entries;
    WIN32_FIND_DATAA data;
    HINTERNET find = FtpFindFirstFileA(m_connection, folder + "*.*", &data, INTERNET_FLAG_RELOAD, 0);
    if (!find) {
        // An empty folder also gives no handle, but with this error code; it goes on with no
        // entries.
        if (InternetGetLastError() != ERROR_NO_MORE_FILES) {
            m_host.logLine(QStringLiteral(" > The folder could not be read: ") + quoted(displayName(folder)));
            // Kept with makeOnly false, so another run reads the folder again instead of merely
            // creating it.
            TransferItem failed{TransferDirection::Download, folder, localFolder, 0, true, false, true};
            m_summary.failed.push_back({failed, QStringLiteral("the folder could not be read")});
            m_summary.left.push_back(failed);
            return false;
        }
    } else {
        entries.push_back(data);
        for (int i = 0; i < 10000000 && InternetFindNextFileA(find, &data); ++i)
            entries.push_back(data);
        // The listing is read to its end and closed first, so no search is open when links are
        // looked up or subfolders are listed.
        InternetCloseHandle(find);
    }
    // Points into `entries`, which must not grow from here on, or the pointers would dangle.
    std::vector<const WIN32_FIND_DATAA*> folders;
    for (const WIN32_FIND_DATAA& e : entries) {
        const QByteArray remote = folder + e.cFileName;
        const QByteArray local = localFolder + e.cFileName;
        const bool isFolder = (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool isLink = (e.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        std::int64_t size = e.nFileSize;
        if (isLink) {
            // A link to a file is copied as that file; a link to a folder is never followed, so no
            // loop is possible.
            std::int64_t modified = -1;
            // For a link to a file, the lookup replaces the listed size with the one the server
            // reports for that path. A link to a folder is turned away without asking the server.
            if (isFolder || !remoteFileInfo(m_connection, remote, size, modified)) {
                // A cancel makes the lookup fail too, and must not be logged as a link that was
                // passed over.
                if (m_host.cancelRequested())
                    return false;
                m_host.logLine(QStringLiteral(" > Not following the link to a folder: ") + displayName(remote));
                continue;
            }
        } else if (isFolder) {
            folders.push_back(&e);
            continue;
        }
        // An unknown size of -1 is entered as 0; otherwise it would lower the run total.
        work.push_back({TransferDirection::Download, remote, local, std::max<std::int64_t>(size, 0), false, false, true});
        m_total += std::max<std::int64_t>(size, 0);
    }
    for (const WIN32_FIND_DATAA* e : folders) {
        if (m_host.cancelRequested())
            return false;
        const QByteArray remote = folder + e->cFileName + '/';
        const QByteArray local = localFolder + e->cFileName + '/';
        work.push_back({TransferDirection::Download, withoutSlash(remote), withoutSlash(local), 0, true, true, true});
        // The result is not used: a subfolder that fails has recorded itself, and its neighbours
        // are still walked. A cancel is noticed by the test at the start of the next round or at
        // the return.
        walkRemote(remote, local, work, depth + 1);
    }
    return !m_host.cancelRequested();
}

// The local counterpart of walkRemote, with the same order of files before subfolders and the same
// need for a slash at the end of both paths.
bool TransferRun::walkLocal(const QByteArray& folder, const QByteArray& remoteFolder, std::vector<TransferItem>& work,
                            int depth)
{
    m_host.logLine(QStringLiteral(" > Entering folder: ") + displayName(folder));
    if (depth > kMaxDepth)
        return false;
    DIR* d = ::opendir(folder.constData());
    if (!d) {
        // errno is read at once, before another call can change it.
        const QString reason = systemErrorText(errno);
        m_host.logLine(QStringLiteral(" > The folder could not be read: %1: %2").arg(quoted(displayName(folder)), reason));
        TransferItem failed{TransferDirection::Upload, withoutSlash(folder), withoutSlash(remoteFolder), 0, true, false, true};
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
    // readdir promises no order; sorting makes the order of the uploads repeatable.
    std::sort(names.begin(), names.end());
    std::vector<QByteArray> folders;
    for (const QByteArray& name : names) {
        const QByteArray local = folder + name;
        struct stat st;
        // The entry went away or became unreachable after the folder was read; it is left out.
        if (::lstat(local.constData(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            struct stat target;
            // lstat has described the link, stat describes what it leads to. Anything but a
            // regular file there, including a link that leads nowhere, is passed over, so the walk
            // cannot run in a circle.
            if (::stat(local.constData(), &target) != 0 || !S_ISREG(target.st_mode)) {
                m_host.logLine(QStringLiteral(" > Not following the link to a folder: ") + displayName(local));
                continue;
            }
            // From here on the link counts as its file, so the size queued is that of the data and
            // not of the link.
            st = target;
        }
        if (S_ISDIR(st.st_mode)) {
            folders.push_back(name);
            continue;
        }
        // Pipes, sockets and devices have no fixed length, and opening or reading one could wait
        // without end.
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
        work.push_back(
            {TransferDirection::Upload, folder + name, remoteFolder + name, 0, true, true, true});
        walkLocal(folder + name + '/', remoteFolder + name + '/', work, depth + 1);
    }
    return !m_host.cancelRequested();
}

TransferRun::Outcome TransferRun::makeFolder(const TransferItem& item)
{
    if (item.direction == TransferDirection::Download) {
        if (::mkdir(item.target.constData(), 0777) == 0) {
            m_host.logLine(QStringLiteral(" > Folder created: ") + displayName(item.target));
            return Outcome::Moved;
        }
        // Saved because localStat makes a system call that may change errno.
        const int error = errno;
        // Something with this name is there already. That is fine for a folder; a file or a link
        // in its place is reported as a failure.
        if (error == EEXIST && localStat(item.target).folder)
            return Outcome::Moved;
        m_failReason = systemErrorText(error);
        m_host.logLine(QStringLiteral(" > Can't create the local folder %1: %2!")
                           .arg(quoted(displayName(item.target)), m_failReason));
        return Outcome::Failed;
    }
    if (FtpCreateDirectoryA(m_connection, item.target)) {
        m_host.logLine(QStringLiteral(" > Folder created: ") + displayName(item.target));
        // Remembered so that upload can skip the question about existing targets. The slash
        // matches what folderPart returns, and a folder that was there before is not entered.
        m_createdRemote.insert(withSlash(item.target));
        return Outcome::Moved;
    }
    if (m_host.cancelRequested())
        return cancelled(QStringLiteral("No further file was tried."));
    // A folder that is there already is used as it is.
    if (FtpSetCurrentDirectoryA(m_connection, item.target))
        return Outcome::Moved;
    m_failReason = QStringLiteral("the server refused to create the folder");
    m_host.logLine(QStringLiteral(" > Can't create the folder %1 on the server!").arg(quoted(displayName(item.target))));
    return Outcome::Failed;
}

// Settles what happens to an existing target: an answer given for the rest of the run comes first,
// then the preset of this direction, and the user is asked last. Returns false only when the user
// cancels at the question.
bool TransferRun::decide(const ReplaceQuestion& question, ReplaceDecision& decision)
{
    if (m_rest) {
        decision = *m_rest;
    } else {
        const TransferPreferences& prefs = transferPreferences();
        const ReplaceAnswer preset =
            question.direction == TransferDirection::Download ? prefs.download : prefs.upload;
        if (preset != ReplaceAnswer::Ask) {
            // The empty name makes a preset Rename take the proposed free name below.
            decision = ReplaceDecision{preset, false, false, {}};
        } else {
            // The figures are painted only at intervals, so they are brought up to date before the
            // question holds up the run.
            m_host.showNow();
            decision = m_host.askReplace(question);
            if (decision.cancel)
                return false;
            if (decision.applyToRest)
                m_rest = decision;
        }
    }
    // A name given once cannot serve the rest of the run: later files get free names.
    if (decision.answer == ReplaceAnswer::Rename && (decision.newName.isEmpty() || m_rest))
        decision.newName = question.proposedName;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Download

TransferRun::Outcome TransferRun::download(const TransferItem& item, int index, int count)
{
    m_host.fileStarted(index, count, item);
    const QByteArray remotePath = item.source;
    // A copy, as a Rename answer changes it. The failure handler below refers to this variable and
    // so names the path finally used.
    QByteArray localPath = item.target;
    m_host.logLine(QStringLiteral(" > Accomplishing data transfer..."));
    m_host.logText(QStringLiteral(" > Downloading from: ") + displayName(remotePath) + QStringLiteral(", to: ") +
                   displayName(localPath) + QStringLiteral("\r\n"));

    // The common end for errors on the local side. `part` is null when there is no open partial
    // file to discard. A message appears only for a file chosen directly; files found in a folder
    // go to the log, so a full disk does not raise one message after another.
    const auto localFailure = [&](int error, PartialFile* part) {
        abandonFile();
        if (part)
            part->discard();
        m_failReason = systemErrorText(error);
        if (!item.fromFolder)
            m_host.showMessage(QStringLiteral("Can't write the local file %1: %2. %3")
                                   .arg(quoted(displayName(localPath)), m_failReason, kLocalLeftAsItWas),
                               true,
                               QString());
        m_host.logLine(QStringLiteral(" > Can't write the local file: %1! %2").arg(m_failReason, kLocalLeftAsItWas));
        return Outcome::Failed;
    };

    // A file found by the folder walk has its size from a listing just read: only its time is
    // asked. A selected file is asked for both, as it may have changed since it was listed.
    std::int64_t remoteSize = -1, remoteTime = -1;
    if (item.fromFolder) {
        remoteSize = item.size;
        if (!FtpGetFileTimeA(m_connection, remotePath, &remoteTime))
            remoteTime = -1;
    } else {
        remoteFileInfo(m_connection, remotePath, remoteSize, remoteTime);
    }
    if (m_host.cancelRequested())
        return cancelled(kLocalLeftAsItWas);

    // An existing target is decided on before anything is written.
    bool resumeTarget = false;
    const LocalStat existing = localStat(localPath);
    if (existing.exists && existing.folder)
        return localFailure(EISDIR, nullptr);
    if (existing.exists) {
        ReplaceQuestion q;
        q.direction = TransferDirection::Download;
        q.source = {remotePath, remoteSize >= 0 ? remoteSize : item.size, remoteTime};
        q.target = {localPath, existing.size, existing.modified};
        // Offered only for a regular file that is strictly smaller: with 5000 bytes on the server,
        // a local file of 2000 can be continued and one of 5000 cannot.
        q.resumeOffered = existing.regular && q.source.size > existing.size;
        q.proposedName = freeName(baseName(localPath), [&](const QByteArray& name) {
            return localStat(folderPart(localPath) + name).exists;
        });
        ReplaceDecision d;
        if (!decide(q, d))
            return cancelled(kLocalLeftAsItWas);
        switch (d.answer) {
        case ReplaceAnswer::Overwrite:
        case ReplaceAnswer::Ask:
            break;
        case ReplaceAnswer::OverwriteIfNewer:
            // Equal times count as not newer. When either time is unknown the comparison cannot be
            // made and the file is downloaded.
            if (remoteTime >= 0 && existing.modified >= 0 && remoteTime <= existing.modified) {
                m_host.logLine(QStringLiteral(" > Skipped: the local file is not older."));
                return Outcome::Skipped;
            }
            break;
        case ReplaceAnswer::Resume:
            if (!q.resumeOffered) {
                m_host.logLine(QStringLiteral(" > Skipped: the local file is not smaller."));
                return Outcome::Skipped;
            }
            resumeTarget = true;
            break;
        case ReplaceAnswer::Rename:
            localPath = folderPart(localPath) + d.newName;
            // A slash would move the file into another folder. The existence test already looks at
            // the new path, set on the line above.
            if (d.newName.isEmpty() || d.newName.contains('/') || localStat(localPath).exists) {
                m_host.logLine(QStringLiteral(" > Skipped: the new name is taken or not a name."));
                return Outcome::Skipped;
            }
            m_host.logLine(QStringLiteral(" > Downloading as: ") + displayName(localPath));
            break;
        case ReplaceAnswer::Skip:
            m_host.logLine(QStringLiteral(" > Skipped: the local file exists."));
            return Outcome::Skipped;
        }
    }

    // The data goes into a hidden file beside the target, which takes the target's place only once
    // the whole file has arrived and passed the checks. A folder that takes no new file is told
    // before the server is asked.
    PartialFile part;
    std::int64_t offset = 0;
    // Without both values a partial file cannot be matched to this version of the remote file. The
    // data then goes into a temporary file from byte 0, even after a Resume answer.
    const bool resumable = remoteSize >= 0 && remoteTime >= 0;
    if (resumable) {
        const QByteArray path = partialPath(localPath, remoteSize, remoteTime);
        removeStalePartials(localPath, path);
        // The existing data is copied and the copy is continued, so the user's file stays whole if
        // the download breaks off.
        if (resumeTarget) {
            int error = 0;
            if (!copyLocal(localPath, path, error))
                return localFailure(error, nullptr);
            offset = existing.size;
        } else {
            const std::int64_t had = regularFileSize(path);
            // A partial file is continued only if something is missing: of 5000 bytes, one holding
            // 3000 resumes there, while one holding 5000 or more is started over.
            if (had > 0 && had < remoteSize)
                offset = had;
        }
        if (!part.open(path, offset))
            return localFailure(part.error(), nullptr);
    } else if (!part.openTemporary(localPath)) {
        return localFailure(part.error(), nullptr);
    }
    if (offset > 0)
        m_host.logLine(QStringLiteral(" > Resuming at byte %1.").arg(offset));

    const std::vector<int>& pauses = transferRetryPauses();
    const int tries = int(pauses.size()) + 1;
    // Set once the resumed part has been added to the meter. Later tries start after bytes the
    // meter has already seen.
    bool counted = false;
    bool done = false;
    for (int attempt = 0; attempt < tries && !done; ++attempt) {
        if (attempt > 0) {
            m_host.logLine(QStringLiteral(" > Data transfer broke off at byte %1; trying again (%2 of %3)...")
                               .arg(part.size())
                               .arg(attempt)
                               .arg(tries - 1));
            m_host.showNow();
            if (!m_host.pause(pauses[std::size_t(attempt - 1)])) {
                // A cancel gives up the partial file, whereas a transfer that breaks off keeps it
                // for a later run.
                part.discard();
                return cancelled(kLocalLeftAsItWas);
            }
            // Continues after what has been written so far, not at the offset of the previous try.
            offset = part.size();
        }
        m_file = FtpOpenFileAtA(m_connection, remotePath, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, offset);
        // Tested before the handle, since an open interrupted by a cancel would otherwise pass for
        // a refusal by the server.
        if (m_host.cancelRequested() || m_cancelled) {
            part.discard();
            return cancelled(kLocalLeftAsItWas);
        }
        if (!m_file) {
            if (attempt == 0 && offset > 0) {
                // The server would not continue there: start over.
                m_host.logLine(QStringLiteral(" > The server did not continue at byte %1; starting over.").arg(offset));
                if (!part.open(part.path(), 0))
                    return localFailure(part.error(), nullptr);
                offset = 0;
                m_file = FtpOpenFileAtA(m_connection, remotePath, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
                if (m_host.cancelRequested() || m_cancelled) {
                    part.discard();
                    return cancelled(kLocalLeftAsItWas);
                }
            }
            // A refusal at the first try ends the whole run. On later tries a failed open is
            // treated as the connection still being down and just uses up a try.
            if (!m_file && attempt == 0) {
                part.discard();
                m_failReason = QStringLiteral("the server refused to send the file");
                m_host.showMessage(QStringLiteral("Can't open file path!"), true, QStringLiteral("Problém s URL"));
                m_host.logLine(QStringLiteral(" > Can't open file path! Request canceled!"));
                return Outcome::Stop;
            }
            if (!m_file)
                continue;
        }
        // The clock starts after the file is open, so the wait for the server does not lower the
        // speed shown.
        m_meter.fileTimingStart();
        if (!counted) {
            // Example: a resume at 3000 adds 3000 here. If it breaks off at 4024, the next try
            // starts there and adds nothing, as the 1024 bytes between were counted as a block.
            m_meter.skip(offset);
            counted = true;
        }
        char buffer[kBlockSize];
        bool broke = false;
        while (true) {
            DWORD n = 0;
            const bool ok = InternetReadFile(m_file, buffer, kBlockSize, &n);
            // A cancel closes the handle and so makes the read fail; tested later, it would be
            // handled as a broken transfer and tried again.
            if (m_host.cancelRequested() || m_cancelled) {
                part.discard();
                return cancelled(kLocalLeftAsItWas);
            }
            if (!ok) {
                abandonFile();
                if (!part.keep())
                    return localFailure(part.error(), &part);
                broke = true;
                break;
            }
            if (!part.write(buffer, n))
                return localFailure(part.error(), &part);
            countBlock(n);
            // A short read is the end of the data: 5000 bytes come as four full blocks and one of
            // 904, while 4096 bytes need a fifth read that returns 0.
            if (n < kBlockSize)
                break;
        }
        if (broke) {
            // The next try continues from the size found on disk. A negative size, which means no
            // usable file, becomes 0.
            if (!part.open(part.path(), regularFileSize(part.path()) < 0 ? 0 : regularFileSize(part.path())))
                return localFailure(part.error(), nullptr);
            continue;
        }
        done = true;
    }
    // Called once per file, after the last try, so the carried seconds come from that try.
    m_meter.fileEnd();
    m_host.showNow();
    if (!done) {
        // What arrived stays in the partial file for the next try; the target is untouched.
        if (resumable)
            part.keep();
        else
            part.discard();
        m_failReason = QStringLiteral("the transfer broke off");
        if (!item.fromFolder)
            m_host.showMessage(QStringLiteral("The download of %1 broke off before the end of the data. %2")
                                   .arg(quoted(displayName(baseName(remotePath))), kLocalLeftAsItWas),
                               true,
                               QString());
        m_host.logLine(QStringLiteral(" > Data transfer broke off! ") + kLocalLeftAsItWas);
        return Outcome::Failed;
    }
    if (m_file) {
        // The transfer is closed before the checks, which send further requests over the same
        // connection.
        InternetCloseHandle(m_file);
        m_file = nullptr;
    }

    // Checks before the file takes the target's place.
    if (!part.flush())
        return localFailure(part.error(), &part);
    // With 5000 bytes on the server and 4000 received, the file fails here. The partial file is
    // dropped, so the next run begins from nothing and does not build on doubtful data.
    if (remoteSize >= 0 && part.size() != remoteSize) {
        part.discard();
        m_failReason = QStringLiteral("%1 bytes arrived, the server has %2").arg(part.size()).arg(remoteSize);
        m_host.logLine(QStringLiteral(" > Size check failed: %1! %2").arg(m_failReason, kLocalLeftAsItWas));
        return Outcome::Failed;
    }
    QString hashFailure;
    // The hash covers the whole partial file, including bytes from an earlier run or from the old
    // target. This is what finds a resume whose first part does not belong to the rest.
    if (!checkHash(remotePath, part.path(), hashFailure)) {
        part.discard();
        m_failReason = hashFailure;
        if (!item.fromFolder)
            m_host.showMessage(QStringLiteral("The download of %1 does not match the server's copy (%2). %3")
                                   .arg(quoted(displayName(baseName(remotePath))), hashFailure, kLocalLeftAsItWas),
                               true,
                               QString());
        m_host.logLine(QStringLiteral(" > Hash check failed: %1! %2").arg(hashFailure, kLocalLeftAsItWas));
        return Outcome::Failed;
    }
    // remoteTime may still be -1 here, when the server gave no time.
    if (!part.commit(localPath, remoteTime))
        return localFailure(part.error(), &part);
    m_host.logLine(QStringLiteral(" > OK"));
    return Outcome::Moved;
}

// Compares the local file with the hash the server reports, if it reports one. `reason` is set
// only when the result is false.
bool TransferRun::checkHash(const QByteArray& remotePath, const QByteArray& localPath, QString& reason)
{
    QByteArray algorithm, remote;
    if (!FtpGetFileHashA(m_connection, remotePath, algorithm, remote))
        return true; // no hash offered (or the server would not hash this file): nothing to check
    // Any algorithm name other than these two is taken as MD5.
    const QCryptographicHash::Algorithm kind = algorithm == "SHA-256" ? QCryptographicHash::Sha256
                                               : algorithm == "SHA-1" ? QCryptographicHash::Sha1
                                                                      : QCryptographicHash::Md5;
    const QByteArray local = localHash(localPath, kind);
    // The local hash is in lower case, so the server's is brought to the same form. An empty local
    // hash means the file could not be read and counts as a difference.
    if (!local.isEmpty() && local == remote.toLower()) {
        m_host.logLine(QStringLiteral(" > Checked: the %1 hash matches the server's.").arg(QString::fromLatin1(algorithm)));
        return true;
    }
    reason = QStringLiteral("the %1 hash differs from the server's").arg(QString::fromLatin1(algorithm));
    return false;
}

// ---------------------------------------------------------------------------------------------
// Upload

void TransferRun::noteTls12Switch(DWORD error)
{
    // Only writes the log; the upload has failed like any other, and the retry loop sends the file
    // again.
    if (error == ERROR_INTERNET_TLS13_UPLOAD_BROKEN)
        m_host.logLine(QStringLiteral(" > The server broke off the upload over TLS 1.3; TLS 1.2 is used with it from now on."));
}

// Sends one file in up to two passes: the first usually to a temporary name, the second straight
// to the target if the server refuses that name or its rename. A source that cannot be read or a
// target that cannot be opened gives Stop; a transfer that breaks off at every try, or a failed
// check, gives Failed and the run goes on.
TransferRun::Outcome TransferRun::upload(const TransferItem& item, int index, int count)
{
    m_host.fileStarted(index, count, item);
    const QByteArray localPath = item.source;
    QByteArray remotePath = item.target;
    const QString localShown = displayName(localPath);
    m_host.logLine(QStringLiteral(" > Begining data transfer..."));
    m_host.logText(QStringLiteral(" > Uploading from: ") + localShown + QStringLiteral(", to: ") +
                   displayName(remotePath) + QStringLiteral("\r\n"));

    // A local file that cannot be read ends the run. It is opened before the server is asked, so
    // that an existing remote file is never replaced by an empty one.
    UploadSource source;
    const auto readFailure = [&](bool remoteStarted) {
        abandonFile();
        // The error text is taken before the source is closed, while the error still belongs to
        // the failed read.
        const QString reason = systemErrorText(source.error());
        source.close();
        m_host.showNow();
        QString text = QStringLiteral("Can't read the local file %1: %2.").arg(quoted(localShown), reason);
        if (remoteStarted)
            text += QLatin1Char(' ') + kServerCopyIncomplete;
        m_failReason = reason;
        m_host.showMessage(text, true, QString());
        m_host.logLine(QStringLiteral(" > Can't read the local file: %1! Request canceled!").arg(reason));
        return Outcome::Stop;
    };
    if (!source.open(localPath))
        return readFailure(false);
    // Taken once: the send loop, the limit for resuming and the size check all use this figure,
    // even if the file changes meanwhile.
    const std::int64_t length = source.length();

    // A folder this run has just created holds nothing: there is no target to ask about and no
    // server copy a broken upload could destroy, so the file goes straight to its name.
    const bool intoNewFolder = m_createdRemote.contains(folderPart(remotePath));
    std::int64_t remoteSize = -1, remoteTime = -1;
    // Inside a folder made by this run the question is skipped, which saves one request per file.
    const bool targetExists = !intoNewFolder && remoteFileInfo(m_connection, remotePath, remoteSize, remoteTime);
    if (m_host.cancelRequested())
        return cancelled(kServerCopyIncomplete);
    std::int64_t offset = 0;
    bool appendToTarget = false;
    if (targetExists) {
        ReplaceQuestion q;
        q.direction = TransferDirection::Upload;
        q.source = {localPath, length, source.modified()};
        q.target = {remotePath, remoteSize, remoteTime};
        q.resumeOffered = remoteSize >= 0 && remoteSize < length;
        // Each name tried costs a request to the server, so a long series of numbered copies takes
        // time.
        q.proposedName = freeName(baseName(remotePath), [&](const QByteArray& name) {
            std::int64_t s, t;
            return remoteFileInfo(m_connection, folderPart(remotePath) + name, s, t);
        });
        ReplaceDecision d;
        if (!decide(q, d))
            return cancelled(QStringLiteral("The file on the server was left as it was."));
        switch (d.answer) {
        case ReplaceAnswer::Overwrite:
        case ReplaceAnswer::Ask:
            break;
        case ReplaceAnswer::OverwriteIfNewer:
            // Equal times are skipped as well. If the server gives no time the file is uploaded.
            if (remoteTime >= 0 && source.modified() <= remoteTime) {
                m_host.logLine(QStringLiteral(" > Skipped: the file on the server is not older."));
                return Outcome::Skipped;
            }
            break;
        case ReplaceAnswer::Resume:
            if (!q.resumeOffered) {
                m_host.logLine(QStringLiteral(" > Skipped: the file on the server is not smaller."));
                return Outcome::Skipped;
            }
            // The data is appended to the target itself, so this file uses no temporary name and
            // the target is not removed if the upload fails.
            appendToTarget = true;
            offset = remoteSize;
            m_host.logLine(QStringLiteral(" > Resuming at byte %1.").arg(offset));
            break;
        case ReplaceAnswer::Rename: {
            std::int64_t s, t;
            remotePath = folderPart(remotePath) + d.newName;
            if (d.newName.isEmpty() || d.newName.contains('/') || remoteFileInfo(m_connection, remotePath, s, t)) {
                m_host.logLine(QStringLiteral(" > Skipped: the new name is taken or not a name."));
                return Outcome::Skipped;
            }
            m_host.logLine(QStringLiteral(" > Uploading as: ") + displayName(remotePath));
            break;
        }
        case ReplaceAnswer::Skip:
            m_host.logLine(QStringLiteral(" > Skipped: the file exists on the server."));
            return Outcome::Skipped;
        }
    }

    // The data goes to a temporary name in the target folder and replaces the target only once
    // the server has confirmed the whole file, so a transfer that breaks off never destroys the
    // server's copy. A server that refuses the temporary name (or its rename) gets the file
    // straight under its name.
    bool useTemporary = !appendToTarget && !m_straightUploads && !intoNewFolder;
    // The random part keeps the name clear of what another run may have left in this folder.
    const QByteArray temporary = folderPart(remotePath) + ".larkspan-" + randomTag() + ".part";
    const std::vector<int>& pauses = transferRetryPauses();
    const int tries = int(pauses.size()) + 1;
    // How far into the file the meter has counted; it is compared with the offset whenever a try
    // starts.
    std::int64_t counted = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const QByteArray destination = useTemporary ? temporary : remotePath;
        // What this run created on the server may be removed again; an old target never is.
        const bool ownsDestination = useTemporary || !targetExists;
        bool stored = false;
        // Tells a server that refuses the name from one that accepted it and broke off later. The
        // two are handled differently after the loop.
        bool opened = false;
        for (int attempt = 0; attempt < tries && !stored; ++attempt) {
            if (attempt > 0) {
                m_host.logLine(QStringLiteral(" > Data transfer broke off; trying again (%1 of %2)...")
                                   .arg(attempt)
                                   .arg(tries - 1));
                m_host.showNow();
                if (!m_host.pause(pauses[std::size_t(attempt - 1)])) {
                    if (ownsDestination)
                        removeRemote(destination);
                    return cancelled(kServerCopyIncomplete);
                }
                // Continue after what the server has, when it tells.
                std::int64_t has = -1, time = -1;
                // The server's size is believed only between the lowest permitted start and the
                // file's length. If it reports 6000 for a file of 5000, the upload starts again at
                // 0, or for an append at the offset it already had.
                if (remoteFileInfo(m_connection, destination, has, time) && has >= (appendToTarget ? offset : 0) &&
                    has <= length)
                    offset = has;
                else
                    offset = appendToTarget ? offset : 0;
            }
            // The source is moved to the same offset the server is asked for; otherwise the two
            // halves would not fit together.
            if (!source.seek(offset))
                return readFailure(false);
            m_file = FtpOpenFileAtA(m_connection, destination, GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, offset);
            if (m_host.cancelRequested() || m_cancelled) {
                if (ownsDestination)
                    removeRemote(destination);
                return cancelled(kServerCopyIncomplete);
            }
            if (!m_file) {
                // A refusal at the very first open is not worth a pause and a retry: the loop ends
                // and the next pass or the error below takes over.
                if (!opened && attempt == 0)
                    break;
                continue;
            }
            opened = true;
            m_meter.fileTimingStart();
            // Brings the meter to the new start. If 10240 bytes were counted but the server kept
            // 8192, this adds -2048, and those bytes are counted again as they are resent.
            m_meter.skip(offset - counted);
            counted = offset;
            char buffer[kBlockSize];
            bool allWritten = true;
            // The body runs at least once, so an empty file still gets one write of 0 bytes and
            // one call of the meter.
            do {
                const std::int64_t n = source.read(buffer, kBlockSize);
                if (n < 0) {
                    // The remote copy is removed first; the message that follows then ends the
                    // run.
                    if (ownsDestination)
                        removeRemote(destination);
                    return readFailure(true);
                }
                DWORD written = 0;
                const bool ok = InternetWriteFile(m_file, buffer, DWORD(n), &written);
                // Tested before the result of the write, because a cancel closes the handle and
                // makes the write fail.
                if (m_host.cancelRequested() || m_cancelled) {
                    if (ownsDestination)
                        removeRemote(destination);
                    // With a temporary name the target has not been touched yet, so the log can
                    // say so.
                    return cancelled(useTemporary ? QStringLiteral("The file on the server was left as it was.")
                                                  : kServerCopyIncomplete);
                }
                if (!ok) {
                    noteTls12Switch(InternetGetLastError());
                    // Leads to the abort below instead of the close, so half a file is not
                    // presented to the server as complete.
                    allWritten = false;
                    break;
                }
                countBlock(n);
                counted += n;
            } while (source.offset() < length);
            // The server confirms the file only when the upload is closed: a failure can show there.
            if (allWritten && m_file) {
                stored = InternetCloseHandle(m_file);
                if (!stored)
                    noteTls12Switch(InternetGetLastError());
                m_file = nullptr;
                if (m_host.cancelRequested() || m_cancelled) {
                    if (ownsDestination)
                        removeRemote(destination);
                    return cancelled(kServerCopyIncomplete);
                }
            } else {
                abandonFile();
            }
        }
        if (!opened) {
            // The refusal is remembered for the rest of the run, so later files do not try a
            // temporary name first. If the direct name is refused as well, the second pass ends
            // the run.
            if (useTemporary && pass == 0) {
                m_host.logLine(QStringLiteral(" > The server refused a temporary file; uploading straight to the target."));
                useTemporary = false;
                m_straightUploads = true;
                continue;
            }
            m_failReason = QStringLiteral("the server refused to create the file");
            m_host.showMessage(QStringLiteral("Cant create requested file on server"), true, QString());
            m_host.logLine(QStringLiteral(" > Cant create requested file on server! request canceled!"));
            return Outcome::Stop;
        }
        m_meter.fileEnd();
        m_host.showNow();
        if (!stored) {
            // A temporary file that failed is of no use later: its name is random, so another run
            // could not find it again.
            if (ownsDestination)
                removeRemote(destination);
            m_failReason = QStringLiteral("the transfer failed");
            if (!item.fromFolder)
                m_host.showMessage(QStringLiteral("The file %1 was not stored on the server: the transfer failed.")
                                       .arg(quoted(displayName(baseName(localPath)))),
                                   true,
                                   QString());
            m_host.logLine(kNotStoredLog);
            return Outcome::Failed;
        }

        // Checks before the file takes the target's place.
        std::int64_t storedSize = -1;
        // Checked only if the server tells the size. After an append the comparison still uses the
        // full length, as the old and new parts form one file.
        if (FtpGetFileSizeA(m_connection, destination, &storedSize) && storedSize != length) {
            if (ownsDestination)
                removeRemote(destination);
            m_failReason = QStringLiteral("the server has %1 bytes of %2").arg(storedSize).arg(length);
            m_host.logLine(QStringLiteral(" > Size check failed: %1!").arg(m_failReason));
            return Outcome::Failed;
        }
        QString hashFailure;
        // Done under the destination name before any rename, so a copy that differs does not
        // replace an existing target.
        if (!checkHash(destination, localPath, hashFailure)) {
            if (ownsDestination)
                removeRemote(destination);
            m_failReason = hashFailure;
            if (!item.fromFolder)
                m_host.showMessage(QStringLiteral("The upload of %1 does not match the local file (%2).")
                                       .arg(quoted(displayName(baseName(localPath))), hashFailure),
                                   true,
                                   QString());
            m_host.logLine(QStringLiteral(" > Hash check failed: %1!").arg(hashFailure));
            return Outcome::Failed;
        }
        // Set before the rename, while the file still has this name. The result is ignored, since
        // a server that does not allow it merely keeps its own time.
        FtpSetFileTimeA(m_connection, destination, source.modified());
        if (!useTemporary)
            break;
        if (FtpRenameFileA(m_connection, temporary, remotePath))
            break;
        // A server whose rename does not replace (SFTP): the old file goes aside first and is
        // removed only once the new one is in place.
        if (targetExists) {
            // The order is target to this name, temporary to target, then delete. If the second
            // step fails, the old file is renamed back before the direct upload is tried.
            const QByteArray aside = folderPart(remotePath) + ".larkspan-" + randomTag() + ".old";
            if (FtpRenameFileA(m_connection, remotePath, aside)) {
                if (FtpRenameFileA(m_connection, temporary, remotePath)) {
                    FtpDeleteFileA(m_connection, aside);
                    break;
                }
                FtpRenameFileA(m_connection, aside, remotePath);
            }
        }
        removeRemote(temporary);
        m_host.logLine(QStringLiteral(" > The server refused to rename the temporary file; uploading straight to the target."));
        useTemporary = false;
        m_straightUploads = true; // the rest of the run goes straight, not twice
        offset = 0;
        // The file is sent again: what the meter counted of it is taken back.
        m_meter.skip(-counted);
        // Goes with the take-back above: at the start of the second pass the offset and this count
        // are both 0, so nothing is adjusted twice.
        counted = 0;
    }
    m_host.logLine(QStringLiteral(" > OK"));
    return Outcome::Moved;
}

} // namespace larkspan
