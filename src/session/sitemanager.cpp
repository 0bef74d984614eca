#include "session/sitemanager.h"

namespace larkspan
{

namespace
{

SiteManagerHooks* g_openSiteManager = nullptr;

} // namespace

SiteManagerHooks* openSiteManager()
{
    return g_openSiteManager;
}

void setOpenSiteManager(SiteManagerHooks* siteManager)
{
    g_openSiteManager = siteManager;
}

} // namespace larkspan
