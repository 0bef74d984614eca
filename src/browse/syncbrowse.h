#pragma once

// Option > "S&ynchronized Browsing" (Ctrl+Y): while it is on, opening a folder on one side opens
// the folder on the other side that stands where it stands to the pair of folders open when it
// was turned on (the same sub-folders below, or as many levels up; browse/compare.h
// pairedFolder). Where the other side has no such folder, the user is asked whether to create it;
// declined, the other side stays where it is and the next opening is paired again. A new
// connection ends it (the pair belongs to the server it was made on).

#include <QByteArray>
#include <QObject>

class QTimer;

namespace larkspan
{

class LocalPane;
class RemotePane;

class SyncBrowsing : public QObject
{
    Q_OBJECT
public:
    SyncBrowsing(LocalPane& local, RemotePane& remote, QObject* owner);

    bool isOn() const
    {
        return m_on;
    }
    /// On: the folders open now become the pair ("Not connected to any server!" and false when no
    /// server folder is open). Off: the pair is forgotten.
    bool setOn(bool on);
    /// Opens `local` and `remote` (a pair kept with a site profile: a local path, a server path)
    /// and turns synchronized browsing on with them. A missing folder is offered for creation as
    /// when browsing; false (and off) when either side does not get there.
    bool startWithPair(const QByteArray& local, const QByteArray& remote);

    /// The pair (local path without closing "/", server path with one); empty while off.
    const QByteArray& localBase() const
    {
        return m_localBase;
    }
    const QByteArray& remoteBase() const
    {
        return m_remoteBase;
    }

signals:
    /// Turned on or off, also by itself (a new connection).
    void switched(bool on);

private:
    void localListed();
    void remoteListed();
    /// Follows what changed on either side (from the event loop, once the window is not busy).
    void follow();
    void followLocal();
    void followRemote();
    bool openRemote(const QByteArray& folder);
    bool openLocal(const QByteArray& folder);
    void switchOff(const QString& why);

    LocalPane& m_local;
    RemotePane& m_remote;
    QTimer* m_timer = nullptr;
    bool m_on = false;
    bool m_localMoved = false;
    bool m_remoteMoved = false;
    const void* m_connection = nullptr; ///< the connection the pair was made on
    QByteArray m_localBase;
    QByteArray m_remoteBase;
    QByteArray m_lastLocal;  ///< the local folder last followed (or opened here)
    QByteArray m_lastRemote; ///< the server folder last followed (or opened here)
};

} // namespace larkspan
