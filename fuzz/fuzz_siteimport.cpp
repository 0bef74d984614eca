// Feeds arbitrary bytes as a FileZilla site manager file. Checks, besides not crashing or running
// away: a refused file gives a reason and no site at all; every site of an accepted file can be
// saved as a profile as it stands (a valid site name of at most 49 characters, unique without regard
// to case; a server text that passes the address check in at most 74 characters; a port from 1 to
// 65535; a login and a password without control characters); reading twice gives the same.

#include "session/connectinput.h"
#include "session/connecttarget.h"
#include "session/namerules.h"
#include "session/siteimport.h"

#include <QSet>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace larkspan;

namespace
{

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_siteimport: %s\n", what);
        std::abort();
    }
}

bool clean(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    const SiteImportResult result = parseSiteManagerXml(input);
    if (!result.ok) {
        require(result.sites.isEmpty(), "a refused file gave sites");
        require(!result.error.isEmpty(), "a refused file without a reason");
        return 0;
    }
    QSet<QString> names;
    for (const ImportedSite& site : result.sites) {
        require(nameFault(site.name, NameUse::SiteName) == NameFault::None, "a site name a profile cannot have");
        require(site.name.size() <= 49, "a site name longer than 49 characters");
        require(!names.contains(site.name.toCaseFolded()), "two sites of one name");
        names.insert(site.name.toCaseFolded());
        require(site.server.size() <= 74, "a server text longer than 74 characters");
        require(parseServerAddress(site.server).problem == AddressProblem::None, "a server text the connect refuses");
        require(parsePortText(site.port).has_value(), "a port that is none");
        require(site.user.size() <= 49 && clean(site.user) && clean(site.password), "a login a profile cannot keep");
    }
    const SiteImportResult again = parseSiteManagerXml(input);
    require(again.ok && again.sites.size() == result.sites.size() && again.leftOut == result.leftOut,
            "reading twice gave another result");
    return 0;
}
