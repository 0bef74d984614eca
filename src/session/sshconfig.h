#pragma once

// The user's OpenSSH client configuration, ~/.ssh/config, as it applies to one host alias: the
// values OpenSSH's ssh would take for `ssh alias`, of the keywords this program uses. Read afresh
// for every connect, never written.
//
// As OpenSSH reads it: keywords without regard to case, "keyword value" or "keyword=value",
// values in double or single quotes, "#" lines are comments; for each keyword the first value
// obtained wins (IdentityFile adds up); "Host" patterns (with "*", "?" and "!") are matched against
// the alias as typed, "Match host" against the host name known so far (HostName when an earlier
// line set it), "Match originalhost" against the alias, "Match all" always. The other Match
// criteria (user, localuser, exec, localnetwork, tagged, canonical, final) need what this program
// does not do, so a Match line with any of them does not match. "Include" reads more files
// (relative to ~/.ssh, "~" and glob patterns allowed, 16 levels deep at most) where it stands.
// A file that is not the user's (another owner than the user or root, or writable by others) is
// not read, as OpenSSH refuses it. /etc/ssh/ssh_config is not read.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace larkspan
{

/// One hop of a ProxyJump chain: "[user@]host[:port]" or "ssh://[user@]host[:port]".
struct SshJumpHop
{
    QByteArray user;        ///< empty: not given
    QByteArray host;        ///< a name or an address (IPv6 without its brackets)
    std::uint16_t port = 0; ///< 0: not given (22)

    bool operator==(const SshJumpHop&) const = default;
};

/// What the configuration says for one alias. Values that were not given stay empty.
struct SshHostConfig
{
    QByteArray alias;    ///< the name looked up, lower case
    QByteArray hostName; ///< HostName with "%h" expanded; empty: not given (the alias is the host)
    std::optional<std::uint16_t> port;
    QByteArray user;
    QList<QByteArray> identityFiles; ///< as written (see sshIdentityFiles())
    std::optional<bool> identitiesOnly;
    std::optional<int> serverAliveInterval; ///< seconds; 0: no keep-alive
    std::optional<int> serverAliveCountMax; ///< keep-alives unanswered that end the connection
    /// ProxyJump: the hops in order, first the one connected to first; set and empty for "none".
    std::optional<QList<SshJumpHop>> proxyJump;
    QByteArray proxyJumpText;         ///< ProxyJump as written
    bool proxyJumpUnreadable = false; ///< ProxyJump was given but a hop cannot be read
    QByteArray proxyCommand;          ///< ProxyCommand as written, unless "none"
    QStringList files;                ///< the files read, in order, each once
    QStringList problems;             ///< "file, line N: what" for each line or file that was not used

    /// The host to connect to: hostName, else the alias.
    QByteArray host() const;
    /// Whether any keyword this program uses was given.
    bool givesAnything() const;
};

/// The configuration for `alias` from the user's ~/.ssh/config (under sshHomeFolder()).
SshHostConfig sshConfigFor(const QByteArray& alias);

/// The same from the text of one configuration file (`file` names it in the problems). With
/// `includes` false, Include lines are left out (a fuzz target reads no files).
SshHostConfig sshConfigForText(const QByteArray& text,
                               const QByteArray& alias,
                               const QString& file = QStringLiteral("config"),
                               bool includes = true);

/// A ProxyJump value: comma-separated hops, or "none" (an empty list). Nothing when a hop
/// cannot be read.
std::optional<QList<SshJumpHop>> parseProxyJump(QByteArrayView text);
/// A hop as OpenSSH writes it: "user@host:port" with the parts given, IPv6 in brackets.
QByteArray jumpHopText(const SshJumpHop& hop);

/// The values of the "%" tokens of IdentityFile.
struct SshTokens
{
    QByteArray home;         ///< %d, and "~"
    QByteArray host;         ///< %h: the host connected to
    QByteArray alias;        ///< %n: the name as typed
    std::uint16_t port = 22; ///< %p
    QByteArray remoteUser;   ///< %r
    QByteArray localUser;    ///< %u
};
/// `value` with "~" at its start and %%, %d, %h, %i, %l, %L, %n, %p, %r, %u expanded; nothing for
/// another token (%C, %j, %k, ...) or "~user".
std::optional<QByteArray> expandSshTokens(QByteArrayView value, const SshTokens& tokens);

/// The key files to try, expanded (a relative one under the home folder); those with a token
/// this program cannot expand are left out and named in `problems`.
QList<QByteArray> sshIdentityFiles(const SshHostConfig& config, const SshTokens& tokens, QStringList* problems);

/// Seconds between keep-alive messages on an idle SSH session: the configuration's
/// ServerAliveInterval when it gives one, else `fallback` (the program's setting).
int sshServerAliveSeconds(const SshHostConfig& config, int fallback);
/// Keep-alives left unanswered that end the connection: ServerAliveCountMax, else 3 (OpenSSH's).
int sshServerAliveCountMax(const SshHostConfig& config);

/// Where an SFTP connect to an alias goes and how it logs in by the user's OpenSSH set-up: what
/// the user typed wins (a user name; a port other than 22), then the configuration, then the
/// defaults (port 22, the local user's name).
struct SshRoute
{
    SshHostConfig config;
    QByteArray host; ///< the host to connect to (HostName, else the alias)
    std::uint16_t port = 22;
    QByteArray user;                 ///< the login name (never empty)
    QList<QByteArray> identityFiles; ///< expanded; empty: the default key files
    bool identitiesOnly = false;
    QList<SshJumpHop> jumps; ///< ProxyJump's hops (empty: straight to the host)
    QStringList problems;    ///< the configuration's, and IdentityFile values that were left out

    /// Whether the host is reached through other hosts or a command (ProxyJump, ProxyCommand).
    bool indirect() const;
};
/// `typedPort` 0: none typed (or 22, which is the default).
SshRoute sshRouteFor(const QByteArray& alias, const QByteArray& typedUser, std::uint16_t typedPort);
/// The same over a configuration already read (tests).
SshRoute sshRouteFrom(const SshHostConfig& config, const QByteArray& typedUser, std::uint16_t typedPort);

/// What the route took from the configuration, for the log: "web is host 10.0.0.5, port 2222, user
/// alice, key files ~/.ssh/id_web" (the parts given), or empty when it took nothing.
QString sshRouteSummary(const SshRoute& route);

} // namespace larkspan
