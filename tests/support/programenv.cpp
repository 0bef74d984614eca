/*
 * Builds an environment for a child process that keeps its settings and data under a temporary
 * home and needs no display.
 */
#include "support/programenv.h"

#include <QTemporaryDir>

namespace larkspan::test
{

QProcessEnvironment isolatedEnvironment(const QTemporaryDir& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    // Each folder is named after its variable, such as XDG_CACHE_HOME inside home.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        environment.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(name)));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

} // namespace larkspan::test
