// A periodic timer on a thread of its own at the highest priority the system grants.
// The callback runs on that thread; a period missed while the callback was busy is skipped.
#pragma once
#include <cstdint>

struct plat_PeriodicTimer;

plat_PeriodicTimer* plat_PeriodicTimer_Start(uint32_t periodMs, void (*callback)(void*), void* arg);
// Waits for the thread to end; the callback is not called afterwards.
void plat_PeriodicTimer_Stop(plat_PeriodicTimer* timer);
