/*
 * Keeps the local folder and the server folder in step by mapping each move on one side through a
 * pair of base folders onto the other. The list signals merely note that a side moved and start a
 * timer; follow then runs from the event loop, picks the leading side and opens its counterpart.
 * The last-folder fields hold what each side has already dealt with, so an opening made here is
 * not taken for a new move and followed back. Server paths are compared byte for byte and need
 * their closing "/".
 */
#include "browse/syncbrowse.h"

#include "browse/compare.h"
#include "browse/filelistmodel.h"
#include "browse/localfolder.h"
#include "browse/localpane.h"
#include "browse/nodetree.h"
#include "browse/presentation.h"
#include "browse/remotenav.h"
#include "browse/remotepane.h"
#include "session/sessionstate.h"
#include "session/wininet.h"
#include "shell/activitylog.h"
#include "shell/busy.h"
#include "shell/prompt.h"

#include <QTimer>
#include <QTreeWidgetItem>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

namespace larkspan
{

namespace
{

// While the window is busy, following waits this long and looks again.
constexpr int kBusyRetryMs = 100;
// ImageList1: a closed and an opened folder.
constexpr int kFolderImage = 12;
constexpr int kOpenFolderImage = 13;

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

/// A server folder's path with one closing "/" ("/" for the root).
QByteArray remoteKey(const QByteArray& path)
{
    // "pub/a" becomes "/pub/a/" and an empty path "/". Callers compare the result directly with
    // strRemotePath and with tree keys, so the form has to match.
    QByteArray key = path.isEmpty() ? QByteArrayLiteral("/") : path;
    if (!key.startsWith('/'))
        key.prepend('/');
    if (!key.endsWith('/'))
        key += '/';
    return key;
}

/// The server folder `key` without its closing "/" (the form folder commands take).
QByteArray withoutSlash(const QByteArray& key)
{
    // The size test keeps the root as "/" instead of an empty path.
    return key.size() > 1 && key.endsWith('/') ? key.left(key.size() - 1) : key;
}

/// The TView1 node of `key`, with the nodes of the folders on the way added where missing.
QTreeWidgetItem* nodeFor(NodeTree& tree, const QByteArray& key)
{
    // For "/pub/a/" the split gives "", "pub", "a", "": the empty parts are skipped and path grows
    // to "/pub/", then "/pub/a/". Parents come first because addNode hangs a node under its
    // parent's key. Without a root node the result is null.
    QTreeWidgetItem* node = tree.findNode(QByteArrayLiteral("/"));
    QByteArray path = "/";
    for (const QByteArray& part : key.split('/')) {
        if (part.isEmpty() || node == nullptr)
            continue;
        const QByteArray parent = path;
        path += part + '/';
        QTreeWidgetItem* next = tree.findNode(path);
        if (next == nullptr)
            next = tree.addNode(parent, path, displayName(part), kFolderImage, kOpenFolderImage);
        node = next;
    }
    return node;
}

bool isLocalFolder(const QByteArray& path)
{
    // stat follows symbolic links, so a link to a folder counts as a folder; a path that stat
    // fails on does not.
    struct stat info;
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

SyncBrowsing::SyncBrowsing(LocalPane& local, RemotePane& remote, QObject* owner)
    : QObject(owner), m_local(local), m_remote(remote)
{
    setObjectName(QStringLiteral("SyncBrowsing"));
    m_timer = new QTimer(this);
    // Single shot, so several changes noted before the event loop runs again end in one follow.
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &SyncBrowsing::follow);
    connect(m_local.localFiles(), &QAbstractItemModel::modelReset, this, &SyncBrowsing::localListed);
    connect(&m_remote, &RemotePane::listed, this, &SyncBrowsing::remoteListed);
}

bool SyncBrowsing::setOn(bool on)
{
    if (on == m_on)
        return true;
    if (!on) {
        switchOff(QStringLiteral(" > Synchronized browsing off."));
        return true;
    }
    const SessionState& state = session();
    // A failed listing leaves listedFolder() empty, so a server folder that could not be read
    // cannot become half of a pair.
    if (!state.connected() || m_remote.listedFolder().isEmpty() || m_local.dirPath.isEmpty()) {
        MsgBox(QStringLiteral("Not connected to any server!"), PromptIcon::Error);
        return false;
    }
    m_on = true;
    m_connection = state.hConnection();
    // Base and last folder start out equal: listing the same folders again is then no move.
    m_localBase = m_lastLocal = m_local.dirPath;
    m_remoteBase = m_lastRemote = state.strRemotePath;
    m_localMoved = m_remoteMoved = false;
    LogLine(QStringLiteral(" > Synchronized browsing: ") + quoted(localDisplayPath(m_localBase)) +
            QStringLiteral(" with ") + quoted(displayName(m_remoteBase)));
    emit switched(true);
    return true;
}

bool SyncBrowsing::startWithPair(const QByteArray& local, const QByteArray& remote)
{
    // Switched off first, so the two openings below are not followed under the old pair. If the
    // server side fails, the local side stays in the folder just opened.
    if (m_on)
        switchOff(QStringLiteral(" > Synchronized browsing off."));
    if (!session().connected() || local.isEmpty() || remote.isEmpty())
        return false;
    const QByteArray localFolder = cleanLocalPath(local);
    if (!openLocal(localFolder) || !openRemote(remoteKey(remote)))
        return false;
    return setOn(true);
}

void SyncBrowsing::switchOff(const QString& why)
{
    if (!m_on)
        return;
    // Cleared before the signal goes out, so a receiver that asks isOn() sees the new state.
    m_on = false;
    m_timer->stop();
    m_localBase.clear();
    m_remoteBase.clear();
    m_connection = nullptr;
    LogLine(why);
    emit switched(false);
}

void SyncBrowsing::localListed()
{
    // A refresh of the same folder also resets the model; comparing paths filters it out.
    if (m_on && m_local.dirPath != m_lastLocal) {
        m_localMoved = true;
        m_timer->start(0);
    }
}

void SyncBrowsing::remoteListed()
{
    // listed() is emitted inside List, which still holds the busy mark, so the work is left to the
    // timer. strRemotePath is compared, not listedFolder(), so a folder whose listing failed
    // counts as a move too.
    if (m_on && session().strRemotePath != m_lastRemote) {
        m_remoteMoved = true;
        m_timer->start(0);
    }
}

void SyncBrowsing::follow()
{
    if (!m_on)
        return;
    // The moved flags stay set while waiting, so no move is lost.
    if (m_local.isBusy() || m_remote.isBusy()) {
        m_timer->start(kBusyRetryMs);
        return;
    }
    const SessionState& state = session();
    if (state.hConnection() != m_connection) {
        switchOff(QStringLiteral(" > Synchronized browsing off: the connection changed."));
        return;
    }
    // A side that moved since the last follow leads; both at once (a connect, a drop): the server.
    if (m_remoteMoved) {
        // The overridden local move is dropped as well, or a later run could follow it.
        m_remoteMoved = m_localMoved = false;
        followRemote();
    } else if (m_localMoved) {
        m_localMoved = false;
        followLocal();
    }
}

void SyncBrowsing::followLocal()
{
    // Recorded before the pairing, so a folder without a counterpart is reported once and not at
    // each refresh. With the pair /home/u/web and /www/, opening /home/u/web/img leads to
    // /www/img/.
    m_lastLocal = m_local.dirPath;
    const std::optional<QByteArray> target = pairedFolder(m_localBase, m_local.dirPath, m_remoteBase);
    if (!target) {
        LogLine(QStringLiteral(" > Synchronized browsing: no server folder stands for ") +
                quoted(localDisplayPath(m_local.dirPath)));
        return;
    }
    const QByteArray key = remoteKey(*target);
    if (key != session().strRemotePath)
        openRemote(key);
}

void SyncBrowsing::followRemote()
{
    const SessionState& state = session();
    m_lastRemote = state.strRemotePath;
    const std::optional<QByteArray> target = pairedFolder(m_remoteBase, state.strRemotePath, m_localBase);
    if (!target) {
        LogLine(QStringLiteral(" > Synchronized browsing: no local folder stands for ") +
                quoted(displayName(state.strRemotePath)));
        return;
    }
    if (*target != m_local.dirPath)
        openLocal(*target);
}

bool SyncBrowsing::openRemote(const QByteArray& key)
{
    SessionState& state = session();
    if (!state.connected())
        return false;
    // Whether the folder is there: the listing shown tells for its own sub-folders, the tree for the
    // folders above the one open; otherwise the server is asked.
    bool exists = false;
    // For "/a/b/" (size 5) the search starts at index 3 and finds the "/" at 2, giving parent
    // "/a/" and name "b".
    const QByteArray parent = key.left(key.lastIndexOf('/', key.size() - 2) + 1);
    const QByteArray name = key.mid(parent.size(), key.size() - parent.size() - 1);
    // The closing "/" in key keeps "/pub/" from matching inside "/public/".
    if (key == "/" || state.strRemotePath.startsWith(key)) {
        exists = true;
    } else if (m_remote.listedFolder() == parent) {
        const std::vector<WIN32_FIND_DATAA>& entries = m_remote.listedEntries();
        exists = std::any_of(entries.begin(), entries.end(), [&name](const WIN32_FIND_DATAA& entry) {
            return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && entry.cFileName == name;
        });
    } else {
        BusyScope busy(m_remote.busy());
        // Changing into the folder serves as the test, and a refusal counts as absent.
        // OpenRemoteFolder sends its own change of directory later.
        exists = FtpSetCurrentDirectoryA(state.hConnection(), withoutSlash(key));
    }
    if (!exists) {
        const PromptAnswer answer =
            MsgBox(QStringLiteral("The folder %1 is not on the server. Create it?").arg(quoted(displayName(key))),
                   PromptIcon::Question,
                   PromptButtons::YesNo);
        if (answer != PromptAnswer::Yes) {
            LogLine(QStringLiteral(" > Synchronized browsing: the server stays in ") +
                    quoted(displayName(state.strRemotePath)));
            // The folder the server stays in counts as followed, so listing it again does not pull
            // the local side back.
            m_lastRemote = state.strRemotePath;
            return false;
        }
        LogLine(QStringLiteral(" > Sending request to create folder: ") + quoted(displayName(withoutSlash(key))));
        bool created = false;
        {
            // The inner scope ends the busy mark before a message box can open.
            BusyScope busy(m_remote.busy());
            created = FtpCreateDirectoryA(state.hConnection(), withoutSlash(key));
        }
        if (!created) {
            LogLine(QStringLiteral(" > An error osccured while creating folder!"));
            MsgBox(QStringLiteral("The folder %1 could not be created on the server.").arg(quoted(displayName(key))),
                   PromptIcon::Warning);
            m_lastRemote = state.strRemotePath;
            return false;
        }
        LogLine(QStringLiteral(" > Folder created."));
    }
    NodeTree* tree = m_remote.TView1();
    QTreeWidgetItem* node = nodeFor(*tree, key);
    if (node == nullptr)
        return false;
    // OpenRemoteFolder works on the selected node. Selecting it from code raises no
    // folderActivated, so the folder is opened once.
    tree->setCurrentItem(node);
    tree->scrollToItem(node);
    // What this opening lists is the folder followed to, not a move to follow back.
    m_lastRemote = key;
    OpenRemoteFolder(m_remote);
    m_lastRemote = state.strRemotePath;
    m_remoteMoved = false;
    // True means the path was taken over, even if its listing failed; setOn checks the listing
    // itself.
    return state.strRemotePath == key;
}

bool SyncBrowsing::openLocal(const QByteArray& folder)
{
    if (!isLocalFolder(folder)) {
        const PromptAnswer answer =
            MsgBox(QStringLiteral("The folder %1 is not here. Create it?").arg(quoted(localDisplayPath(folder))),
                   PromptIcon::Question,
                   PromptButtons::YesNo);
        if (answer != PromptAnswer::Yes) {
            LogLine(QStringLiteral(" > Synchronized browsing: the local side stays in ") +
                    quoted(localDisplayPath(m_local.dirPath)));
            m_lastLocal = m_local.dirPath;
            return false;
        }
        // Creates the last folder of the path alone; with its parent missing, mkdir fails and the
        // local side stays put.
        if (::mkdir(folder.constData(), 0777) != 0) {
            MsgBox(QStringLiteral("The folder %1 could not be created: %2")
                       .arg(quoted(localDisplayPath(folder)), qt_error_string(errno)),
                   PromptIcon::Warning);
            m_lastLocal = m_local.dirPath;
            return false;
        }
    }
    // Set ahead of SetDir1Path so that a model reset during it is not noted as a move.
    m_lastLocal = folder;
    int error = 0;
    const bool opened = SetDir1Path(m_local, folder, &error);
    m_localMoved = false;
    if (!opened) {
        MsgBox(QStringLiteral("The folder \"%1\" can't be opened: %2")
                   .arg(localDisplayPath(folder), qt_error_string(error)),
               PromptIcon::Warning);
    }
    // Read back from the pane, because a failed opening may leave it in a folder other than the
    // one asked for.
    m_lastLocal = m_local.dirPath;
    return opened;
}

} // namespace larkspan
