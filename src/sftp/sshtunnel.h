#pragma once

// One hop of a ProxyJump chain: an SSH connection to the jump host whose direct-tcpip channel
// reaches the next host, bridged to a local socket pair so that the next SSH session (libssh2
// needs a socket of its own) runs over it as over TCP. Nothing waits here: whoever waits for a
// session on the pair's far end pumps every tunnel first (waitForSocket does) and then waits on
// the first hop's TCP socket, where the data of the whole chain comes in.

#include "session/inettypes.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace larkspan::sftp
{

class SshLink;

class SshTunnel
{
public:
    /// Takes `hop`, whose channel is the direct-tcpip one to the next host; null with `error`
    /// when the socket pair cannot be made.
    static std::unique_ptr<SshTunnel> make(std::unique_ptr<SshLink> hop, DWORD& error);
    ~SshTunnel();
    SshTunnel(const SshTunnel&) = delete;
    SshTunnel& operator=(const SshTunnel&) = delete;

    /// The end of the pair the next session runs on; it takes it over (and closes it).
    int takeSessionSocket();
    SshLink& hop()
    {
        return *m_hop;
    }

    /// Moves what can be moved both ways through every tunnel, without waiting; whether anything
    /// moved (then the waiting caller tries again at once).
    static bool pumpAll();
    /// What a wait for `fd` waits on: for a session over a tunnel the first hop's TCP socket
    /// (to read, and to write while a hop's packet is half sent); `fd` itself otherwise.
    /// `capMs` is lowered when a tunnel holds data its local end cannot take yet.
    static int socketToWaitOn(int fd, bool& read, bool& write, long& capMs);
    /// Whether any tunnel exists.
    static bool any();

private:
    explicit SshTunnel(std::unique_ptr<SshLink> hop);
    bool pump();
    void breakDown();

    std::unique_ptr<SshLink> m_hop;
    int m_near = -1;        ///< this side of the pair
    int m_far = -1;         ///< the session's side, until it takes it
    int m_farNumber = -1;   ///< the session's socket number (kept to find the tunnel by it)
    std::vector<char> m_up; ///< from the session, to be written on the channel
    std::size_t m_upHead = 0;
    std::vector<char> m_down; ///< from the channel, to be written to the session
    std::size_t m_downHead = 0;
    bool m_sessionDone = false; ///< the session closed its end
    bool m_hopDone = false;     ///< the channel ended (its end told to the session)
};

} // namespace larkspan::sftp
