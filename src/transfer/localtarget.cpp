#include "transfer/localtarget.h"

#include <QCryptographicHash>
#include <QList>

#include <cerrno>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace larkspan
{

namespace
{

// A folder is opened only to work in it (O_PATH): a folder you may write to but not list serves too.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kMaxEntriesScanned = 1000000;

QByteArray shortHash(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16);
}

// The part of a partial file's name that is the same for every download to `targetName`.
QByteArray targetPrefix(const QByteArray& targetName)
{
    return ".larkspan-" + shortHash(targetName) + '-';
}

} // namespace

LocalFolder::~LocalFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool LocalFolder::open(const QByteArray& root, const QByteArray& folder)
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_error = 0;
    QByteArray base = root;
    if (!base.endsWith('/'))
        base += '/';
    QByteArray wanted = folder;
    if (!wanted.endsWith('/'))
        wanted += '/';
    if (!wanted.startsWith(base)) {
        m_error = EINVAL;
        return false;
    }
    // The chosen folder as the user named it; below it, part by part, no link is followed.
    int fd = ::open(base.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        m_error = errno;
        return false;
    }
    const QList<QByteArray> parts = wanted.mid(base.size()).split('/');
    for (const QByteArray& part : parts) {
        if (part.isEmpty())
            continue;
        if (part == "." || part == "..") {
            ::close(fd);
            m_error = EINVAL;
            return false;
        }
        const int next = ::openat(fd, part.constData(), kFolderFlags);
        const int error = errno;
        ::close(fd);
        if (next < 0) {
            // A link (or anything else that is not a folder) in the path: told as a link is.
            m_error = error == ENOTDIR ? ELOOP : error;
            return false;
        }
        fd = next;
    }
    m_fd = fd;
    return true;
}

QByteArray partialRecord(const PartialSource& source)
{
    return "Larkspan partial download 1\n"
           "server " +
           source.server.toPercentEncoding() + "\npath " + source.remotePath.toPercentEncoding() + "\nsize " +
           QByteArray::number(source.size) + "\nmodified " + QByteArray::number(source.modified) + "\ntarget " +
           source.targetName.toPercentEncoding() + '\n';
}

QByteArray partialFileName(const PartialSource& source)
{
    return targetPrefix(source.targetName) + shortHash(partialRecord(source)) + ".part";
}

QByteArray partialRecordName(const QByteArray& partialName)
{
    return partialName.left(partialName.size() - 5) + ".src";
}

bool isOwnRegularFile(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

namespace
{

// The names of partial files and records (".larkspan-*.part", ".larkspan-*.src") in `folder`.
std::vector<QByteArray> partialNamesIn(int folder)
{
    std::vector<QByteArray> names;
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return names;
    }
    for (int i = 0; i < kMaxEntriesScanned; ++i) {
        const dirent* e = ::readdir(d);
        if (!e)
            break;
        const QByteArray name(e->d_name);
        if (name.startsWith(".larkspan-") && (name.endsWith(".part") || name.endsWith(".src")))
            names.push_back(name);
    }
    ::closedir(d);
    return names;
}

// Removes those of `names` that are stale for `targetName` (see removeStalePartials) from the
// folder and from `names`.
void removeStaleOf(int folder, std::vector<QByteArray>& names, const QByteArray& targetName, const QByteArray& keepName)
{
    const QByteArray prefix = targetPrefix(targetName);
    const QByteArray keepRecord = partialRecordName(keepName);
    for (auto it = names.begin(); it != names.end();) {
        const QByteArray& name = *it;
        if (!name.startsWith(prefix) || name == keepName || name == keepRecord) {
            ++it;
            continue;
        }
        struct stat st;
        if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && isOwnRegularFile(st))
            ::unlinkat(folder, name.constData(), 0);
        it = names.erase(it);
    }
}

} // namespace

void removeStalePartials(int folder, const QByteArray& targetName, const QByteArray& keepName)
{
    std::vector<QByteArray> names = partialNamesIn(folder);
    removeStaleOf(folder, names, targetName, keepName);
}

void PartialLeftovers::removeStale(int folder,
                                   const QByteArray& folderPath,
                                   const QByteArray& targetName,
                                   const QByteArray& keepName)
{
    auto found = m_names.find(folderPath);
    if (found == m_names.end())
        found = m_names.insert(folderPath, partialNamesIn(folder));
    removeStaleOf(folder, found.value(), targetName, keepName);
}

void PartialLeftovers::kept(const QByteArray& folderPath, const QByteArray& partialName)
{
    // Only a folder already read keeps a list; one read later finds the file there.
    const auto found = m_names.find(folderPath);
    if (found == m_names.end())
        return;
    found.value().push_back(partialName);
    found.value().push_back(partialRecordName(partialName));
}

} // namespace larkspan
