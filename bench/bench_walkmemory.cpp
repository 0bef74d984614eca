// Memory of a folder download's walk over huge listings: pyftpdlib sends made-up MLSD listings
// (tests/servers/ftpserver.py --generated-listing) of one folder of 250 MB and of three folders
// of 100 MB each; the run reads the folders (one at once and four at once) and is cancelled as
// its files would start. Each case runs in a process of its own; it prints the process's peak
// resident memory, its growth while the run read its folders, and what the run said of the
// folders it left out.
//
// Usage: bench_walkmemory [MB of the single listing] [MB of each of the three]
//        bench_walkmemory --case MB COUNT AT_ONCE   (one case: COUNT folders of MB each)

#include "benchtools.h"
#include "session/wininet.h"
#include "support/ftpservers.h"
#include "transfer/transferrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <utility>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

class WalkHost : public TransferHost
{
public:
    void logLine(const QString&) override
    {
    }
    void logText(const QString&) override
    {
    }
    void showMessage(const QString&, bool, const QString&) override
    {
    }
    ReplaceDecision askReplace(const ReplaceQuestion&) override
    {
        return ReplaceDecision{ReplaceAnswer::Skip, true, false, {}};
    }
    void runStarted(std::int64_t) override
    {
        // The walk is done: the files would start now.
        cancel = true;
        if (run)
            run->cancel();
    }
    void fileStarted(int, int, const TransferItem&) override
    {
    }
    void progress() override
    {
    }
    QString stampedLine(const QString& message) override
    {
        return message;
    }
    void showNow() override
    {
    }
    bool pause(int) override
    {
        return !cancel;
    }
    bool cancelRequested() const override
    {
        return cancel;
    }
    void setCleaning(bool) override
    {
    }
    bool cancel = false;
    TransferRun* run = nullptr;
};

void measure(const char* name, const QList<qint64>& folderMegabytes, int atOnce)
{
    PyFtpServer server;
    PyFtpServer::Options options;
    QStringList folders;
    for (int i = 0; i < folderMegabytes.size(); ++i) {
        const QString folder = QStringLiteral("/site/big%1").arg(i);
        options.generatedListings[folder] = folderMegabytes[i] * 1000 * 1000;
        folders << folder;
    }
    if (!server.start(options)) {
        std::printf("%s: the server did not start\n", name);
        return;
    }
    for (const QString& folder : folders)
        QDir().mkpath(server.root() + folder);
    QTemporaryDir local;
    HINTERNET open = InternetOpenA("bench", INTERNET_OPEN_TYPE_DIRECT, {}, {}, 0);
    HINTERNET connection = InternetConnectA(
        open, "127.0.0.1", server.port(), server.user(), server.password(), INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
    if (!connection) {
        std::printf("%s: no connection\n", name);
        return;
    }
    const qint64 before = bench::statusKiB("VmRSS");
    bench::resetPeakMemory();
    RunSummary summary;
    {
        WalkHost host;
        ProgressMeter meter;
        TransferRun run(connection,
                        {{TransferDirection::Download, "/site", QFile::encodeName(local.path()) + "/site", 0, true}},
                        host,
                        meter);
        host.run = &run;
        run.setTransfersAtOnce(atOnce);
        summary = run.run(0);
    }
    const qint64 peak = bench::statusKiB("VmHWM");
    std::printf("%s, %d at once: peak %lld MiB, grew by %lld MiB during the run; %zu folder(s) left out\n",
                name,
                atOnce,
                peak / 1024,
                (peak - before) / 1024,
                summary.failed.size());
    for (const RunSummary::Failure& f : summary.failed)
        std::printf("    %s: %s\n", f.item.source.constData(), qPrintable(f.reason));
    std::fflush(stdout);
    InternetCloseHandle(connection);
    InternetCloseHandle(open);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 5 && QByteArray(argv[1]) == "--case") {
        const qint64 megabytes = QByteArray(argv[2]).toLongLong();
        const int count = QByteArray(argv[3]).toInt();
        const QList<qint64> folders(count, megabytes);
        measure(qPrintable(QStringLiteral("%1 folder(s) of %2 MB").arg(count).arg(megabytes)),
                folders,
                QByteArray(argv[4]).toInt());
        return 0;
    }
    const QByteArray single = argc > 1 ? QByteArray(argv[1]) : QByteArray("250");
    const QByteArray each = argc > 2 ? QByteArray(argv[2]) : QByteArray("100");
    // A process for each case, so that no case starts with what an earlier one left on the heap.
    for (const char* atOnce : {"1", "4"}) {
        for (const auto& [megabytes, count] : {std::pair{single, "1"}, std::pair{each, "3"}}) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--case"), QString::fromLatin1(megabytes), QString::fromLatin1(count),
                         QString::fromLatin1(atOnce)});
            child.waitForFinished(-1);
        }
    }
    return 0;
}
