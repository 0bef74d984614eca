#pragma once

// The SFTP protocol's packets (version 3, with the OpenSSH extensions the engine uses): requests
// built into bytes, and the server's packets cut from the channel's byte stream and read with
// every length checked. Nothing here trusts a length the server sent: a packet longer than the
// bound, a field that runs past its packet, or bytes left over end in `false` with the reason.

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace larkspan::sftp
{

// Packet types.
enum : std::uint8_t
{
    FXP_INIT = 1,
    FXP_VERSION = 2,
    FXP_OPEN = 3,
    FXP_CLOSE = 4,
    FXP_READ = 5,
    FXP_WRITE = 6,
    FXP_LSTAT = 7,
    FXP_FSTAT = 8,
    FXP_SETSTAT = 9,
    FXP_OPENDIR = 11,
    FXP_READDIR = 12,
    FXP_REMOVE = 13,
    FXP_MKDIR = 14,
    FXP_RMDIR = 15,
    FXP_REALPATH = 16,
    FXP_STAT = 17,
    FXP_RENAME = 18,
    FXP_STATUS = 101,
    FXP_HANDLE = 102,
    FXP_DATA = 103,
    FXP_NAME = 104,
    FXP_ATTRS = 105,
    FXP_EXTENDED = 200,
    FXP_EXTENDED_REPLY = 201,
};

// Status codes.
enum : std::uint32_t
{
    FX_OK = 0,
    FX_EOF = 1,
    FX_NO_SUCH_FILE = 2,
    FX_PERMISSION_DENIED = 3,
    FX_FAILURE = 4,
    FX_BAD_MESSAGE = 5,
    FX_OP_UNSUPPORTED = 8,
};

// Attribute flags.
enum : std::uint32_t
{
    ATTR_SIZE = 0x1,
    ATTR_UIDGID = 0x2,
    ATTR_PERMISSIONS = 0x4,
    ATTR_ACMODTIME = 0x8,
    ATTR_EXTENDED = 0x80000000u,
};

// Open flags.
enum : std::uint32_t
{
    FXF_READ = 0x1,
    FXF_WRITE = 0x2,
    FXF_APPEND = 0x4,
    FXF_CREAT = 0x8,
    FXF_TRUNC = 0x10,
    FXF_EXCL = 0x20,
};

/// The largest packet taken from a server: OpenSSH's own bound (256 KiB) with room to spare.
/// A longer one ends the connection.
constexpr std::uint32_t kMaxPacket = 1024 * 1024;
/// Names in one NAME reply at most (OpenSSH sends 100).
constexpr std::uint32_t kMaxNames = 100000;

struct Attrs
{
    std::uint32_t flags = 0;
    std::uint64_t size = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint32_t permissions = 0;
    std::uint32_t atime = 0;
    std::uint32_t mtime = 0;

    bool hasSize() const
    {
        return (flags & ATTR_SIZE) != 0;
    }
    bool hasPermissions() const
    {
        return (flags & ATTR_PERMISSIONS) != 0;
    }
    bool hasTimes() const
    {
        return (flags & ATTR_ACMODTIME) != 0;
    }
    bool isFolder() const
    {
        return hasPermissions() && (permissions & 0170000u) == 0040000u;
    }
    bool isLink() const
    {
        return hasPermissions() && (permissions & 0170000u) == 0120000u;
    }
};

struct NameEntry
{
    QByteArray name;
    QByteArray longName;
    Attrs attrs;
};

/// One reply of the server, as far as its type has fields.
struct Reply
{
    std::uint8_t type = 0;
    std::uint32_t id = 0;
    std::uint32_t status = 0; ///< STATUS
    QByteArray message;       ///< STATUS
    QByteArray handle;        ///< HANDLE
    QByteArray data;          ///< DATA; EXTENDED_REPLY: the bytes after the id
    std::vector<NameEntry> names; ///< NAME
    Attrs attrs;                  ///< ATTRS
};

/// What the server's VERSION packet offers.
struct ServerVersion
{
    std::uint32_t version = 0;
    bool posixRename = false; ///< posix-rename@openssh.com
    bool fsync = false;       ///< fsync@openssh.com
    bool limits = false;      ///< limits@openssh.com
};

/// The server's limits (limits@openssh.com); 0 for "no limit told".
struct Limits
{
    std::uint64_t maxPacket = 0;
    std::uint64_t maxRead = 0;
    std::uint64_t maxWrite = 0;
    std::uint64_t maxHandles = 0;
};

/// Builds one request packet: length, type, then the fields in order.
class Writer
{
public:
    /// Starts a packet; `id` is written after the type unless the type is INIT.
    Writer(std::uint8_t type, std::uint32_t id);
    Writer& u32(std::uint32_t v);
    Writer& u64(std::uint64_t v);
    Writer& string(QByteArrayView s);
    Writer& attrs(const Attrs& a);
    /// The packet with its length set; `following` bytes (sent right after it) counted in.
    QByteArray finish(std::size_t following = 0);

private:
    QByteArray m_bytes;
};

/// Cuts whole packets from the channel's bytes. A length of more than kMaxPacket, or of less
/// than a type byte, is a fault: the stream cannot be trusted from there on.
class Framer
{
public:
    void append(const char* data, std::size_t size);
    enum class Next
    {
        Packet,
        NeedMore,
        Fault
    };
    /// The next whole packet (type and body, without the length) into `packet`.
    Next next(QByteArray& packet, QByteArray& why);
    std::size_t buffered() const
    {
        return std::size_t(m_bytes.size()) - m_head;
    }

private:
    QByteArray m_bytes;
    std::size_t m_head = 0;
};

/// Reads a reply packet (type byte first). False, with the reason, for a packet that is cut
/// short, holds more than its fields, or is of a type no reply has.
bool parseReply(QByteArrayView packet, Reply& reply, QByteArray& why);
/// Whether a reply of `type` can answer a request of type `request` (STATUS answers any).
bool replyFits(std::uint8_t request, std::uint8_t type);
/// Reads the VERSION packet.
bool parseVersion(QByteArrayView packet, ServerVersion& version, QByteArray& why);
/// Reads the body of the reply to limits@openssh.com (the bytes after its id).
bool parseLimits(QByteArrayView body, Limits& limits, QByteArray& why);

} // namespace larkspan::sftp
