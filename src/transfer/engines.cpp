// The download and upload engines of the transfer dialog: each runs the queue one file after the
// other, in queue order, moving 1024-byte blocks and driving the progress meter.

#include "browse/presentation.h"
#include "session/sessionstate.h"
#include "shell/prompt.h"
#include "transfer/frmprog.h"
#include "transfer/localfile.h"

#include <QFile>

namespace larkspan
{

namespace
{

constexpr DWORD kBlockSize = 1024;

const QString kCompleted = QStringLiteral("Data transfer completed.");
const QString kCancelled = QStringLiteral("Opertion Canceled.");
const QString kLocalLeftAsItWas = QStringLiteral("The local file was left as it was.");
const QString kServerCopyIncomplete = QStringLiteral("The copy on the server may be incomplete.");

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QByteArray remotePathOf(const QueueEntry& entry)
{
    return session().strRemotePath + entry.rawName;
}

QByteArray localPathOf(const QueueEntry& entry)
{
    return session().strLocalPath + entry.rawName;
}

} // namespace

void FrmProg::finishRun(FileResult last)
{
    showFigures();
    flushLog();
    if (last != FileResult::Done)
        return;
    showMessage(kCompleted, PromptIcon::Information);
    m_running = false;
    close();
}

void FrmProg::runQueue(FileResult (FrmProg::*transferFile)(int))
{
    runStartStep();
    const int count = queueCount();
    FileResult result = FileResult::Done;
    for (int i = 0; i < count && result == FileResult::Done; ++i) {
        result = (this->*transferFile)(i);
        if (result == FileResult::Done && m_cancelRequested)
            result = cancelled(QStringLiteral("No further file was tried.")); // pressed as a file ended
    }
    finishRun(result);
}

FrmProg::FileResult FrmProg::cancelled(const QString& outcome)
{
    abandonFile();
    logLine(QStringLiteral(" > Canceled! ") + outcome);
    showFigures();
    showMessage(kCancelled, PromptIcon::Information);
    return FileResult::Cancelled;
}

// ---------------------------------------------------------------------------------------------
// Download

void FrmProg::DownloadFiles()
{
    runQueue(&FrmProg::downloadFile);
}

FrmProg::FileResult FrmProg::downloadFile(int i)
{
    const QueueEntry entry = m_queue.at(std::size_t(i));
    fileStartStep(i, QStringLiteral("Downloading File: "));
    const QByteArray remotePath = remotePathOf(entry);
    const QByteArray localPath = localPathOf(entry);
    const QString localShown = displayName(localPath);
    logLine(QStringLiteral(" > Accomplishing data transfer..."));
    logText(QStringLiteral(" > Downloading from: ") + displayName(remotePath) + QStringLiteral(", to: ") + localShown +
            QStringLiteral("\r\n"));

    // The data goes into a new file beside the target, which replaces the target only once the
    // whole file has arrived. A folder that takes no new file is told before the server is asked.
    DownloadTarget target;
    const auto localFailure = [&](int error) {
        abandonFile();
        target.abort();
        const QString reason = systemErrorText(error);
        showMessage(
            QStringLiteral("Can't write the local file %1: %2. %3").arg(quoted(localShown), reason, kLocalLeftAsItWas),
            PromptIcon::Warning);
        logLine(QStringLiteral(" > Can't write the local file: %1! %2").arg(reason, kLocalLeftAsItWas));
        return FileResult::Done;
    };
    if (!target.open(localPath))
        return localFailure(target.error());

    m_hFile = FtpOpenFileA(session().hConnection(), remotePath, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    if (m_cancelRequested)
        return cancelled(kLocalLeftAsItWas);
    if (!m_hFile) {
        target.abort();
        showMessage(QStringLiteral("Can't open file path!"),
                    PromptIcon::Warning,
                    PromptButtons::Ok,
                    QStringLiteral("Problém s URL"));
        logLine(QStringLiteral(" > Can't open file path! Request canceled!"));
        return FileResult::Stop;
    }

    m_meter.fileTimingStart();
    char buffer[kBlockSize];
    while (true) {
        DWORD n = 0;
        const bool ok = InternetReadFile(m_hFile, buffer, kBlockSize, &n);
        if (m_cancelRequested)
            return cancelled(kLocalLeftAsItWas);
        if (!ok) {
            // A transfer that broke off is a failure, never the end of the data.
            abandonFile();
            target.abort();
            showFigures();
            showMessage(QStringLiteral("The download of %1 broke off before the end of the data. %2")
                            .arg(quoted(displayName(entry.rawName)), kLocalLeftAsItWas),
                        PromptIcon::Warning);
            logLine(QStringLiteral(" > Data transfer broke off! ") + kLocalLeftAsItWas);
            return FileResult::Done;
        }
        if (!target.write(buffer, n))
            return localFailure(target.error());
        m_meter.block(n);
        // The clock is asked for painting only now and then, not at every block.
        if ((++m_blocksSincePaint & 63) == 0)
            maybeShowFigures();
        if (n < kBlockSize)
            break;
    }
    if (!target.commit())
        return localFailure(target.error());
    m_meter.fileEnd();
    showFigures();
    if (m_hFile) {
        InternetCloseHandle(m_hFile);
        m_hFile = nullptr;
    }
    logLine(QStringLiteral(" > OK"));
    return FileResult::Done;
}

// ---------------------------------------------------------------------------------------------
// Upload

void FrmProg::UploadFiles()
{
    runQueue(&FrmProg::uploadFile);
}

FrmProg::FileResult FrmProg::uploadFile(int i)
{
    const QueueEntry entry = m_queue.at(std::size_t(i));
    fileStartStep(i, QStringLiteral("Uploading file: "));
    const QByteArray localPath = localPathOf(entry);
    const QByteArray remotePath = remotePathOf(entry);
    const QString localShown = displayName(localPath);
    logLine(QStringLiteral(" > Begining data transfer..."));
    logText(QStringLiteral(" > Uploading from: ") + localShown + QStringLiteral(", to: ") + displayName(remotePath) +
            QStringLiteral("\r\n"));

    // A local file that cannot be read ends the run. It is opened before the server is asked, so
    // that an existing remote file is never replaced by an empty one.
    UploadSource source;
    const auto readFailure = [&](bool remoteStarted) {
        abandonFile();
        const QString reason = systemErrorText(source.error());
        source.close();
        showFigures();
        QString text = QStringLiteral("Can't read the local file %1: %2.").arg(quoted(localShown), reason);
        if (remoteStarted)
            text += QLatin1Char(' ') + kServerCopyIncomplete;
        showMessage(text, PromptIcon::Warning);
        logLine(QStringLiteral(" > Can't read the local file: %1! Request canceled!").arg(reason));
        return FileResult::Stop;
    };
    if (!source.open(localPath))
        return readFailure(false);

    m_hFile = FtpOpenFileA(session().hConnection(), remotePath, GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0);
    if (m_cancelRequested)
        return cancelled(kServerCopyIncomplete);
    if (!m_hFile) {
        showMessage(QStringLiteral("Cant create requested file on server"), PromptIcon::Warning);
        logLine(QStringLiteral(" > Cant create requested file on server! request canceled!"));
        return FileResult::Stop;
    }

    m_meter.fileTimingStart();
    const std::int64_t length = source.length();
    char buffer[kBlockSize];
    bool allWritten = true;
    do {
        const std::int64_t n = source.read(buffer, kBlockSize);
        if (n < 0)
            return readFailure(true);
        DWORD written = 0;
        const bool ok = InternetWriteFile(m_hFile, buffer, DWORD(n), &written);
        if (m_cancelRequested)
            return cancelled(kServerCopyIncomplete);
        if (!ok) {
            allWritten = false;
            break;
        }
        m_meter.block(n);
        // The clock is asked for painting only now and then, not at every block.
        if ((++m_blocksSincePaint & 63) == 0)
            maybeShowFigures();
    } while (source.offset() < length);
    source.close();
    m_meter.fileEnd();
    showFigures();
    // The server confirms the file only when the upload is closed: a failure can show there.
    bool stored = false;
    if (allWritten && m_hFile) {
        stored = InternetCloseHandle(m_hFile);
        m_hFile = nullptr;
        if (m_cancelRequested)
            return cancelled(kServerCopyIncomplete);
    } else {
        abandonFile();
    }
    if (!stored) {
        showMessage(QStringLiteral("The file %1 was not stored on the server: the transfer failed.")
                        .arg(quoted(displayName(entry.rawName))),
                    PromptIcon::Warning);
        logLine(QStringLiteral(" > Nastala chyba pøi pøevodu dat! Požadavek stornován!"));
        return FileResult::Done;
    }
    logLine(QStringLiteral(" > OK"));
    return FileResult::Done;
}

} // namespace larkspan
