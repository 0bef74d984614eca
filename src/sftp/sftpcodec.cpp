/*
 * Turns numbers, strings and attributes into big-endian SFTP packets and reads them back. Outgoing
 * packets grow in a Writer, whose finish() fills in the length reserved at the start. Incoming
 * bytes go through Framer::append() and next(), which yields one packet without its length;
 * parseVersion() or parseReply() then walks it with a Reader. The parsers reset their result first
 * and fill it as they go, so after a false return it may be half filled and just the reason
 * counts.
 */
#include "sftp/sftpcodec.h"

#include <cstring>

namespace larkspan::sftp
{

namespace
{

void putU32(QByteArray& out, std::uint32_t v)
{
    // Each cast keeps the low eight bits, so the bytes come out highest first: 0x00000105 becomes
    // 00 00 01 05.
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

/// Reads fields of a packet from the front; every read checks what is left first.
class Reader
{
public:
    explicit Reader(QByteArrayView bytes) : m_bytes(bytes)
    {
    }
    bool u8(std::uint8_t& v)
    {
        if (left() < 1)
            return false;
        v = std::uint8_t(m_bytes[m_pos++]);
        return true;
    }
    bool u32(std::uint32_t& v)
    {
        if (left() < 4)
            return false;
        // Read as unsigned: where char is signed, a byte of 0x80 or more would be widened with its
        // sign and spoil the upper bits.
        const auto* p = reinterpret_cast<const unsigned char*>(m_bytes.data() + m_pos);
        v = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
        m_pos += 4;
        return true;
    }
    bool u64(std::uint64_t& v)
    {
        std::uint32_t hi = 0, lo = 0;
        // The high half comes first. A field cut in its low half has already moved m_pos, so the
        // caller must give the packet up.
        if (!u32(hi) || !u32(lo))
            return false;
        v = (std::uint64_t(hi) << 32) | lo;
        return true;
    }
    bool string(QByteArrayView& s)
    {
        std::uint32_t n = 0;
        if (!u32(n) || n > left())
            return false;
        s = m_bytes.sliced(m_pos, qsizetype(n));
        m_pos += qsizetype(n);
        return true;
    }
    bool string(QByteArray& s)
    {
        QByteArrayView v;
        if (!string(v))
            return false;
        s = v.toByteArray();
        return true;
    }
    bool attrs(Attrs& a)
    {
        if (!u32(a.flags))
            return false;
        // The fields have no tags: the flags alone tell which follow, and they must be read in
        // this order. A field whose flag is unset keeps the value it had.
        if ((a.flags & ATTR_SIZE) && !u64(a.size))
            return false;
        if ((a.flags & ATTR_UIDGID) && !(u32(a.uid) && u32(a.gid)))
            return false;
        if ((a.flags & ATTR_PERMISSIONS) && !u32(a.permissions))
            return false;
        if ((a.flags & ATTR_ACMODTIME) && !(u32(a.atime) && u32(a.mtime)))
            return false;
        if (a.flags & ATTR_EXTENDED) {
            std::uint32_t count = 0;
            if (!u32(count))
                return false;
            // Each pair takes at least 8 bytes: a count beyond what is left is a lie.
            if (count > left() / 8)
                return false;
            for (std::uint32_t i = 0; i < count; ++i) {
                QByteArrayView type, data;
                // The pairs are not kept, but reading past them is what puts m_pos at the next
                // name's entry or at the packet's end.
                if (!string(type) || !string(data))
                    return false;
            }
        }
        return true;
    }
    qsizetype left() const
    {
        return m_bytes.size() - m_pos;
    }
    QByteArrayView rest() const
    {
        return m_bytes.sliced(m_pos);
    }

private:
    QByteArrayView m_bytes;
    qsizetype m_pos = 0;
};

bool failWith(QByteArray& why, const char* text)
{
    why = text;
    return false;
}

} // namespace

Writer::Writer(std::uint8_t type, std::uint32_t id)
{
    m_bytes.reserve(64);
    putU32(m_bytes, 0);
    m_bytes.append(char(type));
    // INIT carries the protocol version where other requests have their id, so the caller adds it
    // with u32().
    if (type != FXP_INIT)
        putU32(m_bytes, id);
}

Writer& Writer::u32(std::uint32_t v)
{
    putU32(m_bytes, v);
    return *this;
}

Writer& Writer::u64(std::uint64_t v)
{
    putU32(m_bytes, std::uint32_t(v >> 32));
    putU32(m_bytes, std::uint32_t(v));
    return *this;
}

Writer& Writer::string(QByteArrayView s)
{
    putU32(m_bytes, std::uint32_t(s.size()));
    m_bytes.append(s.data(), s.size());
    return *this;
}

Writer& Writer::attrs(const Attrs& a)
{
    // Attrs has no room for extended pairs, so their flag is masked out; sent without them it
    // would make the server read on for a count. Flags 0x80000005 go out as 0x5.
    const std::uint32_t flags = a.flags & (ATTR_SIZE | ATTR_UIDGID | ATTR_PERMISSIONS | ATTR_ACMODTIME);
    u32(flags);
    if (flags & ATTR_SIZE)
        u64(a.size);
    if (flags & ATTR_UIDGID)
        u32(a.uid).u32(a.gid);
    if (flags & ATTR_PERMISSIONS)
        u32(a.permissions);
    if (flags & ATTR_ACMODTIME)
        u32(a.atime).u32(a.mtime);
    return *this;
}

QByteArray Writer::finish(std::size_t following)
{
    // The length leaves out its own four bytes. A CLOSE with a 4-byte handle is 4 + 1 + 4 + 4 + 4
    // = 17 bytes here, so n is 13.
    const std::uint32_t n = std::uint32_t(std::size_t(m_bytes.size()) - 4 + following);
    m_bytes[0] = char(n >> 24);
    m_bytes[1] = char(n >> 16);
    m_bytes[2] = char(n >> 8);
    m_bytes[3] = char(n);
    return std::move(m_bytes);
}

void Framer::append(const char* data, std::size_t size)
{
    // Used bytes are dropped when all are used or 256 KiB have gathered, so that the rest is not
    // shifted down for each small packet.
    if (m_head > 0 && (m_head == std::size_t(m_bytes.size()) || m_head >= 256 * 1024)) {
        m_bytes.remove(0, qsizetype(m_head));
        m_head = 0;
    }
    m_bytes.append(data, qsizetype(size));
}

Framer::Next Framer::next(QByteArray& packet, QByteArray& why)
{
    const std::size_t have = buffered();
    if (have < 4)
        return Next::NeedMore;
    const auto* p = reinterpret_cast<const unsigned char*>(m_bytes.constData() + m_head);
    const std::uint32_t n = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    // Checked before waiting for the body, so that a huge length cannot keep the buffer growing.
    if (n > kMaxPacket) {
        why = "the server sent a packet of " + QByteArray::number(n) + " bytes (at most " +
              QByteArray::number(kMaxPacket) + " are taken)";
        return Next::Fault;
    }
    if (n < 1) {
        why = "the server sent an empty packet";
        return Next::Fault;
    }
    // m_head stays where it is, so the next call reads the same length again.
    if (have < 4 + std::size_t(n))
        return Next::NeedMore;
    // A copy, so a later append() may shift m_bytes without changing it. With n = 9 the head moves
    // on by 13.
    packet = m_bytes.mid(qsizetype(m_head) + 4, qsizetype(n));
    m_head += 4 + n;
    return Next::Packet;
}

bool replyFits(std::uint8_t request, std::uint8_t type)
{
    if (type == FXP_STATUS)
        return true;
    switch (request) {
    case FXP_OPEN:
    case FXP_OPENDIR:
        return type == FXP_HANDLE;
    case FXP_READ:
        return type == FXP_DATA;
    case FXP_READDIR:
    case FXP_REALPATH:
        return type == FXP_NAME;
    case FXP_STAT:
    case FXP_LSTAT:
    case FXP_FSTAT:
        return type == FXP_ATTRS;
    case FXP_EXTENDED:
        return type == FXP_EXTENDED_REPLY;
    // CLOSE, WRITE, REMOVE and the like are answered by a status alone, which was accepted above.
    default:
        return false;
    }
}

bool parseReply(QByteArrayView packet, Reply& reply, QByteArray& why)
{
    Reader r(packet);
    reply = Reply{};
    if (!r.u8(reply.type) || !r.u32(reply.id))
        return failWith(why, "a reply without its id");
    switch (reply.type) {
    case FXP_STATUS:
        if (!r.u32(reply.status))
            return failWith(why, "a status reply without its code");
        // The message and its language tag are optional in what some servers send.
        if (r.left() > 0) {
            QByteArrayView language;
            if (!r.string(reply.message) || !r.string(language))
                return failWith(why, "a status reply with a broken message");
        }
        break;
    case FXP_HANDLE:
        if (!r.string(reply.handle) || reply.handle.isEmpty() || reply.handle.size() > 256)
            return failWith(why, "a handle reply without a sound handle");
        break;
    case FXP_DATA: {
        QByteArrayView data;
        if (!r.string(data))
            return failWith(why, "a data reply whose length runs past its packet");
        reply.data = data.toByteArray();
        break;
    }
    case FXP_NAME: {
        std::uint32_t count = 0;
        // Each name takes at least 12 bytes.
        if (!r.u32(count) || count > kMaxNames || count > std::uint32_t(r.left() / 12))
            return failWith(why, "a name reply with a count its packet cannot hold");
        // The count is bounded by now, so the reservation is too: 120 bytes left allow 10 names,
        // each with two string lengths and its flags at 4 bytes apiece.
        reply.names.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            NameEntry e;
            if (!r.string(e.name) || !r.string(e.longName) || !r.attrs(e.attrs))
                return failWith(why, "a name reply with a broken entry");
            reply.names.push_back(std::move(e));
        }
        break;
    }
    case FXP_ATTRS:
        if (!r.attrs(reply.attrs))
            return failWith(why, "an attributes reply with broken attributes");
        break;
    case FXP_EXTENDED_REPLY:
        // The layout depends on which extension was asked, so the body is passed on whole and the
        // check for leftover bytes is skipped.
        reply.data = r.rest().toByteArray();
        return true;
    default:
        why = "a packet of type " + QByteArray::number(reply.type) + ", which no reply has";
        return false;
    }
    if (r.left() != 0)
        return failWith(why, "a reply with bytes past its fields");
    return true;
}

bool parseVersion(QByteArrayView packet, ServerVersion& version, QByteArray& why)
{
    Reader r(packet);
    std::uint8_t type = 0;
    version = ServerVersion{};
    if (!r.u8(type) || type != FXP_VERSION || !r.u32(version.version))
        return failWith(why, "the server's first packet is no SFTP version");
    // Extension pairs up to the end; a cut pair is a fault.
    for (int i = 0; r.left() > 0 && i < 1000; ++i) {
        QByteArrayView name, data;
        if (!r.string(name) || !r.string(data))
            return failWith(why, "the server's version packet has a broken extension");
        // An extension counts with the data "1" alone; other pairs are read over and ignored.
        if (name == "posix-rename@openssh.com" && data == "1")
            version.posixRename = true;
        else if (name == "fsync@openssh.com" && data == "1")
            version.fsync = true;
        else if (name == "limits@openssh.com" && data == "1")
            version.limits = true;
    }
    // Bytes remain here just when the loop stopped at its 1000 pairs.
    if (r.left() != 0)
        return failWith(why, "the server's version packet has too many extensions");
    return true;
}

bool parseLimits(QByteArrayView body, Limits& limits, QByteArray& why)
{
    Reader r(body);
    limits = Limits{};
    if (!r.u64(limits.maxPacket) || !r.u64(limits.maxRead) || !r.u64(limits.maxWrite) || !r.u64(limits.maxHandles) ||
        r.left() != 0)
        return failWith(why, "a limits reply that is not four numbers");
    return true;
}

} // namespace larkspan::sftp
