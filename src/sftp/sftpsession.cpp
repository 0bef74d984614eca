#include "sftp/sftpsession.h"

#include "session/inetdriver.h"
#include "session/inetlanes.h"
#include "session/inetsftp.h"
#include "session/knownhosts.h"

namespace larkspan::sftp
{

DWORD openConnection(const SessionConfig& config,
                     const std::vector<LoginMethod>& methods,
                     const HostKeyDecision& decide,
                     const bool* cancel,
                     std::shared_ptr<Channel>& out,
                     LoginMethod* used)
{
    const InternetSettings& s = inet::settings();
    auto link = std::make_unique<SshLink>();
    link->preferHostKeyTypes(knownHostKeyTypes(config.host, config.port));
    DWORD error = link->connect(config.host, config.port, s.connectTimeoutMs, cancel);
    if (error != ERROR_SUCCESS)
        return error;
    error = decide(*link);
    if (error != ERROR_SUCCESS)
        return error;
    error = ERROR_INTERNET_LOGIN_FAILURE;
    for (const LoginMethod& method : methods) {
        error = link->authenticate(config.user, config.password, method, s.responseTimeoutMs, cancel);
        if (error == ERROR_SUCCESS) {
            if (used)
                *used = method;
            break;
        }
        if (error != ERROR_INTERNET_LOGIN_FAILURE)
            return error;
    }
    if (error != ERROR_SUCCESS)
        return error;
    error = link->openSftpChannel(s.responseTimeoutMs, cancel);
    if (error != ERROR_SUCCESS)
        return error;
    auto channel = std::make_shared<Channel>(std::move(link));
    error = channel->start(cancel);
    if (error != ERROR_SUCCESS)
        return error;
    out = std::move(channel);
    return ERROR_SUCCESS;
}

void Session::adopt(std::shared_ptr<Channel> channel)
{
    m_channel = std::move(channel);
    ++m_generation;
    ++m_logins;
}

std::shared_ptr<Channel> Session::channel(const bool* cancel, DWORD& error, bool* fresh)
{
    if (fresh)
        *fresh = false;
    // Another lane is connecting: its connection serves this one too. Bounded by its connect.
    while (m_connecting) {
        if (!inet::LaneSet::inLane() || !inet::LaneSet::sleep(5) || (cancel && *cancel)) {
            error = ERROR_INTERNET_OPERATION_CANCELLED;
            return nullptr;
        }
    }
    if (m_channel && !m_channel->dead()) {
        error = ERROR_SUCCESS;
        return m_channel;
    }
    m_connecting = true;
    std::shared_ptr<Channel> channel;
    const QByteArray trusted = config.trustedFingerprint;
    error = openConnection(
        config,
        {config.method},
        [&trusted](const SshLink& link) {
            // Nothing is asked: only the key trusted for the session's first connection will do.
            return inet::sshFingerprint(link.hostKey()) == trusted ? ERROR_SUCCESS : ERROR_INTERNET_INVALID_CA;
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
