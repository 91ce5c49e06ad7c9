/*
 * Runs a callback at fixed steps of the monotonic clock on a thread of its own. Start fills the
 * timer before launching Run, which sleeps until absolute deadlines, so callback time and late
 * wake-ups do not add up as drift. Stop sets an atomic flag, joins the thread and then frees the
 * timer.
 */
#include "platform/timer_thread.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <thread>

struct plat_PeriodicTimer {
    std::thread thread;
    std::atomic<bool> stop{false};
    uint32_t periodMs = 10;
    void (*callback)(void*) = nullptr;
    void* arg = nullptr;
};

namespace {

void AddMs(timespec& t, uint32_t ms) {
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // The carry must be taken before the remainder is cut: 0.7 s plus 1500 ms makes 1200000000 ns,
    // so seconds grow by 1 + 1 and 200000000 ns stay.
    t.tv_sec += ms / 1000 + t.tv_nsec / 1000000000L;
    t.tv_nsec %= 1000000000L;
}

bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

void Run(plat_PeriodicTimer* t) {
    // Real-time priority when the system allows it; otherwise the ordinary one.
    sched_param sp{};
    sp.sched_priority = sched_get_priority_max(SCHED_FIFO);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!t->stop.load()) {
        AddMs(next, t->periodMs);
        // A signal can end the sleep early; the deadline is absolute, so a retry does not lengthen
        // it.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
            if (t->stop.load()) return;
        }
        if (t->stop.load()) return;
        t->callback(t->arg);
        // With a 10 ms period, a deadline at 100 and a callback ending at 125, next moves to 130,
        // steps back to 120, and the loop's first line makes it 130 again.
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Skip the periods that the callback overran rather than firing a burst.
        while (Before(next, now)) AddMs(next, t->periodMs);
        // Step back one period so the next sleep ends on the next boundary after now.
        next.tv_nsec -= static_cast<long>(t->periodMs % 1000) * 1000000L;
        next.tv_sec -= t->periodMs / 1000;
        if (next.tv_nsec < 0) {
            next.tv_nsec += 1000000000L;
            next.tv_sec -= 1;
        }
    }
}

}  // namespace

plat_PeriodicTimer* plat_PeriodicTimer_Start(uint32_t periodMs, void (*callback)(void*), void* arg) {
    if (!callback || periodMs == 0) return nullptr;
    auto* t = new plat_PeriodicTimer;
    t->periodMs = periodMs;
    t->callback = callback;
    t->arg = arg;
    t->thread = std::thread(Run, t);
    return t;
}

void plat_PeriodicTimer_Stop(plat_PeriodicTimer* timer) {
    if (!timer) return;
    timer->stop = true;
    // The sleep is not cut short, so this can take the rest of a period. It must not run inside
    // the callback, as a thread cannot join itself.
    if (timer->thread.joinable()) timer->thread.join();
    delete timer;
}
