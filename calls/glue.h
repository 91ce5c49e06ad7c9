// Application glue helpers: identity words, push-to-talk key hook, status helpers.
#pragma once
#include <cstdint>

// After the audio settings change: every connection's wants derived and applied again, then the
// speaker mute applied to incoming audio; and the microphone mute offered, announced and applied.
void av_UI_Remote_RefreshAll();
void av_UI_Local_ApplyMute();
// Housekeeping: redraw the local video window's level meter when that window exists.
void av_UI_LocalVideo_DrawLevel();

// The 64-bit user ID given by the directory server and the user key, each as 8 bytes: the first
// settings word then the second, each in little-endian form.
void av_Settings_InitUserID();
void av_Settings_GetUserID(uint8_t out[8]);
bool av_Settings_SetUserID(const uint8_t id[8]);
void av_Settings_GetUserKey(uint8_t out[8]);
bool av_Settings_SetUserKey(const uint8_t key[8]);
// The key is a credential: when none is stored (zero, or both words unset) a new one is made from
// the operating system's random source and stored. Answers whether a key is stored afterwards.
bool av_Settings_InitUserKey();
int av_Util_Nop(int value);

// "H:MM:SS" from one hour on, else "M:SS".
void av_Time_FormatDuration(int32_t seconds, char* buf, int size);

// The recording status texts of the local video window; without force, at most once a second.
void av_UI_Record_Status(bool force);
void av_UI_Record_StatusNow();

// A key message as the windows pre-translate it. Auto-repeated messages carry repeat, since a held
// key sends repeated key-downs (and, on some systems, key-ups between them).
enum : uint32_t {
    av_WM_KEYDOWN = 0x0100,
    av_WM_KEYUP = 0x0101,
    av_VK_CONTROL = 17,
};
struct av_KeyMessage {
    uint32_t message;
    uint32_t key;
    bool repeat;
};
// Ctrl held is push-to-talk, whichever window has the focus. The message is never consumed.
void av_AU_PTT_OnKey(const av_KeyMessage* msg);
// Talking off, for when the key-up may be lost (activation changes, commands that open windows).
void av_AU_PTT_Release();
