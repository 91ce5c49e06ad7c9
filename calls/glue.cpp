/*
 * Connects stored settings and window events to the audio, session and recording code. Changed
 * audio settings are pushed to the participants' connections or to the local source, and the user
 * id and key pass through to the settings store, with unset values replaced by the init functions.
 * Recording figures are formatted for the local video window at a limited rate, which file-level
 * variables keep track of. Push-to-talk turns key messages into the transmit state. Updates of
 * that window are skipped while it does not exist.
 */
#include "calls/glue.h"

#include <cstdio>
#include <cstring>

#include "calls/participants.h"
#include "calls/session.h"
#include "media/audio_capture.h"
#include "media/playout.h"
#include "media/recording.h"
#include "platform/random.h"
#include "transport/log.h"
#include "transport/tick.h"
#include "calls/bridge.h"
#include "calls/settings.h"

namespace {

// The recording status is not refreshed again before this tick (none yet: any time will do).
bool g_recordStamped = false;
int32_t g_recordStamp = 0;
// The elapsed seconds last shown; the first refresh always shows.
uint32_t g_recordShown = 268435455;

// Built byte by byte, so the result does not depend on the machine's byte order. Four bytes of FF
// give -1, the value BothUnset looks for.
int32_t Word(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

bool BothUnset(const uint8_t value[8]) { return Word(value) == -1 && Word(value + 4) == -1; }

bool AllZero(const uint8_t value[8]) {
    for (int i = 0; i < 8; i++)
        if (value[i]) return false;
    return true;
}

}  // namespace

void av_UI_Remote_RefreshAll() {
    if (!av_Session_LocalSource) return;
    for (cP* p = av_CP_Head; p; p = p->cP_Next) {
        // Participants without a connection are skipped. For the others the wants must be derived
        // before they are applied, or the old ones would be applied again.
        if (!p->cP_CC) continue;
        av_Session_DeriveWants(p);
        av_Session_ApplyWants(p);
    }
    av_AU_Receive_SetMute(av_AudioControls.speakerMute != 0);
}

void av_UI_Local_ApplyMute() {
    if (!av_Session_LocalSource) return;
    // The offer is changed before the announcement, so that the announcement is made with the new
    // value in place.
    av_Session_LocalSource->audioOffered = av_AudioControls.micMute ? 0 : 1;
    av_Session_AnnounceLocal(false);
    av_AU_Transmit_SetMute(av_AudioControls.micMute != 0);
}

void av_UI_LocalVideo_DrawLevel() {
    if (av_UI_LocalVideo_Exists()) av_UI_LocalVideo_RedrawLevel();
}

void av_Settings_InitUserID() {
    uint8_t id[8];
    av_Pref_UserID_Get(id);
    // An id counts as unset when both words are -1; any other stored value is kept.
    if (!BothUnset(id)) return;
    const uint8_t none[8] = {};
    av_Pref_UserID_Set(none);
}

void av_Settings_GetUserID(uint8_t out[8]) { av_Pref_UserID_Get(out); }
bool av_Settings_SetUserID(const uint8_t id[8]) { return av_Pref_UserID_Set(id); }
void av_Settings_GetUserKey(uint8_t out[8]) { av_Pref_UserIDPasswd_Get(out); }
bool av_Settings_SetUserKey(const uint8_t key[8]) { return av_Pref_UserIDPasswd_Set(key); }

bool av_Settings_InitUserKey() {
    uint8_t key[8];
    av_Pref_UserIDPasswd_Get(key);
    if (!AllZero(key) && !BothUnset(key)) return true;
    // A fresh key must not look like "no key" itself; the retries are for that chance only.
    bool made = false;
    for (int tries = 0; tries < 4 && !made; tries++)
        made = plat_Random_Bytes(key, sizeof key) && !AllZero(key) && !BothUnset(key);
    // After four failed tries nothing is stored, so the settings stay as they were and a later
    // call can try again.
    if (!made) {
        av_Log_Text(2, "!!av_Settings_InitUserKey: no random source, no user key made");
        return false;
    }
    const bool stored = av_Pref_UserIDPasswd_Set(key);
    std::memset(key, 0, sizeof key);
    return stored;
}

int av_Util_Nop(int value) { return value; }

void av_Time_FormatDuration(int32_t seconds, char* buf, int size) {
    if (!buf || size <= 0) return;
    if (seconds < 0) seconds = 0;
    // 3725 seconds give 1, 2 and 5, written "1:02:05"; 125 seconds give "2:05". Negative input is
    // shown as "0:00", and a text too long for the buffer is cut and still terminated.
    const int32_t hours = seconds / 3600;
    const int32_t minutes = seconds / 60 % 60;
    const int32_t secs = seconds % 60;
    if (hours > 0)
        std::snprintf(buf, static_cast<size_t>(size), "%d:%.2d:%.2d", hours, minutes, secs);
    else
        std::snprintf(buf, static_cast<size_t>(size), "%d:%.2d", seconds / 60, secs);
}

void av_UI_Record_Status(bool force) {
    if (!av_UI_LocalVideo_Exists()) return;
    const int32_t now = av_Tick_Now();
    // force lifts the time limit alone; the test for unchanged seconds below still applies.
    if (!force && g_recordStamped && !av_Tick_Reached(now, g_recordStamp)) return;
    g_recordStamped = true;
    // Stamped before the elapsed time is compared, so a refresh that finds nothing new also waits
    // 100 ticks before the next look.
    g_recordStamp = av_Tick_Add(now, 100);
    const uint32_t elapsed = av_Record_ElapsedSeconds();
    if (elapsed == g_recordShown) return;
    g_recordShown = elapsed;

    char elapsedText[32], sizeText[32], downloadText[32];
    // Without the cap a larger count could turn negative in the cast and be shown as "0:00".
    av_Time_FormatDuration(static_cast<int32_t>(elapsed > INT32_MAX ? INT32_MAX : elapsed), elapsedText,
                           sizeof elapsedText);
    const uint32_t kilobytes = av_Record_BytesWritten() / 1024;
    std::snprintf(sizeText, sizeof sizeText, "%u", kilobytes);
    // The time a 28 kbit/s link needs for what was recorded.
    const uint64_t seconds28k = static_cast<uint64_t>(kilobytes) * 8 / 28;
    // For 1024 kilobytes this is 8192 / 28 = 292 seconds, shown as "4:52".
    av_Time_FormatDuration(static_cast<int32_t>(seconds28k), downloadText, sizeof downloadText);
    av_UI_LocalVideo_SetRecordStats(elapsedText, sizeText, downloadText);
}

void av_UI_Record_StatusNow() { av_UI_Record_Status(true); }

void av_AU_PTT_OnKey(const av_KeyMessage* msg) {
    // Repeats of a held key change nothing: reacting to them would make talking flicker.
    if (!msg || msg->key != av_VK_CONTROL || msg->repeat) return;
    // Other messages for this key match neither branch and leave the talk state alone.
    if (msg->message == av_WM_KEYDOWN) {
        av_AU_Transmit_SetTalk(true);
        if (av_UI_LocalVideo_Exists()) av_UI_LocalVideo_SetTalkIndicator(true);
    } else if (msg->message == av_WM_KEYUP) {
        av_AU_Transmit_SetTalk(false);
        if (av_UI_LocalVideo_Exists()) av_UI_LocalVideo_SetTalkIndicator(false);
    }
}

void av_AU_PTT_Release() {
    av_AU_Transmit_SetTalk(false);
    if (av_UI_LocalVideo_Exists()) av_UI_LocalVideo_SetTalkIndicator(false);
}
