#include "session/wininet.h"

#include "session/namerules.h"

#include "session/ftplisting.h"
#include "session/inetdriver.h"
#include "session/ineterrors.h"
#include "session/inethandles.h"
#include "session/inetlanes.h"
#include "session/inetlogin.h"
#include "sftp/sftpengine.h"
#include "sftp/sftpfile.h"

#include <QDate>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

// The public operations of the FTP transport. The handles live in inethandles, the libcurl
// driver in inetdriver, the reason codes in ineterrors.
//
// Paths go into URLs as "ftp://host:port/%2F" + escaped segments with CURLFTPMETHOD_NOCWD, so
// curl sends them as absolute arguments of RETR/STOR/LIST/MLSD and never sends CWD of its own.
// Other commands go as "*CMD path" quotes on the root URL with NOBODY, judged by their reply
// code (the '*' keeps curl from dropping the connection when the server refuses).

using namespace larkspan::inet;

namespace
{

bool isValidHost(const QByteArray& host)
{
    if (host.isEmpty() || host.size() > 255)
        return false;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_' || c == ':';
        if (!ok)
            return false;
    }
    return true;
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

/// '*' (any run) and '?' (one byte) against `name`, ASCII letters compared without regard to case.
bool wildcardMatch(const QByteArray& mask, const QByteArray& name)
{
    qsizetype m = 0, n = 0, star = -1, resume = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || asciiLower(mask[m]) == asciiLower(name[n]))) {
            ++m;
            ++n;
        } else if (m < mask.size() && mask[m] == '*') {
            star = m++;
            resume = n;
        } else if (star >= 0) {
            m = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

/// The folder of a "257" reply: the quoted text with doubled quotes undone (RFC 959).
bool parsePwdReply(const QByteArray& line, QByteArray& folder)
{
    const qsizetype open = line.indexOf('"');
    if (open < 0)
        return false;
    QByteArray out;
    for (qsizetype i = open + 1; i < line.size(); ++i) {
        if (line[i] == '"') {
            if (i + 1 < line.size() && line[i + 1] == '"') {
                out += '"';
                ++i;
                continue;
            }
            folder = out;
            return true;
        }
        out += line[i];
    }
    return false;
}

/// Reads a listing in full into `entries` (those whose names match `mask`). ERROR_SUCCESS, or
/// why the folder could not be listed (missing, refused, connection failure).
DWORD fetchListing(ConnectionHandle* c,
                   const QByteArray& folder,
                   std::vector<WIN32_FIND_DATAA>& entries,
                   const QByteArray& mask)
{
    QByteArray dir = folder;
    while (dir.size() > 1 && dir.endsWith('/'))
        dir.chop(1);
    // libcurl refuses a URL whose path holds a control character (and drops the connection), so
    // the LIST or MLSD of an FTP folder with such a name carries the path itself, on the root URL
    // (which gives no path of its own). A quoted CWD and a bare LIST would not do: on a reused
    // connection curl sends a CWD back to the login folder after the quoted commands.
    const bool pathInCommand = !c->sftp && !urlCanHold(folder);
    const QByteArray url = pathInCommand ? c->baseUrl() : c->urlFor(folder, true);
    if (url.isEmpty())
        return ERROR_INVALID_PARAMETER;
    if (c->sftpSession && !c->folderJustConfirmed(folder)) {
        // The SFTP engine reads the folder's names and attributes.
        std::vector<WIN32_FIND_DATAA> all;
        const DWORD error = larkspan::sftp::listFolder(c, folder, all);
        if (error != ERROR_SUCCESS)
            return error;
        const bool matchAll = mask.isEmpty() || mask == "*" || mask == "*.*";
        for (WIN32_FIND_DATAA& entry : all) {
            if (matchAll || wildcardMatch(mask, entry.cFileName))
                entries.push_back(std::move(entry));
        }
        return ERROR_SUCCESS;
    }
    if (c->sftp && c->folderJustConfirmed(folder)) {
        // The listing that opened the folder, with nothing done since.
        std::vector<WIN32_FIND_DATAA> all = std::move(c->confirmedEntries);
        c->confirmedAt = 0;
        const bool matchAll = mask.isEmpty() || mask == "*" || mask == "*.*";
        for (WIN32_FIND_DATAA& entry : all) {
            if (matchAll || wildcardMatch(mask, entry.cFileName))
                entries.push_back(std::move(entry));
        }
        return ERROR_SUCCESS;
    }
    if (!c->mlsd && !c->sftp && !c->folderJustConfirmed(folder)) {
        // A LIST of a missing folder can be an empty success (vsftpd); CWD tells (a CWD of it just
        // done told already).
        const long code = c->command("CWD " + dir);
        if (code == 0)
            return errorOf(c->op);
        if (code < 200 || code > 299)
            return ERROR_INTERNET_EXTENDED_ERROR;
    }
    const QByteArray verb = c->mlsd ? "MLSD" : "LIST";
    const QByteArray request = pathInCommand ? verb + ' ' + dir : verb;
    // Each line is parsed as it arrives: the listing's text is never kept whole.
    const bool matchAll = mask.isEmpty() || mask == "*" || mask == "*.*";
    const QDate today = QDate::currentDate();
    const std::size_t first = entries.size();
    // The entries kept count against the listing limit too.
    const auto limit = std::uint64_t(std::max<std::int64_t>(0, settings().listingLimitBytes));
    std::uint64_t kept = 0;
    const auto parseLine = [&](QByteArrayView line) {
        WIN32_FIND_DATAA entry;
        const bool ok = c->mlsd   ? larkspan::parseMlsdLine(line, entry)
                        : c->sftp ? larkspan::parseSftpLine(line, today, entry)
                                  : larkspan::parseListLine(line, today, entry);
        if (c->op.listingTooLong || !ok || !larkspan::isDeliverableName(entry.cFileName) ||
            !(matchAll || wildcardMatch(mask, entry.cFileName)))
            return;
        kept += sizeof(WIN32_FIND_DATAA) + std::uint64_t(entry.cFileName.size());
        if (kept > limit) {
            c->op.listingTooLong = true;
            return;
        }
        entries.push_back(std::move(entry));
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        entries.resize(first);
        kept = 0;
        c->prepare(url, Operation::Mode::Listing);
        c->op.onListingLine = parseLine;
        // A listing of many thousand lines arrives in fewer, larger blocks.
        curl_easy_setopt(c->easy, CURLOPT_BUFFERSIZE, kDownloadBufferSize);
        if (c->mlsd || pathInCommand)
            curl_easy_setopt(c->easy, CURLOPT_CUSTOMREQUEST, request.constData());
        if (!c->start())
            return ERROR_INTERNET_INTERNAL_ERROR;
        c->driveToEnd();
        if (!c->deadReusedConnection())
            break;
    }
    if (c->op.failed()) {
        c->op.onListingLine = nullptr;
        entries.resize(first);
        return errorOf(c->op);
    }
    c->op.deliverLines(true); // the last line, when it has no line end
    c->op.onListingLine = nullptr;
    if (c->op.listingTooLong) {
        entries.resize(first);
        return ERROR_INTERNET_LISTING_TOO_LONG;
    }
    c->op.in.clear();
    c->op.in.shrink_to_fit();
    c->op.inHead = 0;
    return ERROR_SUCCESS;
}

/// Why the upload in progress on `c` failed. An upload over TLS 1.3 that the server broke off
/// the way vsftpd 3.0.3 does switches the connection (and later ones to that server) to TLS 1.2.
DWORD uploadError(ConnectionHandle* c)
{
    const Operation& op = c->op;
    if (!c->sftp && op.responseCode == 426 && !op.cancelled) {
        for (const QByteArray& line : op.replyLines) {
            if (line.startsWith("426 Failure reading network stream") && limitToTls12(c))
                return ERROR_INTERNET_TLS13_UPLOAD_BROKEN;
        }
    }
    return errorOf(op);
}

/// Finishes an upload: the end of the data goes to curl, and the server's 226 confirms the file.
bool finishUpload(FileHandle* f)
{
    ConnectionHandle* c = f->connection;
    if (!c || !isLive(c) || c->openFile != f)
        return fail(ERROR_INVALID_HANDLE);
    if (f->sftpFile) {
        BusyGuard fileGuard(f);
        BusyGuard connectionGuard(c);
        const DWORD error = f->sftpFile->finish(&c->cancelRequested);
        return error == ERROR_SUCCESS ? succeed() : fail(error);
    }
    Operation& op = c->op;
    if (!op.running)
        return fail(op.failed() ? uploadError(c) : ERROR_INTERNET_CONNECTION_ABORTED);
    {
        BusyGuard fileGuard(f);
        BusyGuard connectionGuard(c);
        op.outClosed = true;
        if (c->resume())
            c->driveToEnd();
    }
    if (!isLive(c))
        return fail(ERROR_INTERNET_OPERATION_CANCELLED);
    if (op.failed())
        return fail(uploadError(c));
    // SFTP has no reply codes: a transfer that ended without error wrote the whole file.
    if (!c->sftp && op.responseCode != 226 && op.responseCode != 250)
        return fail(ERROR_INTERNET_EXTENDED_ERROR);
    return succeed();
}

/// One path command ("DELE /x"), refused before anything is sent when the path could change it.
bool pathCommand(HINTERNET connection, const char* verb, const QByteArray& path)
{
    auto* c = liveAs<ConnectionHandle>(connection, Kind::Connection);
    if (!c)
        return fail(ERROR_INVALID_HANDLE);
    if (busyOrTransferring(c))
        return fail(ERROR_FTP_TRANSFER_IN_PROGRESS);
    if (path.isEmpty() || !larkspan::fitsInOneCommand(path))
        return fail(ERROR_INVALID_PARAMETER);
    try {
        BusyGuard guard(c);
        restartHookInterval();
        if (c->sftpSession) {
            const DWORD error = larkspan::sftp::pathCommand(c, verb, path);
            return error == ERROR_SUCCESS ? succeed() : fail(error);
        }
        const QByteArray command = c->sftp ? sftpCommandFor(verb, path) : QByteArray(verb) + ' ' + path;
        if (command.isEmpty())
            return fail(ERROR_INVALID_PARAMETER);
        const bool done = commandResult(c->op, c->command(command));
        if (done && !c->sftp && std::strcmp(verb, "CWD") == 0)
            c->confirmFolder(path);
        return done;
    } catch (...) {
        return fail(ERROR_INTERNET_INTERNAL_ERROR);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------

HINTERNET InternetOpenA(const QByteArray& agent, DWORD, const QByteArray&, const QByteArray&, DWORD)
{
    try {
        ensureCurlInitialised();
        auto s = std::make_unique<SessionHandle>();
        s->agent = agent;
        HINTERNET h = registerHandle(std::move(s));
        succeed();
        return h;
    } catch (...) {
        return failNull(ERROR_INTERNET_INTERNAL_ERROR);
    }
}

namespace
{

// A new connection of its session, once `logIn` has logged it in; null (and nothing left of it)
// when that failed.
HINTERNET loggedIn(std::unique_ptr<ConnectionHandle> c, const std::function<DWORD(ConnectionHandle*)>& logIn)
{
    if (!c->init())
        return failNull(ERROR_INTERNET_INTERNAL_ERROR);
    ConnectionHandle* raw = c.get();
    SessionHandle* session = c->session;
    HINTERNET h = registerHandle(std::move(c));
    session->connections.push_back(h);
    restartHookInterval();
    DWORD error = ERROR_SUCCESS;
    {
        BusyGuard guard(h);
        error = logIn(raw);
    }
    if (error != ERROR_SUCCESS) {
        destroyHandle(h);
        return failNull(error);
    }
    succeed();
    return h;
}

} // namespace

namespace
{

// Where the last failed SFTP connect through jump hosts failed (InternetLastJumpProblem()).
QString g_lastJumpProblem;

HINTERNET connectWith(HINTERNET session,
                      const QByteArray& server,
                      std::uint16_t port,
                      const QByteArray& user,
                      const QByteArray& password,
                      DWORD service,
                      DWORD flags,
                      const InternetSshOptions& ssh)
{
    auto* s = liveAs<SessionHandle>(session, Kind::Session);
    if (!s)
        return failNull(ERROR_INVALID_HANDLE);
    QByteArray host = server;
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    // The host goes into a URL and the login into USER/PASS lines: nothing may change either.
    const bool sftp = service == INTERNET_SERVICE_SFTP;
    if ((service != INTERNET_SERVICE_FTP && !sftp) || port == 0 || !isValidHost(host) ||
        !larkspan::fitsInOneCommand(user) || !larkspan::fitsInOneCommand(password))
        return failNull(ERROR_INVALID_PARAMETER);
    // SFTP has no data connections of its own and its own encryption.
    const bool passive = sftp || (flags & INTERNET_FLAG_PASSIVE) != 0;
    const bool secure = !sftp && (flags & INTERNET_FLAG_SECURE) != 0;
    if (secure && !passive)
        return failNull(ERROR_INVALID_PARAMETER); // TLS with active data connections hangs in libcurl 7.88
    try {
        auto c = std::make_unique<ConnectionHandle>();
        c->session = s;
        c->host = host;
        c->port = port;
        c->user = !user.isEmpty() ? user : sftp ? localUserName() : QByteArray("anonymous");
        c->sftp = sftp;
        c->password = password;
        c->passive = passive;
        c->secure = secure;
        c->implicitTls = secure && (flags & INTERNET_FLAG_SECURE_IMPLICIT) != 0;
        if (sftp)
            c->sshOptions = ssh;
        clearTrustNotStored();
        g_lastJumpProblem.clear();
        return loggedIn(std::move(c), [](ConnectionHandle* raw) {
            const DWORD error = login(raw);
            if (error != ERROR_SUCCESS)
                g_lastJumpProblem = raw->sshJumpProblem;
            return error;
        });
    } catch (...) {
        return failNull(ERROR_INTERNET_INTERNAL_ERROR);
    }
}

} // namespace

HINTERNET InternetConnectA(HINTERNET session,
                           const QByteArray& server,
                           std::uint16_t port,
                           const QByteArray& user,
                           const QByteArray& password,
                           DWORD service,
                           DWORD flags,
                           std::uintptr_t)
{
    return connectWith(session, server, port, user, password, service, flags, InternetSshOptions{});
}

HINTERNET InternetConnectSftpA(HINTERNET session,
                               const QByteArray& server,
                               std::uint16_t port,
                               const QByteArray& user,
                               const QByteArray& password,
                               const InternetSshOptions& ssh)
{
    // A key file's path goes to libssh2 as it is: nothing in it may cut it short.
    const auto keyFilesSound = [](const QList<QByteArray>& files) {
        return std::none_of(
            files.begin(), files.end(), [](const QByteArray& file) { return file.isEmpty() || file.contains('\0'); });
    };
    if (!keyFilesSound(ssh.identityFiles))
        return failNull(ERROR_INVALID_PARAMETER);
    // A jump host's name and login go to it as they are (its direct-tcpip request names the next host).
    for (const InternetSshJump& jump : ssh.jumps) {
        if (jump.port == 0 || !isValidHost(jump.host) || jump.user.isEmpty() ||
            !larkspan::fitsInOneCommand(jump.user) || !keyFilesSound(jump.identityFiles))
            return failNull(ERROR_INVALID_PARAMETER);
    }
    return connectWith(session, server, port, user, password, INTERNET_SERVICE_SFTP, 0, ssh);
}

HINTERNET InternetDuplicateConnectionA(HINTERNET connection, bool apart)
{
    auto* original = liveAs<ConnectionHandle>(connection, Kind::Connection);
    if (!original || !isLive(original->session))
        return failNull(ERROR_INVALID_HANDLE);
    try {
        auto c = std::make_unique<ConnectionHandle>();
        c->session = original->session;
        c->host = original->host;
        c->port = original->port;
        c->user = original->user;
        c->password = original->password;
        c->sftp = original->sftp;
        c->sshOptions = original->sshOptions;
        c->passive = original->passive;
        c->secure = original->secure;
        c->implicitTls = original->implicitTls;
        c->currentFolder = original->currentFolder;
        return loggedIn(std::move(c),
                        [original, apart](ConnectionHandle* raw) { return loginLike(raw, original, apart); });
    } catch (...) {
        return failNull(ERROR_INTERNET_INTERNAL_ERROR);
    }
}

void InternetShareConnection(HINTERNET connection, bool shared)
{
    if (auto* c = liveAs<ConnectionHandle>(connection, Kind::Connection))
        c->shared = shared;
}

void InternetLetWaitersIn(HINTERNET connection)
{
    // Bounded: each waiting call takes its turn and ends; a Cancel ends the wait too.
    for (int turn = 0; turn < 100000; ++turn) {
        auto* c = liveAs<ConnectionHandle>(connection, Kind::Connection);
        if (!c || c->waiting == 0 || !LaneSet::inLane() || !LaneSet::sleep(5))
            return;
    }
}

bool FtpGetCurrentDirectoryA(HINTERNET connection, QByteArray& directory)
{
    auto* c = liveAs<ConnectionHandle>(connection, Kind::Connection);
    if (!c)
        return fail(ERROR_INVALID_HANDLE);
    if (busyOrTransferring(c))
        return fail(ERROR_FTP_TRANSFER_IN_PROGRESS);
    try {
        BusyGuard guard(c);
        restartHookInterval();
        if (c->sftp) {
            // SFTP has no current folder of the server's: the login folder, then the last opened.
            directory = c->currentFolder.isEmpty() ? QByteArray("/") : c->currentFolder;
            return succeed();
        }
        const long code = c->command("PWD");
        if (code == 0)
            return fail(errorOf(c->op));
        QByteArray folder;
        if (code != 257 || !parsePwdReply(c->lastReply("257"), folder))
            return fail(ERROR_INTERNET_EXTENDED_ERROR);
        directory = folder;
        return succeed();
    } catch (...) {
        return fail(ERROR_INTERNET_INTERNAL_ERROR);
    }
}

bool FtpSetCurrentDirectoryA(HINTERNET connection, const QByteArray& path)
{
    auto* c = liveAs<ConnectionHandle>(connection, Kind::Connection);
    if (!c || !c->sftp)
        return pathCommand(connection, "CWD", path);
    if (busyOrTransferring(c))
        return fail(ERROR_FTP_TRANSFER_IN_PROGRESS);
    if (!path.startsWith('/') || !larkspan::fitsInOneCommand(path))
        return fail(ERROR_INVALID_PARAMETER);
    try {
        // A folder that can be listed can be opened.
        BusyGuard guard(c);
        restartHookInterval();
        std::vector<WIN32_FIND_DATAA> entries;
        const DWORD error = fetchListing(c, path, entries, "*");
        if (error != ERROR_SUCCESS)
            return fail(error);
        QByteArray folder = path;
        while (folder.size() > 1 && folder.endsWith('/'))
            folder.chop(1);
        c->currentFolder = folder;
        c->confirmFolder(folder, std::move(entries));
        return succeed();
    } catch (...) {
        return fail(ERROR_INTERNET_INTERNAL_ERROR);
    }
}

bool FtpCreateDirectoryA(HINTERNET connection, const QByteArray& path)
{
    return pathCommand(connection, "MKD", path);
}

bool FtpRemoveDirectoryA(HINTERNET connection, const QByteArray& path)
{
    return pathCommand(connection, "RMD", path);
}

bool FtpDeleteFileA(HINTERNET connection, const QByteArray& path)
{
    return pathCommand(connection, "DELE", path);
}

bool FtpRenameFileA(HINTERNET connection, const QByteArray& oldPath, const QByteArray& newPath)
{
    auto* c = liveAs<ConnectionHandle>(connection, Kind::Connection);
    if (!c)
        return fail(ERROR_INVALID_HANDLE);
    if (busyOrTransferring(c))
        return fail(ERROR_FTP_TRANSFER_IN_PROGRESS);
    if (oldPath.isEmpty() || newPath.isEmpty() || !larkspan::fitsInOneCommand(oldPath) ||
        !larkspan::fitsInOneCommand(newPath))
        return fail(ERROR_INVALID_PARAMETER);
    try {
        BusyGuard guard(c);
        restartHookInterval();
        if (c->sftpSession) {
            const DWORD error = larkspan::sftp::renamePath(c, oldPath, newPath);
            return error == ERROR_SUCCESS ? succeed() : fail(error);
        }
        if (c->sftp)
            return commandResult(c->op, c->command(sftpRename(oldPath, newPath)));
        // RNFR alone first: in one quote list curl would send RNTO even after RNFR failed.
        const long code = c->command("RNFR " + oldPath);
        if (code == 0)
            return fail(errorOf(c->op));
        if (code != 350)
            return fail(ERROR_INTERNET_EXTENDED_ERROR);
        return commandResult(c->op, c->command("RNTO " + newPath));
    } catch (...) {
        return fail(ERROR_INTERNET_INTERNAL_ERROR);
    }
}

HINTERNET
FtpFindFirstFileA(HINTERNET connection, const QByteArray& pattern, WIN32_FIND_DATAA* data, DWORD, std::uintptr_t)
{
    auto* c = liveAs<ConnectionHandle>(connection, Kind::Connection);
    if (!c)
        return failNull(ERROR_INVALID_HANDLE);
    if (busyOrTransferring(c))
        return failNull(ERROR_FTP_TRANSFER_IN_PROGRESS);
    if (!pattern.startsWith('/') || !larkspan::fitsInOneCommand(pattern))
        return failNull(ERROR_INVALID_PARAMETER);
    try {
        const qsizetype slash = pattern.lastIndexOf('/');
        const QByteArray folder = pattern.left(slash + 1);
        const QByteArray mask = pattern.mid(slash + 1);
        auto find = std::make_unique<FindHandle>();
        {
            BusyGuard guard(c);
            restartHookInterval();
            const DWORD error = fetchListing(c, folder, find->entries, mask);
            if (error != ERROR_SUCCESS)
                return failNull(error);
        }
        if (find->entries.empty())
            return failNull(ERROR_NO_MORE_FILES);
        if (data)
            *data = find->entries[0];
        find->next = 1;
        HINTERNET h = registerHandle(std::move(find));
        succeed();
        return h;
    } catch (...) {
        return failNull(ERROR_INTERNET_INTERNAL_ERROR);
    }
}

bool InternetFindNextFileA(HINTERNET find, WIN32_FIND_DATAA* data)
{
    auto* f = liveAs<FindHandle>(find, Kind::Find);
    if (!f)
        return fail(ERROR_INVALID_HANDLE);
    if (!data)
        return fail(ERROR_INVALID_PARAMETER);
    if (f->next >= f->entries.size())
        return fail(ERROR_NO_MORE_FILES);
    try {
        *data = f->entries[f->next++];
        return succeed();
    } catch (...) {
        return fail(ERROR_INTERNET_INTERNAL_ERROR);
    }
}

HINTERNET FtpOpenFileA(HINTERNET connection, const QByteArray& path, DWORD access, DWORD flags, std::uintptr_t)
{
    return FtpOpenFileAtA(connection, path, access, flags, 0);
}

namespace
{

// The checks InternetReadFile and InternetWriteFile make before moving data, in this order: a
// live file handle opened for reading (or for `writing`), sound arguments, the file its
// connection has open, and no other call of that connection under way. Null, with the last
// error set, when one fails.
FileHandle* transferFile(HINTERNET file, bool writing, bool argumentsSound)
{
    auto* f = liveAs<FileHandle>(file, Kind::File);
    if (!f || f->writing != writing)
        return failNull(ERROR_INVALID_HANDLE);
    if (!argumentsSound)
        return failNull(ERROR_INVALID_PARAMETER);
    ConnectionHandle* c = f->connection;
    if (!c || !isLive(c) || c->openFile != f)
        return failNull(ERROR_INVALID_HANDLE);
    if (c->busy > 0)
        return failNull(ERROR_FTP_TRANSFER_IN_PROGRESS);
    return f;
}

} // namespace

bool InternetReadFile(HINTERNET file, void* buffer, DWORD toRead, DWORD* read)
{
    if (read)
        *read = 0;
    FileHandle* f = transferFile(file, false, read != nullptr && (buffer != nullptr || toRead == 0));
    if (!f)
        return false;
    ConnectionHandle* c = f->connection;
    BusyGuard fileGuard(f);
    BusyGuard connectionGuard(c);
    if (f->sftpFile) {
        std::size_t got = 0;
        const DWORD error = f->sftpFile->read(static_cast<char*>(buffer), toRead, got, &c->cancelRequested);
        if (error != ERROR_SUCCESS)
            return fail(error);
        *read = DWORD(got);
        return succeed();
    }
    Operation& op = c->op;
    const std::size_t want = toRead;
    op.pauseAt = std::max(kReadBufferCapacity, want);
    while (true) {
        if (op.inFill() >= want) {
            op.takeIn(static_cast<char*>(buffer), want);
            *read = toRead;
            return succeed();
        }
        if (!op.running) {
            // A broken transfer is a failure, never an early end of the data.
            if (op.failed())
                return fail(errorOf(op));
            const std::size_t n = op.inFill();
            if (n > 0)
                op.takeIn(static_cast<char*>(buffer), n);
            *read = DWORD(n);
            return succeed();
        }
        if (!c->resume())
            return fail(errorOf(op));
        c->drive([&op, want] { return op.inFill() >= want; });
    }
}

bool FtpGetOpenFileLength(HINTERNET file, std::int64_t* length)
{
    auto* f = liveAs<FileHandle>(file, Kind::File);
    if (!f || f->writing || !f->connection || !isLive(f->connection) || !length)
        return fail(ERROR_INVALID_HANDLE);
    if (f->sftpFile) {
        if (f->sftpFile->length() < 0)
            return fail(ERROR_NOT_SUPPORTED);
        *length = f->sftpFile->length();
        return succeed();
    }
    const ConnectionHandle* c = f->connection;
    curl_off_t told = -1;
    if (c->op.offset != 0 || (!c->op.started && !c->sftp) ||
        curl_easy_getinfo(c->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &told) != CURLE_OK || told < 0)
        return fail(ERROR_NOT_SUPPORTED);
    *length = std::int64_t(told);
    return succeed();
}

bool InternetWriteFile(HINTERNET file, const void* buffer, DWORD size, DWORD* written)
{
    if (written)
        *written = 0;
    FileHandle* f = transferFile(file, true, buffer != nullptr || size == 0);
    if (!f)
        return false;
    ConnectionHandle* c = f->connection;
    BusyGuard fileGuard(f);
    BusyGuard connectionGuard(c);
    if (f->sftpFile) {
        try {
            const DWORD error = f->sftpFile->write(static_cast<const char*>(buffer), size, &c->cancelRequested);
            if (error != ERROR_SUCCESS)
                return fail(error);
            if (written)
                *written = size;
            return succeed();
        } catch (...) {
            return fail(ERROR_INTERNET_INTERNAL_ERROR);
        }
    }
    Operation& op = c->op;
    if (!op.running)
        return fail(op.failed() ? uploadError(c) : ERROR_INTERNET_CONNECTION_ABORTED);
    try {
        if (op.outFill() + size > op.outCapacity) {
            // Hand the queued blocks to curl before taking more.
            while (op.running && op.outFill() > 0) {
                if (!c->resume())
                    break;
                c->drive([&op] { return op.outFill() == 0; });
            }
            if (!op.running)
                return fail(op.failed() ? uploadError(c) : ERROR_INTERNET_CONNECTION_ABORTED);
        }
        const char* p = static_cast<const char*>(buffer);
        op.out.insert(op.out.end(), p, p + size);
        if (written)
            *written = size;
        return succeed();
    } catch (...) {
        return fail(ERROR_INTERNET_INTERNAL_ERROR);
    }
}

bool InternetCloseHandle(HINTERNET handle)
{
    if (!isLive(handle))
        return fail(ERROR_INVALID_HANDLE);
    if (handle->kind == Kind::File) {
        auto* f = static_cast<FileHandle*>(handle);
        ConnectionHandle* c = f->connection;
        if (f->busy > 0 || f->closePending || (c && c->busy > 0)) {
            // Closed from the wait hook while its transfer is being driven: that operation
            // ends at once and the handle goes when it returns.
            f->closePending = true;
            requestCancel(f);
            return fail(ERROR_INTERNET_OPERATION_CANCELLED);
        }
        bool result = true;
        if (f->writing)
            result = finishUpload(f);
        if (!isLive(handle))
            return false;
        // Closing before the end of a download aborts it; curl closes the control connection
        // and the next operation logs in again.
        const DWORD error = lastError();
        destroyHandle(handle);
        return result ? succeed() : fail(error);
    }
    if (handle->busy > 0 || handle->closePending) {
        destroyHandle(handle); // deferred until its operation returns
        return fail(ERROR_INTERNET_OPERATION_CANCELLED);
    }
    destroyHandle(handle);
    return succeed();
}

bool InternetAbortFile(HINTERNET handle)
{
    if (!isLive(handle))
        return fail(ERROR_INVALID_HANDLE);
    if (handle->kind == Kind::File && handle->busy == 0 && !handle->closePending) {
        // Detaching aborts the transfer: no end of data goes to the server.
        destroyHandle(handle);
        return succeed();
    }
    return InternetCloseHandle(handle);
}

void InternetSetTrustHook(InternetTrustHook hook)
{
    setTrustHook(std::move(hook));
}

bool InternetTrustNotStored()
{
    return trustNotStored();
}

bool InternetQueryProtection(HINTERNET connection, QByteArray& protection)
{
    auto* c = liveAs<ConnectionHandle>(connection, Kind::Connection);
    if (!c)
        return fail(ERROR_INVALID_HANDLE);
    protection = c->protection;
    return succeed();
}

QString InternetLastJumpProblem()
{
    return g_lastJumpProblem;
}

bool InternetQueryHostKeySource(HINTERNET connection, QString& source)
{
    auto* c = liveAs<ConnectionHandle>(connection, Kind::Connection);
    if (!c)
        return fail(ERROR_INVALID_HANDLE);
    source = c->sftp ? c->hostKey.trustedBy : QString();
    return succeed();
}

bool InternetQueryServer(HINTERNET connection, QByteArray& server)
{
    auto* c = liveAs<ConnectionHandle>(connection, Kind::Connection);
    if (!c)
        return fail(ERROR_INVALID_HANDLE);
    server = QByteArray(c->sftp ? "sftp" : "ftp") + "://" + c->user.toPercentEncoding() + '@' +
             c->host.toPercentEncoding("[]:") + ':' + QByteArray::number(c->port);
    return succeed();
}

DWORD InternetGetLastError()
{
    return lastError();
}

void InternetSetWaitHook(InternetWaitHook hook)
{
    setWaitHook(std::move(hook));
}

void InternetSetSettings(const InternetSettings& s)
{
    setSettings(s);
}

InternetSettings InternetGetSettings()
{
    return settings();
}
