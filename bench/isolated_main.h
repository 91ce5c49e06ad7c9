// The main of a benchmark that binds the routing port or caps rates: it first enters a network
// namespace of its own (tests/support/isolated.sh), where it disturbs nothing else on this host.
#pragma once
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

inline int Bench_IsolatedMain(int argc, char** argv) {
    if (!std::getenv("TESSALY_ISOLATED")) {
        std::string script = TESSALY_ISOLATED_SH;
        std::vector<char*> args = {script.data()};
        for (int i = 0; i < argc; i++) args.push_back(argv[i]);
        args.push_back(nullptr);
        execv(script.c_str(), args.data());
        // Could not: run here, where the port or the cap may be refused and those benchmarks skip.
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
