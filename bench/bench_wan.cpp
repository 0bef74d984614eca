// Transfers over a link with delay: the program (through its real window, offscreen: the
// selection, the transfer dialog and the run), curl, lftp and OpenSSH's sftp move the same files
// to and from servers behind the link that bench/wan.sh builds (a network namespace joined to this
// side by bench/delayline.cpp). Each tool runs `--runs` times in an order rotated from run to run;
// the best run counts. Every time includes the tool's login, the program's too.
//
// Work: 200 files of 10 KiB down from one folder (wan_small); a tree of 300 files of 10 KiB to
// 1 MiB in 20 folders, down as a whole folder (wan_tree); one 200 MB file down and up over FTP
// (wan_ftp_down, wan_ftp_up) and over SFTP (wan_sftp_down, wan_sftp_up); 200 files of 10 KiB down
// and up over SFTP (wan_sftp_small), next to OpenSSH's sftp (as it comes and with -R 128 -B 262144)
// and rclone copy (--transfers 4 and 8), with the round trips per file the program needed.
//
// Ends with one line, each figure the program's speed over the best peer's for the same work
// (for many files over FTP the peer is `lftp mirror -P N`, N being the connections the program
// uses; over SFTP the best of sftp and rclone, which use as many connections or more):
// RESULT wan_small=... wan_tree=... wan_ftp_down=... wan_ftp_up=... wan_sftp_down=... wan_sftp_up=...
//        wan_sftp_small=...
//
// Without --host it only says that it was skipped: bench/run.sh runs every benchmark, and this one
// needs the servers and the link of bench/wan.sh (root).

#include "benchtools.h"
#include "browse/localpane.h"
#include "browse/nodetree.h"
#include "browse/remotenav.h"
#include "session/sessionconnect.h"
#include "session/sessionstate.h"
#include "session/wininet.h"
#include "shell/frmmain.h"
#include "support/ftpservers.h"
#include "support/localpanetools.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"
#include "transfer/selection.h"
#include "transfer/transferprefs.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QMap>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTreeWidgetItem>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

using namespace larkspan;
using namespace larkspan::bench;
using namespace larkspan::test;

namespace
{

constexpr int kSmallFiles = 200;
// The printed titles and progress lines spell out "10 KiB", and "200 MB" for kBigSize, as plain
// text, so a change of either size has to be made in those strings too.
constexpr qint64 kSmallSize = 10 * 1024;
// Main spreads these over 20 folders, 15 in each. The number also takes part in the size formula
// there, which needs it to share no factor with 37.
constexpr int kTreeFiles = 300;
constexpr qint64 kTreeMin = 10 * 1024;
constexpr qint64 kTreeMax = 1024 * 1024;
constexpr qint64 kBigSize = 200LL * 1000 * 1000;

// Filled once in main from the command line and then only read; Program keeps a reference to it.
// The two server roots are reached from this side as plain folders: the source files are written
// there and uploads are checked there directly, without crossing the link.
struct Settings
{
    QString host;
    QString ftpName;
    quint16 ftpPort = 21;
    QByteArray ftpUser;
    QByteArray ftpPassword;
    QString ftpRoot; // the disk folder the FTP server serves as "/"
    quint16 sshPort = 22;
    QByteArray sshUser;
    QString sshKeyFolder; // holds id_ed25519
    QString sftpRoot;     // the disk folder sshd serves as "/"
    QString local;        // this side's folder
    QString delayMs;
    int runs = 3;
    // Given to lftp as it stands (1 to 64), while the program's own number is also capped at
    // kMaxTransfersAtOnce.
    int connections = 1;
    // Groups of work to run: "small", "tree", "ftp", "sftp". An empty list is replaced by all
    // four, and a name outside these selects nothing.
    QStringList only;
};

/// Relative path -> size of every file below `folder`.
using Listing = QMap<QString, qint64>;

// The checks compare this map with the expected one by ==, so a missing file, an extra one or a
// wrong size fails a run; contents are not compared. Hidden files are listed as well, so a
// temporary file that a tool leaves behind counts as a difference. A folder that does not exist
// gives an empty map.
Listing filesBelow(const QString& folder)
{
    Listing files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    // The bound ends the walk after 100000 entries, far above the 300 files of the largest listing
    // expected here.
    for (int i = 0; it.hasNext() && i < 100000; ++i) {
        it.next();
        // Keys are relative to `folder`, as in "a0/b1/t002.bin", so that the listing of a download
        // can equal the one built while the source files were written.
        files.insert(QDir(folder).relativeFilePath(it.filePath()), it.fileInfo().size());
    }
    return files;
}

/// Empties `folder` (keeping the folder itself, its owner and mode).
void emptyFolder(const QString& folder)
{
    QDir dir(folder);
    for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        // A link to a folder is removed as a link; removeRecursively is kept for real folders, so
        // nothing behind a link is touched.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

/// The shortest and longest of five TCP connects to host:port, in ms (the link's round trip).
std::pair<double, double> connectRoundTrip(const QString& host, quint16 port)
{
    // Both stay at -1 when no try succeeds, which main reads as an unreachable server.
    double best = -1;
    double worst = -1;
    for (int i = 0; i < 5; ++i) {
        // Non-blocking, so that poll below can limit each try to 5 seconds instead of the system's
        // own much longer connect timeout.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            break;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, host.toLatin1().constData(), &address.sin_addr);
        QElapsedTimer timer;
        timer.start();
        // A connect completes when the answer to its first packet is back, so its duration is one
        // round trip of the link, with no server login in it.
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // On a non-blocking socket EINPROGRESS means the handshake is under way. The socket turns
        // writable when it ends, well or badly, so SO_ERROR has to be read to tell success from a
        // refusal.
        if (!ok && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            ok = ::poll(&p, 1, 5000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        ::close(fd);
        // A failed try is left out of both figures; a 5 second timeout would otherwise appear as
        // the longest round trip.
        if (!ok)
            continue;
        // The first success replaces the -1, which std::min would otherwise keep for good; `worst`
        // needs no such test because each time is above -1. Tries of 41, 40 and 43 ms give {40,
        // 43}.
        best = best < 0 ? ms : std::min(best, ms);
        worst = std::max(worst, ms);
    }
    return {best, worst};
}

/// One way of doing a piece of work, with every run's time.
struct Tool
{
    // The constructor lets main write a tool as {name, action} or {name, action, false}. Leaving
    // out the third value makes the tool a peer, so the program's own entry and those shown for
    // information pass false.
    Tool(const QString& toolName, std::function<qint64()> action, bool countsAsPeer = true)
        : name(toolName), run(std::move(action)), peer(countsAsPeer)
    {
    }
    QString name;
    std::function<qint64()> run; // nanoseconds, -1 when it failed
    bool peer = true;            // counts for the ratio
    Best best;
    // One entry per run, in the order of the runs; a failure is kept as -1 and printed as
    // "failed".
    std::vector<qint64> times;
};

/// The program through its main window.
class Program
{
public:
    // One window serves all works and runs, but each transfer method connects anew, so the login
    // is part of each time. The settings are kept by reference and must outlive this object.
    explicit Program(const Settings& s) : m_s(s)
    {
        m_prompt = std::make_unique<ScriptedPrompt>();
        m_prompt->setLenient(true);
        m_window = std::make_unique<MainWindow>();
        m_window->show();
    }
    ~Program()
    {
        // The window goes first, while the prompt and the session it uses still exist; only then
        // are the session's handles closed.
        m_window.reset();
        session().closeHandles();
    }

    /// Connects over FTP (passive) or SFTP (key login) through the window's connect.
    bool connect(bool sftp)
    {
        // Drops what an earlier run left in the prompt before the answer for this connect is
        // queued; a reset after answerChoice would come too late for that.
        m_prompt->reset();
        // The host key is new to the program each time: "Trust once".
        if (sftp)
            m_prompt->answerChoice(0);
        ConnectRequest request;
        request.server = sftp ? QStringLiteral("sftp://") + m_s.host : m_s.host;
        request.user = QString::fromUtf8(sftp ? m_s.sshUser : m_s.ftpUser);
        // The SFTP login is by key, found through the sshKeyFolder that main puts in the
        // InternetSettings before the first run, so the password stays empty.
        request.password = sftp ? QString() : QString::fromUtf8(m_s.ftpPassword);
        request.port = QString::number(sftp ? m_s.sshPort : m_s.ftpPort);
        request.passive = true;
        SessionConnect(*m_window, request);
        // The outcome is read from the session. failed() prints its report and returns false, so
        // `x || failed(...)` is true on success and reports otherwise; the other methods use the
        // same pattern.
        return session().connected() || failed("the connect");
    }

    /// Opens the remote folder `key` ("/a/b/") as clicks on its nodes from the root down do (the
    /// folder open already is not listed again).
    bool openRemote(const QByteArray& key)
    {
        // For "/small/" the split gives "", "small" and "". The first empty part selects the root,
        // "small" extends the path to "/small/" and opens it, and the last empty part finds that
        // folder open already and lists nothing. Paths must end in a slash to match the node keys
        // and the final comparison.
        NodeTree* tree = m_window->TView1();
        QByteArray path = "/";
        QTreeWidgetItem* node = tree->findNode(path);
        for (const QByteArray& part : key.split('/')) {
            if (!node)
                return failed("opening the remote folder");
            if (!part.isEmpty())
                path += part + '/';
            node = tree->findNode(path);
            if (!node)
                return failed("opening the remote folder");
            // Each folder is selected and opened before the next part is looked up, since the node
            // of a subfolder can be missing until its parent has been listed.
            tree->setCurrentItem(node);
            // A user opens the folders on the way, not the one the connect just listed.
            if (session().strRemotePath != path)
                RemoteRefresh(m_window->remotePane());
        }
        return session().strRemotePath == key || failed("opening the remote folder");
    }

    // Callers do this before timed(), so changing the local folder is not part of the measured
    // time. The folder becomes the target of a download, or the source of an upload.
    bool setLocal(const QString& folder)
    {
        return SetDir1Path(m_window->localPane(), QFile::encodeName(folder));
    }

    /// Download of the files `names` selected in the list of the remote folder `key`.
    bool downloadFiles(const QByteArray& key, const QStringList& names, bool sftp = false)
    {
        // Connect, listing and selection come in this order because each needs the one before it:
        // the rows to select exist once the folder is open. The whole chain lies inside the
        // measured time.
        if (!connect(sftp) || !openRemote(key) || !selectRows(m_window->ListView2(), names))
            return failed("selecting the files");
        // completed() accepts exactly one message, so anything shown during the connect has to be
        // cleared before the transfer starts.
        m_prompt->reset();
        DownloadSelection(m_window->localPane(), m_window->remotePane());
        return completed();
    }

    /// Download of the remote folder `key` as a whole: its node selected in the tree, the focus
    /// on the tree.
    bool downloadFolder(const QByteArray& key)
    {
        // Opening the root is enough: its listing gives the tree the node of the folder. The
        // folder itself is not opened here, unlike in openRemote.
        if (!connect(false) || !openRemote("/"))
            return false;
        NodeTree* tree = m_window->TView1();
        QTreeWidgetItem* node = tree->findNode(key);
        if (!node)
            return failed("finding the folder's node");
        tree->setCurrentItem(node);
        // The focus decides that the tree's folder is taken and not the rows of a list. A widget
        // gets the focus only in an active window and after pending events are handled, hence the
        // order of these calls and the test after them; without it a different selection could be
        // measured.
        m_window->activateWindow();
        tree->setFocus();
        QCoreApplication::processEvents();
        if (!tree->hasFocus())
            return failed("giving the tree the focus");
        m_prompt->reset();
        DownloadSelection(m_window->localPane(), m_window->remotePane());
        return completed();
    }

    // Takes one file from the remote root, which is where main puts big.bin on both servers.
    bool downloadFile(bool sftp, const QString& name)
    {
        if (!connect(sftp) || !openRemote("/") || !selectRows(m_window->ListView2(), {name}))
            return failed("selecting the file");
        m_prompt->reset();
        DownloadSelection(m_window->localPane(), m_window->remotePane());
        return completed();
    }

    // Shares the path of many files, so one large file and 200 small ones go through the same
    // steps.
    bool uploadFile(bool sftp, const QString& name)
    {
        return uploadFiles(sftp, {name});
    }

    /// Upload of the local files `names` (of the local folder open) into the remote /upload/.
    bool uploadFiles(bool sftp, const QStringList& names)
    {
        // The remote folder open at the time is the target of the upload, so /upload/ is opened
        // first. Main empties that folder on both servers' disks before each run.
        if (!connect(sftp) || !openRemote("/upload/"))
            return false;
        // Re-reads the local folder, whose contents main changes on disk between runs, so that the
        // rows about to be selected match what is there.
        LocalRefresh(m_window->localPane());
        if (!selectRows(m_window->ListView1(), names))
            return failed("selecting the local file");
        m_prompt->reset();
        UploadSelection(m_window->localPane(), m_window->remotePane());
        return completed();
    }

private:
    // Turns the end of a background run into true or false for the transfer methods. The wait is
    // limited to 600000 ms, ten minutes, and a run still going then has not shown its final
    // message and counts as failed.
    bool completed() const
    {
        // The run works in the background: its end is waited for (the event loop running).
        waitForTransferRun(*m_window, 600000);
        // Exactly one message with this text is a success. A second message, such as a report of
        // an error, makes the run invalid even if the final one appears.
        if (m_prompt->messages().size() == 1 &&
            m_prompt->messages().first().text == QLatin1String("Data transfer completed."))
            return true;
        return failed("the run");
    }

    /// Says where the program's run failed: the messages it showed and the end of its log.
    bool failed(const char* step) const
    {
        std::printf("    larkspan: %s failed\n", step);
        for (const auto& message : m_prompt->messages())
            std::printf("      message: %s\n", qPrintable(message.text));
        const QStringList log = m_window->txtInfo()->toPlainText().split(u'\n', Qt::SkipEmptyParts);
        // Prints at most the last six lines: a log of 40 lines starts at index 34, and one of 4
        // lines at 0 thanks to the max.
        for (qsizetype i = std::max<qsizetype>(0, log.size() - 6); i < log.size(); ++i)
            std::printf("      log: %s\n", qPrintable(log[i].trimmed()));
        return false;
    }

    // A reference, so the Settings object has to stay alive and in place; main declares it before
    // the Program.
    const Settings& m_s;
    // Declared before the window, so that it is destroyed after it even without the explicit reset
    // in the destructor.
    std::unique_ptr<ScriptedPrompt> m_prompt;
    std::unique_ptr<MainWindow> m_window;
};

/// The work being measured, and the program's highest resident memory above idle in it (KiB).
QString g_work;
// Filled by timed() under the name in g_work, which main must set before it runs the tools of a
// work; otherwise the peak is booked under the previous work. Main prints the map at its end,
// sorted by name.
std::map<QString, qint64> g_peakKiB;

/// Times `action` (a run of the program); -1 when it reports failure. Its peak memory above
/// what the process held before is kept for the work.
qint64 timed(const std::function<bool()>& action)
{
    // The resident size now is the base, and the peak counter is reset afterwards so that it
    // covers this action alone. Peers do not come through here: they are separate processes, and
    // this one's memory says nothing about them.
    const qint64 idle = statusKiB("VmRSS");
    resetPeakMemory();
    QElapsedTimer timer;
    timer.start();
    const bool ok = action();
    // The clock is read before the memory figures are fetched, so that fetching them adds nothing
    // to the time.
    const qint64 ns = timer.nsecsElapsed();
    qint64& peak = g_peakKiB[g_work];
    // Keeps the highest growth over the runs of a work, failed runs included; a new entry starts
    // at 0. With 60000 KiB before and a peak of 71264 KiB the growth is 11264 KiB, printed later
    // as 11.0 MiB.
    peak = std::max(peak, statusKiB("VmHWM") - idle);
    return ok ? ns : -1;
}

/// `ns` when `check` holds afterwards, else -1 (with a note).
qint64 checked(const QString& what, qint64 ns, const std::function<bool()>& check)
{
    // The tool has already finished when this is entered, since its time is an argument. The check
    // comes as a function so that it looks at the disk only now; a plain bool argument could be
    // evaluated before the transfer. After a failed run the check is skipped.
    if (ns >= 0 && !check()) {
        std::printf("    %s: the result is not what was sent; not counted\n", qPrintable(what));
        return -1;
    }
    if (ns < 0)
        std::printf("    %s failed\n", qPrintable(what));
    return ns;
}

/// Runs each tool `runs` times, the order rotated from run to run; `reset` before each.
void runRotated(std::vector<Tool>& tools, int runs, const std::function<void()>& reset)
{
    // Rotation spreads effects of position, such as a warm cache, over the tools. With four tools
    // run 0 goes 0 1 2 3, run 1 goes 1 2 3 0, and after four runs each has held each position
    // once.
    for (int run = 0; run < runs; ++run) {
        for (std::size_t i = 0; i < tools.size(); ++i) {
            Tool& tool = tools[(std::size_t(run) + i) % tools.size()];
            // Both this and the sync lie outside the measured time. Files left by the previous
            // tool could satisfy the next one's check or raise questions about replacing them, and
            // its unwritten data would compete for the disk during the next run.
            reset();
            ::sync();
            const qint64 ns = tool.run();
            // Failures are recorded too, so that the report shows them next to the valid runs.
            tool.times.push_back(ns);
            tool.best.add(ns);
        }
        std::printf("    run %d of %d done\n", run + 1, runs);
    }
}

/// Prints every tool's best and all its runs; returns the program's speed over the best peer's
/// (the tools[0] is the program), or a negative number when either has no valid run.
double report(const QString& title, const std::vector<Tool>& tools, qint64 bytes)
{
    std::printf("%s\n", qPrintable(title));
    qint64 peerNs = -1;
    // Must iterate by reference: the program is recognised below by its address being that of
    // tools.front(), and a copy would never match.
    for (const Tool& tool : tools) {
        QString runs;
        for (qint64 ns : tool.times)
            runs += ns < 0 ? QStringLiteral(" failed") : QStringLiteral(" %1").arg(double(ns) / 1e9, 0, 'f', 2);
        // The speed is left out when there is no valid run or no byte count to divide.
        const QString mbps = bytes > 0 && tool.best.ns > 0
                                 ? QStringLiteral("  %1 MB/s").arg(tool.best.mbps(bytes), 0, 'f', 1)
                                 : QString();
        std::printf("  %-22s %8s s%s   (runs:%s)%s\n",
                    qPrintable(tool.name),
                    tool.best.ns > 0 ? qPrintable(QString::number(double(tool.best.ns) / 1e9, 'f', 2)) : "-",
                    qPrintable(mbps),
                    qPrintable(runs),
                    &tool != &tools.front() && tool.peer ? "  [peer]" : "");
        // The fastest peer sets the bar. The program and the tools marked as no peer are printed
        // but never compared against.
        if (&tool != &tools.front() && tool.peer && tool.best.ns > 0 && (peerNs < 0 || tool.best.ns < peerNs))
            peerNs = tool.best.ns;
    }
    const qint64 oursNs = tools.front().best.ns;
    // Times are inverted to give a ratio of speeds: a peer at 10 s against the program at 8 s
    // gives 1.25, so above 1 the program is faster.
    return oursNs > 0 && peerNs > 0 ? double(peerNs) / double(oursNs) : -1;
}

// Keeps "not run" apart from "failed" in the RESULT line: a work left out by --only gives n/a, and
// one that ran without a usable ratio gives 0.00.
QString figure(double ratio, bool measured)
{
    if (!measured)
        return QStringLiteral("n/a");
    return ratio < 0 ? QStringLiteral("0.00") : QString::number(ratio, 'f', 2);
}

} // namespace

int main(int argc, char** argv)
{
    // Has to be set before QApplication is constructed, which is when Qt picks its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Sends Qt's standard locations to test folders, so that settings stored through them do not
    // mix with those of the user running this.
    QStandardPaths::setTestModeEnabled(true);
    // Line buffering makes progress appear at once even when the output goes to a pipe or a file,
    // and keeps it in order with what the tools print.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Transfers over a link with delay; run through bench/wan.sh."));
    parser.addHelpOption();
    const QStringList names{"host",
                            "ftp-name",
                            "ftp-port",
                            "ftp-user",
                            "ftp-password",
                            "ftp-root",
                            "ssh-port",
                            "ssh-user",
                            "ssh-key-folder",
                            "sftp-root",
                            "local",
                            "delay-ms",
                            "runs",
                            "connections",
                            "only"};
    // Each option takes a value, and its name doubles as its help text. A new option must be added
    // to this list as well as read below, because the parser ends the program on an unknown one.
    for (const QString& name : names)
        parser.addOption(QCommandLineOption(name, name, QStringLiteral("value")));
    parser.process(app);
    if (!parser.isSet(QStringLiteral("host"))) {
        std::printf("bench_wan: skipped: it needs servers behind a link with delay; run bench/wan.sh as root\n");
        return 0;
    }
    Settings s;
    s.host = parser.value(QStringLiteral("host"));
    s.ftpName = parser.value(QStringLiteral("ftp-name"));
    s.ftpPort = quint16(parser.value(QStringLiteral("ftp-port")).toUInt());
    s.ftpUser = parser.value(QStringLiteral("ftp-user")).toUtf8();
    s.ftpPassword = parser.value(QStringLiteral("ftp-password")).toUtf8();
    s.ftpRoot = parser.value(QStringLiteral("ftp-root"));
    s.sshPort = quint16(parser.value(QStringLiteral("ssh-port")).toUInt());
    s.sshUser = parser.value(QStringLiteral("ssh-user")).toUtf8();
    s.sshKeyFolder = parser.value(QStringLiteral("ssh-key-folder"));
    s.sftpRoot = parser.value(QStringLiteral("sftp-root"));
    s.local = parser.value(QStringLiteral("local"));
    s.delayMs = parser.value(QStringLiteral("delay-ms"));
    // Tested first because an absent option reads as 0, which the clamp would turn into 1 instead
    // of leaving the default of 3. The same goes for the connections below.
    if (parser.isSet(QStringLiteral("runs")))
        s.runs = std::clamp(parser.value(QStringLiteral("runs")).toInt(), 1, 20);
    if (parser.isSet(QStringLiteral("connections")))
        s.connections = std::clamp(parser.value(QStringLiteral("connections")).toInt(), 1, 64);
    s.only = parser.value(QStringLiteral("only")).split(u',', Qt::SkipEmptyParts);
    if (s.only.isEmpty())
        s.only = QStringList{"small", "tree", "ftp", "sftp"};
    // Status 2 stands for incomplete arguments; an unreachable server or a file that cannot be
    // written gives 1.
    if (s.ftpRoot.isEmpty() || s.sftpRoot.isEmpty() || s.local.isEmpty() || s.sshKeyFolder.isEmpty()) {
        std::printf("bench_wan: --ftp-root, --sftp-root, --local and --ssh-key-folder are needed with --host\n");
        return 2;
    }

    const QString curl = QStandardPaths::findExecutable("curl");
    const QString lftp = QStandardPaths::findExecutable("lftp");
    const QString sftp = QStandardPaths::findExecutable("sftp");
    const QString rclone = QStandardPaths::findExecutable("rclone");
    // Serves two ends: it shows whether the server can be reached before hundreds of megabytes are
    // written, and its shortest time is the unit for the round trips per file at the end of the
    // SFTP work.
    const auto [rttMin, rttMax] = connectRoundTrip(s.host, s.ftpPort);
    std::printf("Servers on %s behind a link of %s ms each way; TCP connect %.1f to %.1f ms (5 tries)\n",
                qPrintable(s.host),
                qPrintable(s.delayMs),
                rttMin,
                rttMax);
    if (rttMin < 0) {
        std::printf("bench_wan: cannot reach %s:%u\n", qPrintable(s.host), s.ftpPort);
        return 1;
    }

    // The program moves as many files at once as the peers do.
    transferPreferences().atOnce = std::clamp(s.connections, 1, kMaxTransfersAtOnce);

    // --- the files ----------------------------------------------------------------------------
    std::printf("Writing the files...\n");
    QStringList smallNames;
    // Built along with the files and used as the expected result of both downloads and uploads of
    // the small files.
    Listing smallListing;
    for (int i = 0; i < kSmallFiles; ++i) {
        // Padded to three digits, f000.bin to f199.bin.
        const QString name = QStringLiteral("f%1.bin").arg(i, 3, 10, QLatin1Char('0'));
        smallNames << name;
        smallListing.insert(name, kSmallSize);
        if (!writeFile(s.ftpRoot + "/small/" + name, kSmallSize, quint32(i)))
            return 1;
    }
    // The tree: /tree/a0../a3/ each with b0../b3/ (20 folders), 15 files in each, sizes spread
    // evenly on a log scale from 10 KiB to 1 MiB (so most are small, as in a real tree).
    QStringList treeFolders;
    // Both levels hold files: a0 to a3 themselves and the four folders in each, 4 + 16 = 20. File
    // i goes to folder i % 20, so the 300 files fill each with 15.
    for (int a = 0; a < 4; ++a) {
        treeFolders << QStringLiteral("a%1").arg(a);
        for (int b = 0; b < 4; ++b)
            treeFolders << QStringLiteral("a%1/b%2").arg(a).arg(b);
    }
    Listing treeListing;
    qint64 treeBytes = 0;
    for (int i = 0; i < kTreeFiles; ++i) {
        // 37 and 300 share no factor, so i * 37 % 300 meets each value from 0 to 299 once and the
        // steps run evenly from 0 to 1, in a shuffled order. Without the shuffle the sizes would
        // grow steadily with the file number.
        const double step = double((i * 37) % kTreeFiles) / (kTreeFiles - 1);
        // Interpolates between the limits by ratio instead of by difference. Step 0 gives 10240
        // bytes, and step 0.5 would give 10240 times the square root of 102.4, about 101 KiB,
        // where a linear scale would give 517 KiB.
        const qint64 size = qint64(double(kTreeMin) * std::pow(double(kTreeMax) / double(kTreeMin), step));
        const QString name =
            treeFolders[i % treeFolders.size()] + QStringLiteral("/t%1.bin").arg(i, 3, 10, QLatin1Char('0'));
        treeListing.insert(name, size);
        treeBytes += size;
        if (!writeFile(s.ftpRoot + "/tree/" + name, size, quint32(1000 + i)))
            return 1;
    }
    // The same small files on the SFTP server, and to upload.
    const QString smallUpLocal = s.local + "/smallup";
    // The upload copies go to a "smallup" folder, which resetLocal leaves alone, while the "small"
    // folder beside it receives downloads and is deleted before each run.
    for (int i = 0; i < kSmallFiles; ++i) {
        if (!writeFile(s.sftpRoot + "/small/" + smallNames[i], kSmallSize, quint32(i)) ||
            !writeFile(smallUpLocal + "/" + smallNames[i], kSmallSize, quint32(i)))
            return 1;
    }
    const QString big = s.ftpRoot + "/big.bin";
    const QString localUp = s.local + "/up.bin";
    // Written once and copied, so that both servers and the upload source hold the same bytes.
    // QFile::copy does not overwrite, so a big.bin or up.bin left in the target folders from
    // before ends the benchmark here.
    if (!writeFile(big, kBigSize) || !QFile::copy(big, s.sftpRoot + "/big.bin") || !QFile::copy(big, localUp)) {
        std::printf("cannot write the 200 MB files\n");
        return 1;
    }
    QFile::setPermissions(s.sftpRoot + "/big.bin", QFile::permissions(big));

    // --- the tools ------------------------------------------------------------------------------
    Program program(s);
    const QString host = s.host;
    const QString ftpUrl = QStringLiteral("ftp://%1:%2/").arg(host).arg(s.ftpPort);
    const QString ftpLogin = QString::fromUtf8(s.ftpUser + ':' + s.ftpPassword);
    // Common start of the lftp commands; it ends in "; " so that a transfer command can be
    // appended. fail-exit turns a failed command into a failed run, a single retry keeps a broken
    // link from stretching it, and clobber lets get write over an existing file.
    const QString lftpOpen = QStringLiteral("set ftp:passive-mode on; set ftp:ssl-allow no; set net:max-retries 1; "
                                            "set cmd:fail-exit yes; set xfer:clobber yes; open -u %1,%2 -p %3 %4; ")
                                 .arg(QString::fromUtf8(s.ftpUser), QString::fromUtf8(s.ftpPassword))
                                 .arg(s.ftpPort)
                                 .arg(host);
    const QString key = s.sshKeyFolder + "/id_ed25519";
    const QString sftpUrl = QStringLiteral("sftp://%1:%2").arg(host).arg(s.sshPort);
    const QString sshLogin = QString::fromUtf8(s.sshUser) + '@' + host;
    // Kept one level above the local folder, like curl's lists and rclone's configuration path, so
    // that it never shows up among the files being transferred or checked.
    const QString batch = s.local + "/../sftp.batch";
    // Writes one command to the batch file and runs sftp on it; `options` go in front of the fixed
    // arguments. The file is rewritten for each call, so two calls must not overlap.
    auto sftpBatch = [&](const QString& command, const QStringList& options = {}) {
        QFile file(batch);
        // Reported as -1, the same as a failed run, so checked() treats both alike.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return qint64(-1);
        file.write(command.toUtf8() + '\n');
        // Closing flushes the command to disk before sftp opens the file.
        file.close();
        // The host key is accepted without a question and not remembered, as the program's "Trust
        // once" does. BatchMode makes a login that would ask for something fail instead of waiting
        // for input.
        return runTool(sftp,
                       options + QStringList{"-q",
                        "-b",
                        batch,
                        "-i",
                        key,
                        "-P",
                        QString::number(s.sshPort),
                        "-o",
                        "StrictHostKeyChecking=no",
                        "-o",
                        "UserKnownHostsFile=/dev/null",
                        "-o",
                        "IdentitiesOnly=yes",
                        "-o",
                        "BatchMode=yes",
                        sshLogin});
    };
    // rclone with the server given on its command line (no configuration file), the key login
    // and no shell commands (the server runs SFTP only).
    auto rcloneCopy = [&](const QString& from, const QString& to, int transfers) {
        // Either end can be the server: a path starting with ":sftp:" names a remote defined by
        // the flags here. `copy` transfers the contents of a folder and not the folder itself, so
        // the uploads arrive directly in /upload.
        return runTool(rclone,
                       {"copy",
                        from,
                        to,
                        "--config",
                        s.local + "/../rclone.conf",
                        "--sftp-host",
                        host,
                        "--sftp-port",
                        QString::number(s.sshPort),
                        "--sftp-user",
                        QString::fromUtf8(s.sshUser),
                        "--sftp-key-file",
                        key,
                        "--sftp-disable-hashcheck",
                        "--sftp-shell-type",
                        "none",
                        "--transfers",
                        QString::number(transfers),
                        "-q"});
    };
    // The key login reads the client key's folder.
    InternetSettings settings;
    // Has to happen before the first SFTP connect, as Program passes no key or password of its
    // own.
    settings.sshKeyFolder = QFile::encodeName(s.sshKeyFolder);
    InternetSetSettings(settings);
    // Leaves the key file as the source of the login: without this variable neither the program
    // nor the tools it starts, which inherit the environment, can reach a running ssh-agent.
    qunsetenv("SSH_AUTH_SOCK");

    const QString n = QString::number(s.connections);
    const QString localBig = s.local + "/big.bin";
    const QString smallLocal = s.local + "/small";
    // Must end in the same name as the remote folder: the program creates "tree" itself inside
    // s.local, whereas curl and lftp are given this full path.
    const QString treeLocal = s.local + "/tree";
    // Removes what the tools produce, on both sides, and leaves the sources (up.bin, smallup and
    // the servers' own files) in place. The upload folders are emptied, not deleted, so that the
    // servers keep a folder they can write to.
    const auto resetLocal = [&] {
        QDir(smallLocal).removeRecursively();
        QDir(treeLocal).removeRecursively();
        QFile::remove(localBig);
        emptyFolder(s.ftpRoot + "/upload");
        emptyFolder(s.sftpRoot + "/upload");
    };
    // curl's lists: one connection, every file to its place.
    const auto curlConfig =
        [&](const QString& file, const QString& remote, const QString& target, const Listing& files) {
            QFile config(file);
            if (!config.open(QIODevice::WriteOnly))
                return;
            // resetLocal deletes the target folders before each run, so curl has to create them
            // again for its output paths.
            config.write("create-dirs\n");
            // Writes a url and output pair for each file; with "small" the first pair reads from
            // .../small/f000.bin and writes to the same name below `target`. The four values go
            // into one arg() call, so a percent sign in one of them is not taken for a
            // placeholder.
            for (auto it = files.begin(); it != files.end(); ++it)
                config.write(QStringLiteral("url = \"%1%2/%3\"\noutput = \"%4/%3\"\n")
                                 .arg(ftpUrl, remote, it.key(), target)
                                 .toUtf8());
        };
    const QString smallCurl = s.local + "/../small.curl";
    const QString treeCurl = s.local + "/../tree.curl";
    curlConfig(smallCurl, QStringLiteral("small"), smallLocal, smallListing);
    curlConfig(treeCurl, QStringLiteral("tree"), treeLocal, treeListing);
    const QStringList curlFtp{"-s", "-S", "--ftp-pasv", "-u", ftpLogin};
    // The colon after the user gives an empty password, so curl does not stop to ask for one; -k
    // accepts the unknown host key.
    const QStringList curlSsh{"-s", "-S", "-k", "--key", key, "-u", QString::fromUtf8(s.sshUser) + ":"};

    // The large file is checked by size alone. A new QFileInfo is made each time, so no cached
    // size from an earlier run is used, and a missing file counts as size 0.
    const auto bigArrived = [&] { return QFileInfo(localBig).size() == kBigSize; };
    const auto ftpUpArrived = [&] { return QFileInfo(s.ftpRoot + "/upload/up.bin").size() == kBigSize; };
    const auto sftpUpArrived = [&] { return QFileInfo(s.sftpRoot + "/upload/up.bin").size() == kBigSize; };
    const QString mirrorN = QStringLiteral("lftp mirror -P") + n;

    // Indexed in the order of the RESULT line: small, tree, FTP down, FTP up, SFTP down, SFTP up,
    // small over SFTP. A ratio stays at -1 until a valid comparison replaces it.
    double ratios[7] = {-1, -1, -1, -1, -1, -1, -1};
    bool measured[7] = {};
    const QString server = s.ftpName.isEmpty() ? QStringLiteral("FTP") : s.ftpName;

    if (s.only.contains(QStringLiteral("small"))) {
        g_work = QStringLiteral("wan_small");
        std::printf("wan_small: %d files of 10 KiB down, %d runs...\n", kSmallFiles, s.runs);
        // The program has to come first, since report() takes the front entry for it. The actions
        // capture local variables by reference, so the tools must not outlive this block.
        std::vector<Tool> tools{
            {"larkspan",
             [&] {
                 // resetLocal has just deleted the folder, and the local pane can only open one
                 // that exists.
                 QDir().mkpath(smallLocal);
                 program.setLocal(smallLocal);
                 return checked("larkspan", timed([&] { return program.downloadFiles("/small/", smallNames); }), [&] {
                     return filesBelow(smallLocal) == smallListing;
                 });
             },
             false},
            {"curl (1 connection)",
             [&] {
                 return checked("curl", runTool(curl, curlFtp + QStringList{"-K", smallCurl}), [&] {
                     return filesBelow(smallLocal) == smallListing;
                 });
             },
             false},
            {mirrorN,
             [&] {
                 // Uses as many parallel files as were asked for, which makes it the one peer of
                 // this work; curl above works over a single connection and is shown for
                 // comparison.
                 return checked(mirrorN,
                                runTool(lftp, {"-c", lftpOpen + "mirror --parallel=" + n + " /small " + smallLocal}),
                                [&] { return filesBelow(smallLocal) == smallListing; });
             },
             true},
        };
        // A fixed extra line for orientation, not a peer. With 4 connections it would repeat the
        // tool above, so it is left out.
        if (s.connections != 4)
            tools.push_back({"lftp mirror -P4",
                             [&] {
                                 return checked(
                                     "lftp mirror -P4",
                                     runTool(lftp, {"-c", lftpOpen + "mirror --parallel=4 /small " + smallLocal}),
                                     [&] { return filesBelow(smallLocal) == smallListing; });
                             },
                             false});
        runRotated(tools, s.runs, resetLocal);
        ratios[0] = report(QStringLiteral("wan_small: %1 files of 10 KiB down from %2, best of %3 (peer: %4)")
                               .arg(kSmallFiles)
                               .arg(server)
                               .arg(s.runs)
                               .arg(mirrorN),
                           tools,
                           kSmallFiles * kSmallSize);
        // Set even if all runs failed, so that the RESULT line shows 0.00 and not n/a.
        measured[0] = true;
    }

    if (s.only.contains(QStringLiteral("tree"))) {
        g_work = QStringLiteral("wan_tree");
        std::printf("wan_tree: %d files (%.1f MB) in %d folders down, %d runs...\n",
                    kTreeFiles,
                    double(treeBytes) / 1e6,
                    int(treeFolders.size()),
                    s.runs);
        std::vector<Tool> tools{
            {"larkspan",
             [&] {
                 // The parent folder is opened, not treeLocal: the download brings the folder
                 // "tree" along and creates it there.
                 program.setLocal(s.local);
                 return checked("larkspan", timed([&] { return program.downloadFolder("/tree/"); }), [&] {
                     return filesBelow(treeLocal) == treeListing;
                 });
             },
             false},
            {"curl (1 connection)",
             [&] {
                 return checked("curl", runTool(curl, curlFtp + QStringList{"-K", treeCurl}), [&] {
                     return filesBelow(treeLocal) == treeListing;
                 });
             },
             false},
            {mirrorN,
             [&] {
                 return checked(mirrorN,
                                runTool(lftp, {"-c", lftpOpen + "mirror --parallel=" + n + " /tree " + treeLocal}),
                                [&] { return filesBelow(treeLocal) == treeListing; });
             },
             true},
        };
        // As for the small files, shown but not compared against, and dropped when it would repeat
        // the mirror above.
        if (s.connections != 4)
            tools.push_back({"lftp mirror -P4",
                             [&] {
                                 return checked(
                                     "lftp mirror -P4",
                                     runTool(lftp, {"-c", lftpOpen + "mirror --parallel=4 /tree " + treeLocal}),
                                     [&] { return filesBelow(treeLocal) == treeListing; });
                             },
                             false});
        runRotated(tools, s.runs, resetLocal);
        ratios[1] = report(QStringLiteral("wan_tree: %1 files, %2 MB in %3 folders down from %4, best of %5 (peer: %6)")
                               .arg(kTreeFiles)
                               .arg(double(treeBytes) / 1e6, 0, 'f', 1)
                               .arg(treeFolders.size())
                               .arg(server)
                               .arg(s.runs)
                               .arg(mirrorN),
                           tools,
                           treeBytes);
        measured[1] = true;
    }

    if (s.only.contains(QStringLiteral("ftp"))) {
        g_work = QStringLiteral("wan_ftp_down");
        std::printf("wan_ftp_down: one 200 MB file, %d runs...\n", s.runs);
        // Here curl and both lftp forms have no third value, so they are peers and the fastest
        // sets the ratio.
        std::vector<Tool> down{
            {"larkspan",
             [&] {
                 program.setLocal(s.local);
                 return checked("larkspan", timed([&] { return program.downloadFile(false, "big.bin"); }), bigArrived);
             },
             false},
            {"curl",
             [&] {
                 return checked(
                     "curl", runTool(curl, curlFtp + QStringList{"-o", localBig, ftpUrl + "big.bin"}), bigArrived);
             }},
            {"lftp get",
             [&] {
                 return checked(
                     "lftp get", runTool(lftp, {"-c", lftpOpen + "get /big.bin -o " + localBig}), bigArrived);
             }},
        };
        // pget splits one file over several connections, which makes it a peer once more than one
        // is allowed. With one connection it would add nothing to the plain get.
        if (s.connections > 1)
            down.push_back({"lftp pget -n" + n, [&] {
                                return checked(
                                    "lftp pget",
                                    runTool(lftp, {"-c", lftpOpen + "pget -n " + n + " /big.bin -o " + localBig}),
                                    bigArrived);
                            }});
        // Shown for information: its 4 connections can differ from the number this run was set to,
        // so it does not enter the ratio.
        if (s.connections != 4)
            down.push_back({"lftp pget -n4",
                            [&] {
                                return checked("lftp pget -n4",
                                               runTool(lftp, {"-c", lftpOpen + "pget -n 4 /big.bin -o " + localBig}),
                                               bigArrived);
                            },
                            false});
        runRotated(down, s.runs, resetLocal);
        ratios[2] = report(
            QStringLiteral("wan_ftp_down: 200 MB down from %1, best of %2").arg(server).arg(s.runs), down, kBigSize);
        measured[2] = true;

        // Switched before the uploads so that their peak memory is not booked under the download.
        g_work = QStringLiteral("wan_ftp_up");
        std::printf("wan_ftp_up: one 200 MB file, %d runs...\n", s.runs);
        std::vector<Tool> up{
            {"larkspan",
             [&] {
                 // s.local holds up.bin, which resetLocal does not delete, so one copy serves all
                 // upload runs.
                 program.setLocal(s.local);
                 return checked("larkspan", timed([&] { return program.uploadFile(false, "up.bin"); }), ftpUpArrived);
             },
             false},
            {"curl",
             [&] {
                 return checked("curl",
                                runTool(curl, curlFtp + QStringList{"-T", localUp, ftpUrl + "upload/up.bin"}),
                                ftpUpArrived);
             }},
            {"lftp put",
             [&] {
                 return checked("lftp put",
                                runTool(lftp, {"-c", lftpOpen + "put " + localUp + " -o /upload/up.bin"}),
                                ftpUpArrived);
             }},
        };
        runRotated(up, s.runs, resetLocal);
        ratios[3] =
            report(QStringLiteral("wan_ftp_up: 200 MB up to %1, best of %2").arg(server).arg(s.runs), up, kBigSize);
        measured[3] = true;
    }

    if (s.only.contains(QStringLiteral("sftp"))) {
        g_work = QStringLiteral("wan_sftp_down");
        std::printf("wan_sftp_down: one 200 MB file, %d runs...\n", s.runs);
        // The same big.bin as over FTP, read from the SFTP root; `true` makes the program connect
        // with its key.
        std::vector<Tool> down{
            {"larkspan",
             [&] {
                 program.setLocal(s.local);
                 return checked("larkspan", timed([&] { return program.downloadFile(true, "big.bin"); }), bigArrived);
             },
             false},
            {"OpenSSH sftp", [&] { return checked("sftp", sftpBatch("get /big.bin " + localBig), bigArrived); }},
            {"curl",
             [&] {
                 return checked(
                     "curl", runTool(curl, curlSsh + QStringList{"-o", localBig, sftpUrl + "/big.bin"}), bigArrived);
             }},
        };
        runRotated(down, s.runs, resetLocal);
        ratios[4] = report(
            QStringLiteral("wan_sftp_down: 200 MB down from OpenSSH sshd, best of %1").arg(s.runs), down, kBigSize);
        measured[4] = true;

        g_work = QStringLiteral("wan_sftp_up");
        std::printf("wan_sftp_up: one 200 MB file, %d runs...\n", s.runs);
        // OpenSSH's sftp is the single peer of this upload, so without a valid run of it the
        // figure is 0.00.
        std::vector<Tool> up{
            {"larkspan",
             [&] {
                 program.setLocal(s.local);
                 return checked("larkspan", timed([&] { return program.uploadFile(true, "up.bin"); }), sftpUpArrived);
             },
             false},
            {"OpenSSH sftp",
             [&] { return checked("sftp", sftpBatch("put " + localUp + " /upload/up.bin"), sftpUpArrived); }},
        };
        runRotated(up, s.runs, resetLocal);
        ratios[5] =
            report(QStringLiteral("wan_sftp_up: 200 MB up to OpenSSH sshd, best of %1").arg(s.runs), up, kBigSize);
        measured[5] = true;
    }

    if (s.only.contains(QStringLiteral("sftp"))) {
        // 200 small files down and up over SFTP; the ratio is over both ways' times together.
        g_work = QStringLiteral("wan_sftp_small");
        const QString upTarget = s.sftpRoot + "/upload";
        const auto downArrived = [&] { return filesBelow(smallLocal) == smallListing; };
        // Accepts the files directly in /upload or in a "smallup" folder below it. In the second
        // case the first listing has keys such as "smallup/f000.bin" and does not match, so the
        // subfolder is listed on its own. One of the two must be complete; files split between
        // both places fail.
        const auto upArrived = [&] {
            Listing got = filesBelow(upTarget);
            Listing inSub = filesBelow(upTarget + "/smallup"); // sftp put -r and rclone keep the folder
            return got == smallListing || inSub == smallListing;
        };
        // Up to 128 requests outstanding with buffers of 262144 bytes: 32 MiB can be on the way at
        // once, so the delay of the link costs this variant less on large amounts of data.
        const QStringList fast{"-R", "128", "-B", "262144"};
        const QString sftpSource = ":sftp:/small";
        std::printf("wan_sftp_small: %d files of 10 KiB down and up, %d runs...\n", kSmallFiles, s.runs);
        // This list and `up` must hold the same tools in the same order: the loop further down
        // adds their times by index, and the removal of rclone counts positions. `get -r /small`
        // into s.local creates the "small" folder that downArrived looks at.
        std::vector<Tool> down{
            {"larkspan",
             [&] {
                 QDir().mkpath(smallLocal);
                 program.setLocal(smallLocal);
                 return checked("larkspan",
                                timed([&] { return program.downloadFiles("/small/", smallNames, true); }),
                                downArrived);
             },
             false},
            {"OpenSSH sftp", [&] { return checked("sftp", sftpBatch("get -r /small " + s.local), downArrived); }},
            {"sftp -R 128 -B 262144",
             [&] { return checked("sftp -R", sftpBatch("get -r /small " + s.local, fast), downArrived); }},
            {"rclone --transfers 4",
             [&] { return checked("rclone 4", rcloneCopy(sftpSource, smallLocal, 4), downArrived); }},
            {"rclone --transfers 8",
             [&] { return checked("rclone 8", rcloneCopy(sftpSource, smallLocal, 8), downArrived); }},
        };
        std::vector<Tool> up{
            {"larkspan",
             [&] {
                 program.setLocal(smallUpLocal);
                 return checked(
                     "larkspan", timed([&] { return program.uploadFiles(true, smallNames); }), upArrived);
             },
             false},
            {"OpenSSH sftp",
             [&] { return checked("sftp", sftpBatch("put -r " + smallUpLocal + " /upload/"), upArrived); }},
            {"sftp -R 128 -B 262144",
             [&] { return checked("sftp -R", sftpBatch("put -r " + smallUpLocal + " /upload/", fast), upArrived); }},
            {"rclone --transfers 4",
             [&] { return checked("rclone 4", rcloneCopy(smallUpLocal, ":sftp:/upload", 4), upArrived); }},
            {"rclone --transfers 8",
             [&] { return checked("rclone 8", rcloneCopy(smallUpLocal, ":sftp:/upload", 8), upArrived); }},
        };
        if (rclone.isEmpty()) {
            std::printf("  rclone is not installed: left out (scripts/deps.sh bench installs it)\n");
            // Index 3 is the first rclone entry in both lists, leaving the program and the two
            // sftp variants. A tool inserted before it means changing this number in both lines.
            down.erase(down.begin() + 3, down.end());
            up.erase(up.begin() + 3, up.end());
        }
        runRotated(down, s.runs, resetLocal);
        // The ratio returned for each direction is dropped here; the figure for this work is
        // formed below from both directions together.
        report(QStringLiteral("wan_sftp_small down: %1 files of 10 KiB from OpenSSH sshd, best of %2")
                   .arg(kSmallFiles)
                   .arg(s.runs),
               down,
               kSmallFiles * kSmallSize);
        runRotated(up, s.runs, resetLocal);
        report(QStringLiteral("wan_sftp_small up: %1 files of 10 KiB to OpenSSH sshd, best of %2")
                   .arg(kSmallFiles)
                   .arg(s.runs),
               up,
               kSmallFiles * kSmallSize);
        // Both ways: the program's two times against each peer's two.
        qint64 ours = -1, best = -1;
        QString bestName;
        for (std::size_t k = 0; k < down.size(); ++k) {
            // A tool needs a valid run in both directions; one time alone would look unbeatably
            // short next to the sums of the others.
            if (down[k].best.ns < 0 || up[k].best.ns < 0)
                continue;
            // The best download and the best upload are added even if they come from different
            // runs. A peer with 4 s and 5 s against the program's 3 s and 3 s gives 9 / 6 = 1.50.
            const qint64 both = down[k].best.ns + up[k].best.ns;
            if (k == 0) {
                ours = both;
            } else if (best < 0 || both < best) {
                best = both;
                bestName = down[k].name;
            }
        }
        // From milliseconds to seconds, to match the times below.
        const double roundTrip = rttMin / 1e3;
        // A download of 2.5 s on a link of 50 ms lasts 50 round trips, which over 200 files is
        // 0.25 per file. Values below 1 show that files overlap instead of waiting for each other.
        if (ours > 0 && roundTrip > 0)
            std::printf("  larkspan needed %.2f round trips per file down and %.2f up (its time, login and listing "
                        "included, over %d files' round trips of %.1f ms)\n",
                        double(down[0].best.ns) / 1e9 / roundTrip / kSmallFiles,
                        double(up[0].best.ns) / 1e9 / roundTrip / kSmallFiles,
                        kSmallFiles,
                        rttMin);
        // Without a valid sum on either side the ratio stays at -1 and is printed as 0.00.
        if (ours > 0 && best > 0) {
            ratios[6] = double(best) / double(ours);
            std::printf("  wan_sftp_small: %.2f of the best peer (%s) over both ways\n", ratios[6], qPrintable(bestName));
        }
        measured[6] = true;
    }

    // The last tool's output would otherwise stay behind, as resetLocal runs before each tool and
    // not after it.
    resetLocal();
    std::printf("larkspan's peak memory above idle (%d at once):", s.connections);
    // Lists the works that ran, in the alphabetical order of the map; KiB become MiB here.
    for (const auto& [work, kib] : g_peakKiB)
        std::printf(" %s %.1f MiB;", qPrintable(work), double(kib) / 1024);
    std::printf("\n");
    // All seven names are printed on one line whatever was selected with --only, so that a reader
    // of the line finds the same fields each time.
    std::printf("RESULT wan_small=%s wan_tree=%s wan_ftp_down=%s wan_ftp_up=%s wan_sftp_down=%s wan_sftp_up=%s "
                "wan_sftp_small=%s\n",
                qPrintable(figure(ratios[0], measured[0])),
                qPrintable(figure(ratios[1], measured[1])),
                qPrintable(figure(ratios[2], measured[2])),
                qPrintable(figure(ratios[3], measured[3])),
                qPrintable(figure(ratios[4], measured[4])),
                qPrintable(figure(ratios[5], measured[5])),
                qPrintable(figure(ratios[6], measured[6])));
    return 0;
}
