/*
 * Matches a name against wildcard patterns, singly or as a list where one negated hit outweighs
 * the rest.
 */
#include "session/sshpattern.h"

namespace larkspan
{

bool sshWildcardMatch(QByteArrayView pattern, QByteArrayView text)
{
    // Iterative, with one back-track point: linear in practice, never recursive on hostile input.
    qsizetype p = 0, t = 0, star = -1, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star >= 0) {
            // Let the last star take one more character and retry from there. With "*ab" on "aab",
            // "b" fails against the second "a", so `p` returns to 1 and `t` to 1, and "ab" then
            // matches.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

SshPatternMatch sshPatternsMatch(const QList<QByteArray>& patterns, QByteArrayView text)
{
    bool matched = false;
    for (const QByteArray& pattern : patterns) {
        const bool negated = pattern.startsWith('!');
        const QByteArrayView body = negated ? QByteArrayView(pattern).sliced(1) : QByteArrayView(pattern);
        if (body.isEmpty() || !sshWildcardMatch(body, text))
            continue;
        // Returning at once makes the order of patterns irrelevant, while a plain hit must go on
        // looking for a later negation.
        if (negated)
            return SshPatternMatch::Negated;
        matched = true;
    }
    return matched ? SshPatternMatch::Matched : SshPatternMatch::None;
}

SshPatternMatch sshPatternListMatch(QByteArrayView list, QByteArrayView text)
{
    return sshPatternsMatch(list.toByteArray().split(','), text);
}

} // namespace larkspan
