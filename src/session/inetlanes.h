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
//
// A set either runs to its end in run() (the caller waits), or works in the background from the
// window's event loop (start()): a timer steps it without blocking, each step a few milliseconds,
// also while a blocking call on the window's stack processes events in the wait hook. A task is
// never stepped from within a task's own stack.

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <vector>

#include <chrono>

#include <sys/select.h>

class QTimer;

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

    /// Adds a task; it starts with run(), or at the next step of a set started in the
    /// background. An exception leaving a task ends that task only.
    void add(Task task);
    /// Runs every task until each has returned. Not from within a task.
    void run();
    /// Runs the tasks in the background, stepped by the window's event loop; `finished` is called
    /// from the event loop once every task has returned (the set may then be destroyed).
    void start(std::function<void()> finished);
    /// Whether start() was called and a task is still alive.
    bool isActive() const
    {
        return m_background && !m_finished;
    }
    /// Asks every task's operations to end, as the wait hook's Cancel does (a background set does
    /// not call the wait hook: a Cancel of a blocking call on the window's stack is not its own).
    void cancel();
    /// In a task: the set it belongs to (null outside a task).
    static LaneSet* current();
    /// In a task: the set's own token for it (null outside a task), to tell tasks apart.
    static const void* currentTask();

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
    using TimePoint = std::chrono::steady_clock::time_point;
    void switchTo(Lane& lane);
    /// Whether the tasks' operations are to end (this set's Cancel, or its parent task's).
    bool cancelled() const;
    /// Adds the sockets and deadlines of the waiting tasks (and of the sets nested in them).
    void collectWaits(fd_set& read, fd_set& write, fd_set& error, int& maxfd, TimePoint& until, bool& ready);
    /// After a wait: the waiting tasks look at their transfers again, the sleepers past their time wake.
    void wake();
    /// One pass of a set run inside a task: its ready tasks, then the task waits for them.
    void nestedStep();
    /// Gives a lane its stack; false when there is no memory for one (the lane counts as done).
    bool prepare(Lane& lane);
    /// One step of a set working in the background (from its timer).
    void backgroundStep();
    /// One pass without blocking: every ready task has its turn, then the sockets are polled (at
    /// most `pollMs`). True when a task is ready again.
    bool step(int pollMs);
    void runMainCalls();
    /// Drops the droppable tasks once no other task is left.
    void dropIdle();

    std::vector<std::unique_ptr<Lane>> m_lanes;
    Lane* m_parent = nullptr; ///< run() inside a task: that task, which waits for these
    bool m_running = false;
    bool m_inMainCall = false;
    bool m_cancelled = false;
    bool m_background = false;
    bool m_finished = false;
    bool m_stepping = false;
    std::unique_ptr<QTimer> m_timer;
    std::function<void()> m_onFinished;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true); ///< for the call of m_onFinished
};

} // namespace larkspan::inet
