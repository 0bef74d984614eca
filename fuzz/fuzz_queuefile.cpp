// Feeds arbitrary bytes as the transfer queue's file. Checks, besides not crashing:
// - a queue that reads is written back to a text that reads as the same queue, and writing that
//   again gives the same text;
// - no entry read back is moving or done, and its paths hold no NUL.

#include "queue/queuefile.h"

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
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<QueueSnapshot> snapshot = parseQueue(text);
    if (!snapshot)
        return 0;
    for (const QueuedTransfer& entry : snapshot->entries) {
        require(entry.state != QueueState::Moving && entry.state != QueueState::Done);
        require(!entry.item.source.contains('\0') && !entry.item.target.contains('\0'));
    }
    const QByteArray written = serializeQueue(*snapshot);
    const std::optional<QueueSnapshot> again = parseQueue(written);
    require(again.has_value() && *again == *snapshot);
    require(serializeQueue(*again) == written);
    return 0;
}
