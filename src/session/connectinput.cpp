/*
 * Turns a typed port and the folder a server reports into values a connect can use, answering
 * unusable input with no value or with the root alone.
 */
#include "session/connectinput.h"

namespace larkspan
{

const QString kWrongPortMessage = QStringLiteral("Wrong port! Type a whole number from 1 to 65535.");

std::optional<std::uint16_t> parsePortText(const QString& text)
{
    const QString trimmed = text.trimmed();
    // At most five characters keep the sum below far from int overflow: "00021" gives 21, while
    // "000021" is refused.
    if (trimmed.isEmpty() || trimmed.size() > 5)
        return std::nullopt;
    int value = 0;
    for (const QChar c : trimmed) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

QList<QByteArray> loginFolderChain(const QByteArray& folder)
{
    QList<QByteArray> chain{QByteArrayLiteral("/")};
    if (!folder.startsWith('/'))
        return chain;
    QByteArray path("/");
    for (const QByteArray& segment : folder.split('/')) {
        if (segment.isEmpty())
            continue;
        // One such segment drops the whole chain gathered so far: "/pub/../etc" gives only "/".
        if (segment == "." || segment == "..")
            return {QByteArrayLiteral("/")};
        path += segment + '/';
        chain.append(path);
    }
    return chain;
}

} // namespace larkspan
