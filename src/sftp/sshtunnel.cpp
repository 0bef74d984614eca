#include "sftp/sshtunnel.h"

#include "sftp/sshlink.h"

#include <libssh2.h>

#include <algorithm>
#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

namespace larkspan::sftp
{

namespace
{

// Bytes a tunnel holds each way before it stops taking more (the channel's window and the
// socket pair's buffers hold the rest).
constexpr std::size_t kHeldLimit = 1024 * 1024;
constexpr std::size_t kPiece = 64 * 1024;
// Passes of pumpAll(): enough for data to cross a chain of this many hops in one call.
constexpr int kPasses = 8;

std::vector<SshTunnel*> g_tunnels;

bool wouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

} // namespace

SshTunnel::SshTunnel(std::unique_ptr<SshLink> hop) : m_hop(std::move(hop))
{
}

std::unique_ptr<SshTunnel> SshTunnel::make(std::unique_ptr<SshLink> hop, DWORD& error)
{
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        error = ERROR_INTERNET_INTERNAL_ERROR;
        return nullptr;
    }
    std::unique_ptr<SshTunnel> tunnel(new SshTunnel(std::move(hop)));
    tunnel->m_near = pair[0];
    tunnel->m_far = pair[1];
    tunnel->m_farNumber = pair[1];
    g_tunnels.push_back(tunnel.get());
    error = ERROR_SUCCESS;
    return tunnel;
}

SshTunnel::~SshTunnel()
{
    g_tunnels.erase(std::remove(g_tunnels.begin(), g_tunnels.end(), this), g_tunnels.end());
    if (m_far >= 0)
        ::close(m_far);
    if (m_near >= 0)
        ::close(m_near);
    m_hop.reset();
}

int SshTunnel::takeSessionSocket()
{
    const int fd = m_far;
    m_far = -1;
    return fd;
}

void SshTunnel::breakDown()
{
    // The session sees its connection end; the hop is closed with it by the session's owner.
    if (m_near >= 0)
        ::shutdown(m_near, SHUT_RDWR);
    m_sessionDone = m_hopDone = true;
    m_up.clear();
    m_upHead = 0;
    m_down.clear();
    m_downHead = 0;
}

bool SshTunnel::pump()
{
    if (m_near < 0 || (m_sessionDone && m_hopDone))
        return false;
    bool moved = false;
    char piece[kPiece];
    // From the session to the channel.
    while (!m_sessionDone && m_up.size() - m_upHead < kHeldLimit) {
        const ssize_t n = ::recv(m_near, piece, sizeof piece, MSG_DONTWAIT);
        if (n > 0) {
            m_up.insert(m_up.end(), piece, piece + n);
            moved = true;
            continue;
        }
        if (n < 0 && wouldBlock())
            break;
        m_sessionDone = true; // the session closed its end, or it broke
    }
    while (m_upHead < m_up.size() && m_hop->mayWrite()) {
        // Always from the first byte not taken yet: a half-sent packet is sent again as it was.
        const ssize_t n = m_hop->write(m_up.data() + m_upHead, std::min(m_up.size() - m_upHead, kPiece));
        if (n == LIBSSH2_ERROR_EAGAIN || n == 0)
            break;
        if (n < 0) {
            breakDown();
            return true;
        }
        m_upHead += std::size_t(n);
        moved = true;
    }
    if (m_upHead == m_up.size()) {
        m_up.clear();
        m_upHead = 0;
    }
    // From the channel to the session.
    while (!m_hopDone && m_down.size() - m_downHead < kHeldLimit && m_hop->mayRead()) {
        const ssize_t n = m_hop->read(piece, sizeof piece);
        if (n == LIBSSH2_ERROR_EAGAIN)
            break;
        if (n < 0) {
            breakDown();
            return true;
        }
        if (n == 0) {
            if (m_hop->channelEof())
                m_hopDone = true;
            break;
        }
        m_down.insert(m_down.end(), piece, piece + n);
        moved = true;
    }
    while (m_downHead < m_down.size()) {
        const ssize_t n =
            ::send(m_near, m_down.data() + m_downHead, m_down.size() - m_downHead, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (wouldBlock())
                break;
            breakDown();
            return true;
        }
        m_downHead += std::size_t(n);
        moved = true;
    }
    if (m_downHead == m_down.size()) {
        m_down.clear();
        m_downHead = 0;
        if (m_hopDone)
            ::shutdown(m_near, SHUT_WR); // the next host closed: the session reads the end
    }
    return moved;
}

bool SshTunnel::pumpAll()
{
    bool movedAny = false;
    for (int pass = 0; pass < kPasses; ++pass) {
        bool moved = false;
        // Copied: a tunnel is never made or ended by a pump, but the list is not relied on.
        const std::vector<SshTunnel*> tunnels = g_tunnels;
        for (SshTunnel* tunnel : tunnels)
            moved = tunnel->pump() || moved;
        if (!moved)
            break;
        movedAny = true;
    }
    return movedAny;
}

int SshTunnel::socketToWaitOn(int fd, bool& read, bool& write, long& capMs)
{
    // Bounded by the count of tunnels: each step goes one hop nearer the first.
    for (std::size_t step = 0; step <= g_tunnels.size(); ++step) {
        const auto it =
            std::find_if(g_tunnels.begin(), g_tunnels.end(), [fd](const SshTunnel* t) { return t->m_farNumber == fd; });
        if (it == g_tunnels.end())
            break;
        SshTunnel& tunnel = **it;
        if (tunnel.m_downHead < tunnel.m_down.size())
            capMs = std::min(capMs, 5L); // the session's end is full: look again soon
        fd = tunnel.m_hop->socket();
        read = true;
        write = tunnel.m_hop->waitsToWrite();
    }
    return fd;
}

bool SshTunnel::any()
{
    return !g_tunnels.empty();
}

} // namespace larkspan::sftp
