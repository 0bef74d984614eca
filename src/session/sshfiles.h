#pragma once

// Reading the user's OpenSSH files (~/.ssh/config, known_hosts): where the home folder is, and a
// read that takes only a regular file of bounded size, opened without blocking (a FIFO in the
// place of a file is refused at once instead of hanging a connect).

#include <QByteArray>
#include <QString>

#include <optional>

namespace larkspan
{

/// What a read of one of the user's OpenSSH files found.
struct SshFileText
{
    QByteArray text;
    unsigned ownerUid = 0;
    unsigned mode = 0; ///< the permission bits (st_mode & 07777)
};

/// The home folder OpenSSH's files are found in: $HOME when it holds an absolute path, else the
/// account's home folder. Tests point HOME at a folder of their own.
QString sshHomeFolder();

/// The name of the user running the program (OpenSSH's default login name and "%u").
QByteArray sshLocalUser();

/// The file at `path` when it is a regular file of at most `maxSize` bytes that can be read;
/// nothing when it is missing or anything else.
std::optional<SshFileText> readSshFile(const QString& path, qint64 maxSize);

/// Whether OpenSSH would read a configuration file of this owner and mode as the user's own:
/// owned by the user or by root, and writable by nobody else.
bool sshFileIsPrivate(const SshFileText& file);

} // namespace larkspan
