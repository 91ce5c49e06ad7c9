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

// The idle hook is called at most this many times each time the loop is about to wait, so that
// an idle program sleeps between events instead of spinning a core.
constexpr int plat_kIdleRunsPerWake = 15;
void plat_Loop_SetIdleHandler(plat_IdleHandler handler);
// While a modal dialog or menu runs, the idle hook is not called.
void plat_Loop_SuspendIdle(bool suspended);

// Runs the loop for about ms milliseconds (tests and blocking waits that must still serve events).
void plat_Loop_ProcessFor(uint32_t ms);
// Blocks the loop thread (the original's blocking waits); events wait meanwhile.
void plat_Sleep(uint32_t ms);
