#pragma once

namespace larkspan
{

/// Registers the program's pictures (toolbar, logo, file types, site manager). They are compiled
/// into a static library, whose resources are not registered on their own. Safe to call often.
void registerResources();

} // namespace larkspan
