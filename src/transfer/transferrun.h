#pragma once

// A transfer run: the queue's entries, each with its own source and target fixed when it was
// queued, moved one after the other over one connection. Folders are walked and created on the
// other side; an existing target is decided on (asked, or preset) before it is touched; a download
// that breaks off keeps what arrived in a hidden partial file and continues from it; an upload
// goes to a temporary name and replaces the target only once the server has the whole file; a
// connection that breaks is opened again and the file goes on, a few times, before it counts as
// failed.
//
// No widget here: the run talks to its window through TransferHost (log lines, messages, the
// replace question, the meter's painting, Cancel), so it runs the same under the dialog and in
// tests.

#include "session/wininet.h"
#include "transfer/localtarget.h"
#include "transfer/progressmeter.h"
#include "transfer/transferprefs.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace larkspan
{

namespace inet
{
class LaneSet;
}

class PartialFile;

enum class TransferDirection
{
    Download,
    Upload,
};

/// One entry of the transfer queue. Paths are absolute and raw bytes: the remote one as the
/// server uses it, the local one as the file system's.
struct TransferItem
{
    TransferDirection direction = TransferDirection::Download;
    QByteArray source;       ///< the file or folder to copy
    QByteArray target;       ///< where it goes, with its name (a folder: the folder to fill)
    std::int64_t size = 0;   ///< bytes, as listed when queued (0 for a folder)
    bool folder = false;     ///< a whole folder: its files and sub-folders, empty ones included
    bool makeOnly = false;   ///< with folder: only create the target folder (its content are entries of their own)
    bool fromFolder = false; ///< found inside a queued folder (not selected by name)
    /// A download's: the local folder chosen for the queued entry it came from, below which no
    /// symbolic link is followed (empty: the target's own folder).
    QByteArray localRoot = {};

    /// The name of the source, as shown.
    QString name() const;
    /// The folder the target goes into, with its closing "/", as shown.
    QString targetFolder() const;
    bool operator==(const TransferItem&) const = default;
};

/// The last segment of a path (without a closing "/").
QByteArray baseName(const QByteArray& path);
/// The folder part of a path, with its closing "/" ("/a/b" gives "/a/").
QByteArray folderPart(const QByteArray& path);

/// What is known of a file on one side.
struct FileFacts
{
    QByteArray path;
    std::int64_t size = -1;     ///< -1: unknown
    std::int64_t modified = -1; ///< seconds since 1970 UTC; -1: unknown
};

/// The question asked when a target exists.
struct ReplaceQuestion
{
    TransferDirection direction = TransferDirection::Download;
    FileFacts source;
    FileFacts target;
    bool resumeOffered = false; ///< the target is smaller than the source
    QByteArray proposedName;    ///< a free name beside the target, for Rename
};

struct ReplaceDecision
{
    ReplaceAnswer answer = ReplaceAnswer::Skip; ///< never Ask
    bool cancel = false;                        ///< stop the run, as Cancel does
    bool applyToRest = false;                   ///< the same answer for every later existing target of the run
    QByteArray newName;                         ///< Rename: the name to use in the target's folder
};

/// How one entry of a run ended (see TransferHost::entryEnded).
enum class EntryOutcome
{
    Moved,     ///< the file is in place, or the folder exists
    Skipped,   ///< the target was kept (the replace question or its preset)
    Failed,    ///< with the reason; the entry stays for a later run
    Cancelled, ///< Cancel stopped it; it stays for a later run
};

/// What the run needs of the window it runs under.
class TransferHost
{
public:
    virtual ~TransferHost() = default;
    /// A timed log line (" > OK").
    virtual void logLine(const QString& message) = 0;
    /// Log text as it stands (lines without a time, with their CR LF).
    virtual void logText(const QString& text) = 0;
    /// A message box of the run (after the log and the figures are up to date).
    virtual void showMessage(const QString& text, bool warning, const QString& title) = 0;
    /// The target exists: what to do.
    virtual ReplaceDecision askReplace(const ReplaceQuestion& question) = 0;
    /// The run starts, with its total in bytes (the files found in folders counted).
    virtual void runStarted(std::int64_t total) = 0;
    /// The file at `index` of `count` starts (the dialog's file line and count).
    virtual void fileStarted(int index, int count, const TransferItem& item) = 0;
    /// Blocks were moved; paint the figures now and then.
    virtual void progress() = 0;
    /// A log line with its time, as logLine writes it (for lines written later, together).
    virtual QString stampedLine(const QString& message) = 0;
    /// The figures and the log are to be brought up to date now.
    virtual void showNow() = 0;
    /// Waits `ms` milliseconds with the window live; false when Cancel was pressed meanwhile.
    virtual bool pause(int ms) = 0;
    /// Cancel was pressed.
    virtual bool cancelRequested() const = 0;
    /// While true, the run cleans up after Cancel or a failure (removes a temporary file on the
    /// server): the operation must not be cancelled by the wait.
    virtual void setCleaning(bool cleaning) = 0;

    // For a queue that shows each entry (a window without one needs neither).
    /// An entry of the run has ended: a file (as queued, or found in a queued folder) or a folder
    /// to create. `reason` says why it failed (empty otherwise).
    virtual void entryEnded(const TransferItem& item, EntryOutcome outcome, const QString& reason)
    {
        (void)item;
        (void)outcome;
        (void)reason;
    }
    /// The bytes of `item` moved so far by this run, now and then while it moves (several files
    /// may be in progress at once, each over its own connection).
    virtual void entryProgress(const TransferItem& item, std::int64_t moved)
    {
        (void)item;
        (void)moved;
    }
};

/// The pauses before each new try of a file whose connection broke (the count is the number of
/// tries after the first). Tests shorten them.
const std::vector<int>& transferRetryPauses();
void setTransferRetryPauses(std::vector<int> pausesMs);

/// A download of at least this many bytes, alone in its run with several transfers at once
/// allowed, is fetched in parts over that many connections (FTP, where the server starts a file
/// in its middle). Tests lower it.
std::int64_t transferPartsMinimum();
void setTransferPartsMinimum(std::int64_t bytes);

/// Folders below the queued one are walked this many levels deep; a folder deeper still is not
/// entered and counts as failed, with the reason. Tests lower it.
int transferDepthLimit();
void setTransferDepthLimit(int levels);
/// What a run keeps of the listings of its remote folders, in bytes (each entry found: its record
/// and paths), across all its folders: a folder whose entries would take the run past it is
/// left out and counts as failed, with the reason. 256 MiB, about a million files. Tests lower it.
std::int64_t transferListingBudget();
void setTransferListingBudget(std::int64_t bytes);

/// How a run ended.
struct RunSummary
{
    int moved = 0;
    int skipped = 0;
    bool cancelled = false;
    bool stopped = false; ///< stopped at a file that could not be opened (the Parts' stop)
    struct Failure
    {
        TransferItem item;
        QString reason;
    };
    std::vector<Failure> failed;
    /// The entries to keep in the queue: those that failed, the one the run stopped or was
    /// cancelled at, and those not tried.
    std::vector<TransferItem> left;

    bool allDone() const
    {
        return !cancelled && !stopped && failed.empty() && skipped == 0;
    }
};

class TransferRun
{
public:
    /// A run over `items` (all of one direction) on `connection`, reporting to `host` and
    /// counting on `meter`. `runTotal` is the selection's byte total; the files found in
    /// folders are added to it.
    TransferRun(HINTERNET connection, std::vector<TransferItem> items, TransferHost& host, ProgressMeter& meter);
    ~TransferRun();
    TransferRun(const TransferRun&) = delete;
    TransferRun& operator=(const TransferRun&) = delete;

    /// Files moved at the same time, each over a connection of its own to the same server (the
    /// session's and others opened like it); 1 (the default here) moves them one after the other
    /// over the session's connection. Folders are always created first, one after the other.
    void setTransfersAtOnce(int count);
    /// The run continues entries kept from an earlier start (the queue's): a target that already
    /// is its source's copy (the same size, and not older than the source) is the file the earlier
    /// run put in place before it stopped, counted as moved without a question.
    void setContinuing(bool continuing)
    {
        m_continuing = continuing;
    }

    /// Moves every entry; returns when the run has ended, stopped or was cancelled.
    RunSummary run(std::int64_t runTotal);
    /// The same in the background: the run works as tasks stepped by the window's event loop
    /// (the caller returns at once, the window stays live), over a connection of its own to the
    /// server (the session's when the server takes no other), and `finished` is called from the
    /// event loop with the summary once it has ended (the run may then be destroyed). The host's
    /// questions and messages are asked from the event loop while the other files go on.
    void start(std::int64_t runTotal, std::function<void(const RunSummary&)> finished);
    /// Between start() and the call of `finished`.
    bool isRunning() const;
    /// Appends entries (either direction) to the run in progress: they are moved after those
    /// queued before them. False when the run takes no more (it is ending): the caller runs them
    /// later.
    bool append(const std::vector<TransferItem>& items);
    /// Pause: the files in flight stop after the block they are moving (their data kept where it
    /// is, the partial file of a download, the temporary file of an upload) and no further file
    /// starts; unpaused, each goes on from where it stopped.
    void setPaused(bool paused);
    bool isPaused() const
    {
        return m_paused;
    }
    /// The remote file open now on the session's connection (Cancel closes it), or null.
    HINTERNET openFile() const;
    /// Called by Cancel: ends the transfers in progress at once.
    void cancel();

    /// One connection of the run and what it has in hand: the file open on it, the host its
    /// lines and questions go through, why its last file failed.
    struct Lane
    {
        HINTERNET connection = nullptr;
        HINTERNET file = nullptr;
        TransferHost* host = nullptr;
        QString failReason;
        const TransferItem* item = nullptr; ///< the file it moves now (for entryProgress)
        std::int64_t moved = 0;             ///< of that file, in this run
        const void* task = nullptr;         ///< the task it runs in (LaneSet::currentTask)
    };

private:
    enum class Outcome
    {
        Moved,
        Skipped,
        Failed,
        Stop,
        Cancelled,
    };
    /// What a download or an upload knows of its file while it moves (runmovers.h).
    struct Download;
    struct Upload;

    // The run, how its outcomes count, and what every mover uses (transferrun.cpp).
    /// Counts an entry's outcome in the summary.
    void record(const TransferItem& item, Outcome outcome, const Lane& lane);
    Outcome moveFile(Lane& lane, const TransferItem& item, int index, int count);
    /// The folder chosen for `item`'s queued entry: where its local path starts to be opened
    /// without following links.
    QByteArray localRootOf(const TransferItem& item) const;
    /// Gives the entries left for a later run the folder they were chosen under.
    void keepRoots();
    /// Why `item` is not tried: a folder of its target could not be created (empty: it is tried).
    QString blockedByFolder(const TransferItem& item) const;
    /// The target as compared across the run's entries (names that differ only in case are one).
    static QString targetKey(const TransferItem& item);
    Outcome cancelled(Lane& lane, const QString& outcome);
    void abandonFile(Lane& lane);
    void countBlock(std::int64_t n);
    /// While paused: waits (the other tasks go on) until unpaused or cancelled.
    void waitWhilePaused();
    /// Compares the server's hash of `remotePath` with the local file's (read from `localFd` when
    /// given, else from `localPath`), where the server offers one. False, with `reason`, on a
    /// mismatch.
    bool
    checkHash(Lane& lane, const QByteArray& remotePath, const QByteArray& localPath, QString& reason, int localFd = -1);
    /// Deletes a temporary remote file, also after Cancel, within a short time limit.
    void removeRemote(Lane& lane, const QByteArray& path);
    bool cancelSeen() const;

    // The scheduler (runlanes.cpp).
    /// The entries one after the other over the session's connection.
    void runInTurn(std::vector<TransferItem>& work, int files);
    /// Over up to `lanes` connections at once: the remote folders read by all, then the folders
    /// created in order, then the files.
    void runAtOnce(int lanes);
    /// One connection's share of runAtOnce.
    void laneTask(int laneIndex);
    /// Gives `lane` its connection: the session's for the first, a new one for the others; false
    /// when the server took none (the others do the work).
    bool joinLane(int laneIndex, Lane& lane);
    /// Reads folders of the walk; the first lane then prepares the files. False when the run
    /// ended during the walk (Cancel).
    bool walkPhase(int laneIndex, Lane& lane, const std::function<void()>& flush);
    /// Takes files of the work one after the other until none is left for this lane.
    void takeFiles(Lane& lane, const std::function<void()>& flush);
    /// The work in the order of a walk one folder after the other, the run started, and the
    /// folders created.
    void prepareFiles();
    /// The next file of the work for a lane to take (none held by an open question), or -1.
    int takeNext();

    // The walk of a selection, and the folders it creates (runwalk.cpp).
    /// A remote folder of the walk to read, and what it held once read.
    struct WalkNode
    {
        QByteArray remote; ///< with its closing "/"
        QByteArray local;  ///< with its closing "/"
        int depth = 0;
        int state = 0; ///< 0: to read, 1: being read, 2: read
        std::vector<TransferItem> files;
        std::vector<int> children;
    };
    /// An entry of the queue as it goes into the work: its items, then (a remote folder) what
    /// the walk found in it.
    struct PlanEntry
    {
        std::vector<TransferItem> items;
        int node = -1;
    };
    enum class Phase
    {
        Walk,
        Files,
    };
    /// Turns queued `items` into the folders to create and the files to move, in order, over
    /// `lane`'s connection.
    bool expand(Lane& lane, const std::vector<TransferItem>& items, std::vector<TransferItem>& work);
    /// The entries appended since the last call, expanded over `lane`'s connection (their files
    /// counted in the run's total); `files`: how many of them are files.
    std::vector<TransferItem> takeAppended(Lane& lane, int& files);
    /// runAtOnce: takes the appended entries into the work (their folders created at once).
    void absorbAppended(Lane& lane);
    /// `item` as it goes into the work: its remote folder a node of the walk to read, its local
    /// folder read at once (false when that failed).
    bool planEntry(const TransferItem& item, PlanEntry& entry);
    /// Reads the walk's folder `index` over `lane`'s connection and adds its sub-folders to read;
    /// `flush` is called once the listing is read. False when it could not be read.
    bool readNode(Lane& lane, std::size_t index, const std::function<void()>& flush);
    /// Reads folder `index` and every folder below it, one after the other, depth first.
    bool readTree(Lane& lane, int index);
    /// Reads a local folder and those below it into `work` at once, depth first.
    bool
    walkLocal(const QByteArray& folder, const QByteArray& remoteFolder, std::vector<TransferItem>& work, int depth);
    /// What one remote folder's listing holds: its files (to move) and its sub-folders (remote and
    /// local paths, with their closing "/").
    struct RemoteListing
    {
        std::vector<TransferItem> files;
        std::vector<std::pair<QByteArray, QByteArray>> folders;
    };
    /// Reads one remote folder over `lane`'s connection (its files counted in the run's total).
    /// False when it could not be read (a failure of the run) or lies too deep.
    bool
    listRemote(Lane& lane, const QByteArray& folder, const QByteArray& localFolder, int depth, RemoteListing& listing);
    /// Counts the remote `folder` as failed: it could not be read (`reason` empty) or was left
    /// out for `reason`. Returns false.
    bool listingFailed(Lane& lane, const QByteArray& folder, const QByteArray& localFolder, const QString& reason);
    /// Takes one entry of a remote listing: a file (its size added to `added`), a sub-folder, or
    /// a link (to a file: as that file). False when Cancel came while a link was asked about.
    bool takeEntry(Lane& lane,
                   const WIN32_FIND_DATAA& e,
                   const QByteArray& remote,
                   const QByteArray& local,
                   RemoteListing& listing,
                   std::int64_t& added);
    /// Counts `folder`, deeper than the bound, as failed (its content not transferred).
    void tooDeep(TransferHost& host, const TransferItem& folder);
    /// The queue's entries as the plan of the work; remote folders to read are put in the walk.
    void seedWalk();
    /// Reads folders of the walk until none is left to read.
    void walkTurns(Lane& lane, const std::function<void()>& flush);
    /// Appends what the walk found in folder `index` to `work`, in the order of a walk one folder
    /// after the other.
    void flattenNode(int index, std::vector<TransferItem>& work);
    /// Creates the folder `item` names (a local one in its parent opened from the chosen folder
    /// down, without following links).
    Outcome makeFolder(Lane& lane, const TransferItem& item);

    // The decisions (rundecide.cpp).
    /// Decides on an existing target (the preset, the answer kept for the rest of the run, or the
    /// question); false when the run is to be cancelled.
    bool decide(Lane& lane, const ReplaceQuestion& question, ReplaceDecision& decision);
    /// An existing target of a download or an upload: what the decision on it means.
    std::optional<Outcome> decideDownloadTarget(Lane& lane, Download& d);
    std::optional<Outcome> decideUploadTarget(Lane& lane, Upload& u);
    /// Logs `line` and waits the pause before new try `attempt` (from 1); false on Cancel.
    bool waitToRetry(Lane& lane, const QString& line, int attempt);

    // A download (rundownload.cpp), and one in parts (runparts.cpp). Each step returns the
    // file's outcome when it ends the file there, or nothing to go on.
    Outcome download(Lane& lane, const TransferItem& item, int index, int count);
    /// The target's folder, opened without following links (or why it cannot be used).
    std::optional<Outcome> openDownloadFolder(Lane& lane, Download& d);
    /// The partial file the data goes into: continued from a source's earlier try, or new.
    std::optional<Outcome> openPartial(Lane& lane, Download& d);
    /// A large file alone in a run of several at once: fetched in parts where the server allows.
    std::optional<Outcome> tryInParts(Lane& lane, Download& d);
    /// The data over one connection, tried again after a break from where it broke off.
    std::optional<Outcome> fetchWhole(Lane& lane, Download& d);
    /// Opens the remote file at the download's offset (from its start when the server will not
    /// continue there); lane.file stays null when this try could not open it.
    std::optional<Outcome> openDownload(Lane& lane, Download& d, int attempt);
    /// Reads the open file into the partial file to its end; `broke` when the data broke off.
    std::optional<Outcome> readDownload(Lane& lane, Download& d, bool& broke);
    /// Data continued at an offset: the file must be the one whose first bytes came (`again`:
    /// it changed, and comes from its start once more).
    std::optional<Outcome> checkUnchanged(Lane& lane, Download& d, bool& again);
    /// Every try broke off: what arrived is kept to continue later, where it can be.
    Outcome downloadBrokeOff(Lane& lane, Download& d);
    /// The size and hash checks, and the file in place of the target.
    Outcome finishDownload(Lane& lane, Download& d);
    /// The local file cannot be written (`part`, when given, is removed).
    Outcome writeFailure(Lane& lane, const Download& d, int error, PartialFile* part);
    /// Cancel during a download: the run says it stopped, then what arrived is removed (a partial
    /// file of some hundred MB takes the file system a while to free).
    Outcome downloadCancelled(Lane& lane, Download& d);
    enum class PartsResult
    {
        Done,
        Failed,
        Cancelled,
        Refused, ///< the server would not start a part in the middle, or the file changed
        Changed, ///< the file's time changed while its parts arrived (`modified` is the new one)
    };
    /// Fetches `remotePath` (`size` bytes, modified at `modified`) into `part` in parts, over as
    /// many connections.
    PartsResult fetchInParts(
        Lane& lane, const QByteArray& remotePath, PartialFile& part, std::int64_t size, std::int64_t& modified);
    /// The parts of a file fetched in parts, and how they went (runparts.cpp).
    struct PartsPlan;
    /// One connection's share of fetchInParts: the `k`th, over `lane`'s connection for the first
    /// and a new one for the others.
    void partsLane(Lane& lane, PartsPlan& plan, std::size_t k);
    /// Fetches bytes `from` to `to` of `remotePath` into `part` at the same place over `lane`'s
    /// connection, continuing after a break; `last`: the part ends the file.
    PartsResult fetchRange(
        Lane& lane, const QByteArray& remotePath, PartialFile& part, std::int64_t from, std::int64_t to, bool last);

    // An upload (runupload.cpp), and its file put in place (uploadplace.cpp).
    /// An upload's new file and the old one it replaces, while the two change places on the
    /// server: the old file goes `aside`, the new one from `temporary` to `target`.
    struct Swap
    {
        TransferItem item;
        QByteArray temporary;
        QByteArray target;
        QByteArray aside;
        std::int64_t length = 0; ///< the new file's, checked on the server before the swap
        bool busy = false;       ///< a lane is settling it
    };
    enum class Swapped
    {
        New,     ///< the new file is in place (and the old one gone)
        Old,     ///< the old file is in place again; the new one is not stored
        Refused, ///< nothing changed: the server renames no file over another, nor aside
        Pending, ///< the server cannot be reached now: to be settled later in the run
        Stuck,   ///< the server refuses to put either file in place; the old one is `aside`
    };
    Outcome upload(Lane& lane, const TransferItem& item, int index, int count);
    /// The local file cannot be read: the run stops.
    Outcome readFailure(Lane& lane, Upload& u, bool remoteStarted);
    /// Whether the data goes to a temporary name first, and that file made with the target's mode.
    std::optional<Outcome> prepareTemporary(Lane& lane, Upload& u);
    /// One pass of the data to its destination, tried again after a break.
    std::optional<Outcome> sendUpload(Lane& lane, Upload& u);
    /// Writes the local file to the open remote one; `allWritten` false when the server broke off.
    std::optional<Outcome> writeUpload(Lane& lane, Upload& u, bool& allWritten);
    /// The server took no file at the destination: another way for the next pass, or the end.
    std::optional<Outcome> uploadNotOpened(Lane& lane, Upload& u, int pass);
    /// The server confirmed the file, its size and hash are right, its time is set.
    std::optional<Outcome> checkStored(Lane& lane, Upload& u);
    /// The temporary file could not take the target's place: straight to the target next pass,
    /// or the end.
    std::optional<Outcome> uploadNotPlaced(Lane& lane, Upload& u, Swapped placed, int pass);
    /// Cancel during an upload: what this run made on the server goes again.
    Outcome uploadCancelled(Lane& lane, Upload& u, const QString& outcome);
    /// Puts the uploaded `temporary` file in place of `target` (a rename, or the old file aside
    /// first where the server's rename does not replace), settling after a failure as below.
    Swapped placeUpload(Lane& lane,
                        const TransferItem& item,
                        const QByteArray& temporary,
                        const QByteArray& target,
                        bool replacing,
                        std::int64_t length);
    /// Reads which of the swap's three names the server has, and takes the next step towards the
    /// new file in place (or, when it is not whole, the old file back), until settled.
    Swapped settleSwap(Lane& lane, const Swap& swap);
    /// Settles the swaps a broken connection left pending, first thing before a lane's next file
    /// and at the end of the run; the summary is brought up to date.
    void settlePending(Lane& lane);
    /// Why a swap's file failed, for the summary (where the old copy is).
    static QString swapFailure(Swapped result, const Swap& swap);
    /// The permission bits of a remote file (over SFTP from its folder's listing, read once).
    bool remoteMode(Lane& lane, const QByteArray& path, DWORD& mode);
    enum class Carried
    {
        Ready,       ///< the temporary file is there, empty, with the target's mode
        Straight,    ///< the mode cannot be carried over: the upload goes straight (the log says why)
        Unreachable, ///< the server could not be asked
    };
    /// Makes the empty `temporary` file of an upload over `target` with the mode `target` has
    /// (put in `oldMode` where the server shows it).
    Carried carryMode(Lane& lane, const QByteArray& target, const QByteArray& temporary, int& oldMode);
    /// Logs that the connection went over to TLS 1.2 when `error` says an upload broke off for it.
    void noteTls12Switch(Lane& lane, DWORD error);

    // Small files in batches over the SFTP engine (runbatch.cpp).
    /// A file of a batch: its outcome, or none when it is moved the usual way (after a cancel:
    /// not tried).
    struct BatchOutcome
    {
        std::optional<Outcome> outcome;
        QString failReason;
    };
    /// Whether `item` may go in a batch of small files over `lane`'s connection.
    bool smallCandidate(const Lane& lane, const TransferItem& item) const;
    /// Moves consecutive small files of one direction in one batch: the first `inBatch` of
    /// `items` went in it (0: no batch), the others are to be moved the usual way.
    std::vector<BatchOutcome> moveSmallFiles(Lane& lane,
                                             const std::vector<TransferItem>& items,
                                             const std::vector<int>& indexes,
                                             int count,
                                             std::size_t& inBatch);
    /// runInTurn's batch from work[i] on (file number `index` of `files`); empty: no batch.
    std::vector<BatchOutcome> batchInTurn(const std::vector<TransferItem>& work, std::size_t i, int index, int files);
    /// takeFiles' batch from the entry `first` it took on, with the next entries it takes;
    /// false (nothing else taken) when no further small file follows.
    bool batchOfLane(Lane& lane, int first);

    HINTERNET m_connection;
    std::vector<TransferItem> m_items;
    /// The window's host, as the run's tasks reach it (its questions asked from the event loop).
    std::unique_ptr<TransferHost> m_taskHost;
    TransferHost& m_host;
    ProgressMeter& m_meter;
    Lane m_primary;             ///< the session's connection, reporting straight to the host
    std::vector<Lane*> m_lanes; ///< the lanes at work (Cancel closes their files)
    int m_atOnce = 1;
    bool m_continuing = false; ///< see setContinuing
    bool m_concurrent = false; ///< files are moving over several connections
    bool m_cancelled = false;
    bool m_stop = false;        ///< a lane met the Parts' stop: no further file is taken
    bool m_fewerNoted = false;  ///< the log said that the server took fewer connections
    std::size_t m_nextFile = 0; ///< runAtOnce: where takeNext looks first
    std::vector<WalkNode> m_walk;
    std::vector<PlanEntry> m_plan;
    std::vector<TransferItem> m_work; ///< runAtOnce: the folders to create and the files to move
    Phase m_phase = Phase::Walk;
    bool m_seeded = false;                 ///< the plan is made (the walk may end once nothing is left to read)
    bool m_walkEnded = false;              ///< the walk ended without files (cancelled)
    int m_files = 0;                       ///< runAtOnce: the files of the work
    std::int64_t m_partsBytes = 0;         ///< fetchInParts: the bytes its parts moved
    std::vector<char> m_taken;             ///< runAtOnce: per entry of the work, taken by a lane
    std::vector<int> m_laneOutcome;        ///< runAtOnce: per entry, the outcome (-1: not tried)
    std::vector<int> m_fileIndex;          ///< runAtOnce: per entry, its number among the files
    QHash<QByteArray, int> m_held;         ///< target folders with replace questions open (how many)
    QSet<QString> m_busyTargets;           ///< runAtOnce: targets (targetKey) a lane is moving now
    QSet<QByteArray> m_failedFolders;      ///< local folders that could not be created (closing "/")
    std::optional<ReplaceDecision> m_rest; ///< "apply to the rest of this run"
    RunSummary m_summary;
    /// The server refused a temporary name or its rename once: later uploads of the run go
    /// straight to their targets (and the log said so).
    bool m_straightUploads = false;
    /// The server refused to set a file's mode once: later uploads over existing files of the run
    /// go straight to their targets, which keep their modes.
    bool m_noModeChange = false;
    /// Swaps of an upload that a broken connection left unsettled (the old file may be aside).
    std::vector<Swap> m_pendingSwaps;
    /// SFTP: the files of remote folders and their modes, as listed once for the run's uploads.
    QHash<QByteArray, QHash<QByteArray, int>> m_remoteModes;
    /// Small-file batches: the names each upload target folder held when first listed.
    QHash<QByteArray, QHash<QByteArray, int>> m_batchListings;
    /// Remote folders this run created (with their closing "/").
    QSet<QByteArray> m_createdRemote;
    /// The partial files of earlier downloads found in the local folders of the run.
    PartialLeftovers m_leftovers;
    std::int64_t m_total = 0;
    std::int64_t m_listed = 0; ///< what the listings read so far keep (see transferListingBudget)
    std::int64_t m_unpainted = 0; ///< bytes moved since the host was last asked to paint
    /// start(): the tasks the run works in, and its result.
    std::unique_ptr<inet::LaneSet> m_set;
    RunSummary m_result;
    bool m_paused = false;
    /// Entries appended while the run goes on, not yet taken into its work.
    std::vector<TransferItem> m_appended;
    bool m_acceptsMore = false; ///< append() is taken
    int m_fileLanes = 0;        ///< runAtOnce: lanes taking files now
};

/// The end-of-run message for a run that did not complete every entry (moved, skipped, failed
/// with reasons).
QString runSummaryText(const RunSummary& summary);

} // namespace larkspan
