#include "browse/localfolder.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <numeric>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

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
        return name(items[a]).compare(name(items[b])) < 0;
    });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (std::size_t index : order)
        sorted.push_back(std::move(items[index]));
    items = std::move(sorted);
}

} // namespace

std::optional<LocalFolderListing> readLocalFolder(const QString& folder, LocalReadParts parts, int* error)
{
    const QByteArray path = QFile::encodeName(folder);
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.constData()));
    if (!dir) {
        if (error != nullptr)
            *error = errno;
        return std::nullopt;
    }
    const int fd = ::dirfd(dir.get());
    const bool withFiles = parts == LocalReadParts::FilesAndFolders;

    LocalFolderListing listing;
    std::vector<QString> folders;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr)
            break;
        // Hidden entries (and "." and "..") are never shown.
        if (entry->d_name[0] == '.')
            continue;
        const unsigned char type = entry->d_type;
        if (type == DT_DIR) {
            folders.push_back(QFile::decodeName(entry->d_name));
            continue;
        }
        if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN)
            continue; // devices, pipes, sockets
        if (!withFiles && type == DT_REG)
            continue;
        // Links are followed: a link to a file lists as that file, a link to a folder as a folder.
        struct stat info;
        if (::fstatat(fd, entry->d_name, &info, 0) != 0)
            continue; // vanished, or a link that leads nowhere
        if (S_ISDIR(info.st_mode)) {
            folders.push_back(QFile::decodeName(entry->d_name));
            continue;
        }
        if (!withFiles || !S_ISREG(info.st_mode))
            continue;
        LocalFileEntry file;
        file.rawName = QByteArray(entry->d_name);
        file.name = QFile::decodeName(file.rawName);
        file.size = static_cast<qint64>(info.st_size);
        file.modified = static_cast<qint64>(info.st_mtim.tv_sec);
        listing.files.push_back(std::move(file));
    }

    sortByName(listing.files, [](const LocalFileEntry& file) -> const QString& { return file.name; });
    sortByName(folders, [](const QString& name) -> const QString& { return name; });
    listing.folders.reserve(static_cast<qsizetype>(folders.size()));
    for (QString& name : folders)
        listing.folders.append(std::move(name));
    return listing;
}

void sortNames(QStringList& names)
{
    std::vector<QString> items(names.begin(), names.end());
    sortByName(items, [](const QString& name) -> const QString& { return name; });
    names = QStringList(items.begin(), items.end());
}

QString joinLocalPath(const QString& parent, const QString& name)
{
    if (parent.endsWith(QLatin1Char('/')))
        return parent + name;
    return parent + QLatin1Char('/') + name;
}

QString localParentPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QStringLiteral("/");
    return path.left(slash);
}

} // namespace larkspan
