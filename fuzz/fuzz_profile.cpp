// Feeds arbitrary bytes as a site profile file: reads the profile's keys as the site manager does,
// opens "passprot", and writes keys back in memory. Checks, besides not crashing:
// - read limits hold and no value spans a line break;
// - a written value reads back exactly, other keys read as before, and writing again changes nothing;
// - bytes taken as valid UTF-8 survive a round trip through QString.

#include "session/passprot.h"
#include "session/profilefile.h"

#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using namespace larkspan;

namespace
{

struct Key
{
    const char* name;
    int maxChars;
};

constexpr Key kKeys[] = {
    {"sname", 49},
    {"adresa", 74},
    {"ID", 49},
    {"pass", 49},
    {"passprot", kWholeValue},
    {"port", 49},
};

void require(bool condition)
{
    if (!condition)
        std::abort();
}

int codePoints(const QString& text)
{
    return static_cast<int>(text.toUcs4().size());
}

QTemporaryDir* keyDir = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A key of our own, so that protected-looking values are really tried.
    keyDir = new QTemporaryDir;
    setPasswordKeyFolder(keyDir->filePath(QStringLiteral("larkspan")));
    require(!protectPassword(QStringLiteral("seed")).isEmpty());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString section = QStringLiteral("PROFIL");

    QString before[std::size(kKeys)];
    for (size_t i = 0; i < std::size(kKeys); ++i) {
        const QString value =
            profileString(content, section, QString::fromLatin1(kKeys[i].name), QString(), kKeys[i].maxChars);
        require(kKeys[i].maxChars < 0 || codePoints(value) <= kKeys[i].maxChars);
        require(!value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r')));
        before[i] = value;
    }
    unprotectPassword(before[4]);

    // A section and key named by the input itself: its first line, split at the first '='.
    const qsizetype firstBreak = content.indexOf('\n');
    const QByteArray head = content.left(firstBreak < 0 ? 64 : std::min<qsizetype>(firstBreak, 64));
    const qsizetype eq = head.indexOf('=');
    const QString anySection = eq < 0 ? section : decodeProfileText(head.left(eq)).trimmed();
    const QString anyKey = decodeProfileText(eq < 0 ? head : head.mid(eq + 1)).trimmed();
    profileString(content, anySection, anyKey, QStringLiteral("d"), 5);

    // Writes, in memory: a plain value, one that needs quotes, and the input-named key.
    const QList<ProfileEntry> writes[] = {
        {{QStringLiteral("adresa"), QStringLiteral("ftp.é.example")}},
        {{QStringLiteral("sname"), QStringLiteral(" \"quoted\" ")}, {QStringLiteral("port"), QString()}},
        {{anyKey, QStringLiteral("v")}},
    };
    for (const QList<ProfileEntry>& entries : writes) {
        const QString targetSection = entries.front().key == anyKey ? anySection : section;
        const std::optional<QByteArray> written = profileWithStrings(content, targetSection, entries);
        if (!written)
            continue;
        for (const ProfileEntry& entry : entries)
            require(profileString(*written, targetSection, entry.key, QStringLiteral("<none>"), kWholeValue) ==
                    entry.value);
        for (size_t i = 0; i < std::size(kKeys); ++i) {
            const QString key = QString::fromLatin1(kKeys[i].name);
            bool rewritten = false;
            for (const ProfileEntry& entry : entries)
                rewritten = rewritten || (entry.key.compare(key, Qt::CaseInsensitive) == 0 &&
                                          targetSection.compare(section, Qt::CaseInsensitive) == 0);
            if (!rewritten)
                require(profileString(*written, section, key, QString(), kKeys[i].maxChars) == before[i]);
        }
        require(profileWithStrings(*written, targetSection, entries) == written);
    }

    if (isValidUtf8(content))
        require(decodeProfileText(content).toUtf8() == content);
    else
        require(decodeProfileText(content).size() == content.size());
    return 0;
}
