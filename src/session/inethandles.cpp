#include "session/inethandles.h"

#include "session/inethook.h"
#include "session/inetlanes.h"
#include "sftp/sftpfile.h"

#include <algorithm>
#include <map>

#include <poll.h>

namespace larkspan::inet
{

namespace
{

// Live handles with a serial number, so that a stale or foreign pointer is refused instead of
// used, and a handle destroyed during the wait hook is not touched again.
std::map<InternetHandle*, std::uint64_t> g_handles;
// Tells apart two handles that get the same address one after the other.
std::uint64_t g_nextSerial = 1;

/// Ends a file's transfer (aborting it when unfinished) and frees its connection for other work.
void detachFile(FileHandle* f)
{
    ConnectionHandle* c = f->connection;
    f->connection = nullptr;
    if (f->sftpFile) {
        // Gives the file up at once; the session's connection goes on.
        f->sftpFile->abort();
        f->sftpFile.reset();
    }
    if (!c || !isLive(c) || c->openFile != f)
        return;
    c->abortTransfer();
    c->openFile = nullptr;
    c->cancelRequested = false;
}

} // namespace

bool isLive(InternetHandle* h)
{
    return h && g_handles.count(h) != 0;
}

HINTERNET registerHandle(std::unique_ptr<InternetHandle> h)
{
    InternetHandle* p = h.release();
    g_handles[p] = g_nextSerial++;
    return p;
}

// Throws std::out_of_range for a handle that is not registered.
BusyGuard::BusyGuard(InternetHandle* h) : m_handle(h), m_serial(g_handles.at(h))
{
    ++h->busy;
}

BusyGuard::~BusyGuard()
{
    // Looks up the address before reading through it, as the handle may be gone. With nested
    // guards busy goes 2, 1, 0, and only the last step destroys.
    auto it = g_handles.find(m_handle);
    if (it == g_handles.end() || it->second != m_serial)
        return; // already destroyed
    if (--m_handle->busy == 0 && m_handle->closePending)
        destroyHandle(m_handle);
}

namespace
{
QByteArray withoutTrailingSlash(QByteArray folder)
{
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    return folder;
}
} // namespace

void ConnectionHandle::confirmFolder(const QByteArray& folder, std::vector<WIN32_FIND_DATAA> entries)
{
    confirmedFolder = withoutTrailingSlash(folder);
    confirmedAt = operations;
    confirmedEntries = std::move(entries);
}

bool ConnectionHandle::folderJustConfirmed(const QByteArray& folder) const
{
    return confirmedAt != 0 && confirmedAt == operations && confirmedFolder == withoutTrailingSlash(folder);
}

bool busyOrTransferring(ConnectionHandle* c)
{
    const auto inUse = [c] { return c->busy > 0 || c->openFile != nullptr; };
    if (!c->shared || !inUse())
        return inUse();
    // Bounded: about as long as a file may take (a day), and the wait hook's Cancel ends it; the
    // handle is looked up again at each turn, since the wait may close it.
    const std::uint64_t serial = g_handles.at(c);
    const auto same = [c, serial] {
        const auto it = g_handles.find(c);
        return it != g_handles.end() && it->second == serial;
    };
    const bool inLane = LaneSet::inLane();
    if (!inLane)
        ++c->waiting;
    bool allowed = true;
    for (int turn = 0; turn < 24 * 3600 * 200 && allowed && same() && inUse(); ++turn) {
        if (inLane) {
            allowed = LaneSet::sleep(5);
        } else {
            allowed = runWaitHook();
            ::poll(nullptr, 0, 5);
        }
    }
    if (!same())
        return true;
    if (!inLane)
        --c->waiting;
    return inUse();
}

void requestCancel(InternetHandle* h)
{
    if (h->kind == Kind::Connection) {
        static_cast<ConnectionHandle*>(h)->cancelRequested = true;
    } else if (h->kind == Kind::File) {
        ConnectionHandle* c = static_cast<FileHandle*>(h)->connection;
        if (c)
            c->cancelRequested = true;
    }
}

void destroyHandle(InternetHandle* h)
{
    if (!isLive(h))
        return;
    if (h->busy > 0) {
        h->closePending = true;
        requestCancel(h);
        return;
    }
    switch (h->kind) {
    case Kind::Session: {
        auto* s = static_cast<SessionHandle*>(h);
        // Moved out first, since destroying a connection can erase it from its session's list
        // during the loop.
        const std::vector<InternetHandle*> connections = std::move(s->connections);
        s->connections.clear();
        for (InternetHandle* c : connections) {
            // A busy connection outlives the session, so it must not keep a pointer to it.
            if (isLive(c))
                static_cast<ConnectionHandle*>(c)->session = nullptr;
            destroyHandle(c);
        }
        break;
    }
    case Kind::Connection: {
        auto* c = static_cast<ConnectionHandle*>(h);
        if (FileHandle* f = c->openFile) {
            // Clears both links, so a busy file that is destroyed later no longer reaches for this
            // connection.
            detachFile(f);
            destroyHandle(f);
        }
        if (c->session && isLive(c->session)) {
            auto& list = c->session->connections;
            list.erase(std::remove(list.begin(), list.end(), h), list.end());
        }
        break;
    }
    case Kind::File:
        detachFile(static_cast<FileHandle*>(h));
        break;
    case Kind::Find:
        break;
    }
    g_handles.erase(h);
    delete h;
}

} // namespace larkspan::inet
