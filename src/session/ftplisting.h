#pragma once

// Parsers for remote folder listings: MLSD lines (RFC 3659) and LIST lines in the Unix "ls -l"
// form and the DOS/IIS form. Each call reads one line; a trailing LF, CR LF or CR is ignored.
// A line that cannot be parsed, or whose entry must not be delivered, gives false and leaves
// `entry` unchanged; nothing throws and no input is too long or too odd to be read safely.
//
// What a delivered entry holds:
// - dwFileAttributes: FILE_ATTRIBUTE_DIRECTORY for a folder, 0 for anything else delivered;
//   FILE_ATTRIBUTE_REPARSE_POINT besides for a symbolic link.
// - ftLastWriteTime: calendar fields exactly as the listing gave them (MLSD: UTC; LIST: the
//   server's clock), seconds 0 where the listing has none. Either a valid date and time
//   (year 1..9999, hour 0..23, minute and second 0..59) or, for an MLSD line without a
//   "modify" fact, all fields 0 ("unknown"). A line with an impossible date is skipped.
// - nFileSize: the size the listing gave (0 when it gave none), never negative. A size beyond
//   63 bits (up to 40 digits) leaves it 0 and is kept as its digits in cSizeDigits.
// - cFileName: the name's bytes exactly as sent (spaces kept); always isDeliverableName().
//
// Symbolic links are delivered as files (the name is the part before " -> "), since a listing
// cannot tell what the link points to; a link whose target ends in "/" is delivered as a
// folder. Either way a link is marked FILE_ATTRIBUTE_REPARSE_POINT. Device files ("b", "c", with
// "major, minor" where the size stands) are delivered as files of size 0. Pipes, sockets and doors,
// and the MLSD "cdir" and "pdir" entries, are skipped.
//
// Unix lines may be indented, name their months in English, German, French, Spanish, Italian,
// Dutch, Portuguese or Russian, or write the date with the Chinese, Japanese and Korean marks
// ("6月 3日 2003年", "8月 17日 20:10"); the mode may have one permission letter fewer or more than
// nine and a mark of an access list or extended attributes ("+", "@", ".") after it.

#include "session/namerules.h"
#include "session/inettypes.h"

#include <QByteArrayView>
#include <QDate>

namespace larkspan
{

/// One MLSD line ("type=file;size=12;modify=20040305090700; name") into `entry`, in the shape of
/// RFC 3659: one or more facts, each "name=value;", then one space, then the name (everything after
/// that space, so it keeps any further leading spaces). A line of another shape is refused. Fact
/// names and the type value are compared without regard to case; unknown facts are ignored,
/// missing ones leave their fields 0 (a line without "type" is a file). "UNIX.mode" with file-type
/// bits marks a link listed as a file, and a folder that has no type fact.
bool parseMlsdLine(QByteArrayView line, WIN32_FIND_DATAA& entry);

/// One LIST line, Unix or DOS/IIS form, into `entry`. A Unix date without a year
/// ("Mar  5 09:07") is taken in the year of `today`, or the year before when that would put it
/// more than a day after `today` (as "ls -l" shows dates of the last six months). An invalid
/// `today` stands for the current date.
bool parseListLine(QByteArrayView line, QDate today, WIN32_FIND_DATAA& entry);

/// As above, a Unix date without a year taken in `currentYear` (never moved to the year before).
bool parseListLine(QByteArrayView line, int currentYear, WIN32_FIND_DATAA& entry);

/// One line of an SFTP folder listing: the "ls -l" form an OpenSSH server (or libcurl, for a
/// server that sends none) gives each entry, "." and ".." included (those are never delivered),
/// times in the server's local time, symbolic links as "name -> target".
bool parseSftpLine(QByteArrayView line, QDate today, WIN32_FIND_DATAA& entry);

/// The permission bits (0777) a listing line tells of its entry: the "rwxr-x---" of a Unix LIST
/// or SFTP line ("-rwsr-x---" gives 0750: set-id and sticky bits are left out), or an MLSD
/// line's "UNIX.mode" fact. -1 when the line tells none.
int listedMode(QByteArrayView line);

} // namespace larkspan
