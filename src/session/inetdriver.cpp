#include "session/inetdriver.h"

#include "session/inethook.h"
#include "session/inetlanes.h"
#include "session/namerules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <cerrno>

#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace larkspan::inet
{

namespace
{

using Clock = std::chrono::steady_clock;

constexpr std::size_t kCompactThreshold = 256 * 1024; // read offset at which the buffer is compacted
// SFTP: libssh2 pipelines one write call's data, and curl hands it one upload buffer at a time;
// 2 MiB is curl's largest.
constexpr std::size_t kSftpUploadBufferSize = 2 * 1024 * 1024;
// Kernel buffers of a connection's sockets (see onSocketOpened and onUploadSocketOpened).
constexpr int kSocketBufferSize = 4 * 1024 * 1024;
constexpr std::size_t kMaxReplyLines = 4096;
// "Reuse as long as it lives": curl's default maximum idle age (118 s) replaced by 30 days.
constexpr long kForeverSeconds = 30L * 24 * 3600;
// Immediate re-performs when curl reports no socket to wait on for a running, unpaused transfer.
constexpr int kMaxKicks = 3;

InternetSettings g_settings;
/// Calls the wait hook when it is due; false when it asks to cancel. A task of a lane set gives
/// the others their turn instead: the set calls the hook.
bool waitHookAllows()
{
    return LaneSet::inLane() ? LaneSet::turn() : runWaitHook();
}

size_t onHeader(char* data, size_t size, size_t count, void* user) noexcept
{
    auto* op = static_cast<Operation*>(user);
    const size_t len = size * count;
    try {
        QByteArray line(data, qsizetype(len));
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith("150") || line.startsWith("125"))
            op->started = true;
        if (op->replyLines.size() < kMaxReplyLines)
            op->replyLines.push_back(std::move(line));
    } catch (...) {
        op->callbackFailed = true;
        return 0;
    }
    return len;
}

size_t onData(char* data, size_t size, size_t count, void* user) noexcept
{
    auto* op = static_cast<Operation*>(user);
    const size_t len = size * count;
    op->lastActivity = Clock::now();
    try {
        if (op->mode == Operation::Mode::Download) {
            // Pause only once the buffer is full: pausing whenever the offered chunk would not
            // fit deadlocks when the chunk size nears the buffer size.
            if (op->inFill() >= op->pauseAt) {
                op->writePaused = true;
                return CURL_WRITEFUNC_PAUSE;
            }
        } else if (op->mode == Operation::Mode::Listing) {
            if (op->bytesIn + len > std::uint64_t(std::max<std::int64_t>(0, g_settings.listingLimitBytes))) {
                op->listingTooLong = true;
                return 0; // ends the transfer with CURLE_WRITE_ERROR
            }
            op->appendIn(data, len);
            op->bytesIn += len;
            op->deliverLines(false);
            return op->listingTooLong ? 0 : len;
        } else {
            return len; // a command has no data; discard anything unexpected
        }
        op->appendIn(data, len);
        op->bytesIn += len;
        return len;
    } catch (...) {
        op->callbackFailed = true;
        return 0;
    }
}

/// Sets a socket's kernel buffers (0: left to the kernel's autotuning). The kernel caps a size
/// at its net.core maximum and doubles it for its own bookkeeping.
void setSocketBuffers(curl_socket_t socket, int receive, int send)
{
    if (receive > 0)
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);
    if (send > 0)
        ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &send, sizeof send);
}

// libcurl waits for some FTP replies inside a perform of its own (the final reply of a transfer,
// for one), waking every second to report progress. The report keeps the window live and Cancel
// answered meanwhile, and lets other lanes have their turn; a Cancel ends the transfer.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept
{
    auto* driver = static_cast<CurlDriver*>(user);
    // SFTP transfers never wait inside libcurl; one ended from here leaves libssh2's session
    // behind, so they are ended by the drive loop alone (see abortTransfer).
    if (driver->sftp)
        return 0;
    if (driver->op.cancelled)
        return 1;
    if (driver->cancelRequested || !waitHookAllows() || driver->cancelRequested) {
        driver->op.cancelled = true; // the operation fails as cancelled, as the drive loop's would
        return 1;
    }
    return 0;
}

// SFTP: the socket of the SSH connection is kept while it is open, so that a cancelled transfer
// can give the connection up (see CurlDriver::abortTransfer). Its receive buffer is set large:
// libssh2 reads the socket 16 KiB at a time and only while curl asks it for data, and with
// autotuning the receive window of an SFTP download stayed near 64 KiB, at about 1 MB/s over a
// 50 ms round trip.
int onSocketOpened(void* user, curl_socket_t socket, curlsocktype) noexcept
{
    *static_cast<curl_socket_t*>(user) = socket;
    setSocketBuffers(socket, kSocketBufferSize, 0);
    return CURL_SOCKOPT_OK;
}

int onSocketClosing(void* user, curl_socket_t socket) noexcept
{
    auto* kept = static_cast<curl_socket_t*>(user);
    if (*kept == socket)
        *kept = CURL_SOCKET_BAD;
    return ::close(socket);
}

// FTP: the socket opened last in the operation; in an upload, once data flows, its data connection.
// Both kernel buffers are set large: autotuning caps the send buffer at net.ipv4.tcp_wmem's
// maximum (4 MiB on Debian), which held an upload over a 50 ms round trip to about 53 MB/s, while a
// set buffer is doubled by the kernel (8 MiB).
int onUploadSocketOpened(void* user, curl_socket_t socket, curlsocktype) noexcept
{
    static_cast<Operation*>(user)->dataSocket = socket;
    setSocketBuffers(socket, kSocketBufferSize, kSocketBufferSize);
    return CURL_SOCKOPT_OK;
}

/// Waits, at most `timeout`, until the peer closes `socket`, discarding what it still sends. The
/// window stays live meanwhile and a Cancel ends the wait (the socket is then simply closed).
void awaitPeerClose(curl_socket_t socket, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    char scratch[4096];
    // Bounded by the deadline; the count only guards against a peer that never stops sending.
    for (int i = 0; i < 100000; ++i) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !waitHookAllows())
            return;
        const long wait = long(std::min<long long>(left, kHookInterval.count()));
        pollfd p{socket, POLLIN, 0};
        int ready = 0;
        if (LaneSet::inLane()) {
            LaneSet::waitReadable(socket, wait);
            ready = ::poll(&p, 1, 0);
        } else {
            ready = ::poll(&p, 1, int(wait));
        }
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue; // the deadline decides
        const ssize_t n = ::recv(socket, scratch, sizeof scratch, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            return; // the peer closed (or reset) its side
    }
}

// The end of an FTP upload over TLS 1.3: curl sends its close_notify and closes the data socket
// while most of the file may still wait in the kernel's send queue. A TLS 1.3 server sends its
// session tickets once it has read the client's Finished, which can be after that close; a
// closed socket answers them with a reset, and the reset throws away the unsent rest of the
// file. vsftpd then answers "426 Failure reading network stream.", pyftpdlib 226 for a cut file.
// So the data socket of an upload that handed over all its data is half-closed instead: the
// rest of the file and the end go out, and the server's last records are read and discarded
// until it closes its side (it does so before its final reply, which curl waits for anyway).
int onUploadSocketClosing(void* user, curl_socket_t socket) noexcept
{
    const auto* op = static_cast<const Operation*>(user);
    if (socket == op->dataSocket && op->readCalled && op->outClosed && op->outFill() == 0 && !op->cancelled) {
        if (::shutdown(socket, SHUT_WR) == 0)
            awaitPeerClose(socket, std::chrono::milliseconds(std::max(1, g_settings.responseTimeoutMs)));
    }
    return ::close(socket);
}

size_t onRead(char* dest, size_t size, size_t count, void* user) noexcept
{
    auto* op = static_cast<Operation*>(user);
    op->readCalled = true;
    op->lastActivity = Clock::now();
    const size_t room = size * count;
    const size_t avail = op->outFill();
    if (avail == 0) {
        if (op->outClosed)
            return 0; // end of the file
        op->readPaused = true;
        return CURL_READFUNC_PAUSE;
    }
    const size_t n = std::min(room, avail);
    std::memcpy(dest, op->out.data() + op->outHead, n);
    op->outHead += n;
    if (op->outHead == op->out.size()) {
        op->out.clear();
        op->outHead = 0;
    }
    return n;
}
// Resuming an upload, curl first seeks the data it reads to the remote offset; without a seek
// function newer libcurl versions read and discard that many bytes instead (7.88 skips the seek).
// The caller's data already starts there; any other position fails the transfer before anything
// is sent.
int onSeek(void* user, curl_off_t offset, int origin) noexcept
{
    const auto* op = static_cast<const Operation*>(user);
    return origin == SEEK_SET && offset == op->offset ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}
} // namespace

const InternetSettings& settings()
{
    return g_settings;
}

void setSettings(const InternetSettings& s)
{
    g_settings = s;
}

bool isConnectionFailure(CURLcode code)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSH: // SFTP: the server ended an idle session
        return true;
    default:
        return false;
    }
}

void ensureCurlInitialised()
{
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

void Operation::appendIn(const char* p, std::size_t n)
{
    if (inHead == in.size()) {
        in.clear();
        inHead = 0;
    } else if (inHead >= kCompactThreshold && (inHead >= inFill() || in.size() + n > in.capacity())) {
        // Moves no more than was taken since, or what keeps the buffer from growing.
        in.erase(in.begin(), in.begin() + std::ptrdiff_t(inHead));
        inHead = 0;
    }
    in.insert(in.end(), p, p + n);
}

void Operation::deliverLines(bool all)
{
    if (!onListingLine) {
        if (all)
            inHead = in.size();
        return;
    }
    const char* const base = in.data();
    const char* p = base + inHead;
    const char* const end = base + in.size();
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        if (!nl && !all)
            break;
        const char* lineEnd = nl ? nl : end;
        onListingLine(QByteArrayView(p, lineEnd - p));
        p = nl ? nl + 1 : end;
    }
    inHead = std::size_t(p - base);
}

void Operation::takeIn(char* dest, std::size_t n)
{
    std::memcpy(dest, in.data() + inHead, n);
    inHead += n;
}

// ---------------------------------------------------------------------------------------------

CurlDriver::~CurlDriver()
{
    if (multi && easy && op.running)
        curl_multi_remove_handle(multi, easy);
    if (easy)
        curl_easy_cleanup(easy);
    if (multi)
        curl_multi_cleanup(multi);
}

bool urlCanHold(QByteArrayView path)
{
    return std::none_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

bool CurlDriver::init()
{
    easy = curl_easy_init();
    multi = curl_multi_init();
    return easy != nullptr && multi != nullptr;
}

QByteArray CurlDriver::baseUrl() const
{
    QByteArray h = host;
    if (h.contains(':'))
        h = '[' + h + ']';
    const char* scheme = sftp ? "sftp://" : implicitTls ? "ftps://" : "ftp://";
    return scheme + h + ':' + QByteArray::number(port) + '/';
}

QByteArray CurlDriver::escapeSegment(const QByteArray& segment) const
{
    if (segment == "." || segment == "..")
        return QByteArray("%2E").repeated(segment.size());
    char* e = curl_easy_escape(easy, segment.constData(), int(segment.size()));
    if (!e)
        return {};
    QByteArray out(e);
    curl_free(e);
    return out;
}

QByteArray CurlDriver::urlFor(const QByteArray& path, bool folder) const
{
    if (!path.startsWith('/') || !larkspan::fitsInOneCommand(path))
        return {};
    QByteArray rest = path.mid(1);
    if (folder) {
        while (rest.endsWith('/'))
            rest.chop(1);
    } else if (rest.isEmpty() || rest.endsWith('/')) {
        return {};
    }
    // FTP: "%2F" makes the path absolute; an SFTP URL's path is absolute as it stands.
    QByteArray url = sftp ? baseUrl() : baseUrl() + "%2F";
    if (rest.isEmpty())
        return url; // the root: curl lists "/"
    const QList<QByteArray> segments = rest.split('/');
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (i > 0)
            url += '/';
        if (!segments[i].isEmpty()) {
            const QByteArray e = escapeSegment(segments[i]);
            if (e.isEmpty())
                return {};
            url += e;
        }
    }
    if (folder)
        url += '/';
    return url;
}

void CurlDriver::prepare(const QByteArray& url, Operation::Mode mode)
{
    op = Operation{};
    op.mode = mode;
    ++operations;
    quotes.reset();
    errorText[0] = '\0';
    const InternetSettings& s = g_settings;
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, sftp ? "sftp" : implicitTls ? "ftps" : "ftp");
    curl_easy_setopt(easy, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, password.constData());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(1, s.connectTimeoutMs)));
    curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(std::max(1, (s.responseTimeoutMs + 999) / 1000)));
    curl_easy_setopt(easy, CURLOPT_ACCEPTTIMEOUT_MS, long(std::max(1, s.responseTimeoutMs)));
    curl_easy_setopt(
        easy, CURLOPT_MAXAGE_CONN, s.maxConnectionAgeSeconds > 0 ? long(s.maxConnectionAgeSeconds) : kForeverSeconds);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    // curl keeps a name-cache entry for every data connection's host and port and scans them all
    // at each request: after a thousand files that scan was most of curl's time. A short life
    // keeps the cache small; a host name is still looked up at most about once a second.
    curl_easy_setopt(easy, CURLOPT_DNS_CACHE_TIMEOUT, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &op);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &op);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    if (!passive)
        curl_easy_setopt(easy, CURLOPT_FTPPORT, "-");
    if (sftp) {
        curl_easy_setopt(easy, CURLOPT_SSH_AUTH_TYPES, sshAuthTypes);
        if (!sshKeyFile.isEmpty()) {
            curl_easy_setopt(easy, CURLOPT_SSH_PRIVATE_KEYFILE, sshKeyFile.constData());
            curl_easy_setopt(easy, CURLOPT_KEYPASSWD, "");
        }
        checkHostKey(easy, &hostKey);
        curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &onSocketOpened);
        curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &sshSocket);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &onSocketClosing);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &sshSocket);
    } else {
        // Every FTP operation: curl keeps the close function set when a control connection was
        // opened and uses it for the data connections of every later operation on it.
        curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &onUploadSocketOpened);
        curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &op);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &onUploadSocketClosing);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &op);
    }
    if (secure) {
        curl_easy_setopt(easy, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        if (!implicitTls)
            curl_easy_setopt(easy, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
        // TLS 1.2 or later; 1.2 at most with a server known to break off uploads over 1.3.
        long version = long(CURL_SSLVERSION_TLSv1_2);
        if (tlsMax12)
            version |= long(CURL_SSLVERSION_MAX_TLSv1_2);
        curl_easy_setopt(easy, CURLOPT_SSLVERSION, version);
        tls.certificate.clear();
        tls.pinned = pinnedCertificate;
        captureTls(easy, &tls);
        // Every operation sets the same trust, or curl would not reuse the control connection.
        if (!pinnedCertificate.isEmpty())
            pinCertificate(easy, pinnedCertificate);
        else if (!s.caFile.isEmpty())
            curl_easy_setopt(easy, CURLOPT_CAINFO, s.caFile.constData());
    }
    if (mode == Operation::Mode::Listing || mode == Operation::Mode::Download || mode == Operation::Mode::Upload) {
        // A transfer that moves no data for the stall time fails (curl ends it a few
        // seconds after that; a paused transfer does not count as stalled).
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(std::max(1, s.stallTimeoutSeconds)));
    }
}

void CurlDriver::prepareDownload()
{
    const long size = sftp ? kSftpReadSize : kDownloadBufferSize;
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, size);
    op.in.reserve(kReadBufferCapacity + std::size_t(size));
}

void CurlDriver::prepareUpload()
{
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    op.outCapacity = sftp ? kSftpUploadBufferSize : kWriteQueueCapacity;
    curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, long(op.outCapacity));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &onRead);
    curl_easy_setopt(easy, CURLOPT_READDATA, &op);
    op.out.reserve(op.outCapacity);
}

void CurlDriver::startAt(std::int64_t offset)
{
    op.offset = offset;
    if (offset <= 0)
        return;
    curl_easy_setopt(easy, CURLOPT_RESUME_FROM_LARGE, curl_off_t(offset));
    if (op.mode == Operation::Mode::Upload) {
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &onSeek);
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, &op);
    }
}

void CurlDriver::setQuotes(const QList<QByteArray>& commands)
{
    curl_slist* list = nullptr;
    for (const QByteArray& c : commands) {
        curl_slist* next = curl_slist_append(list, c.constData());
        if (!next) {
            curl_slist_free_all(list);
            list = nullptr;
            break;
        }
        list = next;
    }
    quotes.reset(list);
    curl_easy_setopt(easy, CURLOPT_QUOTE, list);
}

bool CurlDriver::start()
{
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        op.result = CURLE_FAILED_INIT;
        return false;
    }
    op.running = true;
    return true;
}

void CurlDriver::dropConnections()
{
    if (op.running)
        abortTransfer();
    op.dataSocket = CURL_SOCKET_BAD;
    quotes.reset();
    if (easy)
        curl_easy_cleanup(easy);
    if (multi)
        curl_multi_cleanup(multi);
    easy = curl_easy_init();
    multi = curl_multi_init();
}

void CurlDriver::finish(CURLcode result)
{
    op.result = result;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &op.responseCode);
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &op.connectsMade);
    curl_multi_remove_handle(multi, easy);
    op.running = false;
}

void CurlDriver::abortTransfer()
{
    if (!op.running)
        return;
    if (sftp && sshSocket != CURL_SOCKET_BAD) {
        // Taking an SFTP transfer off makes curl close the remote file and wait for the server's
        // answer, however long a stalled server takes. The session is given up instead, so that
        // Cancel takes effect at once; the next operation connects again.
        ::shutdown(sshSocket, SHUT_RDWR);
    }
    op.cancelled = true; // before the removal, which closes the sockets: no waiting for the server
    curl_multi_remove_handle(multi, easy);
    op.running = false;
    op.result = CURLE_ABORTED_BY_CALLBACK;
    op.writePaused = op.readPaused = false;
}

bool CurlDriver::resume()
{
    if (!op.running || !op.paused())
        return true;
    op.writePaused = op.readPaused = false;
    // May call the write callback at once with data curl held back.
    if (curl_easy_pause(easy, CURLPAUSE_CONT) != CURLE_OK) {
        abortTransfer();
        op.cancelled = false;
        op.result = CURLE_SEND_ERROR;
        return false;
    }
    return true;
}

void CurlDriver::collectDone()
{
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == easy && op.running)
            finish(m->data.result);
    }
}

void CurlDriver::drive(const std::function<bool()>& until)
{
    int kicks = 0;
    // Only the server's silence while we wait counts, not the caller's time between calls.
    op.lastActivity = Clock::now();
    while (op.running) {
        int still = 0;
        if (curl_multi_perform(multi, &still) != CURLM_OK) {
            finish(CURLE_FAILED_INIT);
            break;
        }
        collectDone();
        if (!op.running)
            break;
        // The hook also runs while data flows and nothing ever waits.
        if (cancelRequested || !waitHookAllows() || cancelRequested) {
            abortTransfer();
            break;
        }
        if (until())
            break;
        // curl bounds an FTP server's silence by its reply timeout and a stalled transfer by its
        // speed limit, but an SFTP server that stops answering while a file is opened, a folder
        // read or a command run would be waited for without end. Such an operation fails once the
        // server has neither given nor taken data for the reply timeout.
        if (sftp &&
            Clock::now() - op.lastActivity > std::chrono::milliseconds(std::max(1, g_settings.responseTimeoutMs))) {
            abortTransfer();
            op.cancelled = false;
            op.result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        // A paused transfer has no socket to wait on: polling now would sleep the whole
        // timeout. The caller's condition is met whenever a callback pauses.
        if (op.paused())
            break;
        // curl 7.88 sometimes ends a perform on a reused connection with no socket to wait
        // on and a 10 s timer although the transfer could go on; performing again right
        // away gets it moving.
        fd_set readSet, writeSet, errorSet;
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        FD_ZERO(&errorSet);
        int maxfd = -1;
        curl_multi_fdset(multi, &readSet, &writeSet, &errorSet, &maxfd);
        if (maxfd == -1 && kicks < kMaxKicks) {
            ++kicks;
            continue;
        }
        kicks = 0;
        long curlTimeout = -1;
        curl_multi_timeout(multi, &curlTimeout);
        const auto untilHook =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextWaitHook() - Clock::now()).count();
        long wait = std::max<long>(0, long(untilHook));
        if (curlTimeout >= 0)
            wait = std::min(wait, curlTimeout);
        if (LaneSet::inLane())
            LaneSet::waitOn(multi, curlTimeout >= 0 ? curlTimeout : long(kHookInterval.count()));
        else if (wait > 0)
            curl_multi_poll(multi, nullptr, 0, int(wait), nullptr);
    }
}

void CurlDriver::driveToEnd()
{
    drive([] { return false; });
}

bool CurlDriver::deadReusedConnection() const
{
    if (op.cancelled || op.callbackFailed || op.connectsMade != 0 || op.started || op.bytesIn != 0 || op.readCalled)
        return false;
    if (op.responseCode == 421)
        return true;
    return op.result != CURLE_OK && isConnectionFailure(op.result);
}

long CurlDriver::command(const QByteArray& cmd)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        // SFTP: a "*" would hide a failure entirely, so each command goes alone and unmarked.
        prepare(sftp ? baseUrl() : baseUrl() + "%2F", Operation::Mode::Command);
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        setQuotes({sftp ? cmd : '*' + cmd});
        if (!start())
            return 0;
        driveToEnd();
        if (!deadReusedConnection())
            break;
    }
    if (sftp && op.result == CURLE_QUOTE_ERROR) {
        op.result = CURLE_OK;
        op.responseCode = 550;
        return op.responseCode;
    }
    if (op.failed())
        return 0;
    if (sftp)
        op.responseCode = 250;
    return op.responseCode;
}

QByteArray CurlDriver::lastReply(const char* code) const
{
    for (auto it = op.replyLines.rbegin(); it != op.replyLines.rend(); ++it) {
        if (it->startsWith(code))
            return *it;
    }
    return {};
}

} // namespace larkspan::inet
