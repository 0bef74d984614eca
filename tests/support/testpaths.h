#pragma once

#include <QString>

namespace larkspan::test
{

/// The tests/ folder of the source tree (server scripts, fixture files).
QString testsDir();

/// The Python interpreter that has Debian's pyftpdlib.
QString systemPython();

} // namespace larkspan::test
