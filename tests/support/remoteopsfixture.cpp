/*
 * Empties a folder depth first through POSIX calls, going on past an entry it cannot remove and
 * returning false at the end.
 */
#include "support/remoteopsfixture.h"

#include <dirent.h>
#include <sys/stat.h>

namespace larkspan::test
{

bool removeContents(const QByteArray& dir, int depth)
{
    if (depth > 16)
        return false;
    DIR* d = ::opendir(dir.constData());
    if (d == nullptr)
        return false;
    // The names are collected first, so nothing is removed while the folder is being read.
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(d)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(d);
    bool ok = true;
    for (const QByteArray& name : names) {
        const QByteArray path = dir + '/' + name;
        struct stat st
        {
        };
        // lstat does not follow links: a link to a folder is itself unlinked.
        if (::lstat(path.constData(), &st) != 0)
            return false;
        if (S_ISDIR(st.st_mode))
            ok = removeContents(path, depth + 1) && ::rmdir(path.constData()) == 0 && ok;
        else
            ok = ::unlink(path.constData()) == 0 && ok;
    }
    return ok;
}

} // namespace larkspan::test
