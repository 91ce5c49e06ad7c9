/*
 * Gives milliseconds from the steady clock, or from a replacement function while one is set.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>

namespace {
std::atomic<uint64_t (*)()> g_source{nullptr};
}

uint64_t plat_Clock_Ms64() {
    if (auto* s = g_source.load()) return s();
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Keeps the low 32 bits, so it wraps after about 49.7 days.
uint32_t plat_Clock_Ms() { return static_cast<uint32_t>(plat_Clock_Ms64()); }

void plat_Clock_SetSource(uint64_t (*source)()) { g_source.store(source); }
