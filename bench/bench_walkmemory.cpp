// Memory of a folder download's walk over huge listings: pyftpdlib sends made-up MLSD listings
// (tests/servers/ftpserver.py --generated-listing) of one folder of 250 MB and of three folders
// of 100 MB each; the run reads the folders (one at once and four at once) and is cancelled as
// its files would start. Prints, per case, the growth of this process's peak resident memory
// while the run read its folders, and what the run said of the folders it left out.
//
// Usage: bench_walkmemory [MB of the single listing] [MB of each of the three]

#include "benchtools.h"
#include "session/wininet.h"
#include "support/ftpservers.h"
#include "transfer/transferrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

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
    std::printf("%s, %d at once: peak grew by %lld MiB (from %lld MiB); %zu folder(s) left out\n",
                name,
                atOnce,
                (peak - before) / 1024,
                before / 1024,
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
    const qint64 single = argc > 1 ? QByteArray(argv[1]).toLongLong() : 250;
    const qint64 each = argc > 2 ? QByteArray(argv[2]).toLongLong() : 100;
    for (const int atOnce : {1, 4}) {
        measure(qPrintable(QStringLiteral("one folder of %1 MB").arg(single)), {single}, atOnce);
        measure(qPrintable(QStringLiteral("three folders of %1 MB").arg(each)), {each, each, each}, atOnce);
    }
    return 0;
}
