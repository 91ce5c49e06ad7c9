// Media packets per second through a relaying node: each datagram is received on the routing port,
// group-checked, forwarded to a remote destination and delivered to the local one. Beside it, in the
// same run, a bare UDP forwarder (recvfrom, sendto) moves the same datagrams: the ratio of the two
// is the media path's cost.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/host.h"
#include "tests/null_ui/null_ui.h"
#include "tests/support/harness.h"
#include "transport/bandwidth.h"
#include "transport/buckets.h"
#include "transport/bytes.h"
#include "transport/datagram.h"
#include "transport/media_path.h"
#include "transport/port.h"
#include "transport/routing_db.h"

namespace {

constexpr int kBatch = 48;     // datagrams in flight per round, below the port's receive records
constexpr int kPacket = 200;   // bytes of one media packet
int g_delivered = 0;

void Count(const av_Net_Delivery*) { g_delivered++; }

int Bound(const char* ip, uint16_t* port) {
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

void SendTo(int fd, const uint8_t* data, size_t n, uint32_t ip, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip;
    to.sin_port = port;
    sendto(fd, data, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

int Drain(int fd, int want) {
    uint8_t buf[1500];
    int got = 0;
    pollfd p{fd, POLLIN, 0};
    while (got < want && poll(&p, 1, 1000) > 0) {
        while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) got++;
    }
    return got;
}

// No tick runs here to refill the buckets between rounds: each round starts with them full.
void Fill(dbD* d) {
    d->bw.bucket.level = d->bw.bucket.capacity;
    d->dbD_dbND->bw.bucket.level = d->dbD_dbND->bw.bucket.capacity;
}

// The remote destination answers the relay's probes as a copy of the program would, until the
// relay's estimate of the path is at least 'rate' bits per second (or a few seconds have passed).
bool ProbePath(int fd, uint32_t relay, uint16_t relayPort, const dbND* path, uint32_t rate) {
    const auto start = std::chrono::steady_clock::now();
    uint32_t received = 0;
    uint8_t buf[1500];
    while (path->bw.rate < rate) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (ms.count() > 5000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
            received += static_cast<uint32_t>(n);
            if (n < 12 || av_RFP_Header_Class(buf) != av_RFP_kClassBWM) continue;
            uint8_t report[20] = {};
            av_Put16(report, av_RFP_Header_Word(av_RFP_kClassBWR, 5));
            std::memcpy(report + 4, buf + 4, 8);
            av_Put32(report + 12, static_cast<uint32_t>(ms.count() / 10));
            av_Put32(report + 16, received);
            SendTo(fd, report, sizeof report, relay, relayPort);
        }
    }
    return true;
}

}  // namespace

static void BM_MediaRelay(benchmark::State& state) {
    Test_InitLoop();
    const uint32_t self = inet_addr("127.0.0.1");
    const uint32_t source = inet_addr("127.0.0.3");
    const uint32_t next = inet_addr("127.0.0.2");
    NullUi_State().localIP = self;
    av_Net_Init();
    uint16_t routingPort = 0;
    close(Bound("127.0.0.1", &routingPort));
    av_RFP_Port_OpenAt(routingPort);
    uint16_t hopPort = 0, rxPort = 0;
    int hop = Bound("127.0.0.3", &hopPort);
    int rx = Bound("127.0.0.2", &rxPort);

    // The source's stream arrives from its next hop; this node delivers it and relays it on.
    const uint16_t stream = plat_Net_HostToNet16(av_RFP_kStreamId);
    dbS* s = av_RFP_dbS_Create(source, stream);
    s->nextHopPort = hopPort;
    std::vector<uint8_t> req(60, 0);
    av_Put16(req.data(), av_RFP_Header_Word(av_RFP_kClassREQ, 15));
    req[28] = 5;
    av_PutNet32(req.data() + 16, self);
    av_PutNet16(req.data() + 20, av_RFP_PortNet());
    dbD* local = av_RFP_dbD_Create(s, req.data(), 60, self, av_RFP_PortNet());
    av_PutNet32(req.data() + 16, next);
    av_PutNet16(req.data() + 20, rxPort);
    dbD* remote = av_RFP_dbD_Create(s, req.data(), 60, next, rxPort);
    s->dbS_active_AC = local->dbD_dbAC;
    for (dbD* d : {local, remote}) d->wanted = 0xFFFFFFFF;
    // A round's bytes fit the destination buckets at their first rate; the path to the remote
    // destination gets the rate its probes find.
    if (!ProbePath(rx, self, routingPort, remote->dbD_dbND, kBatch * kPacket * 8)) {
        state.SkipWithError("the relay's probes found no rate");
        return;
    }
    av_RFP_Data_SetDeliveryTap(Count);

    uint8_t packet[kPacket];
    std::fill(packet, packet + kPacket, 0x42);
    av_RFP_Header_Put(packet, av_RFP_kClassMedia, kPacket / 4, stream, source);
    av_Put32(packet + 8, 0x100);
    packet[12] = 3;
    av_Put16(packet + 14, kPacket / 4);  // one-part groups
    uint8_t group = 0;
    int64_t total = 0;
    for (auto _ : state) {
        Fill(local);
        Fill(remote);
        g_delivered = 0;
        for (int i = 0; i < kBatch; i++) {
            packet[13] = group;
            group = (group + 1) & 63;
            SendTo(hop, packet, kPacket, self, routingPort);
        }
        while (g_delivered < kBatch) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (Drain(rx, kBatch) != kBatch) state.SkipWithError("forwarded datagrams lost");
        total += kBatch;
    }
    state.SetItemsProcessed(total);
    av_RFP_Data_SetDeliveryTap(nullptr);
    close(hop);
    close(rx);
    av_RFP_Port_Close();
}
BENCHMARK(BM_MediaRelay)->UseRealTime();

static void BM_BareUdpForwarder(benchmark::State& state) {
    uint16_t inPort = 0, outPort = 0, fromPort = 0;
    int in = Bound("127.0.0.1", &inPort);
    int out = Bound("127.0.0.2", &outPort);
    int from = Bound("127.0.0.3", &fromPort);
    uint8_t packet[kPacket] = {};
    uint8_t buf[1500];
    int64_t total = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) SendTo(from, packet, kPacket, inet_addr("127.0.0.1"), inPort);
        for (int i = 0; i < kBatch; i++) {
            ssize_t n = recv(in, buf, sizeof buf, 0);
            if (n > 0) SendTo(in, buf, static_cast<size_t>(n), inet_addr("127.0.0.2"), outPort);
        }
        if (Drain(out, kBatch) != kBatch) state.SkipWithError("forwarded datagrams lost");
        total += kBatch;
    }
    state.SetItemsProcessed(total);
    close(in);
    close(out);
    close(from);
}
BENCHMARK(BM_BareUdpForwarder)->UseRealTime();

BENCHMARK_MAIN();
