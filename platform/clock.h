// The millisecond clock. Monotonic; the 32-bit form wraps like the original's.
#pragma once
#include <cstdint>

uint64_t plat_Clock_Ms64();
uint32_t plat_Clock_Ms();
// Tests replace the source; nullptr restores the real clock.
void plat_Clock_SetSource(uint64_t (*source)());
