// vela-lossy-relay: a UDP relay on loopback that loses and delays datagrams, for the loss benchmark.
// Each datagram from anyone is dropped with the given probability or sent on to 127.0.0.1:<to> after
// a delay drawn evenly from [delay - jitter, delay + jitter] (so packets overtake each other). The
// random numbers come from a seed, and the run ends by itself after the given seconds.
//
//   vela-lossy-relay --to PORT [--listen PORT] [--loss 0.05] [--delay 40] [--jitter 30]
//                    [--seed 1] [--seconds 30]
//
// It prints "listening <port>" once bound, and at the end
// "relay received=<n> forwarded=<n> dropped=<n> mean_delay_ms=<x>", the delay being the one measured
// between receiving and sending each forwarded datagram.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// Defaults used when a flag is absent. A listen port of 0 binds to port 0, so the kernel picks a
// free port, which is read back and printed after bind.
struct TOptions {
    int listen = 0;
    int to = 0;
    double loss = 0;
    double delayMs = 40;
    double jitterMs = 30;
    unsigned seed = 1;
    double seconds = 30;
};

// Ordering is by due time, then by `order`, so `std::greater` turns the priority queue into a
// min-heap on due time. Two datagrams due at the same instant leave in the order they were
// received.
struct TPending {
    TClock::time_point due;
    TClock::time_point received;
    uint64_t order;
    std::vector<char> data;
    bool operator>(const TPending& other) const {
        return due != other.due ? due > other.due : order > other.order;
    }
};

// Written only by the signal handlers and read once per loop pass; `volatile sig_atomic_t` is the
// type a handler may safely write.
volatile sig_atomic_t gStop = 0;

// Options are read as name/value pairs. A trailing name with no value is ignored because the loop
// needs `i + 1 < argc`. Any unknown name fails the parse. `atoi` and `atof` give 0 for text that
// is not a number, which the checks below then judge.
bool ParseOptions(int argc, char** argv, TOptions& o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--listen")
            o.listen = std::atoi(value);
        else if (name == "--to")
            o.to = std::atoi(value);
        else if (name == "--loss")
            o.loss = std::atof(value);
        else if (name == "--delay")
            o.delayMs = std::atof(value);
        else if (name == "--jitter")
            o.jitterMs = std::atof(value);
        else if (name == "--seed")
            o.seed = unsigned(std::strtoul(value, nullptr, 10));
        else if (name == "--seconds")
            o.seconds = std::atof(value);
        else
            return false;
    }
    // Requiring delay >= jitter keeps the lowest drawn delay at zero or above; for example, delay
    // 40 and jitter 30 draw from [10, 70] ms. The port must fit in 16 bits, and a run lasts at
    // most 600 seconds.
    return o.to > 0 && o.to < 65536 && o.loss >= 0 && o.loss <= 1 && o.jitterMs >= 0 &&
           o.delayMs >= o.jitterMs && o.seconds > 0 && o.seconds <= 600;
}

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    TOptions o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: %s --to PORT [--listen PORT] [--loss P] [--delay MS] [--jitter MS] "
                     "[--seed N] [--seconds S]\n",
                     argv[0]);
        return 2;
    }
    // The capture-less lambdas convert to plain handler pointers and only raise the flag. A signal
    // also interrupts `ppoll`, which then returns -1, so the loop rechecks the flag at once.
    signal(SIGTERM, [](int) { gStop = 1; });
    signal(SIGINT, [](int) { gStop = 1; });
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in self = Loopback(o.listen);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) {
        std::perror("relay: bind");
        return 1;
    }
    // Reads back the port actually bound. The flush is needed because stdout to a pipe is fully
    // buffered, and a reader waiting for "listening" would otherwise stall.
    socklen_t length = sizeof self;
    getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length);
    std::printf("listening %d\n", ntohs(self.sin_port));
    std::fflush(stdout);

    std::mt19937_64 random(o.seed);
    std::bernoulli_distribution lose(o.loss);
    // Delays are drawn from [delay - jitter, delay + jitter) in milliseconds.
    std::uniform_real_distribution<double> delay(o.delayMs - o.jitterMs, o.delayMs + o.jitterMs);
    std::priority_queue<TPending, std::vector<TPending>, std::greater<>> pending;
    const sockaddr_in target = Loopback(o.to);
    const auto end = TClock::now() +
                     std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(o.seconds));
    uint64_t received = 0, forwarded = 0, dropped = 0, order = 0;
    double delaySum = 0;
    // 64 KiB is larger than any IPv4 UDP payload, so `recv` never truncates a datagram.
    std::vector<char> buffer(65536);
    while (!gStop && TClock::now() < end) {
        auto now = TClock::now();
        // Everything already due is sent before waiting again. The delay is measured after
        // `sendto`, so it includes any lateness of the loop. `p` is read before `pop` destroys it.
        while (!pending.empty() && pending.top().due <= now) {
            const TPending& p = pending.top();
            sendto(fd, p.data.data(), p.data.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                   sizeof target);
            delaySum += std::chrono::duration<double, std::milli>(TClock::now() - p.received).count();
            ++forwarded;
            pending.pop();
        }
        // With nothing queued, the wait is 50 ms, so the stop flag and end time are still checked
        // regularly. Otherwise it waits until the earliest due time, clamped to 0 if that time has
        // passed. For example, 12.5 ms left gives the timespec {0, 12500000}.
        auto wait = std::chrono::nanoseconds(50'000'000);
        if (!pending.empty()) wait = std::max(std::chrono::nanoseconds(0), pending.top().due - now);
        const timespec timeout{time_t(wait.count() / 1'000'000'000), long(wait.count() % 1'000'000'000)};
        pollfd pfd{fd, POLLIN, 0};
        if (ppoll(&pfd, 1, &timeout, nullptr) <= 0) continue;
        ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0) continue;
        const auto arrived = TClock::now();
        ++received;
        // The drop decision is drawn for every datagram, but a delay is drawn only for kept ones.
        // The seeded sequence therefore repeats only for the same arrival sequence.
        if (lose(random)) {
            ++dropped;
            continue;
        }
        const auto due = arrived + std::chrono::duration_cast<TClock::duration>(
                                       std::chrono::duration<double, std::milli>(delay(random)));
        pending.push({due, arrived, order++, std::vector<char>(buffer.begin(), buffer.begin() + n)});
    }
    // Datagrams still queued when the run ends are neither sent nor counted. `received` can
    // therefore exceed `forwarded + dropped`.
    close(fd);
    std::printf("relay received=%llu forwarded=%llu dropped=%llu mean_delay_ms=%.3f\n",
                (unsigned long long)received, (unsigned long long)forwarded, (unsigned long long)dropped,
                forwarded ? delaySum / double(forwarded) : 0.0);
    return 0;
}
