// Feeds arbitrary bytes as a ~/.ssh/config (Include lines left out: no file is read) and as a
// ProxyJump value. Checks, besides not crashing:
// - the values read are within their bounds (a port from 1 to 65535, a keep-alive of at most a
//   day, key files once each and at most 100, problems at most 100);
// - a route from them always has a host, a port and a user;
// - every ProxyJump hop has a host with no blank, '/' or '@' in it.

#include "session/sshconfig.h"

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

void checkHops(const QList<SshJumpHop>& hops)
{
    for (const SshJumpHop& hop : hops) {
        require(!hop.host.isEmpty() && !hop.host.contains('/') && !hop.host.contains('@') && !hop.host.contains(' '));
        require(!hop.user.contains(' '));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const QByteArray& alias : {QByteArray("web"), QByteArray("10.0.0.5"), text.left(text.indexOf('\n'))}) {
        const SshHostConfig config = sshConfigForText(text, alias, QStringLiteral("fuzz"), false);
        require(!config.port || *config.port != 0);
        require(!config.serverAliveInterval ||
                (*config.serverAliveInterval >= 0 && *config.serverAliveInterval <= 86400));
        require(config.identityFiles.size() <= 100 && config.problems.size() <= 100);
        for (qsizetype i = 0; i < config.identityFiles.size(); ++i)
            require(config.identityFiles.indexOf(config.identityFiles.at(i)) == i);
        if (config.proxyJump)
            checkHops(*config.proxyJump);
        const SshRoute route = sshRouteFrom(config, QByteArray(), 0);
        require(route.port != 0 && !route.user.isEmpty());
        require(!route.host.isEmpty() || alias.isEmpty());
    }
    if (const std::optional<QList<SshJumpHop>> hops = parseProxyJump(text))
        checkHops(*hops);
    return 0;
}
