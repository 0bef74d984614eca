// Throughput of the transport (session/wininet.h) over its protected protocols next to the
// command line tools, on the same 1 GiB file in the same run: FTP with explicit TLS against
// vsftpd (with curl), and SFTP against OpenSSH's sshd with a key login (with curl and OpenSSH's
// sftp -b). Best of the runs of each, the tools' order rotated from run to run.
//
// SFTP also runs on the layer with its libcurl SFTP (the transport's sftpEngine off), as it was
// before the program's own SFTP engine. `--sftp` measures SFTP alone.
//
// Also 200 files of 10 KiB down and up over SFTP through the transfer run (as the window runs it,
// one at a time), next to OpenSSH's sftp (as it comes and with -R 128 -B 262144) and rclone copy
// (--transfers 4 and 8).
//
// Ends with one line:
// RESULT ftpes_down_curl=X ftpes_up_curl=X sftp_down_curl=X sftp_up_curl=X sftp_down_openssh=X
//        sftp_up_openssh=X sftp_down_libcurl_layer=X sftp_up_libcurl_layer=X sftp_small=X
// (each: this layer's MB/s over the tool's; the libcurl_layer ones: the layer on libcurl's SFTP
// over OpenSSH's sftp; sftp_small: the best peer's time over the program's, both ways together).

#include "benchtools.h"
#include "session/wininet.h"
#include "support/ftpservers.h"
#include "transfer/progressmeter.h"
#include "transfer/transferrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <unistd.h>

using namespace larkspan::bench;
using namespace larkspan::test;

namespace
{

// Size of the one large file, and also what layerDownload checks its byte count against and what
// ratio() turns times into MB/s with.
constexpr qint64 kBigSize = 1024LL * 1024 * 1024;
// With two tools each leads three or two of the five runs, with four tools the first leads twice,
// and with the five small-file tools each leads exactly once.
constexpr int kRuns = 5;
// Bytes per read or write call on the layer: 1 GiB / 64 KiB gives 16384 full blocks, the figure
// behind the loop bounds below.
constexpr DWORD kBlock = 64 * 1024;
constexpr int kSmallFiles = 200;
constexpr qint64 kSmallSize = 10 * 1024;

/// What a transfer run reports, kept quiet: the run ends with no question asked.
class QuietHost : public larkspan::TransferHost
{
public:
    void logLine(const QString&) override {}
    void logText(const QString&) override {}
    void showMessage(const QString& text, bool warning, const QString&) override
    {
        // Sticky: one warning, or one message that does not start with the completion text, spoils
        // the run, and a later good message does not clear it.
        failed = failed || warning || !text.startsWith(QStringLiteral("Data transfer completed"));
    }
    larkspan::ReplaceDecision askReplace(const larkspan::ReplaceQuestion&) override
    {
        // The target folder is emptied before each run, so a question about an existing file means
        // the setup went wrong. The file is skipped and the run's time is thrown away.
        failed = true;
        return {larkspan::ReplaceAnswer::Skip, true, false, {}};
    }
    void runStarted(std::int64_t) override {}
    void fileStarted(int, int, const larkspan::TransferItem&) override {}
    void progress() override {}
    QString stampedLine(const QString& message) override
    {
        return message;
    }
    void showNow() override {}
    bool pause(int) override
    {
        // Returns without waiting, so a pause the run asks for adds nothing to the measured time.
        return true;
    }
    bool cancelRequested() const override
    {
        return false;
    }
    void setCleaning(bool) override {}
    // Read by runSmallFiles after the run, next to the run's own summary.
    bool failed = false;
};

// Where and how the layer logs in. The defaults mean plain passive FTP; the FTPS section adds
// INTERNET_FLAG_SECURE, and the SFTP section sets its own service with no flags and an empty
// password, as it logs in with a key.
struct Target
{
    quint16 port = 0;
    QByteArray user;
    QByteArray password;
    DWORD service = INTERNET_SERVICE_FTP;
    DWORD flags = INTERNET_FLAG_PASSIVE;
};

// Both handles of one login, tied to a scope so that every early return in the measuring functions
// closes them. Keep it a local that is not copied, since each copy's destructor would close the
// same handles.
struct Connection
{
    HINTERNET open = nullptr;
    HINTERNET connection = nullptr;
    bool connect(const Target& t)
    {
        open = InternetOpenA("bench", INTERNET_OPEN_TYPE_DIRECT, "", "", INTERNET_FLAG_NO_CACHE_WRITE);
        connection = InternetConnectA(open, "127.0.0.1", t.port, t.user, t.password, t.service, t.flags, 0);
        return connection != nullptr;
    }
    ~Connection()
    {
        // The connection was made from the session handle, so it is closed first.
        InternetCloseHandle(connection);
        InternetCloseHandle(open);
    }
};

/// Nanoseconds to log in and download `path` (data discarded); -1 on failure.
qint64 layerDownload(const Target& t, const QByteArray& path)
{
    // Started before the login, because the command line tools also log in within each of their
    // runs.
    QElapsedTimer timer;
    timer.start();
    Connection c;
    if (!c.connect(t))
        return -1;
    HINTERNET file = FtpOpenFileA(c.connection, path, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    if (!file)
        return -1;
    std::vector<char> buffer(kBlock);
    qint64 total = 0;
    bool ok = true;
    // A bound instead of an endless loop: i runs from 0 to 16385, which leaves room for the 16384
    // full blocks, the empty read that marks the end, and one spare. A server that keeps sending
    // runs into the bound and then fails the size check.
    for (qint64 i = 0; i <= kBigSize / kBlock + 1; ++i) {
        DWORD n = 0;
        ok = InternetReadFile(file, buffer.data(), kBlock, &n);
        // A successful read of 0 bytes is the end of the file; a failed read leaves ok false,
        // which turns the result into -1.
        if (!ok || n == 0)
            break;
        total += n;
    }
    InternetCloseHandle(file);
    // Read after the file handle is closed, so finishing the transfer is part of the time, while
    // closing the connection is not.
    const qint64 ns = timer.nsecsElapsed();
    // The total must match exactly: a download cut short would otherwise look like a very fast
    // one.
    return ok && total == kBigSize ? ns : -1;
}

/// Nanoseconds to log in and upload the local file `source` to `path`; -1 on failure.
qint64 layerUpload(const Target& t, const QString& source, const QByteArray& path)
{
    // Opened before the clock starts: reading the local file counts, opening it does not.
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return -1;
    QElapsedTimer timer;
    timer.start();
    Connection c;
    if (!c.connect(t))
        return -1;
    HINTERNET file = FtpOpenFileA(c.connection, path, GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0);
    if (!file)
        return -1;
    std::vector<char> chunk(kBlock);
    bool ok = true;
    // Same reasoning as the download's bound: at most 16386 reads, enough for 16384 blocks and the
    // read that finds the end. A failed write stops the loop through ok.
    for (qint64 reads = 0; ok && reads < kBigSize / kBlock + 2; ++reads) {
        const qint64 got = in.read(chunk.data(), qint64(chunk.size()));
        if (got <= 0)
            break;
        DWORD written = 0;
        ok = InternetWriteFile(file, chunk.data(), DWORD(got), &written);
    }
    // The close stands on the left of && so that it also runs after a failed write. Its result
    // counts, because an upload can still fail while it is being finished.
    ok = InternetCloseHandle(file) && ok;
    const qint64 ns = timer.nsecsElapsed();
    return ok ? ns : -1;
}

/// Nanoseconds to log in and move `names` from `from` to `to` (remote paths for the server's side)
/// in one transfer run, one file at a time; -1 on failure.
qint64 runSmallFiles(const Target& t, bool upload, const QStringList& names, const QByteArray& from, const QByteArray& to)
{
    QElapsedTimer timer;
    timer.start();
    Connection c;
    if (!c.connect(t))
        return -1;
    // Names are appended directly to `from` and `to`, so both must end in a slash: "/a/small/" and
    // "f007.bin" give "/a/small/f007.bin".
    std::vector<larkspan::TransferItem> items;
    for (const QString& name : names) {
        const QByteArray n = QFile::encodeName(name);
        items.push_back({upload ? larkspan::TransferDirection::Upload : larkspan::TransferDirection::Download,
                         from + n,
                         to + n,
                         kSmallSize});
    }
    // Declared before the run that uses it, so it outlives the run and its `failed` can still be
    // read afterwards.
    QuietHost host;
    larkspan::ProgressMeter meter;
    larkspan::TransferRun run(c.connection, std::move(items), host, meter);
    run.setTransfersAtOnce(1);
    // The expected total for the whole run: 200 x 10240 = 2048000 bytes.
    const larkspan::RunSummary summary = run.run(kSmallFiles * kSmallSize);
    const qint64 ns = timer.nsecsElapsed();
    // Three independent checks: the summary says all is done, the number of moved files is 200,
    // and the host saw neither a warning nor a replace question.
    return summary.allDone() && summary.moved == kSmallFiles && !host.failed ? ns : -1;
}

// Above 1 means the layer is faster: 800 MB/s against a tool's 400 MB/s gives 2.00. A side without
// a valid time gives 0.0, which also avoids dividing by zero.
double ratio(const Best& layer, const Best& tool)
{
    return tool.ns > 0 && layer.ns > 0 ? layer.mbps(kBigSize) / tool.mbps(kBigSize) : 0.0;
}

/// Runs `transfers` (one per tool and direction, downloads first) `kRuns` times, each direction's
/// tools in an order rotated from run to run, with no dirty data waiting before each.
void runRotated(const std::vector<std::function<void()>>& downloads,
                const std::vector<std::function<void()>>& uploads,
                const std::function<void()>& afterUpload)
{
    // Each callable times itself and stores its own result, so the sync and the clean-up between
    // transfers stay out of the figures.
    for (int run = 0; run < kRuns; ++run) {
        for (std::size_t i = 0; i < downloads.size(); ++i) {
            ::sync();
            // The run number shifts the start: with four tools, run 0 goes 0 1 2 3, run 1 goes 1 2
            // 3 0, and run 4 is back at 0 1 2 3. No tool always gets the same place after another.
            downloads[(std::size_t(run) + i) % downloads.size()]();
        }
        for (std::size_t i = 0; i < uploads.size(); ++i) {
            ::sync();
            uploads[(std::size_t(run) + i) % uploads.size()]();
            // Called after every single upload, not once per run, so that the next tool creates
            // its target anew instead of overwriting the last one's file.
            afterUpload();
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Line buffering makes the progress lines appear as they are printed, even when the output
    // goes to a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QString curl = QStandardPaths::findExecutable("curl");
    const QString sftp = QStandardPaths::findExecutable("sftp");
    // Holds the certificates, keys, batch file and the folders used for SFTP, and is removed with
    // everything in it when main returns.
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    // Trust every identity for this run only: the benchmark measures transfers, not questions.
    InternetSetTrustHook([](const InternetPeerIdentity&) { return InternetTrust::Once; });

    // Skips only the measuring of FTPES. Its rows and RESULT fields are still printed, so the last
    // line keeps the same fields either way.
    const bool sftpOnly = app.arguments().contains(QStringLiteral("--sftp"));

    // --- FTP with explicit TLS against vsftpd ---------------------------------------------------
    Best layerDown, curlDown, layerUp, curlUp;
    if (!sftpOnly) {
        // The authority has to exist first, since the server's certificate is made with it. The
        // layer (caFile) and curl (--cacert) are both pointed at the authority's file.
        TestCertificate authority, certificate;
        if (!makeCertificate(work.path(), "bench authority", authority, nullptr, true) ||
            !makeCertificate(work.path(), "server", certificate, &authority))
            return 1;
        VsftpdServer vsftpd;
        VsftpdServer::Options options;
        options.tls = VsftpdServer::Options::Tls::Explicit;
        options.certFile = certificate.certFile;
        options.keyFile = certificate.keyFile;
        if (!vsftpd.start(options)) {
            std::printf("vsftpd did not start\n");
            return 1;
        }
        InternetSettings settings;
        settings.caFile = QFile::encodeName(authority.certFile);
        InternetSetSettings(settings);
        const QString big = vsftpd.root() + "/big.bin";
        std::printf("Writing a 1 GiB file for vsftpd...\n");
        if (!writeFile(big, kBigSize))
            return 1;
        // Built after the start, when the server's port is known. Paths for this target are
        // relative to the server's root: root()/big.bin is "/big.bin" here.
        Target t{vsftpd.port(),
                 vsftpd.user(),
                 vsftpd.password(),
                 INTERNET_SERVICE_FTP,
                 INTERNET_FLAG_PASSIVE | INTERNET_FLAG_SECURE};
        // Ends in a slash, so file names are appended without one; the SFTP URL further down does
        // it the other way round.
        const QString url = QStringLiteral("ftp://127.0.0.1:%1/").arg(t.port);
        const QString login = QString::fromUtf8(t.user + ':' + t.password);
        // curl at the same TLS version as the layer (vsftpd 3.0.3 breaks off uploads over TLS 1.3).
        const QStringList curlTls{
            "-s", "-S", "--ftp-pasv", "--ssl-reqd", "--tls-max", "1.2", "--cacert", authority.certFile, "-u", login};
        std::printf("FTPES, %d runs of each...\n", kRuns);
        // The lambdas capture by reference, which works because runRotated calls them before it
        // returns and keeps none of them.
        runRotated({[&] { layerDown.add(layerDownload(t, "/big.bin")); },
                    [&] {
                        curlDown.add(runTool(curl, curlTls + QStringList{"-o", "/dev/null", url + "big.bin"}));
                    }},
                   {[&] { layerUp.add(layerUpload(t, big, "/upload/up.bin")); },
                    [&] {
                        curlUp.add(runTool(curl, curlTls + QStringList{"-T", big, url + "upload/up.bin"}));
                    }},
                   [&] { QFile::remove(vsftpd.uploadDir() + "/up.bin"); });
        // Frees the 1 GiB before the SFTP section writes a file of the same size.
        QFile::remove(big);
        // The settings are not tied to a connection, so they are put back to the defaults here and
        // the authority file does not carry over into the SFTP part.
        InternetSetSettings(InternetSettings{});
    }

    // --- SFTP against sshd with a key login ----------------------------------------------------
    Best sLayerDown, sCurlDown, sSftpDown, sLayerUp, sCurlUp, sSftpUp, sOldDown, sOldUp;
    // 200 small files: the program, sftp, sftp -R 128 -B 262144, rclone --transfers 4 and 8.
    const QStringList smallTools{QStringLiteral("larkspan"),
                                 QStringLiteral("OpenSSH sftp"),
                                 QStringLiteral("sftp -R 128 -B 262144"),
                                 QStringLiteral("rclone --transfers 4"),
                                 QStringLiteral("rclone --transfers 8")};
    // smallTools, smallDown, smallUp and the switches in smallDownOnce and smallUpOnce share one
    // index: 0 the program, 1 and 2 sftp, 3 and 4 rclone. A tool added or moved must change in all
    // of them.
    std::vector<Best> smallDown(std::size_t(smallTools.size())), smallUp(std::size_t(smallTools.size()));
    {
        const QString keys = work.path() + "/ssh";
        const QByteArray publicKey = makeSshKey(keys, "id_ed25519", "ed25519");
        SshdServer sshd;
        if (publicKey.isEmpty() || !sshd.start(publicKey)) {
            std::printf("sshd did not start\n");
            return 1;
        }
        InternetSettings settings;
        // The layer finds its key through this folder, while curl, sftp and rclone are given the
        // key file by name.
        settings.sshKeyFolder = QFile::encodeName(keys);
        InternetSetSettings(settings);
        // Without an agent's socket in the environment, which the tools started below inherit,
        // keys held by the user's own agent play no part in the login.
        qunsetenv("SSH_AUTH_SOCK");
        // sshd serves the real file system, so the remote path of a file is its full local path,
        // and uploads can be counted and deleted directly on disk.
        const QString folder = work.path() + "/served";
        QDir().mkpath(folder);
        const QString big = folder + "/big.bin";
        const QString up = folder + "/up.bin";
        std::printf("Writing a 1 GiB file for sshd...\n");
        if (!writeFile(big, kBigSize))
            return 1;
        Target t{sshd.port(), SshdServer::userName(), QByteArray(), INTERNET_SERVICE_SFTP, 0};
        // No slash at the end: the absolute path appended to it brings its own.
        const QString url = QStringLiteral("sftp://127.0.0.1:%1").arg(t.port);
        const QString key = keys + "/id_ed25519";
        // -k skips the host key check, and the colon after the user name gives an empty password,
        // so curl does not stop to ask for one.
        const QStringList curlSsh{"-s", "-S", "-k", "--key", key, "-u", QString::fromUtf8(t.user) + ":"};
        const QString batch = work.path() + "/batch";
        // Runs one sftp command from a batch file that is rewritten on each call. The paths go
        // into the command unquoted, so they must not contain spaces. The failure value is cast
        // because all returns of the lambda must have the same type.
        auto sftpBatch = [&](const QString& command, const QStringList& options = {}) {
            QFile file(batch);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return qint64(-1);
            file.write(command.toUtf8() + '\n');
            // Closed before sftp starts, so the command is flushed to disk by the time sftp reads
            // it.
            file.close();
            // The host key is neither checked nor remembered, and IdentitiesOnly limits the login
            // to the key given with -i.
            return runTool(sftp,
                           options + QStringList{"-q",
                            "-b",
                            batch,
                            "-i",
                            key,
                            "-P",
                            QString::number(t.port),
                            "-o",
                            "StrictHostKeyChecking=no",
                            "-o",
                            "UserKnownHostsFile=/dev/null",
                            "-o",
                            "IdentitiesOnly=yes",
                            QString::fromUtf8(t.user) + "@127.0.0.1"});
        };
        // The layer on libcurl's SFTP, as before the engine.
        const auto onLibcurl = [&settings](const std::function<qint64()>& transfer) {
            // A changed copy, so `settings` itself stays as it was for the restore below. The
            // transfer logs in on its own between the two calls, which is why the switch applies
            // to its connection and to no other measurement.
            InternetSettings old = settings;
            old.sftpEngine = false;
            InternetSetSettings(old);
            const qint64 ns = transfer();
            InternetSetSettings(settings);
            return ns;
        };
        std::printf("SFTP, %d runs of each...\n", kRuns);
        // Four tools, five runs and two directions make 40 transfers of 1 GiB. The libcurl variant
        // sits in the same rotation, so it meets the same conditions as the rest.
        runRotated({[&] { sLayerDown.add(layerDownload(t, QFile::encodeName(big))); },
                    [&] {
                        sCurlDown.add(runTool(curl, curlSsh + QStringList{"-o", "/dev/null", url + big}));
                    },
                    [&] { sSftpDown.add(sftpBatch("get " + big + " /dev/null")); },
                    [&] { sOldDown.add(onLibcurl([&] { return layerDownload(t, QFile::encodeName(big)); })); }},
                   {[&] { sLayerUp.add(layerUpload(t, big, QFile::encodeName(up))); },
                    [&] {
                        sCurlUp.add(runTool(curl, curlSsh + QStringList{"-T", big, url + up}));
                    },
                    [&] { sSftpUp.add(sftpBatch("put " + big + " " + up)); },
                    [&] { sOldUp.add(onLibcurl([&] { return layerUpload(t, big, QFile::encodeName(up)); })); }},
                   [&] { QFile::remove(up); });
        QFile::remove(big);

        // --- 200 small files, down and up ---------------------------------------------------
        const QString rclone = QStandardPaths::findExecutable("rclone");
        // Both the remote source of the downloads and the local source of the uploads.
        const QString smallServed = folder + "/small";
        // The last part must be the same as in smallServed: `sftp get -r` names the copy after its
        // source, so it creates exactly this folder inside work.path().
        const QString smallLocal = work.path() + "/small";
        const QString upFolder = folder + "/smallup";
        QStringList names;
        for (int i = 0; i < kSmallFiles; ++i) {
            // Padded to three digits, f000.bin to f199.bin; 7 becomes f007.bin.
            names << QStringLiteral("f%1.bin").arg(i, 3, 10, QLatin1Char('0'));
            if (!writeFile(smallServed + "/" + names.back(), kSmallSize, quint32(i)))
                return 1;
        }
        // Counts only files directly in the folder, so a copy that landed one level too deep
        // counts as 0 and its time is rejected.
        const auto countIn = [](const QString& dir) {
            return QDir(dir).entryList(QDir::Files).size();
        };
        // ":sftp:" is a remote defined by the flags alone, and the separate config path keeps the
        // user's own rclone setup out. Turning off the hash check and the remote shell leaves the
        // plain copying to be measured.
        const auto rcloneCopy = [&](const QString& from, const QString& to, int transfers) {
            return runTool(rclone,
                           {"copy", from, to, "--config", work.path() + "/rclone.conf", "--sftp-host", "127.0.0.1",
                            "--sftp-port", QString::number(t.port), "--sftp-user", QString::fromUtf8(t.user),
                            "--sftp-key-file", key, "--sftp-disable-hashcheck", "--sftp-shell-type", "none",
                            "--transfers", QString::number(transfers), "-q"});
        };
        // Up to 128 requests under way at once, with buffers of 256 KiB.
        const QStringList fast{"-R", "128", "-B", "262144"};
        const auto smallDownOnce = [&](int k) {
            // Emptied before each tool, outside its timing, so that no file is skipped or asked
            // about and the count afterwards shows this tool's work alone.
            QDir(smallLocal).removeRecursively();
            QDir().mkpath(smallLocal);
            qint64 ns = -1;
            switch (k) {
            case 0:
                // The added slashes are needed because runSmallFiles joins folder and name as they
                // are.
                ns = runSmallFiles(t, false, names, QFile::encodeName(smallServed) + '/', QFile::encodeName(smallLocal) + '/');
                break;
            case 1:
            case 2:
                // The target is the parent folder: given smallLocal, which exists by now, sftp
                // would write to small/small and the count would be 0.
                ns = sftpBatch("get -r " + smallServed + " " + work.path(), k == 2 ? fast : QStringList{});
                break;
            default:
                // Without rclone installed the result is -1 and the benchmark goes on with the
                // other tools. Index 3 copies with 4 transfers, index 4 with 8.
                ns = rclone.isEmpty() ? -1 : rcloneCopy(":sftp:" + smallServed, smallLocal, k == 3 ? 4 : 8);
            }
            // A tool's own success is not enough: its time counts only when all 200 files are
            // there.
            smallDown[std::size_t(k)].add(countIn(smallLocal) == kSmallFiles ? ns : -1);
        };
        const auto smallUpOnce = [&](int k) {
            QDir(upFolder).removeRecursively();
            QDir().mkpath(upFolder);
            qint64 ns = -1;
            switch (k) {
            case 0:
                ns = runSmallFiles(t, true, names, QFile::encodeName(smallServed) + '/', QFile::encodeName(upFolder) + '/');
                break;
            case 1:
            case 2:
                // put -r makes the folder's copy inside the target folder.
                QDir(upFolder).removeRecursively();
                // With upFolder gone, sftp creates it as the copy itself, so the files lie
                // directly where countIn looks.
                ns = sftpBatch("put -r " + smallServed + " " + upFolder, k == 2 ? fast : QStringList{});
                break;
            default:
                // The mirror image of the download: here the target carries the ":sftp:" prefix.
                ns = rclone.isEmpty() ? -1 : rcloneCopy(smallServed, ":sftp:" + upFolder, k == 3 ? 4 : 8);
            }
            smallUp[std::size_t(k)].add(countIn(upFolder) == kSmallFiles ? ns : -1);
        };
        std::printf("SFTP, %d small files, %d runs of each...\n", kSmallFiles, kRuns);
        std::vector<std::function<void()>> downs, ups;
        for (int k = 0; k < int(smallTools.size()); ++k) {
            // k is captured by value because the loop has moved on by the time these run; the two
            // lambdas are captured by reference and live past the runRotated call.
            downs.push_back([&smallDownOnce, k] { smallDownOnce(k); });
            ups.push_back([&smallUpOnce, k] { smallUpOnce(k); });
        }
        // Nothing to do after an upload, since smallUpOnce clears its folder before each one.
        runRotated(downs, ups, [] {});
        QDir(smallLocal).removeRecursively();
    }

    std::printf("MB/s, best of %d:\n", kRuns);
    std::printf("  FTPES download: larkspan %8.1f   curl %8.1f\n", layerDown.mbps(kBigSize), curlDown.mbps(kBigSize));
    std::printf("  FTPES upload:   larkspan %8.1f   curl %8.1f\n", layerUp.mbps(kBigSize), curlUp.mbps(kBigSize));
    std::printf("  SFTP download:  larkspan %8.1f   curl %8.1f   sftp %8.1f   larkspan on libcurl %8.1f\n",
                sLayerDown.mbps(kBigSize),
                sCurlDown.mbps(kBigSize),
                sSftpDown.mbps(kBigSize),
                sOldDown.mbps(kBigSize));
    std::printf("  SFTP upload:    larkspan %8.1f   curl %8.1f   sftp %8.1f   larkspan on libcurl %8.1f\n",
                sLayerUp.mbps(kBigSize),
                sCurlUp.mbps(kBigSize),
                sSftpUp.mbps(kBigSize),
                sOldUp.mbps(kBigSize));
    std::printf("SFTP, %d files of 10 KiB, seconds, best of %d (down, up):\n", kSmallFiles, kRuns);
    // -1 means no peer has completed both directions yet.
    double smallBest = -1;
    // Down and up added together, in nanoseconds; with either one missing there is no total to
    // compare.
    const double ours = smallDown[0].ns > 0 && smallUp[0].ns > 0 ? double(smallDown[0].ns + smallUp[0].ns) : -1;
    for (std::size_t k = 0; k < smallDown.size(); ++k) {
        const bool ok = smallDown[k].ns > 0 && smallUp[k].ns > 0;
        // A tool without a valid time is shown as -1.000, so its row stays in the table.
        std::printf("  %-22s %7.3f %7.3f\n",
                    qPrintable(smallTools[qsizetype(k)]),
                    smallDown[k].ns > 0 ? double(smallDown[k].ns) / 1e9 : -1.0,
                    smallUp[k].ns > 0 ? double(smallUp[k].ns) / 1e9 : -1.0);
        // Index 0 is the program itself and is left out. A peer needs both directions to count:
        // with sums of 2.0 s and 1.5 s, smallBest ends at 1.5 s.
        if (k > 0 && ok && (smallBest < 0 || double(smallDown[k].ns + smallUp[k].ns) < smallBest))
            smallBest = double(smallDown[k].ns + smallUp[k].ns);
    }
    // The small-file figure divides the peer's time by the program's, the reverse of a speed
    // ratio's order, so above 1 still means the program is faster: 1.5 s over 0.5 s gives 3.00. A
    // comparison without valid times is printed as 0.00 and the exit status stays 0, so read the
    // line and not just the status.
    std::printf("RESULT ftpes_down_curl=%.2f ftpes_up_curl=%.2f sftp_down_curl=%.2f sftp_up_curl=%.2f "
                "sftp_down_openssh=%.2f sftp_up_openssh=%.2f sftp_down_libcurl_layer=%.2f "
                "sftp_up_libcurl_layer=%.2f sftp_small=%.2f\n",
                ratio(layerDown, curlDown),
                ratio(layerUp, curlUp),
                ratio(sLayerDown, sCurlDown),
                ratio(sLayerUp, sCurlUp),
                ratio(sLayerDown, sSftpDown),
                ratio(sLayerUp, sSftpUp),
                ratio(sOldDown, sSftpDown),
                ratio(sOldUp, sSftpUp),
                ours > 0 && smallBest > 0 ? smallBest / ours : 0.0);
    return 0;
}
