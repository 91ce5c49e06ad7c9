// The 10 ms tick and the housekeeping round robin that drive all periodic work.
#pragma once
#include <atomic>
#include <cstdint>

// Event codes delivered to the tick window.
enum av_TimerEvent : uint32_t {
    av_TimerEvent_Tick = 1,
    av_TimerEvent_AudioFrames = 2,
    av_TimerEvent_Playout = 3,
    av_TimerEvent_Captured = 4,
};

// The application's closing flag: set once at shutdown, read from any thread.
extern std::atomic<bool> av_App_Closing;

// The hidden window that receives the tick and the audio threads' events on the user-interface thread.
class CTimerWnd {
public:
    CTimerWnd();
    ~CTimerWnd();
    // Any thread. Ignored while closing; send waits until the event has been handled.
    void Notify(uint32_t code, bool send);
    void OnTimerEvent(uint32_t code);
    void TickWork();
};

// The one tick window, or none.
extern CTimerWnd* av_TimerWnd;

void av_Timer_Start();
void av_Timer_Stop();
void av_Timer_Callback(void* unused);
void av_App_Housekeeping();

// The current tick in 10 ms units. Derived from a 64-bit millisecond count before it is cut to
// 32 bits, so that ticks keep running (and wrapping) however long the program runs.
int32_t av_Tick_Now();

// Tick arithmetic. Ticks wrap, so they are added and compared through unsigned differences, which
// never overflow; every deadline in the program goes through these.
inline int32_t av_Tick_Add(int32_t t, int32_t d) {
    return static_cast<int32_t>(static_cast<uint32_t>(t) + static_cast<uint32_t>(d));
}
// a - b as a signed distance, correct across the wrap while the two are less than 2^31 apart.
inline int32_t av_Tick_Diff(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// Whether 'now' has reached 'deadline'.
inline bool av_Tick_Reached(int32_t now, int32_t deadline) { return av_Tick_Diff(now, deadline) >= 0; }
// Whether a is strictly later than b.
inline bool av_Tick_After(int32_t a, int32_t b) { return av_Tick_Diff(a, b) > 0; }

// For tests: the tick phase (0..3) and the next housekeeping slot (0..14).
int av_Tick_Phase();
int av_App_HousekeepingSlot();
