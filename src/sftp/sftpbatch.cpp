#include "sftp/sftpbatch.h"

#include "session/inethandles.h"
#include "sftp/sftpfile.h"
#include "sftp/sftpsession.h"

#include <algorithm>

namespace larkspan::sftp
{

namespace
{

// Files open at once at most (and never more than the server says it allows): enough for a
// batch of small files to be in flight together over a long round trip.
constexpr std::size_t kFilesAtOnce = 64;

/// One file of the batch while its requests are in flight. Each stage sends requests and
/// waits for all of their answers before the next stage.
struct Slot
{
    std::size_t index = 0;
    int stage = 0;
    std::vector<CallPtr> calls; ///< the stage's requests
    QByteArray handle;
    CallPtr close;              ///< stage 2: the close of `handle`, kept until it is answered
    std::uint64_t size = 0;     ///< download: the size the server told
    bool waiting = false;       ///< its next requests wait for room in the connection's bound
};

class Batch
{
public:
    Batch(std::vector<SmallFile>& files, bool writing, std::int64_t sizeLimit, const SmallFileDone& done)
        : m_files(files), m_writing(writing), m_sizeLimit(sizeLimit), m_done(done)
    {
    }

    /// Moves the files still pending over `channel` (again over a new one when the session's
    /// connection was found dropped).
    DWORD run(Channel& channel, const bool* cancel);

private:
    bool fits(std::size_t bytes) const
    {
        // Another file's requests count too, but with nothing in flight one file always goes.
        return m_ch->inFlight() == 0 || m_ch->inFlight() + bytes <= kMaxInFlight;
    }
    bool ready(const Slot& s) const
    {
        if (s.waiting)
            return fits(pendingBytes(s));
        return std::all_of(s.calls.begin(), s.calls.end(), [](const CallPtr& c) { return c->done; });
    }
    std::size_t pendingBytes(const Slot& s) const
    {
        return m_writing ? std::size_t(m_files[s.index].data.size()) : std::size_t(s.size);
    }
    CallPtr send(std::uint8_t type, const QByteArray& path)
    {
        const std::uint32_t id = m_ch->nextId();
        return m_ch->send(type, Writer(type, id).string(path).finish());
    }
    void removeQuietly(const QByteArray& path)
    {
        const std::uint32_t id = m_ch->nextId();
        m_ch->sendQuietly(FXP_REMOVE, Writer(FXP_REMOVE, id).string(path).finish());
    }
    const QByteArray& writtenName(const Slot& s) const
    {
        const SmallFile& f = m_files[s.index];
        return f.temporary.isEmpty() ? f.path : f.temporary;
    }

    void begin(Slot& s);
    /// The next stage of a slot whose answers are in; true once its file has its result.
    bool advance(Slot& s);
    bool advanceDownload(Slot& s);
    bool advanceUpload(Slot& s);
    void sendReads(Slot& s);
    void sendWrites(Slot& s);
    void finish(Slot& s, DWORD result);
    void abortAll();
    void tell();

    Channel* m_ch = nullptr;
    std::vector<SmallFile>& m_files;
    bool m_writing;
    std::int64_t m_sizeLimit;
    const SmallFileDone& m_done;
    std::vector<Slot> m_slots;
    std::size_t m_next = 0; ///< the next file to begin
    std::size_t m_told = 0; ///< files told to m_done so far
};

void Batch::begin(Slot& s)
{
    const SmallFile& f = m_files[s.index];
    std::uint32_t id = m_ch->nextId();
    if (m_writing) {
        // Created here or not at all: a name that appeared meanwhile is never written over.
        const std::uint32_t flags = FXF_WRITE | FXF_CREAT | FXF_EXCL;
        s.calls = {m_ch->send(FXP_OPEN, Writer(FXP_OPEN, id).string(writtenName(s)).u32(flags).attrs(Attrs{}).finish())};
        return;
    }
    // The open and the file's attributes in one round trip.
    CallPtr open = m_ch->send(FXP_OPEN, Writer(FXP_OPEN, id).string(f.path).u32(FXF_READ).attrs(Attrs{}).finish());
    s.calls = {open, send(FXP_STAT, f.path)};
}

void Batch::sendReads(Slot& s)
{
    // Reads up to the size, one at the size that finds the end, and the close right behind them:
    // the server answers in order, so all of it costs one round trip.
    const std::uint32_t block = m_ch->readBlock();
    s.calls.clear();
    const auto read = [&](std::uint64_t at, std::uint32_t length, std::size_t weight) {
        const std::uint32_t id = m_ch->nextId();
        s.calls.push_back(m_ch->send(
            FXP_READ, Writer(FXP_READ, id).string(s.handle).u64(at).u32(length).finish(), length, weight));
    };
    for (std::uint64_t at = 0; at < s.size; at += block) {
        const auto length = std::uint32_t(std::min<std::uint64_t>(block, s.size - at));
        read(at, length, length);
    }
    read(s.size, block, 0);
    const std::uint32_t id = m_ch->nextId();
    s.calls.push_back(m_ch->send(FXP_CLOSE, Writer(FXP_CLOSE, id).string(s.handle).finish()));
    s.close = s.calls.back();
    s.stage = 2;
}

void Batch::sendWrites(Slot& s)
{
    const SmallFile& f = m_files[s.index];
    const std::uint32_t block = m_ch->writeBlock();
    s.calls.clear();
    for (qsizetype at = 0; at < f.data.size(); at += qsizetype(block)) {
        const auto length = std::size_t(std::min<qsizetype>(qsizetype(block), f.data.size() - at));
        const std::uint32_t id = m_ch->nextId();
        const QByteArray head =
            Writer(FXP_WRITE, id).string(s.handle).u64(std::uint64_t(at)).u32(std::uint32_t(length)).finish(length);
        s.calls.push_back(m_ch->send(FXP_WRITE, head, QByteArrayView(f.data.constData() + at, qsizetype(length)), length));
    }
    if (m_ch->version().fsync) {
        const std::uint32_t id = m_ch->nextId();
        s.calls.push_back(m_ch->send(
            FXP_EXTENDED, Writer(FXP_EXTENDED, id).string("fsync@openssh.com").string(s.handle).finish()));
    }
    const std::uint32_t id = m_ch->nextId();
    s.calls.push_back(m_ch->send(FXP_CLOSE, Writer(FXP_CLOSE, id).string(s.handle).finish()));
    s.close = s.calls.back();
    if (f.modified >= 0 && f.modified <= std::int64_t(UINT32_MAX)) {
        Attrs a;
        a.flags = ATTR_ACMODTIME;
        a.atime = a.mtime = std::uint32_t(f.modified);
        const std::uint32_t setId = m_ch->nextId();
        s.calls.push_back(
            m_ch->send(FXP_SETSTAT, Writer(FXP_SETSTAT, setId).string(writtenName(s)).attrs(a).finish()));
    }
    s.stage = 2;
}

bool Batch::advanceDownload(Slot& s)
{
    SmallFile& f = m_files[s.index];
    if (s.stage == 0) {
        const Call& open = *s.calls[0];
        const Call& stat = *s.calls[1];
        if (open.reply.type != FXP_HANDLE) {
            finish(s, ERROR_INTERNET_EXTENDED_ERROR);
            return true;
        }
        s.handle = open.reply.handle;
        const bool statted = stat.reply.type == FXP_ATTRS;
        if (statted && stat.reply.attrs.isFolder()) {
            m_ch->closeQuietly(s.handle);
            finish(s, ERROR_INTERNET_EXTENDED_ERROR);
            return true;
        }
        if (!statted || !stat.reply.attrs.hasSize() || stat.reply.attrs.size > std::uint64_t(m_sizeLimit)) {
            m_ch->closeQuietly(s.handle);
            finish(s, kSmallFileAlone);
            return true;
        }
        s.size = stat.reply.attrs.size;
        f.modified = stat.reply.attrs.hasTimes() ? std::int64_t(stat.reply.attrs.mtime) : -1;
        s.calls.clear();
        s.stage = 1;
        s.waiting = true;
        return false;
    }
    if (s.stage == 1) {
        s.waiting = false;
        sendReads(s);
        return false;
    }
    // Every read whole, then the end exactly at the size: anything else is a file that changed
    // while it was read, which is moved on its own.
    QByteArray data;
    data.reserve(qsizetype(s.size));
    for (std::size_t k = 0; k + 1 < s.calls.size(); ++k) {
        const Call& read = *s.calls[k];
        const bool last = k + 2 == s.calls.size();
        if (last) {
            if (!read.status(FX_EOF)) {
                finish(s, read.reply.type == FXP_DATA ? kSmallFileAlone : ERROR_INTERNET_EXTENDED_ERROR);
                return true;
            }
            break;
        }
        if (read.reply.type != FXP_DATA || read.reply.data.size() != qsizetype(read.maxData)) {
            finish(s, read.reply.type == FXP_DATA || read.status(FX_EOF) ? kSmallFileAlone
                                                                         : ERROR_INTERNET_EXTENDED_ERROR);
            return true;
        }
        data.append(read.reply.data);
    }
    f.data = std::move(data);
    finish(s, ERROR_SUCCESS);
    return true;
}

bool Batch::advanceUpload(Slot& s)
{
    SmallFile& f = m_files[s.index];
    switch (s.stage) {
    case 0:
        if (s.calls[0]->reply.type != FXP_HANDLE) {
            finish(s, ERROR_INTERNET_EXTENDED_ERROR);
            return true;
        }
        s.handle = s.calls[0]->reply.handle;
        s.calls.clear();
        s.stage = 1;
        s.waiting = true;
        return false;
    case 1:
        s.waiting = false;
        sendWrites(s);
        return false;
    case 2: {
        // The time is the last request and may be refused alone (the file is whole then).
        const std::size_t needed = s.calls.size() - (f.modified >= 0 ? 1 : 0);
        const bool whole =
            std::all_of(s.calls.begin(), s.calls.begin() + std::ptrdiff_t(needed), [](const CallPtr& c) {
                return c->status(FX_OK);
            });
        if (!whole) {
            // The server could not store it (a full disk): the name it was written under goes.
            removeQuietly(writtenName(s));
            finish(s, ERROR_INTERNET_EXTENDED_ERROR);
            return true;
        }
        if (f.modified >= 0 && !s.calls.back()->status(FX_OK))
            f.modified = -1; // tells the caller that the time was not set
        if (f.temporary.isEmpty()) {
            finish(s, ERROR_SUCCESS);
            return true;
        }
        const std::uint32_t id = m_ch->nextId();
        s.calls = {m_ch->send(FXP_RENAME, Writer(FXP_RENAME, id).string(f.temporary).string(f.path).finish())};
        s.stage = 3;
        return false;
    }
    default:
        if (!s.calls[0]->status(FX_OK)) {
            removeQuietly(f.temporary);
            finish(s, ERROR_INTERNET_EXTENDED_ERROR);
            return true;
        }
        finish(s, ERROR_SUCCESS);
        return true;
    }
}

bool Batch::advance(Slot& s)
{
    if (s.stage == 2) {
        // Its close is answered: the handle is the server's no more.
        s.handle.clear();
        s.close.reset();
    }
    return m_writing ? advanceUpload(s) : advanceDownload(s);
}

void Batch::finish(Slot& s, DWORD result)
{
    m_files[s.index].result = result;
    s.calls.clear();
}

void Batch::tell()
{
    while (m_told < m_files.size() && m_files[m_told].result != kSmallFilePending) {
        if (m_done)
            m_done(m_told);
        ++m_told;
    }
}

void Batch::abortAll()
{
    for (Slot& s : m_slots) {
        for (const CallPtr& call : s.calls)
            m_ch->abandon(call); // an open still unanswered has its handle closed when it comes
        // Closed here unless its close went out (one abandon() took out of the queue never did).
        if (!s.handle.isEmpty() && (!s.close || s.close->failed))
            m_ch->closeQuietly(s.handle);
        if (!m_writing)
            continue;
        // What this file made is removed (sent after its open, so the server takes it after);
        // an open dropped before it was sent, or refused, made nothing.
        bool made = s.stage > 0;
        if (s.stage == 0) {
            const Call& open = *s.calls[0];
            made = !open.done || (!open.failed && open.reply.type == FXP_HANDLE);
        }
        if (made && s.stage < 3)
            removeQuietly(writtenName(s));
        else if (made)
            removeQuietly(m_files[s.index].temporary); // whole; fails when renamed
    }
    m_slots.clear();
    m_ch->pump(); // on their way at once, without waiting for anything
}

DWORD Batch::run(Channel& channel, const bool* cancel)
{
    m_ch = &channel;
    m_next = m_told; // every file from the first one not done on
    std::size_t most = kFilesAtOnce;
    if (m_ch->maxHandles() > 0)
        most = std::max<std::size_t>(1, std::min<std::size_t>(most, m_ch->maxHandles() / 2));
    while (true) {
        while (m_slots.size() < most && m_next < m_files.size()) {
            if (m_files[m_next].result != kSmallFilePending) {
                ++m_next;
                continue;
            }
            m_slots.emplace_back();
            m_slots.back().index = m_next++;
            begin(m_slots.back());
        }
        if (m_slots.empty())
            break;
        const DWORD error = m_ch->await(
            [this] { return std::any_of(m_slots.begin(), m_slots.end(), [this](const Slot& s) { return ready(s); }); },
            cancel);
        if (error != ERROR_SUCCESS) {
            abortAll();
            return error;
        }
        for (std::size_t k = 0; k < m_slots.size();) {
            Slot& s = m_slots[k];
            const bool lost = std::any_of(s.calls.begin(), s.calls.end(), [](const CallPtr& c) { return c->failed; });
            if (lost) {
                abortAll();
                return m_ch->dead() ? m_ch->deathError() : ERROR_INTERNET_CONNECTION_ABORTED;
            }
            if (ready(s) && advance(s)) {
                m_slots.erase(m_slots.begin() + std::ptrdiff_t(k));
                continue;
            }
            ++k;
        }
        tell();
    }
    tell();
    return ERROR_SUCCESS;
}

DWORD runBatch(inet::ConnectionHandle* c, std::vector<SmallFile>& files, bool writing, std::int64_t sizeLimit,
               const SmallFileDone& done)
{
    ++c->operations; // another operation: what an earlier listing found may have changed
    const bool* cancel = &c->cancelRequested;
    for (SmallFile& f : files) {
        f.result = kSmallFilePending;
        if (!writing)
            f.data.clear();
    }
    Batch batch(files, writing, sizeLimit, done);
    return c->sftpSession->run(cancel, [&](const std::shared_ptr<Channel>& live) { return batch.run(*live, cancel); });
}

} // namespace

DWORD fetchSmallFiles(inet::ConnectionHandle* c,
                      std::vector<SmallFile>& files,
                      std::int64_t sizeLimit,
                      const SmallFileDone& done)
{
    return runBatch(c, files, false, std::max<std::int64_t>(0, sizeLimit), done);
}

DWORD storeSmallFiles(inet::ConnectionHandle* c, std::vector<SmallFile>& files, const SmallFileDone& done)
{
    return runBatch(c, files, true, 0, done);
}

} // namespace larkspan::sftp
