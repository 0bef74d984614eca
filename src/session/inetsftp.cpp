/*
 * Decides whether the SSH host key a server shows is accepted, and builds the text of libcurl's
 * SFTP quote commands. libcurl hands a key to the callback that checkHostKey() installs, which
 * passes it on to passHostKey(); the known hosts' verdict and the details of a refused key stay in
 * the caller's SshHostKeyCheck. Only the address of that struct is registered, so it must outlive
 * the handle's use of it.
 */
#include "session/inetsftp.h"

#include <QCryptographicHash>
#include <QFileInfo>

namespace larkspan::inet
{

namespace
{

QByteArray keyTypeName(int type)
{
    switch (type) {
    case CURLKHTYPE_RSA1:
    case CURLKHTYPE_RSA:
        return "RSA";
    case CURLKHTYPE_DSS:
        return "DSA";
    case CURLKHTYPE_ECDSA:
        return "ECDSA";
    case CURLKHTYPE_ED25519:
        return "ED25519";
    default:
        break;
    }
    return "unknown";
}

// libcurl is C code, so no exception may leave this callback: one thrown while hashing or reading
// files ends as a mismatch, which refuses the key.
int onHostKey(void* user, int type, const char* key, size_t length) noexcept
{
    auto* check = static_cast<SshHostKeyCheck*>(user);
    try {
        if (passHostKey(*check, keyTypeName(type), QByteArray(key, qsizetype(length))))
            return CURLKHMATCH_OK;
    } catch (...) {
        // Refused below.
    }
    return CURLKHMATCH_MISMATCH;
}

} // namespace

bool passHostKey(SshHostKeyCheck& check, const QByteArray& type, const QByteArray& blob)
{
    const QByteArray fingerprint = sshFingerprint(blob);
    // A revoked key is refused even where it was trusted before.
    check.knownHosts = KnownHostVerdict{};
    // The key type goes in empty so that it is read from the blob ("ssh-ed25519"). The display
    // name in `type` ("ED25519") equals no known_hosts type field, so a changed key would look
    // unknown.
    if (!check.knownHostsHost.isEmpty())
        check.knownHosts = checkKnownHost(check.knownHostsHost, check.knownHostsPort, QByteArray(), blob);
    const KnownHostStatus status = check.knownHosts.status;
    // A revoked key skips both ways to pass and is recorded below; the status left in
    // check.knownHosts tells it from a merely unknown key.
    if (status != KnownHostStatus::Revoked) {
        if (!check.trustedFingerprint.isEmpty() && fingerprint == check.trustedFingerprint)
            return true;
        if (status == KnownHostStatus::Trusted) {
            check.trustedFingerprint = fingerprint;
            check.trustedBy = QStringLiteral("%1, line %2").arg(check.knownHosts.file).arg(check.knownHosts.line);
            return true;
        }
    }
    check.seenType = type;
    check.seenKey = blob;
    check.seenFingerprint = fingerprint;
    return false;
}

void checkHostKey(CURL* easy, SshHostKeyCheck* check)
{
    curl_easy_setopt(easy, CURLOPT_SSH_HOSTKEYFUNCTION, &onHostKey);
    curl_easy_setopt(easy, CURLOPT_SSH_HOSTKEYDATA, check);
}

QByteArray sshFingerprint(const QByteArray& key)
{
    // The 32 hash bytes give 44 Base64 characters, the last a '='; 43 remain once it is cut.
    QByteArray b64 = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toBase64();
    while (b64.endsWith('='))
        b64.chop(1);
    return "SHA256:" + b64;
}

QByteArray sftpQuoted(const QByteArray& path)
{
    QByteArray out("\"");
    // A path a"b comes out as "a\"b", so the quote inside does not end the argument.
    for (char c : path) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

QByteArray sftpCommandFor(const char* verb, const QByteArray& path)
{
    const QByteArray v(verb);
    if (v == "DELE")
        return "rm " + sftpQuoted(path);
    if (v == "MKD")
        return "mkdir " + sftpQuoted(path);
    if (v == "RMD")
        return "rmdir " + sftpQuoted(path);
    return {};
}

QByteArray sftpRename(const QByteArray& from, const QByteArray& to)
{
    return "rename " + sftpQuoted(from) + ' ' + sftpQuoted(to);
}

SshKeyFiles findUserKeys(const QByteArray& folder)
{
    SshKeyFiles keys;
    for (const char* name : {"id_ed25519", "id_ecdsa"}) {
        const QByteArray path = folder + '/' + name;
        if (QFileInfo(QString::fromLocal8Bit(path)).isFile())
            keys.files.append(path);
    }
    keys.rsaOnly = keys.files.isEmpty() && QFileInfo(QString::fromLocal8Bit(folder + "/id_rsa")).isFile();
    return keys;
}

} // namespace larkspan::inet
