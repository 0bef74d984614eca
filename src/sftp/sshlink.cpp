#include "sftp/sshlink.h"

#include "session/inethook.h"
#include "session/inetlanes.h"
#include "sftp/sshtunnel.h"

#include <QList>

#include <libssh2.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace larkspan::sftp
{

namespace
{

// The receive window the channel is opened with (libssh2 tops it up to this as data is read):
// large enough that downloads over a long round trip are bound by the requests in flight.
constexpr unsigned kChannelWindow = 16u * 1024 * 1024;
constexpr unsigned kChannelPacket = 32768;

void ensureLibssh2()
{
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
}

QByteArray keyTypeName(int type)
{
    switch (type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA:
        return "RSA";
    case LIBSSH2_HOSTKEY_TYPE_DSS:
        return "DSA";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
        return "ECDSA";
    case LIBSSH2_HOSTKEY_TYPE_ED25519:
        return "ED25519";
    default:
        break;
    }
    return "unknown";
}

/// Connects a non-blocking socket to one address; ERROR_SUCCESS or why not.
DWORD connectSocket(int fd, const addrinfo* a, Clock::time_point until, const bool* cancel)
{
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0)
        return ERROR_SUCCESS;
    if (errno != EINPROGRESS)
        return ERROR_INTERNET_CANNOT_CONNECT;
    while (true) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 0) > 0) {
            int soError = 0;
            socklen_t len = sizeof soError;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            return soError == 0 ? ERROR_SUCCESS : ERROR_INTERNET_CANNOT_CONNECT;
        }
        if (Clock::now() >= until)
            return ERROR_INTERNET_TIMEOUT;
        if (!waitForSocket(fd, false, true, until, cancel))
            return ERROR_INTERNET_OPERATION_CANCELLED;
    }
}

} // namespace

bool waitForSocket(int fd, bool read, bool write, Clock::time_point until, const bool* cancel)
{
    using namespace larkspan::inet;
    long capMs = long(kHookInterval.count());
    if (SshTunnel::any()) {
        // The data of a session over jump hosts moves only when pumped: what moved may be what
        // the caller waits for, so it tries again at once.
        if (SshTunnel::pumpAll())
            return takeTurn(cancel);
        fd = SshTunnel::socketToWaitOn(fd, read, write, capMs);
    }
    const auto now = Clock::now();
    auto end = std::min(until, now + std::chrono::milliseconds(capMs));
    if (LaneSet::inLane()) {
        const long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count());
        LaneSet::waitSocket(fd, read, write, std::max(0L, ms));
        if (!LaneSet::turn())
            return false;
    } else {
        end = std::min(end, std::max(now, nextWaitHook()));
        const int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count());
        pollfd p{fd, short((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0};
        ::poll(&p, 1, std::max(0, ms));
        if (!runWaitHook())
            return false;
    }
    return !(cancel && *cancel);
}

bool takeTurn(const bool* cancel)
{
    using namespace larkspan::inet;
    SshTunnel::pumpAll();
    const bool allowed = LaneSet::inLane() ? LaneSet::turn() : runWaitHook();
    return allowed && !(cancel && *cancel);
}

struct KeyboardAnswer
{
    // Every question of the server is answered with the password (a one-time code typed as the
    // password is used once: this connection is the session's only one).
    static void answer(const char*,
                       int,
                       const char*,
                       int,
                       int count,
                       const LIBSSH2_USERAUTH_KBDINT_PROMPT*,
                       LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses,
                       void** abstract)
    {
        auto* link = static_cast<SshLink*>(*abstract);
        if (count > 0)
            ++link->m_keyboardQuestions;
        for (int i = 0; i < count; ++i) {
            const QByteArray& p = link->m_password;
            auto* text = static_cast<char*>(std::malloc(std::size_t(p.size()) + 1));
            if (!text) {
                responses[i].text = nullptr;
                responses[i].length = 0;
                continue;
            }
            std::memcpy(text, p.constData(), std::size_t(p.size()));
            text[p.size()] = '\0';
            responses[i].text = text;
            responses[i].length = unsigned(p.size());
        }
    }
};

// libssh2's own socket calls, with a note of when the server was last heard and of how many
// bytes went out (a keep-alive is known sent only by them).
struct LinkReceive
{
    static ssize_t receive(libssh2_socket_t socket, void* buffer, size_t length, int flags, void** abstract)
    {
        const ssize_t n = ::recv(socket, buffer, length, flags);
        if (n < 0)
            return errno == EWOULDBLOCK ? -EAGAIN : -errno;
        if (n > 0) {
            auto* link = static_cast<SshLink*>(*abstract);
            link->m_lastHeard = Clock::now();
            link->m_keepAlivesUnanswered = 0;
        }
        return n;
    }
    static ssize_t send(libssh2_socket_t socket, const void* buffer, size_t length, int flags, void** abstract)
    {
        const ssize_t n = ::send(socket, buffer, length, flags | MSG_NOSIGNAL);
        if (n < 0)
            return errno == EWOULDBLOCK ? -EAGAIN : -errno;
        static_cast<SshLink*>(*abstract)->m_bytesSent += std::uint64_t(n);
        return n;
    }
};

SshLink::SshLink()
{
    ensureLibssh2();
}

SshLink::~SshLink()
{
    close();
}

template <typename F> int SshLink::retry(F call, Clock::time_point until, const bool* cancel, DWORD& error)
{
    // Only the call that is under way is ever repeated here (login and channel set-up are the
    // only traffic then), so the rule on half-sent packets holds by itself.
    while (true) {
        const int rc = call();
        if (rc != LIBSSH2_ERROR_EAGAIN) {
            error = ERROR_SUCCESS;
            return rc;
        }
        if (Clock::now() >= until) {
            error = ERROR_INTERNET_TIMEOUT;
            return rc;
        }
        if (!waitForSocket(m_socket, waitsToRead(), waitsToWrite(), until, cancel)) {
            error = ERROR_INTERNET_OPERATION_CANCELLED;
            return rc;
        }
    }
}

DWORD SshLink::connect(const QByteArray& host, std::uint16_t port, int timeoutMs, const bool* cancel)
{
    close();
    const auto until = Clock::now() + std::chrono::milliseconds(std::max(1, timeoutMs));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray service = QByteArray::number(port);
    if (::getaddrinfo(host.constData(), service.constData(), &hints, &found) != 0 || !found)
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
    DWORD error = ERROR_INTERNET_CANNOT_CONNECT;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        // Before the handshake: its many small packets would wait for each other's answers.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The receive buffer is left to the kernel's autotuning: a fixed one of 4 MiB held a
        // download over a 50 ms round trip to a third of its speed (MTU 9000).
        error = connectSocket(fd, a, until, cancel);
        if (error == ERROR_SUCCESS) {
            m_socket = fd;
            break;
        }
        ::close(fd);
        if (error == ERROR_INTERNET_OPERATION_CANCELLED)
            break;
    }
    ::freeaddrinfo(found);
    if (error != ERROR_SUCCESS)
        return error;
    return handshake(until, cancel);
}

DWORD SshLink::connectThrough(std::unique_ptr<SshTunnel> tunnel, int timeoutMs, const bool* cancel)
{
    close();
    const auto until = Clock::now() + std::chrono::milliseconds(std::max(1, timeoutMs));
    m_tunnel = std::move(tunnel);
    m_socket = m_tunnel->takeSessionSocket();
    return handshake(until, cancel);
}

DWORD SshLink::handshake(Clock::time_point until, const bool* cancel)
{
    DWORD error = ERROR_SUCCESS;
    m_session = libssh2_session_init_ex(nullptr, nullptr, nullptr, this);
    if (!m_session)
        return ERROR_INTERNET_INTERNAL_ERROR;
    libssh2_session_set_blocking(m_session, 0);
    libssh2_session_callback_set(m_session, LIBSSH2_CALLBACK_RECV, reinterpret_cast<void*>(&LinkReceive::receive));
    libssh2_session_callback_set(m_session, LIBSSH2_CALLBACK_SEND, reinterpret_cast<void*>(&LinkReceive::send));
    m_lastHeard = Clock::now();
    m_keepAlivesUnanswered = 0;
    if (!m_preferredHostKeys.isEmpty()) {
        // The host key algorithms this libssh2 offers, in its own order, with those the known
        // hosts hold for the server moved first. Only names it gave are passed back: libssh2 1.10
        // drops an unknown name from the list with an overlapping memcpy.
        const char** algorithms = nullptr;
        const int count = libssh2_session_supported_algs(m_session, LIBSSH2_METHOD_HOSTKEY, &algorithms);
        if (count > 0 && algorithms != nullptr) {
            QList<QByteArray> supported;
            for (int i = 0; i < count; ++i)
                supported.append(QByteArray(algorithms[i]));
            libssh2_free(m_session, algorithms);
            QList<QByteArray> order;
            for (const QByteArray& type : m_preferredHostKeys) {
                if (supported.contains(type) && !order.contains(type))
                    order.append(type);
            }
            for (const QByteArray& type : supported) {
                if (!order.contains(type))
                    order.append(type);
            }
            libssh2_session_method_pref(m_session, LIBSSH2_METHOD_HOSTKEY, order.join(',').constData());
        }
    }
    const int rc = retry([this] { return libssh2_session_handshake(m_session, m_socket); }, until, cancel, error);
    if (error != ERROR_SUCCESS)
        return error;
    return rc == 0 ? ERROR_SUCCESS : ERROR_INTERNET_CANNOT_CONNECT;
}

QByteArray SshLink::hostKey() const
{
    if (!m_session)
        return {};
    std::size_t length = 0;
    int type = 0;
    const char* key = libssh2_session_hostkey(m_session, &length, &type);
    return key ? QByteArray(key, qsizetype(length)) : QByteArray();
}

QByteArray SshLink::hostKeyType() const
{
    if (!m_session)
        return {};
    std::size_t length = 0;
    int type = 0;
    libssh2_session_hostkey(m_session, &length, &type);
    return keyTypeName(type);
}

DWORD SshLink::authenticate(const QByteArray& user,
                            const QByteArray& password,
                            const LoginMethod& method,
                            int timeoutMs,
                            const bool* cancel)
{
    if (!m_session)
        return ERROR_INTERNET_CONNECTION_ABORTED;
    const auto until = Clock::now() + std::chrono::milliseconds(std::max(1, timeoutMs));
    const unsigned userLength = unsigned(user.size());
    DWORD error = ERROR_SUCCESS;
    // The methods the server offers (asking also tells whether "none" already logged in).
    const char* offered = nullptr;
    retry(
        [&] {
            offered = libssh2_userauth_list(m_session, user.constData(), userLength);
            return offered ? 0 : libssh2_session_last_errno(m_session);
        },
        until,
        cancel,
        error);
    if (error != ERROR_SUCCESS)
        return error;
    if (libssh2_userauth_authenticated(m_session))
        return ERROR_SUCCESS;
    const QByteArray methods = offered ? QByteArray(offered) : QByteArray();
    const auto offers = [&methods](const char* name) { return methods.split(',').contains(name); };
    int rc = LIBSSH2_ERROR_AUTHENTICATION_FAILED;
    switch (method.kind) {
    case LoginMethod::Kind::Password:
        m_password = password;
        if (offers("password")) {
            rc = retry(
                [&] {
                    return libssh2_userauth_password_ex(m_session,
                                                        user.constData(),
                                                        userLength,
                                                        password.constData(),
                                                        unsigned(password.size()),
                                                        nullptr);
                },
                until,
                cancel,
                error);
        }
        if (error == ERROR_SUCCESS && rc != 0 && offers("keyboard-interactive")) {
            rc = retry(
                [&] {
                    return libssh2_userauth_keyboard_interactive_ex(
                        m_session, user.constData(), userLength, &KeyboardAnswer::answer);
                },
                until,
                cancel,
                error);
        }
        m_password.fill('\0');
        m_password.clear();
        break;
    case LoginMethod::Kind::KeyFile:
        if (offers("publickey")) {
            rc = retry(
                [&] {
                    return libssh2_userauth_publickey_fromfile_ex(
                        m_session, user.constData(), userLength, nullptr, method.keyFile.constData(), "");
                },
                until,
                cancel,
                error);
        }
        break;
    case LoginMethod::Kind::Agent: {
        if (!offers("publickey"))
            break;
        LIBSSH2_AGENT* agent = libssh2_agent_init(m_session);
        if (!agent)
            break;
        if (libssh2_agent_connect(agent) == 0 && libssh2_agent_list_identities(agent) == 0) {
            libssh2_agent_publickey* identity = nullptr;
            libssh2_agent_publickey* previous = nullptr;
            // Each key of the agent in turn, bounded by what it holds.
            for (int i = 0; i < 64 && rc != 0 && error == ERROR_SUCCESS; ++i) {
                if (libssh2_agent_get_identity(agent, &identity, previous) != 0)
                    break;
                rc = retry([&] { return libssh2_agent_userauth(agent, user.constData(), identity); },
                           until,
                           cancel,
                           error);
                previous = identity;
            }
            libssh2_agent_disconnect(agent);
        }
        libssh2_agent_free(agent);
        break;
    }
    }
    if (error != ERROR_SUCCESS)
        return error;
    if (rc == 0)
        return ERROR_SUCCESS;
    // A refused method leaves the connection usable for the next one; anything else ends it.
    return rc == LIBSSH2_ERROR_AUTHENTICATION_FAILED || rc == LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED ||
                   rc == LIBSSH2_ERROR_FILE || rc == LIBSSH2_ERROR_METHOD_NONE
               ? ERROR_INTERNET_LOGIN_FAILURE
               : ERROR_INTERNET_CONNECTION_ABORTED;
}

DWORD SshLink::openSftpChannel(int timeoutMs, const bool* cancel)
{
    if (!m_session)
        return ERROR_INTERNET_CONNECTION_ABORTED;
    const auto until = Clock::now() + std::chrono::milliseconds(std::max(1, timeoutMs));
    DWORD error = ERROR_SUCCESS;
    retry(
        [&] {
            m_channel = libssh2_channel_open_ex(
                m_session, "session", sizeof "session" - 1, kChannelWindow, kChannelPacket, nullptr, 0);
            return m_channel ? 0 : libssh2_session_last_errno(m_session);
        },
        until,
        cancel,
        error);
    if (error != ERROR_SUCCESS)
        return error;
    if (!m_channel)
        return ERROR_INTERNET_CONNECTION_ABORTED; // the server allows no session channel
    const int rc = retry(
        [&] {
            return libssh2_channel_process_startup(m_channel, "subsystem", sizeof "subsystem" - 1, "sftp", 4);
        },
        until,
        cancel,
        error);
    if (error != ERROR_SUCCESS)
        return error;
    return rc == 0 ? ERROR_SUCCESS : ERROR_INTERNET_CONNECTION_ABORTED;
}

DWORD SshLink::openTunnel(const QByteArray& host, std::uint16_t port, int timeoutMs, const bool* cancel)
{
    if (!m_session)
        return ERROR_INTERNET_CONNECTION_ABORTED;
    const auto until = Clock::now() + std::chrono::milliseconds(std::max(1, timeoutMs));
    DWORD error = ERROR_SUCCESS;
    // The originator is what OpenSSH's ssh -W names too: this side, port 0 (nothing listens).
    retry(
        [&] {
            m_channel = libssh2_channel_direct_tcpip_ex(m_session, host.constData(), int(port), "127.0.0.1", 0);
            return m_channel ? 0 : libssh2_session_last_errno(m_session);
        },
        until,
        cancel,
        error);
    if (error != ERROR_SUCCESS)
        return error;
    return m_channel ? ERROR_SUCCESS : ERROR_INTERNET_CANNOT_CONNECT;
}

void SshLink::setKeepAlive(int seconds, int countMax)
{
    // libssh2 takes an interval of 1 as 2.
    m_keepAliveSeconds = seconds > 0 ? std::max(2, seconds) : 0;
    m_keepAliveCountMax = std::max(1, countMax);
    if (m_session)
        libssh2_keepalive_config(m_session, 1, unsigned(m_keepAliveSeconds));
}

SshLink::KeepAlive SshLink::keepAlive()
{
    if (!m_session || m_keepAliveSeconds <= 0)
        return KeepAlive::Quiet;
    const auto now = Clock::now();
    const auto interval = std::chrono::seconds(m_keepAliveSeconds);
    if (now - std::max(m_lastHeard, m_lastKeepAlive) < interval)
        return KeepAlive::Quiet;
    if (m_keepAlivesUnanswered >= m_keepAliveCountMax)
        return KeepAlive::Unanswered;
    // Never into a half-sent packet, nor into a socket that might take only part of one: libssh2
    // drops the rest of a keep-alive it could not send whole, and the session would be lost.
    pollfd p{m_socket, POLLOUT, 0};
    if (m_stuck != Call::None || waitsToWrite() || ::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT))
        return KeepAlive::Quiet;
    libssh2_keepalive_config(m_session, 1, unsigned(m_keepAliveSeconds));
    const std::uint64_t before = m_bytesSent;
    int next = 0;
    if (libssh2_keepalive_send(m_session, &next) != 0 || waitsToWrite())
        return KeepAlive::Failed;
    if (m_bytesSent == before)
        return KeepAlive::Quiet; // libssh2 counted the interval from its own last one
    m_lastKeepAlive = now;
    ++m_keepAlivesUnanswered;
    return KeepAlive::Sent;
}

void SshLink::noteCall(Call call, ssize_t result)
{
    // A call that could not finish sending its packet must be the next one made.
    if (result == LIBSSH2_ERROR_EAGAIN && waitsToWrite())
        m_stuck = call;
    else if (m_stuck == call)
        m_stuck = Call::None;
}

bool SshLink::mayWrite() const
{
    return m_channel && (m_stuck == Call::None || m_stuck == Call::Write);
}

bool SshLink::mayRead() const
{
    return m_channel && (m_stuck == Call::None || m_stuck == Call::Read);
}

ssize_t SshLink::write(const char* data, std::size_t size)
{
    if (!mayWrite())
        return LIBSSH2_ERROR_EAGAIN;
    const ssize_t n = libssh2_channel_write_ex(m_channel, 0, data, size);
    noteCall(Call::Write, n);
    return n;
}

ssize_t SshLink::read(char* data, std::size_t size)
{
    if (!mayRead())
        return LIBSSH2_ERROR_EAGAIN;
    const ssize_t n = libssh2_channel_read_ex(m_channel, 0, data, size);
    noteCall(Call::Read, n);
    return n;
}

bool SshLink::channelEof() const
{
    return m_channel && libssh2_channel_eof(m_channel) == 1;
}

bool SshLink::waitsToRead() const
{
    return !m_session || (libssh2_session_block_directions(m_session) & LIBSSH2_SESSION_BLOCK_INBOUND) != 0 ||
           libssh2_session_block_directions(m_session) == 0;
}

bool SshLink::waitsToWrite() const
{
    return m_session && (libssh2_session_block_directions(m_session) & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
}

QByteArray SshLink::errorText() const
{
    if (!m_session)
        return {};
    char* text = nullptr;
    int length = 0;
    libssh2_session_last_error(m_session, &text, &length, 0);
    return text ? QByteArray(text, length) : QByteArray();
}

void SshLink::close()
{
    if (m_socket >= 0) {
        // Nothing is waited for: with the socket shut, libssh2's goodbyes fail at once.
        ::shutdown(m_socket, SHUT_RDWR);
    }
    if (m_channel) {
        libssh2_channel_free(m_channel);
        m_channel = nullptr;
    }
    if (m_session) {
        libssh2_session_free(m_session);
        m_session = nullptr;
    }
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
    // The hops go with it, the nearest first.
    m_tunnel.reset();
    m_stuck = Call::None;
}

void SshLink::preferHostKeyTypes(const QList<QByteArray>& types)
{
    m_preferredHostKeys = types;
}

} // namespace larkspan::sftp
