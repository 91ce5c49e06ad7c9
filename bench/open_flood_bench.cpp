// A copy in a call while callers it does not take flood it with Opens (one datagram each, no
// handshake), on a disk made slow (every flush 5 ms slower, as on a disk shared with other work):
// how late it answers, how late its partner's chat arrives, how often and how long its event loop
// waited for the disk, how many files the flood leaves and whether the genuine contact log made
// before the flood is all still there. The quiet call (no flood) is the reference, in the same run.
// The callers (second argument): 0 strangers from 200 addresses, their calls waiting for the user;
// 1 one blacklisted caller that follows each Open with a Refuse; 2 strangers from 200 addresses
// let in by the "accept all" access mode.
//
// The suite's short pass floods for 3 s; TESSALY_FLOOD_SECONDS=20 gives the full run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/isolated_main.h"
#include "calls/connection.h"
#include "tests/support/config_home.h"
#include "tests/support/harness.h"
#include "tests/support/open_flood.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kGenuine = 600;
constexpr int kAddresses = 200;
// Only a stall that ends the measurement reaches this.
constexpr uint32_t kStallMs = 120000;

double FloodSeconds() {
    const char* v = std::getenv("TESSALY_FLOOD_SECONDS");
    const double s = v ? std::atof(v) : 0;
    return s > 0 ? s : 3.0;
}

enum Callers { kStrangers = 0, kBlacklisted = 1, kAcceptAll = 2 };

// The event loop's flushes so far and its longest single wait for the file writer since the last asking.
std::pair<double, double> LoopDisk(PeerProcess& p) {
    const std::string line = p.Command("disk_syncs", kStallMs);
    return {std::atof(Test_Field(line, "loop").c_str()), std::atof(Test_Field(line, "loop_wait_ms").c_str())};
}

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void BM_OpenFloodDuringCall(benchmark::State& state) {
    const int perSecond = static_cast<int>(state.range(0));
    const int callers = static_cast<int>(state.range(1));
    const double seconds = FloodSeconds();
    for (auto _ : state) {
        TestDataHome data;
        Flood_WriteGenuineContacts(data.Path(), kGenuine);
        if (callers == kBlacklisted) Flood_WriteBookmark(data.Path(), "Blacklist", "Pest", "127.0.1.1", 3);
        const std::vector<std::string> env = {data.EnvEntry(), "TESSALY_SLOW_SYNC_MS=5"};
        PeerProcess victim("127.0.0.1", {"--quiet"}, env);
        PeerProcess partner("127.0.0.2", {"--quiet"}, {"TESSALY_SLOW_SYNC_MS=5"});
        if (victim.WaitReady().empty() || partner.WaitReady().empty()) {
            state.SkipWithError("peers did not start");
            return;
        }
        if (partner.Command("call 127.0.0.1") != "ok call 127.0.0.1" || victim.WaitFor("event asked 127.0.0.2", 10000).empty() ||
            victim.Command("answer 127.0.0.2 accept") != "ok answer 127.0.0.2 accept" ||
            victim.WaitFor("event connected 127.0.0.2", 10000).empty()) {
            state.SkipWithError("no call");
            return;
        }
        if (!Test_WantsText(partner, victim)) {
            state.SkipWithError("the copy never asked for its partner's text");
            return;
        }
        if (callers == kAcceptAll && victim.Command("access_mode 0") != "ok access_mode 0") {
            state.SkipWithError("no access mode");
            return;
        }
        const double flushesBefore = LoopDisk(victim).first;
        EntryWriteCounter written(data.Path());
        // Each round the partner says a line and the copy is asked for an answer; a line counts as
        // arrived when the copy's output holds it after an answer (the copy prints in order).
        double worstPing = 0, worstChat = 0;
        std::vector<Clock::time_point> said;
        size_t seen = 0;
        const std::string chatPrefix = "event chat 127.0.0.2 ";
        auto look = [&] {
            const std::vector<std::string> arrived = victim.Lines(chatPrefix);
            for (; seen < arrived.size() && seen < said.size(); seen++) worstChat = std::max(worstChat, MsSince(said[seen]));
        };
        {
            OpenFlood flood("127.0.0.1", callers == kBlacklisted ? 1 : kAddresses, perSecond, seconds,
                            callers == kBlacklisted ? uint16_t{av_CC_kRefuse} : uint16_t{0});
            const auto end = Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
            while (Clock::now() < end) {
                said.push_back(Clock::now());
                if (partner.Command("chat line" + std::to_string(said.size() - 1)).rfind("ok chat", 0) != 0) break;
                const auto t = Clock::now();
                const bool answered = victim.Command("ping", kStallMs) == "pong";
                worstPing = std::max(worstPing, MsSince(t));
                if (!answered) break;
                look();
                written.Count();
                usleep(50000);
            }
            flood.Join();
            written.Count();  // keeps the queue of events short
        }
        // The lines still on their way, for as long as the stall bound.
        const auto waitEnd = Clock::now() + std::chrono::milliseconds(kStallMs);
        while (seen < said.size() && Clock::now() < waitEnd) {
            victim.Pump(100);
            look();
        }
        const int rounds = static_cast<int>(said.size());
        state.counters["chat_lost"] = static_cast<double>(said.size() - seen);
        const std::pair<double, double> disk = LoopDisk(victim);
        state.counters["loop_flushes"] = disk.first - flushesBefore;
        state.counters["loop_wait_ms"] = disk.second;
        // What the flood leaves, once the copy has caught up.
        victim.Command("ping", kStallMs);
        const size_t listed = victim.Lines("bookmark ").size();
        victim.Command("bookmarks", kStallMs);
        std::vector<std::string> lines = victim.Lines("bookmark ");
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(listed));
        state.counters["worst_ping_ms"] = worstPing;
        state.counters["chat_late_ms"] = worstChat;
        state.counters["autolog_genuine_kept"] = Flood_GenuineKept(lines);
        // Counted once the count holds still, so that nothing is still on its way to the disk (and
        // before the copy ends, which archives its contact log).
        int files = written.Count();
        for (int i = 0; i < 120; i++) {
            usleep(500000);
            const int now = written.Count();
            if (now == files) break;
            files = now;
        }
        state.counters["files_written"] = files;
        victim.Quit(kStallMs);
        partner.Quit(kStallMs);
        state.counters["rounds"] = rounds;
    }
}
BENCHMARK(BM_OpenFloodDuringCall)
    ->ArgNames({"per_s", "callers"})
    ->Args({0, kStrangers})
    ->Args({200, kStrangers})
    ->Args({100, kBlacklisted})
    ->Args({200, kAcceptAll})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return Bench_IsolatedMain(argc, argv); }
