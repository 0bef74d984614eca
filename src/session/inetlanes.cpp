#include "session/inetlanes.h"

#include "session/inethook.h"

#include <QTimer>

#include <algorithm>
#include <chrono>

#include <sys/mman.h>
#include <sys/select.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define LARKSPAN_LANES_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LARKSPAN_LANES_ASAN 1
#endif
#endif
#ifdef LARKSPAN_LANES_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace larkspan::inet
{

namespace
{

using Clock = std::chrono::steady_clock;

// A task's stack: room for the transport's calls and the run's buffers, with a guard page below.
// Only the pages a task touches are ever backed by memory.
constexpr std::size_t kStackSize = 2 * 1024 * 1024;
// A task whose data keeps flowing gives the others their turn at least this often.
constexpr auto kTurnShare = std::chrono::milliseconds(2);
// While a call runs on the caller's stack (a modal window), the other tasks are driven this often.
constexpr int kMainCallStepMs = 5;
// A set in the background waits on its sockets at most this long at a time, and gives the
// window's event loop its turn again after a step of about this long (the tasks that are ready
// again after a wait go on within it: a reply does not wait for a turn of the event loop).
constexpr int kBackgroundPollMs = 2;
constexpr auto kBackgroundStep = std::chrono::milliseconds(5);
constexpr auto kStepWhileWindowWaits = std::chrono::milliseconds(1);
// A set run inside a task gives the task's own set its turn at least this often while it waits.
constexpr int kNestedPollMs = 40;

// The set of run() on the window's stack (a set run from a task finds its set through the task).
thread_local LaneSet* t_set = nullptr;
thread_local LaneSet::Lane* t_current = nullptr;

void startSwitch([[maybe_unused]] void** fakeStack,
                 [[maybe_unused]] const void* bottom,
                 [[maybe_unused]] std::size_t size)
{
#ifdef LARKSPAN_LANES_ASAN
    __sanitizer_start_switch_fiber(fakeStack, bottom, size);
#endif
}

void finishSwitch([[maybe_unused]] void* fakeStack,
                  [[maybe_unused]] const void** bottom,
                  [[maybe_unused]] std::size_t* size)
{
#ifdef LARKSPAN_LANES_ASAN
    __sanitizer_finish_switch_fiber(fakeStack, bottom, size);
#endif
}

} // namespace

struct LaneSet::Lane
{
    enum class State
    {
        Ready,
        Waiting,
        Sleeping,
        MainCall,
        Done
    };

    LaneSet* set = nullptr;
    Task task;
    State state = State::Ready;
    ucontext_t context{};
    void* mapping = nullptr;
    char* stack = nullptr;
    std::size_t stackSize = 0;
    // Where the task was switched to from: the context to go back to, and (for the sanitizer)
    // that stack.
    ucontext_t* caller = nullptr;
    const void* callerBottom = nullptr;
    std::size_t callerSize = 0;
    CURLM* multi = nullptr;  ///< Waiting: the transfers whose sockets are waited on, or
    int fd = -1;             ///< the one socket waited on to be readable or writable, or
    LaneSet* child = nullptr; ///< the set run inside this task
    bool fdRead = true;
    bool fdWrite = false;
    Clock::time_point deadline;
    Clock::time_point lastTurn;
    const std::function<void()>* mainCall = nullptr;
    bool shielded = false;
    bool droppable = false;
    bool dropped = false;

    ~Lane()
    {
        if (mapping)
            ::munmap(mapping, stackSize + std::size_t(::sysconf(_SC_PAGESIZE)));
    }

    bool allowed() const
    {
        return !dropped && (shielded || !set->cancelled());
    }

    /// Back to where the task was switched to from; returns when the set gives it its next turn.
    void yield()
    {
        void* fake = nullptr;
        startSwitch(&fake, callerBottom, callerSize);
        ::swapcontext(&context, caller);
        finishSwitch(fake, &callerBottom, &callerSize);
        lastTurn = Clock::now();
    }

    static void entry()
    {
        Lane* self = t_current;
        finishSwitch(nullptr, &self->callerBottom, &self->callerSize);
        try {
            self->task();
        } catch (...) {
            // The task ends; the others go on.
        }
        self->state = State::Done;
        startSwitch(nullptr, self->callerBottom, self->callerSize);
        ::swapcontext(&self->context, self->caller);
    }
};

LaneSet::LaneSet() = default;

LaneSet::~LaneSet()
{
    *m_alive = false;
    if (m_timer)
        m_timer->stop();
}

void LaneSet::add(Task task)
{
    auto lane = std::make_unique<Lane>();
    lane->set = this;
    lane->task = std::move(task);
    if (m_background && !prepare(*lane))
        lane->state = Lane::State::Done;
    m_lanes.push_back(std::move(lane));
}

bool LaneSet::inLane()
{
    return t_current != nullptr;
}

LaneSet* LaneSet::current()
{
    return t_current ? t_current->set : nullptr;
}

const void* LaneSet::currentTask()
{
    return t_current;
}

bool LaneSet::cancelled() const
{
    return m_cancelled || (m_parent && !m_parent->allowed());
}

void LaneSet::cancel()
{
    m_cancelled = true;
}

bool LaneSet::cancelSeen()
{
    if (t_current)
        return t_current->set->cancelled();
    return t_set && t_set->cancelled();
}

bool LaneSet::turn()
{
    Lane* lane = t_current;
    if (!lane)
        return true;
    if (Clock::now() - lane->lastTurn >= kTurnShare) {
        lane->state = Lane::State::Ready;
        lane->yield();
    }
    return lane->allowed();
}

void LaneSet::waitOn(CURLM* multi, long ms)
{
    Lane* lane = t_current;
    if (!lane)
        return;
    lane->state = Lane::State::Waiting;
    lane->multi = multi;
    lane->fd = -1;
    lane->deadline = Clock::now() + std::chrono::milliseconds(std::max(0L, ms));
    lane->yield();
}

void LaneSet::waitReadable(int fd, long ms)
{
    waitSocket(fd, true, false, ms);
}

void LaneSet::waitSocket(int fd, bool read, bool write, long ms)
{
    Lane* lane = t_current;
    if (!lane)
        return;
    lane->state = Lane::State::Waiting;
    lane->multi = nullptr;
    lane->fd = fd;
    lane->fdRead = read;
    lane->fdWrite = write;
    lane->deadline = Clock::now() + std::chrono::milliseconds(std::max(0L, ms));
    lane->yield();
}

bool LaneSet::sleep(int ms)
{
    Lane* lane = t_current;
    if (!lane)
        return true;
    lane->deadline = Clock::now() + std::chrono::milliseconds(std::max(0, ms));
    // Bounded: each turn either passes the deadline or sees a Cancel.
    while (Clock::now() < lane->deadline && lane->allowed()) {
        lane->state = Lane::State::Sleeping;
        lane->yield();
    }
    return lane->allowed();
}

void LaneSet::setShielded(bool shielded)
{
    if (t_current)
        t_current->shielded = shielded;
}

void LaneSet::setDroppable(bool droppable)
{
    if (t_current)
        t_current->droppable = droppable;
}

bool LaneSet::dropped()
{
    return t_current && t_current->dropped;
}

void LaneSet::onMain(const std::function<void()>& call)
{
    Lane* lane = t_current;
    if (!lane) {
        call();
        return;
    }
    lane->mainCall = &call;
    lane->state = Lane::State::MainCall;
    lane->yield();
}

void LaneSet::switchTo(Lane& lane)
{
    ucontext_t here;
    Lane* outer = t_current;
    lane.caller = &here;
    t_current = &lane;
    void* fake = nullptr;
    startSwitch(&fake, lane.stack, lane.stackSize);
    ::swapcontext(&here, &lane.context);
    finishSwitch(fake, nullptr, nullptr);
    t_current = outer;
}

void LaneSet::collectWaits(fd_set& read, fd_set& write, fd_set& error, int& maxfd, TimePoint& until, bool& ready)
{
    for (std::size_t i = 0; i < m_lanes.size(); ++i) {
        Lane& lane = *m_lanes[i];
        switch (lane.state) {
        case Lane::State::Ready:
            ready = true;
            break;
        case Lane::State::Waiting: {
            int fd = -1;
            if (lane.child) {
                lane.child->collectWaits(read, write, error, maxfd, until, ready);
            } else if (lane.multi) {
                curl_multi_fdset(lane.multi, &read, &write, &error, &fd);
            } else if (lane.fd >= 0 && lane.fd < FD_SETSIZE) {
                fd = lane.fd;
                if (lane.fdRead)
                    FD_SET(fd, &read);
                if (lane.fdWrite)
                    FD_SET(fd, &write);
            }
            maxfd = std::max(maxfd, fd);
            until = std::min(until, lane.deadline);
            break;
        }
        case Lane::State::Sleeping:
            until = std::min(until, lane.deadline);
            if (!lane.allowed())
                ready = true;
            break;
        case Lane::State::MainCall:
        case Lane::State::Done:
            break;
        }
    }
}

void LaneSet::wake()
{
    const auto after = Clock::now();
    for (std::size_t i = 0; i < m_lanes.size(); ++i) {
        Lane& lane = *m_lanes[i];
        if (lane.state == Lane::State::Waiting)
            lane.state = Lane::State::Ready; // each looks at its own transfer again
        else if (lane.state == Lane::State::Sleeping && (after >= lane.deadline || !lane.allowed()))
            lane.state = Lane::State::Ready;
    }
}

bool LaneSet::step(int pollMs)
{
    // By index: a task may add tasks to a set working in the background.
    for (std::size_t i = 0; i < m_lanes.size(); ++i) {
        if (m_lanes[i]->state == Lane::State::Ready)
            switchTo(*m_lanes[i]);
    }
    if (!m_background && !m_inMainCall && !runWaitHook())
        m_cancelled = true;

    const auto now = Clock::now();
    bool ready = false;
    auto until = now + std::chrono::milliseconds(pollMs);
    if (!m_background && !m_inMainCall)
        until = std::min(until, nextWaitHook());
    fd_set readSet, writeSet, errorSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&errorSet);
    int maxfd = -1;
    collectWaits(readSet, writeSet, errorSet, maxfd, until, ready);
    long waitMs = ready ? 0 : long(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count());
    waitMs = std::max(0L, waitMs);
    timeval timeout{waitMs / 1000, (waitMs % 1000) * 1000};
    if (maxfd >= 0 || waitMs > 0)
        ::select(maxfd + 1, &readSet, &writeSet, &errorSet, &timeout);
    wake();
    return std::any_of(m_lanes.begin(), m_lanes.end(), [](const auto& l) { return l->state == Lane::State::Ready; });
}

void LaneSet::nestedStep()
{
    for (std::size_t i = 0; i < m_lanes.size(); ++i) {
        if (m_lanes[i]->state == Lane::State::Ready)
            switchTo(*m_lanes[i]);
    }
    Lane* parent = m_parent;
    bool ready = false;
    bool waiting = false;
    for (const auto& lane : m_lanes) {
        ready = ready || lane->state == Lane::State::Ready ||
                (lane->state == Lane::State::Sleeping && !lane->allowed());
        waiting = waiting || lane->state == Lane::State::Waiting || lane->state == Lane::State::Sleeping;
    }
    if (ready || !waiting) {
        // Data flows: the task's own set gets its turn now and then.
        LaneSet::turn();
    } else {
        // The task waits on its set's sockets and deadlines; the set it belongs to collects them.
        parent->state = Lane::State::Waiting;
        parent->multi = nullptr;
        parent->fd = -1;
        parent->child = this;
        parent->deadline = Clock::now() + std::chrono::milliseconds(kNestedPollMs);
        parent->yield();
        parent->child = nullptr;
    }
    wake();
}

void LaneSet::runMainCalls()
{
    for (std::size_t i = 0; i < m_lanes.size(); ++i) {
        Lane& lane = *m_lanes[i];
        if (lane.state != Lane::State::MainCall)
            continue;
        m_inMainCall = true;
        if (m_parent) {
            // Inside a task: the call goes to the window's stack through that task's set.
            try {
                onMain(*lane.mainCall);
            } catch (...) {
            }
        } else {
            // The call may open a modal window: its event loop drives the other tasks by a timer
            // (a set in the background has its own already).
            std::unique_ptr<QTimer> timer;
            if (!m_background) {
                timer = std::make_unique<QTimer>();
                timer->setInterval(kMainCallStepMs);
                QObject::connect(timer.get(), &QTimer::timeout, [this] { step(0); });
                timer->start();
            }
            const bool stepping = m_stepping;
            m_stepping = false;
            try {
                (*lane.mainCall)();
            } catch (...) {
            }
            m_stepping = stepping;
        }
        m_inMainCall = false;
        lane.mainCall = nullptr;
        lane.state = Lane::State::Ready;
    }
}

void LaneSet::dropIdle()
{
    const bool othersLeft = std::any_of(m_lanes.begin(), m_lanes.end(), [](const auto& l) {
        return l->state != Lane::State::Done && !l->droppable;
    });
    if (othersLeft)
        return;
    for (auto& lane : m_lanes) {
        if (lane->state != Lane::State::Done)
            lane->dropped = true;
    }
}

bool LaneSet::prepare(Lane& lane)
{
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    void* mapping =
        ::mmap(nullptr, kStackSize + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED)
        return false;
    ::mprotect(mapping, page, PROT_NONE); // the guard page below the stack
    lane.mapping = mapping;
    lane.stack = static_cast<char*>(mapping) + page;
    lane.stackSize = kStackSize;
    ::getcontext(&lane.context);
    lane.context.uc_stack.ss_sp = lane.stack;
    lane.context.uc_stack.ss_size = lane.stackSize;
    lane.context.uc_link = nullptr;
    ::makecontext(&lane.context, &Lane::entry, 0);
    lane.lastTurn = Clock::now();
    return true;
}

void LaneSet::run()
{
    if (m_running || m_background)
        return;
    m_running = true;
    m_parent = t_current;
    LaneSet* outerSet = t_set;
    if (!m_parent)
        t_set = this;
    for (auto& lane : m_lanes) {
        if (!prepare(*lane))
            lane->state = Lane::State::Done;
    }
    const auto anyAlive = [this] {
        return std::any_of(m_lanes.begin(), m_lanes.end(), [](const auto& l) { return l->state != Lane::State::Done; });
    };
    // Bounded by the tasks: each returns once its work is done or cancelled.
    while (anyAlive()) {
        if (m_parent)
            nestedStep();
        else
            step(40);
        runMainCalls();
        dropIdle();
    }
    t_set = outerSet;
    m_parent = nullptr;
    m_running = false;
}

void LaneSet::start(std::function<void()> finished)
{
    if (m_running || m_background)
        return;
    m_background = true;
    m_onFinished = std::move(finished);
    for (auto& lane : m_lanes) {
        if (!prepare(*lane))
            lane->state = Lane::State::Done;
    }
    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(0);
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] { backgroundStep(); });
    m_timer->start();
}

void LaneSet::backgroundStep()
{
    // Never from a task's own stack (a task that processes events), nor twice at once.
    if (t_current || m_stepping || m_finished)
        return;
    m_stepping = true;
    LaneSet* outerSet = t_set;
    t_set = this;
    // While a blocking call of the window waits (its wait hook turns the event loop), the tasks
    // get a short turn and do not wait on their sockets: the window's own call comes first.
    const bool windowWaits = inWaitHook();
    const auto stepEnd = Clock::now() + (windowWaits ? kStepWhileWindowWaits : kBackgroundStep);
    // Bounded by the step's time and by the count.
    for (int pass = 0; pass < 1000; ++pass) {
        const bool ready = step(windowWaits ? 0 : kBackgroundPollMs);
        const bool asking = std::any_of(
            m_lanes.begin(), m_lanes.end(), [](const auto& l) { return l->state == Lane::State::MainCall; });
        if (!ready || asking || Clock::now() >= stepEnd)
            break;
    }
    // A question (a modal window) waits for the event loop's own turn: opened within a blocking
    // call's wait, that call would wait for the answer.
    if (!m_inMainCall && !inWaitHook())
        runMainCalls();
    dropIdle();
    t_set = outerSet;
    m_stepping = false;
    const bool alive =
        std::any_of(m_lanes.begin(), m_lanes.end(), [](const auto& l) { return l->state != Lane::State::Done; });
    if (alive || m_inMainCall)
        return;
    m_finished = true;
    m_timer->stop();
    // From the event loop, once this step has returned: the callback may destroy the set.
    QTimer::singleShot(0, [this, alive = m_alive] {
        if (!*alive)
            return;
        const std::function<void()> finished = std::move(m_onFinished);
        if (finished)
            finished();
    });
}

} // namespace larkspan::inet
