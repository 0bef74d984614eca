#include "support/testpaths.h"

namespace larkspan::test
{

QString testsDir()
{
    return QStringLiteral(LARKSPAN_TESTS_DIR);
}

QString systemPython()
{
    // Debian's python3-pyftpdlib lives in /usr/lib/python3/dist-packages, which only the
    // system interpreter sees (a pyenv or venv python3 earlier on PATH does not).
    return QStringLiteral("/usr/bin/python3");
}

} // namespace larkspan::test
