// Synchronize, through the real window (offscreen): a tree of 2,000 files in 200 folders on the
// server, of which 100 changed here (newer, another size) and 50 new here; the time from the
// command (Option > Synchronize, its reading of both trees, the confirmation) to the end of the
// run that uploads the 150 files, next to `lftp mirror -R --only-newer --parallel=4` and
// `rclone sync --transfers 4 --checkers 8` on the same trees in the same run, over FTP (vsftpd)
// and SFTP (the tests' asyncssh server), best of 3 in rotating order. The server's tree is put
// back before every run; a run counts only when the server then holds the local tree (the count
// of files and bytes). The program's session is connected before the clock starts (as the user's
// is when they choose the command); the peers log in within their time. Then a second
// synchronize right after the program's, which must find nothing to move.
//
// Then the large tree: 10,000 files in 500 folders only here, read into the preview: its rows,
// the resident memory above what the window held before, and how long Cancel takes to stop a
// reading of the same tree on the server.
//
// Peers that fail a run (rclone's SFTP against the tests' asyncssh server answers a bad message)
// are left out of the comparison, and say so. `--only ftp|sftp|large` runs one part.
//
// Ends with: RESULT sync_ftp=... sync_sftp=... resync_moved=... large_rows=... large_mib=...
// cancel_ms=...  (sync_*: the program's speed over the faster peer's)

#include "benchtools.h"
#include "browse/frmsync.h"
#include "browse/localpane.h"
#include "session/sessionstate.h"
#include "session/truststore.h"
#include "shell/frmmain.h"
#include "support/ftpservers.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"
#include "transfer/transferprefs.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QLabel>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

using namespace larkspan;
using namespace larkspan::bench;
using namespace larkspan::test;

namespace
{

constexpr int kRuns = 3;
constexpr int kFolders = 200;
constexpr int kPerFolder = 10;
constexpr int kChanged = 100;
constexpr int kNew = 50;
const qint64 kBaseTime = (QDateTime::currentSecsSinceEpoch() - 5 * 86400) / 60 * 60;

bool put(const QString& path, qint64 size, quint32 seed, qint64 modified)
{
    if (!writeFile(path, size, seed))
        return false;
    const timespec times[2] = {{time_t(modified), 0}, {time_t(modified), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

struct Count
{
    int files = 0;
    qint64 bytes = 0;
    bool operator==(const Count&) const = default;
};

Count countTree(const QString& top)
{
    Count c;
    QDirIterator it(top, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++c.files;
        c.bytes += it.fileInfo().size();
    }
    return c;
}

/// The server's tree (`base`) and the local one made from it: the same files, 100 of them
/// changed later here with another size, and 50 new ones.
bool makeTrees(const QString& base, const QString& local)
{
    int index = 0;
    for (int f = 0; f < kFolders; ++f) {
        for (int i = 0; i < kPerFolder; ++i, ++index) {
            const QString name = QStringLiteral("/d%1/e%2/f%3.dat").arg(f / 20).arg(f % 20).arg(i);
            const qint64 size = 2048 + (index * 7919) % 60000;
            if (!put(base + name, size, quint32(index), kBaseTime))
                return false;
            const bool changed = index % (kFolders * kPerFolder / kChanged) == 0;
            if (!put(local + name, changed ? size + 100 : size, quint32(changed ? index + 50000 : index),
                     changed ? kBaseTime + 3600 : kBaseTime))
                return false;
        }
    }
    for (int n = 0; n < kNew; ++n) {
        const QString name = QStringLiteral("/d%1/e%2/new%3.dat").arg(n % 10).arg(n % 20).arg(n);
        if (!put(local + name, 4096 + n * 100, quint32(90000 + n), kBaseTime + 7200))
            return false;
    }
    return true;
}

/// Puts the server's folder back as `base` holds it (times kept).
bool resetServer(const QString& base, const QString& served)
{
    // Writable for the server's own user too (vsftpd's anonymous login is another account).
    const bool done = QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), served}) == 0 &&
                      QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), base, served}) == 0 &&
                      QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rwX"), served}) == 0;
    if (!done || !(countTree(served) == countTree(base))) {
        std::printf("  the server's tree could not be put back\n");
        return false;
    }
    return true;
}

QString rcloneObscure(const QString& rclone, const QByteArray& password)
{
    QProcess process;
    process.start(rclone, {QStringLiteral("obscure"), QString::fromUtf8(password)});
    process.waitForFinished(20000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

class Bench
{
public:
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ScriptedPrompt> prompt;
    qint64 plannedNs = 0; ///< the last synchronize's time until the preview was complete

    /// Opens the synchronize window and waits until both trees are read.
    FrmSync* openSync(SyncMode mode)
    {
        // The window of the last synchronize is gone first: closed windows are deleted later.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window->zSynchronize()->trigger();
        auto* dialog = window->findChild<FrmSync*>();
        if (dialog == nullptr)
            return nullptr;
        const int index = dialog->cboMode()->findData(int(mode));
        dialog->cboMode()->setCurrentIndex(index);
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 600000 && (!dialog->plan() || dialog->isWalking()))
            QTest::qWait(1);
        return dialog->plan() ? dialog : nullptr;
    }

    /// From the command to the end of the run; -1 on failure.
    qint64 synchronize()
    {
        QElapsedTimer timer;
        timer.start();
        FrmSync* dialog = openSync(SyncMode::ServerLikeHere);
        if (dialog == nullptr)
            return -1;
        QPointer<FrmSync> watched(dialog);
        if (!dialog->cmdSynchronize()->isEnabled()) {
            std::printf("  larkspan: nothing to synchronize (%d rows): %s\n", int(dialog->actions().size()),
                        qPrintable(dialog->lblStatus()->text()));
            dialog->cmdCancel()->click();
            return -1;
        }
        plannedNs = timer.nsecsElapsed();
        prompt->answerMessage(PromptAnswer::Yes);
        dialog->cmdSynchronize()->click();
        for (int i = 0; i < 600000 && watched && watched->isVisible(); ++i)
            QTest::qWait(1);
        return timer.nsecsElapsed();
    }

    /// The rows a synchronize would carry out now.
    int pending()
    {
        FrmSync* dialog = openSync(SyncMode::ServerLikeHere);
        if (dialog == nullptr)
            return -1;
        int ticked = 0;
        for (const SyncAction& action : dialog->actions()) {
            ticked += action.ticked ? 1 : 0;
        }
        dialog->cmdCancel()->click();
        QTest::qWait(20);
        return ticked;
    }
};

struct Side
{
    QString name;
    QString served;    ///< the disk folder of the server's tree
    QByteArray remote; ///< its path on the server, with a closing "/"
    ConnectRequest request;
    bool asksTrust = false;
    QString lftpOpen;  ///< lftp's open command
    QString rclone;    ///< rclone's remote
};

/// Best of 3 for the program and each peer; returns the program's speed over the faster peer's.
double compareSide(Bench& bench, const Side& side, const QString& base, const QString& local, int& resyncMoved)
{
    const QString lftp = QStandardPaths::findExecutable(QStringLiteral("lftp"));
    const QString rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
    const Count expected = countTree(local);
    Best own, lftpBest, rcloneBest;

    if (side.asksTrust)
        bench.prompt->answerChoice(0);
    connectWindow(*bench.window, side.request);
    if (!SetDir1Path(bench.window->localPane(), QFile::encodeName(local)))
        return 0;
    openRemoteNode(*bench.window, side.remote);

    const auto check = [&](qint64 ns, const char* tool) {
        if (ns > 0 && !(countTree(side.served) == expected)) {
            std::printf("  %s: the server's tree is not the local one afterwards\n", tool);
            return qint64(-1);
        }
        return ns;
    };
    for (int run = 0; run < kRuns; ++run) {
        for (int k = 0; k < 3; ++k) {
            const int tool = (run + k) % 3;
            if (!resetServer(base, side.served))
                return 0;
            qint64 ns = -1;
            if (tool == 0) {
                ns = check(bench.synchronize(), "larkspan");
                std::printf("  (larkspan: both trees read after %.2f s)\n", double(bench.plannedNs) / 1e9);
                own.add(ns);
                if (run == 0) {
                    resyncMoved = std::max(resyncMoved, bench.pending());
                }
            } else if (tool == 1 && !lftp.isEmpty()) {
                ns = check(runTool(lftp, {QStringLiteral("-c"),
                                          QStringLiteral("set net:max-retries 1; set cmd:fail-exit yes; "
                                                         "set sftp:auto-confirm yes; set ftp:passive-mode on; %1; "
                                                         "mirror -R --only-newer --parallel=4 %2 %3")
                                              .arg(side.lftpOpen, local, QString::fromUtf8(side.remote.chopped(1)))}),
                           "lftp");
                lftpBest.add(ns);
            } else if (tool == 2 && !rclone.isEmpty()) {
                ns = check(runTool(rclone, {QStringLiteral("sync"), QStringLiteral("--transfers"), QStringLiteral("4"),
                                            QStringLiteral("--checkers"), QStringLiteral("8"), local,
                                            side.rclone + QString::fromUtf8(side.remote)}),
                           "rclone");
                rcloneBest.add(ns);
            }
            std::printf("  %s run %d %s: %.2f s\n", qPrintable(side.name), run + 1,
                        tool == 0 ? "larkspan" : tool == 1 ? "lftp" : "rclone", double(ns) / 1e9);
            std::fflush(stdout);
        }
    }
    std::printf("%s best: larkspan %.2f s, lftp %.2f s, rclone %.2f s\n", qPrintable(side.name), double(own.ns) / 1e9,
                double(lftpBest.ns) / 1e9, double(rcloneBest.ns) / 1e9);
    qint64 peer = -1;
    for (qint64 ns : {lftpBest.ns, rcloneBest.ns}) {
        if (ns > 0 && (peer < 0 || ns < peer))
            peer = ns;
    }
    return own.ns > 0 && peer > 0 ? double(peer) / double(own.ns) : 0.0;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // --only ftp|sftp|large: one part alone.
    const QString only = argc > 2 && QByteArray(argv[1]) == "--only" ? QString::fromLatin1(argv[2]) : QString();
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    qputenv("XDG_STATE_HOME", QFile::encodeName(work.path() + QStringLiteral("/state")));
    setTrustStoreFile(work.path() + QStringLiteral("/known-servers"));
    transferPreferences().atOnce = 4;
    const QString base = work.path() + QStringLiteral("/base");
    const QString local = work.path() + QStringLiteral("/local");
    if (!makeTrees(base, local)) {
        std::fprintf(stderr, "could not make the trees\n");
        return 1;
    }
    const QString rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));

    Bench bench;
    if (!openMainWindow(bench.window, bench.prompt))
        return 1;
    bench.prompt->setLenient(true);
    int resyncMoved = 0;

    VsftpdServer vsftpd;
    double ftp = 0, sftp = 0;
    if ((only.isEmpty() || only == QLatin1String("ftp")) && vsftpd.start()) {
        Side side{QStringLiteral("ftp"),
                  vsftpd.uploadDir() + QStringLiteral("/site"),
                  "/upload/site/",
                  loopbackRequest(vsftpd.user(), vsftpd.password(), vsftpd.port()),
                  false,
                  QStringLiteral("open -u %1,%2 -p %3 ftp://127.0.0.1")
                      .arg(QString::fromUtf8(vsftpd.user()), QString::fromUtf8(vsftpd.password()))
                      .arg(vsftpd.port()),
                  QStringLiteral(":ftp,host=127.0.0.1,port=%1,user=%2,pass=%3:")
                      .arg(vsftpd.port())
                      .arg(QString::fromUtf8(vsftpd.user()), rcloneObscure(rclone, vsftpd.password()))};
        resetServer(base, side.served);
        ftp = compareSide(bench, side, base, local, resyncMoved);
        vsftpd.stop();
    }
    SftpServer sshd;
    if ((only.isEmpty() || only == QLatin1String("sftp")) && sshd.start()) {
        ConnectRequest request = loopbackRequest(sshd.user(), sshd.password(), sshd.port());
        request.server = QStringLiteral("sftp://127.0.0.1");
        const QString root = sshd.root();
        Side side{QStringLiteral("sftp"),
                  root + QStringLiteral("/site"),
                  "/site/",
                  request,
                  true,
                  QStringLiteral("open -u %1,%2 -p %3 sftp://127.0.0.1")
                      .arg(QString::fromUtf8(sshd.user()), QString::fromUtf8(sshd.password()))
                      .arg(sshd.port()),
                  QStringLiteral(":sftp,host=127.0.0.1,port=%1,user=%2,pass=%3:")
                      .arg(sshd.port())
                      .arg(QString::fromUtf8(sshd.user()), rcloneObscure(rclone, sshd.password()))};
        resetServer(base, side.served);
        sftp = compareSide(bench, side, base, local, resyncMoved);
        sshd.stop();
    }

    // The large tree: 10,000 files in 500 folders only here, read into the preview.
    QTemporaryDir large;
    PyFtpServer py;
    int largeRows = 0;
    double largeMib = 0, cancelMs = 0;
    if ((only.isEmpty() || only == QLatin1String("large")) && large.isValid() && py.start()) {
        for (int f = 0; f < 500; ++f) {
            for (int i = 0; i < 20; ++i) {
                const QString name = QStringLiteral("/g%1/h%2/f%3.txt").arg(f / 25).arg(f % 25).arg(i);
                put(large.path() + name, 16, quint32(i), kBaseTime);
                put(py.root() + QStringLiteral("/big") + name, 16, quint32(i), kBaseTime);
            }
        }
        QDir().mkpath(py.root() + QStringLiteral("/empty"));
        connectWindow(*bench.window, loopbackRequest(py.user(), py.password(), py.port()));
        SetDir1Path(bench.window->localPane(), QFile::encodeName(large.path()));
        openRemoteNode(*bench.window, "/empty/");
        QTest::qWait(200);
        const qint64 idle = statusKiB("VmRSS");
        resetPeakMemory();
        if (FrmSync* dialog = bench.openSync(SyncMode::ServerLikeHere)) {
            largeRows = int(dialog->actions().size());
            largeMib = double(statusKiB("VmHWM") - idle) / 1024.0;
            dialog->cmdCancel()->click();
            QTest::qWait(50);
        }
        // Cancel while the server's tree of the same size is read.
        QTemporaryDir emptyHere;
        SetDir1Path(bench.window->localPane(), QFile::encodeName(emptyHere.path()));
        openRemoteNode(*bench.window, "/big/");
        bench.window->zSynchronize()->trigger();
        if (auto* dialog = bench.window->findChild<FrmSync*>()) {
            while (!dialog->plan() || dialog->isWalking())
                QTest::qWait(1);
            dialog->cboMode()->setCurrentIndex(dialog->cboMode()->findData(int(SyncMode::HereLikeServer)));
            // Cancel once a quarter of the tree is listed, as a click comes in: through the event
            // loop, which the reading gives its turn.
            QElapsedTimer sinceCancel;
            QObject::connect(dialog->lvActions()->model(), &QAbstractItemModel::rowsInserted, dialog, [&] {
                if (!sinceCancel.isValid() && dialog->lvActions()->model()->rowCount() > 2500) {
                    sinceCancel.start();
                    QTimer::singleShot(0, dialog, [dialog] { dialog->cmdCancel()->click(); });
                }
            });
            dialog->compare();
            cancelMs = double(sinceCancel.nsecsElapsed()) / 1e6;
            std::printf("large: %d rows when cancelled\n", int(dialog->actions().size()));
            dialog->cmdCancel()->click();
        }
        py.stop();
    }
    std::printf("large: %d rows, %.1f MiB above idle; Cancel took %.1f ms\n", largeRows, largeMib, cancelMs);
    std::printf("RESULT sync_ftp=%.2f sync_sftp=%.2f resync_moved=%d large_rows=%d large_mib=%.1f cancel_ms=%.1f\n",
                ftp, sftp, resyncMoved, largeRows, largeMib, cancelMs);
    closeMainWindow(bench.window, bench.prompt);
    return 0;
}
