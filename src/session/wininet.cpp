#include "session/wininet.h"

#include "session/ftplisting.h"

#include <QDate>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <sys/select.h>

// How the transport works
//
// A connection handle owns one libcurl easy handle and one multi handle; the multi handle's
// connection cache holds the one FTP control connection, which every operation reuses. Every
// operation resets the easy handle, sets its options, adds it to the multi handle and drives
// perform/poll until it is done (or, for an open file, until the caller has what it asked for).
// curl_easy_perform is never used: mixing it in opens a second control connection.
//
// Paths go into URLs as "ftp://host:port/%2F" + escaped segments with CURLFTPMETHOD_NOCWD, so
// curl sends them as absolute arguments of RETR/STOR/LIST/MLSD and never sends CWD of its own.
// Other commands go as "*CMD path" quotes on the root URL with NOBODY, judged by their reply
// code (the '*' keeps curl from dropping the connection when the server refuses).

namespace
{

using Clock = std::chrono::steady_clock;

constexpr auto kHookInterval = std::chrono::milliseconds(50);
constexpr std::size_t kReadBufferCapacity = 1024 * 1024; // downloads pause once this much is waiting
constexpr std::size_t kWriteQueueCapacity = 256 * 1024;  // uploads hand blocks to curl once this much is queued
constexpr std::size_t kCompactThreshold = 256 * 1024;    // read offset at which the buffer is compacted
constexpr std::size_t kListingLimit = 256u * 1024 * 1024;
constexpr std::size_t kMaxReplyLines = 4096;
constexpr long kDownloadBufferSize = 256 * 1024;
// "Reuse as long as it lives": curl's default maximum idle age (118 s) replaced by 30 days.
constexpr long kForeverSeconds = 30L * 24 * 3600;
// Immediate re-performs when curl reports no socket to wait on for a running, unpaused transfer.
constexpr int kMaxKicks = 3;

InternetSettings g_settings;
InternetWaitHook g_hook;
Clock::time_point g_nextHook;

enum class Kind
{
    Session,
    Connection,
    Find,
    File
};

} // namespace

struct InternetHandle
{
    explicit InternetHandle(Kind k) : kind(k)
    {
    }
    virtual ~InternetHandle() = default;
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;

    const Kind kind;
    int busy = 0;              ///< operations of this handle in progress (the wait hook may re-enter)
    bool closePending = false; ///< closed while busy: destroyed when the operation returns
};

namespace
{

// Live handles with a serial number, so that a stale or foreign pointer is refused instead of
// used, and a handle destroyed during the wait hook is not touched again.
std::map<InternetHandle*, std::uint64_t> g_handles;
std::uint64_t g_nextSerial = 1;

bool isLive(InternetHandle* h)
{
    return h && g_handles.count(h) != 0;
}

template <typename T> T* liveAs(HINTERNET h, Kind kind)
{
    if (!isLive(h) || h->kind != kind || h->closePending)
        return nullptr;
    return static_cast<T*>(h);
}

HINTERNET registerHandle(std::unique_ptr<InternetHandle> h)
{
    InternetHandle* p = h.release();
    g_handles[p] = g_nextSerial++;
    return p;
}

void destroyHandle(InternetHandle* h);

/// Marks a handle busy for the duration of an operation; a close requested meanwhile (from the
/// wait hook) happens when the outermost operation returns.
class BusyGuard
{
public:
    explicit BusyGuard(InternetHandle* h) : m_handle(h), m_serial(g_handles.at(h))
    {
        ++h->busy;
    }
    ~BusyGuard()
    {
        auto it = g_handles.find(m_handle);
        if (it == g_handles.end() || it->second != m_serial)
            return; // already destroyed
        if (--m_handle->busy == 0 && m_handle->closePending)
            destroyHandle(m_handle);
    }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    InternetHandle* m_handle;
    std::uint64_t m_serial;
};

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

struct SlistDeleter
{
    void operator()(curl_slist* l) const
    {
        curl_slist_free_all(l);
    }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void ensureCurlInitialised()
{
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

/// Calls the wait hook when it is due; false when it asks to cancel (an exception counts as that).
bool waitHookAllows()
{
    const auto now = Clock::now();
    if (now < g_nextHook)
        return true;
    g_nextHook = now + kHookInterval;
    if (!g_hook)
        return true;
    InternetWaitHook hook = g_hook; // the hook may replace itself
    try {
        return hook();
    } catch (...) {
        return false;
    }
}

/// Starts the hook's interval afresh at the beginning of an operation.
void restartHookInterval()
{
    const auto next = Clock::now() + kHookInterval;
    if (g_nextHook < next)
        g_nextHook = next;
}

// ---------------------------------------------------------------------------------------------

/// The state of the one operation in progress on a connection's easy handle. The libcurl
/// callbacks only touch this, never throw, and report an internal failure by `callbackFailed`.
struct Operation
{
    enum class Mode
    {
        Command,
        Listing,
        Download,
        Upload
    };

    Mode mode = Mode::Command;
    bool running = false;   ///< in the multi handle
    bool cancelled = false; ///< ended by the wait hook or a close
    bool callbackFailed = false;
    CURLcode result = CURLE_OK;
    long responseCode = 0;
    long connectsMade = 0; ///< new control connections this operation opened (0: reused)
    bool started = false;  ///< the server answered 125/150 to the transfer command
    std::vector<QByteArray> replyLines;

    // Incoming data (listing, download).
    std::vector<char> in;
    std::size_t inHead = 0;
    std::size_t pauseAt = kReadBufferCapacity;
    bool writePaused = false;
    std::uint64_t bytesIn = 0;

    // Outgoing data (upload).
    std::vector<char> out;
    std::size_t outHead = 0;
    bool outClosed = false;
    bool readPaused = false;
    bool readCalled = false;

    std::size_t inFill() const
    {
        return in.size() - inHead;
    }
    std::size_t outFill() const
    {
        return out.size() - outHead;
    }
    bool paused() const
    {
        return writePaused || readPaused;
    }
    bool failed() const
    {
        return cancelled || callbackFailed || result != CURLE_OK;
    }
    void appendIn(const char* p, std::size_t n)
    {
        if (inHead == in.size()) {
            in.clear();
            inHead = 0;
        } else if (inHead >= kCompactThreshold) {
            in.erase(in.begin(), in.begin() + std::ptrdiff_t(inHead));
            inHead = 0;
        }
        in.insert(in.end(), p, p + n);
    }
    void takeIn(char* dest, std::size_t n)
    {
        std::memcpy(dest, in.data() + inHead, n);
        inHead += n;
    }
};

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
    try {
        if (op->mode == Operation::Mode::Download) {
            // Pause only once the buffer is full: pausing whenever the offered chunk would not
            // fit deadlocks when the chunk size nears the buffer size.
            if (op->inFill() >= op->pauseAt) {
                op->writePaused = true;
                return CURL_WRITEFUNC_PAUSE;
            }
        } else if (op->mode == Operation::Mode::Listing) {
            if (op->inFill() + len > kListingLimit)
                return 0; // ends the transfer with CURLE_WRITE_ERROR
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

size_t onRead(char* dest, size_t size, size_t count, void* user) noexcept
{
    auto* op = static_cast<Operation*>(user);
    op->readCalled = true;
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
        return true;
    default:
        return false;
    }
}

DWORD g_lastError = ERROR_SUCCESS;

bool fail(DWORD error)
{
    g_lastError = error;
    return false;
}

std::nullptr_t failNull(DWORD error)
{
    g_lastError = error;
    return nullptr;
}

bool succeed()
{
    g_lastError = ERROR_SUCCESS;
    return true;
}

/// The reason code for a finished operation that failed.
DWORD errorOf(const Operation& op)
{
    if (op.cancelled)
        return ERROR_INTERNET_OPERATION_CANCELLED;
    if (op.callbackFailed)
        return ERROR_INTERNET_INTERNAL_ERROR;
    // Once the server accepted a transfer (125/150), any failure but a timeout means it broke off
    // (in active mode curl reports a server that connected, sent and aborted before curl
    // accepted as a failed accept).
    if (op.started && op.result != CURLE_OK && op.result != CURLE_OPERATION_TIMEDOUT)
        return ERROR_INTERNET_CONNECTION_ABORTED;
    switch (op.result) {
    case CURLE_OK:
        return op.responseCode >= 400 ? ERROR_INTERNET_EXTENDED_ERROR : ERROR_SUCCESS;
    case CURLE_LOGIN_DENIED:
        return ERROR_INTERNET_LOGIN_FAILURE;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_CANT_GET_HOST:
        return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_FTP_ACCEPT_TIMEOUT:
        return ERROR_INTERNET_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CERTPROBLEM:
        return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_UPLOAD_FAILED:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_QUOTE_ERROR:
    case CURLE_FTP_COULDNT_USE_REST:
        return ERROR_INTERNET_EXTENDED_ERROR;
    default:
        return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

// ---------------------------------------------------------------------------------------------

struct FileHandle;

struct SessionHandle : InternetHandle
{
    SessionHandle() : InternetHandle(Kind::Session)
    {
    }
    QByteArray agent;
    std::vector<InternetHandle*> connections;
};

struct ConnectionHandle : InternetHandle
{
    ConnectionHandle() : InternetHandle(Kind::Connection)
    {
    }
    ~ConnectionHandle() override
    {
        if (multi && easy && op.running)
            curl_multi_remove_handle(multi, easy);
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
    }

    SessionHandle* session = nullptr;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    QByteArray host;
    std::uint16_t port = 21;
    QByteArray user;
    QByteArray password;
    bool passive = true;
    bool secure = false;
    bool mlsd = false; ///< decided once at login from FEAT
    FileHandle* openFile = nullptr;
    bool cancelRequested = false;
    Operation op;
    Slist quotes;
    char errorText[CURL_ERROR_SIZE] = {};

    QByteArray baseUrl() const
    {
        QByteArray h = host;
        if (h.contains(':'))
            h = '[' + h + ']';
        return "ftp://" + h + ':' + QByteArray::number(port) + '/';
    }

    QByteArray escapeSegment(const QByteArray& segment) const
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

    /// URL of an absolute path; `folder` adds the trailing "/" that makes curl list it.
    /// Empty for a path that cannot be addressed (not absolute, a file name missing).
    QByteArray urlFor(const QByteArray& path, bool folder) const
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
        QByteArray url = baseUrl() + "%2F";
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

    /// Resets the easy handle and sets what every operation needs.
    void prepare(const QByteArray& url, Operation::Mode mode)
    {
        op = Operation{};
        op.mode = mode;
        quotes.reset();
        errorText[0] = '\0';
        const InternetSettings& s = g_settings;
        curl_easy_reset(easy);
        curl_easy_setopt(easy, CURLOPT_URL, url.constData());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
        curl_easy_setopt(easy, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, password.constData());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(1, s.connectTimeoutMs)));
        curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(std::max(1, (s.responseTimeoutMs + 999) / 1000)));
        curl_easy_setopt(easy, CURLOPT_ACCEPTTIMEOUT_MS, long(std::max(1, s.responseTimeoutMs)));
        curl_easy_setopt(easy,
                         CURLOPT_MAXAGE_CONN,
                         s.maxConnectionAgeSeconds > 0 ? long(s.maxConnectionAgeSeconds) : kForeverSeconds);
        curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &op);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onData);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &op);
        if (!passive)
            curl_easy_setopt(easy, CURLOPT_FTPPORT, "-");
        if (secure) {
            curl_easy_setopt(easy, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
            curl_easy_setopt(easy, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
            if (!s.caFile.isEmpty())
                curl_easy_setopt(easy, CURLOPT_CAINFO, s.caFile.constData());
        }
        if (mode == Operation::Mode::Listing || mode == Operation::Mode::Download || mode == Operation::Mode::Upload) {
            // A transfer that moves no data for the stall time fails (curl ends it a few
            // seconds after that; a paused transfer does not count as stalled).
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(std::max(1, s.stallTimeoutSeconds)));
        }
    }

    /// Sets a quote list (commands sent after login, before any transfer).
    void setQuotes(const QList<QByteArray>& commands)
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

    bool start()
    {
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
            op.result = CURLE_FAILED_INIT;
            return false;
        }
        op.running = true;
        return true;
    }

    void finish(CURLcode result)
    {
        op.result = result;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &op.responseCode);
        curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &op.connectsMade);
        curl_multi_remove_handle(multi, easy);
        op.running = false;
    }

    /// Ends the transfer in progress at once. curl closes the control connection (it sends no
    /// ABOR); the next operation reconnects and logs in again.
    void abortTransfer()
    {
        if (!op.running)
            return;
        curl_multi_remove_handle(multi, easy);
        op.running = false;
        op.cancelled = true;
        op.result = CURLE_ABORTED_BY_CALLBACK;
        op.writePaused = op.readPaused = false;
    }

    /// Lets a transfer paused by one of the callbacks go on.
    bool resume()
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

    void collectDone()
    {
        int queued = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
            if (m->msg == CURLMSG_DONE && m->easy_handle == easy && op.running)
                finish(m->data.result);
        }
    }

    /// Drives the operation until it is done or `until` holds. Calls the wait hook about every
    /// 50 ms; the hook (or a close requested from it) cancels the transfer.
    template <typename Until> void drive(Until until)
    {
        int kicks = 0;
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
                std::chrono::duration_cast<std::chrono::milliseconds>(g_nextHook - Clock::now()).count();
            long wait = std::max<long>(0, long(untilHook));
            if (curlTimeout >= 0)
                wait = std::min(wait, curlTimeout);
            if (wait > 0)
                curl_multi_poll(multi, nullptr, 0, int(wait), nullptr);
        }
    }

    void driveToEnd()
    {
        drive([] { return false; });
    }

    /// Whether a failed operation ran on a reused control connection that turned out dead
    /// (the server closed it while idle) before anything was transferred: then one retry on a
    /// new connection is safe and makes the server's idle timeout invisible.
    bool deadReusedConnection() const
    {
        if (op.cancelled || op.callbackFailed || op.connectsMade != 0 || op.started || op.bytesIn != 0 || op.readCalled)
            return false;
        if (op.responseCode == 421)
            return true;
        return op.result != CURLE_OK && isConnectionFailure(op.result);
    }

    /// Sends one command as a "*" quote; the reply code, or 0 when no reply came.
    long command(const QByteArray& cmd)
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            prepare(baseUrl() + "%2F", Operation::Mode::Command);
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
            setQuotes({'*' + cmd});
            if (!start())
                return 0;
            driveToEnd();
            if (!deadReusedConnection())
                break;
        }
        if (op.failed())
            return 0;
        return op.responseCode;
    }

    /// The last reply line with the given code.
    QByteArray lastReply(const char* code) const
    {
        for (auto it = op.replyLines.rbegin(); it != op.replyLines.rend(); ++it) {
            if (it->startsWith(code))
                return *it;
        }
        return {};
    }
};

struct FindHandle : InternetHandle
{
    FindHandle() : InternetHandle(Kind::Find)
    {
    }
    std::vector<WIN32_FIND_DATAA> entries;
    std::size_t next = 0;
};

struct FileHandle : InternetHandle
{
    FileHandle() : InternetHandle(Kind::File)
    {
    }
    ConnectionHandle* connection = nullptr;
    bool writing = false;
};

bool busyOrTransferring(ConnectionHandle* c)
{
    return c->busy > 0 || c->openFile != nullptr;
}

/// Makes the operation in progress on (or under) a handle end at the next turn of its loop.
void requestCancel(InternetHandle* h)
{
    if (h->kind == Kind::Connection) {
        static_cast<ConnectionHandle*>(h)->cancelRequested = true;
    } else if (h->kind == Kind::File) {
        ConnectionHandle* c = static_cast<FileHandle*>(h)->connection;
        if (c)
            c->cancelRequested = true;
    }
}

/// Ends a file's transfer (aborting it when unfinished) and frees its connection for other work.
void detachFile(FileHandle* f)
{
    ConnectionHandle* c = f->connection;
    f->connection = nullptr;
    if (!c || !isLive(c) || c->openFile != f)
        return;
    c->abortTransfer();
    c->openFile = nullptr;
    c->cancelRequested = false;
}

/// Frees a handle and everything under it. A handle whose operation is still running (the
/// close came from the wait hook) is freed when that operation returns.
void destroyHandle(InternetHandle* h)
{
    if (!isLive(h))
        return;
    if (h->busy > 0) {
        h->closePending = true;
        requestCancel(h);
        return;
    }
    switch (h->kind) {
    case Kind::Session: {
        auto* s = static_cast<SessionHandle*>(h);
        const std::vector<InternetHandle*> connections = std::move(s->connections);
        s->connections.clear();
        for (InternetHandle* c : connections) {
            if (isLive(c))
                static_cast<ConnectionHandle*>(c)->session = nullptr;
            destroyHandle(c);
        }
        break;
    }
    case Kind::Connection: {
        auto* c = static_cast<ConnectionHandle*>(h);
        if (FileHandle* f = c->openFile) {
            detachFile(f);
            destroyHandle(f);
        }
        if (c->session && isLive(c->session)) {
            auto& list = c->session->connections;
            list.erase(std::remove(list.begin(), list.end(), h), list.end());
        }
        break;
    }
    case Kind::File:
        detachFile(static_cast<FileHandle*>(h));
        break;
    case Kind::Find:
        break;
    }
    g_handles.erase(h);
    delete h;
}

/// Reads a listing in full into `entries` (those whose names match `mask`). ERROR_SUCCESS, or
/// why the folder could not be listed (missing, refused, connection failure).
DWORD fetchListing(ConnectionHandle* c,
                   const QByteArray& folder,
                   std::vector<WIN32_FIND_DATAA>& entries,
                   const QByteArray& mask)
{
    const QByteArray url = c->urlFor(folder, true);
    if (url.isEmpty())
        return ERROR_INVALID_PARAMETER;
    if (!c->mlsd) {
        // A LIST of a missing folder can be an empty success (vsftpd); CWD tells.
        QByteArray dir = folder;
        while (dir.size() > 1 && dir.endsWith('/'))
            dir.chop(1);
        const long code = c->command("CWD " + dir);
        if (code == 0)
            return errorOf(c->op);
        if (code < 200 || code > 299)
            return ERROR_INTERNET_EXTENDED_ERROR;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        c->prepare(url, Operation::Mode::Listing);
        if (c->mlsd)
            curl_easy_setopt(c->easy, CURLOPT_CUSTOMREQUEST, "MLSD");
        if (!c->start())
            return ERROR_INTERNET_INTERNAL_ERROR;
        c->driveToEnd();
        if (!c->deadReusedConnection())
            break;
    }
    if (c->op.failed())
        return errorOf(c->op);

    const bool matchAll = mask.isEmpty() || mask == "*" || mask == "*.*";
    const QDate today = QDate::currentDate();
    const char* p = c->op.in.data() + c->op.inHead;
    const char* end = c->op.in.data() + c->op.in.size();
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        const char* lineEnd = nl ? nl : end;
        const QByteArrayView line(p, lineEnd - p);
        WIN32_FIND_DATAA entry;
        const bool ok = c->mlsd ? larkspan::parseMlsdLine(line, entry) : larkspan::parseListLine(line, today, entry);
        if (ok && larkspan::isDeliverableName(entry.cFileName) && (matchAll || wildcardMatch(mask, entry.cFileName)))
            entries.push_back(std::move(entry));
        p = lineEnd + 1;
    }
    c->op.in.clear();
    c->op.in.shrink_to_fit();
    c->op.inHead = 0;
    return ERROR_SUCCESS;
}

/// Finishes an upload: the end of the data goes to curl, and the server's 226 confirms the file.
bool finishUpload(FileHandle* f)
{
    ConnectionHandle* c = f->connection;
    if (!c || !isLive(c) || c->openFile != f)
        return fail(ERROR_INVALID_HANDLE);
    Operation& op = c->op;
    if (!op.running)
        return fail(op.failed() ? errorOf(op) : ERROR_INTERNET_CONNECTION_ABORTED);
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
        return fail(errorOf(op));
    if (op.responseCode != 226 && op.responseCode != 250)
        return fail(ERROR_INTERNET_EXTENDED_ERROR);
    return succeed();
}

/// Ends a call on the reply `code` to its last command: no reply at all fails with the error of
/// the exchange, a reply other than 2xx as the server's refusal.
bool commandResult(const ConnectionHandle* c, long code)
{
    if (code == 0)
        return fail(errorOf(c->op));
    if (code < 200 || code > 299)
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
        return commandResult(c, c->command(QByteArray(verb) + ' ' + path));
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

HINTERNET InternetConnectA(HINTERNET session,
                           const QByteArray& server,
                           std::uint16_t port,
                           const QByteArray& user,
                           const QByteArray& password,
                           DWORD service,
                           DWORD flags,
                           std::uintptr_t)
{
    auto* s = liveAs<SessionHandle>(session, Kind::Session);
    if (!s)
        return failNull(ERROR_INVALID_HANDLE);
    QByteArray host = server;
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    // The host goes into a URL and the login into USER/PASS lines: nothing may change either.
    if (service != INTERNET_SERVICE_FTP || port == 0 || !isValidHost(host) || !larkspan::fitsInOneCommand(user) ||
        !larkspan::fitsInOneCommand(password))
        return failNull(ERROR_INVALID_PARAMETER);
    const bool passive = (flags & INTERNET_FLAG_PASSIVE) != 0;
    const bool secure = (flags & INTERNET_FLAG_SECURE) != 0;
    if (secure && !passive)
        return failNull(ERROR_INVALID_PARAMETER); // TLS with active data connections hangs in libcurl 7.88
    try {
        auto c = std::make_unique<ConnectionHandle>();
        c->session = s;
        c->host = host;
        c->port = port;
        c->user = user.isEmpty() ? QByteArray("anonymous") : user;
        c->password = password;
        c->passive = passive;
        c->secure = secure;
        c->easy = curl_easy_init();
        c->multi = curl_multi_init();
        if (!c->easy || !c->multi)
            return failNull(ERROR_INTERNET_INTERNAL_ERROR);
        ConnectionHandle* raw = c.get();
        HINTERNET h = registerHandle(std::move(c));
        s->connections.push_back(h);

        restartHookInterval();
        DWORD error = ERROR_SUCCESS;
        {
            BusyGuard guard(h);
            // Login (USER, PASS, PWD) and FEAT on a fresh control connection.
            raw->prepare(raw->baseUrl() + "%2F", Operation::Mode::Command);
            curl_easy_setopt(raw->easy, CURLOPT_NOBODY, 1L);
            raw->setQuotes({"*FEAT"});
            if (!raw->start())
                error = ERROR_INTERNET_INTERNAL_ERROR;
            else
                raw->driveToEnd();
            if (raw->closePending)
                error = ERROR_INTERNET_OPERATION_CANCELLED;
            else if (raw->op.failed())
                error = errorOf(raw->op);
            if (error == ERROR_SUCCESS) {
                // MLSD when FEAT lists MLST; decided once for the session.
                bool inFeat = false;
                for (const QByteArray& line : raw->op.replyLines) {
                    if (line.startsWith("211-"))
                        inFeat = true;
                    else if (inFeat && line.trimmed().toUpper().startsWith("MLST"))
                        raw->mlsd = true;
                }
            }
        }
        if (error != ERROR_SUCCESS) {
            destroyHandle(h);
            return failNull(error);
        }
        succeed();
        return h;
    } catch (...) {
        return failNull(ERROR_INTERNET_INTERNAL_ERROR);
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
    return pathCommand(connection, "CWD", path);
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
        // RNFR alone first: in one quote list curl would send RNTO even after RNFR failed.
        const long code = c->command("RNFR " + oldPath);
        if (code == 0)
            return fail(errorOf(c->op));
        if (code != 350)
            return fail(ERROR_INTERNET_EXTENDED_ERROR);
        return commandResult(c, c->command("RNTO " + newPath));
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
    auto* c = liveAs<ConnectionHandle>(connection, Kind::Connection);
    if (!c)
        return failNull(ERROR_INVALID_HANDLE);
    if (busyOrTransferring(c))
        return failNull(ERROR_FTP_TRANSFER_IN_PROGRESS);
    const bool reading = access == GENERIC_READ;
    const bool writing = access == GENERIC_WRITE;
    if (!reading && !writing)
        return failNull(ERROR_INVALID_PARAMETER);
    try {
        const QByteArray url = c->urlFor(path, false);
        if (url.isEmpty())
            return failNull(ERROR_INVALID_PARAMETER);
        BusyGuard guard(c);
        restartHookInterval();
        for (int attempt = 0; attempt < 2; ++attempt) {
            c->prepare(url, reading ? Operation::Mode::Download : Operation::Mode::Upload);
            if ((flags & 3) == FTP_TRANSFER_TYPE_ASCII)
                curl_easy_setopt(c->easy, CURLOPT_TRANSFERTEXT, 1L);
            if (reading) {
                curl_easy_setopt(c->easy, CURLOPT_BUFFERSIZE, kDownloadBufferSize);
                c->op.in.reserve(kReadBufferCapacity + std::size_t(kDownloadBufferSize));
            } else {
                curl_easy_setopt(c->easy, CURLOPT_UPLOAD, 1L);
                curl_easy_setopt(c->easy, CURLOPT_UPLOAD_BUFFERSIZE, long(kWriteQueueCapacity));
                curl_easy_setopt(c->easy, CURLOPT_READFUNCTION, &onRead);
                curl_easy_setopt(c->easy, CURLOPT_READDATA, &c->op);
                c->op.out.reserve(kWriteQueueCapacity + 1024);
            }
            if (!c->start())
                return failNull(ERROR_INTERNET_INTERNAL_ERROR);
            // The server's 125/150 means it accepted the RETR/STOR; a refusal ends the transfer
            // before any data moves.
            Operation& op = c->op;
            c->drive([&op] { return op.started || op.inFill() > 0 || op.readCalled; });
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
    Operation& op = c->op;
    if (!op.running)
        return fail(op.failed() ? errorOf(op) : ERROR_INTERNET_CONNECTION_ABORTED);
    try {
        if (op.outFill() + size > kWriteQueueCapacity) {
            // Hand the queued blocks to curl before taking more.
            while (op.running && op.outFill() > 0) {
                if (!c->resume())
                    break;
                c->drive([&op] { return op.outFill() == 0; });
            }
            if (!op.running)
                return fail(op.failed() ? errorOf(op) : ERROR_INTERNET_CONNECTION_ABORTED);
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
        const DWORD error = g_lastError;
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

DWORD InternetGetLastError()
{
    return g_lastError;
}

void InternetSetWaitHook(InternetWaitHook hook)
{
    g_hook = std::move(hook);
}

void InternetSetSettings(const InternetSettings& settings)
{
    g_settings = settings;
}

InternetSettings InternetGetSettings()
{
    return g_settings;
}
