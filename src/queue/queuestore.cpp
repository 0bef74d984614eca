/*
 * Turns the queue's change signals into delayed writes of the whole queue. onChanged sets one
 * timer, writeNow serializes the entries and leaves the text in m_pending, and writerLoop takes it
 * from there on its own thread. m_mutex guards that slot, m_writing, m_stop and the last result;
 * the timer and the counters are used outside it.
 */
#include "queue/queuestore.h"

#include "queue/transferqueue.h"

#include <algorithm>

namespace larkspan
{

QueueStore::QueueStore(TransferQueue& queue, QString path, QObject* parent)
    : QObject(parent), m_queue(queue), m_path(std::move(path))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &QueueStore::writeNow);
    connect(&queue, &TransferQueue::changed, this, [this](TransferQueue::Change change) {
        onChanged(change == TransferQueue::Change::Structure);
    });
    // restore() reports through modelReset and not through changed, so a reset counts as a change
    // of structure.
    connect(&queue, &QAbstractItemModel::modelReset, this, [this] { onChanged(true); });
    m_writer = std::thread([this] { writerLoop(); });
}

QueueStore::~QueueStore()
{
    if (m_timer.isActive())
        flush();
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_writer.join();
}

void QueueStore::setWritable(bool writable)
{
    m_writable = writable;
    if (!writable)
        m_timer.stop();
}

QString QueueStore::lastError() const
{
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

void QueueStore::onChanged(bool structure)
{
    if (!m_writable)
        return;
    m_structurePending = m_structurePending || structure;
    const qint64 since = m_sinceWrite.isValid() ? m_sinceWrite.elapsed() : kProgressIntervalMs;
    const qint64 wanted = m_structurePending ? kMinimumIntervalMs : kProgressIntervalMs;
    // A progress change 40 ms after the last write waits 210 ms, a structure change 60 ms; after
    // 300 ms either gets a delay of 0.
    const int delay = static_cast<int>(std::max<qint64>(0, wanted - since));
    // A timer already set for an earlier moment stands; a structure change may bring it forward.
    if (!m_timer.isActive() || m_timer.remainingTime() > delay)
        m_timer.start(delay);
}

void QueueStore::writeNow()
{
    m_timer.stop();
    m_structurePending = false;
    if (!m_writable)
        return;
    QByteArray text = serializeQueue({m_queue.isPaused(), m_queue.entries()});
    {
        std::lock_guard lock(m_mutex);
        m_pending = std::move(text);
    }
    m_wake.notify_all();
    ++m_submitted;
    m_sinceWrite.start();
}

bool QueueStore::flush()
{
    writeNow();
    std::unique_lock lock(m_mutex);
    // An empty slot is not enough, because the writer empties it before the file is written.
    m_idle.wait(lock, [this] { return !m_pending && !m_writing; });
    return m_lastOk;
}

void QueueStore::writerLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || m_pending; });
        if (!m_pending) {
            if (m_stop)
                return;
            continue;
        }
        QByteArray text = std::move(*m_pending);
        m_pending.reset();
        m_writing = true;
        // Unlocked during the disk write, so that writeNow can leave a newer text meanwhile.
        lock.unlock();
        QString error;
        const bool ok = writeFileAtomically(m_path, text, &error);
        lock.lock();
        m_writing = false;
        m_lastOk = ok;
        m_lastError = error;
        m_idle.notify_all();
    }
}

} // namespace larkspan
