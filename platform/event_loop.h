// The user-interface thread's event loop: event codes posted or sent to it from any thread,
// tasks run on it, and the idle hook that runs while its queue is empty.
#pragma once
#include <cstdint>

// Receives the codes posted or sent to the loop (the tick window's events).
using plat_CodeHandler = void (*)(uint32_t code);
// Runs while the queue is empty; answers true while it wants more idle time.
using plat_IdleHandler = bool (*)();

// Makes the headless application object when none exists yet (the program makes its own).
void plat_Loop_Init(int* argc, char** argv);
int plat_Loop_Run();
void plat_Loop_Quit(int code);
bool plat_Loop_OnLoopThread();

void plat_Loop_SetCodeHandler(plat_CodeHandler handler);
// Any thread; returns at once.
void plat_Loop_Post(uint32_t code);
// Any thread; waits until the loop thread has handled the code. Answers false when the loop
// is gone or stopping (the caller must not wait on a loop that no longer runs).
bool plat_Loop_Send(uint32_t code);
// Any thread: run fn(arg) on the loop thread.
void plat_Loop_PostTask(void (*fn)(void*), void* arg);
// Runs work(arg) on a worker thread of its own, then done(arg) on the loop thread: for blocking
// calls (name look-ups) that must not hold the loop up. work must not touch loop-thread state.
// When the loop ends before done could run, dispose(arg) frees what arg holds instead (on
// whichever thread finds it undelivered).
void plat_Loop_RunInBackground(void (*work)(void*), void (*done)(void*), void* arg, void (*dispose)(void*));

// The idle hook is called at most this many times each time the loop is about to wait after an
// event, and once after a wake that only delivered the tick, so that an idle program sleeps
// between events instead of spinning a core.
constexpr int plat_kIdleRunsPerWake = 15;
void plat_Loop_SetIdleHandler(plat_IdleHandler handler);
// Loop thread: the first wake at or after 'ms' (plat_Clock_Ms64) runs the idle hook a full
// plat_kIdleRunsPerWake times even when it only delivers the tick, for work in the idle hook that
// is due then (a camera's next grab at its frame rate). The earliest time asked for holds.
void plat_Loop_WantFullIdleAt(uint64_t ms);
// While a modal dialog or menu runs, the idle hook is not called.
void plat_Loop_SuspendIdle(bool suspended);
// Called every time a loop of the loop thread is about to wait for events (after the idle hook,
// and in the loops of modal dialogs and menus too): work held back to be done together is done.
void plat_Loop_SetBeforeWait(void (*hook)());

// A periodic timer the loop itself waits on: the callback runs on the loop thread each period, so
// a tick costs the loop one wake-up and no other thread has to hand it over. A period missed while
// the loop was busy is skipped, not made up in a burst. Its wake-up counts as a tick only (the idle
// hook runs once). Start and stop on the loop thread; the callback is not called after the stop.
struct plat_LoopTimer;
plat_LoopTimer* plat_LoopTimer_Start(uint32_t periodMs, void (*callback)(void*), void* arg);
void plat_LoopTimer_Stop(plat_LoopTimer* timer);

// Runs the loop for about ms milliseconds (tests and blocking waits that must still serve events).
void plat_Loop_ProcessFor(uint32_t ms);
// Blocks the loop thread (the original's blocking waits); events wait meanwhile.
void plat_Sleep(uint32_t ms);
