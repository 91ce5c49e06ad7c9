// The CPU time a running process uses while it sits idle, for the idle benchmarks.
#pragma once
#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>

// User and system time of a process so far, in seconds; 0 once it is gone.
inline double CpuSeconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    if (line.empty()) return 0;
    // The name in parentheses may hold spaces: the fields are counted from after it.
    std::istringstream in(line.substr(line.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; i++) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The share of one core, in percent, that the process uses over the next few seconds.
inline double IdleCpuPercent(pid_t pid, double seconds) {
    const double before = CpuSeconds(pid);
    usleep(static_cast<useconds_t>(seconds * 1e6));
    return 100.0 * (CpuSeconds(pid) - before) / seconds;
}
