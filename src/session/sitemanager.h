#pragma once

// What the connect needs of the site manager (FrmConnect) while it is open.

#include <QString>

namespace larkspan
{

/// Implemented by the site manager window; registered with setOpenSiteManager() while it is shown.
class SiteManagerHooks
{
public:
    virtual ~SiteManagerHooks() = default;
    /// The site name field (txtSiteName) as it stands.
    virtual QString siteName() const = 0;
    /// Whether "Passive tr." is chosen.
    virtual bool passiveChosen() const = 0;
    /// Sets the site name field (the connect fills in the application title for an empty name).
    virtual void setSiteName(const QString& name) = 0;
    /// Shows the server's current folder in place of the "User ID:" caption until the window closes.
    virtual void showCurrentFolder(const QString& folder) = 0;
    /// (Re)starts the timer that closes the site manager about 2000 ms later.
    virtual void startCloseTimer() = 0;
};

/// The open site manager, or null when none is shown.
SiteManagerHooks* openSiteManager();
void setOpenSiteManager(SiteManagerHooks* siteManager);

} // namespace larkspan
