#include "session/sessionconnect.h"

#include "browse/nodetree.h"
#include "browse/presentation.h"
#include "browse/remotelist.h"
#include "browse/remotepane.h"
#include "session/connectinput.h"
#include "session/connecttarget.h"
#include "session/sessionstate.h"
#include "session/sitemanager.h"
#include "session/trustprompt.h"
#include "session/wininet.h"
#include "shell/activitylog.h"
#include "shell/appinfo.h"
#include "shell/busy.h"
#include "shell/logformat.h"
#include "shell/prompt.h"

#include <optional>

namespace larkspan
{

const QString kTlsNeedsPassiveMessage =
    QStringLiteral("FTP over TLS works only with passive data connections: choose \"Passive tr.\" in the site "
                   "manager.");

namespace
{

// Images of the program's 16 x 16 list: the server root, a closed and an opened folder.
constexpr int kRootImage = 11;
constexpr int kFolderImage = 12;
constexpr int kOpenFolderImage = 13;

} // namespace

QTreeWidgetItem* addLoginFolderNodes(NodeTree& tree, const QByteArray& folder)
{
    const QList<QByteArray> chain = loginFolderChain(folder);
    QTreeWidgetItem* node = tree.addNode(QByteArray(), chain.first(), QStringLiteral(".."), kRootImage);
    for (qsizetype i = 1; i < chain.size() && node != nullptr; ++i) {
        node->setExpanded(true);
        const QByteArray path = chain.at(i).chopped(1);
        const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
        node = tree.addNode(chain.at(i - 1), chain.at(i), displayName(name), kFolderImage, kOpenFolderImage);
    }
    // The login folder is opened as a node click opens one, so its sub-folders show once listed.
    if (node != nullptr)
        node->setExpanded(true);
    return node;
}

ConnectRequest resolveServerText(const ConnectRequest& request)
{
    const AddressCheck check = parseServerAddress(request.server);
    if (check.problem != AddressProblem::None)
        return request;
    const ServerAddress& address = check.address;
    ConnectRequest resolved = request;
    resolved.server = displayAddress(address);
    if (address.user)
        resolved.user = *address.user;
    if (address.password)
        resolved.password = *address.password;
    if (address.port)
        resolved.port = QString::number(*address.port);
    else if (const std::optional<std::uint16_t> typed = parsePortText(request.port))
        resolved.port = QString::number(connectPort(address, *typed, request.port));
    if (!address.folder.isEmpty())
        resolved.folder = address.folder;
    return resolved;
}

namespace
{

/// The folder a new session opens: the request's when one is given and it can be listed, else the
/// login folder (the log says why).
QByteArray startFolder(HINTERNET connection, const QByteArray& requested, const QByteArray& loginFolder)
{
    if (requested.isEmpty() || requested == loginFolder)
        return loginFolder;
    WIN32_FIND_DATAA entry;
    HINTERNET find = FtpFindFirstFileA(connection, requested + "*.*", &entry, INTERNET_FLAG_RELOAD, 0);
    if (find != nullptr || InternetGetLastError() == ERROR_NO_MORE_FILES) {
        InternetCloseHandle(find);
        return requested;
    }
    LogLine(QStringLiteral(" > The folder \"") + displayName(requested) +
            QStringLiteral("\" could not be opened; showing the login folder."));
    return loginFolder;
}

} // namespace

void SessionConnect(ConnectionView& view, const ConnectRequest& typedRequest)
{
    RemotePane& pane = view.remotePane();
    if (pane.isBusy())
        return;
    // The address check works on the host alone: blanks around it, a scheme, a login, a port and a
    // folder do not count.
    const AddressCheck address = parseServerAddress(typedRequest.server);
    const ConnectRequest request = resolveServerText(typedRequest);
    if (address.problem != AddressProblem::None) {
        // The design's own "Wrong adress!" keeps its box without an icon.
        MsgBox(addressProblemMessage(address),
               address.problem == AddressProblem::TooShort ? PromptIcon::None : PromptIcon::Warning);
        return;
    }
    const Scheme scheme = address.address.scheme;
    const std::optional<std::uint16_t> port = parsePortText(request.port);
    if (!port) {
        MsgBox(kWrongPortMessage, PromptIcon::Warning);
        return;
    }
    if (usesTls(scheme) && !request.passive) {
        // libcurl hangs on TLS with active data connections: refuse before anything starts.
        MsgBox(kTlsNeedsPassiveMessage, PromptIcon::Warning);
        return;
    }

    SessionState& state = session();
    // A connect while connected ends the earlier session first, so its handles are not lost.
    state.closeHandles();

    NodeTree* tree = pane.TView1();
    tree->clearNodes();
    LogClear();

    state.strServer = displayAddress(address.address);
    state.strUser = request.user;
    state.strPassword = request.password;
    state.intPort = *port;
    state.strRemotePath.clear();

    SiteManagerHooks* siteManager = openSiteManager();
    QString siteName = request.siteName;
    if (siteName.isEmpty()) {
        siteName = kAppTitle;
        if (siteManager != nullptr)
            siteManager->setSiteName(siteName);
    }
    view.setPassiveMark(request.passive);

    std::optional<BusyScope> busy(std::in_place, pane.busy());
    HINTERNET hOpen = InternetOpenA(
        siteName.toUtf8(), INTERNET_OPEN_TYPE_DIRECT, QByteArray(), QByteArray(), INTERNET_FLAG_NO_CACHE_WRITE);
    state.setHandles(hOpen, nullptr);
    if (siteManager != nullptr)
        siteManager->startCloseTimer();
    if (hOpen == nullptr) {
        busy.reset();
        MsgBox(QStringLiteral("Connection to service failed!"), PromptIcon::Warning);
        LogAppend(QStringLiteral("Connection to service failed.\r\n"));
        return;
    }

    const QString time = TimeText();
    LogAppend(DateText() + QStringLiteral(", ") + time + QStringLiteral(" *** ") + siteName.toUpper() +
              QStringLiteral(" ***\r\n") + time + QStringLiteral(" > Connecting to: ") + state.strServer +
              QStringLiteral("...\r\n"));

    DWORD flags = request.passive ? INTERNET_FLAG_PASSIVE : INTERNET_FLAG_EXISTING_CONNECT;
    if (scheme == Scheme::Ftpes)
        flags |= INTERNET_FLAG_SECURE;
    else if (scheme == Scheme::Ftps)
        flags |= INTERNET_FLAG_SECURE | INTERNET_FLAG_SECURE_IMPLICIT;
    // A certificate or host key not trusted yet is shown to the user before the login is sent.
    InternetSetTrustHook([&busy, &pane](const InternetPeerIdentity& identity) {
        busy.reset();
        const InternetTrust answer = askTrust(identity);
        busy.emplace(pane.busy());
        return answer;
    });
    view.setProtection(QString());
    HINTERNET hConnection = InternetConnectA(hOpen,
                                             address.address.lookupHost,
                                             state.intPort,
                                             state.strUser.toUtf8(),
                                             state.strPassword.toUtf8(),
                                             scheme == Scheme::Sftp ? INTERNET_SERVICE_SFTP : INTERNET_SERVICE_FTP,
                                             flags,
                                             0);
    const DWORD connectError = InternetGetLastError();
    InternetSetTrustHook(nullptr);
    if (hConnection == nullptr) {
        busy.reset();
        MsgBox(QStringLiteral("Connection to server failed"), PromptIcon::Warning);
        LogLine(QStringLiteral(" > Connection to server failed."));
        LogLine(QStringLiteral(" > Reason: ") + connectFailureReason(connectError) + u'.');
        state.closeHandles();
        return;
    }

    state.setHandles(hOpen, hConnection);
    LogLine(QStringLiteral(" > Connected to servise, looking for host."));

    // The session starts in the folder the server puts the user in; a failed reply counts as "/".
    QByteArray folder;
    if (!FtpGetCurrentDirectoryA(hConnection, folder) || folder.isEmpty())
        folder = QByteArrayLiteral("/");
    if (siteManager != nullptr)
        siteManager->showCurrentFolder(displayName(folder));
    folder = startFolder(hConnection, request.folder, loginFolderChain(folder).last());
    const QByteArray loginFolder = loginFolderChain(folder).last();
    state.strRemotePattern = loginFolder + pane.strFilter().toUtf8();
    LogLine(QStringLiteral(" > Connected to server."));
    QByteArray protection;
    InternetQueryProtection(hConnection, protection);
    view.setProtection(QString::fromLatin1(protection));
    LogLine(protection.isEmpty() ? QStringLiteral(" > Not encrypted.")
                                 : QStringLiteral(" > Encrypted: ") + QString::fromLatin1(protection) + u'.');

    tree->setCurrentItem(addLoginFolderNodes(*tree, folder));
    state.strRemotePath = loginFolder;

    List(pane);
    busy.reset();
    if (siteManager != nullptr)
        siteManager->startCloseTimer();
}

void QuickConnect(ConnectionView& view)
{
    // The status box shows what the server text gives itself (never a password in it), and a
    // password pasted into the server box moves into the password box.
    const ConnectRequest typed = view.stripRequest();
    ConnectRequest request = resolveServerText(typed);
    if (const QString shown = withoutPassword(typed.server); shown != typed.server)
        view.setStripServerAndPassword(shown, request.password);
    view.setStatusValues(request.server, request.port, request.user);
    if (const SiteManagerHooks* siteManager = openSiteManager()) {
        request.siteName = siteManager->siteName();
        request.passive = siteManager->passiveChosen();
    }
    SessionConnect(view, request);
}

void SessionDisconnect(ConnectionView& view)
{
    session().closeHandles();
    view.setProtection(QString());
    LogLine(QStringLiteral(" > Server disconnected."));
}

} // namespace larkspan
