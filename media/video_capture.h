// Video capture.
#pragma once

void av_VI_Capture_Initialize();
void av_VI_Capture_Shutdown();
// Pause and resume (only while a driver is connected); whether capture is paused now.
void av_VI_Capture_TogglePause();
bool av_VI_Capture_IsPaused();
// What happens while the program is in the background: 0 capture, 1 pause, 2 disable.
int av_VI_Capture_GetOption();
// The local window's "Paste Image From Clipboard": the still from the system clipboard, with the
// messages a user sees when that is not possible.
void av_VI_Capture_PasteFromClipboard();
