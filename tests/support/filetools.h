#pragma once

// Small file steps the tests share: reading a file whole, writing one in place, its permission
// bits, and writing a file whose path is given as raw bytes (names that are not UTF-8).

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace larkspan::test
{

/// The whole content of `path`, or "<unreadable>" when it cannot be read.
QByteArray fileBytes(const QString& path);

/// Writes `bytes` to `path` in place (created or truncated; an existing file keeps its mode, a new
/// one gets the umask's). False on any failure.
bool writeBytes(const QString& path, const QByteArray& bytes);

/// The permission bits of `path` (following links), 0 when it cannot be read.
mode_t modeOf(const QString& path);

/// Writes `content` to the file at `path`, given as the file system's bytes (created with mode
/// 0644 or truncated). False on any failure.
bool writeRawFile(const QByteArray& path, const QByteArray& content);

} // namespace larkspan::test
