/*
 * Walks a local and a remote folder tree side by side and plans each folder once its listings are
 * in. Walk keeps a growing queue of folders; each lane, on a connection of its own, takes the next
 * one, reads it, calls planFolder and queues the sub-folders it names. The lanes share the queue,
 * the counters and the plan without locks, since they take turns on the calling thread. State that
 * other lanes must see during a wait is therefore set before it, as m_busy and m_learning are. The
 * walk ends when the queue is used up and no lane is busy, or on a cancel.
 */
#include "browse/syncwalk.h"

#include "browse/presentation.h"
#include "session/inetlanes.h"
#include "transfer/transferrun.h"

#include <QFile>
#include <QScopeGuard>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace larkspan
{

namespace
{

// A larger ignore file yields no patterns at all, rather than those of a cut part.
constexpr qint64 kIgnoreFileLimit = 1024 * 1024;
// Ends loops that depend on outside answers: the entries of a local folder, those of a server's
// listing, and the turns of a lane.
constexpr int kMaxEntries = 10'000'000;

// An empty path becomes "/", and a path already closed stays as it is, so a root of "/" is not
// doubled.
QByteArray withSlash(QByteArray path)
{
    if (!path.endsWith('/'))
        path += '/';
    return path;
}

// This also drops "." and "..", which readdir delivers and which would lead the walk back into
// folders it has already read.
bool hiddenName(const QByteArray& name)
{
    return name.startsWith('.');
}

/// The regular files and folders of a local folder, links and hidden names left out; false when
/// it cannot be opened (`error`: the errno value).
bool readLocal(const QByteArray& folder, std::vector<CompareEntry>& entries, int& error)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        // Taken before the close, which may set errno itself.
        error = errno;
        ::close(fd);
        return false;
    }
    // The stream owns `fd` from here on: closedir closes it, and until then fstatat may use it.
    const auto closeDir = qScopeGuard([dir] { ::closedir(dir); });
    for (int i = 0; i < kMaxEntries; ++i) {
        const dirent* e = ::readdir(dir);
        if (e == nullptr)
            break;
        const QByteArray name(e->d_name);
        if (hiddenName(name))
            continue;
        struct stat st;
        // Asks about a link itself, not its target, so a link is neither a folder nor a regular
        // file below and drops out, as sockets and devices do. An entry removed since readdir
        // named it fails here and is passed over.
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            entries.push_back({name, true, 0, {}});
        else if (S_ISREG(st.st_mode))
            entries.push_back({name, false, std::int64_t(st.st_size), localFileTime(st.st_mtim.tv_sec)});
    }
    return true;
}

// Tells whether a listed time needs the server's offset. When no entry of a listing does,
// serverOffset asks the server nothing.
bool onServerClock(const WIN32_FIND_DATAA& entry)
{
    return entry.timePrecision == ListingTime::ServerMinutes || entry.timePrecision == ListingTime::ServerDays;
}

/// The offset as the log shows it: "+03:00".
QString offsetText(std::int64_t offset)
{
    // The offset is in seconds and the sign is printed apart from it: -12600 gives 210 minutes and
    // so "-03:30".
    const std::int64_t minutes = std::llabs(offset) / 60;
    return QString::asprintf("%c%02d:%02d", offset < 0 ? '-' : '+', int(minutes / 60), int(minutes % 60));
}

// Holds references to the options and the host, which must outlive it. It serves one run, as run
// moves the plan out at the end.
class Walk
{
public:
    Walk(HINTERNET connection, const QByteArray& localRoot, const QByteArray& remoteRoot, const SyncOptions& options,
         SyncWalkHost& host)
        : m_connection(connection), m_localRoot(withSlash(localRoot)), m_remoteRoot(withSlash(remoteRoot)),
          m_options(options), m_host(host)
    {
    }

    SyncPlan run(int connections)
    {
        // The top folder is taken to exist on both sides. If either cannot be read, it lands in
        // `unread` and no sub-folders are queued.
        m_nodes.push_back({QByteArray(), true, true, 0});
        {
            inet::LaneSet set;
            // A count of zero or less still gives one lane, the one on the caller's connection.
            for (int k = 0; k < std::max(1, connections); ++k)
                set.add([this, k] { laneTask(k); });
            set.run();
        }
        // Folders left in the queue mean that the lanes ended early, for instance because a read
        // threw, so the plan is marked incomplete even when nobody asked for a cancel.
        m_plan.cancelled = m_cancelled || (m_next < m_nodes.size());
        return std::move(m_plan);
    }

private:
    struct Node
    {
        QByteArray path; ///< relative, with its closing "/" ("" for the top)
        bool local = false;
        bool remote = false;
        int depth = 0;
    };

    // Once set, the flag stays: the host is not asked again, and the other lanes see it at their
    // next check.
    bool stopped()
    {
        if (!m_cancelled && !m_host.keepGoing())
            m_cancelled = true;
        return m_cancelled;
    }

    // Lane 0 works on the caller's connection and leaves it open; a further lane opens its own and
    // closes it on leaving. A lane that gets no connection just ends, and the others carry on with
    // the queue.
    void laneTask(int index)
    {
        HINTERNET connection = m_connection;
        if (index > 0) {
            // Another connection for the walk; one still logging in when the others are done is
            // dropped, not waited for.
            inet::LaneSet::setDroppable(true);
            connection = InternetDuplicateConnectionA(m_connection);
            inet::LaneSet::setDroppable(false);
            if (inet::LaneSet::dropped() || connection == nullptr) {
                if (connection != nullptr)
                    InternetCloseHandle(connection);
                return;
            }
        }
        const auto close = qScopeGuard([&] {
            if (index > 0)
                InternetCloseHandle(connection);
        });
        // Bounded: each turn reads a folder, waits a moment for the others, or ends.
        for (int turn = 0; turn < kMaxEntries; ++turn) {
            if (stopped())
                return;
            if (m_next >= m_nodes.size()) {
                // A used-up queue is not the end while a lane is busy, as its folder may still
                // bring sub-folders. At the start one lane holds the top folder: m_next and the
                // queue's size are both 1 and m_busy is 1, so the others wait.
                if (m_busy == 0)
                    return;
                if (!inet::LaneSet::sleep(5)) {
                    m_cancelled = true;
                    return;
                }
                continue;
            }
            // A copy, not a reference: lanes append to m_nodes while this folder is being read,
            // which may move its elements.
            const Node node = m_nodes[m_next++];
            ++m_busy;
            // Also when the read throws (the lane ends): the others must not wait for it.
            const auto done = qScopeGuard([this] { --m_busy; });
            readNode(connection, node);
        }
    }

    // Reads the sides that hold the folder, plans it and queues its sub-folders. A failed read
    // must return before planFolder, because the list it leaves would look like an empty folder:
    // in ServerLikeHere mode with deletions on, an unreadable local folder would have its whole
    // server copy listed for deletion.
    void readNode(HINTERNET connection, const Node& node)
    {
        const QByteArray localFolder = m_localRoot + node.path;
        const QByteArray remoteFolder = m_remoteRoot + node.path;
        const QString unread = node.path.isEmpty() ? QStringLiteral("/") : displayName(node.path);
        // A folder exactly at the limit is still read; one level deeper it is only noted as
        // unread.
        if (node.depth > transferDepthLimit()) {
            m_plan.unread.append(unread + QStringLiteral(": the folder lies deeper than %1 folders").arg(transferDepthLimit()));
            return;
        }
        std::vector<CompareEntry> local, remote;
        if (node.local) {
            int error = 0;
            if (!readLocal(localFolder, local, error)) {
                m_host.logLine(QStringLiteral(" > The folder could not be read: \"%1\": %2")
                                   .arg(displayName(localFolder), QString::fromLocal8Bit(std::strerror(error))));
                m_plan.unread.append(unread + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
                return;
            }
            // Reading the disk does not wait on the network: the window gets its turn here.
            if (inet::LaneSet::inLane() && !inet::LaneSet::turn())
                m_cancelled = true;
            if (stopped())
                return;
        }
        if (node.remote && !readRemote(connection, remoteFolder, remote)) {
            // A read broken off by a cancel says nothing about the folder, so it is not noted as
            // unread.
            if (!stopped())
                m_plan.unread.append(unread + QStringLiteral(": the server's folder could not be read"));
            return;
        }
        // A cancel may have come during the remote read; the folder is then neither planned nor
        // counted.
        if (stopped())
            return;
        std::vector<SyncAction> actions;
        std::vector<SyncDescend> descend;
        planFolder(m_options, node.path, local, remote, actions, m_plan.same, descend);
        // planFolder gives paths without a closing "/", while nodes carry one: "www/img" is queued
        // as "www/img/".
        for (const SyncDescend& sub : descend)
            m_nodes.push_back({sub.path + '/', sub.local, sub.remote, node.depth + 1});
        ++m_plan.foldersRead;
        // The host gets the actions first, because the insert below moves their contents out of
        // this vector.
        m_host.planned(actions);
        m_plan.actions.insert(m_plan.actions.end(), std::make_move_iterator(actions.begin()),
                              std::make_move_iterator(actions.end()));
    }

    // Works in two passes: the raw entries are collected first, because the offset is learnt from
    // the listing as a whole and then goes into the time of each file.
    bool readRemote(HINTERNET connection, const QByteArray& folder, std::vector<CompareEntry>& entries)
    {
        m_host.logLine(QStringLiteral(" > Entering folder: ") + displayName(folder));
        WIN32_FIND_DATAA data;
        HINTERNET find = FtpFindFirstFileA(connection, folder + "*.*", &data, INTERNET_FLAG_RELOAD, 0);
        const auto closeFind = qScopeGuard([find] {
            if (find)
                InternetCloseHandle(find);
        });
        // No handle together with ERROR_NO_MORE_FILES means an empty folder, which counts as read.
        // Any other error fails the read.
        if (find == nullptr && InternetGetLastError() != ERROR_NO_MORE_FILES) {
            if (!m_cancelled && !inet::LaneSet::cancelSeen())
                m_host.logLine(QStringLiteral(" > The folder could not be read: \"%1\"").arg(displayName(folder)));
            return false;
        }
        std::vector<WIN32_FIND_DATAA> listed;
        for (bool more = find != nullptr; more && int(listed.size()) < kMaxEntries;
             more = InternetFindNextFileA(find, &data)) {
            // Leaves out dot names and links, as readLocal does for the other side.
            if (hiddenName(data.cFileName) || (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
                continue;
            listed.push_back(data);
        }
        const std::int64_t offset = serverOffset(connection, folder, listed);
        entries.reserve(listed.size());
        for (const WIN32_FIND_DATAA& entry : listed) {
            const bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            entries.push_back({entry.cFileName, isFolder, entry.nFileSize,
                               isFolder ? CompareTime{}
                                        : listedFileTime(entry.ftLastWriteTime, entry.timePrecision, offset)});
        }
        return true;
    }

    /// The server's offset from UTC for a listing on its clock, learnt once from the exact time of
    /// a file listed to the minute (while one lane asks, the others wait for the answer).
    std::int64_t serverOffset(HINTERNET connection, const QByteArray& folder, const std::vector<WIN32_FIND_DATAA>& listed)
    {
        if (std::none_of(listed.begin(), listed.end(), onServerClock))
            return 0; // MLSD gives UTC
        for (int turn = 0; turn < 100000 && m_learning; ++turn) {
            if (!inet::LaneSet::sleep(5))
                break;
        }
        // One question per walk: if it brought no offset, the remaining folders use 0 and the
        // server is not asked again.
        if (m_plan.serverOffset || m_offsetAsked)
            return m_plan.serverOffset.value_or(0);
        const auto sample = std::find_if(listed.begin(), listed.end(), [](const WIN32_FIND_DATAA& entry) {
            return entry.timePrecision == ListingTime::ServerMinutes &&
                   (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        });
        if (sample == listed.end())
            return 0; // old files only: another folder will tell
        // Both flags go up before the request, during which other lanes may run. Otherwise a
        // second lane could pass the checks above and ask as well.
        m_offsetAsked = true;
        m_learning = true;
        // Stays negative when no time is filled in, which the test below then rejects even if the
        // call reported success.
        std::int64_t exact = -1;
        const bool told = FtpGetFileTimeA(connection, folder + sample->cFileName, &exact);
        m_learning = false;
        if (told && exact >= 0)
            m_plan.serverOffset = learnServerOffset(sample->ftLastWriteTime, sample->timePrecision, exact);
        if (m_plan.serverOffset) {
            m_host.logLine(QStringLiteral(" > The server lists its files at UTC%1 (learnt from the time of \"%2\").")
                               .arg(offsetText(*m_plan.serverOffset), displayName(sample->cFileName)));
        } else {
            m_host.logLine(
                QStringLiteral(" > The server's clock could not be learnt: its listed times are compared as UTC."));
        }
        return m_plan.serverOffset.value_or(0);
    }

    // Belongs to the caller; the walk does not close it.
    HINTERNET m_connection;
    QByteArray m_localRoot;
    QByteArray m_remoteRoot;
    const SyncOptions& m_options;
    SyncWalkHost& m_host;
    // Grows during the walk and is not shortened; nodes already taken are passed by through
    // m_next.
    std::vector<Node> m_nodes;
    std::size_t m_next = 0; ///< the nodes before it are taken (folders are read in the order found)
    // Lanes that have taken a node and are not done with it yet.
    int m_busy = 0;
    bool m_cancelled = false;
    // Stays set after the first request, unlike m_learning, which is up only while that request
    // runs.
    bool m_offsetAsked = false;
    bool m_learning = false;
    SyncPlan m_plan;
};

} // namespace

// A missing, unreadable or oversized file gives an empty list, which a caller cannot tell from a
// file without patterns.
QStringList syncIgnoreFilePatterns(const QByteArray& localRoot)
{
    QFile file(QFile::decodeName(withSlash(localRoot) + ".larkspanignore"));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kIgnoreFileLimit)
        return {};
    // The read is capped as well, since the file may have grown after its size was checked.
    return SyncExclusions::parse(file.read(kIgnoreFileLimit));
}

// Returns when the walk has ended, so `options` and `host` need to live only for this call. A walk
// cut short still returns what it had planned, with `cancelled` set.
SyncPlan walkSync(HINTERNET connection,
                  const QByteArray& localRoot,
                  const QByteArray& remoteRoot,
                  const SyncOptions& options,
                  int connections,
                  SyncWalkHost& host)
{
    Walk walk(connection, localRoot, remoteRoot, options, host);
    return walk.run(connections);
}

} // namespace larkspan
