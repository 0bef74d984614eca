/*
 * Brings up an SSH connection hop by hop until it carries an SFTP channel, and keeps one such
 * channel per session for the operations that share it. Each link runs over the tunnel of the one
 * before, and its host key is decided on before a login is tried. Session::run gets the live
 * channel from channel(), which reconnects from the stored config when the old one is dead and
 * hands the result to adopt(). For that, config must already hold the login method and
 * fingerprints of a successful first login. A timer drives keepAlive(), which ends a connection
 * that stopped answering.
 */
#include "sftp/sftpsession.h"

#include "session/inetdriver.h"
#include "session/inetlanes.h"
#include "session/inetsftp.h"
#include "session/knownhosts.h"
#include "sftp/sshtunnel.h"

#include <QCoreApplication>
#include <QTimer>

namespace larkspan::sftp
{

namespace
{

/// TCP (or `tunnel`), the key exchange and the decision on the host key.
DWORD reach(SshLink& link,
            const QByteArray& host,
            std::uint16_t port,
            std::unique_ptr<SshTunnel> tunnel,
            const HostKeyDecision& decide,
            int hop,
            const bool* cancel)
{
    const InternetSettings& s = inet::settings();
    // Set before connecting, because the handshake inside connect reads this list; the server then
    // tends to present a key of a type that can be compared with the known one.
    link.preferHostKeyTypes(knownHostKeyTypes(host, port));
    const DWORD error = tunnel ? link.connectThrough(std::move(tunnel), s.connectTimeoutMs, cancel)
                               : link.connect(host, port, s.connectTimeoutMs, cancel);
    return error != ERROR_SUCCESS ? error : decide(link, hop);
}

/// The first of `methods` the server accepts.
DWORD logIn(SshLink& link,
            const QByteArray& user,
            const QByteArray& password,
            const std::vector<LoginMethod>& methods,
            const bool* cancel,
            LoginMethod* used)
{
    // An empty list of methods gives the same result as a list the server refused entirely.
    DWORD error = ERROR_INTERNET_LOGIN_FAILURE;
    for (const LoginMethod& method : methods) {
        error = link.authenticate(user, password, method, inet::settings().responseTimeoutMs, cancel);
        if (error == ERROR_SUCCESS) {
            if (used)
                *used = method;
            return error;
        }
        // Only a refusal leaves the link usable for the next method; after a timeout, a cancel or
        // a broken connection the rest are not tried.
        if (error != ERROR_INTERNET_LOGIN_FAILURE)
            return error;
    }
    return error;
}

} // namespace

DWORD openConnection(const SessionConfig& config,
                     const std::vector<LoginMethod>& methods,
                     const HostKeyDecision& decide,
                     const bool* cancel,
                     std::shared_ptr<Channel>& out,
                     LoginMethod* used,
                     std::vector<LoginMethod>* jumpsUsed,
                     QString* jumpProblem)
{
    const InternetSettings& s = inet::settings();
    std::unique_ptr<SshTunnel> tunnel;
    DWORD error = ERROR_SUCCESS;
    const auto named = [](const QByteArray& host, std::uint16_t port) {
        return QStringLiteral("%1, port %2").arg(QString::fromUtf8(host)).arg(port);
    };
    for (std::size_t i = 0; i < config.jumps.size(); ++i) {
        const JumpConfig& jump = config.jumps[i];
        const QString hopName = QStringLiteral("the jump host ") + named(jump.host, jump.port);
        // Set before the attempt, so each early return below leaves this hop named; it is cleared
        // once all hops are passed.
        if (jumpProblem)
            *jumpProblem = QStringLiteral("at ") + hopName;
        auto hop = std::make_unique<SshLink>();
        // The tunnel is null for the first hop, which therefore connects by TCP; later hops take
        // over the tunnel made at the end of the previous round.
        error = reach(*hop, jump.host, jump.port, std::move(tunnel), decide, int(i), cancel);
        if (error != ERROR_SUCCESS)
            return error;
        LoginMethod hopUsed;
        // The session's password is not passed to a jump host.
        error = logIn(*hop, jump.user, QByteArray(), jump.methods, cancel, &hopUsed);
        if (error != ERROR_SUCCESS)
            return error;
        // One entry for each hop that accepted a login, so after a failure the caller can tell how
        // far the way got.
        if (jumpsUsed)
            jumpsUsed->push_back(hopUsed);
        // With two jump hosts, hop 0 opens its tunnel to jumps[1] and hop 1 opens its tunnel to
        // the server.
        const bool last = i + 1 == config.jumps.size();
        const QByteArray nextHost = last ? config.host : config.jumps[i + 1].host;
        const std::uint16_t nextPort = last ? config.port : config.jumps[i + 1].port;
        error = hop->openTunnel(nextHost, nextPort, s.connectTimeoutMs, cancel);
        if (error != ERROR_SUCCESS) {
            if (jumpProblem && error == ERROR_INTERNET_CANNOT_CONNECT)
                *jumpProblem = hopName + QStringLiteral(", did not open the way to ") + named(nextHost, nextPort);
            return error;
        }
        // Must come before the move: the tunnel owns the hop from then on, and the next link owns
        // the tunnel, so the last link holds the whole chain.
        hop->setKeepAlive(config.keepAliveSeconds, config.keepAliveCountMax);
        tunnel = SshTunnel::make(std::move(hop), error);
        if (!tunnel)
            return error;
    }
    if (jumpProblem)
        jumpProblem->clear();
    auto link = std::make_unique<SshLink>();
    error = reach(*link, config.host, config.port, std::move(tunnel), decide, -1, cancel);
    if (error != ERROR_SUCCESS)
        return error;
    error = logIn(*link, config.user, config.password, methods, cancel, used);
    if (error != ERROR_SUCCESS)
        return error;
    error = link->openSftpChannel(s.responseTimeoutMs, cancel);
    if (error != ERROR_SUCCESS)
        return error;
    link->setKeepAlive(config.keepAliveSeconds, config.keepAliveCountMax);
    auto channel = std::make_shared<Channel>(std::move(link));
    error = channel->start(cancel);
    if (error != ERROR_SUCCESS)
        return error;
    // Set only after the SFTP start succeeded; on any failure the caller's pointer stays as it
    // was.
    out = std::move(channel);
    return ERROR_SUCCESS;
}

Session::Session() = default;

Session::~Session() = default;

void Session::adopt(std::shared_ptr<Channel> channel)
{
    m_channel = std::move(channel);
    ++m_generation;
    ++m_logins;
    // Made once and kept across reconnects. Without an application object there is no event loop
    // to fire it.
    if (config.keepAliveSeconds > 0 && !m_keepAliveTimer && QCoreApplication::instance() != nullptr) {
        // Seconds are what keep-alives count in; the timer only looks whether one is due.
        m_keepAliveTimer = std::make_unique<QTimer>();
        m_keepAliveTimer->setInterval(1000);
        m_keepAliveTimer->callOnTimeout([this] { keepAlive(); });
        m_keepAliveTimer->start();
    }
}

void Session::keepAlive()
{
    if (m_connecting || !m_channel || m_channel->dead())
        return;
    // What came meanwhile is read first (answers to earlier keep-alives among it).
    SshTunnel::pumpAll();
    if (!m_channel->pump())
        return;
    int hop = int(config.jumps.size()); // the server itself; the jump hosts before it
    // Walks from the server's link back through the tunnels. With two jump hosts, hop is 2 for the
    // server, then 1 and 0 as indexes into jumps.
    for (SshLink* link = &m_channel->link(); link != nullptr;
         link = link->tunnel() ? &link->tunnel()->hop() : nullptr, --hop) {
        const SshLink::KeepAlive state = link->keepAlive();
        // With 15 s and a maximum of 3, a silent peer is sent messages after about 15, 30 and 45 s
        // and is reported Unanswered at about 60 s.
        if (state != SshLink::KeepAlive::Unanswered && state != SshLink::KeepAlive::Failed)
            continue;
        const QByteArray who = hop == int(config.jumps.size())
                                   ? QByteArray("the server")
                                   : "the jump host " + config.jumps[std::size_t(std::max(0, hop))].host;
        if (state == SshLink::KeepAlive::Failed) {
            m_channel->die(ERROR_INTERNET_CONNECTION_ABORTED, "a keep-alive message to " + who + " could not be sent");
        } else {
            m_channel->die(ERROR_INTERNET_TIMEOUT,
                           who + " did not answer " + QByteArray::number(config.keepAliveCountMax) +
                               " keep-alive messages sent every " + QByteArray::number(config.keepAliveSeconds) + " s");
        }
        return;
    }
}

std::shared_ptr<Channel> Session::channel(const bool* cancel, DWORD& error, bool* fresh)
{
    if (fresh)
        *fresh = false;
    // Another lane is connecting: its connection serves this one too. Bounded by its connect.
    while (m_connecting) {
        // A caller outside a lane cannot wait here and gets the cancelled error at once.
        if (!inet::LaneSet::inLane() || !inet::LaneSet::sleep(5) || (cancel && *cancel)) {
            error = ERROR_INTERNET_OPERATION_CANCELLED;
            return nullptr;
        }
    }
    // If the connect waited for has failed, the channel is still missing or dead and this lane
    // makes its own attempt.
    if (m_channel && !m_channel->dead()) {
        error = ERROR_SUCCESS;
        return m_channel;
    }
    // Set before connecting, since the waits inside let other lanes run, and reset on success and
    // failure alike; left set, it would hold up every later caller.
    m_connecting = true;
    std::shared_ptr<Channel> channel;
    const QByteArray trusted = config.trustedFingerprint;
    error = openConnection(
        config,
        {config.method},
        [this, &trusted](const SshLink& link, int hop) {
            // Nothing is asked: only the keys trusted for the session's first connection will do.
            const QByteArray& expected = hop < 0 ? trusted : config.jumps[std::size_t(hop)].trustedFingerprint;
            return inet::sshFingerprint(link.hostKey()) == expected ? ERROR_SUCCESS : ERROR_INTERNET_INVALID_CA;
        },
        cancel,
        channel,
        nullptr);
    m_connecting = false;
    if (error != ERROR_SUCCESS)
        return nullptr;
    adopt(channel);
    if (fresh)
        *fresh = true;
    return channel;
}

DWORD Session::run(const bool* cancel, const std::function<DWORD(const std::shared_ptr<Channel>&)>& op)
{
    // The operation may run twice, so it must start from scratch each time, as a listing does by
    // clearing its entries first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool fresh = false;
        DWORD error = ERROR_SUCCESS;
        const std::shared_ptr<Channel> channel = this->channel(cancel, error, &fresh);
        if (!channel)
            return error;
        error = op(channel);
        // A connection that had been idle and broke at once was dropped by the server meanwhile.
        if (attempt == 0 && !fresh && channel->dead() && error == ERROR_INTERNET_CONNECTION_ABORTED)
            continue;
        return error;
    }
    return ERROR_INTERNET_CONNECTION_ABORTED;
}

} // namespace larkspan::sftp
