// Timing of packet handling for the relay and datagram benchmarks: the harness sends its burst and
// drains what came out untimed; only the part under test counts, in real time (packets per second)
// and in the thread's CPU time (nanoseconds per packet).
#pragma once
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <chrono>
#include <cstdint>

// One pass of the event loop, as the program's loop makes after each wake: one poll, then what it
// found. (The variant with a time limit polls again after every pass that found something.)
inline void Bench_LoopPass() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

inline int64_t Bench_ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Wraps the timed part of every iteration of a benchmark registered with UseManualTime().
class Bench_TimedPart {
public:
    void Start() {
        cpu0_ = Bench_ThreadCpuNs();
        wall0_ = std::chrono::steady_clock::now();
    }
    void Stop(benchmark::State& state, int packets) {
        const auto wall = std::chrono::steady_clock::now() - wall0_;
        cpuNs_ += Bench_ThreadCpuNs() - cpu0_;
        packets_ += packets;
        state.SetIterationTime(std::chrono::duration<double>(wall).count());
    }
    // Packets per second (from the manual time) and CPU per packet.
    void Report(benchmark::State& state) const {
        state.SetItemsProcessed(packets_);
        state.counters["cpu_ns_per_pkt"] = packets_ ? static_cast<double>(cpuNs_) / static_cast<double>(packets_) : 0;
    }

private:
    int64_t cpu0_ = 0;
    std::chrono::steady_clock::time_point wall0_;
    int64_t cpuNs_ = 0;
    int64_t packets_ = 0;
};

// A UDP socket bound to ip on a port the system picks (written to *port, network order), with a
// receive buffer that holds a whole burst.
inline int Bench_Bound(const char* ip, uint16_t* port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(ip);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = a.sin_port;
    int size = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return fd;
}

inline sockaddr_in Bench_Address(uint32_t ip, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip;
    to.sin_port = port;
    return to;
}

inline void Bench_SendTo(int fd, const uint8_t* data, size_t n, uint32_t ip, uint16_t port) {
    const sockaddr_in to = Bench_Address(ip, port);
    sendto(fd, data, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// The harness's burst: count datagrams of size bytes from fd to ip:port.
inline void Bench_SendBurst(int fd, uint32_t ip, uint16_t port, int count, int size) {
    static const uint8_t zeros[1400] = {};
    for (int i = 0; i < count; i++) Bench_SendTo(fd, zeros, static_cast<size_t>(size), ip, port);
}

// The vectors of a batched receive loop written in a benchmark.
struct Bench_MultiReceive {
    static constexpr int kVector = 64;
    uint8_t bufs[kVector][1500];
    iovec iov[kVector];
    sockaddr_in from[kVector];
    mmsghdr msgs[kVector];
    // Reads up to max (at most kVector) waiting datagrams in one call, waiting up to a second for the
    // first; answers how many (msgs[i].msg_len their lengths), 0 when none came.
    int Read(int fd, int max) {
        for (int i = 0; i < max; i++) {
            iov[i] = {bufs[i], sizeof bufs[i]};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            msgs[i].msg_hdr.msg_name = &from[i];
            msgs[i].msg_hdr.msg_namelen = sizeof from[i];
        }
        for (;;) {
            const int n = recvmmsg(fd, msgs, static_cast<unsigned>(max), MSG_DONTWAIT, nullptr);
            if (n > 0) return n;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) return 0;
        }
    }
};

// Reads what is waiting on fd without blocking; answers the count.
inline int Bench_DrainNow(int fd) {
    uint8_t buf[1500];
    int got = 0;
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) got++;
    return got;
}
