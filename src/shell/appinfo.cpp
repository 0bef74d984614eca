/*
 * Builds the version text from the three LARKSPAN_VERSION values, in placeholder order.
 */
#include "shell/appinfo.h"

namespace larkspan
{

QString versionLabel()
{
    return QStringLiteral("Version %1.%2.%3")
        .arg(LARKSPAN_VERSION_MAJOR)
        .arg(LARKSPAN_VERSION_MINOR)
        .arg(LARKSPAN_VERSION_PATCH);
}

} // namespace larkspan
