// CPU time and wake-ups of the idle windowed program, beside an empty Qt loop with a 10 ms timer:
// housekeeping runs when the event queue empties and on the tick, and the program sleeps in between
// rather than spin.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/idle_cpu.h"

static void BM_ProgramIdleCpu(benchmark::State& state) {
    for (auto _ : state) {
        // A settings folder of its own, and a network of its own with one usable address.
        char dir[] = "/tmp/tessaly-bench-XXXXXX";
        if (!mkdtemp(dir)) {
            state.SkipWithError("mkdtemp");
            return;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("XDG_CONFIG_HOME", dir, 1);
            setenv("XDG_RUNTIME_DIR", dir, 1);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            setenv("TESSALY_UNATTENDED", "1", 1);
            unsetenv("TESSALY_LOG");
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            execl(TESSALY_ISOLATED_SH, TESSALY_ISOLATED_SH, "/bin/sh", "-c",
                  "ip addr add 127.0.0.9/8 dev lo && exec \"$0\"", TESSALY_PROGRAM_PATH, nullptr);
            _exit(127);
        }
        if (pid < 0) {
            state.SkipWithError("fork");
            return;
        }
        usleep(2500000);  // start-up (the splash and the first windows)
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            state.SkipWithError("the program ended during start-up");
            std::filesystem::remove_all(dir);
            return;
        }
        MeasureIdleBesideEmptyLoop(state, pid, 5);
        kill(pid, SIGTERM);  // closes the main frame: shutdown in order
        waitpid(pid, nullptr, 0);
        std::filesystem::remove_all(dir);
    }
}
BENCHMARK(BM_ProgramIdleCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
