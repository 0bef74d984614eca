// Browsing while files move: the time List on the real main window (offscreen) takes to show a
// remote folder of 1,000 files, idle and while a run downloads four large files at once over
// connections of its own (vsftpd on 127.0.0.1). The run works in the background, so the listing
// goes over the session's connection and should barely notice it. Median of several listings
// each; the listings during the run only count while all four files are still moving.
//
// Ends with one line: RESULT list_during_run_ratio=X (the listing's median time during the run
// over its median when idle; at most 1.5 expected).

#include "browse/filelistmodel.h"
#include "browse/nodetree.h"
#include "browse/remotelist.h"
#include "session/sessionconnect.h"
#include "session/sessionstate.h"
#include "shell/frmmain.h"
#include "support/ftpservers.h"
#include "support/scriptedprompt.h"
#include "transfer/frmprog.h"
#include "transfer/transferprefs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

constexpr int kEntries = 1000;
constexpr int kListings = 9;
/// Each of the four files; LARKSPAN_BENCH_MIB overrides (in MiB).
qint64 g_fileBytes = 1024LL * 1024 * 1024;

bool makeFolder(const QString& root)
{
    const QByteArray list = QFile::encodeName(root) + "/list";
    const QByteArray big = QFile::encodeName(root) + "/big";
    if (::mkdir(list.constData(), 0755) != 0 || ::mkdir(big.constData(), 0755) != 0)
        return false;
    char name[64];
    for (int i = 0; i < kEntries; ++i) {
        std::snprintf(name, sizeof name, "/entry %04d.txt", i);
        const int fd = ::open((list + name).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::close(fd) != 0)
            return false;
    }
    // Sparse files: the server reads zeros from no disk at all.
    for (int i = 0; i < 4; ++i) {
        std::snprintf(name, sizeof name, "/large%d.bin", i);
        const int fd = ::open((big + name).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::ftruncate(fd, g_fileBytes) != 0 || ::close(fd) != 0)
            return false;
    }
    return true;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

/// Seconds List takes for /list/, to the end of the repaint after it; -1 when it showed less.
double listOnce(MainWindow& window)
{
    window.remoteFiles()->clear();
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    List(window.remotePane());
    QCoreApplication::processEvents();
    const double seconds = timer.nsecsElapsed() / 1e9;
    return window.remoteFiles()->rowCount() == kEntries ? seconds : -1;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    if (const int mib = qEnvironmentVariableIntValue("LARKSPAN_BENCH_MIB"); mib > 0)
        g_fileBytes = qint64(mib) * 1024 * 1024;

    VsftpdServer vsftpd;
    if (!vsftpd.start() || !makeFolder(vsftpd.root())) {
        std::fprintf(stderr, "could not start the server\n");
        return 1;
    }
    QTemporaryDir local;
    ScriptedPrompt prompt;
    prompt.setLenient(true);
    MainWindow window;
    window.show();
    QCoreApplication::processEvents();

    ConnectRequest request;
    request.server = QStringLiteral("127.0.0.1");
    request.user = QString::fromUtf8(vsftpd.user());
    request.password = QString::fromUtf8(vsftpd.password());
    request.port = QString::number(vsftpd.port());
    SessionConnect(window, request);
    QTreeWidgetItem* node = session().connected() ? window.TView1()->findNode("/list/") : nullptr;
    if (node == nullptr) {
        std::fprintf(stderr, "connect failed\n");
        return 1;
    }
    window.TView1()->setCurrentItem(node);
    session().strRemotePath = "/list/";
    session().strRemotePattern = "/list/" + window.strFilter().toUtf8();

    std::vector<double> idle;
    for (int i = 0; i < kListings; ++i)
        idle.push_back(listOnce(window));

    transferPreferences() = {ReplaceAnswer::Overwrite, ReplaceAnswer::Overwrite, 4};
    FrmProg* dialog = transferDialog(window, true);
    for (int i = 0; i < 4; ++i) {
        const QByteArray name = "large" + QByteArray::number(i) + ".bin";
        dialog->appendEntry({TransferDirection::Download, "/big/" + name, QFile::encodeName(local.path()) + '/' + name,
                             g_fileBytes});
    }
    dialog->setRunTotal(4 * g_fileBytes);
    QElapsedTimer run;
    run.start();
    dialog->Command3_Click();
    // Until the four files are moving.
    while (dialog->isRunning() && dialog->meter().runBytes() < 4 * 1024 * 1024 && run.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::vector<double> during;
    for (int i = 0; i < kListings && dialog->isRunning(); ++i) {
        const double seconds = listOnce(window);
        if (dialog->isRunning() && dialog->meter().runBytes() < 4 * g_fileBytes - 64 * 1024 * 1024)
            during.push_back(seconds);
    }
    const qint64 movedWhileListing = dialog->meter().runBytes();
    while (dialog->isRunning() && run.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const double runSeconds = run.nsecsElapsed() / 1e9;
    vsftpd.stop();

    const double idleMedian = median(idle);
    const double duringMedian = median(during);
    std::printf("List of %d entries: idle median %.1f ms (of %d), during the run %.1f ms (of %zu, while %lld MiB "
                "had arrived); the run of 4 x %lld MiB took %.1f s\n",
                kEntries,
                idleMedian * 1e3,
                kListings,
                duringMedian * 1e3,
                during.size(),
                static_cast<long long>(movedWhileListing >> 20),
                static_cast<long long>(g_fileBytes >> 20),
                runSeconds);
    if (idleMedian <= 0 || duringMedian <= 0 || std::any_of(idle.begin(), idle.end(), [](double s) { return s < 0; })) {
        std::fprintf(stderr, "measurement incomplete (the run ended too soon, or a listing was short)\n");
        return 1;
    }
    std::printf("RESULT list_during_run_ratio=%.2f\n", duringMedian / idleMedian);
    return 0;
}
