#pragma once

// Keeps a TransferQueue in its file as it changes. Changes of structure (an entry added, removed,
// moving, done, failed, paused) are written on the next turn of the event loop, progress at most
// every 250 ms; a burst of changes becomes one write, and writes never come closer than 100 ms,
// so a run of many small files costs a few writes a second whatever the queue's length. The text
// is made on the caller's thread (a few milliseconds for 10,000 entries) and written, with its
// fsyncs, on a thread of the store's own, so the window never waits for the disk.

#include "queue/queuefile.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace larkspan
{

class TransferQueue;

class QueueStore : public QObject
{
    Q_OBJECT
public:
    /// Progress is written at most this often.
    static constexpr int kProgressIntervalMs = 250;
    /// Two writes never come closer than this.
    static constexpr int kMinimumIntervalMs = 100;

    /// Follows `queue` into the file at `path` (its folder must exist). Nothing is written until
    /// the queue changes.
    QueueStore(TransferQueue& queue, QString path, QObject* parent = nullptr);
    /// Writes what is still pending, and waits for it.
    ~QueueStore() override;

    /// Writes the queue now (at exit) and waits until it is on disk; false when it could not be.
    bool flush();
    /// Stops writing (an unreadable file could not be put aside and must stay as it is).
    void setWritable(bool writable);
    /// The last write's error, empty when it went well.
    QString lastError() const;
    /// How many texts were handed to the writer (for tests of the coalescing).
    int writesSubmitted() const
    {
        return m_submitted;
    }

private:
    void onChanged(bool structure);
    void writeNow();
    void writerLoop();

    TransferQueue& m_queue;
    QString m_path;
    QTimer m_timer;
    QElapsedTimer m_sinceWrite;
    bool m_writable = true;
    bool m_structurePending = false;
    int m_submitted = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::optional<QByteArray> m_pending; ///< the latest text not yet taken by the writer
    bool m_writing = false;
    bool m_stop = false;
    bool m_lastOk = true;
    QString m_lastError;
    std::thread m_writer;
};

} // namespace larkspan
