#pragma once

// The one FTP session of the program and the state that every window shares.

#include "session/wininet.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace larkspan
{

/// Program-wide session state, created empty at start.
///
/// The two handles change only through setHandles(), the single place where the session
/// passes between "no session" and "connected". Remote paths are raw bytes as the server
/// uses them (show them with displayName()); they begin and end with "/", the root being "/".
class SessionState
{
public:
    /// Internet session handle from InternetOpenA; null when there is no session.
    HINTERNET hOpen() const
    {
        return m_hOpen;
    }
    /// FTP connection handle from InternetConnectA; null when not connected.
    HINTERNET hConnection() const
    {
        return m_hConnection;
    }
    /// Connected: both handles set.
    bool connected() const
    {
        return m_hOpen != nullptr && m_hConnection != nullptr;
    }

    /// Records the session's handles (null for none). The only writer of the handles.
    void setHandles(HINTERNET hOpen, HINTERNET hConnection);
    /// Closes hConnection, then hOpen (null handles are harmless), and clears both. Handles
    /// held (below) are cleared here but closed once their last hold is released.
    void closeHandles();
    /// Keeps the current handles open across closeHandles, for a transfer run whose connections
    /// live under hOpen (or which uses hConnection itself, on a server of one connection): a
    /// disconnect ends browsing, not the run. Returns hOpen (null when there is none); give it
    /// back to releaseOpen once done.
    HINTERNET holdOpen();
    /// Ends a hold of holdOpen: handles closeHandles left open because of it are closed now.
    void releaseOpen(HINTERNET hOpen);

    QString strServer;
    QString strUser;
    QString strPassword;
    std::uint16_t intPort = 0;
    /// Current local folder as the file system's bytes, always ending in "/" (a file in it is
    /// strLocalPath followed by the file's raw name). Set only by the local listing.
    QByteArray strLocalPath;
    /// Current remote folder ("/", "/pub/"), empty before the first connect.
    QByteArray strRemotePath;
    /// Search pattern of the remote folder to list: strRemotePath followed by the file mask.
    QByteArray strRemotePattern;

private:
    HINTERNET m_hOpen = nullptr;
    HINTERNET m_hConnection = nullptr;
    struct Hold
    {
        HINTERNET handle = nullptr;     ///< hOpen
        HINTERNET connection = nullptr; ///< hConnection at the time of the hold
        int count = 0;
        bool closing = false; ///< closeHandles came: both closed with the last hold
    };
    std::vector<Hold> m_holds;
};

/// The program's one session.
SessionState& session();

} // namespace larkspan
