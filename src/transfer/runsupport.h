#pragma once

// What the parts of a transfer run share and no caller of the run needs: the run's texts and
// block sizes, path helpers, what a local name is, file hashes, the short time limits of a
// clean-up, and the host of one lane among several.

#include "session/inetlanes.h"
#include "session/wininet.h"
#include "transfer/transferrun.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <cstdint>
#include <vector>

struct stat;

namespace larkspan::runsupport
{

inline constexpr DWORD kBlockSize = 1024;
inline constexpr DWORD kPartBlockSize = 64 * 1024;
// An upload hands the transport large blocks: 1 KiB ones cost a call (and a copy) each, a
// million for a file of 1 GiB.
inline constexpr DWORD kUploadBlockSize = 64 * 1024;
inline constexpr std::int64_t kProgressEveryBytes = 64 * 1024;
inline constexpr int kCleanupTimeoutMs = 3000;
inline constexpr int kSummaryFailuresShown = 20;
// What the heap adds to the two paths of an entry found in a listing (their headers and rounding).
inline constexpr std::int64_t kPathOverhead = 64;

extern const QString kLocalLeftAsItWas;
extern const QString kServerCopyIncomplete;
extern const QString kNotStoredLog;
extern const QString kChangedWhileArriving;
extern const QString kServerLeftAsItWas;
extern const QString kNoFurtherFile;

/// The folder depth bound, the bytes that make a download go in parts, the listing budget, the
/// pauses before new tries: the values the setters in transferrun.h change.
int& depthLimit();
std::int64_t& partsMinimum();
std::int64_t& listingBudget();
std::vector<int>& retryPauses();

QString quoted(const QString& text);
QByteArray withSlash(QByteArray folder);
QByteArray withoutSlash(QByteArray path);
QByteArray randomTag();

struct LocalStat
{
    bool exists = false;
    bool regular = false;
    bool folder = false;
    std::int64_t size = -1;
    std::int64_t modified = -1;
};

LocalStat statOf(int result, const struct stat& st);
/// Why a local folder cannot be used or made, for the log and the summary.
QString folderErrorText(int error);
/// What is under `name` in the open folder `folder` (a link is a link, not what it points to).
LocalStat localStatAt(int folder, const QByteArray& name);

/// "name (1).ext", "name (2).ext", ... : the first name for which `taken` is false.
template <typename Taken> QByteArray freeName(const QByteArray& name, Taken taken)
{
    const qsizetype dot = name.lastIndexOf('.');
    const bool hasExtension = dot > 0;
    const QByteArray stem = hasExtension ? name.left(dot) : name;
    const QByteArray extension = hasExtension ? name.mid(dot) : QByteArray();
    for (int i = 1; i < 1000; ++i) {
        const QByteArray candidate = stem + " (" + QByteArray::number(i) + ")" + extension;
        if (!taken(candidate))
            return candidate;
    }
    return stem + " (" + randomTag() + ")" + extension;
}

/// The hash of the file open as `fd`, read from its start (the descriptor's offset is left alone).
QByteArray localHash(int fd, QCryptographicHash::Algorithm algorithm);
QByteArray localHash(const QByteArray& path, QCryptographicHash::Algorithm algorithm);

/// Sets shorter time limits for the clean-up after a Cancel or a failure, and puts the old ones
/// back: a server that stopped answering must not hold the run.
class ShortTimeouts
{
public:
    ShortTimeouts();
    ~ShortTimeouts();
    ShortTimeouts(const ShortTimeouts&) = delete;
    ShortTimeouts& operator=(const ShortTimeouts&) = delete;

private:
    InternetSettings m_saved;
};

bool remoteFileInfo(HINTERNET connection, const QByteArray& path, std::int64_t& size, std::int64_t& modified);

/// The host of one lane among several: its log lines are kept and written together when its file
/// ends, so that the lines of two files never interleave; questions and messages are put on the
/// run's own stack, where a modal window may open while the other lanes go on; a pause lets the
/// other lanes go on; its clean-up after a Cancel is shielded from the Cancel.
class LaneHost : public TransferHost
{
public:
    /// `buffered`: log lines are kept until flush() (else they go to `host` at once).
    explicit LaneHost(TransferHost& host, bool buffered = true) : m_host(host), m_buffered(buffered)
    {
    }
    /// Writes the lines kept so far.
    void flush()
    {
        if (m_lines.isEmpty())
            return;
        m_host.logText(m_lines);
        m_lines.clear();
    }
    void logLine(const QString& message) override
    {
        if (m_buffered)
            m_lines += m_host.stampedLine(message);
        else
            m_host.logLine(message);
    }
    void logText(const QString& text) override
    {
        if (m_buffered)
            m_lines += text;
        else
            m_host.logText(text);
    }
    QString stampedLine(const QString& message) override
    {
        return m_host.stampedLine(message);
    }
    void showMessage(const QString& text, bool warning, const QString& title) override
    {
        flush();
        inet::LaneSet::onMain([&] { m_host.showMessage(text, warning, title); });
    }
    ReplaceDecision askReplace(const ReplaceQuestion& question) override
    {
        ReplaceDecision decision;
        inet::LaneSet::onMain([&] { decision = m_host.askReplace(question); });
        return decision;
    }
    void runStarted(std::int64_t total) override
    {
        m_host.runStarted(total);
    }
    void fileStarted(int index, int count, const TransferItem& item) override
    {
        m_host.fileStarted(index, count, item);
    }
    void progress() override
    {
        m_host.progress();
    }
    void showNow() override
    {
        m_host.showNow();
    }
    bool pause(int ms) override
    {
        if (!inet::LaneSet::inLane())
            return m_host.pause(ms);
        return inet::LaneSet::sleep(ms) && !m_host.cancelRequested();
    }
    bool cancelRequested() const override
    {
        return m_host.cancelRequested();
    }
    void setCleaning(bool cleaning) override
    {
        if (inet::LaneSet::inLane())
            inet::LaneSet::setShielded(cleaning);
        else
            m_host.setCleaning(cleaning);
    }
    void entryEnded(const TransferItem& item, EntryOutcome outcome, const QString& reason) override
    {
        m_host.entryEnded(item, outcome, reason);
    }
    void entryProgress(const TransferItem& item, std::int64_t moved) override
    {
        m_host.entryProgress(item, moved);
    }

private:
    TransferHost& m_host;
    bool m_buffered = true;
    QString m_lines;
};

} // namespace larkspan::runsupport
