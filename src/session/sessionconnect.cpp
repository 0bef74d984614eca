#include "session/sessionconnect.h"

#include "browse/filelistmodel.h"
#include "browse/nodetree.h"
#include "browse/presentation.h"
#include "browse/remotelist.h"
#include "browse/remotepane.h"
#include "session/connectinput.h"
#include "session/connecttarget.h"
#include "session/sessionstate.h"
#include "session/sitemanager.h"
#include "session/sshconfig.h"
#include "session/trustprompt.h"
#include "session/wininet.h"
#include "shell/activitylog.h"
#include "shell/appinfo.h"
#include "shell/busy.h"
#include "shell/logformat.h"
#include "shell/prompt.h"
#include "transfer/transferprefs.h"

#include <optional>

namespace larkspan
{

// A const object at namespace scope is private to its source file unless declared extern first;
// the header's extern declaration is what lets other files use this one.
const QString kTlsNeedsPassiveMessage =
    QStringLiteral("FTP over TLS works only with passive data connections: choose \"Passive tr.\" in the site "
                   "manager.");

const QString kTrustNotStoredMessage =
    QStringLiteral("The server's certificate or host key could not be stored as trusted always: the list of "
                   "trusted servers is in use by another copy of Larkspan, or cannot be written. It is trusted "
                   "for this session only; the next connect asks again.");

namespace
{

// Images of the program's 16 x 16 list: the server root, a closed and an opened folder.
constexpr int kRootImage = 11;
constexpr int kFolderImage = 12;
constexpr int kOpenFolderImage = 13;

/// A failed connect attempt: the message box first, then the log lines with the reason.
void reportConnectFailure(const QString& reason)
{
    MsgBox(QStringLiteral("Connection to server failed"), PromptIcon::Warning);
    LogLine(QStringLiteral(" > Connection to server failed."));
    LogLine(QStringLiteral(" > Reason: ") + reason + u'.');
}

/// SFTP: writes what the user's OpenSSH set-up gave for the host typed, and what of it was left out.
void logSshRoute(const SshRoute& route)
{
    const QString summary = sshRouteSummary(route);
    if (!summary.isEmpty()) {
        LogLine(QStringLiteral(" > From ") + route.config.files.join(QStringLiteral(", ")) + QStringLiteral(": ") +
                summary + u'.');
    }
    for (const QString& problem : route.problems)
        LogLine(QStringLiteral(" > Not used: ") + problem + u'.');
}

/// SFTP: why the route of the OpenSSH set-up cannot be taken by this connect (empty: it can).
QString sshRouteRefusal(const SshRoute& route, const QByteArray& lookupHost)
{
    if (!route.config.proxyCommand.isEmpty() || route.config.proxyJumpUnreadable) {
        const QString how = !route.config.proxyCommand.isEmpty()
                                ? QStringLiteral("a ProxyCommand")
                                : QStringLiteral("ProxyJump ") + QString::fromUtf8(route.config.proxyJumpText);
        return QStringLiteral("your OpenSSH set-up reaches %1 through %2, which this version cannot do, and it "
                              "does not connect straight to the host instead")
            .arg(QString::fromUtf8(route.config.alias), how);
    }
    if (lookupHost.isEmpty()) {
        return QStringLiteral("the HostName \"%1\" of your OpenSSH set-up is not a host name")
            .arg(QString::fromUtf8(route.host));
    }
    return {};
}

/// SFTP: a ProxyJump hop as its own name resolves through the user's OpenSSH set-up (its user,
/// port, host name and key files); `refusal` says why it cannot be gone through.
InternetSshJump resolveJump(const SshJumpHop& hop, SshRoute& hopRoute, QString& refusal)
{
    hopRoute = sshRouteFor(hop.host, hop.user, hop.port);
    InternetSshJump jump;
    jump.host = hostLookupForm(QString::fromUtf8(hopRoute.host));
    jump.port = hopRoute.port;
    jump.user = hopRoute.user;
    jump.identityFiles = hopRoute.identityFiles;
    jump.identitiesOnly = hopRoute.identitiesOnly;
    if (hopRoute.indirect()) {
        // Going to it straight would not be the way the user's set-up goes.
        refusal = QStringLiteral("the jump host %1 is itself reached through other hosts in your OpenSSH set-up, "
                                 "which this version does not follow")
                      .arg(QString::fromUtf8(hop.host));
    } else if (jump.host.isEmpty()) {
        refusal = QStringLiteral("the jump host \"%1\" is not a host name").arg(QString::fromUtf8(hopRoute.host));
    }
    return jump;
}

/// SFTP: the jump hosts of `route`, each named in the log with what its own name gave; empty
/// `refusal` when every one can be gone through.
QList<InternetSshJump> sshJumps(const SshRoute& route, QString& refusal)
{
    QList<InternetSshJump> jumps;
    for (qsizetype i = 0; i < route.jumps.size() && refusal.isEmpty(); ++i) {
        SshRoute hopRoute;
        const InternetSshJump jump = resolveJump(route.jumps.at(i), hopRoute, refusal);
        LogLine(QStringLiteral(" > Through jump host %1 of %2: %3 as %4@%5, port %6.")
                    .arg(i + 1)
                    .arg(route.jumps.size())
                    .arg(QString::fromUtf8(jumpHopText(route.jumps.at(i))),
                         QString::fromUtf8(jump.user),
                         QString::fromUtf8(hopRoute.host))
                    .arg(jump.port));
        // What the file gave for the hop's own name, and the lines not used that were not told yet.
        for (const QString& told : route.problems)
            hopRoute.problems.removeAll(told);
        logSshRoute(hopRoute);
        jumps.append(jump);
    }
    return jumps;
}

/// What a connect attempt goes to, once its request passed every check.
struct ConnectTarget
{
    ServerAddress address;
    QByteArray lookupHost; ///< the host connected to (SFTP: as the OpenSSH set-up says)
    std::uint16_t port = 0;
    std::optional<SshRoute> sshRoute; ///< SFTP: the route of the user's OpenSSH set-up
    QList<InternetSshJump> jumps;     ///< SFTP: its jump hosts, resolved
};

/// Checks the request's server text, port and mode before anything changes; shows the message
/// of the first check that fails and returns nothing then.
std::optional<ConnectTarget> checkRequest(const ConnectRequest& request)
{
    // The address check works on the host alone (the request's text is "scheme://host" by now).
    const AddressCheck address = parseServerAddress(request.server);
    if (address.problem == AddressProblem::UnknownScheme) {
        MsgBox(addressProblemMessage(address), PromptIcon::Warning);
        return std::nullopt;
    }
    const Scheme scheme = address.address.scheme;
    // SFTP goes where the user's OpenSSH set-up sends the name typed; an alias it gives a HostName
    // for passes the length check, which is meant for host names.
    std::optional<SshHostConfig> sshConfig;
    if (scheme == Scheme::Sftp && !address.address.lookupHost.isEmpty() &&
        (address.problem == AddressProblem::None || address.problem == AddressProblem::TooShort))
        sshConfig = sshConfigFor(address.address.lookupHost);
    const bool alias = address.problem == AddressProblem::TooShort && sshConfig && !sshConfig->hostName.isEmpty();
    if (address.problem != AddressProblem::None && !alias) {
        // "Wrong adress!" keeps its box without an icon, as it always had.
        MsgBox(addressProblemMessage(address),
               address.problem == AddressProblem::TooShort ? PromptIcon::None : PromptIcon::Warning);
        return std::nullopt;
    }
    const std::optional<std::uint16_t> typedPort = parsePortText(request.port);
    if (!typedPort) {
        MsgBox(kWrongPortMessage, PromptIcon::Warning);
        return std::nullopt;
    }
    std::uint16_t port = connectPort(address.address, *typedPort, request.port);
    std::optional<SshRoute> sshRoute;
    QByteArray lookupHost = address.address.lookupHost;
    if (sshConfig) {
        sshRoute = sshRouteFrom(*sshConfig, request.user.toUtf8(), port);
        port = sshRoute->port;
        lookupHost = hostLookupForm(QString::fromUtf8(sshRoute->host));
    }
    if (usesTls(scheme) && !request.passive) {
        // libcurl hangs on TLS with active data connections: refuse before anything starts.
        MsgBox(kTlsNeedsPassiveMessage, PromptIcon::Warning);
        return std::nullopt;
    }
    return ConnectTarget{address.address, lookupHost, port, sshRoute, {}};
}

/// Opens the connection to `target` as the session's state says (login, password, port).
HINTERNET openConnection(HINTERNET hOpen, const ConnectTarget& target, const SessionState& state, DWORD flags)
{
    const QByteArray user = state.strUser.toUtf8();
    const QByteArray password = state.strPassword.toUtf8();
    if (target.address.scheme != Scheme::Sftp)
        return InternetConnectA(
            hOpen, target.lookupHost, state.intPort, user, password, INTERNET_SERVICE_FTP, flags, 0);
    InternetSshOptions ssh;
    ssh.keepAliveSeconds = transferPreferences().keepAliveSeconds;
    if (target.sshRoute) {
        ssh.identityFiles = target.sshRoute->identityFiles;
        ssh.identitiesOnly = target.sshRoute->identitiesOnly;
        ssh.jumps = target.jumps;
        ssh.keepAliveSeconds = sshServerAliveSeconds(target.sshRoute->config, ssh.keepAliveSeconds);
        ssh.keepAliveCountMax = sshServerAliveCountMax(target.sshRoute->config);
    }
    return InternetConnectSftpA(hOpen, target.lookupHost, state.intPort, user, password, ssh);
}

} // namespace

// Walks the chain from the root down, adding each folder under the key of the one before it. The
// chain must hold at least the root, since first() needs an element. A null from addNode ends the
// walk and is returned.
QTreeWidgetItem* addLoginFolderNodes(NodeTree& tree, const QByteArray& folder)
{
    const QList<QByteArray> chain = loginFolderChain(folder);
    QTreeWidgetItem* node = tree.addNode(QByteArray(), chain.first(), QStringLiteral(".."), kRootImage);
    for (qsizetype i = 1; i < chain.size() && node != nullptr; ++i) {
        node->setExpanded(true);
        // Folder keys end in "/", so the slash is cut before the last name is taken: "/pub/in/"
        // becomes "/pub/in" and then "in". With the slash left on, the name would come out empty.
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
    const ConnectRequest request = resolveServerText(typedRequest);
    const std::optional<ConnectTarget> target = checkRequest(request);
    if (!target)
        return;
    const Scheme scheme = target->address.scheme;
    const std::optional<SshRoute>& sshRoute = target->sshRoute;

    SessionState& state = session();
    // A connect while connected ends the earlier session first, so its handles are not lost.
    state.closeHandles();
    // The status box shows a session only once its login was accepted.
    view.setStatusValues(QString(), QString(), QString());

    NodeTree* tree = pane.TView1();
    tree->clearNodes();
    LogClear();

    state.strServer = displayAddress(target->address);
    state.strUser = sshRoute ? QString::fromUtf8(sshRoute->user) : request.user;
    state.strPassword = request.password;
    state.intPort = target->port;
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

    ConnectTarget connectTo = *target;
    if (sshRoute) {
        logSshRoute(*sshRoute);
        QString refusal = sshRouteRefusal(*sshRoute, target->lookupHost);
        if (refusal.isEmpty())
            connectTo.jumps = sshJumps(*sshRoute, refusal);
        if (!refusal.isEmpty()) {
            busy.reset();
            reportConnectFailure(refusal);
            state.closeHandles();
            return;
        }
    }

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
    HINTERNET hConnection = openConnection(hOpen, connectTo, state, flags);
    const DWORD connectError = InternetGetLastError();
    InternetSetTrustHook(nullptr);
    if (InternetTrustNotStored()) {
        busy.reset();
        MsgBox(kTrustNotStoredMessage, PromptIcon::Warning);
        LogLine(QStringLiteral(" > The server's identity could not be stored; it is trusted for this session only."));
        busy.emplace(pane.busy());
    }
    if (hConnection == nullptr) {
        busy.reset();
        const QString hop = scheme == Scheme::Sftp ? InternetLastJumpProblem() : QString();
        reportConnectFailure(connectFailureReason(connectError) +
                             (hop.isEmpty() ? QString() : QStringLiteral(" (") + hop + u')'));
        state.closeHandles();
        return;
    }

    state.setHandles(hOpen, hConnection);
    // Whichever way the connect came (the strip or the site manager), the status box shows it.
    view.setStatusValues(request.server, QString::number(state.intPort), request.user);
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
    QString hostKeySource;
    if (InternetQueryHostKeySource(hConnection, hostKeySource) && !hostKeySource.isEmpty())
        LogLine(QStringLiteral(" > Host key known from ") + hostKeySource + u'.');

    tree->setCurrentItem(addLoginFolderNodes(*tree, folder));
    state.strRemotePath = loginFolder;

    List(pane);
    busy.reset();
    if (siteManager != nullptr)
        siteManager->startCloseTimer();
    view.sessionConnected();
}

void QuickConnect(ConnectionView& view)
{
    // A password pasted into the server box moves into the password box; the status box is
    // written once the server has accepted the login.
    const ConnectRequest typed = view.stripRequest();
    ConnectRequest request = resolveServerText(typed);
    if (const QString shown = withoutPassword(typed.server); shown != typed.server)
        view.setStripServerAndPassword(shown, request.password);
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
    view.setStatusValues(QString(), QString(), QString());
    // The old server's folders and files go with it: the tree keeps no node.
    RemotePane& pane = view.remotePane();
    pane.TView1()->clearNodes();
    pane.remoteFiles()->clear();
    LogLine(QStringLiteral(" > Server disconnected."));
}

} // namespace larkspan
