#pragma once

// Lanes: several tasks that use the transport at the same time, all on the calling thread.
//
// Each task runs on a stack of its own and gives the others their turn wherever the transport
// would wait on the network (and now and then while data flows), so that the usual blocking
// calls (FtpOpenFileA, InternetReadFile, ...) of several connections proceed side by side. The
// set waits on the sockets of every waiting task at once and calls the transport's wait hook
// (the window's repaint and Cancel) about every 40 ms on the caller's own stack.
//
// Tasks never run at the same time: state shared between them needs no lock, but it may change
// across any transport call.

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <vector>

namespace larkspan::inet
{

class LaneSet
{
public:
    using Task = std::function<void()>;

    LaneSet();
    ~LaneSet();
    LaneSet(const LaneSet&) = delete;
    LaneSet& operator=(const LaneSet&) = delete;

    /// Adds a task; it starts with run(). An exception leaving a task ends that task only.
    void add(Task task);
    /// Runs every task until each has returned. Not from within a task.
    void run();

    /// Whether the caller runs in a task of a set.
    static bool inLane();
    /// In a task: gives the other tasks their turn when this one has had its share of time.
    /// False when the wait hook asked to cancel and the task is not shielded.
    static bool turn();
    /// In a task: waits on the sockets of `multi` for at most `ms` milliseconds while the others
    /// go on.
    static void waitOn(CURLM* multi, long ms);
    /// In a task: waits until `fd` can be read, at most `ms` milliseconds, while the others go on.
    static void waitReadable(int fd, long ms);
    /// In a task: waits until `fd` can be read (`read`) or written (`write`), at most `ms`
    /// milliseconds, while the others go on.
    static void waitSocket(int fd, bool read, bool write, long ms);
    /// In a task: waits `ms` milliseconds while the others go on; false when the wait hook asked
    /// to cancel meanwhile (and the task is not shielded).
    static bool sleep(int ms);
    /// In a task: while shielded, the task's operations are not cancelled by the wait hook (its
    /// clean-up after a Cancel must reach the server).
    static void setShielded(bool shielded);
    /// In a task: while droppable, the task is not waited for. Once every task that is not
    /// droppable has ended, the set drops the others: their operations are cancelled (shielded
    /// or not) as by the wait hook, so that run() returns. For work whose result is of no use
    /// once the rest is done, such as a further connection still logging in.
    static void setDroppable(bool droppable);
    /// In a task: whether the set has dropped it (see setDroppable).
    static bool dropped();
    /// Runs `call` on the stack of run() (where a modal window may be opened) and returns when it
    /// has; the other tasks go on meanwhile, driven by a timer of the window's event loop. Calls
    /// of several tasks take their turns, one at a time. Outside a task `call` simply runs.
    static void onMain(const std::function<void()>& call);
    /// Whether the wait hook has asked to cancel since run() began.
    static bool cancelSeen();

    struct Lane;

private:
    void switchTo(Lane& lane);
    /// One pass without blocking: every ready task has its turn, then the sockets are polled.
    void step(int pollMs);
    void runMainCalls();
    /// Drops the droppable tasks once no other task is left.
    void dropIdle();

    std::vector<std::unique_ptr<Lane>> m_lanes;
    bool m_running = false;
    bool m_inMainCall = false;
    bool m_cancelled = false;
};

} // namespace larkspan::inet
