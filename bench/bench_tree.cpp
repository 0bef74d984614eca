// Whole folders through the real window (offscreen): a tree of 1,000 files in 60 folders, down
// with the remote tree's folder node selected and Download, up with the folder highlighted in the
// local folder list and Upload, against vsftpd on loopback, next to `lftp mirror` and
// `lftp mirror -R` over one connection moving the same tree to and from the same disk in the same
// run, in alternating order, best of 3 after one warm-up run that is not counted.
//
// Each run goes into a fresh folder (vsftpd's anonymous user cannot replace files), and a run
// counts only when its copy is complete: every file and folder there, with the right total of
// bytes, and nothing else.
//
// Also prints, for the first counted run, each tool's time, its CPU time and the commands it sent
// vsftpd, counted by verb: where a difference in speed comes from.
//
// Ends with: RESULT tree_down=... tree_up=...  (the program's speed over lftp's, each way)

#include "benchtools.h"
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
#include <QDirIterator>
#include <QFile>
#include <QListWidget>
#include <QMap>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItem>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace larkspan;
using namespace larkspan::bench;
using namespace larkspan::test;

namespace
{

constexpr int kRuns = 3;
constexpr int kFiles = 1000;
/// The longest a run may take before it counts as failed.
constexpr int kRunLimitMs = 600000;
constexpr qint64 kMinSize = 10 * 1024;
constexpr qint64 kMaxSize = 4 * 1024 * 1024;
// 4 folders, each with 2, each of those with 6: 4 + 8 + 48 = 60 folders on three levels.
constexpr int kTop = 4;
constexpr int kMiddle = 2;
constexpr int kBottom = 6;

/// What a copy of the tree holds: files, folders (below its top) and bytes.
struct TreeCount
{
    int files = 0;
    int folders = 0;
    qint64 bytes = 0;
    bool operator==(const TreeCount&) const = default;
};

TreeCount countTree(const QString& top)
{
    TreeCount c;
    QDirIterator it(
        top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isDir())
            ++c.folders;
        else {
            ++c.files;
            c.bytes += info.size();
        }
    }
    return c;
}

/// The 60 folders, relative to the top, parents before their children.
QStringList treeFolders()
{
    QStringList folders;
    for (int a = 0; a < kTop; ++a) {
        const QString top = QStringLiteral("dir%1").arg(a);
        folders << top;
        for (int b = 0; b < kMiddle; ++b) {
            const QString middle = top + QStringLiteral("/sub%1").arg(b);
            folders << middle;
            for (int c = 0; c < kBottom; ++c)
                folders << middle + QStringLiteral("/leaf%1").arg(c);
        }
    }
    return folders;
}

/// File i's size: spread evenly on a logarithmic scale from 10 KiB to 4 MiB (many small files,
/// a few large ones), in an order that mixes the sizes over the folders.
qint64 fileSize(int i)
{
    const int step = (i * 379) % kFiles; // 379 is prime to 1,000: every step once
    const double fraction = double(step) / double(kFiles - 1);
    return qint64(std::llround(double(kMinSize) * std::pow(double(kMaxSize) / double(kMinSize), fraction)));
}

/// Writes the tree under `top`; its count.
TreeCount writeTree(const QString& top)
{
    const QStringList folders = treeFolders();
    TreeCount c;
    for (const QString& folder : folders) {
        QDir().mkpath(top + '/' + folder);
        ++c.folders;
    }
    for (int i = 0; i < kFiles; ++i) {
        const QString path =
            top + '/' + folders.at(i % folders.size()) + QStringLiteral("/file%1.bin").arg(i, 4, 10, QLatin1Char('0'));
        if (!writeFile(path, fileSize(i), quint32(i + 1)))
            return {};
        ++c.files;
        c.bytes += fileSize(i);
    }
    return c;
}

/// CPU seconds (user and system) used so far by this process and by its children that ended
/// (lftp; not vsftpd, which runs on).
double cpuSeconds()
{
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        ::getrusage(who, &usage);
        total += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

/// The wall and CPU time of the last transfer, for the run-1 lines.
struct LastTransfer
{
    qint64 ns = -1;
    double cpu = 0;
};
LastTransfer g_last;

/// Runs `transfer` (which returns nanoseconds, or -1) and records its CPU time in g_last.
qint64 measured(const std::function<qint64()>& transfer)
{
    const double before = cpuSeconds();
    g_last.ns = transfer();
    g_last.cpu = cpuSeconds() - before;
    return g_last.ns;
}

/// The commands vsftpd received from index `from` on, counted by verb: "1000 RETR, 1000 SIZE, ...".
QString commandTally(const QStringList& commands, qsizetype from)
{
    QMap<QString, int> verbs;
    for (qsizetype i = from; i < commands.size(); ++i)
        ++verbs[commands.at(i).section(QLatin1Char(' '), 0, 0).toUpper()];
    QList<std::pair<int, QString>> sorted;
    for (auto it = verbs.cbegin(); it != verbs.cend(); ++it)
        sorted.append({it.value(), it.key()});
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    QStringList parts;
    for (const auto& [count, verb] : sorted)
        parts << QStringLiteral("%1 %2").arg(count).arg(verb);
    return QStringLiteral("%1 commands: ").arg(commands.size() - from) + parts.join(QStringLiteral(", "));
}

/// Makes `path` a folder that vsftpd's anonymous user may write into (owned like `like`).
bool makeServerFolder(const QString& path, const QString& like)
{
    if (!QDir().mkpath(path))
        return false;
    struct stat st;
    const QByteArray native = QFile::encodeName(path);
    if (::stat(QFile::encodeName(like).constData(), &st) != 0)
        return false;
    if (::geteuid() == 0 && ::chown(native.constData(), st.st_uid, st.st_gid) != 0)
        return false;
    return ::chmod(native.constData(), st.st_mode & 07777) == 0;
}

class Bench
{
public:
    Bench(const VsftpdServer& server, const QString& localDir)
    {
        m_prompt = std::make_unique<ScriptedPrompt>();
        m_prompt->setLenient(true);
        m_window = std::make_unique<MainWindow>();
        m_window->show();
        m_exposed = QTest::qWaitForWindowExposed(m_window.get());
        SessionConnect(*m_window, loopbackRequest(server.user(), server.password(), server.port()));
        SetDir1Path(m_window->localPane(), QFile::encodeName(localDir));
    }
    ~Bench()
    {
        if (FrmProg* dialog = transferDialog(*m_window, false))
            delete dialog;
        m_window.reset();
        session().closeHandles();
    }

    bool connected() const
    {
        return m_exposed && session().connected();
    }

    /// Opens the remote folder `key` ("/a/b/") level by level from "/"; the tree node is then
    /// the selected one. False when a level is not there.
    bool openRemote(const QByteArray& key)
    {
        NodeTree* tree = m_window->TView1();
        tree->setCurrentItem(tree->findNode("/"));
        RemoteRefresh(m_window->remotePane());
        QByteArray path = "/";
        for (const QByteArray& part : key.split('/')) {
            if (part.isEmpty())
                continue;
            path += part + '/';
            QTreeWidgetItem* node = tree->findNode(path);
            if (!node)
                return false;
            tree->setCurrentItem(node);
            RemoteRefresh(m_window->remotePane());
        }
        return session().strRemotePath == key;
    }

    /// Nanoseconds to download the remote folder `key` (already open, its node selected) whole
    /// into the local folder `into`; -1 when the run did not end on its completion message.
    qint64 downloadFolder(const QByteArray& key, const QString& into)
    {
        m_prompt->reset();
        if (!openRemote(key) || !SetDir1Path(m_window->localPane(), QFile::encodeName(into)))
            return -1;
        if (!focus(m_window->TView1()))
            return -1;
        const qint64 ns = measured([this] {
            QElapsedTimer timer;
            timer.start();
            DownloadSelection(m_window->localPane(), m_window->remotePane());
            // The run works in the background: the time is to its end.
            waitForTransferRun(*m_window, kRunLimitMs);
            return timer.nsecsElapsed();
        });
        return completed() ? ns : -1;
    }

    /// Nanoseconds to upload the local folder `folderName` of `parent` whole into the remote
    /// folder `remoteKey`; -1 when the run did not end on its completion message.
    qint64 uploadFolder(const QString& parent, const QString& folderName, const QByteArray& remoteKey)
    {
        m_prompt->reset();
        if (!openRemote(remoteKey) || !SetDir1Path(m_window->localPane(), QFile::encodeName(parent)))
            return -1;
        QListWidget* folders = m_window->Dir1();
        const QByteArray wanted = QFile::encodeName(QDir(parent).filePath(folderName));
        QListWidgetItem* item = nullptr;
        for (int row = 0; row < folders->count() && !item; ++row) {
            if (localFolderOfDir1Item(m_window->localPane(), row) == wanted ||
                localFolderOfDir1Item(m_window->localPane(), row) == wanted + '/')
                item = folders->item(row);
        }
        if (!item)
            return -1;
        folders->setCurrentItem(item);
        if (!focus(folders))
            return -1;
        const qint64 ns = measured([this] {
            QElapsedTimer timer;
            timer.start();
            UploadSelection(m_window->localPane(), m_window->remotePane());
            waitForTransferRun(*m_window, kRunLimitMs);
            return timer.nsecsElapsed();
        });
        return completed() ? ns : -1;
    }

    /// The messages of the last run, for telling why one failed.
    QString lastMessages() const
    {
        QStringList texts;
        for (const auto& m : m_prompt->messages())
            texts << m.text;
        return texts.join(QStringLiteral(" | "));
    }

private:
    bool focus(QWidget* widget)
    {
        m_window->activateWindow();
        if (!QTest::qWaitForWindowActive(m_window.get(), 2000))
            return false;
        widget->setFocus(Qt::MouseFocusReason);
        return widget->hasFocus();
    }

    bool completed() const
    {
        return m_prompt->messages().size() == 1 &&
               m_prompt->messages().first().text == QLatin1String("Data transfer completed.");
    }

    std::unique_ptr<ScriptedPrompt> m_prompt;
    std::unique_ptr<MainWindow> m_window;
    bool m_exposed = false;
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // One file at a time, over one connection, as the peers it is measured against.
    transferPreferences().atOnce = 1;
    QStandardPaths::setTestModeEnabled(true);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QString lftp = QStandardPaths::findExecutable("lftp");
    if (lftp.isEmpty()) {
        std::printf("lftp is not installed\n");
        return 1;
    }

    VsftpdServer vsftpd;
    if (!vsftpd.start()) {
        std::printf("vsftpd did not start\n");
        return 1;
    }
    // Local folders on the disk, beside the build (not a memory file system).
    QTemporaryDir local(QDir::currentPath() + QStringLiteral("/bench-tree-XXXXXX"));
    const QString localDir = local.path();
    const QString source = localDir + "/source";
    QDir().mkpath(source);
    std::printf("Writing the tree (%d files, %d folders) for vsftpd and for the uploads...\n",
                kFiles,
                int(treeFolders().size()));
    const TreeCount expected = writeTree(vsftpd.root() + "/tree");
    if (expected.files != kFiles || !(writeTree(source + "/tree") == expected)) {
        std::printf("cannot write the tree\n");
        return 1;
    }
    std::printf("  %d files, %d folders, %.1f MB\n", expected.files, expected.folders, double(expected.bytes) / 1e6);

    const quint16 port = vsftpd.port();
    const QByteArray user = vsftpd.user();
    const QByteArray password = vsftpd.password();
    // lftp, one connection (`--parallel=1`). Down: `mirror` asks MDTM per file and sets the local
    // files' times and modes, which works on the local disk. Up: by default `mirror -R` sends
    // SITE UTIME after every file and SITE CHMOD for every file and folder, which anonymous
    // vsftpd refuses (550) without failing the mirror, one refused round trip each; they are
    // turned off (`ftp:use-site-utime`, `ftp:use-site-utime2`, `--no-perms`) so lftp moves the
    // tree as it would to a server that takes it.
    const auto lftpMirror = [&](const QString& command) {
        return measured([&] {
            return runTool(
                lftp,
                {"-c",
                 lftpScript(
                     port, user, password, "set ftp:use-site-utime false; set ftp:use-site-utime2 false; " + command)});
        });
    };

    Bench bench(vsftpd, localDir);
    if (!bench.connected()) {
        std::printf("cannot connect to vsftpd\n");
        return 1;
    }

    Best oursDown, lftpDown, oursUp, lftpUp;
    int serial = 0;
    int run = 0;
    // What each tool took and sent the server in the first counted run.
    QStringList tallies;
    const auto tallied = [&](const char* what, const std::function<void()>& transfer) {
        const qsizetype before = run == 1 ? vsftpd.commands().size() : 0;
        g_last = LastTransfer{};
        transfer();
        if (run == 1)
            tallies << QStringLiteral("  %1: %2 s, CPU %3 s; %4")
                           .arg(QString::fromLatin1(what))
                           .arg(double(g_last.ns) / 1e9, 0, 'f', 2)
                           .arg(g_last.cpu, 0, 'f', 2)
                           .arg(commandTally(vsftpd.commands(), before));
    };
    // Each transfer into a fresh folder, checked afterwards and then removed.
    const auto checked = [&](qint64 ns, const QString& copy, const char* what) {
        const TreeCount got = countTree(copy);
        if (ns > 0 && !(got == expected)) {
            std::printf("  %s: incomplete copy (%d files, %d folders, %lld bytes): not counted\n",
                        what,
                        got.files,
                        got.folders,
                        static_cast<long long>(got.bytes));
            ns = -1;
        } else if (ns <= 0) {
            std::printf("  %s: the run failed%s\n",
                        what,
                        QByteArray(what).startsWith("larkspan") ? qPrintable(": " + bench.lastMessages()) : "");
        }
        return ns;
    };
    const auto removeCopy = [](const QString& folder) { removeTreeBytes(QFile::encodeName(folder)); };
    const std::function<void()> downloads[] = {
        [&] {
            const QString into = localDir + QStringLiteral("/down-%1").arg(++serial);
            QDir().mkpath(into);
            const qint64 ns = bench.downloadFolder("/tree/", into);
            oursDown.add(checked(ns, into + "/tree", "larkspan down"));
            removeCopy(into);
        },
        [&] {
            const QString into = localDir + QStringLiteral("/down-%1").arg(++serial);
            QDir().mkpath(into);
            const qint64 ns = lftpMirror("mirror --parallel=1 /tree " + into + "/tree");
            lftpDown.add(checked(ns, into + "/tree", "lftp mirror"));
            removeCopy(into);
        },
    };
    const std::function<void()> uploads[] = {
        [&] {
            const QString name = QStringLiteral("run-%1").arg(++serial);
            const QString remote = vsftpd.uploadDir() + '/' + name;
            if (!makeServerFolder(remote, vsftpd.uploadDir()))
                return;
            const qint64 ns = bench.uploadFolder(source, QStringLiteral("tree"), "/upload/" + name.toUtf8() + '/');
            oursUp.add(checked(ns, remote + "/tree", "larkspan up"));
            removeCopy(remote);
        },
        [&] {
            const QString name = QStringLiteral("run-%1").arg(++serial);
            const QString remote = vsftpd.uploadDir() + '/' + name;
            if (!makeServerFolder(remote, vsftpd.uploadDir()))
                return;
            const qint64 ns =
                lftpMirror("mirror -R --parallel=1 --no-perms " + source + "/tree /upload/" + name + "/tree");
            lftpUp.add(checked(ns, remote + "/tree", "lftp mirror -R"));
            removeCopy(remote);
        },
    };
    // Run 0 is not counted: it brings the files into the page cache and the memory into use for
    // whichever tool would otherwise come first.
    static const char* const downNames[] = {"larkspan down", "lftp mirror"};
    static const char* const upNames[] = {"larkspan up", "lftp mirror -R"};
    for (run = 0; run <= kRuns; ++run) {
        for (int i = 0; i < 2; ++i) {
            ::sync();
            tallied(downNames[(run + i) % 2], downloads[(run + i) % 2]);
        }
        for (int i = 0; i < 2; ++i) {
            ::sync();
            tallied(upNames[(run + i) % 2], uploads[(run + i) % 2]);
        }
        if (run == 0) {
            oursDown = lftpDown = oursUp = lftpUp = Best{};
            std::printf("  warm-up run done\n");
        } else {
            std::printf("  run %d of %d done\n", run, kRuns);
        }
    }

    const auto seconds = [](const Best& b) { return b.ns > 0 ? double(b.ns) / 1e9 : -1.0; };
    std::printf("Tree of %d files (%.1f MB) in %d folders over loopback to and from disk, vsftpd, passive, "
                "one connection, best of %d (seconds, MB/s):\n",
                expected.files,
                double(expected.bytes) / 1e6,
                expected.folders,
                kRuns);
    std::printf("  down: larkspan %7.2f s %7.1f MB/s   lftp mirror    %7.2f s %7.1f MB/s\n",
                seconds(oursDown),
                oursDown.mbps(expected.bytes),
                seconds(lftpDown),
                lftpDown.mbps(expected.bytes));
    std::printf("  up:   larkspan %7.2f s %7.1f MB/s   lftp mirror -R %7.2f s %7.1f MB/s\n",
                seconds(oursUp),
                oursUp.mbps(expected.bytes),
                seconds(lftpUp),
                lftpUp.mbps(expected.bytes));
    const auto ratio = [&](const Best& ours, const Best& peer) {
        return peer.ns > 0 && ours.ns > 0 ? double(peer.ns) / double(ours.ns) : 0.0;
    };
    std::printf("Run 1, each tool's time, CPU time (this process, or lftp) and what it sent vsftpd:\n%s\n",
                qPrintable(tallies.join(QLatin1Char('\n'))));
    std::printf("RESULT tree_down=%.2f tree_up=%.2f\n", ratio(oursDown, lftpDown), ratio(oursUp, lftpUp));
    vsftpd.stop();
    return 0;
}
