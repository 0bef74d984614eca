#pragma once

// The libcurl operation driver under the FTP transport: one easy handle and one multi handle per
// connection, the state of the one operation in progress, and the perform/poll loop that runs it.
//
// The multi handle's connection cache holds the one control connection, which every operation
// reuses. Every operation resets the easy handle, sets its options, adds it to the multi handle
// and drives perform/poll until it is done (or, for an open file, until the caller has what it
// asked for). curl_easy_perform is never used: mixing it in opens a second control connection.

#include "session/inethook.h"
#include "session/inetsftp.h"
#include "session/inettls.h"
#include "session/inettypes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace larkspan::inet
{

constexpr std::size_t kReadBufferCapacity = 1024 * 1024; // downloads pause once this much is waiting
constexpr std::size_t kWriteQueueCapacity = 1024 * 1024; // uploads hand blocks to curl once this much is queued
constexpr long kDownloadBufferSize = 256 * 1024;         // curl's receive buffer (FTP, listings)
// SFTP download: curl's receive buffer, which libssh2 1.10 reads ahead four times over: 4 MiB of
// read requests in flight (with 256 KiB, 1 MiB in flight, a 200 MB download over a 50 ms round trip
// took twice as long).
constexpr long kSftpReadSize = 1024 * 1024;

/// The transport's settings in use.
const InternetSettings& settings();
void setSettings(const InternetSettings& s);
/// curl_global_init, once per process.
void ensureCurlInitialised();

/// Whether `code` means the control connection failed (dead, closed or never made).
bool isConnectionFailure(CURLcode code);

/// Whether libcurl takes `path` into an FTP URL: it refuses one that holds a control character
/// (below 0x20) even when percent-encoded (an SFTP URL takes it). Such a name is reached through
/// commands only.
bool urlCanHold(QByteArrayView path);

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
    /// When the server last gave or took data, or the latest wait for it began.
    std::chrono::steady_clock::time_point lastActivity;

    // Incoming data (listing, download). A listing is handed to `onListingLine` one line at a
    // time as it arrives (without its LF), so that only its last, incomplete line is kept here.
    std::function<void(QByteArrayView line)> onListingLine;
    bool listingTooLong = false; ///< the listing went past the settings' limit
    std::vector<char> in;
    std::size_t inHead = 0;
    std::size_t pauseAt = kReadBufferCapacity;
    bool writePaused = false;
    std::uint64_t bytesIn = 0;

    // Outgoing data (upload).
    std::vector<char> out;
    std::size_t outHead = 0;
    std::size_t outCapacity = kWriteQueueCapacity; ///< the queue is handed to curl once this full
    bool outClosed = false;
    bool readPaused = false;
    bool readCalled = false;
    /// FTP: the socket opened last in this operation; in an upload, once the data flows, its data
    /// connection (a new control connection is opened before it).
    curl_socket_t dataSocket = CURL_SOCKET_BAD;
    /// Where the transfer starts in the remote file (0: at its beginning). An upload's data
    /// starts there too, so curl's request to seek our data to it needs nothing done.
    std::int64_t offset = 0;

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
    void appendIn(const char* p, std::size_t n);
    /// Listing: hands the complete lines waiting in `in` to onListingLine; with `all`, the last
    /// one too.
    void deliverLines(bool all);
    void takeIn(char* dest, std::size_t n);
};

struct SlistDeleter
{
    void operator()(curl_slist* l) const
    {
        curl_slist_free_all(l);
    }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

/// One connection's libcurl handles, where it connects to, and the operation in progress.
class CurlDriver
{
public:
    CurlDriver() = default;
    ~CurlDriver();
    CurlDriver(const CurlDriver&) = delete;
    CurlDriver& operator=(const CurlDriver&) = delete;

    /// Creates the easy and multi handles; false when libcurl cannot.
    bool init();

    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    QByteArray host;
    std::uint16_t port = 21;
    QByteArray user;
    QByteArray password;
    bool passive = true;
    bool secure = false;          ///< FTP over TLS
    bool implicitTls = false;     ///< with secure: TLS from the first byte (ftps://) instead of AUTH TLS
    QByteArray pinnedCertificate; ///< with secure: the one certificate trusted (DER); empty: the authorities
    bool tlsMax12 = false;        ///< with secure: TLS 1.2 at most (the server breaks off uploads over 1.3)
    TlsCapture tls;               ///< what the handshakes of the operation in progress showed
    QByteArray protection;        ///< how the session is protected: "", "TLS 1.3", "SSH"
    bool sftp = false;            ///< SSH file transfer instead of FTP
    SshHostKeyCheck hostKey;      ///< sftp: the host key trusted and the one last seen
    long sshAuthTypes = 0;        ///< sftp: CURLSSH_AUTH_* of the login that works
    QByteArray sshKeyFile;        ///< sftp: the key file of that login (PUBLICKEY)
    QByteArray currentFolder;     ///< sftp: the folder last opened, the login folder at first
    curl_socket_t sshSocket = CURL_SOCKET_BAD; ///< sftp: the socket of the SSH connection, while open
    bool cancelRequested = false;
    std::uint64_t operations = 0; ///< operations prepared on this connection so far
    Operation op;
    Slist quotes;
    char errorText[CURL_ERROR_SIZE] = {};

    QByteArray baseUrl() const;
    /// URL of an absolute path; `folder` adds the trailing "/" that makes curl list it.
    /// Empty for a path that cannot be addressed (not absolute, a file name missing).
    QByteArray urlFor(const QByteArray& path, bool folder) const;

    /// Resets the easy handle and sets what every operation needs.
    void prepare(const QByteArray& url, Operation::Mode mode);
    /// Sets a quote list (commands sent after login, before any transfer).
    void setQuotes(const QList<QByteArray>& commands);
    /// Sets up incoming data for a download or outgoing data for an upload.
    void prepareDownload();
    void prepareUpload();
    /// Starts the prepared download or upload at byte `offset` of the remote file: a download
    /// skips that many bytes (REST over FTP, a seek over SFTP); an upload appends to a remote file
    /// of that length (APPE over FTP, a write at the offset over SFTP) with the caller's data,
    /// which begins at the offset.
    void startAt(std::int64_t offset);

    bool start();
    /// Closes every connection curl keeps for this session (with new handles): the next
    /// operation connects and logs in again. Only between operations.
    void dropConnections();
    /// Ends the transfer in progress at once. curl closes the control connection (it sends no
    /// ABOR); the next operation reconnects and logs in again.
    void abortTransfer();
    /// Lets a transfer paused by one of the callbacks go on.
    bool resume();
    /// Drives the operation until it is done or `until` holds. Calls the wait hook about every
    /// 50 ms; the hook (or a close requested from it) cancels the transfer.
    void drive(const std::function<bool()>& until);
    void driveToEnd();

    /// Whether a failed operation ran on a reused control connection that turned out dead
    /// (the server closed it while idle) before anything was transferred: then one retry on a
    /// new connection is safe and makes the server's idle timeout invisible.
    bool deadReusedConnection() const;

    /// Sends one command as a quote ("*" before an FTP command, so a refusal keeps the connection);
    /// the reply code, or 0 when no reply came. An SFTP command answers 250 when done and 550
    /// when refused.
    long command(const QByteArray& cmd);
    /// The last reply line with the given code.
    QByteArray lastReply(const char* code) const;

private:
    QByteArray escapeSegment(const QByteArray& segment) const;
    void finish(CURLcode result);
    void collectDone();
};

} // namespace larkspan::inet
