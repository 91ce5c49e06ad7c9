// A call over a path capped by the kernel at 64 kbit/s ("limit rate over 8 kbytes/second" on the
// receiver's routing port): how long rate control takes to settle, and what share of the cap it
// then uses at what loss. Beside it, in the same run, what one would do without rate control:
// send at a fixed rate, the configured maximum of 80 kbit/s or the 14 kbit/s a new neighbour
// starts with; and how fast rate control gives way when the cap narrows fivefold in mid-call.
//
// The whole benchmark runs in a network namespace of its own (it starts itself again inside one),
// where the cap can be set without touching the host.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/netns.h"
#include "bench/isolated_main.h"

namespace {

constexpr double kCap = 8 * 1024 * 8;    // bits per second
constexpr int kPacket = 500;             // payload bytes of the load's packets
constexpr int kWindow = 10;              // seconds measured once settled
constexpr int kSettleLimit = 120;        // seconds

// The cap, in the namespace the benchmark runs in: "8 kbytes/second" on B's routing port.
std::string Cap(TestNamespace& ns) {
    std::string why = ns.Make(false);
    return why.empty() ? ns.CapRate(8, "127.0.0.2", 56768) : why;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Skip(benchmark::State& state, const std::string& why) {
    state.SkipWithError(why.c_str());
    for (auto _ : state) {
    }
}

}  // namespace

static void BM_RateControlUnderCap(benchmark::State& state) {
    TestNamespace ns;
    if (const std::string why = Cap(ns); !why.empty()) return Skip(state, "skipped: " + why);
    for (auto _ : state) {
        PeerProcess a("127.0.0.1", {"--quiet"});
        PeerProcess b("127.0.0.2", {"--quiet"});
        if (a.WaitFor("ready", 10000).empty() || b.WaitFor("ready", 10000).empty())
            return state.SkipWithError("the peers did not start");
        a.Command("call 127.0.0.2");
        if (b.WaitFor("event asked 127.0.0.1", 10000).empty()) return state.SkipWithError("the call was not offered");
        b.Command("answer 127.0.0.1 accept");
        if (a.WaitFor("event connected 127.0.0.2", 10000).empty()) return state.SkipWithError("no call");
        for (int i = 0; i < 50 && Test_Fields(a.Command("bw_dest 127.0.0.1 127.0.0.2"))["requested"] == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        a.Command("media_load 1 40000 500 1000");  // 320 kbit/s offered
        const auto start = std::chrono::steady_clock::now();
        // Settled: the estimate is within a quarter above the cap and B receives 80 percent of it.
        double settle = -1;
        long last = Test_Fields(b.Command("bw_received 127.0.0.1"))["bytes"];
        while (Seconds(start) < kSettleLimit) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const long now = Test_Fields(b.Command("bw_received 127.0.0.1"))["bytes"];
            const double got = double(now - last) * 8 / 2;
            last = now;
            if (Test_Fields(a.Command("bw_neighbour 127.0.0.2"))["rate"] <= kCap * 1.25 && got >= kCap * 0.8) {
                settle = Seconds(start);
                break;
            }
        }
        if (settle < 0) return state.SkipWithError("rate control did not settle under the cap");
        const long sent0 = Test_Fields(a.Command("bw_neighbour 127.0.0.2"))["sent"];
        const long got0 = Test_Fields(b.Command("bw_received 127.0.0.1"))["bytes"];
        std::this_thread::sleep_for(std::chrono::seconds(kWindow));
        const long sent = Test_Fields(a.Command("bw_neighbour 127.0.0.2"))["sent"] - sent0;
        const long got = Test_Fields(b.Command("bw_received 127.0.0.1"))["bytes"] - got0;
        state.counters["settle_s"] = settle;
        state.counters["cap_used_pct"] = 100.0 * double(got) * 8 / kWindow / kCap;
        state.counters["loss_pct"] = sent > 0 ? 100.0 * double(sent - got) / double(sent) : 0;
        a.Quit();
        b.Quit();
    }
}
BENCHMARK(BM_RateControlUnderCap)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// A fixed rate without probing: datagrams of the load's size sent at 'rate' bits per second to the
// capped port for the measuring window.
static void BM_FixedRateUnderCap(benchmark::State& state) {
    TestNamespace ns;
    if (const std::string why = Cap(ns); !why.empty()) return Skip(state, "skipped: " + why);
    const double rate = double(state.range(0));
    for (auto _ : state) {
        int rx = socket(AF_INET, SOCK_DGRAM, 0), tx = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = inet_addr("127.0.0.2");
        to.sin_port = htons(56768);
        if (bind(rx, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return state.SkipWithError("no port");
        std::vector<char> packet(kPacket, 0x5A), buf(2000);
        const auto start = std::chrono::steady_clock::now();
        long sent = 0, got = 0;
        while (Seconds(start) < kWindow) {
            while (double(sent) * kPacket * 8 < Seconds(start) * rate) {
                sendto(tx, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                sent++;
            }
            pollfd p{rx, POLLIN, 0};
            if (poll(&p, 1, 5) > 0)
                while (recv(rx, buf.data(), buf.size(), MSG_DONTWAIT) > 0) got++;
        }
        close(rx);
        close(tx);
        state.counters["settle_s"] = 0;
        state.counters["cap_used_pct"] = 100.0 * double(got) * kPacket * 8 / kWindow / kCap;
        state.counters["loss_pct"] = sent > 0 ? 100.0 * double(sent - got) / double(sent) : 0;
    }
}
BENCHMARK(BM_FixedRateUnderCap)->Arg(80 * 1024)->Arg(14000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// A path that narrows fivefold in mid-call: a byte cap of 30 kbytes/second (245.8 kbit/s) that
// becomes 6 (49.2 kbit/s), or a cap of 60 datagrams a second that becomes 12 (240 and 48 kbit/s in
// the load's datagrams). B asks for more than the wide cap carries and A offers more still, so the
// cap, not the request, holds the rate. The cap narrows mid-call: once A is past its first probes,
// its estimate near the wide cap and B receiving most of it (rise_s after the load started).
// new_cap_s: seconds until A's estimate is at most 1.1 times the narrow cap (the row's limit of
// 40 s when it never is); dropped_pct: the share of the datagrams to B's routing port the cap
// dropped in the 20 s after it narrowed; cap_used_pct: what B received in those 20 s over what the
// narrow cap lets through.
struct Narrowing {
    const char* wide;    // nftables rates
    const char* narrow;
    double wideBits;     // bits per second: the rate a cap lets through in the load's datagrams
    double narrowBits;
};
constexpr double kDatagramBits = kPacket * 8;
const Narrowing kByteCap{"30 kbytes/second", "6 kbytes/second", 30 * 1024 * 8, 6 * 1024 * 8};
const Narrowing kPacketCap{"60/second", "12/second", 60 * kDatagramBits, 12 * kDatagramBits};
constexpr int kRiseLimit = 180;   // seconds for A to come up to the wide cap
constexpr int kAfter = 20;        // seconds measured after the cap narrows
constexpr int kNarrowLimit = 40;  // seconds after it narrows that A's estimate may take to follow

static void BM_RateControlNarrowingCap(benchmark::State& state, const Narrowing& cap) {
    TestNamespace ns;
    std::string why = ns.Make(false);
    if (why.empty()) why = ns.CapCounted(cap.wide, "127.0.0.2", 56768);
    if (!why.empty()) return Skip(state, "skipped: " + why);
    for (auto _ : state) {
        PeerProcess a("127.0.0.1", {"--quiet"});
        PeerProcess b("127.0.0.2", {"--quiet"});
        if (a.WaitFor("ready", 10000).empty() || b.WaitFor("ready", 10000).empty())
            return state.SkipWithError("the peers did not start");
        b.Command("session_rate 400");
        a.Command("call 127.0.0.2");
        if (b.WaitFor("event asked 127.0.0.1", 10000).empty()) return state.SkipWithError("the call was not offered");
        b.Command("answer 127.0.0.1 accept");
        if (a.WaitFor("event connected 127.0.0.2", 10000).empty()) return state.SkipWithError("no call");
        for (int i = 0; i < 50 && Test_Fields(a.Command("bw_dest 127.0.0.1 127.0.0.2"))["requested"] < 300; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The estimate climbs to a wide path only as fast as the forwarding rate follows it, over
        // minutes: once the fast start is over it is put at the wide cap, and the forwarding rate's
        // own fast start brings the load up to it.
        for (int i = 0; i < 150 && Test_Fields(a.Command("bw_neighbour 127.0.0.2"))["fast"] != 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        a.Command("bw_set_rate 127.0.0.2 " + std::to_string(long(cap.wideBits)));
        // A load refused by the neighbour's bucket (still paying for the fast start) would hold
        // the forwarding rate back for minutes.
        for (int i = 0; i < 50 && Test_Fields(a.Command("bw_neighbour 127.0.0.2"))["level"] < 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        a.Command("media_load 1 40000 500 1000");  // 320 kbit/s offered
        auto rate = [&] { return double(Test_Fields(a.Command("bw_neighbour 127.0.0.2"))["rate"]); };
        auto received = [&] { return Test_Fields(b.Command("bw_received 127.0.0.1"))["bytes"]; };
        const auto start = std::chrono::steady_clock::now();
        // Until B receives most of the wide cap and the estimate is close to it.
        double rise = -1;
        long last = received();
        while (Seconds(start) < kRiseLimit) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const long now = received();
            const double got = double(now - last) * 8;
            last = now;
            // Past the first probes, whose missing reports never stop the sender.
            auto n = Test_Fields(a.Command("bw_neighbour 127.0.0.2"));
            const double r = double(n["rate"]);
            if (r <= cap.wideBits * 1.25 && r >= cap.wideBits * 0.8 && got >= cap.wideBits * 0.7 && n["probes"] > 10) {
                rise = Seconds(start);
                break;
            }
        }
        if (rise < 0) return state.SkipWithError("rate control did not come up to the wide cap");
        if (!ns.Lift()) return state.SkipWithError("cannot narrow the cap");
        if (!(why = ns.CapCounted(cap.narrow, "127.0.0.2", 56768)).empty())
            return state.SkipWithError(("cannot narrow the cap: " + why).c_str());
        const auto narrowed = std::chrono::steady_clock::now();
        const long got0 = received();
        double follow = -1;
        long arrived = 0, dropped = 0, got = 0;
        bool counted = false;
        while (Seconds(narrowed) < kNarrowLimit && (follow < 0 || Seconds(narrowed) < kAfter)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const double r = rate();
            if (follow < 0 && r <= cap.narrowBits * 1.1) follow = Seconds(narrowed);
            if (!counted && Seconds(narrowed) >= kAfter) {
                counted = true;
                got = received() - got0;
                if (!ns.CountedDrops(&arrived, &dropped)) return state.SkipWithError("the cap's counts cannot be read");
            }
        }
        state.counters["rise_s"] = rise;
        state.counters["new_cap_s"] = follow < 0 ? kNarrowLimit : follow;
        state.counters["dropped_pct"] = arrived > 0 ? 100.0 * double(dropped) / double(arrived) : 0;
        state.counters["cap_used_pct"] = 100.0 * double(got) * 8 / kAfter / cap.narrowBits;
        if (follow < 0) state.SetLabel("the estimate never came down to the narrow cap");
        a.Quit();
        b.Quit();
    }
}
BENCHMARK_CAPTURE(BM_RateControlNarrowingCap, bytes_245k8_to_49k2, kByteCap)
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_RateControlNarrowingCap, packets_60_to_12, kPacketCap)
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) { return Bench_IsolatedMain(argc, argv); }
