// Ordered messages per second through the acknowledged data channel between two headless peers on
// loopback with 5 % loss: delivered complete and in order, window, acknowledgements, negative
// acknowledgements and retries included.
//
// The loss comes from the network emulator in a network namespace of the benchmark's own; where
// that cannot be had the first benchmark is skipped, and the second one makes the same loss by
// letting the peers drop 5 % of what arrives.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

bool Run(const std::string& command) {
    const int rc = std::system((command + " >/dev/null 2>&1").c_str());
    return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// A network namespace with loopback up, lossy when asked; deleted again at the end.
struct Namespace {
    std::string name = "tessaly-test-" + std::to_string(getpid());
    bool made = false;
    ~Namespace() {
        if (made) Run("ip netns delete " + name);
    }
    std::string Make(bool lossy) {
        if (geteuid() != 0) return "not running as root: cannot make a network namespace";
        if (!Run("command -v ip") || (lossy && !Run("command -v tc"))) return "the ip and tc commands are missing";
        if (!Run("ip netns add " + name)) return "cannot make a network namespace";
        made = true;
        if (!Run("ip netns exec " + name + " ip link set lo up")) return "cannot bring loopback up";
        if (lossy && !Run("ip netns exec " + name + " tc qdisc add dev lo root netem loss 5% delay 10ms 5ms reorder 10%"))
            return "the network emulator (sch_netem) is missing";
        return "";
    }
};

// A headless peer driven over pipes.
class Peer {
public:
    Peer(const std::string& ip, const std::vector<std::string>& wrapper) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        std::vector<std::string> args = wrapper;
        for (const char* a : {TESSALY_PEER_PATH, "--ip", ip.c_str(), "--quiet"}) args.emplace_back(a);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
        signal(SIGPIPE, SIG_IGN);
    }
    ~Peer() {
        Send("quit");
        if (pid_ > 0) {
            for (int i = 0; i < 100; i++) {
                if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                usleep(20000);
            }
            if (pid_ > 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        close(in_);
        close(out_);
    }
    void Send(const std::string& line) {
        std::string l = line + "\n";
        ssize_t w = write(in_, l.data(), l.size());
        (void)w;
    }
    // Reads lines until one starts with prefix; false on time-out.
    bool WaitFor(const std::string& prefix, int ms, std::string* got = nullptr) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t nl;
            while ((nl = buffer_.find('\n')) != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (line.rfind(prefix, 0) == 0) {
                    if (got) *got = line;
                    return true;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buf[8192];
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) return false;
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }
    bool Started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffer_;
};

constexpr int kMessages = 200;

void Transfer(benchmark::State& state, const std::vector<std::string>& wrapper, bool dropArrivals) {
    Peer a("127.0.0.1", wrapper);
    Peer b("127.0.0.2", wrapper);
    if (!a.Started() || !b.Started() || !a.WaitFor("ready", 10000) || !b.WaitFor("ready", 10000)) {
        state.SkipWithError("the peers did not start");
        return;
    }
    if (dropArrivals) {
        a.Send("adt_drop 5");
        b.Send("adt_drop 5");
    }
    // Requests are admitted only between copies in a call.
    a.Send("call 127.0.0.2");
    if (!b.WaitFor("event asked 127.0.0.1", 10000)) {
        state.SkipWithError("the call was not offered");
        return;
    }
    b.Send("answer 127.0.0.1 accept");
    if (!a.WaitFor("event connected 127.0.0.2", 10000) || !b.WaitFor("event connected 127.0.0.1", 10000)) {
        state.SkipWithError("the call did not connect");
        return;
    }
    a.Send("adt_offer 7");
    b.Send("adt_want 127.0.0.1");
    int next = 0;
    for (auto _ : state) {
        a.Send("adt_send_n 0 " + std::to_string(kMessages));
        for (int i = 0; i < kMessages; i++, next++) {
            std::string line;
            const std::string want = "adt_recv 0 " + std::to_string(next & 0xFFFF) + " msg-" + std::to_string(next);
            if (!b.WaitFor("adt_recv 0 ", 60000, &line) || line != want) {
                state.SkipWithError(("out of order or missing: " + line).c_str());
                return;
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kMessages);
    state.counters["messages_per_s"] =
        benchmark::Counter(double(state.iterations()) * kMessages, benchmark::Counter::kIsRate);
}

}  // namespace

static void BM_OrderedMessagesNetemLoss(benchmark::State& state) {
    Namespace ns;
    const std::string why = ns.Make(true);
    if (!why.empty()) {
        state.SkipWithError(("skipped: " + why).c_str());
        for (auto _ : state) {
        }
        return;
    }
    Transfer(state, {"ip", "netns", "exec", ns.name}, false);
}
BENCHMARK(BM_OrderedMessagesNetemLoss)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

static void BM_OrderedMessagesDroppedArrivals(benchmark::State& state) {
    Namespace ns;
    const bool apart = ns.Make(false).empty();
    Transfer(state, apart ? std::vector<std::string>{"ip", "netns", "exec", ns.name} : std::vector<std::string>{}, true);
}
BENCHMARK(BM_OrderedMessagesDroppedArrivals)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
