// CPU time and wake-ups of an idle headless peer, beside an empty Qt loop with a 10 ms timer: the
// idle hook must let the program sleep between events rather than spin, and the peer adds nothing
// of its own to what the program costs.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <vector>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/idle_cpu.h"

extern char** environ;

static void BM_PeerIdleCpu(benchmark::State& state) {
    for (auto _ : state) {
        int in[2];
        if (pipe(in) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        std::string path = TESSALY_PEER_PATH;
        char ip[] = "127.0.0.9";
        char flagIp[] = "--ip";
        char quiet[] = "--quiet";
        char* argv[] = {path.data(), flagIp, ip, quiet, nullptr};
        // A settings folder of its own, so the run leaves the user's profile alone.
        char dir[] = "/tmp/tessaly-bench-XXXXXX";
        if (!mkdtemp(dir)) {
            state.SkipWithError("mkdtemp");
            return;
        }
        std::vector<std::string> envStore;
        for (char** e = environ; *e; e++)
            if (std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0) envStore.emplace_back(*e);
        envStore.push_back(std::string("XDG_CONFIG_HOME=") + dir);
        std::vector<char*> envp;
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv, envp.data()) != 0) {
            state.SkipWithError("spawn");
            return;
        }
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        usleep(500000);  // start-up
        MeasureIdleBesideEmptyLoop(state, pid, 5);
        close(in[1]);  // end of input: the peer quits
        waitpid(pid, nullptr, 0);
        std::filesystem::remove_all(dir);
    }
}
BENCHMARK(BM_PeerIdleCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
