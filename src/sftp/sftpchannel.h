#pragma once

// The SFTP conversation over one SSH channel: requests go out with ids of their own, replies
// are matched to them by id, so that many requests (of several files, from several lanes) are
// in flight at once. Whoever waits drives the channel (sends what is queued, reads what came,
// hands every reply to its request), so all lanes of a session share it without a thread.
//
// A reply that is malformed, too large, of a type its request cannot have, or for an id that
// was never asked ends the connection with that reason; so does a server silent for the reply
// timeout while someone waits.

#include "sftp/sftpcodec.h"
#include "sftp/sshlink.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace larkspan::sftp
{

/// One request and, once `done`, its reply.
struct Call
{
    std::uint32_t id = 0;
    std::uint8_t request = 0;
    std::uint32_t maxData = 0; ///< READ: the most data its reply may carry
    std::size_t weight = 0;    ///< bytes it counts in flight
    bool done = false;
    bool failed = false; ///< the connection ended before the reply
    bool abandoned = false;
    Reply reply;

    /// A STATUS reply with this code (FX_OK: success).
    bool status(std::uint32_t code) const
    {
        return done && reply.type == FXP_STATUS && reply.status == code;
    }
};
using CallPtr = std::shared_ptr<Call>;

class Channel
{
public:
    explicit Channel(std::unique_ptr<SshLink> link);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    /// The version exchange and the server's limits; ERROR_SUCCESS or why not.
    DWORD start(const bool* cancel);

    const ServerVersion& version() const
    {
        return m_version;
    }
    /// The largest read and write the server allows (32 KiB where it does not tell).
    std::uint32_t readBlock() const
    {
        return m_readBlock;
    }
    std::uint32_t writeBlock() const
    {
        return m_writeBlock;
    }
    /// Files the server allows open at once (0: it does not tell).
    std::uint64_t maxHandles() const
    {
        return m_maxHandles;
    }

    /// The id the next request gets.
    std::uint32_t nextId()
    {
        return m_nextId;
    }
    /// Queues a request built with the id nextId() gave. `weight`: bytes it counts in flight.
    CallPtr send(std::uint8_t request, QByteArray packet, std::uint32_t maxData = 0, std::size_t weight = 0);
    /// The same, with the packet's last bytes (a write's data) taken from `tail` without a copy
    /// of their own; `packet`'s length counts them.
    CallPtr send(std::uint8_t request, const QByteArray& packet, QByteArrayView tail, std::size_t weight);
    /// A request whose answer nobody waits for: not sent if still queued, else its reply is
    /// dropped (a handle it opens is closed).
    void abandon(const CallPtr& call);
    /// Sends a request whose answer nobody waits for (dropped when it comes).
    void sendQuietly(std::uint8_t request, QByteArray packet);
    /// Closes `handle` without waiting for the answer.
    void closeQuietly(const QByteArray& handle);

    /// Drives the channel until `done` holds. ERROR_SUCCESS; ERROR_INTERNET_OPERATION_CANCELLED
    /// (the wait hook or `*cancel`); or the connection's end (dead() then holds).
    DWORD await(const std::function<bool()>& done, const bool* cancel);
    DWORD await(const CallPtr& call, const bool* cancel);
    /// Sends and reads what can be, without waiting; false once the connection has ended.
    bool pump();

    /// Bytes of requests in flight (asked for or sent, not yet answered).
    std::size_t inFlight() const
    {
        return m_inFlight;
    }
    bool dead() const
    {
        return m_dead;
    }
    DWORD deathError() const
    {
        return m_deathError;
    }
    const QByteArray& deathReason() const
    {
        return m_deathReason;
    }
    /// Ends the connection (every request waiting fails).
    void die(DWORD error, const QByteArray& reason);
    SshLink& link()
    {
        return *m_link;
    }

private:
    struct Queued
    {
        std::size_t start; ///< in m_out
        std::size_t end;
        std::uint32_t id;
    };
    void dispatch();
    void deliver(Reply&& reply);
    void compact();
    std::size_t outFill() const
    {
        return m_out.size() - m_outHead;
    }

    std::unique_ptr<SshLink> m_link;
    std::vector<char> m_out;
    std::size_t m_outHead = 0;
    std::deque<Queued> m_queued; ///< requests not yet wholly handed to libssh2, in order
    Framer m_framer;
    std::vector<char> m_readBuffer;
    std::unordered_map<std::uint32_t, CallPtr> m_pending;
    std::uint32_t m_nextId = 1;
    std::size_t m_inFlight = 0;
    bool m_started = false;
    ServerVersion m_version;
    std::uint32_t m_readBlock = 32768;
    std::uint32_t m_writeBlock = 32768;
    std::uint64_t m_maxHandles = 0;
    Clock::time_point m_lastActivity;
    bool m_dead = false;
    DWORD m_deathError = ERROR_SUCCESS;
    QByteArray m_deathReason;
};

} // namespace larkspan::sftp
