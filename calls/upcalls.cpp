#include "calls/upcalls.h"

#include <cstdio>

#include "calls/connection.h"
#include "calls/directory_browser.h"
#include "calls/directory_client.h"
#include "calls/glue.h"
#include "calls/rooms.h"
#include "calls/session.h"
#include "calls/status.h"
#include "media/audio_capture.h"
#include "media/frame_manager.h"
#include "media/playout.h"
#include "media/recording.h"
#include "platform/clock.h"
#include "transport/port.h"
#include "transport/tick.h"
#include "transport/upcalls.h"
#include "calls/bridge.h"

namespace {

// What the slots with their own pace remember between runs (milliseconds of the wrapping clock).
struct SlotState {
    bool dirPumpRunning = false;
    uint32_t lastVideoStatus = 0;
    uint32_t lastStatsRefresh = 0;
    uint32_t lastStatusTick = 0;
};
SlotState g_slots;

bool MoreThan(uint32_t now, uint32_t since, uint32_t ms) { return static_cast<uint32_t>(now - since) > ms; }

// Slot 4. The pump may run a modal prompt, whose loop runs housekeeping again: never re-enter it.
void DirectoryPump() {
    if (g_slots.dirPumpRunning) return;
    g_slots.dirPumpRunning = true;
    av_DS_Idle();
    g_slots.dirPumpRunning = false;
}

// Slot 6: the frame rate once more than a second after it was last shown; the other texts each run.
void LocalVideoStatus() {
    const uint32_t now = plat_Clock_Ms();
    if (!MoreThan(now, g_slots.lastVideoStatus, 1000)) return;
    switch (av_VI_Transmit_State()) {
        case av_VI_SendState::Disabled:
            av_UI_LocalVideo_SetStatus(" Video Disabled");
            break;
        case av_VI_SendState::Paused:
            av_UI_LocalVideo_SetStatus(" Video (Paused)");
            break;
        case av_VI_SendState::Running: {
            char text[64];
            std::snprintf(text, sizeof text, " Video      %5.2f  fps      ", av_VI_FrameRate());
            av_UI_LocalVideo_SetStatus(text);
            g_slots.lastVideoStatus = now;
            break;
        }
    }
}

// Slot 9: the network statistics window, once a second while it is open.
void NetStatsRefresh() {
    const uint32_t now = plat_Clock_Ms();
    if (!av_UI_NetStats_IsOpen() || !MoreThan(now, g_slots.lastStatsRefresh, 1000)) return;
    g_slots.lastStatsRefresh = now;
    av_UI_NetStats_Refresh();
}

// Slot 10: connection status and rooms once a second, the level meter every time.
void StatusAndLevel() {
    const uint32_t now = plat_Clock_Ms();
    if (MoreThan(now, g_slots.lastStatusTick, 1000)) {
        g_slots.lastStatusTick = now;
        av_UI_CP_Tick();
        av_UI_Room_Tick();
    }
    av_UI_LocalVideo_DrawLevel();
}

}  // namespace

void av_App_RegisterUpcalls() {
    av_Transport_Upcalls up;

    // A tick: playout watchdog, media-file playback, [bandwidth tick and phase], directory browser.
    up.tickFirst = av_AU_Receive_Watchdog;
    up.tickPlayback = av_Record_PlaybackTick;
    up.tickLast = av_UI_Dir_Tick;
    up.events[av_TimerEvent_AudioFrames] = av_AU_Receive_ProcessFrames;
    up.events[av_TimerEvent_Playout] = av_AU_Receive_Schedule;
    up.events[av_TimerEvent_Captured] = av_AU_Transmit_ProcessCaptured;

    // Housekeeping: the recorder's and player's idle turn, then one slot.
    up.housekeepingFirst = av_Record_Idle;
    for (int slot : {0, 3, 5, 8, 11}) up.slots[slot] = av_Session_ReceiveTick;
    up.slots[1] = av_Session_Tick;
    up.slots[2] = av_CC_Tick;
    up.slots[4] = DirectoryPump;
    up.slots[6] = LocalVideoStatus;
    up.slots[7] = av_UI_Record_StatusNow;
    up.slots[9] = NetStatsRefresh;
    up.slots[10] = StatusAndLevel;
    up.slots[12] = av_VI_Transmit_Tick;
    up.slots[13] = av_UI_MainFrame_UpdateElapsedTime;
    // Slot 14 only starts the count again.

    up.chosenLocalIP = av_UI_MainFrame_LocalIP;
    up.afterReceive = av_Session_ReceiveTick;
    up.receivePending = av_Session_ReceivePending;
    // Media and connection control both reach the session's packet entry.
    up.deliver[av_RFP_kClassMedia] = av_Session_OnAudioPacket;
    up.deliver[av_RFP_kClassControl] = av_Session_OnAudioPacket;
    up.tossStale = av_Session_TossStale;
    up.isCallPeer = av_CC_HasCallWith;
    up.isCallSource = av_CC_HasCallFromSource;
    up.newLocalSession = av_Session_NewSourceSession;
    up.capturePacket = av_Record_CapturePacket;
    up.sentMedia = av_Record_QueuePacket;
    av_Upcalls = up;
}
