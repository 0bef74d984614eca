// Transfers through the real window: the selection, the transfer dialog and the engines of the
// program (offscreen), between a local folder on disk and vsftpd on loopback, next to curl and
// lftp moving the same files to and from the same disk in the same run, in rotating order, best
// of 5 after one warm-up run that is not counted.
//
// Measured: one 1 GiB file down and up (ratio to the faster peer each way); 1,000 files of
// 10 KiB down in one selection (files per second, ratio to the faster peer over one
// connection); the peak resident memory above idle during the 1 GiB download; the longest gap
// between two turns of the event loop during that download; the time from a Cancel click to the
// run having stopped.
//
// Then four at once, as "Transfers at once" 4 moves them: the 1,000 small files over four
// connections next to `lftp mirror -P 4`, and the 1 GiB file in four parts next to
// `lftp pget -n 4`.
//
// Ends with: RESULT dl_ratio=... ul_ratio=... small_ratio=... rss_mib=... max_gap_ms=... cancel_ms=...
// and RESULT four_small=... four_big=...
//
// Options: --only big,small,cancel,four (the parts to run; all by default), --runs N (5).
// The commands the program sent vsftpd for the small files are counted per file (first run).

#include "benchtools.h"
#include "browse/filelistmodel.h"
#include "browse/localpane.h"
#include "browse/nodetree.h"
#include "browse/remotenav.h"
#include "session/sessionconnect.h"
#include "session/sessionstate.h"
#include "shell/frmmain.h"
#include "support/ftpservers.h"
#include "support/localpanetools.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"
#include "transfer/frmprog.h"
#include "transfer/selection.h"
#include "transfer/transferprefs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QMap>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidgetItem>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <unistd.h>

using namespace larkspan;
using namespace larkspan::bench;
using namespace larkspan::test;

namespace
{

constexpr qint64 kBigSize = 1024LL * 1024 * 1024;
constexpr int kRuns = 5;
// A run works in the background: each measurement waits for its end, at most this long.
constexpr int kRunLimitMs = 600000;
constexpr int kSmallFiles = 1000;
constexpr qint64 kSmallSize = 10 * 1024;

// Records the longest time between two turns of the event loop while it lives.
class GapMeter : public QObject
{
public:
    GapMeter()
    {
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0)
                m_worstNs = std::max(m_worstNs, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    double worstMs() const
    {
        return double(m_worstNs) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_worstNs = 0;
};

class Bench
{
public:
    Bench(const VsftpdServer& server, const QString& localDir) : m_localDir(localDir)
    {
        m_prompt = std::make_unique<ScriptedPrompt>();
        m_prompt->setLenient(true);
        m_window = std::make_unique<MainWindow>();
        m_window->show();
        SessionConnect(*m_window, loopbackRequest(server.user(), server.password(), server.port()));
        SetDir1Path(m_window->localPane(), QFile::encodeName(localDir));
    }
    ~Bench()
    {
        m_window.reset();
        session().closeHandles();
    }

    void setLocalFolder(const QString& path)
    {
        m_localDir = path;
        SetDir1Path(m_window->localPane(), QFile::encodeName(path));
    }

    bool connected() const
    {
        return session().connected();
    }

    void openRemote(const QByteArray& key)
    {
        NodeTree* tree = m_window->TView1();
        tree->setCurrentItem(tree->findNode("/"));
        RemoteRefresh(m_window->remotePane());
        if (key != "/") {
            if (QTreeWidgetItem* node = tree->findNode(key)) {
                tree->setCurrentItem(node);
                RemoteRefresh(m_window->remotePane());
            }
        }
    }

    /// Nanoseconds for a download selection of `names` in the current remote folder; -1 when
    /// not every file arrived with the completion message.
    qint64 download(const QStringList& names, qint64 expectedEach)
    {
        m_prompt->reset();
        if (!selectRows(m_window->ListView2(), names))
            return -1;
        QElapsedTimer timer;
        timer.start();
        DownloadSelection(m_window->localPane(), m_window->remotePane());
        waitForTransferRun(*m_window, kRunLimitMs);
        const qint64 ns = timer.nsecsElapsed();
        if (!completed())
            return -1;
        for (const QString& name : names) {
            if (QFileInfo(m_localDir + '/' + name).size() != expectedEach)
                return -1;
        }
        return ns;
    }

    qint64 upload(const QString& name)
    {
        m_prompt->reset();
        LocalRefresh(m_window->localPane());
        if (!selectRows(m_window->ListView1(), {name}))
            return -1;
        QElapsedTimer timer;
        timer.start();
        UploadSelection(m_window->localPane(), m_window->remotePane());
        waitForTransferRun(*m_window, kRunLimitMs);
        const qint64 ns = timer.nsecsElapsed();
        return completed() ? ns : -1;
    }

    /// Milliseconds from a Cancel click, made `afterMs` into a download of `name`, to the run
    /// having stopped (its "Opertion Canceled." message).
    double cancelDownload(const QString& name, int afterMs)
    {
        m_prompt->reset();
        if (!selectRows(m_window->ListView2(), {name}))
            return -1;
        QElapsedTimer clock;
        qint64 clickedNs = -1;
        qint64 stoppedNs = -1;
        m_prompt->setObserver([&] {
            if (stoppedNs < 0)
                stoppedNs = clock.nsecsElapsed();
        });
        QTimer::singleShot(afterMs, m_window.get(), [&] {
            if (FrmProg* dialog = transferDialog(*m_window, false)) {
                clickedNs = clock.nsecsElapsed();
                dialog->cmdCancel()->click();
            }
        });
        clock.start();
        DownloadSelection(m_window->localPane(), m_window->remotePane());
        waitForTransferRun(*m_window, kRunLimitMs);
        m_prompt->setObserver({});
        if (FrmProg* dialog = transferDialog(*m_window, false))
            delete dialog;
        const bool cancelled =
            !m_prompt->messages().isEmpty() && m_prompt->messages().first().text == QLatin1String("Opertion Canceled.");
        return cancelled && clickedNs >= 0 && stoppedNs >= clickedNs ? double(stoppedNs - clickedNs) / 1e6 : -1;
    }

private:
    bool completed() const
    {
        return m_prompt->messages().size() == 1 &&
               m_prompt->messages().first().text == QLatin1String("Data transfer completed.");
    }

    QString m_localDir;
    std::unique_ptr<ScriptedPrompt> m_prompt;
    std::unique_ptr<MainWindow> m_window;
};

double ratio(const Best& ours, const Best& a, const Best& b, qint64 bytes)
{
    const double peer = std::max(a.mbps(bytes), b.mbps(bytes));
    return peer > 0 ? ours.mbps(bytes) / peer : 0.0;
}

/// The commands vsftpd received from index `from` on, counted by verb and divided by `files`:
/// "1.00 RETR, 1.00 MDTM, ...".
QString perFileTally(const QStringList& commands, qsizetype from, int files)
{
    QMap<QString, int> verbs;
    for (qsizetype i = from; i < commands.size(); ++i)
        ++verbs[commands.at(i).section(QLatin1Char(' '), 0, 0).toUpper()];
    QStringList parts;
    for (auto it = verbs.cbegin(); it != verbs.cend(); ++it)
        parts << QStringLiteral("%1 %2").arg(double(it.value()) / files, 0, 'f', 2).arg(it.key());
    return QStringLiteral("%1 per file: ").arg(double(commands.size() - from) / files, 0, 'f', 2) +
           parts.join(QStringLiteral(", "));
}

struct Options
{
    QStringList only{QStringLiteral("big"), QStringLiteral("small"), QStringLiteral("cancel"), QStringLiteral("four")};
    int runs = kRuns;
    bool wants(const char* part) const
    {
        return only.contains(QLatin1String(part));
    }
};

bool parseOptions(const QStringList& arguments, Options& options)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a == QLatin1String("--only") && i + 1 < arguments.size()) {
            options.only = arguments.at(++i).split(QLatin1Char(','), Qt::SkipEmptyParts);
        } else if (a == QLatin1String("--runs") && i + 1 < arguments.size()) {
            bool ok = false;
            options.runs = arguments.at(++i).toInt(&ok);
            if (!ok || options.runs < 1 || options.runs > 50)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Options options;
    if (!parseOptions(app.arguments(), options)) {
        std::printf("usage: bench_transfer [--only big,small,cancel,four] [--runs N]\n");
        return 2;
    }
    const int runs = options.runs;
    // One file at a time, over one connection, as the peers it is measured against.
    transferPreferences().atOnce = 1;
    QStandardPaths::setTestModeEnabled(true);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QString curl = QStandardPaths::findExecutable("curl");
    const QString lftp = QStandardPaths::findExecutable("lftp");

    VsftpdServer vsftpd;
    if (!vsftpd.start()) {
        std::printf("vsftpd did not start\n");
        return 1;
    }
    // A local folder on the disk, beside the build (not a memory file system).
    QTemporaryDir local(QDir::currentPath() + QStringLiteral("/bench-transfer-XXXXXX"));
    const QString localDir = local.path();
    const QString big = vsftpd.root() + "/big.bin";
    const bool wantBig = options.wants("big") || options.wants("cancel") || options.wants("four");
    std::printf("Writing a 1 GiB file and %d small files for vsftpd...\n", kSmallFiles);
    if (wantBig && (!writeFile(big, kBigSize) || !writeFile(localDir + "/up.bin", kBigSize))) {
        std::printf("cannot write the 1 GiB files\n");
        return 1;
    }
    QStringList smallNames;
    for (int i = 0; i < kSmallFiles; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i, 4, 10, QLatin1Char('0'));
        smallNames << name;
        writeFile(vsftpd.root() + "/small/" + name, kSmallSize, quint32(i));
    }

    const quint16 port = vsftpd.port();
    const QByteArray user = vsftpd.user();
    const QByteArray password = vsftpd.password();
    const QString url = QStringLiteral("ftp://127.0.0.1:%1/").arg(port);
    const QString login = QString::fromUtf8(user + ':' + password);
    const QString downloaded = localDir + "/big.bin";
    const QString uploaded = vsftpd.uploadDir() + "/up.bin";
    const QString smallDir = localDir + "/small";
    QDir().mkpath(smallDir);

    // curl's list of the small files: one connection, every file to the folder.
    const QString curlConfig = localDir + "/small.curl";
    {
        QFile config(curlConfig);
        config.open(QIODevice::WriteOnly);
        for (const QString& name : smallNames)
            config.write(
                QStringLiteral("url = \"%1small/%2\"\noutput = \"%3/%2\"\n").arg(url, name, smallDir).toUtf8());
    }

    Bench bench(vsftpd, localDir);
    if (!bench.connected()) {
        std::printf("cannot connect to vsftpd\n");
        return 1;
    }

    Best oursDown, curlDown, lftpDown, oursUp, curlUp, lftpUp, oursSmall, curlSmall, lftpSmall;
    double worstGapMs = 0;
    qint64 peakKiB = 0;
    int run = 0;
    QString smallTally, curlTally, lftpTally;
    const auto clearSmall = [&] {
        QDir(smallDir).removeRecursively();
        QDir().mkpath(smallDir);
    };
    const std::function<void()> transfers[] = {
        [&] {
            bench.openRemote("/");
            bench.setLocalFolder(localDir);
            const qint64 idle = statusKiB("VmRSS");
            resetPeakMemory();
            GapMeter gaps;
            oursDown.add(bench.download({QStringLiteral("big.bin")}, kBigSize));
            worstGapMs = std::max(worstGapMs, gaps.worstMs());
            peakKiB = std::max(peakKiB, statusKiB("VmHWM") - idle);
        },
        [&] {
            if (!curl.isEmpty())
                curlDown.add(runTool(curl, {"-s", "-S", "--ftp-pasv", "-u", login, "-o", downloaded, url + "big.bin"}));
        },
        [&] {
            if (!lftp.isEmpty())
                lftpDown.add(runTool(lftp, {"-c", lftpScript(port, user, password, "get /big.bin -o " + downloaded)}));
        },
        [&] {
            bench.openRemote("/upload/");
            bench.setLocalFolder(localDir);
            oursUp.add(bench.upload(QStringLiteral("up.bin")));
        },
        [&] {
            if (!curl.isEmpty())
                curlUp.add(runTool(
                    curl, {"-s", "-S", "--ftp-pasv", "-u", login, "-T", localDir + "/up.bin", url + "upload/up.bin"}));
        },
        [&] {
            if (!lftp.isEmpty())
                lftpUp.add(runTool(
                    lftp, {"-c", lftpScript(port, user, password, "put " + localDir + "/up.bin -o /upload/up.bin")}));
        },
        [&] {
            bench.openRemote("/small/");
            bench.setLocalFolder(smallDir);
            const qsizetype before = vsftpd.commands().size();
            oursSmall.add(bench.download(smallNames, kSmallSize));
            if (run == 1)
                smallTally = perFileTally(vsftpd.commands(), before, kSmallFiles);
        },
        [&] {
            const qsizetype before = vsftpd.commands().size();
            if (!curl.isEmpty())
                curlSmall.add(runTool(curl, {"-s", "-S", "--ftp-pasv", "-u", login, "-K", curlConfig}));
            if (run == 1)
                curlTally = perFileTally(vsftpd.commands(), before, kSmallFiles);
        },
        [&] {
            const qsizetype before = vsftpd.commands().size();
            if (!lftp.isEmpty())
                lftpSmall.add(
                    runTool(lftp, {"-c", lftpScript(port, user, password, "mget -O " + smallDir + " /small/*.bin")}));
            if (run == 1)
                lftpTally = perFileTally(vsftpd.commands(), before, kSmallFiles);
        },
    };
    const bool kinds[] = {options.wants("big"), options.wants("big"), options.wants("small")};
    // Run 0 is not counted: on a freshly started virtual machine the first writes into memory
    // never used before are slow (the host maps each page on first touch; measured here at about
    // 4 s per GiB), and that cost would fall on whichever transfer happens to come first.
    for (run = 0; run <= runs; ++run) {
        for (int kind = 0; kind < 3; ++kind) {
            for (int i = 0; i < 3 && kinds[kind]; ++i) {
                ::sync();
                transfers[kind * 3 + (run + i) % 3]();
                QFile::remove(downloaded);
                QFile::remove(uploaded);
                clearSmall();
            }
        }
        if (run == 0) {
            oursDown = curlDown = lftpDown = oursUp = curlUp = lftpUp = oursSmall = curlSmall = lftpSmall = Best{};
            worstGapMs = 0;
            peakKiB = 0;
            std::printf("  warm-up run done\n");
        } else {
            std::printf("  run %d of %d done\n", run, runs);
        }
    }

    // Cancel: a click 150 ms into a 1 GiB download (which takes about half a second here at
    // 2 GB/s: a later click can come after its end).
    double cancelMs = -1;
    bool leftover = false;
    if (options.wants("cancel")) {
        bench.openRemote("/");
        bench.setLocalFolder(localDir);
        for (int i = 0; i < 3; ++i) {
            const double ms = bench.cancelDownload(QStringLiteral("big.bin"), 150);
            if (ms >= 0 && (cancelMs < 0 || ms > cancelMs))
                cancelMs = ms;
        }
        leftover = QFile::exists(downloaded);
    }

    // Four at once: the program with "Transfers at once" 4 against lftp with four connections.
    Best oursFourSmall, lftpFourSmall, oursFourBig, lftpFourBig;
    if (options.wants("four")) {
        const std::function<void()> four[] = {
            [&] {
                transferPreferences().atOnce = 4;
                bench.openRemote("/small/");
                bench.setLocalFolder(smallDir);
                oursFourSmall.add(bench.download(smallNames, kSmallSize));
                transferPreferences().atOnce = 1;
            },
            [&] {
                if (!lftp.isEmpty())
                    lftpFourSmall.add(
                        runTool(lftp, {"-c", lftpScript(port, user, password, "mirror -P 4 /small " + smallDir)}));
            },
            [&] {
                transferPreferences().atOnce = 4;
                bench.openRemote("/");
                bench.setLocalFolder(localDir);
                oursFourBig.add(bench.download({QStringLiteral("big.bin")}, kBigSize));
                transferPreferences().atOnce = 1;
            },
            [&] {
                if (!lftp.isEmpty())
                    lftpFourBig.add(
                        runTool(lftp, {"-c", lftpScript(port, user, password, "pget -n 4 /big.bin -o " + downloaded)}));
            },
        };
        for (run = 0; run <= runs; ++run) {
            for (int kind = 0; kind < 2; ++kind) {
                for (int i = 0; i < 2; ++i) {
                    ::sync();
                    four[kind * 2 + (run + i) % 2]();
                    QFile::remove(downloaded);
                    clearSmall();
                }
            }
            if (run == 0)
                oursFourSmall = lftpFourSmall = oursFourBig = lftpFourBig = Best{};
        }
    }

    std::printf("1 GiB over loopback to and from disk, vsftpd, passive, best of %d (MB/s):\n", runs);
    std::printf("  download: larkspan %8.1f   curl %8.1f   lftp %8.1f\n",
                oursDown.mbps(kBigSize),
                curlDown.mbps(kBigSize),
                lftpDown.mbps(kBigSize));
    std::printf("  upload:   larkspan %8.1f   curl %8.1f   lftp %8.1f\n",
                oursUp.mbps(kBigSize),
                curlUp.mbps(kBigSize),
                lftpUp.mbps(kBigSize));
    std::printf("%d files of 10 KiB down, one selection / one connection (files/s):\n", kSmallFiles);
    std::printf("  larkspan %8.1f   curl %8.1f   lftp %8.1f\n",
                oursSmall.rate(kSmallFiles),
                curlSmall.rate(kSmallFiles),
                lftpSmall.rate(kSmallFiles));
    if (!smallTally.isEmpty())
        std::printf("  commands to vsftpd (first run), larkspan %s\n  curl %s\n  lftp %s\n",
                    qPrintable(smallTally),
                    qPrintable(curlTally),
                    qPrintable(lftpTally));
    std::printf("peak memory above idle during the 1 GiB download: %.1f MiB; longest event loop gap: %.1f ms; "
                "Cancel to stopped (worst of 3): %.1f ms%s\n",
                double(peakKiB) / 1024,
                worstGapMs,
                cancelMs,
                leftover ? " (a cancelled download left a file!)" : "");
    std::printf("Four at once, best of %d: %d small files (files/s) larkspan %8.1f   lftp mirror -P 4 %8.1f;\n"
                "  1 GiB (MB/s) larkspan in parts %8.1f   lftp pget -n 4 %8.1f\n",
                runs,
                kSmallFiles,
                oursFourSmall.rate(kSmallFiles),
                lftpFourSmall.rate(kSmallFiles),
                oursFourBig.mbps(kBigSize),
                lftpFourBig.mbps(kBigSize));
    const double smallPeer = std::max(curlSmall.rate(kSmallFiles), lftpSmall.rate(kSmallFiles));
    std::printf("RESULT dl_ratio=%.2f ul_ratio=%.2f small_ratio=%.2f rss_mib=%.1f max_gap_ms=%.1f cancel_ms=%.1f\n",
                ratio(oursDown, curlDown, lftpDown, kBigSize),
                ratio(oursUp, curlUp, lftpUp, kBigSize),
                smallPeer > 0 ? oursSmall.rate(kSmallFiles) / smallPeer : 0.0,
                double(peakKiB) / 1024,
                worstGapMs,
                cancelMs);
    const auto over = [](double ours, double peer) { return peer > 0 ? ours / peer : 0.0; };
    std::printf("RESULT four_small=%.2f four_big=%.2f\n",
                over(oursFourSmall.rate(kSmallFiles), lftpFourSmall.rate(kSmallFiles)),
                over(oursFourBig.mbps(kBigSize), lftpFourBig.mbps(kBigSize)));
    QFile::remove(big);
    vsftpd.stop();
    return 0;
}
