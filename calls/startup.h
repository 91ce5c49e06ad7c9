// The program's start-up and shutdown, in their one order. The windowed program, the headless
// peer, the window tests and the benchmarks all start and stop through here; the windows' own
// steps are handed in and run at their places in the order.
#pragma once
#include <cstdint>

// Windowed steps around the core's; any may be left out (the headless peer has none).
struct av_App_StartSteps {
    // Creates the main frame (with its hidden windows) and chooses the local address; false ends.
    bool (*mainFrame)() = nullptr;
    // Asks for the parental lock's password when the lock is on; false ends the program.
    bool (*parentalLock)() = nullptr;
    // Runs the setup wizard when the first run asks for it.
    void (*setupWizard)() = nullptr;
    // Creates the local video window once capture has started.
    void (*localVideoWindow)() = nullptr;
    // Fills the directory window's mode list once the browser has started.
    void (*directoryModes)() = nullptr;
    // Reopens the chat and directory windows as saved (opens both on the first run).
    void (*reopenWindows)() = nullptr;
    // Last: the call notices' list and the local window's palette.
    void (*finish)() = nullptr;
};

struct av_App_StopSteps {
    // Before anything stops (pictures of the windows, for runs nobody watches).
    void (*beforeStop)() = nullptr;
    // After everything stopped: the window rectangles and open states are saved.
    void (*saveWindows)() = nullptr;
};

// Makes the event loop's target (and a headless application object when none exists yet), then
// starts every subsystem in order. False when a windowed step ended start-up.
bool av_App_Start(int* argc, char** argv, const av_App_StartSteps& steps);
// Shuts every subsystem down in order. closingWaitMs is the wait after the closing flag is set,
// which lets the sound devices' last buffers come back (the program waits a second).
void av_App_Stop(const av_App_StopSteps& steps, uint32_t closingWaitMs = 1000);
// Whether start-up has run (and shutdown has not).
bool av_App_Started();

// Start-up and shutdown steps go to the debug log, so a run can be followed.
void av_App_Step(const char* step);
