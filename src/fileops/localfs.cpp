#include "fileops/localfs.h"

#include <cerrno>
#include <cstdio>
#include <optional>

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
