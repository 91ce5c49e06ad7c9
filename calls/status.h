// Per-connection status, controls and chat link.
#pragma once
#include <cstdint>

struct cP;

void av_UI_CP_Tick();
// Connect and disconnect time stamps (time of day in seconds).
void av_UI_CP_MarkConnected(cP* p);
void av_UI_CP_MarkDisconnected(cP* p);
// Builds the call-progress status line from the status code into cP_StatusText.
void av_UI_CP_StatusText(cP* p);
// Builds the status line and shows it when the window is open and not minimised.
void av_UI_CP_RefreshStatus(cP* p);
// The connection menu's connect/disconnect command: closes an active call (a conference member
// only loses its window), otherwise drops the participant.
void av_UI_CP_ConnectToggle(cP* p);
// Send indicators and receive buttons of the participant's window and guest-list row.
void av_UI_CP_ApplySendIndicators(cP* p);
void av_UI_CP_ApplyRecvButtons(cP* p);
// Every window's controls and the chat window's private mark.
void av_UI_CP_RefreshAll();
// Video shown in the window (only while it is open).
void av_UI_CP_MarkWindowShown(cP* p);

// ---- Chat link ----
void av_UI_Chat_Initialize();
// The chat window is shown (attached, text offered) or hidden (text no longer offered).
void av_UI_Chat_Attach();
void av_UI_Chat_Detach();
bool av_UI_Chat_IsAttached();
// Shows the chat send state's text when the state changed.
void av_UI_Chat_SetSendState(int state, const char* text);
// A received line: text is length-prefixed (none: a lost line); isPrivate -1 for a lost line.
void av_UI_Chat_AppendLine(const char* name, const uint8_t* text, int isPrivate, uint32_t colour);
