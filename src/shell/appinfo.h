#pragma once

#include <QString>

namespace larkspan
{

/// The application title: caption of the main window, title of every message box,
/// and the site name used when none is given.
inline const QString kAppTitle = QStringLiteral("Larkspan");

/// "Version major.minor.revision" of the program's own version.
QString versionLabel();

} // namespace larkspan
