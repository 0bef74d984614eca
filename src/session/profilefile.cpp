#include "session/profilefile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace larkspan
{

namespace
{

// Windows-1252 from 0x80 to 0x9F. The five bytes the code page leaves unassigned (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) map to the C1 control of the same value, as Windows itself converts them.
// Every other byte is the Unicode code point of the same value (ASCII and Latin-1).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isValidUtf8(const char* s, qsizetype n)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    qsizetype i = 0;
    auto continuation = [&](qsizetype at, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return at < n && p[at] >= lo && p[at] <= hi;
    };
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
        } else if (c >= 0xC2 && c <= 0xDF) {
            if (!continuation(i + 1))
                return false;
            i += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            // E0 excludes overlong forms, ED excludes the surrogates D800-DFFF.
            const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
            const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
            if (!continuation(i + 1, lo, hi) || !continuation(i + 2))
                return false;
            i += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            // F0 excludes overlong forms, F4 stops at U+10FFFF.
            const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
            const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
            if (!continuation(i + 1, lo, hi) || !continuation(i + 2) || !continuation(i + 3))
                return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

QString decodeCp1252(const char* s, qsizetype n)
{
    QString text(n, Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        out[i] = (c >= 0x80 && c <= 0x9F) ? QChar(kCp1252High[c - 0x80]) : QChar(c);
    }
    return text;
}

// UTF-8 to text, keeping a leading U+FEFF as a character (QString::fromUtf8 would drop it, and a
// value starting with one would not read back as written).
QString decodeUtf8(const char* s, qsizetype n)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(s, n));
}

QString decode(const QByteArray& content, qsizetype from, qsizetype to, bool utf8)
{
    const char* s = content.constData() + from;
    const qsizetype n = to - from;
    return utf8 ? decodeUtf8(s, n) : decodeCp1252(s, n);
}

// One line of a profile file, as byte offsets into the content.
struct Line
{
    enum Kind
    {
        Other,
        Section,
        Entry
    };
    qsizetype start = 0; // first byte of the line
    qsizetype end = 0;   // end of the line's text, before its line end
    qsizetype next = 0;  // first byte after the line end
    Kind kind = Other;
    qsizetype nameFrom = 0; // section or key name, blanks removed
    qsizetype nameTo = 0;
    qsizetype valueFrom = 0; // entry value after '=', blanks and one quote pair removed
    qsizetype valueTo = 0;
    bool utf8 = true; // the line's bytes are valid UTF-8 (else Windows-1252)
};

void trimBlanks(const QByteArray& content, qsizetype& from, qsizetype& to)
{
    const char* s = content.constData();
    while (from < to && isBlank(s[from]))
        ++from;
    while (to > from && isBlank(s[to - 1]))
        --to;
}

bool hasBom(const QByteArray& content)
{
    return content.startsWith("\xEF\xBB\xBF");
}

// Reads the content line by line, classifying each, without keeping the lines: memory stays
// constant however many lines a file has.
class LineReader
{
public:
    explicit LineReader(const QByteArray& content) : m_content(content), m_pos(hasBom(content) ? 3 : 0)
    {
    }

    bool next(Line& line)
    {
        const char* s = m_content.constData();
        const qsizetype size = m_content.size();
        if (m_pos >= size)
            return false;
        line = Line();
        line.start = m_pos;
        qsizetype end = m_pos;
        while (end < size && s[end] != '\n' && s[end] != '\r')
            ++end;
        line.end = end;
        if (end < size && s[end] == '\r' && end + 1 < size && s[end + 1] == '\n')
            line.next = end + 2;
        else
            line.next = end < size ? end + 1 : end;
        m_pos = line.next;
        line.utf8 = isValidUtf8(s + line.start, line.end - line.start);

        qsizetype first = line.start;
        qsizetype last = line.end;
        trimBlanks(m_content, first, last);
        if (first < last && s[first] == '[') {
            // Section header: the name runs to the last ']' of the line.
            qsizetype close = last - 1;
            while (close > first && s[close] != ']')
                --close;
            if (close > first) {
                line.kind = Line::Section;
                line.nameFrom = first + 1;
                line.nameTo = close;
                trimBlanks(m_content, line.nameFrom, line.nameTo);
            }
        } else if (first < last) {
            const void* eq = memchr(s + first, '=', static_cast<size_t>(last - first));
            if (eq) {
                const qsizetype at = static_cast<const char*>(eq) - s;
                line.kind = Line::Entry;
                line.nameFrom = first;
                line.nameTo = at;
                trimBlanks(m_content, line.nameFrom, line.nameTo);
                line.valueFrom = at + 1;
                line.valueTo = last;
                trimBlanks(m_content, line.valueFrom, line.valueTo);
                if (line.valueTo - line.valueFrom >= 2) {
                    const char q = s[line.valueFrom];
                    if ((q == '"' || q == '\'') && s[line.valueTo - 1] == q) {
                        ++line.valueFrom;
                        --line.valueTo;
                    }
                }
            }
        }
        return true;
    }

private:
    const QByteArray& m_content;
    qsizetype m_pos;
};

bool sameName(const QByteArray& content, const Line& line, const QString& name)
{
    // Names are short; a name far longer than the one sought cannot match and is not decoded.
    const qsizetype bytes = line.nameTo - line.nameFrom;
    if (bytes > 4 * name.size() + 4)
        return false;
    return decode(content, line.nameFrom, line.nameTo, line.utf8).compare(name, Qt::CaseInsensitive) == 0;
}

// Where a key stands in a file: its first entry in a section of the given name, the last entry
// of the section's first occurrence (or its header when it has none), and the file's last line.
struct Search
{
    std::optional<Line> entry;
    std::optional<Line> lastInFirstSection;
    std::optional<Line> lastLine;
};

Search findEntry(const QByteArray& content, const QString& section, const QString& key)
{
    Search result;
    LineReader reader(content);
    Line line;
    bool inSection = false;
    bool inFirst = false;
    while (reader.next(line)) {
        result.lastLine = line;
        if (line.kind == Line::Section) {
            inSection = sameName(content, line, section);
            inFirst = inSection && !result.lastInFirstSection;
            if (inFirst)
                result.lastInFirstSection = line;
        } else if (line.kind == Line::Entry && inSection) {
            if (inFirst)
                result.lastInFirstSection = line;
            if (sameName(content, line, key)) {
                result.entry = line;
                break;
            }
        }
    }
    return result;
}

QString cutToChars(const QString& text, int maxChars)
{
    if (maxChars < 0)
        return text;
    qsizetype units = 0;
    int chars = 0;
    while (units < text.size() && chars < maxChars) {
        if (text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate())
            units += 2;
        else
            units += 1;
        ++chars;
    }
    return text.left(units);
}

bool isBlankChar(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool hasBlankEnds(const QString& text)
{
    return !text.isEmpty() && (isBlankChar(text.front()) || isBlankChar(text.back()));
}

bool hasLineBreakOrNul(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) || text.contains(QChar(0));
}

// The value as it goes into the file so that reading gives it back unchanged.
QByteArray storedValue(const QString& value)
{
    const QByteArray bytes = value.toUtf8();
    const bool quotedPair = value.size() >= 2 && value.front() == value.back() &&
                            (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''));
    if (hasBlankEnds(value) || quotedPair)
        return '"' + bytes + '"';
    return bytes;
}

QByteArray lineEndOf(const QByteArray& content)
{
    for (qsizetype i = 0; i < content.size(); ++i) {
        if (content.at(i) == '\n')
            return QByteArrayLiteral("\n");
        if (content.at(i) == '\r')
            return (i + 1 < content.size() && content.at(i + 1) == '\n') ? QByteArrayLiteral("\r\n")
                                                                         : QByteArrayLiteral("\r");
    }
    return QByteArrayLiteral("\n");
}

QByteArray withEntry(const QByteArray& content, const QString& section, const ProfileEntry& entry)
{
    const QByteArray text = entry.key.toUtf8() + '=' + storedValue(entry.value);
    const Search found = findEntry(content, section, entry.key);
    QByteArray result = content;
    if (found.entry) {
        // Replace the line's text, keeping its line end.
        return result.replace(found.entry->start, found.entry->end - found.entry->start, text);
    }
    const QByteArray eol = lineEndOf(content);
    if (found.lastInFirstSection) {
        // After the section's last entry (or its header), before any blank or comment lines.
        const Line& after = *found.lastInFirstSection;
        const bool hasEnd = after.next > after.end;
        return result.insert(after.next, (hasEnd ? QByteArray() : eol) + text + eol);
    }
    // A new section at the end, after a blank line.
    if (found.lastLine) {
        if (!content.endsWith('\n') && !content.endsWith('\r'))
            result += eol;
        const Line& last = *found.lastLine;
        qsizetype from = last.start;
        qsizetype to = last.end;
        trimBlanks(content, from, to);
        if (from < to)
            result += eol;
    }
    return result + '[' + section.toUtf8() + ']' + eol + text + eol;
}

// Replaces `path` with `data` through a synced temporary file in the same folder and a rename.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    QString target = path;
    const QFileInfo info(path);
    if (info.isSymLink())
        target = info.exists() ? info.canonicalFilePath() : info.symLinkTarget();

    const QByteArray nativeTarget = QFile::encodeName(target);
    struct stat existing = {};
    const bool exists = ::stat(nativeTarget.constData(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode))
        return fail(QStringLiteral("%1 is not a file.").arg(path));

    const QFileInfo targetInfo(target);
    QTemporaryFile temp(targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.fileName() +
                        QStringLiteral(".XXXXXX"));
    if (!temp.open())
        return fail(QStringLiteral("Cannot write in the folder %1.").arg(targetInfo.absolutePath()));
    const int fd = temp.handle();
    if (temp.write(data) != data.size() || !temp.flush() || ::fsync(fd) != 0)
        return fail(QStringLiteral("Cannot write the file %1 (is the disk full?).").arg(path));
    if (exists) {
        // Keep the replaced file's permissions and, where allowed, its owner.
        if (::fchmod(fd, existing.st_mode & 07777) != 0)
            return fail(QStringLiteral("Cannot keep the permissions of %1.").arg(path));
        if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
            // Only root may give a file away; a normal user's file already has its own owner.
        }
    }
    temp.close();
    if (::rename(QFile::encodeName(temp.fileName()).constData(), nativeTarget.constData()) != 0)
        return fail(QStringLiteral("Cannot replace the file %1.").arg(path));
    temp.setAutoRemove(false);

    // Make the rename itself durable.
    const int dir =
        ::open(QFile::encodeName(targetInfo.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace

bool isValidUtf8(const QByteArray& bytes)
{
    return isValidUtf8(bytes.constData(), bytes.size());
}

QString decodeProfileText(const QByteArray& bytes)
{
    return isValidUtf8(bytes) ? decodeUtf8(bytes.constData(), bytes.size())
                              : decodeCp1252(bytes.constData(), bytes.size());
}

bool canWriteProfileEntry(const QString& section, const QString& key, const QString& value)
{
    for (const QString* text : {&section, &key, &value}) {
        if (hasLineBreakOrNul(*text) || !text->isValidUtf16())
            return false;
    }
    if (section.isEmpty() || section.contains(QLatin1Char(']')) || hasBlankEnds(section))
        return false;
    if (key.isEmpty() || key.contains(QLatin1Char('=')) || key.startsWith(QLatin1Char('[')) || hasBlankEnds(key))
        return false;
    return true;
}

QByteArray readProfileBytes(const QString& file, bool* ok)
{
    return readProfileBytesAt(QFile::encodeName(file), ok);
}

QByteArray readProfileBytesAt(const QByteArray& path, bool* ok)
{
    if (ok)
        *ok = false;
    // Non-blocking open, so that a FIFO or device under a profile's name cannot hang the reader.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (ok && (errno == ENOENT || errno == ENOTDIR))
            *ok = true;
        return {};
    }
    QByteArray content;
    struct stat st = {};
    bool good = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxProfileFileBytes;
    if (good) {
        content.resize(static_cast<qsizetype>(st.st_size));
        qsizetype have = 0;
        // The size may change while reading: stop at the end or when past the limit.
        while (good) {
            if (have == content.size()) {
                if (content.size() > kMaxProfileFileBytes) {
                    good = false;
                    break;
                }
                content.resize(std::min<qsizetype>(content.size() + 4096, kMaxProfileFileBytes + 1));
            }
            const ssize_t got = ::read(fd, content.data() + have, static_cast<size_t>(content.size() - have));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                good = false;
            else if (got == 0)
                break;
            else
                have += got;
        }
        content.truncate(have);
    }
    ::close(fd);
    if (!good)
        return {};
    if (ok)
        *ok = true;
    return content;
}

QString profileString(
    const QByteArray& content, const QString& section, const QString& key, const QString& defaultValue, int maxChars)
{
    if (section.isEmpty() || key.isEmpty() || content.isEmpty())
        return cutToChars(defaultValue, maxChars);
    const Search found = findEntry(content, section, key);
    if (!found.entry)
        return cutToChars(defaultValue, maxChars);
    const Line& line = *found.entry;
    return cutToChars(decode(content, line.valueFrom, line.valueTo, line.utf8), maxChars);
}

std::optional<QByteArray>
profileWithStrings(const QByteArray& content, const QString& section, const QList<ProfileEntry>& entries)
{
    for (const ProfileEntry& entry : entries) {
        if (!canWriteProfileEntry(section, entry.key, entry.value))
            return std::nullopt;
    }
    QByteArray result = content;
    for (const ProfileEntry& entry : entries)
        result = withEntry(result, section, entry);
    return result;
}

QString GetPrivateProfileStringA(
    const QString& section, const QString& key, const QString& defaultValue, int maxChars, const QString& file)
{
    return profileString(readProfileBytes(file), section, key, defaultValue, maxChars);
}

bool WritePrivateProfileStringA(const QString& section, const QString& key, const QString& value, const QString& file)
{
    return writePrivateProfileStrings(section, {ProfileEntry{key, value}}, file);
}

bool writePrivateProfileStrings(const QString& section,
                                const QList<ProfileEntry>& entries,
                                const QString& file,
                                QString* error)
{
    bool readOk = false;
    const QByteArray content = readProfileBytes(file, &readOk);
    if (!readOk) {
        if (error)
            *error = QStringLiteral("Cannot read the file %1.").arg(file);
        return false;
    }
    const std::optional<QByteArray> updated = profileWithStrings(content, section, entries);
    if (!updated) {
        if (error)
            *error = QStringLiteral("A name or value holds characters a profile file cannot store (line breaks, "
                                    "NUL, or '=' and '[' in a key).");
        return false;
    }
    return writeFileAtomically(file, *updated, error);
}

} // namespace larkspan
