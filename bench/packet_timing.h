// Timing of packet handling for the relay and datagram benchmarks: the harness sends its burst and
// drains what came out untimed; only the part under test counts, in real time (packets per second)
// and in the thread's CPU time (nanoseconds per packet).
#pragma once
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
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

// Reads what is waiting on fd without blocking; answers the count.
inline int Bench_DrainNow(int fd) {
    uint8_t buf[1500];
    int got = 0;
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) got++;
    return got;
}
