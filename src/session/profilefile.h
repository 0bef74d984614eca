#pragma once

// Private-profile (INI) files: the GetPrivateProfileStringA / WritePrivateProfileStringA pair the
// site profiles are stored with, plus in-memory forms of both for tests and fuzzing.
//
// File format, as read:
// - Lines end in CR LF, LF or a lone CR. A UTF-8 byte order mark at the start is skipped.
// - Each line is decoded on its own: as UTF-8 when its bytes are valid UTF-8, otherwise as
//   Windows-1252 (the ANSI code page profiles written on Windows are in).
// - "[name]" starts a section; the name is the text between the '[' and the last ']' of the line,
//   blanks (spaces, tabs) around it removed. A line starting with '[' without a ']' is ignored.
// - "key=value" is an entry; the key is the text before the first '=', blanks removed. Other lines
//   (comments, blank lines, lines before the first section) are kept but never match.
// - Section and key names are compared without regard to case. Sections of the same name are
//   searched in file order and the first entry of a key wins.
// - A value is read with blanks removed at both ends, then one enclosing pair of double quotes or
//   one enclosing pair of single quotes removed.
//
// As written: our ANSI is UTF-8, so every line we write is UTF-8. A write replaces the first entry
// of the key in place (keeping that line's line end) or adds "key=value" after the last entry of
// the section's first occurrence, or adds the section at the end of the file. Every other byte of
// the file is kept. New lines take the file's first line end (LF for a new file). A value that would
// not read back unchanged (blanks at an end, or enclosed in a quote pair) is written inside double
// quotes, which the reader removes again. Files are replaced atomically (a temporary file in the
// same folder, synced, renamed over the old one): a failed write leaves the old file untouched.
// A new file is created readable and writable by its owner only (profiles hold logins); an existing
// file keeps its permission bits, and a symbolic link keeps pointing at the file it names.
//
// Files larger than kMaxProfileFileBytes are not profiles: they read as defaults and are not written.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace larkspan
{

/// maxChars value that reads a value whole.
constexpr int kWholeValue = -1;

/// Size above which a file is not read nor rewritten (a profile is a few hundred bytes).
constexpr qint64 kMaxProfileFileBytes = 16 * 1024 * 1024;

/// One key and the value to write to it.
struct ProfileEntry
{
    QString key;
    QString value;
};

/// The value of `key` in `section` of `file`, cut to its first `maxChars` characters (Unicode code
/// points; kWholeValue or any negative count reads it whole). A missing, unreadable or oversized
/// file, a missing section or a missing key gives `defaultValue`, cut the same way.
QString GetPrivateProfileStringA(
    const QString& section, const QString& key, const QString& defaultValue, int maxChars, const QString& file);

/// Writes `key`=`value` into `section` of `file`, creating the file and the section when needed.
/// False when nothing was written: a name or value that cannot be stored (see
/// canWriteProfileEntry), an unreadable or oversized existing file, or a failed write.
bool WritePrivateProfileStringA(const QString& section, const QString& key, const QString& value, const QString& file);

/// Writes several keys of one section, in order, as one atomic replacement of `file` (all or none).
/// On failure returns false and, when `error` is given, sets it to a sentence for the user.
bool writePrivateProfileStrings(const QString& section,
                                const QList<ProfileEntry>& entries,
                                const QString& file,
                                QString* error = nullptr);

/// Whether a section, key and value can be written so that they read back exactly: the section is
/// not empty and holds no ']'; the key is not empty, holds no '=' and does not start with '[';
/// neither name has blanks at its ends; none of the three holds CR, LF or NUL.
bool canWriteProfileEntry(const QString& section, const QString& key, const QString& value);

/// The bytes of `file` for the in-memory functions below; empty when the file is missing, is not a
/// regular file, cannot be read or is larger than kMaxProfileFileBytes. `ok` (optional) tells a
/// missing file (true) from one that exists but was not read (false).
QByteArray readProfileBytes(const QString& file, bool* ok = nullptr);
/// The same for a path given as the file system's bytes (a file name that is not UTF-8).
QByteArray readProfileBytesAt(const QByteArray& path, bool* ok = nullptr);

/// GetPrivateProfileStringA on a file's content already in memory.
QString profileString(
    const QByteArray& content, const QString& section, const QString& key, const QString& defaultValue, int maxChars);

/// The content after writing `entries` into `section`, as the write functions store it; nothing
/// when an entry cannot be written (canWriteProfileEntry).
std::optional<QByteArray>
profileWithStrings(const QByteArray& content, const QString& section, const QList<ProfileEntry>& entries);

/// Text of a line of a profile file: UTF-8 when `bytes` are valid UTF-8, otherwise Windows-1252.
QString decodeProfileText(const QByteArray& bytes);

/// Whether `bytes` are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(const QByteArray& bytes);

} // namespace larkspan
