/*
 * Runs many SFTP requests at once over a single SshLink, without a thread of its own. send()
 * appends a packet to m_out and registers a Call under its id in m_pending; pump() writes queued
 * bytes and feeds what it reads through the framer to dispatch() and deliver(), which complete the
 * matching Call. Nothing moves unless someone calls pump(), usually through await(), and that
 * progress serves the calls of other waiters as well. start() has to succeed first, because the
 * first packet received is taken as the server's version. Any fatal condition goes through die(),
 * which fails every pending call.
 */
#include "sftp/sftpchannel.h"

#include "session/inetdriver.h"

#include <libssh2.h>

#include <algorithm>

namespace larkspan::sftp
{

namespace
{

constexpr std::size_t kReadChunk = 256 * 1024;
// One pass of pump() moves at most this much each way, so that a lane gives the others
// their turn while data flows.
constexpr std::size_t kPassLimit = 4 * 1024 * 1024;
// libssh2 may hold the start of the queue in a half-sent packet of at most this size.
constexpr std::size_t kHeldByLibssh2 = 64 * 1024;
// The largest block asked for or sent, whatever the server allows.
constexpr std::uint64_t kMaxBlock = 255 * 1024;

} // namespace

Channel::Channel(std::unique_ptr<SshLink> link) : m_link(std::move(link))
{
    m_readBuffer.resize(kReadChunk);
    m_lastActivity = Clock::now();
}

Channel::~Channel()
{
    die(ERROR_INTERNET_CONNECTION_ABORTED, "the connection was closed");
}

// The first error wins: later calls return at once, so the destructor does not overwrite an
// earlier reason. Each pending call is marked both failed and done before the map lets go of it,
// so a holder of the CallPtr that tests only `done` stops waiting too.
void Channel::die(DWORD error, const QByteArray& reason)
{
    if (m_dead)
        return;
    m_dead = true;
    m_deathError = error;
    m_deathReason = reason;
    for (auto& [id, call] : m_pending) {
        call->failed = true;
        call->done = true;
    }
    m_pending.clear();
    m_queued.clear();
    m_out.clear();
    m_outHead = 0;
    m_inFlight = 0;
    m_link->close();
}

CallPtr Channel::send(std::uint8_t request, const QByteArray& packet, QByteArrayView tail, std::size_t weight)
{
    // The typed zero selects the overload taking maxData. Nothing is pumped between that call and
    // the insert, so m_queued.back() is still this request and its end can be moved past the tail.
    // On a dead channel m_queued is empty, hence the check before back() is used.
    CallPtr call = send(request, packet, std::uint32_t(0), weight);
    if (!m_dead && !tail.isEmpty()) {
        m_out.insert(m_out.end(), tail.data(), tail.data() + tail.size());
        m_queued.back().end = m_out.size();
    }
    return call;
}

CallPtr Channel::send(std::uint8_t request, QByteArray packet, std::uint32_t maxData, std::size_t weight)
{
    auto call = std::make_shared<Call>();
    // The id is assigned here, but the packet already carries the one nextId() returned, so no
    // other request may be sent between building a packet and sending it. After 4294967295 the
    // counter wraps to 0 and is set to 1.
    call->id = m_nextId++;
    if (m_nextId == 0)
        m_nextId = 1;
    call->request = request;
    call->maxData = maxData;
    call->weight = weight;
    if (m_dead) {
        call->failed = call->done = true;
        return call;
    }
    const std::size_t start = m_out.size();
    m_out.insert(m_out.end(), packet.constData(), packet.constData() + packet.size());
    m_queued.push_back({start, m_out.size(), call->id});
    m_pending.emplace(call->id, call);
    m_inFlight += weight;
    return call;
}

void Channel::abandon(const CallPtr& call)
{
    if (!call || call->done)
        return;
    // Set before the queue is searched: if the request has to stay, because it is partly or wholly
    // sent, deliver() sees the flag and drops the reply.
    call->abandoned = true;
    // Still wholly queued (and not in the packet libssh2 may be holding): never sent.
    const std::size_t safeFrom = m_outHead + (m_link->mayRead() ? 0 : kHeldByLibssh2);
    for (auto it = m_queued.begin(); it != m_queued.end(); ++it) {
        if (it->id != call->id)
            continue;
        // With m_outHead at 100000 and libssh2 possibly holding a packet, a request starting below
        // 165536 stays queued and is sent; one starting at 165536 or later can be cut out.
        if (it->start < safeFrom)
            return;
        const std::size_t length = it->end - it->start;
        m_out.erase(m_out.begin() + std::ptrdiff_t(it->start), m_out.begin() + std::ptrdiff_t(it->end));
        // Positions are offsets into m_out, so every later request moves down by the length
        // removed.
        for (auto later = std::next(it); later != m_queued.end(); ++later) {
            later->start -= length;
            later->end -= length;
        }
        m_queued.erase(it);
        m_pending.erase(call->id);
        m_inFlight -= std::min(m_inFlight, call->weight);
        call->done = call->failed = true;
        return;
    }
}

void Channel::sendQuietly(std::uint8_t request, QByteArray packet)
{
    // Not abandon(): that would take it out of the queue again before it is sent.
    CallPtr call = send(request, std::move(packet));
    // m_pending keeps the call alive until its reply arrives, and the flag makes deliver() discard
    // that reply.
    call->abandoned = true;
}

void Channel::closeQuietly(const QByteArray& handle)
{
    if (m_dead || handle.isEmpty())
        return;
    const std::uint32_t id = nextId();
    sendQuietly(FXP_CLOSE, Writer(FXP_CLOSE, id).string(handle).finish());
}

void Channel::compact()
{
    // Only while no call is half sent: libssh2 then holds nothing of this buffer.
    if (m_outHead == 0 || !m_link->mayRead())
        return;
    // pump() has already popped every request ending at or before m_outHead, so no queued offset
    // outlives the cleared buffer. In the other branch, waiting until the sent part is at least as
    // large as the unsent rest means an erase seldom moves many bytes for little gain.
    if (m_outHead == m_out.size()) {
        m_out.clear();
        m_outHead = 0;
    } else if (m_outHead >= 1024 * 1024 && m_outHead >= outFill()) {
        // Only up to the first request not wholly sent, which keeps its start: one sent in part
        // then still starts before m_outHead, and abandon() leaves it whole in the queue (its
        // rest cut out, the server would take the requests behind it for its data and stall).
        const std::size_t cut = m_queued.empty() ? m_outHead : std::min(m_outHead, m_queued.front().start);
        m_out.erase(m_out.begin(), m_out.begin() + std::ptrdiff_t(cut));
        for (Queued& q : m_queued) {
            q.start -= cut;
            q.end -= cut;
        }
        m_outHead -= cut;
    }
}

// Writing comes before reading, so a request queued while replies are handled, such as the close
// of an abandoned open's handle, goes out on the next pass.
bool Channel::pump()
{
    if (m_dead)
        return false;
    std::size_t moved = 0;
    while (outFill() > 0 && moved < kPassLimit && m_link->mayWrite()) {
        const ssize_t n = m_link->write(m_out.data() + m_outHead, std::min<std::size_t>(outFill(), kPassLimit));
        // m_outHead stays where it is, so the next pass offers the same bytes again, as libssh2
        // expects after EAGAIN.
        if (n == LIBSSH2_ERROR_EAGAIN || n == 0)
            break;
        if (n < 0) {
            die(ERROR_INTERNET_CONNECTION_ABORTED, "the connection broke while sending: " + m_link->errorText());
            return false;
        }
        m_outHead += std::size_t(n);
        moved += std::size_t(n);
        m_lastActivity = Clock::now();
        while (!m_queued.empty() && m_queued.front().end <= m_outHead)
            m_queued.pop_front();
    }
    compact();
    moved = 0;
    while (moved < kPassLimit && m_link->mayRead()) {
        const ssize_t n = m_link->read(m_readBuffer.data(), m_readBuffer.size());
        if (n == LIBSSH2_ERROR_EAGAIN)
            break;
        if (n < 0) {
            die(ERROR_INTERNET_CONNECTION_ABORTED, "the connection broke: " + m_link->errorText());
            return false;
        }
        // Zero bytes end the connection only if the channel reports end of file; otherwise there
        // is just nothing to read now.
        if (n == 0) {
            if (m_link->channelEof()) {
                die(ERROR_INTERNET_CONNECTION_ABORTED, "the server closed the SFTP channel");
                return false;
            }
            break;
        }
        moved += std::size_t(n);
        m_lastActivity = Clock::now();
        m_framer.append(m_readBuffer.data(), std::size_t(n));
        dispatch();
        if (m_dead)
            return false;
    }
    return !m_dead;
}

// One read may complete several packets or none, so this loops until the framer needs more bytes.
// The first packet is parsed as the version, which has no request id; all later ones are parsed as
// replies.
void Channel::dispatch()
{
    QByteArray packet;
    QByteArray why;
    while (!m_dead) {
        const Framer::Next next = m_framer.next(packet, why);
        if (next == Framer::Next::NeedMore)
            return;
        if (next == Framer::Next::Fault) {
            die(ERROR_INTERNET_SFTP_BAD_REPLY, why);
            return;
        }
        if (!m_started) {
            if (!parseVersion(packet, m_version, why)) {
                die(ERROR_INTERNET_SFTP_BAD_REPLY, why);
                return;
            }
            m_started = true;
            continue;
        }
        Reply reply;
        if (!parseReply(packet, reply, why)) {
            die(ERROR_INTERNET_SFTP_BAD_REPLY, "the server sent " + why);
            return;
        }
        deliver(std::move(reply));
    }
}

// The checks run while the call is still in m_pending, so a reply that breaks them lets die() fail
// this call along with the others. Only an accepted reply removes it and gives back its weight.
void Channel::deliver(Reply&& reply)
{
    const auto it = m_pending.find(reply.id);
    if (it == m_pending.end()) {
        die(ERROR_INTERNET_SFTP_BAD_REPLY,
            "the server answered request " + QByteArray::number(reply.id) + ", which was not asked");
        return;
    }
    CallPtr call = it->second;
    if (!replyFits(call->request, reply.type)) {
        die(ERROR_INTERNET_SFTP_BAD_REPLY,
            "the server answered a request of type " + QByteArray::number(call->request) + " with a reply of type " +
                QByteArray::number(reply.type));
        return;
    }
    if (reply.type == FXP_DATA && std::size_t(reply.data.size()) > call->maxData) {
        die(ERROR_INTERNET_SFTP_BAD_REPLY,
            "the server sent " + QByteArray::number(reply.data.size()) + " bytes for a read of " +
                QByteArray::number(call->maxData));
        return;
    }
    m_pending.erase(it);
    m_inFlight -= std::min(m_inFlight, call->weight);
    if (call->abandoned) {
        call->done = true;
        // Nobody else will learn of this handle, so it would stay open on the server for the rest
        // of the session.
        if (reply.type == FXP_HANDLE)
            closeQuietly(reply.handle);
        return;
    }
    call->reply = std::move(reply);
    call->done = true;
}

DWORD Channel::await(const std::function<bool()>& done, const bool* cancel)
{
    const auto started = Clock::now();
    const auto silence = std::chrono::milliseconds(std::max(1, inet::settings().responseTimeoutMs));
    while (true) {
        if (!pump())
            return m_deathError;
        if (done())
            return ERROR_SUCCESS;
        // Silence counts from the later of this wait's start and the last traffic. After ten idle
        // minutes a new wait still gets its full timeout, and bytes moved for another lane extend
        // it as well.
        const auto heard = std::max(started, m_lastActivity);
        if (Clock::now() - heard > silence) {
            die(ERROR_INTERNET_TIMEOUT, "the server did not answer in time");
            return m_deathError;
        }
        // A cancel leaves the channel alive and the request pending; a caller that no longer wants
        // the reply can pass it to abandon().
        if (!waitForSocket(m_link->socket(), m_link->waitsToRead(), m_link->waitsToWrite(), heard + silence, cancel))
            return ERROR_INTERNET_OPERATION_CANCELLED;
    }
}

DWORD Channel::await(const CallPtr& call, const bool* cancel)
{
    const DWORD error = await([&call] { return call->done; }, cancel);
    // A call withdrawn by abandon() is done and failed while the channel lives on, so there is no
    // death error to return for it.
    if (error == ERROR_SUCCESS && call->failed)
        return m_dead ? m_deathError : ERROR_INTERNET_CONNECTION_ABORTED;
    return error;
}

DWORD Channel::start(const bool* cancel)
{
    // INIT carries the version where other packets carry their id.
    m_out.clear();
    const QByteArray init = Writer(FXP_INIT, 0).u32(3).finish();
    // INIT goes straight into m_out without a Call, since its answer has no id to match; m_started
    // signals its arrival instead.
    m_out.insert(m_out.end(), init.constData(), init.constData() + init.size());
    DWORD error = await([this] { return m_started; }, cancel);
    if (error != ERROR_SUCCESS)
        return error;
    if (m_version.version < 3) {
        die(ERROR_INTERNET_SFTP_BAD_REPLY, "the server speaks SFTP version " + QByteArray::number(m_version.version));
        return m_deathError;
    }
    if (m_version.limits) {
        const std::uint32_t id = nextId();
        CallPtr call = send(FXP_EXTENDED, Writer(FXP_EXTENDED, id).string("limits@openssh.com").finish());
        error = await(call, cancel);
        if (error != ERROR_SUCCESS)
            return error;
        Limits limits;
        QByteArray why;
        // A refusal or an unreadable answer is not an error: the 32768-byte blocks stay, and
        // m_maxHandles stays 0. A told limit of 512 is ignored as too small, while 1048576 is cut
        // to 261120.
        if (call->reply.type == FXP_EXTENDED_REPLY && parseLimits(call->reply.data, limits, why)) {
            if (limits.maxRead >= 1024)
                m_readBlock = std::uint32_t(std::min(limits.maxRead, kMaxBlock));
            if (limits.maxWrite >= 1024)
                m_writeBlock = std::uint32_t(std::min(limits.maxWrite, kMaxBlock));
            m_maxHandles = limits.maxHandles;
        }
    }
    return ERROR_SUCCESS;
}

} // namespace larkspan::sftp
