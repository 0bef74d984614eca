/*
 * Turns the transfer queue into a line-based text and back, and moves that text to and from disk.
 * serializeQueue writes a version line, the paused state, one line per unfinished entry and a
 * closing count; parseQueue refuses the whole text at the first deviation, so a queue is not
 * restored in part. loadQueueFile reads and parses, and puts a file it can't use aside or, if that
 * fails, clears the writable flag, which the caller has to honour before saving.
 * writeFileAtomically replaces a file through a temporary one in the same folder. Writer and
 * reader share the escaping and the field order, so a format change has to touch both.
 */
#include "queue/queuefile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace larkspan
{

namespace
{

constexpr QByteArrayView kVersionLine = "larkspan-queue 1";
// Matches the version line of other format versions too, which lets loadQueueFile tell a later
// version's file from a damaged one.
constexpr QByteArrayView kVersionPrefix = "larkspan-queue ";
constexpr int kEntryFields = 16;
// Far more than 10,000 entries with long paths need; a larger file is not ours.
constexpr qint64 kMaxFileSize = 256LL * 1024 * 1024;
constexpr qsizetype kMaxPath = 4096;

// The bytes written unescaped. Blank, newline and percent sign must stay out, as they separate
// fields, end lines and start escapes. Changing the set makes existing files unreadable, since
// decodeField refuses both an unescaped byte outside it and an escaped byte inside it.
bool plainByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/' || c == ':' || c == '@' || c == '+' || c == ',' || c == '=';
}

// Every byte but the plain ones as %XX (capital hex), so a field holds no blank, newline or
// percent sign of its own and any byte survives. Runs of plain bytes are copied whole: a queue of
// 10,000 entries is written often.
void appendField(QByteArray& out, QByteArrayView raw)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Start of the plain bytes not yet copied. For "a b" the blank at index 1 flushes "a", appends
    // "%20" and moves the start to 2; the append after the loop then copies "b".
    qsizetype run = 0;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (plainByte(c))
            continue;
        out.append(raw.data() + run, i - run);
        // Unsigned first: where char is signed, a byte such as 0xC3 would be negative, and its
        // shift would give a negative index into kHex.
        const auto byte = static_cast<unsigned char>(c);
        const char escape[3] = {'%', kHex[byte >> 4], kHex[byte & 0xF]};
        out.append(escape, 3);
        run = i + 1;
    }
    out.append(raw.data() + run, raw.size() - run);
}

// Lower-case digits give -1 like any other character, so "%2f" is refused: appendField writes
// capitals.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The inverse of appendField, strictly: only the form it writes is read.
std::optional<QByteArray> decodeField(QByteArrayView field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c != '%') {
            if (!plainByte(c))
                return std::nullopt;
            out += c;
            continue;
        }
        // The bounds checks turn an escape cut off at the end of the field, such as "%4", into -1
        // and so into a refusal instead of a read past the view.
        const int high = i + 1 < field.size() ? hexValue(field[i + 1]) : -1;
        const int low = i + 2 < field.size() ? hexValue(field[i + 2]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        const char byte = static_cast<char>(high * 16 + low);
        if (plainByte(byte))
            return std::nullopt; // written plain by appendField
        out += byte;
        i += 2;
    }
    return out;
}

std::optional<QString> decodeText(QByteArrayView field)
{
    const std::optional<QByteArray> bytes = decodeField(field);
    if (!bytes)
        return std::nullopt;
    // fromUtf8 doesn't fail on invalid bytes but puts replacement characters in their place, so
    // converting back and comparing is what reveals them.
    QString text = QString::fromUtf8(*bytes);
    if (text.toUtf8() != *bytes)
        return std::nullopt; // not UTF-8: not a text this program wrote
    return text;
}

// A whole number from 0 to `max`, written without sign or leading zeros.
std::optional<std::int64_t> number(QByteArrayView field, std::int64_t max)
{
    // 19 digits is the length of the largest 64-bit signed value. A single "0" passes, while "007"
    // is refused, so a number has one spelling.
    if (field.isEmpty() || field.size() > 19 || (field.size() > 1 && field[0] == '0'))
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9')
            return std::nullopt;
        if (value > (max - (c - '0')) / 10)
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The length limit counts bytes, not characters. A zero byte is refused because the system calls
// would end the path there.
bool isPath(const QByteArray& path)
{
    return !path.isEmpty() && path.size() <= kMaxPath && !path.contains('\0');
}

char stateLetter(QueueState state)
{
    switch (state) {
    case QueueState::Queued:
        return 'q';
    case QueueState::Moving:
        return 'm';
    case QueueState::Paused:
        return 'p';
    case QueueState::Failed:
        return 'f';
    // serializeQueue skips finished entries, so this letter doesn't reach the file; parseEntry
    // would refuse it.
    case QueueState::Done:
        return 'd';
    }
    return 'q';
}

// These values are stored in the file as a sum, for example 5 for a folder that came from a
// folder, so renumbering them changes the meaning of existing files.
enum Flag
{
    FolderFlag = 1,
    MakeOnlyFlag = 2,
    FromFolderFlag = 4,
};

// The server's fields of an entry line, encoded once for a run of entries of the same server.
struct ServerFields
{
    QueueServer server;
    QByteArray text;
    bool valid = false;
};

// Negative values are written as 0, because the reader knows no sign.
void appendNumber(QByteArray& out, std::int64_t value)
{
    char digits[24];
    int n = 0;
    std::uint64_t v = static_cast<std::uint64_t>(std::max<std::int64_t>(0, value));
    // Digits come out lowest first, 305 as 5, 0, 3, and are appended in reverse below. The
    // do-while makes zero yield one digit.
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0)
        out += digits[--n];
}

void appendEntry(QByteArray& out, const QueuedTransfer& e, ServerFields& server)
{
    const TransferItem& item = e.item;
    const int flags =
        (item.folder ? FolderFlag : 0) | (item.makeOnly ? MakeOnlyFlag : 0) | (item.fromFolder ? FromFolderFlag : 0);
    // The encoded text is reused as long as the server compares equal, so that comparison has to
    // cover all five fields encoded here.
    if (!server.valid || !(server.server == e.server)) {
        server.server = e.server;
        server.text.clear();
        appendField(server.text, e.server.protocol.toUtf8());
        server.text += ' ';
        appendField(server.text, e.server.host.toUtf8());
        server.text += ' ';
        appendNumber(server.text, std::clamp(e.server.port, 0, 65535));
        server.text += ' ';
        appendField(server.text, e.server.user.toUtf8());
        server.text += ' ';
        appendField(server.text, e.server.profile.toUtf8());
        server.valid = true;
    }
    out += "e ";
    appendNumber(out, static_cast<std::int64_t>(e.id));
    out += item.direction == TransferDirection::Download ? " d " : " u ";
    out += stateLetter(e.state);
    out += ' ';
    appendNumber(out, flags);
    out += ' ';
    appendNumber(out, item.size);
    out += ' ';
    appendNumber(out, e.bytesDone);
    out += ' ';
    out += server.text;
    out += ' ';
    appendField(out, item.source);
    out += ' ';
    appendField(out, item.target);
    out += ' ';
    appendField(out, item.localRoot);
    out += ' ';
    // Without a reason the line still ends with the blank before it, which the reader splits into
    // an empty sixteenth field; dropping that blank would make the line invalid.
    if (e.state == QueueState::Failed)
        appendField(out, e.reason.toUtf8());
    out += '\n';
}

bool isProtocol(const QString& protocol)
{
    return protocol == u"ftp" || protocol == u"ftpes" || protocol == u"ftps" || protocol == u"sftp";
}

std::optional<QueuedTransfer> parseEntry(QByteArrayView line)
{
    const QList<QByteArrayView> f = [line] {
        QList<QByteArrayView> parts;
        qsizetype start = 0;
        // The loop runs one step past the end so that the last field is added too, even when it is
        // empty. Two blanks in a row give an empty field between them.
        for (qsizetype i = 0; i <= line.size(); ++i) {
            if (i == line.size() || line[i] == ' ') {
                parts.append(line.sliced(start, i - start));
                start = i + 1;
            }
        }
        return parts;
    }();
    if (f.size() != kEntryFields || f[0] != "e")
        return std::nullopt;
    QueuedTransfer e;
    const auto id = number(f[1], std::numeric_limits<std::int64_t>::max());
    const auto flags = number(f[4], 7);
    const auto size = number(f[5], std::numeric_limits<std::int64_t>::max());
    const auto done = number(f[6], std::numeric_limits<std::int64_t>::max());
    const auto protocol = decodeText(f[7]);
    const auto host = decodeText(f[8]);
    const auto port = number(f[9], 65535);
    const auto user = decodeText(f[10]);
    const auto profile = decodeText(f[11]);
    const auto source = decodeField(f[12]);
    const auto target = decodeField(f[13]);
    const auto localRoot = decodeField(f[14]);
    const auto reason = decodeText(f[15]);
    if (!id || *id == 0 || !flags || !size || !done || !protocol || !host || !port || !user || !profile || !source ||
        !target || !localRoot || !reason)
        return std::nullopt;
    if ((f[2] != "d" && f[2] != "u") || f[3].size() != 1)
        return std::nullopt;
    // A server by profile, or by an address the program can connect to again.
    if (profile->isEmpty() && (!isProtocol(*protocol) || host->isEmpty() || *port == 0))
        return std::nullopt;
    // An entry with a profile may leave the protocol empty, but one that is given must still be
    // known.
    if (!protocol->isEmpty() && !isProtocol(*protocol))
        return std::nullopt;
    if (!isPath(*source) || !isPath(*target) || localRoot->size() > kMaxPath || localRoot->contains('\0'))
        return std::nullopt;
    switch (f[3][0]) {
    case 'q':
    case 'm': // it was moving when the program ended: it goes again, from its partial file
        e.state = QueueState::Queued;
        break;
    case 'p':
        e.state = QueueState::Paused;
        break;
    case 'f':
        e.state = QueueState::Failed;
        break;
    default:
        return std::nullopt;
    }
    // The writer gives a reason to failed entries alone, so a reason in any other state marks a
    // line it did not write.
    if (e.state != QueueState::Failed && !reason->isEmpty())
        return std::nullopt;
    e.id = static_cast<std::uint64_t>(*id);
    e.item.direction = f[2] == "d" ? TransferDirection::Download : TransferDirection::Upload;
    e.item.folder = (*flags & FolderFlag) != 0;
    e.item.makeOnly = (*flags & MakeOnlyFlag) != 0;
    e.item.fromFolder = (*flags & FromFolderFlag) != 0;
    e.item.size = *size;
    e.item.source = *source;
    e.item.target = *target;
    e.item.localRoot = *localRoot;
    e.bytesDone = *done;
    e.server = {*profile, *protocol, *host, static_cast<int>(*port), *user};
    e.reason = *reason;
    return e;
}

} // namespace

QByteArray serializeQueue(const QueueSnapshot& snapshot)
{
    QByteArray text = kVersionLine.toByteArray() + '\n';
    text += snapshot.paused ? "paused 1\n" : "paused 0\n";
    // An estimate to avoid repeated reallocation: 64 bytes per entry for the fields other than
    // paths, and a quarter more for escapes. A low guess costs time, not correctness.
    qsizetype bytes = 0;
    for (const QueuedTransfer& e : snapshot.entries)
        bytes += e.item.source.size() + e.item.target.size() + e.item.localRoot.size() + 64;
    text.reserve(text.size() + bytes + bytes / 4);
    // Counts the lines written, not the entries in the snapshot: with three entries, one of them
    // done, the file ends in "end 2", and parseQueue compares that with the lines it read.
    qsizetype written = 0;
    ServerFields server;
    for (const QueuedTransfer& e : snapshot.entries) {
        if (e.state == QueueState::Done)
            continue;
        appendEntry(text, e, server);
        ++written;
    }
    text += "end " + QByteArray::number(written) + '\n';
    return text;
}

std::optional<QueueSnapshot> parseQueue(const QByteArray& text)
{
    // Whole lines only: a file whose last line has no newline was cut short.
    if (!text.endsWith('\n'))
        return std::nullopt;
    // The lines are views into the text, not copies, so the text must stay unchanged while they
    // are in use.
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            lines.append(QByteArrayView(text).sliced(start, i - start));
            start = i + 1;
        }
    }
    // The shortest valid file, an empty queue, has three lines: version, paused state and count.
    if (lines.size() < 3 || lines.first() != kVersionLine)
        return std::nullopt;
    QueueSnapshot snapshot;
    if (lines[1] == "paused 1")
        snapshot.paused = true;
    else if (lines[1] != "paused 0")
        return std::nullopt;
    QSet<std::uint64_t> ids;
    // Stops before the last line, which holds the count. One bad line or a repeated id refuses the
    // whole file.
    for (qsizetype i = 2; i + 1 < lines.size(); ++i) {
        std::optional<QueuedTransfer> e = parseEntry(lines[i]);
        if (!e || ids.contains(e->id))
            return std::nullopt;
        ids.insert(e->id);
        snapshot.entries.push_back(std::move(*e));
    }
    const QByteArrayView last = lines.last();
    if (!last.startsWith("end "))
        return std::nullopt;
    const auto count = number(last.sliced(4), std::numeric_limits<std::int64_t>::max());
    if (!count || *count != static_cast<std::int64_t>(snapshot.entries.size()))
        return std::nullopt;
    return snapshot;
}

QString queueFilePath(const QString& stateFolder)
{
    return QDir::cleanPath(stateFolder + QStringLiteral("/queue"));
}

// Returns false with the failed step in `error`, which may be null. Until the rename, the old file
// is untouched; if syncing the folder fails afterwards, the result is false although the new
// content is already in place.
bool writeFileAtomically(const QString& path, const QByteArray& text, QString* error)
{
    // Reads errno, so it has to run right after the failed call. It returns false so that it can
    // end an || chain.
    const auto fail = [error](const char* step) {
        if (error != nullptr)
            *error = QString::fromLatin1(step) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    };
    const QFileInfo info(path);
    const QByteArray folderPath = QFile::encodeName(info.absolutePath());
    const QByteArray name = QFile::encodeName(info.fileName());
    // Creating, renaming and removing all go through this descriptor, so they act on the same
    // folder even if its path changes meanwhile.
    const int folder = ::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return fail("open the folder");
    const QByteArray temporary = name + ".tmp-" + QByteArray::number(::getpid());
    // A temporary file left by an earlier run of this process id goes first (unlinkat never
    // follows a link).
    ::unlinkat(folder, temporary.constData(), 0);
    const int file = ::openat(
        folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (file < 0) {
        // The message is built before the close, which could change errno.
        const bool result = fail("create the temporary file");
        ::close(folder);
        return result;
    }
    // The umask can take bits from the mode given to openat; this sets exactly owner read and
    // write.
    bool ok = ::fchmod(file, S_IRUSR | S_IWUSR) == 0 || fail("set its mode");
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
    for (qsizetype at = 0; ok && at < text.size();) {
        const ssize_t n = ::write(file, text.constData() + at, static_cast<size_t>(text.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = fail("write");
        else
            at += n;
    }
    // The content must reach the disk before the rename, or a crash could leave the name pointing
    // to an incomplete file.
    ok = ok && (::fsync(file) == 0 || fail("fsync"));
    // The close stands left of the && so that it also runs after an earlier failure; swapping the
    // sides would leak the descriptor.
    ok = (::close(file) == 0 || fail("close")) && ok;
    // The rename replaces the name itself: a link at `path` is replaced, never followed.
    ok = ok && (::renameat(folder, temporary.constData(), folder, name.constData()) == 0 || fail("rename"));
    if (!ok)
        ::unlinkat(folder, temporary.constData(), 0);
    // The new name is durable only once the folder is.
    ok = ok && (::fsync(folder) == 0 || fail("fsync the folder"));
    ::close(folder);
    return ok;
}

namespace
{

enum class ReadResult
{
    Missing,
    Damaged,
    Read,
};

ReadResult readWhole(const QString& path, QByteArray& text)
{
    const QByteArray native = QFile::encodeName(path);
    // A link at the path makes the open fail and counts as damaged. O_NONBLOCK keeps the open from
    // waiting on a named pipe, which the regular-file test then refuses.
    const int file = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (file < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Damaged;
    struct stat st
    {
    };
    if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
        ::close(file);
        return ReadResult::Damaged;
    }
    text.resize(static_cast<qsizetype>(st.st_size));
    qsizetype at = 0;
    while (at < text.size()) {
        const ssize_t n = ::read(file, text.data() + at, static_cast<size_t>(text.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        at += n;
    }
    ::close(file);
    // The file became shorter between fstat and the reads, or a read failed.
    if (at != text.size())
        return ReadResult::Damaged;
    return ReadResult::Read;
}

} // namespace

QueueLoad loadQueueFile(const QString& path)
{
    QueueLoad load;
    QByteArray text;
    const ReadResult result = readWhole(path, text);
    // No file, as on a first run, is no error: the default result goes back without a notice.
    if (result == ReadResult::Missing)
        return load;
    if (result == ReadResult::Read) {
        if (std::optional<QueueSnapshot> snapshot = parseQueue(text)) {
            load.snapshot = std::move(*snapshot);
            return load;
        }
    }
    // Kept aside under a name of its own, never overwritten: a later version's file or a damaged
    // one may still be wanted.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".damaged-") + stamp;
    // exists() follows links and reports a dangling one as absent, hence the separate link test.
    // The name must be free because rename would replace a file there. Further names within the
    // same second end in -2, -3 and so on.
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QStringLiteral(".damaged-") + stamp + u'-' + QString::number(n);
    // "larkspan-queue <n>" with n above ours: a later version's file, which this one leaves alone.
    const QByteArrayView firstLine = QByteArrayView(text).first(std::max<qsizetype>(0, text.indexOf('\n')));
    const std::optional<std::int64_t> version =
        firstLine.startsWith(kVersionPrefix) ? number(firstLine.sliced(kVersionPrefix.size()), 1000000) : std::nullopt;
    // The 1 is the number in kVersionLine and has to change with it. "larkspan-queue 2" counts as
    // later, while "larkspan-queue 02" has no valid number and is reported as unreadable.
    const bool later = version && *version > 1;
    const QString what =
        later ? QStringLiteral("was written by a later version of Larkspan") : QStringLiteral("could not be read");
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0) {
        load.asidePath = aside;
        load.notice = QStringLiteral("The transfer queue %1; it is kept as %2. The queue starts empty.")
                          .arg(what, QDir::toNativeSeparators(aside));
    } else {
        // It stays where it is, and nothing is written over it this session.
        load.writable = false;
        load.notice = QStringLiteral("The transfer queue %1 (%2). The queue starts empty.")
                          .arg(what, QDir::toNativeSeparators(path));
    }
    return load;
}

} // namespace larkspan
