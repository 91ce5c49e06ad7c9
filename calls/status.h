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
// What the status line of a connected participant says while its media cannot be received.
constexpr const char* av_UI_kMediaRefusedText = "Media cannot be received";
// Builds the status line and shows it when the window is open and not minimised.
void av_UI_CP_RefreshStatus(cP* p);
// The connection menu's connect/disconnect command: closes an active call (a conference member
// only loses its window), otherwise drops the participant.
void av_UI_CP_ConnectToggle(cP* p);
// Send indicator states (kinds 0 video, 1 audio, 2 text): 0 not a receiver of our media, 1 the
// peer receives it, 2 it does not, 3 not offered to it. Receive button states (kinds 0 video,
// 1 audio, 2 text, 3 private): 0 unavailable, 1 on, 2 off.
int av_UI_CP_SendIndicatorState(const cP* p, int kind);
int av_UI_CP_RecvButtonState(const cP* p, int kind);
// The window exists, is open, not minimised, and shows its controls.
bool av_UI_CP_HasControls(const cP* p);
// Pushes the indicator (button) states to the participant's window when it shows controls, and
// to its guest-list row when that is expanded.
void av_UI_CP_ApplySendIndicators(cP* p);
void av_UI_CP_ApplyRecvButtons(cP* p);
// A click on a receive button: flips the switch (kinds 0-2) or the private target (3) and applies
// the new wishes. 1 when something changed.
int av_UI_CP_Toggle(cP* p, int kind);
// The connection menu's first item (text, enabled) and whether its members item is enabled.
const char* av_UI_CP_MenuText(const cP* p, bool* enabled);
bool av_UI_CP_MenuEnabled(const cP* p);
// Video mode 1 asks for tier 1 of each wanted layer, 2 tiers 1 and 2, 3 all three.
void av_UI_CP_SetVideoMode(cP* p, int mode);
// Video quality 1 to 3 (the layers wanted); applied at once unless the window is minimised.
void av_UI_CP_SetVideoQuality(cP* p, int value);
// The window's size from its size mode, and the remote picture size that goes with it.
void av_UI_CP_Update(cP* p);
// Shows or hides the window's buttons and indicators.
void av_UI_CP_ToggleControls(cP* p);
// Forgets the refresh schedule (start-up and tests).
void av_UI_CP_ResetTick();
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
// One of the user's lines (length-prefixed) that will not go: a notice under the user's name.
void av_UI_Chat_LineNotSent(const uint8_t* text);
