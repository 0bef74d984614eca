#pragma once

// SFTP for the FTP transport (libcurl's sftp on libssh2): the host key check, the user's key
// files, and the command syntax of libcurl's SFTP quote commands.

#include "session/knownhosts.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

#include <curl/curl.h>

namespace larkspan::inet
{

/// The host key check of one connection: the key trusted for it, and the last key a server showed.
struct SshHostKeyCheck
{
    QByteArray trustedFingerprint; ///< "SHA256:..."; empty: no key trusted yet
    /// The host and port the user's known hosts are looked up for (empty host: they are not).
    QByteArray knownHostsHost;
    std::uint16_t knownHostsPort = 0;
    QByteArray seenType;         ///< "ED25519", "ECDSA", "RSA", "DSA"
    QByteArray seenKey;          ///< the key blob
    QByteArray seenFingerprint;  ///< "SHA256:..."
    KnownHostVerdict knownHosts; ///< what the known hosts said of the key seen last
    QString trustedBy;           ///< "file, line N" of the known_hosts line that trusted the key; else empty
};

/// Makes libcurl check the host key at every new connection of `easy`'s next operation. A key
/// the user's known hosts revoke is refused; the trusted key passes, and so does a key the
/// known hosts hold for the host (it becomes the trusted key); any other is recorded in `check`
/// and refused before any login is tried.
void checkHostKey(CURL* easy, SshHostKeyCheck* check);

/// The check of one host key, as checkHostKey's callback makes it: true when it passes.
bool passHostKey(SshHostKeyCheck& check, const QByteArray& type, const QByteArray& blob);

/// The SHA-256 fingerprint of a key blob in the form ssh-keygen -l prints ("SHA256:" + Base64
/// without padding).
QByteArray sshFingerprint(const QByteArray& key);

/// `path` in double quotes for a libcurl SFTP quote command, with '"' and '\' escaped.
QByteArray sftpQuoted(const QByteArray& path);

/// The SFTP quote command that does what the FTP command `verb` ("DELE", "MKD", "RMD") does to
/// `path`; empty for a verb SFTP has no command for.
QByteArray sftpCommandFor(const char* verb, const QByteArray& path);
/// The SFTP quote command that renames `from` to `to` (never replacing an existing name).
QByteArray sftpRename(const QByteArray& from, const QByteArray& to);

/// The user's key files for a login without password, in the order tried: ed25519, then ECDSA.
/// `rsaOnly` is set when there is none of those but an RSA key (which libssh2 1.10 signs with
/// SHA-1, refused by a current OpenSSH server).
struct SshKeyFiles
{
    QList<QByteArray> files;
    bool rsaOnly = false;
};
SshKeyFiles findUserKeys(const QByteArray& folder);

} // namespace larkspan::inet
