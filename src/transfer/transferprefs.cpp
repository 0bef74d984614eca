/*
 * Translates replace answers to and from their stored keys and shown texts through one table, and
 * holds the preferences of the process. A new answer needs a row in kAnswers, or its key and text
 * come out as those of Ask.
 */
#include "transfer/transferprefs.h"

#include <array>

namespace larkspan
{

namespace
{

struct AnswerName
{
    ReplaceAnswer answer;
    const char* key;
    const char* text;
};

constexpr std::array<AnswerName, 6> kAnswers{{
    {ReplaceAnswer::Ask, "ask", "Ask"},
    {ReplaceAnswer::Overwrite, "overwrite", "Overwrite"},
    {ReplaceAnswer::OverwriteIfNewer, "overwrite-newer", "Overwrite if newer"},
    {ReplaceAnswer::Resume, "resume", "Resume"},
    {ReplaceAnswer::Rename, "rename", "Rename"},
    {ReplaceAnswer::Skip, "skip", "Skip"},
}};

} // namespace

TransferPreferences& transferPreferences()
{
    // Created at the first call and handed out by reference, so a change made through it is seen
    // by the next reader.
    static TransferPreferences preferences;
    return preferences;
}

QByteArray replaceAnswerKey(ReplaceAnswer answer)
{
    for (const AnswerName& a : kAnswers) {
        if (a.answer == answer)
            return QByteArray(a.key);
    }
    return QByteArray("ask");
}

std::optional<ReplaceAnswer> replaceAnswerFromKey(QByteArrayView key)
{
    for (const AnswerName& a : kAnswers) {
        if (key == QByteArrayView(a.key))
            return a.answer;
    }
    return std::nullopt;
}

QString replaceAnswerText(ReplaceAnswer answer)
{
    for (const AnswerName& a : kAnswers) {
        if (a.answer == answer)
            return QString::fromLatin1(a.text);
    }
    return QStringLiteral("Ask");
}

} // namespace larkspan
