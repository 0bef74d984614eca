/*
 * Moves one remote file's bytes over a shared channel, keeping a queue of requests in file order.
 * read() tops the queue up through askAhead(), and takeFront() moves the front answer's data into
 * m_ready, from which callers are served. write() gathers bytes into whole blocks for sendWrite(),
 * while reapWrites() checks the answers off. An upload must end with finish(), since destruction
 * goes through abort(), which drops an unsent block. m_closed bars further transfers and a second
 * close.
 */
#include "sftp/sftpfile.h"

#include "session/inethandles.h"
#include "sftp/sftpengine.h"
#include "sftp/sftpsession.h"

#include <algorithm>
#include <cstring>

namespace larkspan::sftp
{

RemoteFile::RemoteFile(std::shared_ptr<Channel> channel, QByteArray handle, bool writing, std::uint64_t offset)
    : m_channel(std::move(channel)), m_handle(std::move(handle)), m_writing(writing), m_next(offset)
{
}

RemoteFile::~RemoteFile()
{
    abort();
}

DWORD RemoteFile::brokenError() const
{
    return m_channel->dead() ? m_channel->deathError() : ERROR_INTERNET_CONNECTION_ABORTED;
}

void RemoteFile::start(std::int64_t length)
{
    // m_length keeps what the server told, while m_limit steers the reads and is lifted when the
    // file turns out longer.
    m_length = length;
    m_limit = length;
    if (!m_writing)
        askAhead();
}

void RemoteFile::askRead(std::uint64_t offset, std::uint32_t length, bool front)
{
    const std::uint32_t id = m_channel->nextId();
    CallPtr call =
        m_channel->send(FXP_READ, Writer(FXP_READ, id).string(m_handle).u64(offset).u32(length).finish(), length, length);
    if (front)
        m_requests.push_front({offset, length, std::move(call)});
    else
        m_requests.push_back({offset, length, std::move(call)});
}

void RemoteFile::askAhead()
{
    const std::uint32_t block = m_channel->readBlock();
    // Blocks of 256 KiB give at most 16 reads; a block above the bound still gets one.
    const std::size_t most = std::max<std::size_t>(1, kMaxInFlight / block);
    while (!m_eof && m_requests.size() < std::min(m_window, most)) {
        // Other files' requests count too, but one of this file's is always allowed.
        if (!m_requests.empty() && m_channel->inFlight() + block > kMaxInFlight)
            break;
        std::uint32_t length = block;
        if (m_limit >= 0) {
            const auto limit = std::uint64_t(m_limit);
            if (m_next > limit)
                break; // up to the length, and one read at the length that finds its end
            // The last read is cut to the length. From 0, with a limit of 100000 and blocks of
            // 32768, three whole reads reach 98304, the fourth asks 1696 bytes, and a fifth of a
            // whole block at 100000 looks for the end; m_next is then past the limit and the loop
            // stops.
            if (m_next < limit)
                length = std::uint32_t(std::min<std::uint64_t>(block, limit - m_next));
        }
        askRead(m_next, length, false);
        m_next += length;
    }
}

DWORD RemoteFile::takeFront(const bool* cancel)
{
    Request r = m_requests.front();
    if (!r.call->done) {
        // The request leaves the queue after the wait, so one whose wait is cancelled is still
        // there for abort() to give up.
        const DWORD error = m_channel->await(r.call, cancel);
        if (error != ERROR_SUCCESS)
            return error;
    }
    m_requests.pop_front();
    if (r.call->failed)
        return brokenError();
    const Reply& reply = r.call->reply;
    if (reply.type == FXP_DATA) {
        const std::size_t n = std::size_t(reply.data.size());
        // An empty answer would have the same range asked again without end.
        if (n == 0) {
            m_channel->die(ERROR_INTERNET_SFTP_BAD_REPLY, "the server answered a read with no data");
            return m_channel->deathError();
        }
        m_ready.insert(m_ready.end(), reply.data.constData(), reply.data.constData() + n);
        // Of 32768 bytes asked at 0, an answer of 20000 leaves 12768 to ask at 20000, ahead of the
        // block at 32768.
        if (n < r.length)
            askRead(r.offset + n, std::uint32_t(r.length - n), true); // the rest of a short read
        // With a limit of 100000, data from the read at 100000 shows this; without a limit
        // askAhead() goes on until the server reports the end.
        if (m_limit >= 0 && r.offset + n > std::uint64_t(m_limit))
            m_limit = -1; // the file has grown: read on to its end
        ++m_window;
        return ERROR_SUCCESS;
    }
    if (reply.status == FX_EOF) {
        m_eof = true;
        for (const Request& later : m_requests)
            m_channel->abandon(later.call);
        m_requests.clear();
        return ERROR_SUCCESS;
    }
    return ERROR_INTERNET_CONNECTION_ABORTED; // the server failed a read
}

DWORD RemoteFile::read(char* dest, std::size_t want, std::size_t& got, const bool* cancel)
{
    got = 0;
    if (m_writing || m_closed)
        return ERROR_INVALID_HANDLE;
    if (!takeTurn(cancel))
        return ERROR_INTERNET_OPERATION_CANCELLED;
    // Waits until enough is ready or the end is reached. On an error got stays 0, and bytes
    // already taken in remain in m_ready.
    while (m_ready.size() - m_readyHead < want && !m_eof) {
        askAhead();
        if (m_requests.empty()) {
            // Nothing asked and nothing left to ask: takeFront() needs a front element, so the
            // loop ends here.
            m_eof = true;
            break;
        }
        const DWORD error = takeFront(cancel);
        if (error != ERROR_SUCCESS)
            return error;
    }
    askAhead();
    const std::size_t n = std::min(want, m_ready.size() - m_readyHead);
    if (n > 0)
        std::memcpy(dest, m_ready.data() + m_readyHead, n);
    m_readyHead += n;
    if (m_readyHead == m_ready.size()) {
        m_ready.clear();
        m_readyHead = 0;
    } else if (m_readyHead >= 1024 * 1024) {
        // Delivered bytes are cut off after 1 MiB, not at each read, because erasing moves the
        // rest down.
        m_ready.erase(m_ready.begin(), m_ready.begin() + std::ptrdiff_t(m_readyHead));
        m_readyHead = 0;
    }
    got = n;
    return ERROR_SUCCESS;
}

DWORD RemoteFile::reapWrites(bool wait, const bool* cancel)
{
    while (!m_requests.empty()) {
        const Request& r = m_requests.front();
        // Answers are checked off from the front; without wait the first one still open ends the
        // pass, even if later ones are in.
        if (!r.call->done) {
            if (!wait)
                break;
            const DWORD error = m_channel->await(r.call, cancel);
            if (error != ERROR_SUCCESS)
                return error;
        }
        if (r.call->failed)
            return brokenError();
        if (!r.call->status(FX_OK))
            return ERROR_INTERNET_EXTENDED_ERROR; // the server could not write it (a full disk)
        m_requests.pop_front();
    }
    return ERROR_SUCCESS;
}

DWORD RemoteFile::sendWrite(const char* data, std::size_t size, const bool* cancel)
{
    DWORD error = reapWrites(false, cancel);
    // Bounded by what is in flight: each wait takes one answer.
    while (error == ERROR_SUCCESS && !m_requests.empty() && m_channel->inFlight() + size > kMaxInFlight) {
        const CallPtr front = m_requests.front().call;
        error = m_channel->await(front, cancel);
        if (error == ERROR_SUCCESS)
            error = reapWrites(false, cancel);
    }
    if (error != ERROR_SUCCESS)
        return error;
    const std::uint32_t id = m_channel->nextId();
    // The data goes straight from the caller's block into the channel's queue.
    const QByteArray head = Writer(FXP_WRITE, id).string(m_handle).u64(m_next).u32(std::uint32_t(size)).finish(size);
    // head ends with the data's length, and finish(size) has counted the data into the packet, so
    // the two parts must go out back to back. For 32768 bytes and a 4-byte handle, head is 29
    // bytes and its length field 32793.
    CallPtr call = m_channel->send(FXP_WRITE, head, QByteArrayView(data, qsizetype(size)), size);
    m_requests.push_back({m_next, std::uint32_t(size), std::move(call)});
    m_next += size;
    return m_channel->pump() ? ERROR_SUCCESS : brokenError();
}

DWORD RemoteFile::write(const char* data, std::size_t size, const bool* cancel)
{
    if (!m_writing || m_closed)
        return ERROR_INVALID_HANDLE;
    if (m_channel->dead())
        return brokenError();
    if (!takeTurn(cancel))
        return ERROR_INTERNET_OPERATION_CANCELLED;
    // Whole blocks go out from the caller's data; only the rest of a block waits here.
    const std::size_t block = m_channel->writeBlock();
    DWORD error = ERROR_SUCCESS;
    if (!m_pending.empty()) {
        // Fills the waiting block first, so bytes keep their order. With blocks of 32768, 30000
        // waiting and 10000 new, 2768 complete the block and 7232 wait for the next call.
        const std::size_t take = std::min(size, block - m_pending.size());
        m_pending.insert(m_pending.end(), data, data + take);
        data += take;
        size -= take;
        if (m_pending.size() == block) {
            error = sendWrite(m_pending.data(), block, cancel);
            m_pending.clear();
        }
    }
    while (error == ERROR_SUCCESS && size >= block) {
        error = sendWrite(data, block, cancel);
        data += block;
        size -= block;
    }
    if (error == ERROR_SUCCESS && size > 0)
        m_pending.insert(m_pending.end(), data, data + size);
    return error;
}

DWORD RemoteFile::finish(const bool* cancel)
{
    if (!m_writing || m_closed)
        return ERROR_INVALID_HANDLE;
    DWORD error = ERROR_SUCCESS;
    if (!m_pending.empty()) {
        error = sendWrite(m_pending.data(), m_pending.size(), cancel);
        m_pending.clear();
    }
    // The file still counts as open here, so abort() will close the handle.
    if (error != ERROR_SUCCESS)
        return error;
    // The sync and the close go right behind the last write: the server answers them in order,
    // so a small file costs one round trip.
    CallPtr sync;
    if (m_channel->version().fsync) {
        const std::uint32_t id = m_channel->nextId();
        sync = m_channel->send(FXP_EXTENDED,
                               Writer(FXP_EXTENDED, id).string("fsync@openssh.com").string(m_handle).finish());
    }
    const std::uint32_t id = m_channel->nextId();
    CallPtr close = m_channel->send(FXP_CLOSE, Writer(FXP_CLOSE, id).string(m_handle).finish());
    // Set as soon as the close is sent, not when it is answered, so that abort() does not close
    // the handle twice.
    m_closed = true;
    // The writes' answers come first: a failed write must be reported even when the close
    // succeeds.
    error = reapWrites(true, cancel);
    if (error == ERROR_SUCCESS)
        error = m_channel->await(close, cancel);
    if (error != ERROR_SUCCESS) {
        m_channel->abandon(sync);
        m_channel->abandon(close);
        return error;
    }
    if ((sync && !sync->status(FX_OK)) || !close->status(FX_OK))
        return ERROR_INTERNET_EXTENDED_ERROR;
    return ERROR_SUCCESS;
}

void RemoteFile::abort()
{
    for (const Request& r : m_requests)
        m_channel->abandon(r.call);
    m_requests.clear();
    m_pending.clear();
    if (!m_closed) {
        m_closed = true;
        m_channel->closeQuietly(m_handle);
        m_channel->pump(); // on its way at once, without waiting for anything
    }
}

DWORD openFile(inet::ConnectionHandle* c,
               const QByteArray& path,
               bool writing,
               std::int64_t offset,
               std::shared_ptr<RemoteFile>& file)
{
    ++c->operations; // another operation: what an earlier listing found may have changed
    const bool* cancel = &c->cancelRequested;
    return c->sftpSession->run(cancel, [&](const std::shared_ptr<Channel>& live) {
        Channel& ch = *live;
        // An upload from 0 opens with 0x1A and empties the file; at an offset it is 0x0A, which
        // keeps what is there.
        const std::uint32_t flags = writing ? (FXF_WRITE | FXF_CREAT | (offset == 0 ? FXF_TRUNC : 0u)) : FXF_READ;
        std::uint32_t id = ch.nextId();
        CallPtr open = ch.send(FXP_OPEN, Writer(FXP_OPEN, id).string(path).u32(flags).attrs(Attrs{}).finish());
        // A download from the start also asks the file's attributes, in the same round trip.
        CallPtr attrs;
        if (!writing && offset == 0) {
            id = ch.nextId();
            attrs = ch.send(FXP_STAT, Writer(FXP_STAT, id).string(path).finish());
        }
        DWORD error = ch.await(open, cancel);
        if (error == ERROR_SUCCESS && attrs)
            error = ch.await(attrs, cancel);
        if (error != ERROR_SUCCESS) {
            ch.abandon(open);
            ch.abandon(attrs);
            return error;
        }
        if (open->reply.type != FXP_HANDLE)
            return ERROR_INTERNET_EXTENDED_ERROR;
        const QByteArray handle = open->reply.handle;
        std::int64_t length = -1;
        // A refused STAT does not fail the open: the length stays -1 and reads go on without a
        // limit.
        if (attrs && attrs->reply.type == FXP_ATTRS) {
            if (attrs->reply.attrs.isFolder()) {
                // No RemoteFile holds the handle yet, so it has to be closed here.
                ch.closeQuietly(handle);
                return ERROR_INTERNET_EXTENDED_ERROR;
            }
            // Capped, since a size past INT64_MAX would turn negative and read as not told.
            if (attrs->reply.attrs.hasSize())
                length = std::int64_t(std::min<std::uint64_t>(attrs->reply.attrs.size, std::uint64_t(INT64_MAX)));
        }
        file = std::make_shared<RemoteFile>(live, handle, writing, std::uint64_t(offset));
        file->start(length);
        return ERROR_SUCCESS;
    });
}

} // namespace larkspan::sftp
