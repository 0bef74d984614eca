#include "session/inetlogin.h"

#include "session/ineterrors.h"
#include "session/inettls.h"
#include "session/sshfiles.h"
#include "session/truststore.h"
#include "sftp/sftpengine.h"

#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace larkspan::inet
{

namespace
{

InternetTrustHook g_trustHook;
/// The user chose to trust always during the last connect, but the store could not be written.
bool g_trustNotStored = false;

/// Logs in (USER, PASS, PWD) and sends FEAT on a fresh control connection; ERROR_SUCCESS or why not.
DWORD ftpLogin(ConnectionHandle* c)
{
    c->prepare(c->baseUrl() + "%2F", Operation::Mode::Command);
    curl_easy_setopt(c->easy, CURLOPT_NOBODY, 1L);
    c->setQuotes({"*FEAT"});
    if (!c->start())
        return ERROR_INTERNET_INTERNAL_ERROR;
    c->driveToEnd();
    if (c->closePending)
        return ERROR_INTERNET_OPERATION_CANCELLED;
    if (c->op.failed())
        return errorOf(c->op);
    // MLSD when FEAT lists MLST; decided once for the session, as are the other features.
    c->features = parseFeatures(c->op.replyLines);
    c->mlsd = c->features.mlst;
    return ERROR_SUCCESS;
}

InternetTrust askTrustHook(const InternetPeerIdentity& identity)
{
    if (!g_trustHook)
        return InternetTrust::Not;
    InternetTrustHook hook = g_trustHook; // the hook may replace itself
    try {
        return hook(identity);
    } catch (...) {
        return InternetTrust::Not;
    }
}

/// The servers of this process that broke off an upload over TLS 1.3 ("host:port", host in
/// lower case), for those without a stored certificate to keep it with.
std::mutex g_tls12Mutex;
std::set<QByteArray> g_tls12Servers;

QByteArray serverKey(const QByteArray& host, std::uint16_t port)
{
    return host.toLower() + ':' + QByteArray::number(port);
}

bool knownTls12Server(const QByteArray& host, std::uint16_t port)
{
    const std::lock_guard<std::mutex> lock(g_tls12Mutex);
    return g_tls12Servers.count(serverKey(host, port)) != 0;
}

} // namespace

bool decidePeerTrust(const ConnectionHandle* c,
                     const InternetPeerIdentity& identity,
                     const QByteArray& kind,
                     const QByteArray& data)
{
    const InternetTrust answer = askTrustHook(identity);
    if (answer == InternetTrust::Not)
        return false;
    if (answer == InternetTrust::Always) {
        larkspan::TrustedPeer peer;
        peer.host = identity.host;
        peer.port = identity.port;
        peer.kind = kind;
        peer.fingerprint = identity.fingerprint;
        peer.data = data;
        peer.tlsMax12 = kind == "tls" && c->tlsMax12;
        // A store that cannot be written (another copy of the program holds it, or it is not
        // writable) still leaves this connection trusted; the caller tells the user.
        if (!larkspan::storeTrustedPeer(peer))
            g_trustNotStored = true;
    }
    return true;
}

namespace
{

/// FTP over TLS: the login, with a certificate that does not verify shown to the user through the
/// trust hook. Its handshake failed before USER was sent; a trusted one is then pinned (trusted
/// alone, whatever its dates) and the login starts again. A certificate stored as always trusted
/// is pinned from the start, so a different one fails and is shown as changed; so is any
/// certificate when the stored entry cannot be read.
DWORD tlsLogin(ConnectionHandle* c)
{
    const std::optional<larkspan::TrustedPeer> stored = larkspan::findTrustedPeer(c->host, c->port, "tls");
    // Pinned only when the line reads whole and holds the certificate its fingerprint names.
    const bool storedSound = stored && !stored->damaged && certificateFingerprint(stored->data) == stored->fingerprint;
    c->pinnedCertificate = storedSound ? stored->data : QByteArray();
    c->tlsMax12 = (storedSound && stored->tlsMax12) || knownTls12Server(c->host, c->port);
    bool asked = false;
    while (true) {
        const DWORD error = ftpLogin(c);
        if (error == ERROR_SUCCESS) {
            c->protection = c->tls.version.isEmpty() ? QByteArray("TLS") : c->tls.version;
            return error;
        }
        const bool unverified =
            c->op.result == CURLE_PEER_FAILED_VERIFICATION || c->op.result == CURLE_SSL_PINNEDPUBKEYNOTMATCH;
        if (!unverified || asked || c->tls.certificate.isEmpty())
            return error;
        InternetPeerIdentity identity;
        identity.kind = InternetPeerIdentity::Kind::TlsCertificate;
        identity.host = c->host;
        identity.port = c->port;
        if (!describeCertificate(c->tls.certificate, identity))
            return ERROR_INTERNET_INVALID_CA;
        if (stored) {
            identity.situation = InternetPeerIdentity::Situation::Changed;
            identity.storedFingerprint = stored->fingerprint;
            identity.storedUnreadable = !storedSound;
        }
        asked = true;
        const QByteArray certificate = c->tls.certificate;
        if (!decidePeerTrust(c, identity, "tls", certificate))
            return ERROR_INTERNET_INVALID_CA;
        c->pinnedCertificate = certificate;
    }
}

/// One SFTP login attempt with the connection's login method; also reads the login folder.
DWORD sftpLoginOnce(ConnectionHandle* c)
{
    c->prepare(c->baseUrl() + "~/", Operation::Mode::Command);
    curl_easy_setopt(c->easy, CURLOPT_NOBODY, 1L);
    if (!c->start())
        return ERROR_INTERNET_INTERNAL_ERROR;
    c->driveToEnd();
    if (c->closePending)
        return ERROR_INTERNET_OPERATION_CANCELLED;
    if (c->op.failed())
        return c->op.result == CURLE_LOGIN_DENIED ? ERROR_INTERNET_LOGIN_FAILURE : errorOf(c->op);
    const char* entry = nullptr;
    if (curl_easy_getinfo(c->easy, CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry && entry[0] == '/')
        c->currentFolder = entry;
    return ERROR_SUCCESS;
}

/// The login methods of an SFTP connect, in the order tried.
struct SshMethod
{
    long types;
    QByteArray keyFile;
};

/// With a password that alone; without one the user's agent (unless the OpenSSH set-up says
/// IdentitiesOnly), then the key files that set-up names, else the user's ed25519 and ECDSA key
/// files. `rsaOnly` is set when only an RSA key was found among the default ones.
std::vector<SshMethod> sshMethods(const ConnectionHandle* c, bool& rsaOnly)
{
    std::vector<SshMethod> methods;
    rsaOnly = false;
    if (!c->password.isEmpty()) {
        methods.push_back({long(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD), {}});
        return methods;
    }
    if (!c->sshOptions.identitiesOnly && !qgetenv("SSH_AUTH_SOCK").isEmpty())
        methods.push_back({long(CURLSSH_AUTH_AGENT), {}});
    if (!c->sshOptions.identityFiles.isEmpty()) {
        for (const QByteArray& file : c->sshOptions.identityFiles) {
            if (QFileInfo(QString::fromLocal8Bit(file)).isFile())
                methods.push_back({long(CURLSSH_AUTH_PUBLICKEY), file});
        }
        return methods;
    }
    QByteArray folder = settings().sshKeyFolder;
    if (folder.isEmpty())
        folder = QFile::encodeName(larkspan::sshHomeFolder()) + "/.ssh";
    const SshKeyFiles keys = findUserKeys(folder);
    for (const QByteArray& file : keys.files)
        methods.push_back({long(CURLSSH_AUTH_PUBLICKEY), file});
    rsaOnly = keys.rsaOnly;
    return methods;
}

/// SFTP: the login, with a host key not trusted yet shown to the user through the trust hook
/// before any login method is tried (one the user's known hosts hold passes without a question,
/// one they revoke is refused without one).
DWORD sshLogin(ConnectionHandle* c)
{
    const std::optional<larkspan::TrustedPeer> stored = larkspan::findTrustedPeer(c->host, c->port, "ssh");
    c->hostKey.trustedFingerprint = stored && !stored->damaged ? stored->fingerprint : QByteArray();
    c->hostKey.knownHostsHost = c->host;
    c->hostKey.knownHostsPort = c->port;
    bool rsaOnly = false;
    const std::vector<SshMethod> methods = sshMethods(c, rsaOnly);
    bool asked = false;
    DWORD error = ERROR_INTERNET_LOGIN_FAILURE;
    for (const SshMethod& method : methods) {
        c->sshAuthTypes = method.types;
        c->sshKeyFile = method.keyFile;
        while (true) {
            c->hostKey.seenFingerprint.clear();
            error = sftpLoginOnce(c);
            if (error == ERROR_SUCCESS) {
                c->protection = "SSH";
                return error;
            }
            if (c->op.result != CURLE_PEER_FAILED_VERIFICATION || c->hostKey.seenFingerprint.isEmpty())
                break;
            if (c->hostKey.knownHosts.status == larkspan::KnownHostStatus::Revoked)
                return ERROR_INTERNET_SSH_HOST_KEY_REVOKED;
            if (asked)
                break;
            const InternetPeerIdentity identity = hostKeyIdentity(c, stored);
            asked = true;
            const QByteArray key = c->hostKey.seenKey;
            if (!decidePeerTrust(c, identity, "ssh", key))
                return ERROR_INTERNET_INVALID_CA;
            c->hostKey.trustedFingerprint = identity.fingerprint;
        }
        if (c->op.result == CURLE_PEER_FAILED_VERIFICATION)
            return ERROR_INTERNET_INVALID_CA;
        if (error != ERROR_INTERNET_LOGIN_FAILURE)
            return error;
    }
    if (rsaOnly)
        return ERROR_INTERNET_SSH_RSA_KEY_ONLY;
    return error;
}
} // namespace

InternetPeerIdentity hostKeyIdentity(const ConnectionHandle* c, const std::optional<larkspan::TrustedPeer>& stored)
{
    return hostKeyIdentity(c->host, c->port, c->hostKey, stored);
}

InternetPeerIdentity hostKeyIdentity(const QByteArray& host,
                                     std::uint16_t port,
                                     const SshHostKeyCheck& check,
                                     const std::optional<larkspan::TrustedPeer>& stored)
{
    InternetPeerIdentity identity;
    identity.kind = InternetPeerIdentity::Kind::SshHostKey;
    identity.host = host;
    identity.port = port;
    identity.keyType = check.seenType;
    identity.fingerprint = check.seenFingerprint;
    const larkspan::KnownHostVerdict& known = check.knownHosts;
    if (stored) {
        identity.situation = InternetPeerIdentity::Situation::Changed;
        identity.storedFingerprint = stored->fingerprint;
        identity.storedUnreadable = stored->damaged;
    } else if (known.status == larkspan::KnownHostStatus::Changed) {
        identity.situation = InternetPeerIdentity::Situation::Changed;
        identity.storedFingerprint = known.storedFingerprint;
        identity.storedIn = QStringLiteral("%1, line %2").arg(known.file).arg(known.line);
    } else if (known.status == larkspan::KnownHostStatus::Unknown) {
        identity.knownOtherTypes = larkspan::knownHostKeyTypes(host, port);
    }
    return identity;
}

ServerFeatures parseFeatures(const std::vector<QByteArray>& replyLines)
{
    ServerFeatures f;
    bool inFeat = false;
    for (const QByteArray& raw : replyLines) {
        if (raw.startsWith("211-")) {
            inFeat = true;
            continue;
        }
        if (!inFeat || raw.startsWith("211 "))
            continue;
        const QByteArray line = raw.trimmed().toUpper();
        const qsizetype space = line.indexOf(' ');
        const QByteArray name = space < 0 ? line : line.left(space);
        if (name == "MLST") {
            f.mlst = true;
        } else if (name == "MFMT") {
            f.mfmt = true;
        } else if (name == "XSHA256") {
            f.xsha256 = true;
        } else if (name == "XSHA1") {
            f.xsha1 = true;
        } else if (name == "XMD5") {
            f.xmd5 = true;
        } else if (name == "HASH" && space > 0) {
            // "HASH SHA-256*;SHA-1;MD5": the algorithms offered, "*" on the one in use.
            for (QByteArray algorithm : line.mid(space + 1).split(';')) {
                algorithm = algorithm.trimmed();
                const bool selected = algorithm.endsWith('*');
                if (selected)
                    algorithm.chop(1);
                if (algorithm.isEmpty())
                    continue;
                f.hashes.append(algorithm);
                if (selected)
                    f.hashSelected = algorithm;
            }
        }
    }
    return f;
}

QByteArray localUserName()
{
    return larkspan::sshLocalUser();
}

void setTrustHook(InternetTrustHook hook)
{
    g_trustHook = std::move(hook);
}

void clearTrustNotStored()
{
    g_trustNotStored = false;
}

bool trustNotStored()
{
    return g_trustNotStored;
}

bool limitToTls12(ConnectionHandle* c)
{
    if (!c->secure || c->tlsMax12 || c->protection != "TLS 1.3")
        return false;
    c->tlsMax12 = true;
    {
        const std::lock_guard<std::mutex> lock(g_tls12Mutex);
        g_tls12Servers.insert(serverKey(c->host, c->port));
    }
    // Kept with the certificate trusted always for it, when there is one; this very certificate,
    // so that a store that changed meanwhile is never overwritten with another one.
    std::optional<larkspan::TrustedPeer> stored = larkspan::findTrustedPeer(c->host, c->port, "tls");
    if (stored && !stored->damaged && !c->pinnedCertificate.isEmpty() && stored->data == c->pinnedCertificate) {
        stored->tlsMax12 = true;
        larkspan::storeTrustedPeer(*stored);
    }
    // The connections curl keeps are on TLS 1.3: the next operation opens a new one on 1.2.
    c->dropConnections();
    c->protection = "TLS 1.2";
    return true;
}

DWORD loginLike(ConnectionHandle* c, const ConnectionHandle* original, bool apart)
{
    if (c->sftp && original->sftpSession)
        return larkspan::sftp::loginLike(c, original, apart);
    if (c->sftp) {
        c->hostKey.trustedFingerprint = original->hostKey.trustedFingerprint;
        c->hostKey.trustedBy = original->hostKey.trustedBy;
        c->sshAuthTypes = original->sshAuthTypes;
        c->sshKeyFile = original->sshKeyFile;
        const DWORD error = sftpLoginOnce(c);
        if (error == ERROR_SUCCESS)
            c->protection = "SSH";
        return error;
    }
    c->pinnedCertificate = original->pinnedCertificate;
    c->tlsMax12 = original->tlsMax12;
    const DWORD error = ftpLogin(c);
    if (error == ERROR_SUCCESS && c->secure)
        c->protection = c->tls.version.isEmpty() ? QByteArray("TLS") : c->tls.version;
    return error;
}

DWORD login(ConnectionHandle* c)
{
    if (c->sftp && larkspan::sftp::engineEnabled())
        return larkspan::sftp::login(c);
    // libcurl's SFTP goes straight to the host: never instead of the jump hosts asked for.
    if (c->sftp)
        return c->sshOptions.jumps.isEmpty() ? sshLogin(c) : ERROR_NOT_SUPPORTED;
    return c->secure ? tlsLogin(c) : ftpLogin(c);
}

} // namespace larkspan::inet
