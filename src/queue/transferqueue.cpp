/*
 * Keeps the transfers in order as a flat table model and moves them between the states queued,
 * moving, paused, failed and done. m_entries holds the order and m_rows maps an id to its row, so
 * code that inserts, removes or moves entries has to bring both into step. A run takes ids from
 * nextEntries, then reports on them with markMoving, markProgress and one of markDone, markFailed
 * or markStopped. Views follow through the model's own signals, other listeners through changed,
 * and entriesAdded tells them that there may be work to take up.
 */
#include "queue/transferqueue.h"

#include "browse/presentation.h"

#include <algorithm>
#include <cmath>

namespace larkspan
{

bool QueueServer::sameServer(const QueueServer& other) const
{
    // Two profile names settle it alone, whatever the addresses say. If either is missing, the
    // address decides, with the host compared without regard to case but the user name exactly.
    if (!profile.isEmpty() && !other.profile.isEmpty())
        return profile == other.profile;
    return protocol == other.protocol && host.compare(other.host, Qt::CaseInsensitive) == 0 && port == other.port &&
           user == other.user;
}

QString QueueServer::text() const
{
    if (!profile.isEmpty())
        return profile;
    const QString login = user.isEmpty() ? QString() : user + u'@';
    // A host with colons is an IPv6 address and needs brackets to keep the port apart: ::1 with
    // port 22 becomes [::1]:22.
    const QString shownHost = host.contains(u':') ? u'[' + host + u']' : host;
    return protocol + QStringLiteral("://") + login + shownHost + u':' + QString::number(port);
}

QString queueStateText(QueueState state)
{
    // With no default case a compiler can warn when a state is missing here; the empty text after
    // the switch serves values outside the enum.
    switch (state) {
    case QueueState::Queued:
        return QStringLiteral("Queued");
    case QueueState::Moving:
        return QStringLiteral("Moving");
    case QueueState::Paused:
        return QStringLiteral("Paused");
    case QueueState::Failed:
        return QStringLiteral("Failed");
    case QueueState::Done:
        return QStringLiteral("Done");
    }
    return {};
}

namespace
{

// Gives 0 to 100, or -1 where no percentage can be told: a folder, or a size of zero or below.
// Done is tested first, so a finished folder or empty file still reads 100. The division rounds
// down, so 999 of 1000 bytes give 99, and a count beyond the size is held at 100.
int percentOf(const QueuedTransfer& entry)
{
    if (entry.state == QueueState::Done)
        return 100;
    if (entry.item.folder || entry.item.size <= 0)
        return -1;
    const std::int64_t done = std::clamp<std::int64_t>(entry.bytesDone, 0, entry.item.size);
    return static_cast<int>(done * 100 / entry.item.size);
}

QString speedText(double bytesPerSecond)
{
    // Written as a negation so that NaN, which fails every comparison, is turned away together
    // with zero and negative speeds.
    if (!(bytesPerSecond > 0) || !std::isfinite(bytesPerSecond))
        return {};
    return FormatWithPattern(bytesPerSecond / 1024, QStringLiteral("#.##")).trimmed() + QStringLiteral(" kb/sec");
}

} // namespace

TransferQueue::TransferQueue(QObject* parent) : QAbstractTableModel(parent)
{
}

// Appends all items as one insertion, so views and listeners are told once and not per item. The
// ids come back in the order of the items. While the queue is paused the new entries start as
// Paused, and resumeAll releases them with the others.
std::vector<std::uint64_t> TransferQueue::add(const std::vector<TransferItem>& items, const QueueServer& server)
{
    std::vector<std::uint64_t> ids;
    if (items.empty())
        return ids;
    ids.reserve(items.size());
    const int first = count();
    beginInsertRows({}, first, first + static_cast<int>(items.size()) - 1);
    for (const TransferItem& item : items) {
        QueuedTransfer entry;
        entry.id = m_nextId++;
        entry.item = item;
        entry.server = server;
        entry.state = m_paused ? QueueState::Paused : QueueState::Queued;
        // count() is read before the push_back and so is the row the entry is about to get: with 3
        // entries present, two new ones are mapped to rows 3 and 4.
        m_rows.insert(entry.id, count());
        ids.push_back(entry.id);
        m_entries.push_back(std::move(entry));
    }
    endInsertRows();
    emit changed(Change::Structure);
    emit entriesAdded();
    return ids;
}

std::uint64_t TransferQueue::add(const TransferItem& item, const QueueServer& server)
{
    // front() is valid because a list of one item yields exactly one id.
    return add(std::vector<TransferItem>{item}, server).front();
}

// Picks from the top down, which is what gives moveToTop its effect. Nothing is reserved: an entry
// stays Queued until markMoving, so a second call before that returns the same ids.
std::vector<std::uint64_t> TransferQueue::nextEntries(const QueueServer& server, int count) const
{
    std::vector<std::uint64_t> ids;
    if (m_paused)
        return ids;
    for (const QueuedTransfer& entry : m_entries) {
        if (static_cast<int>(ids.size()) >= count)
            break;
        if (entry.state == QueueState::Queued && entry.server.sameServer(server))
            ids.push_back(entry.id);
    }
    return ids;
}

// The pointer leads into m_entries and must not be kept across a call that adds, removes or
// reorders entries.
QueuedTransfer* TransferQueue::find(std::uint64_t id)
{
    const auto row = m_rows.constFind(id);
    return row == m_rows.constEnd() ? nullptr : &m_entries[static_cast<std::size_t>(*row)];
}

const QueuedTransfer* TransferQueue::entry(std::uint64_t id) const
{
    const auto row = m_rows.constFind(id);
    return row == m_rows.constEnd() ? nullptr : &m_entries[static_cast<std::size_t>(*row)];
}

int TransferQueue::rowOf(std::uint64_t id) const
{
    return m_rows.value(id, -1);
}

int TransferQueue::countIn(QueueState state) const
{
    return static_cast<int>(std::count_if(
        m_entries.begin(), m_entries.end(), [state](const QueuedTransfer& e) { return e.state == state; }));
}

void TransferQueue::rowChanged(int row, int firstColumn, int lastColumn)
{
    emit dataChanged(index(row, firstColumn), index(row, lastColumn));
}

// Refuses only unknown ids and Done entries. bytesDone is left alone, so an entry that was stopped
// or failed keeps showing its earlier progress until the next markProgress.
bool TransferQueue::markMoving(std::uint64_t id)
{
    QueuedTransfer* e = find(id);
    if (e == nullptr || e->state == QueueState::Done)
        return false;
    e->state = QueueState::Moving;
    e->reason.clear();
    e->bytesPerSecond = 0;
    rowChanged(rowOf(id), 0, ColumnCount - 1);
    emit changed(Change::Structure);
    return true;
}

bool TransferQueue::markProgress(std::uint64_t id, std::int64_t bytesDone, double bytesPerSecond)
{
    QueuedTransfer* e = find(id);
    // A report that arrives after the entry was stopped, failed or finished is dropped here, so it
    // can't alter the settled row.
    if (e == nullptr || e->state != QueueState::Moving)
        return false;
    e->bytesDone = std::max<std::int64_t>(0, bytesDone);
    e->bytesPerSecond = bytesPerSecond;
    rowChanged(rowOf(id), ProgressColumn, SpeedColumn);
    // Kept apart from Structure because this comes often; QueueStore writes it at a longer
    // interval.
    emit changed(Change::Progress);
    return true;
}

bool TransferQueue::markDone(std::uint64_t id)
{
    QueuedTransfer* e = find(id);
    if (e == nullptr)
        return false;
    e->state = QueueState::Done;
    e->reason.clear();
    e->bytesPerSecond = 0;
    // Without a known size the count stays where it was; percentOf shows 100 from the state alone.
    if (e->item.size > 0)
        e->bytesDone = e->item.size;
    rowChanged(rowOf(id), 0, ColumnCount - 1);
    emit changed(Change::Structure);
    return true;
}

bool TransferQueue::markFailed(std::uint64_t id, const QString& reason)
{
    QueuedTransfer* e = find(id);
    if (e == nullptr)
        return false;
    e->state = QueueState::Failed;
    e->reason = reason;
    e->bytesPerSecond = 0;
    rowChanged(rowOf(id), 0, ColumnCount - 1);
    emit changed(Change::Structure);
    return true;
}

// Puts a moving entry back among the waiting ones. pauseAll leaves moving entries as they are, so
// one that stops after a pause has to become Paused here, or it would stay Queued in a paused
// queue. entriesAdded goes out only when the entry can be taken up again.
bool TransferQueue::markStopped(std::uint64_t id)
{
    QueuedTransfer* e = find(id);
    if (e == nullptr || e->state != QueueState::Moving)
        return false;
    e->state = m_paused ? QueueState::Paused : QueueState::Queued;
    e->bytesPerSecond = 0;
    rowChanged(rowOf(id), 0, ColumnCount - 1);
    emit changed(Change::Structure);
    if (!m_paused)
        emit entriesAdded();
    return true;
}

// Renumbers the entries from `row` to the end, overwriting their old rows in m_rows. Rows before
// it must already be right. After row 2 of 5 is removed, the former rows 3 and 4 become 2 and 3.
void TransferQueue::reindexFrom(int row)
{
    for (int i = row; i < count(); ++i)
        m_rows.insert(m_entries[static_cast<std::size_t>(i)].id, i);
}

bool TransferQueue::remove(std::uint64_t id)
{
    const int row = rowOf(id);
    if (row < 0)
        return false;
    // Read before the erase, since entryRemoved has to tell listeners the state the entry had, for
    // instance that it was still moving.
    const QueueState was = m_entries[static_cast<std::size_t>(row)].state;
    beginRemoveRows({}, row, row);
    m_entries.erase(m_entries.begin() + row);
    m_rows.remove(id);
    reindexFrom(row);
    endRemoveRows();
    emit changed(Change::Structure);
    emit entryRemoved(id, was);
    return true;
}

// Only a Failed entry can be retried. It keeps its row and its bytesDone, and waits as Paused if
// the queue is paused.
bool TransferQueue::retry(std::uint64_t id)
{
    QueuedTransfer* e = find(id);
    if (e == nullptr || e->state != QueueState::Failed)
        return false;
    e->state = m_paused ? QueueState::Paused : QueueState::Queued;
    e->reason.clear();
    rowChanged(rowOf(id), 0, ColumnCount - 1);
    emit changed(Change::Structure);
    emit entriesAdded();
    return true;
}

bool TransferQueue::moveToTop(std::uint64_t id)
{
    const int row = rowOf(id);
    if (row < 0)
        return false;
    // Has to return before beginMoveRows, which rejects a move of a row onto its own place;
    // endMoveRows must not follow such a call.
    if (row == 0)
        return true;
    beginMoveRows({}, row, row, {}, 0);
    // Lifts one entry to the front and shifts those above it down by one, keeping their order: A B
    // C D with row 2 becomes C A B D.
    std::rotate(m_entries.begin(), m_entries.begin() + row, m_entries.begin() + row + 1);
    reindexFrom(0);
    endMoveRows();
    emit changed(Change::Structure);
    return true;
}

// Only Queued entries turn into Paused. Moving ones go on until the run reports on them, and
// nextEntries hands out nothing while m_paused is set.
void TransferQueue::pauseAll()
{
    if (m_paused)
        return;
    m_paused = true;
    for (int row = 0; row < count(); ++row) {
        QueuedTransfer& e = m_entries[static_cast<std::size_t>(row)];
        if (e.state == QueueState::Queued) {
            e.state = QueueState::Paused;
            rowChanged(row, StateColumn, StateColumn);
        }
    }
    emit changed(Change::Structure);
    emit pausedChanged(true);
}

void TransferQueue::resumeAll()
{
    // The count matters after restore, which can bring in Paused entries while the queue itself is
    // not paused.
    if (!m_paused && countIn(QueueState::Paused) == 0)
        return;
    m_paused = false;
    for (int row = 0; row < count(); ++row) {
        QueuedTransfer& e = m_entries[static_cast<std::size_t>(row)];
        if (e.state == QueueState::Paused) {
            e.state = QueueState::Queued;
            rowChanged(row, StateColumn, StateColumn);
        }
    }
    emit changed(Change::Structure);
    emit pausedChanged(false);
    emit entriesAdded();
}

int TransferQueue::clearDone()
{
    // From the end, one removal per run of done rows, so a long queue is cleared in few steps.
    int removed = 0;
    std::vector<std::uint64_t> ids;
    for (int row = count() - 1; row >= 0;) {
        if (m_entries[static_cast<std::size_t>(row)].state != QueueState::Done) {
            --row;
            continue;
        }
        // `row` is the last done row of a run and `first` is walked back to its start. For Done,
        // Done, Queued, Done this removes row 3, skips row 2, then removes rows 0 to 1. Rows above
        // a removed run keep their numbers, so the loop can go on at first - 1.
        int first = row;
        while (first > 0 && m_entries[static_cast<std::size_t>(first - 1)].state == QueueState::Done)
            --first;
        beginRemoveRows({}, first, row);
        for (int i = first; i <= row; ++i) {
            ids.push_back(m_entries[static_cast<std::size_t>(i)].id);
            m_rows.remove(m_entries[static_cast<std::size_t>(i)].id);
        }
        m_entries.erase(m_entries.begin() + first, m_entries.begin() + row + 1);
        endRemoveRows();
        removed += row - first + 1;
        row = first - 1;
    }
    if (removed == 0)
        return 0;
    // One renumbering after the last run replaces one per run. The entryRemoved signals wait until
    // it is finished, so their listeners find m_rows and m_entries in step.
    reindexFrom(0);
    emit changed(Change::Structure);
    for (const std::uint64_t id : ids)
        emit entryRemoved(id, QueueState::Done);
    return removed;
}

// Replaces the whole content and takes states and ids as given. Ids must be unique, because m_rows
// holds one row per id. changed is not emitted; listeners learn of the new content from the model
// reset.
void TransferQueue::restore(std::vector<QueuedTransfer> entries, bool paused)
{
    beginResetModel();
    m_entries = std::move(entries);
    m_rows.clear();
    m_nextId = 1;
    for (int row = 0; row < count(); ++row) {
        const QueuedTransfer& e = m_entries[static_cast<std::size_t>(row)];
        m_rows.insert(e.id, row);
        // New ids start one above the highest restored one: 3, 7 and 5 lead to 8.
        m_nextId = std::max(m_nextId, e.id + 1);
    }
    m_paused = paused;
    endResetModel();
    emit pausedChanged(m_paused);
    if (!m_entries.empty())
        emit entriesAdded();
}

int TransferQueue::rowCount(const QModelIndex& parent) const
{
    // In a table, cells have no children, so a valid parent must report none.
    return parent.isValid() ? 0 : count();
}

int TransferQueue::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString TransferQueue::cellText(const QueuedTransfer& entry, int column)
{
    switch (column) {
    case DirectionColumn:
        return entry.item.direction == TransferDirection::Download ? QStringLiteral("Download")
                                                                   : QStringLiteral("Upload");
    case SourceColumn:
        return displayName(entry.item.source) + (entry.item.folder ? QStringLiteral("/") : QString());
    case TargetColumn:
        return entry.item.targetFolder();
    case SizeColumn:
        return entry.item.folder ? QStringLiteral("Folder") : remoteSizeText(entry.item.size).trimmed();
    case ProgressColumn: {
        const int percent = percentOf(entry);
        return percent < 0 ? QString() : QString::number(percent) + QStringLiteral(" %");
    }
    case SpeedColumn:
        // Speed is shown only for a moving entry, whatever value is still stored in the others.
        return entry.state == QueueState::Moving ? speedText(entry.bytesPerSecond) : QString();
    case StateColumn:
        // A failure without a reason falls through to the plain state text.
        if (entry.state == QueueState::Failed && !entry.reason.isEmpty())
            return QStringLiteral("Failed: ") + visibleControls(entry.reason);
        return queueStateText(entry.state);
    default:
        return {};
    }
}

QVariant TransferQueue::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count() || index.column() >= ColumnCount)
        return {};
    const QueuedTransfer& e = m_entries[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return cellText(e, index.column());
    case Qt::ToolTipRole:
        // Source, target and state repeat their cell text as a tip; only the source adds a second
        // line, with the server.
        if (index.column() == SourceColumn || index.column() == TargetColumn || index.column() == StateColumn)
            return cellText(e, index.column()) + (index.column() == SourceColumn
                                                      ? QStringLiteral("\n") + visibleControls(e.server.text())
                                                      : QString());
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == SizeColumn || index.column() == SpeedColumn)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    // The queue's own roles answer alike in every column: the id, the state as a number, and the
    // percentage with -1 for none.
    case IdRole:
        return QVariant::fromValue<qulonglong>(e.id);
    case StateRole:
        return static_cast<int>(e.state);
    case PercentRole:
        return percentOf(e);
    default:
        return {};
    }
}

QVariant TransferQueue::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    // The order must match the column enum that cellText switches on, since the section number is
    // the index.
    static const char* const kHeaders[ColumnCount] = {
        "Direction", "Source", "Target folder", "Size", "Progress", "Speed", "State"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(kHeaders[section]) : QVariant();
}

} // namespace larkspan
