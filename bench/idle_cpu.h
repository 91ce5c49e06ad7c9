// What a running process costs while it sits idle, for the idle benchmarks: its CPU time and how
// often its threads wake, beside an empty Qt loop with a 10 ms timer measured the same way.
#pragma once
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

// The yardstick: a process whose Qt event loop has nothing to do but a 10 ms timer. Answers its
// pid once it runs, or -1.
inline pid_t StartEmptyQtLoop() {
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
    if (pid > 0) usleep(500000);
    return pid;
}

inline void StopEmptyQtLoop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The process and the yardstick measured over the same one-second windows, so that what else the
// machine does weighs on both alike: the totals of both, and the median of the windows' ratios
// (one busy moment of the machine moves a median of several windows little).
inline void MeasureIdleBeside(benchmark::State& state, pid_t pid, pid_t empty, int windows) {
    std::vector<double> cpuRatios, wakeRatios;
    double cpu = 0, emptyCpu = 0, wakes = 0, emptyWakes = 0;
    for (int i = 0; i < windows; i++) {
        const double c0 = CpuSeconds(pid), e0 = CpuSeconds(empty);
        const long s0 = Sleeps(pid), t0 = Sleeps(empty);
        usleep(1000000);
        const double c = CpuSeconds(pid) - c0, e = CpuSeconds(empty) - e0;
        const double s = static_cast<double>(Sleeps(pid) - s0), t = static_cast<double>(Sleeps(empty) - t0);
        cpu += c, emptyCpu += e, wakes += s, emptyWakes += t;
        if (e > 0) cpuRatios.push_back(c / e);
        if (t > 0) wakeRatios.push_back(s / t);
    }
    const double seconds = windows;
    state.counters["idle_cpu_percent"] = 100.0 * cpu / seconds;
    state.counters["wakeups_per_s"] = wakes / seconds;
    state.counters["empty_loop_cpu_percent"] = 100.0 * emptyCpu / seconds;
    state.counters["empty_loop_wakeups_per_s"] = emptyWakes / seconds;
    state.counters["cpu_ratio"] = Median(cpuRatios);
    state.counters["wakeups_ratio"] = Median(wakeRatios);
}

// The process measured beside an empty loop started for the purpose.
inline void MeasureIdleBesideEmptyLoop(benchmark::State& state, pid_t pid, int windows) {
    const pid_t empty = StartEmptyQtLoop();
    if (empty < 0) {
        state.SkipWithError("fork");
        return;
    }
    MeasureIdleBeside(state, pid, empty, windows);
    StopEmptyQtLoop(empty);
}
