// A call over a path capped by the kernel at 64 kbit/s ("limit rate over 8 kbytes/second" on the
// receiver's routing port): how long rate control takes to settle, and what share of the cap it
// then uses at what loss. Beside it, in the same run, what one would do without rate control:
// send at a fixed rate, the configured maximum of 80 kbit/s or the 14 kbit/s a new neighbour
// starts with.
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

int main(int argc, char** argv) { return Bench_IsolatedMain(argc, argv); }
