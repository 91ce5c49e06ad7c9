// User-interface entry points whose windows are not written yet. Each body does nothing (or
// answers that its window is not there); the change that writes a window deletes its bodies here.
#include "calls/bridge.h"
#include "ui/windows.h"

// ---- Windows the main frame opens ----
void ui_Preferences_Run(QWidget*) {}
void ui_SetupWizard_Run(CMainFrame*) {}
// Without the lock's dialog no password can be given: a locked program does not start.
bool ui_ParentalLock_Run() { return false; }
void ui_Help_Finder() {}
void ui_Help_Context(int) {}
