/*
 * Turns a server identity that needs the user's decision into a warning or question, a set of
 * buttons, and the trust level the pressed button stands for. askTrust() runs the whole path; the
 * other functions only compute from the identity they are given. They are tied together by button
 * positions: the text quotes labels by index, and the answer is decoded by index. A changed
 * identity has a different button list from a new one, so the two cases must be kept in step
 * everywhere.
 */
#include "session/trustprompt.h"

#include "shell/prompt.h"

#include <QDateTime>

namespace larkspan
{

namespace
{

bool isCertificate(const InternetPeerIdentity& identity)
{
    return identity.kind == InternetPeerIdentity::Kind::TlsCertificate;
}

bool changed(const InternetPeerIdentity& identity)
{
    return identity.situation == InternetPeerIdentity::Situation::Changed;
}

/// Whether the other key is one of the user's OpenSSH known hosts rather than the program's store.
bool knownHostsChanged(const InternetPeerIdentity& identity)
{
    // A certificate never counts here, even with `storedIn` filled, so its warning speaks of the
    // stored certificate instead.
    return !isCertificate(identity) && !identity.storedIn.isEmpty();
}

/// Whether a certificate's end of validity has passed.
bool expired(const InternetPeerIdentity& identity)
{
    // The parsed time carries no zone of its own, so the next line labels it as UTC without
    // shifting the clock. Text in another format gives an invalid date, which counts as not
    // expired.
    QDateTime until = QDateTime::fromString(identity.validUntil, QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
    until.setTimeSpec(Qt::UTC);
    return until.isValid() && until < QDateTime::currentDateTimeUtc();
}

} // namespace

QString trustQuestion(const InternetPeerIdentity& identity)
{
    const bool tls = isCertificate(identity);
    const QString what = tls ? QStringLiteral("certificate") : QStringLiteral("host key");
    QString text;
    // The damaged entry is tested first because there is no usable stored value to compare with;
    // the two later warnings both claim a mismatch.
    if (changed(identity) && identity.storedUnreadable) {
        text = QStringLiteral("WARNING: the %1 you chose to trust always for this server cannot be read any more "
                              "(the entry in the store is damaged), so the server's %1 cannot be checked against it.\n\n")
                   .arg(what);
    } else if (changed(identity) && knownHostsChanged(identity)) {
        text = QStringLiteral("WARNING: the server's host key is not the one your OpenSSH known hosts hold for this "
                              "server (%1). Someone may be posing as the server.\n\n")
                   .arg(identity.storedIn);
    } else if (changed(identity)) {
        text = QStringLiteral("WARNING: the server's %1 is not the one you chose to trust always for this server. "
                              "Someone may be posing as the server.\n\n")
                   .arg(what);
    } else if (tls) {
        text = QStringLiteral("The server's certificate is not signed by an authority this computer trusts.\n\n");
    } else {
        text = QStringLiteral("The server's host key is not known yet.\n\n");
    }
    text += QStringLiteral("Server: %1, port %2\n").arg(QString::fromLatin1(identity.host)).arg(identity.port);
    if (tls) {
        // One arg() call fills all four places together, so a "%2" inside the subject is shown as
        // it stands and not replaced by the issuer.
        text += QStringLiteral("Subject: %1\nIssuer: %2\nValid from %3 to %4\n")
                    .arg(identity.subject, identity.issuer, identity.validFrom, identity.validUntil);
    } else {
        text += QStringLiteral("Key type: %1\n").arg(QString::fromLatin1(identity.keyType));
        // Shown for a new key only: it explains why a server that is already listed still counts
        // as unknown.
        if (!changed(identity) && !identity.knownOtherTypes.isEmpty()) {
            text += QStringLiteral("Your OpenSSH known hosts hold a key of another type for this server (%1), which "
                                   "this key cannot be checked against.\n")
                        .arg(QString::fromLatin1(identity.knownOtherTypes.join(", ")));
        }
    }
    const QString name = tls ? QStringLiteral("SHA-256 fingerprint") : QStringLiteral("Fingerprint");
    if (tls && expired(identity))
        text += QStringLiteral("This certificate has expired.\n");
    if (changed(identity)) {
        // Without a stored fingerprint the line is left out, and only the current one is shown.
        if (!identity.storedFingerprint.isEmpty()) {
            text += QStringLiteral("Stored %1: %2\n")
                        .arg(name.toLower(), QString::fromLatin1(identity.storedFingerprint));
        }
        text += QStringLiteral("%1 now: %2\n\n").arg(name, QString::fromLatin1(identity.fingerprint));
        // Nothing has been sent yet: the buttons decide.
        if (knownHostsChanged(identity)) {
            // The labels are taken from trustChoices(), so the text and the buttons cannot drift
            // apart. The first sentence is a promise to the user, which holds only if the caller
            // asks before sending anything.
            text += QStringLiteral("Nothing has been sent to the server yet. \"%1\" stops here. \"%2\" trusts this "
                                   "host key always in this program (the known_hosts file is not changed) and "
                                   "connects; choose it only if you know why it changed.")
                        .arg(trustChoices(identity).at(0), trustChoices(identity).at(1));
        } else {
            text += QStringLiteral("Nothing has been sent to the server yet. \"%1\" stops here. \"%2\" stores this "
                                   "%3 in place of the stored one and connects; choose it only if you know why it "
                                   "changed.")
                        .arg(trustChoices(identity).at(0), trustChoices(identity).at(1), what);
        }
    } else {
        text += QStringLiteral("%1: %2\n\n").arg(name, QString::fromLatin1(identity.fingerprint));
        text += QStringLiteral("Trust this %1?").arg(what);
    }
    return text;
}

QStringList trustChoices(const InternetPeerIdentity& identity)
{
    // A changed identity gets no "once" choice, and refusing comes first. For a new one refusing
    // comes last, so index 0 means opposite things in the two lists.
    if (changed(identity)) {
        return {QStringLiteral("Do not connect"),
                isCertificate(identity) ? QStringLiteral("Replace the stored certificate")
                                        : QStringLiteral("Replace the stored host key")};
    }
    return {QStringLiteral("Trust once"), QStringLiteral("Trust always"), QStringLiteral("Do not trust")};
}

InternetTrust trustAnswer(const InternetPeerIdentity& identity, int chosen)
{
    // Only index 1 accepts a changed identity; 0 and any unexpected value refuse.
    if (changed(identity))
        return chosen == 1 ? InternetTrust::Always : InternetTrust::Not;
    switch (chosen) {
    case 0:
        return InternetTrust::Once;
    case 1:
        return InternetTrust::Always;
    // An index outside the list, such as -1, ends as a refusal and never as trust.
    default:
        break;
    }
    return InternetTrust::Not;
}

InternetTrust askTrust(const InternetPeerIdentity& identity)
{
    const QStringList choices = trustChoices(identity);
    // This must be the position of the refusing button: 0 of two for a changed identity, 2 of
    // three for a new one. trustAnswer() maps both to Not, so reordering trustChoices() means
    // changing this line and trustAnswer() too.
    const int escape = changed(identity) ? 0 : 2;
    const int chosen = ChoiceBox(
        trustQuestion(identity), choices, escape, changed(identity) ? PromptIcon::Warning : PromptIcon::Question);
    return trustAnswer(identity, chosen);
}

} // namespace larkspan
