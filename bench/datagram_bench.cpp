// Datagrams per second received through the datagram layer on loopback, and its CPU time per
// datagram, beside a plain receive loop (recvfrom per datagram) and a batched one (recvmmsg) in
// the same run: the ratios are the layer's overhead. The harness sends each burst outside the
// timed part for all three.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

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

// A plain or batched receive loop written here: a sender on 127.0.0.2, the loop's socket on
// 127.0.0.1; receive(fd) takes one burst.
template <class Receive>
void RunLoop(benchmark::State& state, Receive receive) {
    uint16_t rxPort = 0, txPort = 0;
    const int rx = Bench_Bound("127.0.0.1", &rxPort);
    const int tx = Bench_Bound("127.0.0.2", &txPort);
    Bench_TimedPart timed;
    for (auto _ : state) {
        Bench_SendBurst(tx, inet_addr("127.0.0.1"), rxPort, kBurst, kSize);
        timed.Start();
        receive(rx);
        timed.Stop(state, kBurst);
    }
    timed.Report(state);
    close(rx);
    close(tx);
}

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
    Bench_TimedPart timed;
    for (auto _ : state) {
        g_received = 0;
        Bench_SendBurst(tx, inet_addr("127.0.0.1"), rec.port, kBurst, kSize);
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
    RunLoop(state, [](int rx) {
        uint8_t buf[1400];
        for (int i = 0; i < kBurst; i++) {
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            recvfrom(rx, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        }
    });
}
BENCHMARK(BM_BareSocketLoop)->UseManualTime();

static void BM_BatchedSocketLoop(benchmark::State& state) {
    static Bench_MultiReceive m;
    RunLoop(state, [](int rx) {
        for (int got = 0, n = 1; got < kBurst && n > 0; got += n) n = m.Read(rx, kBurst - got);
    });
}
BENCHMARK(BM_BatchedSocketLoop)->UseManualTime();

BENCHMARK_MAIN();
