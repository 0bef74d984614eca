/*
 * A window state becomes text with one key=value line per part under a version line, and the same
 * text is turned back into a state. Reading is all or nothing: an unknown key, a repeated line or
 * a value out of range rejects the whole text, while an absent line leaves that part at its
 * default. The writer therefore leaves out folder paths and splitter names that the reader would
 * refuse. The file lives in a per-user state folder. Where an old state file still occupies that
 * folder's name, prepareStateFolder must run before the window file can be written.
 */
#include "shell/windowstate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace larkspan
{

namespace
{

// The first line must equal this exactly, so a text with any other version is refused.
constexpr QByteArrayView kVersionLine = "larkspan-window-state 1";
constexpr QByteArrayView kGeometryKey = "geometry";
constexpr QByteArrayView kSplitterPrefix = "splitter.";
constexpr QByteArrayView kColumnsKey = "columns";
constexpr QByteArrayView kReplaceDownloadKey = "replace-download";
constexpr QByteArrayView kReplaceUploadKey = "replace-upload";
constexpr QByteArrayView kAtOnceKey = "transfers-at-once";
constexpr QByteArrayView kKeepAliveKey = "ssh-keepalive";
constexpr QByteArrayView kLocalFolderKey = "local-folder";
constexpr QByteArrayView kQueuePaneKey = "queue-pane";
// A path longer than the system's limit is not a folder that can be opened.
constexpr qsizetype kMaxPath = 4096;

bool isLocalFolderPath(const QByteArray& path)
{
    // The path must be absolute, which also rules out an empty one. A zero byte would end the path
    // early once it is passed to the system as a C string.
    return path.startsWith('/') && path.size() <= kMaxPath && !path.contains('\0');
}
// Far more than a window state needs; a larger file is not ours.
constexpr qint64 kMaxFileSize = 64 * 1024;
constexpr int kMaxSize = 100000;
constexpr int kMaxCount = 16;

// {280, 89} becomes "280,89", the form splitNumbers reads.
QByteArray joinNumbers(const QList<int>& numbers)
{
    QByteArray text;
    for (int i = 0; i < numbers.size(); ++i) {
        if (i > 0)
            text += ',';
        text += QByteArray::number(numbers.at(i));
    }
    return text;
}

// Comma-separated whole numbers from 0 to kMaxSize, at least one and at most kMaxCount.
std::optional<QList<int>> splitNumbers(const QByteArray& text)
{
    // Splitting an empty text gives one empty part, which is no number, so empty text is refused.
    // "280,,89" fails the same way.
    const QList<QByteArray> parts = text.split(',');
    if (parts.size() > kMaxCount)
        return std::nullopt;
    QList<int> numbers;
    for (const QByteArray& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        // toInt accepts a leading sign, so "+5" and "-0" would pass the range check without the
        // two tests at the end.
        if (!ok || value < 0 || value > kMaxSize || part.startsWith('+') || part.startsWith('-'))
            return std::nullopt;
        numbers.append(value);
    }
    return numbers;
}

// The allowed characters include neither "=" nor a line break, so a name can't upset the line it
// is written on.
bool isSplitterName(const QByteArray& name)
{
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

} // namespace

QByteArray serializeWindowState(const WindowState& state)
{
    QByteArray text = kVersionLine.toByteArray() + '\n';
    // Base64 keeps line breaks and other raw bytes of the geometry from splitting its line.
    if (!state.geometry.isEmpty())
        text += kGeometryKey.toByteArray() + '=' + state.geometry.toBase64() + '\n';
    for (const auto& [name, sizes] : state.splitters) {
        // One bad name or empty list would make the reader refuse the whole file, so such an entry
        // is skipped and the rest survives.
        if (isSplitterName(name.toLatin1()) && !sizes.isEmpty())
            text += kSplitterPrefix.toByteArray() + name.toLatin1() + '=' + joinNumbers(sizes) + '\n';
    }
    if (!state.columnWidths.isEmpty())
        text += kColumnsKey.toByteArray() + '=' + joinNumbers(state.columnWidths) + '\n';
    text += kReplaceDownloadKey.toByteArray() + '=' + replaceAnswerKey(state.replaceDownload) + '\n';
    text += kReplaceUploadKey.toByteArray() + '=' + replaceAnswerKey(state.replaceUpload) + '\n';
    text += kAtOnceKey.toByteArray() + '=' + QByteArray::number(state.transfersAtOnce) + '\n';
    text += kKeepAliveKey.toByteArray() + '=' + QByteArray::number(state.keepAliveSeconds) + '\n';
    if (isLocalFolderPath(state.localFolder))
        text += kLocalFolderKey.toByteArray() + '=' + state.localFolder.toBase64() + '\n';
    // While no choice is set, the line is left out, so the state comes back with none set.
    if (state.queuePaneShown)
        text += kQueuePaneKey.toByteArray() + (*state.queuePaneShown ? "=shown\n" : "=hidden\n");
    return text;
}

std::optional<WindowState> parseWindowState(const QByteArray& text)
{
    QList<QByteArray> lines = text.split('\n');
    // The newline after the last entry yields one empty part, dropped here. A further blank line
    // is refused in the loop.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.isEmpty() || lines.first() != kVersionLine)
        return std::nullopt;

    // Parts without a line keep the values this default state starts with.
    WindowState state;
    // The flags catch repeated lines for parts whose value alone can't show whether it was already
    // read. Splitters and the queue pane need none, since the state itself shows it.
    bool geometrySeen = false;
    bool columnsSeen = false;
    bool replaceDownloadSeen = false;
    bool replaceUploadSeen = false;
    bool atOnceSeen = false;
    bool keepAliveSeen = false;
    bool localFolderSeen = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        const qsizetype equals = line.indexOf('=');
        // This catches both a line without "=" (-1) and one with an empty key (0).
        if (equals <= 0)
            return std::nullopt;
        const QByteArray key = line.left(equals);
        // Only the first "=" divides the line, so Base64 padding stays in the value:
        // "geometry=AQ==" gives "AQ==".
        const QByteArray value = line.mid(equals + 1);
        if (key == kGeometryKey) {
            // Without the abort option, invalid characters would be skipped and a damaged value
            // would decode to other bytes.
            const auto decoded = QByteArray::fromBase64Encoding(value, QByteArray::AbortOnBase64DecodingErrors);
            if (geometrySeen || !decoded || decoded.decoded.isEmpty())
                return std::nullopt;
            state.geometry = decoded.decoded;
            geometrySeen = true;
        } else if (key.startsWith(kSplitterPrefix)) {
            // "splitter.splitBody=280,89" gives the name "splitBody" and the sizes {280, 89}.
            const QByteArray name = key.mid(kSplitterPrefix.size());
            const std::optional<QList<int>> sizes = splitNumbers(value);
            if (!isSplitterName(name) || !sizes || state.splitters.count(QString::fromLatin1(name)) != 0)
                return std::nullopt;
            state.splitters[QString::fromLatin1(name)] = *sizes;
        } else if (key == kColumnsKey) {
            const std::optional<QList<int>> widths = splitNumbers(value);
            if (columnsSeen || !widths)
                return std::nullopt;
            state.columnWidths = *widths;
            columnsSeen = true;
        } else if (key == kReplaceDownloadKey || key == kReplaceUploadKey) {
            // Files of older versions have neither line: the answer then stays Ask.
            const bool download = key == kReplaceDownloadKey;
            // The reference picks the flag of the key at hand, so one line of each kind is
            // accepted but not two of the same.
            bool& seen = download ? replaceDownloadSeen : replaceUploadSeen;
            const std::optional<ReplaceAnswer> answer = replaceAnswerFromKey(value);
            if (seen || !answer)
                return std::nullopt;
            (download ? state.replaceDownload : state.replaceUpload) = *answer;
            seen = true;
        } else if (key == kAtOnceKey) {
            // Files of older versions have no such line: the count then stays at its preset.
            bool ok = false;
            const int count = value.toInt(&ok);
            // The lower bound of 1 already refuses every negative count, so only a plus sign needs
            // its own test.
            if (atOnceSeen || !ok || count < 1 || count > kMaxTransfersAtOnce || value.startsWith('+'))
                return std::nullopt;
            state.transfersAtOnce = count;
            atOnceSeen = true;
        } else if (key == kKeepAliveKey) {
            // Files of older versions have no such line: the interval then stays at its preset.
            bool ok = false;
            const int seconds = value.toInt(&ok);
            // Zero is allowed here, so "-0" would pass the range check and the minus sign needs a
            // test too.
            if (keepAliveSeen || !ok || seconds < 0 || seconds > kMaxKeepAliveSeconds || value.startsWith('+') ||
                value.startsWith('-'))
                return std::nullopt;
            state.keepAliveSeconds = seconds;
            keepAliveSeen = true;
        } else if (key == kLocalFolderKey) {
            // The folder's bytes in Base64: any name the file system holds survives the line.
            const auto decoded = QByteArray::fromBase64Encoding(value, QByteArray::AbortOnBase64DecodingErrors);
            if (localFolderSeen || !decoded || !isLocalFolderPath(decoded.decoded))
                return std::nullopt;
            state.localFolder = decoded.decoded;
            localFolderSeen = true;
        } else if (key == kQueuePaneKey) {
            // Files of older versions have no such line: the pane then shows as at a first start.
            if (state.queuePaneShown || (value != "shown" && value != "hidden"))
                return std::nullopt;
            // Setting the value also marks the line as seen, so a second one is refused above.
            state.queuePaneShown = value == "shown";
        } else {
            // A key added to serializeWindowState needs a branch here as well, or the file just
            // written would be refused whole at the next reading.
            return std::nullopt;
        }
    }
    return state;
}

// With no usable XDG_STATE_HOME and a home of /home/u, the result is
// /home/u/.local/state/larkspan.
QString stateFolderPath()
{
    // A relative XDG_STATE_HOME is ignored, as the freedesktop folder rules require.
    const QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    const QString base = !stateHome.isEmpty() && QDir::isAbsolutePath(stateHome)
                             ? stateHome
                             : QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(base + QStringLiteral("/larkspan"));
}

QString windowStateFilePath()
{
    // prepareStateFolder moves an old state file to this same name, so the two must change
    // together.
    return stateFolderPath() + QStringLiteral("/window");
}

// Running this again is harmless: an existing folder is accepted, and a move that was cut short is
// completed. `error` may be null and is set only on failure.
bool prepareStateFolder(const QString& folder, QString* error)
{
    // The message is built from errno, so call this right after the failed step, before another
    // call can change it.
    const auto fail = [error](const QString& step) {
        if (error != nullptr)
            *error = step + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    };
    // Cleaning drops a trailing slash, so the takeover file lies beside the folder and not inside
    // it.
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    const QByteArray takeover = path + ".takeover";
    const QByteArray windowFile = path + "/window";
    struct stat st
    {
    };
    // The old state file steps aside under a name of its own first, so the folder can take its
    // name; a start that finds it there (the last one ended in between) finishes the move.
    if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::rename(path.constData(), takeover.constData()) != 0)
        return fail(QStringLiteral("move the old state file aside"));
    if (!QDir().mkpath(QFileInfo(folder).absolutePath()))
        return fail(QStringLiteral("create the folder above the state folder"));
    // A new folder is open to its owner alone, while an existing one keeps its permissions. EEXIST
    // doesn't tell what is there, so the next check does.
    if (::mkdir(path.constData(), S_IRWXU) != 0 && errno != EEXIST)
        return fail(QStringLiteral("create the state folder"));
    // stat follows links where lstat doesn't, so a link to a folder is accepted as the state
    // folder.
    if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // When stat succeeds on something that is no folder, it leaves no fitting errno for the
        // message.
        errno = ENOTDIR;
        return fail(QStringLiteral("use the state folder"));
    }
    // This looks at the disk and not at what happened above, so it also finds a takeover file left
    // by an earlier start.
    if (::lstat(takeover.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        // An existing window file is newer than the old one: it wins, and the old one goes.
        if (::lstat(windowFile.constData(), &st) == 0)
            ::unlink(takeover.constData());
        else if (::rename(takeover.constData(), windowFile.constData()) != 0)
            return fail(QStringLiteral("move the old state file into the state folder"));
    }
    return true;
}

// A file that is absent, unreadable, too large or malformed gives the same empty result, so the
// caller can't tell these apart.
std::optional<WindowState> readWindowStateFile(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Asking for one byte more than the limit shows that a file is too large without reading all
    // of it: 65536 bytes pass, 65537 don't.
    const QByteArray text = file.read(kMaxFileSize + 1);
    if (text.size() > kMaxFileSize)
        return std::nullopt;
    return parseWindowState(text);
}

bool writeWindowStateFile(const QString& path, const WindowState& state)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the former state intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text = serializeWindowState(state);
    if (file.write(text) != text.size()) {
        file.cancelWriting();
        return false;
    }
    // Errors that show up only on finishing or replacing the file are reported here, so this
    // result must be passed on.
    return file.commit();
}

} // namespace larkspan
