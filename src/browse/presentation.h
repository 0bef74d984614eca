#pragma once

// How a file is shown in the file lists: its type icon, its size texts, its date texts, the size in
// bytes, and its name. Also the number display rule shared with the transfer dialog.
//
// Locale-dependent texts (the decimal separator, the local date text) follow QLocale(), the default
// locale, which is the user's locale unless the program sets another.

#include "session/wininet.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

namespace larkspan
{

/// The file-type icon index 1..10 of a file name, from its extension (the text after the last ".",
/// the whole name when it holds no ".", empty when it ends in "."), compared in lower case:
/// 1 picture, 2 web page, 3 text or document, 4 GIF picture, 5 script, 6 sound, 7 archive,
/// 8 video, 9 program, 10 anything else.
int GetIconIndex(const QString& name);

/// The number display rule for the patterns "### ### ###.##", "### ###" and "#.##":
/// rounded to two places ("### ###": to a whole number), a half away from zero; no digit for an
/// integer part of zero; the digits placed from the right into the "#" positions, every space of the
/// pattern written (plain spaces), extra digits in front; then, for the patterns with a point, the
/// locale's decimal separator and the fraction digits without trailing zeros ("  1.", "  1.5").
/// A negative value gets a "-" right before its first digit (before the separator when the integer
/// part is zero: "  -.25"); a value that rounds to zero is written without a sign. A value that is
/// not finite is written as 0. Other patterns are read the same way: "#" a digit position, "." the
/// decimal point, anything else written as it stands.
QString FormatWithPattern(double value, const QString& pattern);

/// Size text of the remote list: bytes / 1024 under "### ### ###.##", then "Kb" ("  1.5Kb").
QString remoteSizeText(qint64 bytes);
/// The same for a size given as its decimal digits, which may be beyond 64 bits (a listing's
/// cSizeDigits): shown to the precision of a double, never wrapped.
QString remoteSizeTextOfDigits(const QByteArray& digits);

/// Size text of the local list: bytes / 1000 under "### ### ###.##", then " Kb" ("  1.54 Kb").
QString localSizeText(qint64 bytes);

/// Date text of the remote list: day.month.year hour:minute, the minute in two digits, no other
/// leading zeros, no seconds ("5.3.2004 9:07").
QString FileTimeText(const SYSTEMTIME& time);

/// Date text of the local list: `time` in local time, written as the locale's short date, a space
/// and its long time (with seconds, without a time-zone name); just the date when the time is
/// exactly midnight (hours, minutes and seconds all zero).
QString localDateText(const QDateTime& time);

/// localDateText for the files of one folder, given their times as seconds since the epoch: the
/// same texts, each distinct time written once, and the local time offset found once per hour of
/// the files' times instead of once per file (the time zone lookup costs more than the writing).
class LocalDateTexts
{
public:
    QString text(qint64 secsSinceEpoch);

private:
    QHash<qint64, int> m_offsets; ///< hour since the epoch: its offset, or kChanges
    QHash<qint64, QString> m_texts;
};

/// The locale's long time format without its time-zone part ("t"), as used by localDateText.
QString longTimeFormatWithoutZone();

/// The size in bytes as plain decimal text: digits, a "-" when negative, no grouping, no unit.
QString sizeBytesText(qint64 bytes);

/// A file name as the server sent it, for showing: decoded as UTF-8 when it is valid UTF-8, otherwise
/// as Latin-1 (every byte one character), then visibleControls(). The raw bytes stay what is sent
/// back to the server; this text is only ever shown (log, lists, tree, message boxes).
QString displayName(const QByteArray& raw);

/// `text` with every character that would act instead of show written as a visible escape: C0 and
/// C1 controls as "\x1B", format characters (bidirectional overrides, isolates and marks,
/// zero-width characters, the byte-order mark) and the line and paragraph separators as "\u202E",
/// those beyond the BMP as "\U000E0001", an unpaired surrogate as "\uD800". So a name can neither
/// start a new log line nor show a false extension. Other text comes back unchanged.
QString visibleControls(const QString& text);

} // namespace larkspan
