// The SFTP engine's logins and its operations on paths: listing, stat, the path commands, rename
// and setting a file's time, each a few requests over the session's one channel.

#include "sftp/sftpengine.h"

#include "session/ftplisting.h"
#include "session/inetdriver.h"
#include "session/inethandles.h"
#include "session/inetlogin.h"
#include "session/inetsftp.h"
#include "session/namerules.h"
#include "session/knownhosts.h"
#include "session/sshfiles.h"
#include "session/truststore.h"
#include "sftp/sftpsession.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QDateTime>
#include <QTimeZone>

#include <cstring>
#include <optional>

namespace larkspan::sftp
{

namespace
{

using inet::ConnectionHandle;

// Entries of one listing at most (a server that never says it is done is cut off there).
constexpr std::size_t kMaxEntries = 2'000'000;

const bool* cancelOf(ConnectionHandle* c)
{
    return &c->cancelRequested;
}

/// The reason code of a finished call that should have answered FX_OK.
DWORD statusError(const Channel& channel, const Call& call)
{
    if (call.failed)
        return channel.dead() ? channel.deathError() : ERROR_INTERNET_CONNECTION_ABORTED;
    return call.status(FX_OK) ? ERROR_SUCCESS : ERROR_INTERNET_EXTENDED_ERROR;
}

/// A path as SFTP takes it: absolute, without a trailing "/" (the root stays "/").
QByteArray plainPath(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

CallPtr sendPath(Channel& ch, std::uint8_t type, const QByteArray& path)
{
    const std::uint32_t id = ch.nextId();
    return ch.send(type, Writer(type, id).string(path).finish());
}

/// One listing entry: the server's long name read as a Unix listing line gives the time as the
/// server shows it (as before this engine); the name, the size and the kind come from the name
/// and attributes, which need no guessing.
bool toFindData(const NameEntry& e, QDate today, WIN32_FIND_DATAA& entry)
{
    if (e.name == "." || e.name == ".." || !isDeliverableName(e.name))
        return false;
    entry = WIN32_FIND_DATAA{};
    if (!parseSftpLine(e.longName, today, entry)) {
        entry = WIN32_FIND_DATAA{};
        if (e.attrs.hasTimes()) {
            const QDateTime t = QDateTime::fromSecsSinceEpoch(e.attrs.mtime, QTimeZone::utc());
            entry.ftLastWriteTime = {t.date().year(), t.date().month(), t.date().day(),
                                     t.time().hour(), t.time().minute(), t.time().second()};
        }
    }
    entry.cFileName = e.name;
    if (e.attrs.hasSize())
        entry.nFileSize = std::int64_t(std::min<std::uint64_t>(e.attrs.size, std::uint64_t(INT64_MAX)));
    if (e.attrs.hasPermissions()) {
        entry.dwFileAttributes &= ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
        if (e.attrs.isFolder())
            entry.dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
        else if (e.attrs.isLink())
            entry.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    return true;
}

/// The ways to log in, in the order tried: the password alone when there is one, otherwise the
/// agent (unless the user's OpenSSH set-up says IdentitiesOnly) and the key files that set-up
/// names, else the user's ed25519 and ECDSA key files.
std::vector<LoginMethod>
loginMethods(const QByteArray& password, const QList<QByteArray>& identityFiles, bool identitiesOnly, bool& rsaOnly)
{
    std::vector<LoginMethod> methods;
    rsaOnly = false;
    if (!password.isEmpty()) {
        methods.push_back({LoginMethod::Kind::Password, {}});
        return methods;
    }
    if (!identitiesOnly && !qgetenv("SSH_AUTH_SOCK").isEmpty())
        methods.push_back({LoginMethod::Kind::Agent, {}});
    if (!identityFiles.isEmpty()) {
        for (const QByteArray& file : identityFiles) {
            if (QFileInfo(QString::fromLocal8Bit(file)).isFile())
                methods.push_back({LoginMethod::Kind::KeyFile, file});
        }
        return methods;
    }
    QByteArray folder = inet::settings().sshKeyFolder;
    if (folder.isEmpty())
        folder = QFile::encodeName(larkspan::sshHomeFolder()) + "/.ssh";
    const inet::SshKeyFiles keys = inet::findUserKeys(folder);
    rsaOnly = keys.rsaOnly;
    for (const QByteArray& file : keys.files)
        methods.push_back({LoginMethod::Kind::KeyFile, file});
    return methods;
}

/// Decides on a host key as the first connect of a session does: the key the program's store or
/// the user's known hosts trust passes; a revoked one is refused without a question; any other
/// is asked about once. `check` holds what was seen and the fingerprint trusted.
DWORD decideHostKey(ConnectionHandle* c,
                    const QByteArray& host,
                    std::uint16_t port,
                    inet::SshHostKeyCheck& check,
                    const std::optional<TrustedPeer>& stored,
                    const SshLink& link)
{
    const QByteArray key = link.hostKey();
    if (inet::passHostKey(check, link.hostKeyType(), key))
        return ERROR_SUCCESS;
    if (check.knownHosts.status == KnownHostStatus::Revoked)
        return ERROR_INTERNET_SSH_HOST_KEY_REVOKED;
    const InternetPeerIdentity identity = inet::hostKeyIdentity(host, port, check, stored);
    if (!inet::decidePeerTrust(c, identity, "ssh", key))
        return ERROR_INTERNET_INVALID_CA;
    check.trustedFingerprint = identity.fingerprint;
    return ERROR_SUCCESS;
}

/// A host key check for `host` and `port` that starts from the program's store.
inet::SshHostKeyCheck startCheck(const QByteArray& host, std::uint16_t port, std::optional<TrustedPeer>& stored)
{
    stored = findTrustedPeer(host, port, "ssh");
    inet::SshHostKeyCheck check;
    check.trustedFingerprint = stored && !stored->damaged ? stored->fingerprint : QByteArray();
    check.knownHostsHost = host;
    check.knownHostsPort = port;
    return check;
}

/// The login folder (the server's real path of ".").
QByteArray loginFolder(Channel& ch, const bool* cancel)
{
    CallPtr call = sendPath(ch, FXP_REALPATH, ".");
    if (ch.await(call, cancel) != ERROR_SUCCESS || call->reply.type != FXP_NAME || call->reply.names.size() != 1)
        return "/";
    const QByteArray folder = call->reply.names.front().name;
    return folder.startsWith('/') ? folder : QByteArray("/");
}

} // namespace

bool engineEnabled()
{
    return inet::settings().sftpEngine;
}

DWORD login(ConnectionHandle* c)
{
    std::optional<TrustedPeer> stored;
    c->hostKey = startCheck(c->host, c->port, stored);
    bool rsaOnly = false;
    const std::vector<LoginMethod> methods =
        loginMethods(c->password, c->sshOptions.identityFiles, c->sshOptions.identitiesOnly, rsaOnly);
    auto session = std::make_shared<Session>();
    SessionConfig& config = session->config;
    config.host = c->host;
    config.port = c->port;
    config.user = c->user;
    config.password = c->password;
    config.keepAliveSeconds = c->sshOptions.keepAliveSeconds;
    config.keepAliveCountMax = c->sshOptions.keepAliveCountMax;
    // Each jump host has a check of its own, with the same sources and questions as the server's.
    std::vector<inet::SshHostKeyCheck> jumpChecks;
    std::vector<std::optional<TrustedPeer>> jumpStored;
    for (const InternetSshJump& hop : c->sshOptions.jumps) {
        JumpConfig jump;
        jump.host = hop.host;
        jump.port = hop.port;
        jump.user = hop.user;
        bool hopRsaOnly = false;
        jump.methods = loginMethods(QByteArray(), hop.identityFiles, hop.identitiesOnly, hopRsaOnly);
        config.jumps.push_back(jump);
        jumpStored.emplace_back();
        jumpChecks.push_back(startCheck(hop.host, hop.port, jumpStored.back()));
    }
    const auto decide = [&](const SshLink& link, int hop) {
        if (hop < 0)
            return decideHostKey(c, c->host, c->port, c->hostKey, stored, link);
        const std::size_t i = std::size_t(hop);
        return decideHostKey(c, config.jumps[i].host, config.jumps[i].port, jumpChecks[i], jumpStored[i], link);
    };
    std::shared_ptr<Channel> channel;
    LoginMethod used;
    std::vector<LoginMethod> jumpsUsed;
    const DWORD error =
        openConnection(config, methods, decide, cancelOf(c), channel, &used, &jumpsUsed, &c->sshJumpProblem);
    if (error == ERROR_INTERNET_LOGIN_FAILURE && c->password.isEmpty() && rsaOnly &&
        jumpsUsed.size() == config.jumps.size())
        return ERROR_INTERNET_SSH_RSA_KEY_ONLY;
    if (error != ERROR_SUCCESS)
        return error;
    config.method = used;
    config.trustedFingerprint = c->hostKey.trustedFingerprint;
    for (std::size_t i = 0; i < config.jumps.size(); ++i) {
        config.jumps[i].methods = {jumpsUsed[i]};
        config.jumps[i].trustedFingerprint = jumpChecks[i].trustedFingerprint;
    }
    session->loginFolder = loginFolder(*channel, cancelOf(c));
    if (channel->dead())
        return channel->deathError();
    session->adopt(channel);
    c->sftpSession = session;
    c->currentFolder = session->loginFolder;
    c->protection = "SSH";
    return ERROR_SUCCESS;
}

DWORD loginLike(ConnectionHandle* c, const ConnectionHandle* original, bool apart)
{
    if (!original->sftpSession)
        return ERROR_INVALID_HANDLE;
    if (apart) {
        // A session of its own with the same login: its first channel opens the connection.
        c->sftpSession = std::make_shared<Session>();
        c->sftpSession->config = original->sftpSession->config;
        c->sftpSession->loginFolder = original->sftpSession->loginFolder;
    } else {
        c->sftpSession = original->sftpSession;
    }
    c->hostKey = original->hostKey;
    DWORD error = ERROR_SUCCESS;
    if (!c->sftpSession->channel(cancelOf(c), error))
        return error;
    c->protection = "SSH";
    return ERROR_SUCCESS;
}

DWORD listFolder(ConnectionHandle* c,
                 const QByteArray& folder,
                 std::vector<WIN32_FIND_DATAA>& entries,
                 QHash<QByteArray, int>* modes)
{
    const QDate today = QDate::currentDate();
    ++c->operations; // another operation: what an earlier listing found may have changed
    const bool* cancel = cancelOf(c);
    return c->sftpSession->run(cancel, [&](const std::shared_ptr<Channel>& live) {
        Channel& ch = *live;
        entries.clear();
        CallPtr open = sendPath(ch, FXP_OPENDIR, plainPath(folder));
        DWORD error = ch.await(open, cancel);
        if (error != ERROR_SUCCESS) {
            ch.abandon(open);
            return error;
        }
        if (open->reply.type != FXP_HANDLE)
            return ERROR_INTERNET_EXTENDED_ERROR;
        const QByteArray handle = open->reply.handle;
        // Bounded by the count of entries: each reply brings at least one or ends the listing.
        while (entries.size() < kMaxEntries) {
            CallPtr read = sendPath(ch, FXP_READDIR, handle);
            error = ch.await(read, cancel);
            if (error != ERROR_SUCCESS) {
                ch.abandon(read);
                ch.closeQuietly(handle);
                return error;
            }
            if (read->reply.type != FXP_NAME || read->reply.names.empty())
                break;
            for (const NameEntry& e : read->reply.names) {
                WIN32_FIND_DATAA entry;
                if (!toFindData(e, today, entry))
                    continue;
                if (modes != nullptr && !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    modes->insert(e.name, e.attrs.hasPermissions() ? int(e.attrs.permissions & 0777u) : -1);
                entries.push_back(std::move(entry));
            }
        }
        ch.closeQuietly(handle);
        return ERROR_SUCCESS;
    });
}

DWORD pathCommand(ConnectionHandle* c, const char* verb, const QByteArray& path)
{
    std::uint8_t type = 0;
    if (std::strcmp(verb, "DELE") == 0)
        type = FXP_REMOVE;
    else if (std::strcmp(verb, "MKD") == 0)
        type = FXP_MKDIR;
    else if (std::strcmp(verb, "RMD") == 0)
        type = FXP_RMDIR;
    else
        return ERROR_INVALID_PARAMETER;
    ++c->operations; // another operation: what an earlier listing found may have changed
    const bool* cancel = cancelOf(c);
    return c->sftpSession->run(cancel, [&](const std::shared_ptr<Channel>& live) {
        Channel& ch = *live;
        const std::uint32_t id = ch.nextId();
        Writer w(type, id);
        w.string(plainPath(path));
        if (type == FXP_MKDIR)
            w.attrs(Attrs{});
        CallPtr call = ch.send(type, w.finish());
        const DWORD error = ch.await(call, cancel);
        if (error != ERROR_SUCCESS) {
            ch.abandon(call);
            return error;
        }
        return statusError(ch, *call);
    });
}

DWORD renamePath(ConnectionHandle* c, const QByteArray& from, const QByteArray& to, bool replace)
{
    ++c->operations; // another operation: what an earlier listing found may have changed
    const bool* cancel = cancelOf(c);
    return c->sftpSession->run(cancel, [&](const std::shared_ptr<Channel>& live) {
        Channel& ch = *live;
        if (replace && !ch.version().posixRename)
            return ERROR_NOT_SUPPORTED;
        const std::uint32_t id = ch.nextId();
        CallPtr call = replace ? ch.send(FXP_EXTENDED,
                                         Writer(FXP_EXTENDED, id)
                                             .string("posix-rename@openssh.com")
                                             .string(plainPath(from))
                                             .string(plainPath(to))
                                             .finish())
                               : ch.send(FXP_RENAME,
                                         Writer(FXP_RENAME, id).string(plainPath(from)).string(plainPath(to)).finish());
        const DWORD error = ch.await(call, cancel);
        if (error != ERROR_SUCCESS) {
            ch.abandon(call);
            return error;
        }
        return statusError(ch, *call);
    });
}

namespace
{

/// The attributes of the file `path` (a folder or a missing one: ERROR_INTERNET_EXTENDED_ERROR).
DWORD fileAttrs(ConnectionHandle* c, const QByteArray& path, Attrs& attrs)
{
    ++c->operations; // another operation: what an earlier listing found may have changed
    const bool* cancel = cancelOf(c);
    return c->sftpSession->run(cancel, [&](const std::shared_ptr<Channel>& live) {
        Channel& ch = *live;
        CallPtr call = sendPath(ch, FXP_STAT, plainPath(path));
        const DWORD error = ch.await(call, cancel);
        if (error != ERROR_SUCCESS) {
            ch.abandon(call);
            return error;
        }
        if (call->reply.type != FXP_ATTRS || call->reply.attrs.isFolder())
            return ERROR_INTERNET_EXTENDED_ERROR;
        attrs = call->reply.attrs;
        return ERROR_SUCCESS;
    });
}

/// Sets the attributes `attrs` names (its flags) on `path`.
DWORD setFileAttrs(ConnectionHandle* c, const QByteArray& path, const Attrs& attrs)
{
    ++c->operations; // another operation: what an earlier listing found may have changed
    const bool* cancel = cancelOf(c);
    return c->sftpSession->run(cancel, [&](const std::shared_ptr<Channel>& live) {
        Channel& ch = *live;
        const std::uint32_t id = ch.nextId();
        CallPtr call = ch.send(FXP_SETSTAT, Writer(FXP_SETSTAT, id).string(plainPath(path)).attrs(attrs).finish());
        const DWORD error = ch.await(call, cancel);
        if (error != ERROR_SUCCESS) {
            ch.abandon(call);
            return error;
        }
        return statusError(ch, *call);
    });
}

} // namespace

DWORD statFile(ConnectionHandle* c, const QByteArray& path, std::int64_t& size, std::int64_t& modified)
{
    size = modified = -1;
    Attrs a;
    const DWORD error = fileAttrs(c, path, a);
    if (error != ERROR_SUCCESS)
        return error;
    size = a.hasSize() ? std::int64_t(std::min<std::uint64_t>(a.size, std::uint64_t(INT64_MAX))) : 0;
    modified = a.hasTimes() ? std::int64_t(a.mtime) : -1;
    return ERROR_SUCCESS;
}

DWORD setFileTime(ConnectionHandle* c, const QByteArray& path, std::int64_t modifiedUtc)
{
    // SFTP version 3 carries times as 32 bits.
    if (modifiedUtc < 0 || modifiedUtc > std::int64_t(UINT32_MAX))
        return ERROR_INVALID_PARAMETER;
    Attrs a;
    a.flags = ATTR_ACMODTIME;
    a.atime = a.mtime = std::uint32_t(modifiedUtc);
    return setFileAttrs(c, path, a);
}

DWORD fileMode(ConnectionHandle* c, const QByteArray& path, int& mode)
{
    mode = -1;
    Attrs a;
    const DWORD error = fileAttrs(c, path, a);
    if (error != ERROR_SUCCESS)
        return error;
    if (!a.hasPermissions())
        return ERROR_NOT_SUPPORTED;
    mode = int(a.permissions & 0777u);
    return ERROR_SUCCESS;
}

DWORD setFileMode(ConnectionHandle* c, const QByteArray& path, int mode)
{
    if (mode < 0 || mode > 0777)
        return ERROR_INVALID_PARAMETER;
    Attrs a;
    a.flags = ATTR_PERMISSIONS;
    a.permissions = std::uint32_t(mode);
    return setFileAttrs(c, path, a);
}

} // namespace larkspan::sftp
