#pragma once

// The transfer queue: every file or folder the user asked to move, with the server it belongs to,
// its state (queued, moving, paused, failed with the reason, done), the bytes moved so far and the
// speed. Entries keep a stable id for their whole life; the run picks the next entries for the
// server it is connected to and reports back by id (moving, progress, done, failed). The queue
// is also the item model the queue pane shows: one row per entry, the columns below, and every
// cell as plain text (Qt::DisplayRole and Qt::AccessibleTextRole), so a screen reader reads what
// the eye sees. No widget here.

#include "transfer/transferrun.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QString>

#include <cstdint>
#include <vector>

namespace larkspan
{

/// The server an entry belongs to. Never a password: a site profile's name, or the address the
/// session connected to (protocol, host, port, user).
struct QueueServer
{
    QString profile;  ///< the site profile's name; empty for a quick connect
    QString protocol; ///< "ftp", "ftpes", "ftps" or "sftp"
    QString host;
    int port = 0;
    QString user;

    /// True when both name the same server: the same profile when both have one, else the same
    /// protocol, host (case-insensitively), port and user.
    bool sameServer(const QueueServer& other) const;
    /// "Demo" or "sftp://joe@host:22", as shown.
    QString text() const;
    bool operator==(const QueueServer&) const = default;
};

enum class QueueState
{
    Queued, ///< waiting for its turn
    Moving, ///< the run moves it now
    Paused, ///< held by Pause; Resume puts it back in line
    Failed, ///< the run gave up on it (the reason is kept); Retry puts it back in line
    Done,   ///< arrived whole
};

/// One entry of the queue.
struct QueuedTransfer
{
    std::uint64_t id = 0; ///< stable for the entry's life, also across a restart
    TransferItem item;
    QueueServer server;
    QueueState state = QueueState::Queued;
    QString reason;             ///< why it failed (Failed only)
    std::int64_t bytesDone = 0; ///< what arrived; after a restart only a hint (the partial file decides)
    double bytesPerSecond = 0;  ///< while moving; 0 otherwise (never kept in the file)

    bool operator==(const QueuedTransfer&) const = default;
};

/// The state's word as shown ("Queued", "Moving", "Paused", "Failed", "Done").
QString queueStateText(QueueState state);

class TransferQueue : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        DirectionColumn,
        SourceColumn,
        TargetColumn,
        SizeColumn,
        ProgressColumn,
        SpeedColumn,
        StateColumn,
        ColumnCount,
    };
    enum Role
    {
        IdRole = Qt::UserRole + 1, ///< the entry's id (qulonglong)
        StateRole,                 ///< its QueueState (int)
        PercentRole,               ///< 0..100 (int); -1 when the size is unknown (a folder)
    };
    /// What a change means for the queue file: structure (written soon) or progress (written
    /// now and then).
    enum class Change
    {
        Structure,
        Progress,
    };

    explicit TransferQueue(QObject* parent = nullptr);

    // --- what the run and the selection call ------------------------------------------------

    /// Appends entries (any direction, also while a run goes) and returns their new ids.
    std::vector<std::uint64_t> add(const std::vector<TransferItem>& items, const QueueServer& server);
    std::uint64_t add(const TransferItem& item, const QueueServer& server);
    /// Up to `count` entries waiting for `server`, in queue order; none while the queue is paused.
    std::vector<std::uint64_t> nextEntries(const QueueServer& server, int count) const;
    /// The entry starts moving.
    bool markMoving(std::uint64_t id);
    /// Bytes moved so far of a moving entry, and its speed.
    bool markProgress(std::uint64_t id, std::int64_t bytesDone, double bytesPerSecond);
    /// The entry arrived whole.
    bool markDone(std::uint64_t id);
    /// The entry failed, for `reason`.
    bool markFailed(std::uint64_t id, const QString& reason);
    /// A moving entry stopped for Pause at a block boundary: it waits as Paused (Queued when the
    /// queue was resumed meanwhile), its bytes kept.
    bool markStopped(std::uint64_t id);

    // --- what the user does (the pane) --------------------------------------------------------

    /// Takes the entry out of the queue. A moving one too: entryRemoved tells the run to stop it.
    bool remove(std::uint64_t id);
    /// A failed entry goes back in line, its reason cleared.
    bool retry(std::uint64_t id);
    /// The entry goes to the top of the queue (the first to go for its server).
    bool moveToTop(std::uint64_t id);
    /// Pause: no entry starts; the queued ones wait as Paused. Moving ones are the run's to stop.
    void pauseAll();
    /// Resume: the paused entries go back in line.
    void resumeAll();
    bool isPaused() const
    {
        return m_paused;
    }
    /// Removes the entries that are done; returns how many.
    int clearDone();

    // --- reading -----------------------------------------------------------------------------

    int count() const
    {
        return static_cast<int>(m_entries.size());
    }
    const std::vector<QueuedTransfer>& entries() const
    {
        return m_entries;
    }
    /// The entry with this id, or null.
    const QueuedTransfer* entry(std::uint64_t id) const;
    /// Its row, or -1.
    int rowOf(std::uint64_t id) const;
    /// How many entries are in `state`.
    int countIn(QueueState state) const;

    /// Replaces the whole queue with entries read back (their ids kept), and the paused mark.
    void restore(std::vector<QueuedTransfer> entries, bool paused);

    // --- the item model ----------------------------------------------------------------------

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    /// The cell's text (what DisplayRole and AccessibleTextRole give).
    static QString cellText(const QueuedTransfer& entry, int column);

signals:
    /// The queue changed in a way the queue file must follow.
    void changed(larkspan::TransferQueue::Change change);
    /// An entry left the queue (Remove, Clear done); `state` is what it was in (Moving: stop it).
    void entryRemoved(std::uint64_t id, larkspan::QueueState state);
    /// Pause or Resume.
    void pausedChanged(bool paused);
    /// Entries were added: the run may have work.
    void entriesAdded();

private:
    QueuedTransfer* find(std::uint64_t id);
    void rowChanged(int row, int firstColumn, int lastColumn);
    void setState(std::uint64_t id, QueueState state, Change change);
    void reindexFrom(int row);

    std::vector<QueuedTransfer> m_entries;
    QHash<std::uint64_t, int> m_rows;
    std::uint64_t m_nextId = 1;
    bool m_paused = false;
};

} // namespace larkspan
