#pragma once

// One SSH connection for the SFTP engine, on libssh2 driven without blocking on the window's
// thread: the TCP connection (TCP_NODELAY before the handshake), the key exchange, the server's
// host key, one login, and the channel of the SFTP subsystem with a large receive window.
//
// libssh2 has one rule a caller must keep: once a call returned EAGAIN while its packet was
// half sent, the same call has to be made again before any other call that sends on the
// session. SshLink is the one place that keeps it: every call on a live session goes through
// it, and the channel's writes and reads say whether they may be made now.

#include "session/inettypes.h"

#include <QByteArray>
#include <QList>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <sys/types.h>

struct _LIBSSH2_SESSION;
struct _LIBSSH2_CHANNEL;

namespace larkspan::sftp
{

using Clock = std::chrono::steady_clock;

/// Waits until `fd` is ready for what is asked, `until` has passed or about 40 ms went by; the
/// wait hook runs meanwhile (the window's repaint and Cancel), or in a lane the other lanes have
/// their turn. False when the wait hook or `*cancel` asked to cancel.
bool waitForSocket(int fd, bool read, bool write, Clock::time_point until, const bool* cancel);

/// Gives the wait hook (or in a lane the other lanes) its turn when due, without waiting on
/// anything; false when it or `*cancel` asked to cancel.
bool takeTurn(const bool* cancel);

/// How a login proves who the user is.
struct LoginMethod
{
    enum class Kind
    {
        Password, ///< password, and keyboard-interactive answered with it
        Agent,    ///< the keys of the user's agent
        KeyFile   ///< a key file without passphrase
    };
    Kind kind = Kind::Password;
    QByteArray keyFile;
};

class SshTunnel;

class SshLink
{
public:
    SshLink();
    ~SshLink();
    SshLink(const SshLink&) = delete;
    SshLink& operator=(const SshLink&) = delete;

    /// Opens the TCP connection and runs the key exchange; ERROR_SUCCESS or why not.
    DWORD connect(const QByteArray& host, std::uint16_t port, int timeoutMs, const bool* cancel);
    /// The same over `tunnel` (a jump host's channel to this host), which the link keeps.
    DWORD connectThrough(std::unique_ptr<SshTunnel> tunnel, int timeoutMs, const bool* cancel);
    /// Host key algorithms to offer before the others at the next connect (as known_hosts names
    /// them: "ssh-ed25519", "ecdsa-sha2-nistp256", ...): a server with several keys then shows
    /// one the user's known hosts can vouch for. Names libssh2 does not know are left out.
    void preferHostKeyTypes(const QList<QByteArray>& types);
    /// The server's host key blob and its type as ssh-keygen names it ("ED25519", ...).
    QByteArray hostKey() const;
    QByteArray hostKeyType() const;
    /// Logs in; ERROR_SUCCESS, ERROR_INTERNET_LOGIN_FAILURE or why not.
    DWORD authenticate(const QByteArray& user,
                       const QByteArray& password,
                       const LoginMethod& method,
                       int timeoutMs,
                       const bool* cancel);
    /// Opens the session channel and starts the sftp subsystem on it.
    DWORD openSftpChannel(int timeoutMs, const bool* cancel);
    /// Opens the channel as a direct-tcpip one to `host` and `port` (this host as a jump host):
    /// ERROR_INTERNET_CANNOT_CONNECT when the server refuses to reach it.
    DWORD openTunnel(const QByteArray& host, std::uint16_t port, int timeoutMs, const bool* cancel);
    /// The tunnel this connection runs over (null: straight over TCP).
    SshTunnel* tunnel() const
    {
        return m_tunnel.get();
    }

    /// Keep-alive: a global request that asks for an answer after `seconds` without a word from
    /// the server (0: none); `countMax` of them unanswered mean the server is gone.
    void setKeepAlive(int seconds, int countMax);
    enum class KeepAlive
    {
        Quiet,      ///< nothing due, or nothing could be sent now
        Sent,       ///< one went out
        Unanswered, ///< countMax went out, and the server said nothing since the first
        Failed      ///< libssh2 could not send it whole: the connection is not usable
    };
    /// Sends a keep-alive when one is due; never while a packet is half sent.
    KeepAlive keepAlive();

    /// The channel's data both ways, without blocking: bytes moved, 0 at nothing to move,
    /// LIBSSH2_ERROR_EAGAIN when it would block, another negative code on failure.
    /// `mayWrite()` and `mayRead()` tell whether the rule above allows the call now.
    ssize_t write(const char* data, std::size_t size);
    ssize_t read(char* data, std::size_t size);
    bool mayWrite() const;
    bool mayRead() const;
    /// Whether the server closed the channel.
    bool channelEof() const;
    /// Which ways libssh2 waits on its socket.
    bool waitsToRead() const;
    bool waitsToWrite() const;

    int socket() const
    {
        return m_socket;
    }
    /// How many times the server asked keyboard-interactive questions on this connection.
    int keyboardQuestions() const
    {
        return m_keyboardQuestions;
    }
    /// libssh2's text for its last error.
    QByteArray errorText() const;
    /// Ends the connection at once (nothing is waited for).
    void close();

private:
    enum class Call
    {
        None,
        Write,
        Read
    };
    /// Runs a call that may return EAGAIN until it does not (or the time is up, or a Cancel).
    template <typename F> int retry(F call, Clock::time_point until, const bool* cancel, DWORD& error);
    void noteCall(Call call, ssize_t result);
    /// The session on m_socket and its key exchange.
    DWORD handshake(Clock::time_point until, const bool* cancel);
    friend struct LinkReceive;

    _LIBSSH2_SESSION* m_session = nullptr;
    _LIBSSH2_CHANNEL* m_channel = nullptr;
    int m_socket = -1;
    Call m_stuck = Call::None; ///< the call whose packet is half sent
    QByteArray m_password;     ///< for keyboard-interactive questions, during authenticate only
    int m_keyboardQuestions = 0;

    friend struct KeyboardAnswer;
    QList<QByteArray> m_preferredHostKeys;
    std::unique_ptr<SshTunnel> m_tunnel;
    int m_keepAliveSeconds = 0;
    int m_keepAliveCountMax = 3;
    int m_keepAlivesUnanswered = 0;
    Clock::time_point m_lastHeard;     ///< the last bytes that came from the server
    Clock::time_point m_lastKeepAlive; ///< the last keep-alive sent
    std::uint64_t m_bytesSent = 0;
};

} // namespace larkspan::sftp
