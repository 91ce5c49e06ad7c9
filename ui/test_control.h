// A control socket for tests that drive the shipped program: it does what a user at the keyboard
// and mouse would (a chat line typed, the push-to-talk key, a button or a directory row clicked, a
// mode picked, a file named in the next file chooser) and reports what the windows show. It exists
// only when TESSALY_CONTROL names a socket path; only the program's own user can connect.
//
// One command a line; each answer ends with a line "end":
//   chat TEXT        types TEXT into the chat window's entry and presses Enter
//   key ctrl down|up presses or lets go of the Ctrl key (push-to-talk)
//   type TEXT        types TEXT into the local window (its caption banner)
//   command ID       the main frame's command ID, as its menu item gives it
//   click WINDOW ID  clicks the button ID of the shown window titled WINDOW with the mouse;
//                    "Guest List/NAME" clicks it in the guest list's row of NAME
//   row click|double LABEL  clicks or double-clicks the directory window's row labelled LABEL
//   mode ITEM        picks ITEM in the directory window's mode selector
//   file PATH        the next file chooser is answered with PATH (runs nobody watches)
//   snapshot WHEN [TITLE]  saves pictures of the shown windows (those titled TITLE), named with
//                    WHEN (TESSALY_SNAPSHOTS)
//   show             "clock HH:MM:SS" (the main frame's clock), one line "participant IP STATE
//                    TEXT" a participant (STATE connected or not), one line "chat LINE" a line of
//                    the chat window, "window TITLE" each other window shown, "netstats LINE"
//                    each line of the network statistics table; "place X Y W H TITLE" where each
//                    shown window stands on the screen, "picture X Y W H TITLE" where a video
//                    window's picture lies in its pictures and "workspace X Y W H" the main
//                    frame's area for participant windows; "directory mode ITEM", "directory row
//                    LABEL", "directory selected LABEL", "directory access TEXT" and "directory status TEXT" for the
//                    directory window; "guestlist COUNT TITLE" the guest list's panes and one line
//                    "guest NAME LEVEL X Y W H" a row (its level meter, and where its thumbnail
//                    lies in the guest list's pictures); "record ELAPSED KILOBYTES" the local
//                    window's record statistics
#pragma once

// Listens when the environment asks for it (a socket that cannot be made is logged).
void ui_TestControl_Start();
void ui_TestControl_Stop();
