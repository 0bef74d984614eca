#pragma once

// What a connect reads from its inputs before anything is sent: the port number of a typed text,
// and the folders from the server root down to the login folder the server reports.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace larkspan
{

/// The message shown for a port text that is not a whole number from 1 to 65535.
extern const QString kWrongPortMessage;

/// The port number of `text`: a whole number from 1 to 65535, blanks around it allowed.
std::optional<std::uint16_t> parsePortText(const QString& text);

/// The folders from the server root down to `folder` (a PWD reply), each a path with a
/// trailing "/": "/pub/linux" gives "/", "/pub/", "/pub/linux/". A reply that is not an absolute
/// path, or that holds "." or ".." segments, counts as "/".
QList<QByteArray> loginFolderChain(const QByteArray& folder);

} // namespace larkspan
