#pragma once

// An open remote file of the SFTP engine, read or written with many requests in flight: reads
// ahead in blocks of the largest size the server allows, one request more in flight with every
// reply up to the connection's bound; writes go out as they come without waiting for each
// other's answers, bounded alike. Replies are taken in the order of the file; a short read is
// asked again for its rest.

#include "sftp/sftpchannel.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace larkspan::sftp
{

/// Bytes of requests in flight on one connection at most (reads asked for, writes unanswered).
/// Over a 50 ms round trip (MTU 9000) a download reached 0.98 of OpenSSH's sftp with 2 MiB and
/// 1.27 with 4 MiB, but only about a third of its speed with 8 MiB (the server then queues
/// replies beyond what TCP has in flight).
constexpr std::size_t kMaxInFlight = 4 * 1024 * 1024;

class RemoteFile
{
public:
    RemoteFile(std::shared_ptr<Channel> channel, QByteArray handle, bool writing, std::uint64_t offset);
    ~RemoteFile();
    RemoteFile(const RemoteFile&) = delete;
    RemoteFile& operator=(const RemoteFile&) = delete;

    /// The file's length as the server told it at the open (-1: not told).
    std::int64_t length() const
    {
        return m_length;
    }
    /// The length told at the open; the first reads are asked at once.
    void start(std::int64_t length);

    /// Reads `want` bytes, fewer only at the end of the file (`got`).
    DWORD read(char* dest, std::size_t want, std::size_t& got, const bool* cancel);
    /// Sends `size` bytes after those sent so far.
    DWORD write(const char* data, std::size_t size, const bool* cancel);
    /// An upload's end: the last block, every answer, fsync@openssh.com where offered, the close.
    DWORD finish(const bool* cancel);
    /// Gives the file up at once: requests not sent yet are dropped, answers not come yet are
    /// not waited for, the handle is closed.
    void abort();

private:
    struct Request
    {
        std::uint64_t offset;
        std::uint32_t length;
        CallPtr call;
    };
    void askAhead();
    void askRead(std::uint64_t offset, std::uint32_t length, bool front);
    DWORD takeFront(const bool* cancel);
    DWORD sendWrite(const char* data, std::size_t size, const bool* cancel);
    DWORD reapWrites(bool wait, const bool* cancel);
    DWORD brokenError() const;

    std::shared_ptr<Channel> m_channel;
    QByteArray m_handle;
    bool m_writing = false;
    bool m_closed = false;
    std::uint64_t m_next = 0; ///< the offset of the next request
    std::int64_t m_length = -1;
    std::int64_t m_limit = -1;      ///< reads are asked up to here (the length), -1: no limit
    std::deque<Request> m_requests; ///< in flight, in the order of the file
    std::size_t m_window = 4;       ///< reads in flight wanted, grows with the replies
    std::vector<char> m_ready;      ///< read, not yet delivered
    std::size_t m_readyHead = 0;
    bool m_eof = false;
    std::vector<char> m_pending; ///< written, not yet a whole block
};

} // namespace larkspan::sftp
