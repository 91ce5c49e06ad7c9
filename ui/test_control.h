// A control socket for tests that drive the shipped program: it does what a user at the keyboard
// would (a chat line typed, the push-to-talk key) and reports what the windows show. It exists
// only when TESSALY_CONTROL names a socket path; only the program's own user can connect.
//
// One command a line; each answer ends with a line "end":
//   chat TEXT        types TEXT into the chat window's entry and presses Enter
//   key ctrl down|up presses or lets go of the Ctrl key (push-to-talk)
//   type TEXT        types TEXT into the local window (its caption banner)
//   command ID       the main frame's command ID, as its menu item gives it
//   show             "clock HH:MM:SS" (the main frame's clock), one line "participant IP STATE
//                    TEXT" a participant (STATE connected or not), one line "chat LINE" a line of
//                    the chat window, "window TITLE" each other window shown, "netstats LINE"
//                    each line of the network statistics table
#pragma once

// Listens when the environment asks for it (a socket that cannot be made is logged).
void ui_TestControl_Start();
void ui_TestControl_Stop();
