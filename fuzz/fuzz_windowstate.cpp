// Feeds arbitrary bytes as the main window's state file. Checks, besides not crashing:
// - a state that reads is written back to a text that reads as the same state, and writing
//   that again gives the same text.

#include "shell/windowstate.h"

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
    const std::optional<WindowState> state = parseWindowState(text);
    if (!state)
        return 0;
    const QByteArray written = serializeWindowState(*state);
    const std::optional<WindowState> again = parseWindowState(written);
    require(again.has_value() && *again == *state);
    require(serializeWindowState(*again) == written);
    return 0;
}
