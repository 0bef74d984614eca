// Time for List on the real main window (offscreen) to show a folder of 100,000 files, next to the
// curl command line tool fetching the same raw listing from the same server in the same run:
// vsftpd answering LIST, and pyftpdlib answering MLSD (curl -X MLSD). Best of several runs each.
// List is timed from the call to the end of the repaint that follows it; curl from its start to
// its exit (connect and login included, as a user running it would wait).
//
// Ends with one line: RESULT list100k_vsftpd_ratio=X list100k_mlsd_ratio=Y
// (ratios: List's time over curl's; lower is better).

#include "browse/filelistmodel.h"
#include "browse/nodetree.h"
#include "browse/remotelist.h"
#include "session/sessionconnect.h"
#include "session/sessionstate.h"
#include "session/wininet.h"
#include "shell/frmmain.h"
#include "support/ftpservers.h"
#include "support/scriptedprompt.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTreeView>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

/// Files in the listed folder; LARKSPAN_BENCH_FILES overrides (a smaller folder for profiling).
int g_files = 100000;
/// Runs of each measurement (the best counts); LARKSPAN_BENCH_RUNS overrides.
int g_runs = 3;
const QByteArray kFolder = "big";

/// Creates `count` empty files in root/big (names of the form "file 012345.txt").
bool makeBigFolder(const QString& root, int count)
{
    const QByteArray dir = QFile::encodeName(root) + '/' + kFolder;
    if (::mkdir(dir.constData(), 0755) != 0)
        return false;
    char name[64];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "/file %06d.txt", i);
        const int fd = ::open((dir + name).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::close(fd) != 0)
            return false;
    }
    return true;
}

/// Seconds curl takes to fetch the listing (to /dev/null); -1 on failure.
double curlSeconds(const QStringList& arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("curl"), arguments);
    if (!process.waitForFinished(120000))
        return -1;
    const double seconds = timer.nsecsElapsed() / 1e9;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 ? seconds : -1;
}

/// Lines curl's listing has (to check both sides list the same folder).
int curlLines(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("curl"), arguments);
    if (!process.waitForFinished(120000))
        return -1;
    return static_cast<int>(process.readAllStandardOutput().count('\n'));
}

struct Measured
{
    double list = -1;
    double fetchOnly = -1;
    double curl = -1;
    int rows = 0;
    int curlLineCount = 0;
};

/// Best of kRuns for List of /big/ on `window`, for the transport alone and for curl.
Measured measure(MainWindow& window, quint16 port, const QByteArray& user, const QByteArray& password, bool mlsd)
{
    Measured result;
    ConnectRequest request;
    request.server = QStringLiteral("127.0.0.1");
    request.user = QString::fromUtf8(user);
    request.password = QString::fromUtf8(password);
    request.port = QString::number(port);
    request.passive = true;
    SessionConnect(window, request);
    if (!session().connected()) {
        std::fprintf(stderr, "connect failed\n");
        return result;
    }
    const QByteArray path = '/' + kFolder + '/';
    QTreeWidgetItem* node = window.TView1()->findNode(path);
    if (node == nullptr) {
        std::fprintf(stderr, "no node %s\n", path.constData());
        return result;
    }
    window.TView1()->setCurrentItem(node);
    session().strRemotePath = path;
    session().strRemotePattern = path + window.strFilter().toUtf8();

    QStringList curlArguments{QStringLiteral("-s"),
                              QStringLiteral("--user"),
                              QString::fromUtf8(user + ':' + password),
                              QStringLiteral("ftp://127.0.0.1:%1%2").arg(port).arg(QString::fromUtf8(path))};
    if (mlsd)
        curlArguments << QStringLiteral("-X") << QStringLiteral("MLSD");
    result.curlLineCount = curlLines(curlArguments);

    double bestList = std::numeric_limits<double>::max();
    double bestFetch = std::numeric_limits<double>::max();
    double bestCurl = std::numeric_limits<double>::max();
    for (int run = 0; run < g_runs; ++run) {
        // Start from an empty list each time, as a click on another folder would leave it.
        window.remoteFiles()->clear();
        QCoreApplication::processEvents();

        QElapsedTimer timer;
        timer.start();
        List(window.remotePane());
        QCoreApplication::processEvents();
        const double listTime = timer.nsecsElapsed() / 1e9;
        bestList = std::min(bestList, listTime);
        result.rows = window.remoteFiles()->rowCount();

        // The transport and the parser alone: every entry read, nothing shown.
        timer.restart();
        WIN32_FIND_DATAA entry;
        HINTERNET find = FtpFindFirstFileA(session().hConnection(), session().strRemotePattern, &entry, 0x84000000, 0);
        int entries = find != nullptr ? 1 : 0;
        while (find != nullptr && InternetFindNextFileA(find, &entry))
            ++entries;
        InternetCloseHandle(find);
        const double fetchTime = timer.nsecsElapsed() / 1e9;
        bestFetch = std::min(bestFetch, fetchTime);
        if (entries != g_files)
            std::fprintf(stderr, "transport read %d entries\n", entries);

        const double curl = curlSeconds(curlArguments);
        if (curl < 0) {
            std::fprintf(stderr, "curl failed\n");
            return result;
        }
        bestCurl = std::min(bestCurl, curl);
        if (qEnvironmentVariableIsSet("LARKSPAN_BENCH_VERBOSE"))
            std::printf("  run %d: List %.3f s, transport %.3f s, curl %.3f s\n", run + 1, listTime, fetchTime, curl);
    }
    SessionDisconnect(window);
    result.list = bestList;
    result.fetchOnly = bestFetch;
    result.curl = bestCurl;
    return result;
}

void report(const char* name, const Measured& m)
{
    std::printf("%s: List %.3f s (transport and parser alone %.3f s), curl %.3f s, ratio %.2f; "
                "%d rows, curl %d lines\n",
                name,
                m.list,
                m.fetchOnly,
                m.curl,
                m.list / m.curl,
                m.rows,
                m.curlLineCount);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    if (const int runs = qEnvironmentVariableIntValue("LARKSPAN_BENCH_RUNS"); runs > 0)
        g_runs = runs;
    if (const int files = qEnvironmentVariableIntValue("LARKSPAN_BENCH_FILES"); files > 0)
        g_files = files;

    VsftpdServer vsftpd;
    PyFtpServer pyftpdlib;
    PyFtpServer::Options options;
    options.mlsd = true;
    if (!vsftpd.start() || !pyftpdlib.start(options)) {
        std::fprintf(stderr, "could not start the servers\n");
        return 1;
    }
    QElapsedTimer setup;
    setup.start();
    if (!makeBigFolder(vsftpd.root(), g_files) || !makeBigFolder(pyftpdlib.root(), g_files)) {
        std::fprintf(stderr, "could not create the folders\n");
        return 1;
    }
    std::printf("created 2 x %d files in %.1f s; best of %d runs each\n", g_files, setup.elapsed() / 1000.0, g_runs);

    // Boxes (should any come) are answered at once rather than waited on.
    ScriptedPrompt prompt;
    prompt.setLenient(true);
    MainWindow window;
    window.show();
    QCoreApplication::processEvents();

    const Measured vs = measure(window, vsftpd.port(), vsftpd.user(), vsftpd.password(), false);
    report("vsftpd (LIST)", vs);
    const Measured py = measure(window, pyftpdlib.port(), pyftpdlib.user(), pyftpdlib.password(), true);
    report("pyftpdlib (MLSD)", py);

    vsftpd.stop();
    pyftpdlib.stop();
    const bool ok =
        vs.list > 0 && py.list > 0 && vs.curl > 0 && py.curl > 0 && vs.rows == g_files && py.rows == g_files;
    if (!ok) {
        std::fprintf(stderr, "measurement incomplete\n");
        return 1;
    }
    std::printf("RESULT list100k_vsftpd_ratio=%.2f list100k_mlsd_ratio=%.2f\n", vs.list / vs.curl, py.list / py.curl);
    return 0;
}
