#include "fileops/localfs.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace larkspan
{

namespace
{

QString lastPart(const QByteArray& path)
{
    return QString::fromUtf8(path.mid(path.lastIndexOf('/') + 1));
}

RenameOutcome failed(int* error)
{
    if (error != nullptr)
        *error = errno;
    return errno == EEXIST ? RenameOutcome::TargetExists : RenameOutcome::Failed;
}

// A hard link under the new name, then the old name removed: link() never replaces a file.
// Nothing when links are not supported.
std::optional<RenameOutcome> linkThenUnlink(const QByteArray& from, const QByteArray& to, int* error)
{
    if (::link(from.constData(), to.constData()) != 0) {
        if (errno == EPERM || errno == ENOSYS || errno == EOPNOTSUPP || errno == EMLINK || errno == EXDEV)
            return std::nullopt;
        return failed(error);
    }
    if (::unlink(from.constData()) != 0) {
        const int cause = errno;
        ::unlink(to.constData());
        errno = cause;
        return failed(error);
    }
    return RenameOutcome::Renamed;
}

} // namespace

RenameOutcome renameNoReplace(const QByteArray& from, const QByteArray& to, RenameMethod method, int* error)
{
    if (error != nullptr)
        *error = 0;
    struct stat source;
    if (::lstat(from.constData(), &source) != 0)
        return failed(error);
    struct stat target;
    if (::lstat(to.constData(), &target) == 0) {
        // On a file system that ignores letter case, a new name that differs only in case finds the
        // file itself: that rename is wanted and replaces nothing.
        const bool sameFile = source.st_dev == target.st_dev && source.st_ino == target.st_ino;
        if (!sameFile || lastPart(from).compare(lastPart(to), Qt::CaseInsensitive) != 0) {
            if (error != nullptr)
                *error = EEXIST;
            return RenameOutcome::TargetExists;
        }
        if (::rename(from.constData(), to.constData()) != 0)
            return failed(error);
        return RenameOutcome::Renamed;
    }

    if (method == RenameMethod::Best) {
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return RenameOutcome::Renamed;
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return failed(error);
    }
    if (std::optional<RenameOutcome> outcome = linkThenUnlink(from, to, error))
        return *outcome;
    // A file system with neither: the check above stands, and the plain rename follows it at once.
    if (::lstat(to.constData(), &target) == 0) {
        if (error != nullptr)
            *error = EEXIST;
        return RenameOutcome::TargetExists;
    }
    if (::rename(from.constData(), to.constData()) != 0)
        return failed(error);
    return RenameOutcome::Renamed;
}

} // namespace larkspan

namespace larkspan
{

namespace
{

// Deeper than this, a folder is not walked (a file system never needs it; a loop of bind mounts
// might).
constexpr int kMaxDepth = 256;

// Opens the folder `name` inside the folder `dirFd` without following a link.
int openFolderAt(int dirFd, const char* name)
{
    return ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Calls `visit(dirFd, name, isFolder)` for every entry of the open folder `fd` (which it closes).
// False when the folder could not be read or `visit` said stop.
template <typename Visit> bool forEachEntry(int fd, Visit visit)
{
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st{};
            isFolder = ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (!visit(::dirfd(dir), name, isFolder)) {
            ok = false;
            break;
        }
        errno = 0;
    }
    if (ok && errno != 0)
        ok = false;
    const int saved = errno;
    ::closedir(dir);
    errno = saved;
    return ok;
}

bool countIn(int fd, int depth, qint64 limit, LocalTreeCount& count)
{
    if (depth > kMaxDepth) {
        ::close(fd);
        errno = ELOOP;
        return false;
    }
    return forEachEntry(fd, [&](int dirFd, const char* name, bool isFolder) {
        if (count.files + count.folders >= limit)
            return true;
        if (!isFolder) {
            ++count.files;
            return true;
        }
        ++count.folders;
        const int child = openFolderAt(dirFd, name);
        return child >= 0 && countIn(child, depth + 1, limit, count);
    });
}

bool removeIn(int fd, int depth)
{
    if (depth > kMaxDepth) {
        ::close(fd);
        errno = ELOOP;
        return false;
    }
    return forEachEntry(fd, [depth](int dirFd, const char* name, bool isFolder) {
        if (!isFolder)
            return ::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT;
        const int child = openFolderAt(dirFd, name);
        if (child < 0)
            return errno == ENOENT;
        return removeIn(child, depth + 1) && (::unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
    });
}

// The device of `path`, or of its nearest ancestor that exists.
std::optional<dev_t> deviceOf(QByteArray path)
{
    for (int level = 0; level < kMaxDepth && !path.isEmpty(); ++level) {
        struct stat st{};
        if (::stat(path.constData(), &st) == 0)
            return st.st_dev;
        const qsizetype slash = path.lastIndexOf('/');
        path = slash <= 0 ? QByteArray("/") : path.left(slash);
        if (path == "/" && ::stat("/", &st) == 0)
            return st.st_dev;
    }
    return std::nullopt;
}

} // namespace

std::optional<LocalTreeCount> countLocalTree(const QByteArray& path, qint64 limit)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    LocalTreeCount count;
    if (!countIn(fd, 0, limit, count))
        return std::nullopt;
    return count;
}

QString localTrashFor(const QByteArray& path)
{
    // Where the desktop keeps the home trash; the program hands the move to Qt, which follows the
    // desktop's trash layout (the folder under files/, its record under info/).
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return QString();
    const QString trash = data + QStringLiteral("/Trash");
    struct stat folder{};
    if (::lstat(path.constData(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return QString();
    const std::optional<dev_t> trashDevice = deviceOf(QFile::encodeName(trash));
    if (!trashDevice || *trashDevice != folder.st_dev)
        return QString();
    return trash;
}

bool removeLocalTree(const QByteArray& path, int* error)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = fd >= 0 && removeIn(fd, 0) && (::rmdir(path.constData()) == 0 || errno == ENOENT);
    if (fd < 0 && errno == ENOENT)
        ok = true;
    if (!ok && error != nullptr)
        *error = errno;
    return ok;
}

} // namespace larkspan
