// What a running process costs while it sits idle, for the idle benchmarks: its CPU time and how
// often its threads wake, beside an empty Qt loop with a 10 ms timer measured the same way.
#pragma once
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// CPU time of a process's threads so far, in seconds (the scheduler's nanosecond count, so that a
// few seconds of an idle process measure more than a clock tick or two); 0 once it is gone.
inline double CpuSeconds(pid_t pid) {
    double total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream f(task.path() / "schedstat");
        long long ns = 0;
        if (f >> ns) total += static_cast<double>(ns) * 1e-9;
    }
    return total;
}

// How many times the process's threads have gone to sleep so far (each such sleep ends in a
// wake-up): the voluntary context switches of all its threads.
inline long Sleeps(pid_t pid) {
    long total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream f(task.path() / "status");
        for (std::string line; std::getline(f, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
    }
    return total;
}

struct IdleSample {
    double cpuPercent = 0;  // share of one core
    double wakeupsPerSecond = 0;
};

// What the process uses over the next few seconds.
inline IdleSample MeasureIdle(pid_t pid, double seconds) {
    const double cpu0 = CpuSeconds(pid);
    const long sleeps0 = Sleeps(pid);
    usleep(static_cast<useconds_t>(seconds * 1e6));
    IdleSample s;
    s.cpuPercent = 100.0 * (CpuSeconds(pid) - cpu0) / seconds;
    s.wakeupsPerSecond = static_cast<double>(Sleeps(pid) - sleeps0) / seconds;
    return s;
}

inline void ReportIdle(benchmark::State& state, const IdleSample& s) {
    state.counters["idle_cpu_percent"] = s.cpuPercent;
    state.counters["wakeups_per_s"] = s.wakeupsPerSecond;
}

// The yardstick: a process whose Qt event loop has nothing to do but a 10 ms timer.
inline void BM_EmptyQtLoop10ms(benchmark::State& state) {
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            int argc = 1;
            char name[] = "empty-loop";
            char* argv[] = {name, nullptr};
            QCoreApplication app(argc, argv);
            QTimer timer;
            QObject::connect(&timer, &QTimer::timeout, [] {});
            timer.start(10);
            _exit(app.exec());
        }
        if (pid < 0) {
            state.SkipWithError("fork");
            return;
        }
        usleep(500000);
        ReportIdle(state, MeasureIdle(pid, 3.0));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}
