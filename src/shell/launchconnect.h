#pragma once

// Connecting to the address the program was started with ("larkspan ftp://user@host/pub").

#include <QString>

namespace larkspan
{

class MainWindow;

/// Connects `window` to `address` (a URL that passed the command line's check) once the window is
/// first shown: the quick-connect strip gets the host, login and port, the status box what the
/// connect uses, and the URL's folder is opened. Where the URL names a user but no password, the
/// password of a site profile of the same scheme, host, port and user is used, else it is asked for
/// through the prompt interface; without a user, FTP logs in as anonymous and SFTP as the local
/// user.
void connectWhenShown(MainWindow& window, const QString& address);

/// The same at once, for a window already shown.
void connectToAddress(MainWindow& window, const QString& address);

} // namespace larkspan
