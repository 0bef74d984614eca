// A network link with delay, for the WAN benchmark (bench/wan.sh): two TUN devices, and every
// packet read from one is written to the other once it has waited the delay. The kernel here has
// no netem, so this process is the link. Each direction keeps its packets in arrival order, which
// with one fixed delay is also the order they are due in.
//
// Usage: delayline TUN_A TUN_B DELAY_MS MAX_SECONDS
//   Creates the two devices (point-to-point, no packet information header), prints "READY" on
//   stdout and passes packets until SIGTERM or SIGINT, until MAX_SECONDS have passed, or until its
//   parent ends. The caller moves one device into another network namespace and gives both their
//   addresses; the devices go away with this process. Figures per direction go to stderr at the end.
//
// A direction holds at most kQueueLimit bytes waiting (more than any TCP window of this machine
// can put in flight); a packet beyond that is dropped and counted, as a router's full queue would.

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace
{

constexpr std::size_t kMaxPacket = 65536;
constexpr std::size_t kQueueLimit = 64u << 20;
// Packets read from one device in one turn, so that one busy direction cannot starve the other.
constexpr int kReadsPerTurn = 256;

volatile sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

std::int64_t nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int openTun(const char* name)
{
    const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &request) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct Packet
{
    std::int64_t dueNs = 0;
    std::vector<unsigned char> bytes;
};

/// One direction of the link: packets read from `in`, written to `out` when due.
struct Direction
{
    const char* name = "";
    int in = -1;
    int out = -1;
    std::deque<Packet> waiting;
    std::vector<std::vector<unsigned char>> spare; // buffers of packets already passed on
    std::size_t waitingBytes = 0;
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0;
    std::uint64_t dropped = 0;
    std::uint64_t writeErrors = 0;
    std::int64_t worstLateNs = 0;
    std::uint64_t lateOverMs = 0; // packets passed on more than 1 ms after they were due

    void readAll(std::int64_t delayNs)
    {
        for (int i = 0; i < kReadsPerTurn; ++i) {
            std::vector<unsigned char> buffer;
            if (!spare.empty()) {
                buffer = std::move(spare.back());
                spare.pop_back();
            }
            buffer.resize(kMaxPacket);
            const ssize_t n = read(in, buffer.data(), buffer.size());
            if (n <= 0) {
                spare.push_back(std::move(buffer));
                return;
            }
            if (waitingBytes + std::size_t(n) > kQueueLimit) {
                ++dropped;
                spare.push_back(std::move(buffer));
                continue;
            }
            buffer.resize(std::size_t(n));
            waitingBytes += std::size_t(n);
            waiting.push_back(Packet{nowNs() + delayNs, std::move(buffer)});
        }
    }

    void writeDue(std::int64_t now)
    {
        while (!waiting.empty() && waiting.front().dueNs <= now) {
            Packet& packet = waiting.front();
            if (write(out, packet.bytes.data(), packet.bytes.size()) < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    return; // the device takes it on the next turn
                ++writeErrors;
            }
            worstLateNs = std::max(worstLateNs, now - packet.dueNs);
            if (now - packet.dueNs > 1000000)
                ++lateOverMs;
            ++packets;
            bytes += packet.bytes.size();
            waitingBytes -= packet.bytes.size();
            if (spare.size() < 1024)
                spare.push_back(std::move(packet.bytes));
            waiting.pop_front();
        }
    }

    void report() const
    {
        std::fprintf(stderr,
                     "delayline %s: %llu packets, %.1f MB, %llu dropped (queue full), %llu write errors, "
                     "%llu passed on over 1 ms late, the latest %.2f ms\n",
                     name,
                     static_cast<unsigned long long>(packets),
                     double(bytes) / 1e6,
                     static_cast<unsigned long long>(dropped),
                     static_cast<unsigned long long>(writeErrors),
                     static_cast<unsigned long long>(lateOverMs),
                     double(worstLateNs) / 1e6);
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s TUN_A TUN_B DELAY_MS MAX_SECONDS\n", argv[0]);
        return 2;
    }
    const double delayMs = std::atof(argv[3]);
    const double maxSeconds = std::atof(argv[4]);
    if (!(delayMs >= 0 && delayMs <= 10000) || !(maxSeconds > 0)) {
        std::fprintf(stderr, "delayline: DELAY_MS must be 0 to 10000 and MAX_SECONDS above 0\n");
        return 2;
    }
    // Ends with the script that started it, however that ends.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        return 1;
    // Wake-ups on time: the default timer slack (50 us) is small, but nothing is gained by it here.
    prctl(PR_SET_TIMERSLACK, 1UL);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    const int a = openTun(argv[1]);
    const int b = openTun(argv[2]);
    if (a < 0 || b < 0) {
        std::fprintf(stderr, "delayline: cannot create the TUN devices: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("READY\n");
    std::fflush(stdout);

    const std::int64_t delayNs = std::int64_t(delayMs * 1e6);
    const std::int64_t endNs = nowNs() + std::int64_t(maxSeconds * 1e9);
    Direction forward; // A to B
    forward.name = "A->B";
    forward.in = a;
    forward.out = b;
    Direction backward;
    backward.name = "B->A";
    backward.in = b;
    backward.out = a;

    while (!g_stop) {
        const std::int64_t now = nowNs();
        if (now >= endNs) {
            std::fprintf(stderr, "delayline: %.0f s have passed, ending\n", maxSeconds);
            break;
        }
        forward.writeDue(now);
        backward.writeDue(now);
        // Sleep until a device has a packet, the next packet is due, or at most 100 ms.
        std::int64_t waitNs = 100000000;
        for (const Direction* d : {&forward, &backward}) {
            if (!d->waiting.empty())
                waitNs = std::min(waitNs, std::max<std::int64_t>(0, d->waiting.front().dueNs - now));
        }
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        const timespec timeout{time_t(waitNs / 1000000000), long(waitNs % 1000000000)};
        const int ready = ppoll(fds, 2, &timeout, nullptr);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0) {
            if (fds[0].revents & POLLIN)
                forward.readAll(delayNs);
            if (fds[1].revents & POLLIN)
                backward.readAll(delayNs);
            if ((fds[0].revents | fds[1].revents) & (POLLERR | POLLHUP | POLLNVAL))
                break;
        }
    }
    forward.report();
    backward.report();
    close(a);
    close(b);
    return 0;
}
