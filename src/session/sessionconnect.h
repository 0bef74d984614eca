#pragma once

// Connecting and disconnecting the program's one FTP session.

#include "session/connectinput.h"

#include <QByteArray>
#include <QString>

class QTreeWidgetItem;

namespace larkspan
{

class MainWindow;
class NodeTree;

/// The values one connect attempt takes, all as text as typed, and the mode chosen.
struct ConnectRequest
{
    QString siteName; ///< empty: the application title is used
    QString server;
    QString user;
    QString password;
    QString port;
    bool passive = true; ///< "Passive tr." (true) or "Active tr." (false)
};

/// The message shown for FTP over TLS with "Active tr." chosen.
extern const QString kTlsNeedsPassiveMessage;

/// Adds the root node "/" (shown as "..") and one node per folder of loginFolderChain(`folder`)
/// below it, opened down to the last; returns the last node (the login folder's).
QTreeWidgetItem* addLoginFolderNodes(NodeTree& tree, const QByteArray& folder);

/// Runs one connect attempt: checks the server text and the port, clears the remote tree and the
/// log, opens the session (closing an earlier one first), logs in, writes the banner and connect
/// lines, builds the tree down to the login folder and lists it. The outcome shows in session(),
/// the log, the tree and message boxes.
void SessionConnect(MainWindow& window, const ConnectRequest& request);

/// The strip's "Connect" and toolbar "Connect": writes the status box, then connects with the
/// strip's texts and the open site manager's site name and mode (none and passive when it is not
/// open).
void QuickConnect(MainWindow& window);

/// File "&Disconnect" and toolbar "Disconnect": closes the session's handles and logs it.
void SessionDisconnect(MainWindow& window);

} // namespace larkspan
