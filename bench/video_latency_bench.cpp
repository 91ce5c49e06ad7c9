// Frame latency over loopback: from the capture tick at which a peer grabbed a picture of its
// synthetic camera to the moment the other peer's display callback got the decoded picture, in
// grey and in colour. The capture tick counts 10 ms, so each latency is known to 10 ms; the mean
// over some hundred frames is finer. Both peers run in a network namespace of their own.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/harness.h"
#include "bench/isolated_main.h"

namespace {

std::map<std::string, double> Fields(const std::string& line) {
    std::map<std::string, double> out;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        const auto eq = word.find('=');
        if (eq == std::string::npos) continue;
        try {
            out[word.substr(0, eq)] = std::stod(word.substr(eq + 1));
        } catch (...) {
        }
    }
    return out;
}

// A settings folder with room in the send budget for video.
std::string SettingsHome() {
    char dir[] = "/tmp/tessaly-bench-XXXXXX";
    if (!mkdtemp(dir)) return "";
    std::system((std::string("mkdir -p ") + dir + "/Kelmar").c_str());
    std::ofstream f(std::string(dir) + "/Kelmar/Tessaly.conf");
    f << "[Network]\nSendBWCap=2000\nRecvBWCap=2000\n";
    return dir;
}

}  // namespace

static void BM_FrameLatencyLoopback(benchmark::State& state) {
    const bool colour = state.range(0) != 0;
    const std::string home = SettingsHome();
    for (auto _ : state) {
        PeerProcess a("127.0.0.1", {"--quiet", "--video", "synthetic"}, {"XDG_CONFIG_HOME=" + home});
        PeerProcess b("127.0.0.2", {"--quiet", "--video", "synthetic"}, {"XDG_CONFIG_HOME=" + home});
        if (a.WaitFor("ready", 10000).empty() || b.WaitFor("ready", 10000).empty())
            return state.SkipWithError("the peers did not start");
        a.Command(std::string("video_send_colour ") + (colour ? "1" : "0"));
        a.Command("call 127.0.0.2");
        if (b.WaitFor("event asked 127.0.0.1", 10000).empty()) return state.SkipWithError("the call was not offered");
        b.Command("answer 127.0.0.1 accept");
        if (a.WaitFor("event connected 127.0.0.2", 10000).empty()) return state.SkipWithError("no call");
        // The colour choice holds only once A's announcement offers colour: ask until it does.
        const std::string want = std::string("ok video_colour ") + (colour ? "1" : "0");
        for (int i = 0; i < 100 && b.Command(std::string("video_colour 127.0.0.1 ") + (colour ? "1" : "0")) != want; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Past the start (the route's buckets fill), then measure.
        for (int i = 0; i < 100 && Fields(b.Command("video_last 127.0.0.1"))["count"] < 40; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        b.Command("video_last 127.0.0.1 clear");
        std::this_thread::sleep_for(std::chrono::seconds(10));
        auto f = Fields(b.Command("video_last 127.0.0.1"));
        auto sender = Fields(a.Command("video_state"));
        if (f["latency_n"] < 20) return state.SkipWithError("too few pictures arrived");
        state.counters["latency_ms"] = f["latency_ms"];
        state.counters["latency_max_ms"] = f["latency_max_ms"];
        state.counters["frames"] = f["latency_n"];
        state.counters["sender_fps"] = sender["fps"];
        a.Quit();
        b.Quit();
    }
    std::system(("rm -rf '" + home + "'").c_str());
    state.SetLabel(colour ? "colour" : "grey");
}
BENCHMARK(BM_FrameLatencyLoopback)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) { return Bench_IsolatedMain(argc, argv); }
