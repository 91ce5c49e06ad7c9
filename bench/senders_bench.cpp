// What one receiving peer costs, and whom it hears and sees, with N senders in calls with it at
// once (each with a synthetic camera and a WAV microphone, all talking). Beside it, in the same
// run, the same receiver with a single sender (N = 1): the cost of one more sender is the difference
// per sender. The short pass runs N = 2; TESSALY_BENCH_SENDERS=all runs N = 1, 2, 5, 10, 15 and 20.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "bench/idle_cpu.h"
#include "bench/isolated_main.h"
#include "tests/support/senders.h"

namespace {

constexpr double kMeasureSeconds = 3.0;

void BM_ReceiverWithSenders(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TestSenders peers(n);
        if (const std::string why = peers.Start(); !why.empty()) {
            state.SkipWithError(why.c_str());
            return;
        }
        // Everyone who can be heard and seen is, before the cost is taken.
        peers.AwaitAll(static_cast<uint32_t>(15000 + 1000 * n));
        const IdleSample s = MeasureIdle(peers.Receiver().Pid(), kMeasureSeconds);
        state.counters["receiver_cpu_pct"] = s.cpuPercent;
        state.counters["senders_heard"] = peers.Heard();
        state.counters["senders_seen"] = peers.Seen();
    }
}

void Sizes(benchmark::internal::Benchmark* b) {
    const char* which = std::getenv("TESSALY_BENCH_SENDERS");
    if (which && std::strcmp(which, "all") == 0) {
        for (int n : {1, 2, 5, 10, 15, 20}) b->Arg(n);
    } else {
        b->Arg(2);
    }
}

}  // namespace

BENCHMARK(BM_ReceiverWithSenders)->Apply(Sizes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) { return Bench_IsolatedMain(argc, argv); }
