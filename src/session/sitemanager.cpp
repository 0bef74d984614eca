#include "session/sitemanager.h"

#include "session/frmconnect.h"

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

void OpenSiteManager(MainWindow& window)
{
    // A new window for every opening: it starts from its initial states and keeps nothing after.
    FrmConnect dialog(window);
    dialog.exec();
}

} // namespace larkspan
