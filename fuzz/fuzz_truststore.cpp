// Feeds arbitrary bytes as one line of the known-servers store. Checks, besides not crashing:
// - a line that reads has a host, a port and a kind that are single non-blank words and data;
// - what is written for it reads back the same, and writing that again gives the same line.

#include "session/truststore.h"

#include <cstdint>
#include <cstdlib>

using namespace larkspan;

namespace
{

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView line(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<TrustedPeer> peer = parseTrustLine(line);
    if (!peer)
        return 0;
    require(!peer->host.isEmpty() && !peer->host.contains(' ') && !peer->host.contains('\n'));
    require(peer->port != 0 && !peer->kind.isEmpty() && !peer->data.isEmpty() && !peer->damaged);
    const QByteArray written = trustLine(*peer);
    require(!written.isEmpty() && !written.contains('\n'));
    const std::optional<TrustedPeer> again = parseTrustLine(written);
    require(again.has_value() && *again == *peer);
    require(trustLine(*again) == written);
    return 0;
}
