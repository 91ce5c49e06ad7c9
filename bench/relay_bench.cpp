// Media packets per second through a relaying node, and its CPU time per packet: each datagram is
// received on the routing port, group-checked, forwarded to a remote destination and delivered to
// the local one. Beside it, in the same run, two forwarders written here move the same bursts: a
// plain one (recvfrom, sendto per datagram) and a batched one (recvmmsg, sendmmsg). The harness
// sends each burst and drains what came out outside the timed part, for every one of them.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "bench/packet_timing.h"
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

constexpr int kBurst = 48;     // datagrams of one burst, below the port's receive records
constexpr int kPacket = 200;   // bytes of one media packet
int g_delivered = 0;

void Count(const av_Net_Delivery*) { g_delivered++; }

// What the forwarder under test sent, drained after the timed part (waiting a little for the last).
int Drain(int fd, int want) {
    int got = 0;
    pollfd p{fd, POLLIN, 0};
    while (got < want && poll(&p, 1, 1000) > 0) got += Bench_DrainNow(fd);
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
            Bench_SendTo(fd, report, sizeof report, relay, relayPort);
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
    close(Bench_Bound("127.0.0.1", &routingPort));
    av_RFP_Port_OpenAt(routingPort);
    uint16_t hopPort = 0, rxPort = 0;
    int hop = Bench_Bound("127.0.0.3", &hopPort);
    int rx = Bench_Bound("127.0.0.2", &rxPort);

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
    // A burst's bytes fit the destination buckets at their first rate; the path to the remote
    // destination gets the rate its probes find.
    if (!ProbePath(rx, self, routingPort, remote->dbD_dbND, kBurst * kPacket * 8)) {
        state.SkipWithError("the relay's probes found no rate");
        return;
    }
    Bench_DrainNow(rx);
    av_RFP_Data_SetDeliveryTap(Count);

    uint8_t packet[kPacket];
    std::fill(packet, packet + kPacket, 0x42);
    av_RFP_Header_Put(packet, av_RFP_kClassMedia, kPacket / 4, stream, source);
    av_Put32(packet + 8, 0x100);
    packet[12] = 3;
    av_Put16(packet + 14, kPacket / 4);  // one-part groups
    uint8_t group = 0;
    Bench_TimedPart timed;
    for (auto _ : state) {
        Fill(local);
        Fill(remote);
        g_delivered = 0;
        for (int i = 0; i < kBurst; i++) {
            packet[13] = group;
            group = (group + 1) & 63;
            Bench_SendTo(hop, packet, kPacket, self, routingPort);
        }
        // Done when every datagram was delivered here and its forward has left (its record is back).
        timed.Start();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (g_delivered < kBurst || av_RFP_Socket.freeReceive.count != av_RFP_kReceiveCount) {
            Bench_LoopPass();
            if (std::chrono::steady_clock::now() > giveUp) break;
        }
        timed.Stop(state, kBurst);
        if (Drain(rx, kBurst) != kBurst) {
            state.SkipWithError("forwarded datagrams lost");
            break;
        }
    }
    timed.Report(state);
    av_RFP_Data_SetDeliveryTap(nullptr);
    close(hop);
    close(rx);
    av_RFP_Port_Close();
}
BENCHMARK(BM_MediaRelay)->UseManualTime();

// A plain or batched forwarder written here: bursts come from 127.0.0.3 to its socket on 127.0.0.1,
// which sends them on to 127.0.0.2; forward(in, to) moves one burst.
template <class Forward>
void RunForwarder(benchmark::State& state, Forward forward) {
    uint16_t inPort = 0, outPort = 0, fromPort = 0;
    const int in = Bench_Bound("127.0.0.1", &inPort);
    const int out = Bench_Bound("127.0.0.2", &outPort);
    const int from = Bench_Bound("127.0.0.3", &fromPort);
    const sockaddr_in to = Bench_Address(inet_addr("127.0.0.2"), outPort);
    Bench_TimedPart timed;
    for (auto _ : state) {
        Bench_SendBurst(from, inet_addr("127.0.0.1"), inPort, kBurst, kPacket);
        timed.Start();
        forward(in, to);
        timed.Stop(state, kBurst);
        if (Drain(out, kBurst) != kBurst) {
            state.SkipWithError("forwarded datagrams lost");
            break;
        }
    }
    timed.Report(state);
    close(in);
    close(out);
    close(from);
}

static void BM_BareUdpForwarder(benchmark::State& state) {
    RunForwarder(state, [](int in, const sockaddr_in& to) {
        uint8_t buf[1500];
        for (int i = 0; i < kBurst; i++) {
            sockaddr_in src{};
            socklen_t len = sizeof src;
            ssize_t n = recvfrom(in, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &len);
            if (n > 0) sendto(in, buf, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
    });
}
BENCHMARK(BM_BareUdpForwarder)->UseManualTime();

static void BM_BatchedUdpForwarder(benchmark::State& state) {
    static Bench_MultiReceive m;
    static mmsghdr tx[Bench_MultiReceive::kVector];
    RunForwarder(state, [](int in, const sockaddr_in& to) {
        for (int forwarded = 0; forwarded < kBurst;) {
            const int n = m.Read(in, Bench_MultiReceive::kVector);
            if (n == 0) break;
            for (int i = 0; i < n; i++) {
                m.iov[i].iov_len = m.msgs[i].msg_len;
                tx[i] = {};
                tx[i].msg_hdr.msg_iov = &m.iov[i];
                tx[i].msg_hdr.msg_iovlen = 1;
                tx[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&to);
                tx[i].msg_hdr.msg_namelen = sizeof to;
            }
            for (int sent = 0; sent < n;) {
                const int r = sendmmsg(in, tx + sent, static_cast<unsigned>(n - sent), 0);
                if (r <= 0) break;
                sent += r;
            }
            forwarded += n;
        }
    });
}
BENCHMARK(BM_BatchedUdpForwarder)->UseManualTime();

BENCHMARK_MAIN();
