// Datagrams per second received through the datagram layer on loopback, and its CPU time per
// datagram, beside a plain receive loop (recvfrom per datagram) and a batched one (recvmmsg) in
// the same run: the ratios are the layer's overhead. The harness sends each burst outside the
// timed part for all three.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "bench/packet_timing.h"
#include "tests/null_ui/null_ui.h"
#include "tests/support/harness.h"
#include "transport/datagram.h"

namespace {

constexpr int kBurst = 64;  // datagrams of one burst, below the receive records
constexpr int kRecords = 100;
constexpr int kSize = 200;
int g_received = 0;

void Count(av_Net_Datagram* d) {
    g_received++;
    av_Net_Datagram_Release(d);
}

// A sender on 127.0.0.2 and a receiving socket on 127.0.0.1 for the two loops written here.
struct LoopSockets {
    uint16_t rxPort = 0, txPort = 0;
    int rx = Bench_Bound("127.0.0.1", &rxPort);
    int tx = Bench_Bound("127.0.0.2", &txPort);
    ~LoopSockets() {
        close(rx);
        close(tx);
    }
    void SendBurst() {
        uint8_t packet[kSize] = {};
        const uint32_t to = inet_addr("127.0.0.1");
        for (int i = 0; i < kBurst; i++) Bench_SendTo(tx, packet, kSize, to, rxPort);
    }
};

}  // namespace

static void BM_DatagramLayer(benchmark::State& state) {
    Test_InitLoop();
    NullUi_State().localIP = inet_addr("127.0.0.1");
    av_Net_Init();
    av_Net_SocketRecord rec;
    rec.port = Test_FreePort(inet_addr("127.0.0.1"));
    rec.receive = Count;
    av_Net_Socket_FillReceive(&rec, kRecords);
    av_Net_Socket_Open(&rec);
    uint16_t txPort = 0;
    int tx = Bench_Bound("127.0.0.2", &txPort);
    uint8_t packet[kSize] = {};
    const uint32_t to = inet_addr("127.0.0.1");
    Bench_TimedPart timed;
    for (auto _ : state) {
        g_received = 0;
        for (int i = 0; i < kBurst; i++) Bench_SendTo(tx, packet, kSize, to, rec.port);
        timed.Start();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (g_received < kBurst && std::chrono::steady_clock::now() < giveUp)
            Bench_LoopPass();
        timed.Stop(state, kBurst);
        if (g_received != kBurst) {
            state.SkipWithError("datagrams lost");
            break;
        }
    }
    timed.Report(state);
    close(tx);
    av_Net_Socket_Close(&rec);
    av_Queue_Dispose(&rec.freeReceive);
    av_Net_Shutdown();
}
BENCHMARK(BM_DatagramLayer)->UseManualTime();

static void BM_BareSocketLoop(benchmark::State& state) {
    LoopSockets s;
    uint8_t buf[1400];
    Bench_TimedPart timed;
    for (auto _ : state) {
        s.SendBurst();
        timed.Start();
        for (int i = 0; i < kBurst; i++) {
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            recvfrom(s.rx, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        }
        timed.Stop(state, kBurst);
    }
    timed.Report(state);
}
BENCHMARK(BM_BareSocketLoop)->UseManualTime();

static void BM_BatchedSocketLoop(benchmark::State& state) {
    LoopSockets s;
    static uint8_t bufs[kBurst][1400];
    iovec iov[kBurst];
    sockaddr_in from[kBurst];
    mmsghdr msgs[kBurst];
    Bench_TimedPart timed;
    for (auto _ : state) {
        s.SendBurst();
        timed.Start();
        int got = 0;
        while (got < kBurst) {
            for (int i = 0; i < kBurst; i++) {
                iov[i] = {bufs[i], sizeof bufs[i]};
                msgs[i] = {};
                msgs[i].msg_hdr.msg_iov = &iov[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
                msgs[i].msg_hdr.msg_name = &from[i];
                msgs[i].msg_hdr.msg_namelen = sizeof from[i];
            }
            const int n = recvmmsg(s.rx, msgs, static_cast<unsigned>(kBurst - got), MSG_DONTWAIT, nullptr);
            if (n <= 0) {
                pollfd p{s.rx, POLLIN, 0};
                if (poll(&p, 1, 1000) <= 0) break;
                continue;
            }
            got += n;
        }
        timed.Stop(state, kBurst);
    }
    timed.Report(state);
}
BENCHMARK(BM_BatchedSocketLoop)->UseManualTime();

BENCHMARK_MAIN();
