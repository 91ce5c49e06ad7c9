// Datagrams per second through the datagram layer between two sockets on loopback, beside a bare
// sendto/recvfrom loop in the same run: the ratio of the two is the layer's overhead.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/null_ui/null_ui.h"
#include "tests/support/harness.h"
#include "transport/datagram.h"

namespace {

constexpr int kBatch = 64;  // datagrams in flight per round, well below the receive records
int g_received = 0;

void Count(av_Net_Datagram* d) {
    g_received++;
    av_Net_Datagram_Release(d);
}

}  // namespace

static void BM_DatagramLayer(benchmark::State& state) {
    Test_InitLoop();
    NullUi_State().localIP = inet_addr("127.0.0.1");
    av_Net_Init();
    av_Net_SocketRecord a, b;
    a.port = Test_FreePort(inet_addr("127.0.0.1"));
    b.port = Test_FreePort(inet_addr("127.0.0.1"));
    b.receive = Count;
    a.receive = Count;
    av_Net_Socket_FillReceive(&a, 100);
    av_Net_Socket_FillReceive(&b, 100);
    av_Net_Socket_Open(&a);
    av_Net_Socket_Open(&b);
    int64_t total = 0;
    for (auto _ : state) {
        g_received = 0;
        for (int i = 0; i < kBatch; i++) {
            auto* buf = static_cast<av_Net_SendBuffer*>(av_Queue_Get(&av_Net_SendPool));
            buf->length = 200;
            av_Net_Udp_Send(buf, &a, av_Net_LocalIP, b.port);
        }
        while (g_received < kBatch) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        total += kBatch;
    }
    state.SetItemsProcessed(total);
    av_Net_Socket_Close(&a);
    av_Net_Socket_Close(&b);
    av_Queue_Dispose(&a.freeReceive);
    av_Queue_Dispose(&b.freeReceive);
    av_Net_Shutdown();
}
BENCHMARK(BM_DatagramLayer)->UseRealTime();

static void BM_BareSocketLoop(benchmark::State& state) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    int r = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr("127.0.0.1");
    bind(r, reinterpret_cast<sockaddr*>(&to), sizeof to);
    socklen_t len = sizeof to;
    getsockname(r, reinterpret_cast<sockaddr*>(&to), &len);
    uint8_t buf[1400] = {};
    int64_t total = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) sendto(s, buf, 200, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        for (int i = 0; i < kBatch; i++) {
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            recvfrom(r, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        }
        total += kBatch;
    }
    state.SetItemsProcessed(total);
    close(s);
    close(r);
}
BENCHMARK(BM_BareSocketLoop)->UseRealTime();

BENCHMARK_MAIN();
