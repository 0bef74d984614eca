// Time to list a local folder of 100,000 files into the local pane: ListLocal on the real main
// window (offscreen), including the list's layout on the next turn of the event loop (each run also
// shows the two apart), beside `ls -l` of the same folder (its output thrown away) in the same run.
// Every file gets its own modification time, so no two rows share a date text. Best of three runs
// each.

#include "browse/filelistmodel.h"
#include "browse/localpane.h"
#include "shell/frmmain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr int kFiles = 100000;
constexpr int kRuns = 3;

bool makeFolder(const QString& folder)
{
    const QByteArray base = QFile::encodeName(folder) + '/';
    const char* const extensions[] = {".txt", ".jpg", ".zip", ".html", ".dat", ""};
    QByteArray content(4096, 'x');
    for (int i = 0; i < kFiles; ++i) {
        const QByteArray path = base + "file " + QByteArray::number(i) + extensions[i % 6];
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        const auto size = static_cast<std::size_t>(i % 4096);
        const bool written = ::write(fd, content.constData(), size) == static_cast<ssize_t>(size);
        const timespec times[2] = {{1000000000 + i * 61, 0}, {1000000000 + i * 61, 0}};
        const bool timed = ::futimens(fd, times) == 0;
        if (::close(fd) != 0 || !written || !timed)
            return false;
    }
    return true;
}

double timeLsMs(const QString& folder)
{
    QProcess ls;
    ls.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    ls.start(QStringLiteral("ls"), {QStringLiteral("-l"), folder});
    if (!ls.waitForFinished(120000) || ls.exitCode() != 0)
        return -1;
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double timeListLocalMs(larkspan::MainWindow& window)
{
    QElapsedTimer timer;
    timer.start();
    larkspan::ListLocal(window.localPane());
    const double listed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    // The list lays its rows out on the next turn of the event loop (each column as wide as its
    // longest name, so every name is measured).
    QCoreApplication::processEvents();
    const double total = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    std::printf("  reading and rows %.1f ms, layout %.1f ms\n", listed, total - listed);
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QTemporaryDir dir;
    if (!dir.isValid() || !makeFolder(dir.path())) {
        std::fprintf(stderr, "could not make the folder of %d files\n", kFiles);
        return 1;
    }

    larkspan::MainWindow window;
    window.show();
    QCoreApplication::processEvents();
    if (!larkspan::SetDir1Path(window.localPane(), QFile::encodeName(dir.path()))) {
        std::fprintf(stderr, "could not open %s\n", qPrintable(dir.path()));
        return 1;
    }
    QCoreApplication::processEvents();
    timeLsMs(dir.path()); // both start from a warm cache

    double best = std::numeric_limits<double>::max();
    double bestLs = std::numeric_limits<double>::max();
    for (int run = 0; run < kRuns; ++run) {
        const double listed = timeListLocalMs(window);
        const double ls = timeLsMs(dir.path());
        if (ls < 0) {
            std::fprintf(stderr, "ls -l failed\n");
            return 1;
        }
        best = std::min(best, listed);
        bestLs = std::min(bestLs, ls);
        std::printf("run %d: ListLocal %.1f ms, ls -l %.1f ms\n", run + 1, listed, ls);
    }
    if (window.localFiles()->rowCount() != kFiles) {
        std::fprintf(stderr, "listed %d rows instead of %d\n", window.localFiles()->rowCount(), kFiles);
        return 1;
    }
    const double ratio = best / bestLs;
    std::printf("ListLocal of %d files (best of %d): %.1f ms\n", kFiles, kRuns, best);
    std::printf("ls -l of the same folder (best of %d): %.1f ms\n", kRuns, bestLs);
    std::printf("ratio: %.2f\n", ratio);
    std::printf("RESULT locallist100k_ratio=%.2f\n", ratio);
    return 0;
}
