// Feeds arbitrary bytes as a known_hosts file. Checks, besides not crashing:
// - a line that reads has a hosts field without blanks and a key whose own type is its key type;
// - a check against it names a line of the text exactly when it found something, and a change
//   comes with the fingerprint of the key stored;
// - the key types listed for a host are each listed once, that of a key found among them.

#include "session/knownhosts.h"

#include <cstdint>
#include <cstdlib>

using namespace larkspan;

namespace
{

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<QByteArray> lines = text.split('\n');
    QByteArray someKey;
    for (const QByteArray& line : lines) {
        const std::optional<KnownHostLine> parsed = parseKnownHostLine(line);
        if (!parsed)
            continue;
        require(!parsed->hosts.isEmpty() && !parsed->hosts.contains(' ') && !parsed->hosts.contains('\t'));
        require(!parsed->key.isEmpty() && sshKeyBlobType(parsed->key) == parsed->keyType);
        if (someKey.isEmpty())
            someKey = parsed->key;
    }
    // A key of the text itself (so lines can match it), against a few names.
    if (someKey.isEmpty())
        someKey = QByteArray("\x00\x00\x00\x0bssh-ed25519\x00\x00\x00\x01x", 20);
    for (const auto& [host, port] :
         {std::pair<QByteArray, std::uint16_t>{"example.org", 22}, {"127.0.0.1", 2222}, {"::1", 22}}) {
        const KnownHostVerdict verdict = checkKnownHostText(text, host, port, QByteArray(), someKey);
        require((verdict.status == KnownHostStatus::Unknown) == (verdict.line == 0));
        require(verdict.line >= 0 && verdict.line <= lines.size());
        if (verdict.status == KnownHostStatus::Changed)
            require(verdict.storedFingerprint.startsWith("SHA256:") && verdict.storedKey != someKey);
        const QList<QByteArray> types = knownHostKeyTypesText(text, host, port);
        for (qsizetype i = 0; i < types.size(); ++i)
            require(!types.at(i).isEmpty() && types.indexOf(types.at(i)) == i);
        // A key the text holds for the host is of a type it lists.
        if (verdict.status == KnownHostStatus::Trusted)
            require(types.contains(sshKeyBlobType(someKey)));
    }
    return 0;
}
