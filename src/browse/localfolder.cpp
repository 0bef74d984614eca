/*
 * Reads a folder through one directory stream, splits its entries into files and sub-folders, and
 * offers helpers that take paths apart and put them together as bytes. Every entry keeps its raw
 * bytes for system calls beside the text from displayName, which serves for showing and sorting.
 * Both lists, and sortNames, share the one ordering in sortByName. The path helpers work on text
 * alone; cleanLocalPath asks the system for the working folder when its path is relative.
 */
#include "browse/localfolder.h"

#include "browse/presentation.h"

#include <QList>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <numeric>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace larkspan
{

namespace
{

// Closes the folder stream whatever way the read ends.
struct DirCloser
{
    void operator()(DIR* dir) const
    {
        if (dir != nullptr)
            ::closedir(dir);
    }
};

// Orders by the case-folded text, then by the exact text, folding every text once.
template <typename T, typename Name> void sortByName(std::vector<T>& items, Name name)
{
    // The sort moves indexes, not items, so folded[i] keeps belonging to items[i] while the
    // comparison runs.
    std::vector<QString> folded;
    folded.reserve(items.size());
    for (const T& item : items)
        folded.push_back(name(item).toCaseFolded());
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int byFold = folded[a].compare(folded[b]);
        if (byFold != 0)
            return byFold < 0;
        // "A.txt" and "a.txt" fold alike, so the exact text puts "A.txt" first. Items with
        // identical text may come out in either order, since std::sort is not stable.
        return name(items[a]).compare(name(items[b])) < 0;
    });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    // Moving starts only after the sort, because the comparison still reads the items' names. Each
    // index occurs once, so nothing is moved from twice.
    for (std::size_t index : order)
        sorted.push_back(std::move(items[index]));
    items = std::move(sorted);
}

// The process's working folder as bytes ("/" when it cannot be read).
QByteArray workingFolder()
{
    std::vector<char> buffer(4096);
    // ERANGE means the buffer is too small: it doubles from 4096 bytes, and the last try is made
    // with 1 MiB.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE || buffer.size() >= (std::size_t{1} << 20))
            return QByteArrayLiteral("/");
        buffer.resize(buffer.size() * 2);
    }
    return QByteArray(buffer.data());
}

} // namespace

QStringList LocalFolderListing::folderNames() const
{
    QStringList names;
    names.reserve(static_cast<qsizetype>(folders.size()));
    for (const LocalFolderEntry& folder : folders)
        names.append(folder.name);
    return names;
}

std::optional<LocalFolderListing> readLocalFolder(const QByteArray& folder, LocalReadParts parts, int* error)
{
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.constData()));
    if (!dir) {
        // errno is taken at once, before another call can change it. On success `error` is left
        // untouched.
        if (error != nullptr)
            *error = errno;
        return std::nullopt;
    }
    // The descriptor belongs to the stream and is closed with it, so it must not be closed
    // separately.
    const int fd = ::dirfd(dir.get());
    const bool withFiles = parts == LocalReadParts::FilesAndFolders;

    LocalFolderListing listing;
    const auto addFolder = [&listing](const char* name) {
        LocalFolderEntry entry;
        entry.rawName = QByteArray(name);
        entry.name = displayName(entry.rawName);
        listing.folders.push_back(std::move(entry));
    };
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr)
            break;
        // Hidden entries (and "." and "..") are never shown.
        if (entry->d_name[0] == '.')
            continue;
        // The type given by the read spares a stat for plain folders. Some file systems report
        // DT_UNKNOWN, and such entries go on to fstatat like links.
        const unsigned char type = entry->d_type;
        if (type == DT_DIR) {
            addFolder(entry->d_name);
            continue;
        }
        if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN)
            continue; // devices, pipes, sockets
        if (!withFiles && type == DT_REG)
            continue;
        // Links are followed: a link to a file lists as that file, a link to a folder as a folder.
        struct stat info;
        // The name is looked up relative to the open folder, so no full path is built. Flag 0
        // makes the call follow links.
        if (::fstatat(fd, entry->d_name, &info, 0) != 0)
            continue; // vanished, or a link that leads nowhere
        if (S_ISDIR(info.st_mode)) {
            addFolder(entry->d_name);
            continue;
        }
        // Drops links to devices and the like and, when only folders are wanted, links to files.
        if (!withFiles || !S_ISREG(info.st_mode))
            continue;
        LocalFileEntry file;
        file.rawName = QByteArray(entry->d_name);
        file.name = displayName(file.rawName);
        file.size = static_cast<qint64>(info.st_size);
        file.modified = static_cast<qint64>(info.st_mtim.tv_sec);
        listing.files.push_back(std::move(file));
    }

    // The explicit reference return type keeps the lambda from copying a QString at every
    // comparison.
    sortByName(listing.files, [](const LocalFileEntry& file) -> const QString& { return file.name; });
    sortByName(listing.folders, [](const LocalFolderEntry& entry) -> const QString& { return entry.name; });
    return listing;
}

void sortNames(QStringList& names)
{
    std::vector<QString> items(names.begin(), names.end());
    sortByName(items, [](const QString& name) -> const QString& { return name; });
    names = QStringList(items.begin(), items.end());
}

QByteArray joinLocalPath(const QByteArray& parent, const QByteArray& name)
{
    if (parent.endsWith('/'))
        return parent + name;
    return parent + '/' + name;
}

QByteArray localParentPath(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    // Covers both a slash at the very start (0) and no slash at all (-1). The path should have no
    // closing slash: "/a/b/" would give "/a/b".
    if (slash <= 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

QByteArray localPathName(const QByteArray& path)
{
    if (path == "/")
        return path;
    // Without a slash, -1 + 1 is 0 and the whole path is returned; a closing slash would give an
    // empty name.
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray cleanLocalPath(const QByteArray& path)
{
    QByteArray absolute = path;
    if (!absolute.startsWith('/'))
        absolute = workingFolder() + '/' + absolute;
    QList<QByteArray> parts;
    for (const QByteArray& part : absolute.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        // A ".." at the root is dropped, so "/../a" gives "/a". Links are not resolved: "/link/.."
        // is "/" wherever the link leads.
        if (part == "..") {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    // "/a//b/../c/" leaves the parts "a" and "c", which become "/a/c".
    QByteArray clean;
    for (const QByteArray& part : parts)
        clean += '/' + part;
    return clean.isEmpty() ? QByteArrayLiteral("/") : clean;
}

QString localDisplayPath(const QByteArray& path)
{
    QStringList parts;
    for (const QByteArray& part : path.split('/'))
        parts.append(displayName(part));
    return parts.join(QLatin1Char('/'));
}

} // namespace larkspan
