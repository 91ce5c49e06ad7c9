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

// For tests: the tick phase (0..3) and the next housekeeping slot (0..14).
int av_Tick_Phase();
int av_App_HousekeepingSlot();
