// The plain functions through which transport, calls and media reach the user interface.
// The windowed program implements them with its windows; tests and the headless peer link
// recording doubles instead. Each answers sensibly while its window does not exist.
#pragma once
#include <cstdint>

// The local address chosen by the main frame's address selection (network order), 0 when none.
uint32_t av_UI_MainFrame_LocalIP();
// The status-bar elapsed-time pane.
void av_UI_MainFrame_UpdateElapsedTime();
// The local video window's status text.
void av_UI_LocalVideo_SetStatus(const char* text);
// The network statistics window: open or not, and its once-a-second refresh.
bool av_UI_NetStats_IsOpen();
void av_UI_NetStats_Refresh();
