#include "shell/resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE names a function at global scope, so the registration sits outside the namespace.
static bool registerAllResources()
{
    Q_INIT_RESOURCE(shell);
    Q_INIT_RESOURCE(files);
    Q_INIT_RESOURCE(sitemanager);
    return true;
}

namespace larkspan
{

void registerResources()
{
    static const bool registered = registerAllResources();
    Q_UNUSED(registered);
}

} // namespace larkspan
