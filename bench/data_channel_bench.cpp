// Ordered messages per second through the acknowledged data channel between two headless peers on
// loopback with 5 % loss: delivered complete and in order, window, acknowledgements, negative
// acknowledgements and retries included.
//
// The loss comes from the network emulator in a network namespace of the benchmark's own; where
// that cannot be had the first benchmark is skipped, and the second one makes the same loss by
// letting the peers drop 5 % of what arrives.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/netns.h"

namespace {

constexpr int kMessages = 200;

void Transfer(benchmark::State& state, const std::vector<std::string>& wrapper, bool dropArrivals) {
    PeerProcess a("127.0.0.1", {"--quiet"}, {}, wrapper);
    PeerProcess b("127.0.0.2", {"--quiet"}, {}, wrapper);
    if (a.WaitFor("ready", 10000).empty() || b.WaitFor("ready", 10000).empty()) {
        state.SkipWithError("the peers did not start");
        return;
    }
    if (dropArrivals) {
        a.Command("adt_drop 5");
        b.Command("adt_drop 5");
    }
    // Requests are admitted only between copies in a call.
    a.Command("call 127.0.0.2");
    if (b.WaitFor("event asked 127.0.0.1", 10000).empty()) {
        state.SkipWithError("the call was not offered");
        return;
    }
    b.Command("answer 127.0.0.1 accept");
    if (a.WaitFor("event connected 127.0.0.2", 10000).empty() || b.WaitFor("event connected 127.0.0.1", 10000).empty()) {
        state.SkipWithError("the call did not connect");
        return;
    }
    a.Command("adt_offer 7");
    b.Command("adt_want 127.0.0.1");
    int next = 0;
    for (auto _ : state) {
        a.Command("adt_send_n 0 " + std::to_string(kMessages));
        for (int i = 0; i < kMessages; i++, next++) {
            const std::string want = "adt_recv 0 " + std::to_string(next & 0xFFFF) + " msg-" + std::to_string(next);
            const std::string line = b.WaitFor("adt_recv 0 ", 60000);
            if (line != want) {
                state.SkipWithError(("out of order or missing: " + line).c_str());
                return;
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kMessages);
    state.counters["messages_per_s"] =
        benchmark::Counter(double(state.iterations()) * kMessages, benchmark::Counter::kIsRate);
}

// The peers bind the routing port: only inside a namespace of their own, never beside a running copy.
// lossy: the namespace drops 5 % of what crosses it; otherwise the peers drop 5 % of what arrives.
void TransferInNamespace(benchmark::State& state, bool lossy) {
    TestNamespace ns;
    const std::string why = ns.Make(lossy);
    if (!why.empty()) {
        state.SkipWithError(("skipped: " + why).c_str());
        for (auto _ : state) {
        }
        return;
    }
    Transfer(state, ns.Wrapper(), !lossy);
}

}  // namespace

static void BM_OrderedMessagesLossyLoopback(benchmark::State& state) { TransferInNamespace(state, true); }
BENCHMARK(BM_OrderedMessagesLossyLoopback)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

static void BM_OrderedMessagesDroppedArrivals(benchmark::State& state) { TransferInNamespace(state, false); }
BENCHMARK(BM_OrderedMessagesDroppedArrivals)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
