// Feeds the input to the SFTP engine's readers of a server's packets as the channel would: cut into
// packets by the framer (in pieces of the sizes the first bytes give, so that packets straddle
// reads), the first as the version packet, every packet as a reply, and an extended reply's body
// as limits. Checks what a read packet may hold: no more than its bytes, a data reply's data and
// a handle within the packet, names no more than the bound, and a fault for any length beyond the
// largest packet taken.

#include "sftp/sftpcodec.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace larkspan::sftp;

namespace
{

void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_sftppacket: %s\n", what);
    std::abort();
}

void checkPacket(const QByteArray& packet, bool first)
{
    QByteArray why;
    if (first) {
        ServerVersion version;
        if (!parseVersion(packet, version, why) && why.isEmpty())
            fail("a refused version packet without a reason");
    }
    Reply reply;
    if (!parseReply(packet, reply, why)) {
        if (why.isEmpty())
            fail("a refused reply without a reason");
        return;
    }
    if (reply.data.size() > packet.size() || reply.handle.size() > packet.size() || reply.message.size() > packet.size())
        fail("a field larger than its packet");
    if (reply.names.size() > kMaxNames || qsizetype(reply.names.size()) * 12 > packet.size())
        fail("more names than the packet holds");
    if (reply.type == FXP_HANDLE && (reply.handle.isEmpty() || reply.handle.size() > 256))
        fail("a handle out of bounds");
    for (std::uint8_t request : {FXP_OPEN, FXP_READ, FXP_READDIR, FXP_STAT, FXP_EXTENDED, FXP_CLOSE}) {
        if (reply.type == FXP_STATUS && !replyFits(request, reply.type))
            fail("a status that answers no request");
    }
    if (reply.type == FXP_EXTENDED_REPLY) {
        Limits limits;
        if (parseLimits(reply.data, limits, why) && reply.data.size() != 32)
            fail("limits read from a body that is not four numbers");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto* bytes = reinterpret_cast<const char*>(data);
    // The first byte sets the size of the pieces the stream arrives in.
    const std::size_t piece = size > 0 ? 1 + std::size_t(data[0]) * 7 : 1;
    Framer framer;
    bool first = true;
    QByteArray packet;
    QByteArray why;
    for (std::size_t at = size > 0 ? 1 : 0; at < size; at += piece) {
        const std::size_t n = std::min(piece, size - at);
        framer.append(bytes + at, n);
        // Each packet takes at least five bytes of the stream: bounded by the input.
        for (std::size_t i = 0; i <= size; ++i) {
            const Framer::Next next = framer.next(packet, why);
            if (next == Framer::Next::NeedMore)
                break;
            if (next == Framer::Next::Fault) {
                if (why.isEmpty())
                    fail("a fault without a reason");
                return 0;
            }
            if (packet.size() < 1 || std::uint32_t(packet.size()) > kMaxPacket)
                fail("a packet out of bounds");
            checkPacket(packet, first);
            first = false;
        }
        if (framer.buffered() > size)
            fail("the framer holds more than it was given");
    }
    return 0;
}
