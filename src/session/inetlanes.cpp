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

thread_local LaneSet* t_set = nullptr;
thread_local LaneSet::Lane* t_current = nullptr;
thread_local ucontext_t* t_mainContext = nullptr;
// The caller's stack, as the sanitizer needs it to switch back.
thread_local const void* t_mainStackBottom = nullptr;
thread_local std::size_t t_mainStackSize = 0;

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

    Task task;
    State state = State::Ready;
    ucontext_t context{};
    void* mapping = nullptr;
    char* stack = nullptr;
    std::size_t stackSize = 0;
    CURLM* multi = nullptr; ///< Waiting: the transfers whose sockets are waited on, or
    int fd = -1;            ///< the one socket waited on to be readable or writable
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
        return !dropped && (shielded || !t_set || !t_set->cancelSeen());
    }

    /// Back to the stack of run(); returns when the set gives this task its next turn.
    void yield()
    {
        void* fake = nullptr;
        startSwitch(&fake, t_mainStackBottom, t_mainStackSize);
        ::swapcontext(&context, t_mainContext);
        finishSwitch(fake, &t_mainStackBottom, &t_mainStackSize);
        lastTurn = Clock::now();
    }

    static void entry()
    {
        Lane* self = t_current;
        finishSwitch(nullptr, &t_mainStackBottom, &t_mainStackSize);
        try {
            self->task();
        } catch (...) {
            // The task ends; the others go on.
        }
        self->state = State::Done;
        startSwitch(nullptr, t_mainStackBottom, t_mainStackSize);
        ::swapcontext(&self->context, t_mainContext);
    }
};

LaneSet::LaneSet() = default;
LaneSet::~LaneSet() = default;

void LaneSet::add(Task task)
{
    auto lane = std::make_unique<Lane>();
    lane->task = std::move(task);
    m_lanes.push_back(std::move(lane));
}

bool LaneSet::inLane()
{
    return t_current != nullptr;
}

bool LaneSet::cancelSeen()
{
    return t_set && t_set->m_cancelled;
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
    ucontext_t* outer = t_mainContext;
    t_mainContext = &here;
    t_current = &lane;
    void* fake = nullptr;
    startSwitch(&fake, lane.stack, lane.stackSize);
    ::swapcontext(&here, &lane.context);
    finishSwitch(fake, nullptr, nullptr);
    t_current = nullptr;
    t_mainContext = outer;
}

void LaneSet::step(int pollMs)
{
    for (auto& lane : m_lanes) {
        if (lane->state == Lane::State::Ready)
            switchTo(*lane);
    }
    if (!m_inMainCall && !runWaitHook())
        m_cancelled = true;

    const auto now = Clock::now();
    bool ready = false;
    auto until = now + std::chrono::milliseconds(pollMs);
    if (!m_inMainCall)
        until = std::min(until, nextWaitHook());
    fd_set readSet, writeSet, errorSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&errorSet);
    int maxfd = -1;
    for (auto& lane : m_lanes) {
        switch (lane->state) {
        case Lane::State::Ready:
            ready = true;
            break;
        case Lane::State::Waiting: {
            int fd = -1;
            if (lane->multi) {
                curl_multi_fdset(lane->multi, &readSet, &writeSet, &errorSet, &fd);
            } else if (lane->fd >= 0 && lane->fd < FD_SETSIZE) {
                fd = lane->fd;
                if (lane->fdRead)
                    FD_SET(fd, &readSet);
                if (lane->fdWrite)
                    FD_SET(fd, &writeSet);
            }
            maxfd = std::max(maxfd, fd);
            until = std::min(until, lane->deadline);
            break;
        }
        case Lane::State::Sleeping:
            until = std::min(until, lane->deadline);
            if (!lane->allowed())
                ready = true;
            break;
        case Lane::State::MainCall:
        case Lane::State::Done:
            break;
        }
    }
    long waitMs = ready ? 0 : long(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count());
    waitMs = std::max(0L, waitMs);
    timeval timeout{waitMs / 1000, (waitMs % 1000) * 1000};
    if (maxfd >= 0 || waitMs > 0)
        ::select(maxfd + 1, &readSet, &writeSet, &errorSet, &timeout);

    const auto after = Clock::now();
    for (auto& lane : m_lanes) {
        if (lane->state == Lane::State::Waiting)
            lane->state = Lane::State::Ready; // each looks at its own transfer again
        else if (lane->state == Lane::State::Sleeping && (after >= lane->deadline || !lane->allowed()))
            lane->state = Lane::State::Ready;
    }
}

void LaneSet::runMainCalls()
{
    for (auto& lane : m_lanes) {
        if (lane->state != Lane::State::MainCall)
            continue;
        // The call may open a modal window: its event loop drives the other tasks by a timer.
        m_inMainCall = true;
        QTimer timer;
        timer.setInterval(kMainCallStepMs);
        QObject::connect(&timer, &QTimer::timeout, [this] { step(0); });
        timer.start();
        try {
            (*lane->mainCall)();
        } catch (...) {
        }
        timer.stop();
        m_inMainCall = false;
        lane->mainCall = nullptr;
        lane->state = Lane::State::Ready;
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

void LaneSet::run()
{
    if (m_running || t_current)
        return;
    m_running = true;
    LaneSet* outerSet = t_set;
    t_set = this;
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    for (auto& lane : m_lanes) {
        void* mapping =
            ::mmap(nullptr, kStackSize + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mapping == MAP_FAILED) {
            lane->state = Lane::State::Done;
            continue;
        }
        ::mprotect(mapping, page, PROT_NONE); // the guard page below the stack
        lane->mapping = mapping;
        lane->stack = static_cast<char*>(mapping) + page;
        lane->stackSize = kStackSize;
        ::getcontext(&lane->context);
        lane->context.uc_stack.ss_sp = lane->stack;
        lane->context.uc_stack.ss_size = lane->stackSize;
        lane->context.uc_link = nullptr;
        ::makecontext(&lane->context, &Lane::entry, 0);
        lane->lastTurn = Clock::now();
    }
    const auto anyAlive = [this] {
        return std::any_of(m_lanes.begin(), m_lanes.end(), [](const auto& l) { return l->state != Lane::State::Done; });
    };
    while (anyAlive()) {
        step(40);
        runMainCalls();
        dropIdle();
    }
    t_set = outerSet;
    m_running = false;
}

} // namespace larkspan::inet
