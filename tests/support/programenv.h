#pragma once

// The environment for the built program when a test starts it as a process of its own.

#include <QProcessEnvironment>

class QTemporaryDir;

namespace larkspan::test
{

/// The environment of a started program: its own home and XDG folders inside `home`, the
/// offscreen platform.
QProcessEnvironment isolatedEnvironment(const QTemporaryDir& home);

} // namespace larkspan::test
