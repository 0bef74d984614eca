#pragma once

// The one SSH connection of a session, shared by its browsing and every transfer (every
// connection handle InternetDuplicateConnectionA makes of it): opened once with one login and one
// host-key check, and opened again by itself, with the same login and only the host key trusted
// already, when it ended (the server dropped it, a timeout, a malformed reply).

#include "sftp/sftpchannel.h"
#include "sftp/sshlink.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QTimer;

namespace larkspan::sftp
{

/// A host the connection goes through (ProxyJump): an SSH connection of its own, whose
/// direct-tcpip channel reaches the next host.
struct JumpConfig
{
    QByteArray host;
    std::uint16_t port = 22;
    QByteArray user;
    std::vector<LoginMethod> methods; ///< tried in order; after the first login the one that worked
    QByteArray trustedFingerprint;    ///< "SHA256:..." of its host key accepted
};

struct SessionConfig
{
    QByteArray host;
    std::uint16_t port = 22;
    QByteArray user;
    QByteArray password;
    LoginMethod method;            ///< the one that logged in
    QByteArray trustedFingerprint; ///< "SHA256:..." of the host key accepted
    std::vector<JumpConfig> jumps; ///< the hosts gone through, the first connected to first
    int keepAliveSeconds = 0;      ///< see SshLink::setKeepAlive
    int keepAliveCountMax = 3;
};

/// Decides on the host key of a new connection before any login is tried: ERROR_SUCCESS to go on.
/// `hop`: the index of the jump host in the config's jumps, -1 for the server itself.
using HostKeyDecision = std::function<DWORD(const SshLink& link, int hop)>;

/// Opens a connection: through each jump host in turn (TCP or the tunnel of the one before, key
/// exchange, `decide` on its host key, the first of its methods it accepts, a direct-tcpip channel
/// to the next host), then to the server the same way with the first of `methods` it accepts
/// (`used` tells which; `jumpsUsed` each jump host's), the SFTP channel and its version exchange.
/// A failure on the way through a jump host is told in `jumpProblem` ("at the jump host ..."); it
/// stays empty for one of the server itself.
DWORD openConnection(const SessionConfig& config,
                     const std::vector<LoginMethod>& methods,
                     const HostKeyDecision& decide,
                     const bool* cancel,
                     std::shared_ptr<Channel>& out,
                     LoginMethod* used,
                     std::vector<LoginMethod>* jumpsUsed = nullptr,
                     QString* jumpProblem = nullptr);

class Session
{
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    SessionConfig config;
    QByteArray loginFolder;

    /// Takes the connection the first login opened.
    void adopt(std::shared_ptr<Channel> channel);
    /// The live connection's channel, opened again first when it ended (`fresh` then set); null
    /// with `error` when that fails. Lanes that ask while another one connects wait for it.
    /// Shared: a lane keeps the channel it works on alive while another one replaces it.
    std::shared_ptr<Channel> channel(const bool* cancel, DWORD& error, bool* fresh = nullptr);
    /// The live connection's channel as it stands (null or dead when it ended).
    const std::shared_ptr<Channel>& current() const
    {
        return m_channel;
    }
    /// Counts the connections opened: each new one has a number of its own.
    std::uint64_t generation() const
    {
        return m_generation;
    }
    /// Logins made so far (the first one included).
    int logins() const
    {
        return m_logins;
    }

    /// Runs `op` on the live channel; once more on a new connection when the connection it ran
    /// on had been idle and turned out dead (the server dropped it meanwhile).
    DWORD run(const bool* cancel, const std::function<DWORD(const std::shared_ptr<Channel>&)>& op);

    /// Keep-alive on the idle connection and its jump hosts, as config says (the window's event
    /// loop calls it every second); a connection whose server stopped answering ends with that reason.
    void keepAlive();

private:
    std::shared_ptr<Channel> m_channel;
    std::uint64_t m_generation = 0;
    bool m_connecting = false;
    int m_logins = 0;
    std::unique_ptr<QTimer> m_keepAliveTimer;
};

} // namespace larkspan::sftp
