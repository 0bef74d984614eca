// Throughput of the FTP transport (session/wininet.h) next to the curl and lftp command line
// tools, all on the same 1 GiB file on a vsftpd on loopback, in passive mode; then many small
// operations in a row against pyftpdlib, where a transfer that waits on a lost timer shows up as
// an operation taking more than half a second.
//
// Ends with one line: RESULT download_ratio=X upload_ratio=Y slow_ops=N
// (ratios: this layer's MB/s over curl's, best of the runs of each).

#include "benchtools.h"
#include "session/wininet.h"
#include "support/ftpservers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <unistd.h>

using namespace larkspan::bench;
using namespace larkspan::test;

namespace
{

// Measures one transport twice: for bulk speed, by timing whole transfers of one file through this
// layer and two outside tools, and for stalls, by timing a thousand downloads and a thousand
// listings one by one. The two transfer functions return nanoseconds or -1, and main feeds these
// to one Best per tool and direction, from which the printed rates and ratios come. Each transfer
// logs in on its own Connection, while smallOperations keeps one Connection for its whole run and
// returns a count. The two parts run one after the other, each with its own server.
constexpr qint64 kBigSize = 1024LL * 1024 * 1024;
constexpr int kRuns = 5;
constexpr DWORD kBlock = 1024;
constexpr int kSmallOps = 1000;
constexpr qint64 kSmallSize = 10 * 1024;
constexpr qint64 kSlowOpNs = 500'000'000;

// Owns both handles of one login and closes them when it leaves scope, so the early returns in the
// functions below need no cleanup. Call connect once per object: a second call would overwrite the
// handles without closing them.
struct Connection
{
    HINTERNET open = nullptr;
    HINTERNET connection = nullptr;
    bool connect(quint16 port, const QByteArray& user, const QByteArray& password, bool passive)
    {
        open = InternetOpenA("bench", INTERNET_OPEN_TYPE_DIRECT, "", "", INTERNET_FLAG_NO_CACHE_WRITE);
        connection = InternetConnectA(open,
                                      "127.0.0.1",
                                      port,
                                      user,
                                      password,
                                      INTERNET_SERVICE_FTP,
                                      passive ? INTERNET_FLAG_PASSIVE : INTERNET_FLAG_EXISTING_CONNECT,
                                      0);
        return connection != nullptr;
    }
    ~Connection()
    {
        InternetCloseHandle(connection);
        InternetCloseHandle(open);
    }
};

/// Nanoseconds to log in and download `path` in 1024-byte blocks (data discarded); -1 on failure.
qint64
layerDownload(quint16 port, const QByteArray& user, const QByteArray& password, const QByteArray& path, qint64 expected)
{
    QElapsedTimer timer;
    timer.start();
    // Logging in counts, since the timer already runs, but logging out does not: the destructor
    // closes the connection after the time has been taken.
    Connection c;
    if (!c.connect(port, user, password, true))
        return -1;
    HINTERNET file = FtpOpenFileA(c.connection, path, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    if (!file)
        return -1;
    char buffer[kBlock];
    qint64 total = 0;
    bool ok = true;
    // The bound allows for full blocks, one empty read that marks the end, and one spare: for 1
    // GiB that is 1,048,576 + 2 = 1,048,578 reads. A transfer that does not report its end
    // therefore stops here instead of looping forever.
    for (qint64 i = 0; i <= expected / kBlock + 1; ++i) {
        DWORD n = 0;
        ok = InternetReadFile(file, buffer, kBlock, &n);
        if (!ok || n == 0)
            break;
        total += n;
    }
    InternetCloseHandle(file);
    const qint64 ns = timer.nsecsElapsed();
    // An early end of data looks like a normal one to the loop, with ok still true, so only the
    // byte count tells a cut-off download from a complete one.
    return ok && total == expected ? ns : -1;
}

/// Nanoseconds to log in and upload the local file `source` in 1024-byte blocks; -1 on failure.
qint64 layerUpload(
    quint16 port, const QByteArray& user, const QByteArray& password, const QString& source, const QByteArray& path)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return -1;
    QElapsedTimer timer;
    timer.start();
    Connection c;
    if (!c.connect(port, user, password, true))
        return -1;
    HINTERNET file = FtpOpenFileA(c.connection, path, GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0);
    if (!file)
        return -1;
    std::vector<char> chunk(64 * 1024);
    bool ok = true;
    // 16,384 full chunks make 1 GiB; the two extra turns leave room for the read that finds the
    // end of the file, plus one spare.
    for (qint64 reads = 0; ok && reads < kBigSize / qint64(chunk.size()) + 2; ++reads) {
        const qint64 got = in.read(chunk.data(), qint64(chunk.size()));
        if (got <= 0)
            break;
        // A chunk that is not a multiple of 1024 ends in a short write: 2500 bytes go out as 1024,
        // 1024 and 452.
        for (qint64 offset = 0; ok && offset < got; offset += kBlock) {
            DWORD written = 0;
            ok =
                InternetWriteFile(file, chunk.data() + offset, DWORD(std::min<qint64>(kBlock, got - offset)), &written);
        }
    }
    // The close stands left of && so that it runs even after a failed write, and its own failure
    // makes the upload count as failed. The time is read afterwards and so includes it.
    ok = InternetCloseHandle(file) && ok;
    const qint64 ns = timer.nsecsElapsed();
    return ok ? ns : -1;
}

/// Many small operations in a row; returns how many took longer than half a second.
int smallOperations(const PyFtpServer& ftp, bool passive)
{
    Connection c;
    if (!c.connect(ftp.port(), ftp.user(), ftp.password(), passive)) {
        std::printf("  cannot connect to pyftpdlib\n");
        // Counts all 2000 planned operations as bad, so a failed login cannot pass for a run
        // without slow operations.
        return kSmallOps * 2;
    }
    int slow = 0;
    int failed = 0;
    qint64 worstNs = 0;
    QElapsedTimer total;
    total.start();
    char buffer[kBlock];
    for (int i = 0; i < kSmallOps; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QByteArray path = "/files/f" + QByteArray::number(i) + ".bin";
        HINTERNET file = FtpOpenFileA(c.connection, path, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
        qint64 got = 0;
        bool ok = file != nullptr;
        // A 10 KiB file needs ten full reads and one empty one; the limit of 100 ends a transfer
        // that does not report its end.
        for (int r = 0; ok && r < 100; ++r) {
            DWORD n = 0;
            ok = InternetReadFile(file, buffer, kBlock, &n);
            if (n == 0)
                break;
            got += n;
        }
        InternetCloseHandle(file);
        const qint64 ns = timer.nsecsElapsed();
        worstNs = std::max(worstNs, ns);
        if (!ok || got != kSmallSize)
            ++failed;
        // Independent of the check above: a download that fails after 0.6 s adds one to both
        // counters.
        if (ns > kSlowOpNs)
            ++slow;
    }
    const qint64 downloadsNs = total.nsecsElapsed();
    total.restart();
    for (int i = 0; i < kSmallOps; ++i) {
        QElapsedTimer timer;
        timer.start();
        WIN32_FIND_DATAA data;
        HINTERNET find = FtpFindFirstFileA(c.connection, "/list/*.*", &data, 0, 0);
        // The first call already delivers an entry, so the count starts at 1 and 19 successful
        // calls of InternetFindNextFileA bring it to the 20 expected below. The limit of 1000 ends
        // a listing that would otherwise go on without end.
        int entries = find ? 1 : 0;
        while (find && entries < 1000 && InternetFindNextFileA(find, &data))
            ++entries;
        InternetCloseHandle(find);
        const qint64 ns = timer.nsecsElapsed();
        worstNs = std::max(worstNs, ns);
        if (entries != 20)
            ++failed;
        if (ns > kSlowOpNs)
            ++slow;
    }
    const qint64 listingsNs = total.nsecsElapsed();
    std::printf("  %s: %d downloads of 10 KiB in %.2f s, %d listings of 20 entries in %.2f s, "
                "slowest %.1f ms, over 0.5 s: %d, failed: %d\n",
                passive ? "passive" : "active ",
                kSmallOps,
                double(downloadsNs) / 1e9,
                kSmallOps,
                double(listingsNs) / 1e9,
                double(worstNs) / 1e6,
                slow,
                failed);
    // Failures are added in, so slow_ops in the result line is zero only if every operation was
    // both quick and complete.
    return slow + failed;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QString curl = QStandardPaths::findExecutable("curl");
    const QString lftp = QStandardPaths::findExecutable("lftp");

    // --- 1 GiB through this layer, curl and lftp, on vsftpd ------------------------------
    Best layerDown, curlDown, lftpDown, layerUp, curlUp, lftpUp;
    {
        VsftpdServer vsftpd;
        if (!vsftpd.start()) {
            std::printf("vsftpd did not start\n");
            return 1;
        }
        const QString big = vsftpd.root() + "/big.bin";
        std::printf("Writing a 1 GiB file for vsftpd...\n");
        if (!writeFile(big, kBigSize)) {
            QFile::remove(big);
            std::printf("cannot write %s\n", qPrintable(big));
            return 1;
        }
        const quint16 port = vsftpd.port();
        const QByteArray user = vsftpd.user();
        const QByteArray password = vsftpd.password();
        const QString url = QStringLiteral("ftp://127.0.0.1:%1/").arg(port);
        const QString login = QString::fromUtf8(user + ':' + password);
        const QString uploaded = vsftpd.uploadDir() + "/up.bin";

        // Each tool in turn, the order rotated from run to run, every transfer starting with no
        // dirty data waiting to be written back (vsftpd writes uploads to disk).
        const std::function<void()> transfers[] = {
            [&] { layerDown.add(layerDownload(port, user, password, "/big.bin", kBigSize)); },
            [&] {
                if (!curl.isEmpty())
                    curlDown.add(
                        runTool(curl, {"-s", "-S", "--ftp-pasv", "-u", login, "-o", "/dev/null", url + "big.bin"}));
            },
            [&] {
                if (!lftp.isEmpty())
                    lftpDown.add(runTool(lftp, {"-c", lftpScript(port, user, password, "cat /big.bin")}));
            },
            [&] { layerUp.add(layerUpload(port, user, password, big, "/upload/up.bin")); },
            [&] {
                if (!curl.isEmpty())
                    curlUp.add(
                        runTool(curl, {"-s", "-S", "--ftp-pasv", "-u", login, "-T", big, url + "upload/up.bin"}));
            },
            [&] {
                if (!lftp.isEmpty())
                    lftpUp.add(
                        runTool(lftp, {"-c", lftpScript(port, user, password, "put " + big + " -o /upload/up.bin")}));
            },
        };
        for (int run = 0; run < kRuns; ++run) {
            for (int direction = 0; direction < 2; ++direction) {
                for (int i = 0; i < 3; ++i) {
                    ::sync();
                    // Relies on the array's order: three downloads, then three uploads, each as
                    // layer, curl, lftp. In run 1 the downloads go 1, 2, 0 and the uploads 4, 5,
                    // 3, so the tools take turns at going first.
                    transfers[direction * 3 + (run + i) % 3]();
                    // Each upload thus creates a new file instead of overwriting the last one;
                    // after a download there is nothing to remove.
                    QFile::remove(uploaded);
                }
            }
        }
        QFile::remove(big);
        vsftpd.stop();
    }
    std::printf("1 GiB over loopback, vsftpd, passive, best of %d (MB/s):\n", kRuns);
    std::printf("  download: larkspan %8.1f   curl %8.1f   lftp %8.1f\n",
                layerDown.mbps(kBigSize),
                curlDown.mbps(kBigSize),
                lftpDown.mbps(kBigSize));
    std::printf("  upload:   larkspan %8.1f   curl %8.1f   lftp %8.1f\n",
                layerUp.mbps(kBigSize),
                curlUp.mbps(kBigSize),
                lftpUp.mbps(kBigSize));
    // Without a curl time, as when curl was not found, there is nothing to divide by, and the
    // ratio is reported as 0.
    const double downloadRatio = curlDown.ns > 0 ? layerDown.mbps(kBigSize) / curlDown.mbps(kBigSize) : 0.0;
    const double uploadRatio = curlUp.ns > 0 ? layerUp.mbps(kBigSize) / curlUp.mbps(kBigSize) : 0.0;
    std::printf("  ratio to curl: download %.2f, upload %.2f\n", downloadRatio, uploadRatio);

    // --- many small operations on pyftpdlib ---------------------------------------------
    int slowOps = 0;
    {
        PyFtpServer ftp;
        if (!ftp.start()) {
            std::printf("pyftpdlib did not start\n");
            return 1;
        }
        for (int i = 0; i < kSmallOps; ++i)
            writeFile(ftp.root() + "/files/f" + QString::number(i) + ".bin", kSmallSize, quint32(i));
        // The sizes run from 0 to 19 bytes, and the number of files must match the 20 that
        // smallOperations expects.
        for (int i = 0; i < 20; ++i)
            writeFile(ftp.root() + "/list/entry" + QString::number(i) + ".txt", i);
        std::printf("pyftpdlib, one session each, operations over 0.5 s counted:\n");
        slowOps += smallOperations(ftp, true);
        slowOps += smallOperations(ftp, false);
        ftp.stop();
    }

    std::printf("RESULT download_ratio=%.2f upload_ratio=%.2f slow_ops=%d\n", downloadRatio, uploadRatio, slowOps);
    return 0;
}
