#pragma once

// Host patterns as OpenSSH reads them in ~/.ssh/config ("Host", "Match host") and in known_hosts:
// "*" matches any run of characters, "?" exactly one, and a pattern that starts with "!" is a
// negation: a name it matches is excluded, whatever the other patterns say.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace larkspan
{

/// How a list of patterns judged a name.
enum class SshPatternMatch
{
    None,    ///< no pattern matched
    Matched, ///< a pattern matched and no negated one did
    Negated, ///< a negated pattern matched (the name is excluded)
};

/// `text` against one pattern of "*" and "?" (no negation), byte for byte: callers lower-case host
/// names first, as OpenSSH does.
bool sshWildcardMatch(QByteArrayView pattern, QByteArrayView text);

/// `text` against `patterns` (each may start with "!"). Empty patterns never match.
SshPatternMatch sshPatternsMatch(const QList<QByteArray>& patterns, QByteArrayView text);

/// `text` against a comma-separated pattern list ("*.example.org,!bad.example.org").
SshPatternMatch sshPatternListMatch(QByteArrayView list, QByteArrayView text);

} // namespace larkspan
