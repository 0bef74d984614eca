#pragma once

// Connecting and disconnecting the program's one FTP session.

#include "session/connectinput.h"

#include <QByteArray>
#include <QString>

class QTreeWidgetItem;
class QWidget;

namespace larkspan
{

class NodeTree;
class RemotePane;

/// The values one connect attempt takes, all as text as typed, and the mode chosen.
struct ConnectRequest
{
    QString siteName; ///< empty: the application title is used
    QString server;
    QString user;
    QString password;
    QString port;
    bool passive = true; ///< "Passive tr." (true) or "Active tr." (false)
    /// The folder to open after the connect ("/pub/"), instead of the one the server puts the
    /// user in; empty for that one. A folder in the server text ("ftp://host/pub") sets it.
    QByteArray folder;
};

/// The window a connect works in (the main window implements it): the remote pane the connect
/// builds the tree in and lists the login folder into, and the parts that show the connection.
class ConnectionView
{
public:
    /// The remote pane.
    virtual RemotePane& remotePane() = 0;
    /// The window the site manager opens over.
    virtual QWidget& connectionWindow() = 0;
    /// The quick-connect strip's server, user, password and port, as typed (no site name; passive).
    virtual ConnectRequest stripRequest() const = 0;
    /// Writes the status box's values.
    virtual void setStatusValues(const QString& address, const QString& port, const QString& login) = 0;
    /// Puts the quick-connect strip's server text and password box to these texts (after a
    /// password was pasted into the server box, so that it is no longer shown there).
    virtual void setStripServerAndPassword(const QString& server, const QString& password)
    {
        (void)server;
        (void)password;
    }
    /// Sets the check mark of Tools "&Passive mode" to the mode of this connect attempt.
    virtual void setPassiveMark(bool passive) = 0;
    /// Shows how the session is protected: empty for "Not encrypted", else "TLS 1.3" or "SSH".
    virtual void setProtection(const QString& protection) = 0;
    /// After a connect from a site profile that keeps a pair of folders (a local path, a server
    /// path): opens both and browses them in step. A window without that does nothing.
    virtual void openFolderPair(const QByteArray& local, const QByteArray& remote)
    {
        Q_UNUSED(local);
        Q_UNUSED(remote);
    }

    /// The session is connected and its first folder listed (the queue's entries for this server
    /// may go on). A window without a queue does nothing.
    virtual void sessionConnected() {}

protected:
    ~ConnectionView() = default;
};

/// The message shown for FTP over TLS with "Active tr." chosen.
extern const QString kTlsNeedsPassiveMessage;
/// The message shown when an identity the user chose to trust always could not be stored.
extern const QString kTrustNotStoredMessage;

/// Adds the root node "/" (shown as "..") and one node per folder of loginFolderChain(`folder`)
/// below it, opened down to the last; returns the last node (the login folder's).
QTreeWidgetItem* addLoginFolderNodes(NodeTree& tree, const QByteArray& folder);

/// The request with what its server text gives itself (a login, a password, a port, a folder)
/// taken out of the text into their fields, and the server text left as "scheme://host" (the host
/// alone for plain FTP). A text that does not pass the address check is left as it is.
ConnectRequest resolveServerText(const ConnectRequest& request);

/// Runs one connect attempt: checks the server text and the port (taking what the text gives
/// itself, resolveServerText), clears the status box, the remote tree and the log, opens the
/// session (closing an earlier one first), logs in, writes the banner and connect lines, writes the
/// status box (address, port and login) once the login was accepted, builds the tree down to the
/// login folder and lists it. The outcome shows in session(),
/// the log, the tree and message boxes.
void SessionConnect(ConnectionView& view, const ConnectRequest& request);

/// The strip's "Connect" and toolbar "Connect": connects with the strip's texts and the open site manager's site name and mode (none and passive when it is not
/// open).
void QuickConnect(ConnectionView& view);

/// File "&Disconnect" and toolbar "Disconnect": closes the session's handles and logs it; the
/// status box, the remote tree (no node kept) and the remote list are emptied.
void SessionDisconnect(ConnectionView& view);

} // namespace larkspan
