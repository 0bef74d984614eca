#pragma once

#include <QString>

namespace larkspan::settings
{

/// The maker's web address, shown on the splash and opened from the About box.
inline const QString kWebAddress = QStringLiteral("https://larkspan.example.org/");

/// The product's short name on the About box and the splash's design-time text of that label.
inline const QString kProductShortName = QStringLiteral("FTP Client");

/// The password the site manager fills in with the anonymous login: an e-mail address, as anonymous
/// FTP servers ask for (not a secret).
inline const QString kAnonymousPassword = QStringLiteral("guest@larkspan.example.org");

/// The notice strip along the bottom of the About box and the splash.
inline const QString kNotice =
    QStringLiteral("Distributing this software without the developer's consent is prohibited.");

} // namespace larkspan::settings
