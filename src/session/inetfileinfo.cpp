// Opening a remote file (from its start or at an offset), and what else the transport tells or
// changes of one remote file: its size and modification time, that time, the server's hash of it,
// a rename that replaces it in one step.

#include "session/wininet.h"

#include "session/ftplisting.h"
#include "session/inetdriver.h"
#include "session/ineterrors.h"
#include "session/inethandles.h"
#include "session/inetsftp.h"
#include "session/namerules.h"
#include "sftp/sftpengine.h"
#include "sftp/sftpfile.h"

#include <QDateTime>
#include <QHash>
#include <QTimeZone>

#include <curl/curl.h>

#include <cstdio>

using namespace larkspan::inet;

namespace
{

// The latest time MFMT's and SFTP's forms can carry here: 9999-12-31 23:59:59 UTC.
constexpr std::int64_t kLatestTime = 253402300799;

/// The size and modification time of the remote file `path` (-1 for what the server does not
/// tell): ERROR_SUCCESS, or why not (ERROR_INTERNET_EXTENDED_ERROR for a missing file or a folder).
DWORD statFile(ConnectionHandle* c, const QByteArray& path, std::int64_t& size, std::int64_t& modified)
{
    if (c->sftpSession)
        return larkspan::sftp::statFile(c, path, size, modified);
    const QByteArray url = c->urlFor(path, false);
    if (url.isEmpty())
        return ERROR_INVALID_PARAMETER;
    size = modified = -1;
    // Over FTP curl asks MDTM (read as UTC) and SIZE; over SFTP it reads the attributes and opens
    // the file, which fails for a folder on some servers.
    const auto ask = [c](const QByteArray& target, curl_off_t& length, curl_off_t& time) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            c->prepare(target, Operation::Mode::Command);
            curl_easy_setopt(c->easy, CURLOPT_NOBODY, 1L);
            curl_easy_setopt(c->easy, CURLOPT_FILETIME, 1L);
            if (!c->start())
                return false;
            c->driveToEnd();
            length = time = -1;
            curl_easy_getinfo(c->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            curl_easy_getinfo(c->easy, CURLINFO_FILETIME_T, &time);
            // Attributes that came tell a live connection (SFTP reports a refused open as a
            // failure of the session).
            if (time >= 0 || !c->deadReusedConnection())
                break;
        }
        return true;
    };
    curl_off_t length = -1;
    curl_off_t time = -1;
    if (!ask(url, length, time))
        return ERROR_INTERNET_INTERNAL_ERROR;
    if (c->op.failed()) {
        if (c->sftp && time >= 0 && !c->op.cancelled)
            return ERROR_INTERNET_EXTENDED_ERROR; // there, but no file that opens
        return errorOf(c->op);
    }
    // A refused SIZE does not fail curl's request: the path is no file.
    for (const QByteArray& line : c->op.replyLines) {
        if (line.startsWith("550"))
            return ERROR_INTERNET_EXTENDED_ERROR;
    }
    if (c->sftp) {
        // OpenSSH opens a folder as a file: a path that also opens as a folder is one. (The
        // attributes of "path/" would not tell: some servers drop the trailing "/".)
        c->prepare(c->urlFor(path, true), Operation::Mode::Command);
        if (!c->start())
            return ERROR_INTERNET_INTERNAL_ERROR;
        c->driveToEnd();
        if (c->op.cancelled)
            return ERROR_INTERNET_OPERATION_CANCELLED;
        if (!c->op.failed())
            return ERROR_INTERNET_EXTENDED_ERROR;
        // curl tells a zero-length file's size as unknown; SFTP servers send sizes with the
        // attributes.
        if (length < 0)
            length = 0;
    }
    size = length;
    modified = time;
    return ERROR_SUCCESS;
}

/// `utc` as SFTP's mtime command reads it (curl_getdate): "06 Nov 1994 08:49:37 GMT".
QByteArray sftpDate(const QDateTime& utc)
{
    static const char* const kMonths[] = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d = utc.date();
    const QTime t = utc.time();
    char text[40];
    std::snprintf(text,
                  sizeof text,
                  "%02d %s %04d %02d:%02d:%02d GMT",
                  d.day(),
                  kMonths[d.month() - 1],
                  d.year(),
                  t.hour(),
                  t.minute(),
                  t.second());
    return text;
}

/// Whether `text` is `length` hexadecimal digits.
bool isHex(const QByteArray& text, qsizetype length)
{
    if (text.size() != length)
        return false;
    for (char ch : text) {
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F')))
            return false;
    }
    return true;
}

/// The text of a listing: LIST `path` over FTP (as a request of its own on the root URL, so the
/// path may name a file), `path`'s folder listing over SFTP. ERROR_SUCCESS or why not.
DWORD listingText(ConnectionHandle* c, const QByteArray& path, QByteArray& text)
{
    const QByteArray folder = path.left(path.lastIndexOf('/') + 1);
    const QByteArray url = c->sftp ? c->urlFor(folder, true) : c->baseUrl();
    if (url.isEmpty())
        return ERROR_INVALID_PARAMETER;
    QByteArray argument = path;
    while (argument.size() > 1 && argument.endsWith('/'))
        argument.chop(1);
    const QByteArray request = "LIST " + argument;
    for (int attempt = 0; attempt < 2; ++attempt) {
        c->prepare(url, Operation::Mode::Listing);
        if (!c->sftp)
            curl_easy_setopt(c->easy, CURLOPT_CUSTOMREQUEST, request.constData());
        if (!c->start())
            return ERROR_INTERNET_INTERNAL_ERROR;
        c->driveToEnd();
        if (!c->deadReusedConnection())
            break;
    }
    if (c->op.failed())
        return errorOf(c->op);
    text = QByteArray(c->op.in.data() + c->op.inHead, qsizetype(c->op.in.size() - c->op.inHead));
    c->op.in.clear();
    c->op.inHead = 0;
    return ERROR_SUCCESS;
}

/// The files a listing of `path` shows (a file, or a folder ending in "/"), each with its
/// permission bits (-1: not shown).
DWORD listedModes(ConnectionHandle* c, const QByteArray& path, QHash<QByteArray, int>& modes)
{
    QByteArray text;
    const DWORD error = listingText(c, path, text);
    if (error != ERROR_SUCCESS)
        return error;
    const QDate today = QDate::currentDate();
    for (const QByteArray& line : text.split('\n')) {
        WIN32_FIND_DATAA entry;
        const bool parsed =
            c->sftp ? larkspan::parseSftpLine(line, today, entry) : larkspan::parseListLine(line, today, entry);
        if (parsed && !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            modes.insert(entry.cFileName, larkspan::listedMode(line));
    }
    return ERROR_SUCCESS;
}

/// The connection for a call on one remote file, or null with the last error set.
ConnectionHandle* fileCallConnection(HINTERNET connection, const QByteArray& path)
{
    auto* c = liveAs<ConnectionHandle>(connection, Kind::Connection);
    if (!c)
        return failNull(ERROR_INVALID_HANDLE);
    if (busyOrTransferring(c))
        return failNull(ERROR_FTP_TRANSFER_IN_PROGRESS);
    if (!path.startsWith('/') || path.endsWith('/') || !larkspan::fitsInOneCommand(path))
        return failNull(ERROR_INVALID_PARAMETER);
    return c;
}

/// FtpOpenFileAtA over the SFTP engine, once the offset has been checked.
HINTERNET openOnEngine(ConnectionHandle* c, const QByteArray& path, bool writing, std::int64_t offset)
{
    std::shared_ptr<larkspan::sftp::RemoteFile> remote;
    const DWORD error = larkspan::sftp::openFile(c, path, writing, offset, remote);
    if (c->closePending)
        return failNull(ERROR_INTERNET_OPERATION_CANCELLED); // the file goes with `remote`
    if (error != ERROR_SUCCESS)
        return failNull(error);
    auto f = std::make_unique<FileHandle>();
    f->connection = c;
    f->writing = writing;
    f->sftpFile = std::move(remote);
    auto* raw = f.get();
    HINTERNET h = registerHandle(std::move(f));
    c->openFile = raw;
    succeed();
    return h;
}

} // namespace

HINTERNET FtpOpenFileAtA(HINTERNET connection, const QByteArray& path, DWORD access, DWORD flags, std::int64_t offset)
{
    auto* c = liveAs<ConnectionHandle>(connection, Kind::Connection);
    if (!c)
        return failNull(ERROR_INVALID_HANDLE);
    if (busyOrTransferring(c))
        return failNull(ERROR_FTP_TRANSFER_IN_PROGRESS);
    const bool reading = access == GENERIC_READ;
    const bool writing = access == GENERIC_WRITE;
    if ((!reading && !writing) || offset < 0)
        return failNull(ERROR_INVALID_PARAMETER);
    try {
        const QByteArray url = c->urlFor(path, false);
        if (url.isEmpty())
            return failNull(ERROR_INVALID_PARAMETER);
        BusyGuard guard(c);
        restartHookInterval();
        if (offset > 0 && (writing || c->sftp)) {
            // Appending keeps the remote file's first `offset` bytes only when it has exactly that
            // many. Over SFTP libcurl 7.88 leaves the remote file open (and its libssh2 handle
            // allocated) when a download's offset is past the end, so that is refused here.
            std::int64_t size = -1;
            std::int64_t modified = -1;
            const DWORD error = statFile(c, path, size, modified);
            if (error != ERROR_SUCCESS)
                return failNull(error);
            if (writing && size != offset)
                return failNull(ERROR_INVALID_PARAMETER);
            if (!writing && size < offset)
                return failNull(ERROR_INTERNET_EXTENDED_ERROR);
        }
        if (c->sftpSession)
            return openOnEngine(c, path, writing, offset);
        for (int attempt = 0; attempt < 2; ++attempt) {
            c->prepare(url, reading ? Operation::Mode::Download : Operation::Mode::Upload);
            if ((flags & 3) == FTP_TRANSFER_TYPE_ASCII)
                curl_easy_setopt(c->easy, CURLOPT_TRANSFERTEXT, 1L);
            if (reading)
                c->prepareDownload();
            else
                c->prepareUpload();
            // A download from the start reads to the end of the data whatever the size: curl need
            // not ask SIZE first (a missing file is refused by RETR all the same).
            if (reading && offset == 0 && !c->sftp)
                curl_easy_setopt(c->easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
            c->startAt(offset);
            if (!c->start())
                return failNull(ERROR_INTERNET_INTERNAL_ERROR);
            // The server's 125/150 means it accepted the RETR/STOR; a refusal ends the transfer
            // before any data moves.
            Operation& op = c->op;
            c->drive([&op] { return op.started || op.inFill() > 0 || op.readCalled; });
            if (reading && c->sftp && !op.started) {
                // SFTP has no 150 reply: curl knows the size once the server opened the file and
                // told its attributes. A transfer that breaks off at its first read (libssh2 asks
                // for 4 MiB ahead before any data comes) broke off an opened file.
                curl_off_t length = -1;
                curl_easy_getinfo(c->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                op.started = length > 0;
            }
            if (!c->deadReusedConnection())
                break;
        }
        if (c->closePending) {
            c->abortTransfer();
            return failNull(ERROR_INTERNET_OPERATION_CANCELLED);
        }
        // A transfer the server accepted is opened even when it already broke off (it can start
        // and end within one turn of the loop): the reads deliver what came and then fail.
        const bool accepted = c->op.started || c->op.bytesIn > 0 || c->op.readCalled;
        if (c->op.failed() && !accepted) {
            const DWORD error = errorOf(c->op);
            c->abortTransfer();
            return failNull(error);
        }
        auto f = std::make_unique<FileHandle>();
        f->connection = c;
        f->writing = writing;
        auto* raw = f.get();
        HINTERNET h = registerHandle(std::move(f));
        c->openFile = raw;
        succeed();
        return h;
    } catch (...) {
        if (isLive(c))
            c->abortTransfer();
        return failNull(ERROR_INTERNET_INTERNAL_ERROR);
    }
}

bool FtpReplaceFileA(HINTERNET connection, const QByteArray& oldPath, const QByteArray& newPath)
{
    auto* c = liveAs<ConnectionHandle>(connection, Kind::Connection);
    if (!c)
        return fail(ERROR_INVALID_HANDLE);
    if (busyOrTransferring(c))
        return fail(ERROR_FTP_TRANSFER_IN_PROGRESS);
    if (oldPath.isEmpty() || newPath.isEmpty() || !larkspan::fitsInOneCommand(oldPath) ||
        !larkspan::fitsInOneCommand(newPath))
        return fail(ERROR_INVALID_PARAMETER);
    if (!c->sftpSession)
        return fail(ERROR_NOT_SUPPORTED);
    try {
        BusyGuard guard(c);
        restartHookInterval();
        const DWORD error = larkspan::sftp::renamePath(c, oldPath, newPath, true);
        return error == ERROR_SUCCESS ? succeed() : fail(error);
    } catch (...) {
        return fail(ERROR_INTERNET_INTERNAL_ERROR);
    }
}

bool FtpGetFileInfoA(HINTERNET connection, const QByteArray& path, std::int64_t* size, std::int64_t* modifiedUtc)
{
    ConnectionHandle* c = fileCallConnection(connection, path);
    if (!c)
        return false;
    try {
        BusyGuard guard(c);
        restartHookInterval();
        std::int64_t length = -1;
        std::int64_t modified = -1;
        const DWORD error = statFile(c, path, length, modified);
        if (error != ERROR_SUCCESS)
            return fail(error);
        if (size)
            *size = length;
        if (modifiedUtc)
            *modifiedUtc = modified;
        return succeed();
    } catch (...) {
        return fail(ERROR_INTERNET_INTERNAL_ERROR);
    }
}

bool FtpGetFileSizeA(HINTERNET connection, const QByteArray& path, std::int64_t* size)
{
    auto* handle = liveAs<ConnectionHandle>(connection, Kind::Connection);
    if (handle && handle->sftp)
        return FtpGetFileInfoA(connection, path, size, nullptr);
    ConnectionHandle* c = fileCallConnection(connection, path);
    if (!c)
        return false;
    try {
        BusyGuard guard(c);
        restartHookInterval();
        // SIZE counts bytes in binary mode ("TYPE I" is what every transfer uses).
        const long code = c->command("SIZE " + path);
        if (code == 0)
            return fail(errorOf(c->op));
        bool ok = false;
        const std::int64_t value = c->lastReply("213").mid(4).trimmed().toLongLong(&ok);
        if (code != 213 || !ok || value < 0)
            return fail(ERROR_INTERNET_EXTENDED_ERROR);
        if (size)
            *size = value;
        return succeed();
    } catch (...) {
        return fail(ERROR_INTERNET_INTERNAL_ERROR);
    }
}

bool FtpGetFileTimeA(HINTERNET connection, const QByteArray& path, std::int64_t* modifiedUtc)
{
    auto* handle = liveAs<ConnectionHandle>(connection, Kind::Connection);
    if (handle && handle->sftp)
        return FtpGetFileInfoA(connection, path, nullptr, modifiedUtc);
    ConnectionHandle* c = fileCallConnection(connection, path);
    if (!c)
        return false;
    try {
        BusyGuard guard(c);
        restartHookInterval();
        const long code = c->command("MDTM " + path);
        if (code == 0)
            return fail(errorOf(c->op));
        // "213 YYYYMMDDHHMMSS[.sss]", in UTC. The date and the time are read apart: a QDateTime
        // read from text is local time, and converting it asks the time zone several times, once
        // for every file of a run.
        const QString value = QString::fromLatin1(c->lastReply("213").mid(4).trimmed().left(14));
        const QDate date = QDate::fromString(value.left(8), QStringLiteral("yyyyMMdd"));
        const QTime time = QTime::fromString(value.mid(8), QStringLiteral("HHmmss"));
        if (code != 213 || value.size() != 14 || !date.isValid() || !time.isValid())
            return fail(ERROR_INTERNET_EXTENDED_ERROR);
        if (modifiedUtc)
            *modifiedUtc = QDateTime(date, time, QTimeZone::utc()).toSecsSinceEpoch();
        return succeed();
    } catch (...) {
        return fail(ERROR_INTERNET_INTERNAL_ERROR);
    }
}

bool FtpSetFileTimeA(HINTERNET connection, const QByteArray& path, std::int64_t modifiedUtc)
{
    ConnectionHandle* c = fileCallConnection(connection, path);
    if (!c)
        return false;
    if (modifiedUtc < 0 || modifiedUtc > kLatestTime)
        return fail(ERROR_INVALID_PARAMETER);
    if (!c->sftp && !c->features.mfmt && c->mdtmSetRefused)
        return fail(ERROR_NOT_SUPPORTED);
    try {
        BusyGuard guard(c);
        restartHookInterval();
        if (c->sftpSession) {
            const DWORD error = larkspan::sftp::setFileTime(c, path, modifiedUtc);
            return error == ERROR_SUCCESS ? succeed() : fail(error);
        }
        const QDateTime utc = QDateTime::fromSecsSinceEpoch(modifiedUtc, QTimeZone::utc());
        if (!c->sftp && !c->features.mfmt) {
            // Without MFMT, vsftpd's MDTM takes the time before the path and sets it (213). Another
            // server's refusal is not asked again on this connection.
            const long code = c->command("MDTM " + utc.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + ' ' + path);
            if (code == 213)
                return succeed();
            if (code == 0)
                return fail(errorOf(c->op));
            // 500 to 504: the command is not understood in that form; 550 and the like: not for
            // this file (a server reading it as a name also answers that way).
            if (code >= 500 && code <= 504)
                c->mdtmSetRefused = true;
            return fail(c->mdtmSetRefused ? ERROR_NOT_SUPPORTED : ERROR_INTERNET_EXTENDED_ERROR);
        }
        // SFTP: curl reads the file's attributes and sets them again with the new time.
        const QByteArray command =
            c->sftp ? "mtime \"" + sftpDate(utc) + "\" " + sftpQuoted(path)
                    : "MFMT " + utc.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + ' ' + path;
        return commandResult(c->op, c->command(command));
    } catch (...) {
        return fail(ERROR_INTERNET_INTERNAL_ERROR);
    }
}

bool FtpGetFileModeA(HINTERNET connection, const QByteArray& path, DWORD* mode)
{
    ConnectionHandle* c = fileCallConnection(connection, path);
    if (!c)
        return false;
    try {
        BusyGuard guard(c);
        restartHookInterval();
        if (c->sftpSession) {
            int listed = -1;
            const DWORD error = larkspan::sftp::fileMode(c, path, listed);
            if (error != ERROR_SUCCESS)
                return fail(error);
            if (mode)
                *mode = DWORD(listed);
            return succeed();
        }
        if (c->mlsd) {
            // "250-" then " facts; name" then "250 End.": the facts are on the line of their own.
            const long code = c->command("MLST " + path);
            if (code == 0)
                return fail(errorOf(c->op));
            for (const QByteArray& line : c->op.replyLines) {
                const int listed = line.startsWith(' ') ? larkspan::listedMode(line.mid(1)) : -1;
                if (code == 250 && listed >= 0) {
                    if (mode)
                        *mode = DWORD(listed);
                    return succeed();
                }
            }
        }
        QHash<QByteArray, int> modes;
        const DWORD error = listedModes(c, path, modes);
        if (error != ERROR_SUCCESS)
            return fail(error);
        const auto found = modes.constFind(path.mid(path.lastIndexOf('/') + 1));
        if (found == modes.constEnd())
            return fail(ERROR_INTERNET_EXTENDED_ERROR);
        if (found.value() < 0)
            return fail(ERROR_NOT_SUPPORTED);
        if (mode)
            *mode = DWORD(found.value());
        return succeed();
    } catch (...) {
        return fail(ERROR_INTERNET_INTERNAL_ERROR);
    }
}

bool FtpGetFolderModesA(HINTERNET connection, const QByteArray& folder, QHash<QByteArray, int>& modes)
{
    auto* c = liveAs<ConnectionHandle>(connection, Kind::Connection);
    if (!c)
        return fail(ERROR_INVALID_HANDLE);
    if (busyOrTransferring(c))
        return fail(ERROR_FTP_TRANSFER_IN_PROGRESS);
    if (!folder.startsWith('/') || !folder.endsWith('/') || !larkspan::fitsInOneCommand(folder))
        return fail(ERROR_INVALID_PARAMETER);
    try {
        BusyGuard guard(c);
        restartHookInterval();
        modes.clear();
        if (c->sftpSession) {
            std::vector<WIN32_FIND_DATAA> entries;
            const DWORD error = larkspan::sftp::listFolder(c, folder, entries, &modes);
            return error == ERROR_SUCCESS ? succeed() : fail(error);
        }
        const DWORD error = listedModes(c, folder, modes);
        return error == ERROR_SUCCESS ? succeed() : fail(error);
    } catch (...) {
        return fail(ERROR_INTERNET_INTERNAL_ERROR);
    }
}

bool FtpSetFileModeA(HINTERNET connection, const QByteArray& path, DWORD mode)
{
    ConnectionHandle* c = fileCallConnection(connection, path);
    if (!c)
        return false;
    if (mode > 0777)
        return fail(ERROR_INVALID_PARAMETER);
    try {
        BusyGuard guard(c);
        restartHookInterval();
        if (c->sftpSession) {
            const DWORD error = larkspan::sftp::setFileMode(c, path, int(mode));
            return error == ERROR_SUCCESS ? succeed() : fail(error);
        }
        const QByteArray octal = QByteArray::number(mode, 8);
        // SFTP: curl reads the file's attributes and sets them again with the new permissions.
        const QByteArray command =
            c->sftp ? "chmod " + octal + ' ' + sftpQuoted(path) : "SITE CHMOD " + octal + ' ' + path;
        return commandResult(c->op, c->command(command));
    } catch (...) {
        return fail(ERROR_INTERNET_INTERNAL_ERROR);
    }
}

namespace
{

/// The checks both batch calls share; null (the reason set) when the batch cannot go.
ConnectionHandle* batchConnection(HINTERNET connection, const std::vector<larkspan::sftp::SmallFile>& files)
{
    auto* c = liveAs<ConnectionHandle>(connection, Kind::Connection);
    if (!c)
        return failNull(ERROR_INVALID_HANDLE);
    if (busyOrTransferring(c))
        return failNull(ERROR_FTP_TRANSFER_IN_PROGRESS);
    if (!c->sftpSession)
        return failNull(ERROR_NOT_SUPPORTED);
    const auto bad = [](const QByteArray& path) {
        return !path.startsWith('/') || path.endsWith('/') || !larkspan::fitsInOneCommand(path);
    };
    for (const larkspan::sftp::SmallFile& f : files) {
        if (bad(f.path) || (!f.temporary.isEmpty() && bad(f.temporary)))
            return failNull(ERROR_INVALID_PARAMETER);
    }
    return c;
}

} // namespace

bool FtpGetSmallFilesA(HINTERNET connection,
                       std::vector<larkspan::sftp::SmallFile>& files,
                       std::int64_t sizeLimit,
                       const larkspan::sftp::SmallFileDone& done)
{
    ConnectionHandle* c = batchConnection(connection, files);
    if (!c)
        return false;
    try {
        BusyGuard guard(c);
        restartHookInterval();
        const DWORD error = larkspan::sftp::fetchSmallFiles(c, files, sizeLimit, done);
        return error == ERROR_SUCCESS ? succeed() : fail(error);
    } catch (...) {
        return fail(ERROR_INTERNET_INTERNAL_ERROR);
    }
}

bool FtpPutSmallFilesA(HINTERNET connection,
                       std::vector<larkspan::sftp::SmallFile>& files,
                       const larkspan::sftp::SmallFileDone& done)
{
    ConnectionHandle* c = batchConnection(connection, files);
    if (!c)
        return false;
    try {
        BusyGuard guard(c);
        restartHookInterval();
        const DWORD error = larkspan::sftp::storeSmallFiles(c, files, done);
        return error == ERROR_SUCCESS ? succeed() : fail(error);
    } catch (...) {
        return fail(ERROR_INTERNET_INTERNAL_ERROR);
    }
}

bool FtpGetFileHashA(HINTERNET connection, const QByteArray& path, QByteArray& algorithm, QByteArray& hexDigest)
{
    ConnectionHandle* c = fileCallConnection(connection, path);
    if (!c)
        return false;
    const ServerFeatures& f = c->features;
    const bool hash = f.hashes.contains("SHA-256");
    struct Method
    {
        const char* command;
        const char* algorithm;
        qsizetype digits;
    };
    Method method{nullptr, nullptr, 0}; // SFTP has no hash request
    if (c->sftp)
        method = {nullptr, nullptr, 0};
    else if (hash)
        method = {"HASH", "SHA-256", 64};
    else if (f.xsha256)
        method = {"XSHA256", "SHA-256", 64};
    else if (f.xsha1)
        method = {"XSHA1", "SHA-1", 40};
    else if (f.xmd5)
        method = {"XMD5", "MD5", 32};
    if (!method.command)
        return fail(ERROR_NOT_SUPPORTED);
    try {
        BusyGuard guard(c);
        restartHookInterval();
        long code = 0;
        if (hash && f.hashSelected != "SHA-256") {
            code = c->command("OPTS HASH SHA-256");
            if (code == 0)
                return fail(errorOf(c->op));
            if (code != 200)
                return fail(ERROR_INTERNET_EXTENDED_ERROR);
        }
        code = c->command(method.command + (' ' + path));
        if (code == 0)
            return fail(errorOf(c->op));
        if (code != 213)
            return fail(ERROR_INTERNET_EXTENDED_ERROR);
        // HASH: "213 SHA-256 0-<size> <hex> <name>"; the X commands: "213 <hex>".
        const QList<QByteArray> words = c->lastReply("213").simplified().split(' ');
        QByteArray digest;
        if (hash) {
            if (words.size() >= 4 && words[1].toUpper() == "SHA-256")
                digest = words[3];
        } else if (words.size() >= 2) {
            digest = words[1];
        }
        if (!isHex(digest, method.digits))
            return fail(ERROR_INTERNET_EXTENDED_ERROR);
        algorithm = method.algorithm;
        hexDigest = digest.toLower();
        return succeed();
    } catch (...) {
        return fail(ERROR_INTERNET_INTERNAL_ERROR);
    }
}
