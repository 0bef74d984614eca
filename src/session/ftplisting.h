#pragma once

// Parsers for remote folder listings: MLSD lines (RFC 3659) and LIST lines in the Unix "ls -l"
// form and the DOS/IIS form. A line that cannot be parsed, or whose entry must not be delivered
// (".", "..", a name holding '/', NUL, CR or LF, an empty name), gives false; nothing throws.

#include "session/wininet.h"

#include <QByteArray>

namespace larkspan
{

/// One MLSD line ("type=file;size=12;modify=20040305090700; name") into `entry`.
bool parseMlsdLine(const QByteArray& line, WIN32_FIND_DATAA& entry);

/// One LIST line, Unix or DOS/IIS form, into `entry`. `currentYear` fills Unix dates given
/// without a year ("Mar  5 09:07"), as "ls -l" shows dates of the last months.
bool parseListLine(const QByteArray& line, int currentYear, WIN32_FIND_DATAA& entry);

/// Whether `name` may be delivered as a listing entry (not empty, ".", ".." and free of '/', NUL, CR, LF).
bool isDeliverableName(const QByteArray& name);

} // namespace larkspan
