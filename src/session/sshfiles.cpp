/*
 * Finds the user's home folder and login name, and reads a file whole within the caller's size
 * limit. Text, owner and mode come from one open descriptor, so sshFileIsPrivate() judges the very
 * file whose text is held, even if the path is replaced meanwhile. It is a separate step:
 * readSshFile() does not apply it.
 */
#include "session/sshfiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace larkspan
{

QString sshHomeFolder()
{
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty() && QDir::isAbsolutePath(home))
        return QDir::cleanPath(home);
    const passwd* account = ::getpwuid(::geteuid());
    return account && account->pw_dir ? QFile::decodeName(account->pw_dir) : QString();
}

QByteArray sshLocalUser()
{
    const passwd* account = ::getpwuid(::geteuid());
    return account ? QByteArray(account->pw_name) : qgetenv("USER");
}

std::optional<SshFileText> readSshFile(const QString& path, qint64 maxSize)
{
    if (path.isEmpty())
        return std::nullopt;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat st
    {
    };
    std::optional<SshFileText> result;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= maxSize) {
        SshFileText file;
        file.ownerUid = st.st_uid;
        file.mode = st.st_mode & 07777;
        file.text.resize(qsizetype(st.st_size));
        qsizetype done = 0;
        bool ok = true;
        // A file that grows while it is read is cut at its size when opened.
        while (done < file.text.size()) {
            const ssize_t n = ::read(fd, file.text.data() + done, std::size_t(file.text.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // End of file before the expected size is accepted and the shorter text kept,
                // while a read error leaves `result` empty.
                ok = n == 0;
                break;
            }
            done += n;
        }
        if (ok) {
            file.text.truncate(done);
            result = std::move(file);
        }
    }
    ::close(fd);
    return result;
}

bool sshFileIsPrivate(const SshFileText& file)
{
    // 022 is the write bit for group and for others: mode 0644 passes, 0664 fails on 0020.
    return (file.ownerUid == ::geteuid() || file.ownerUid == 0) && (file.mode & 022) == 0;
}

} // namespace larkspan
