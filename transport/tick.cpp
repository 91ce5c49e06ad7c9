#include "transport/tick.h"

#include <cstdio>

#include "calls/connection.h"
#include "calls/directory_browser.h"
#include "calls/directory_client.h"
#include "calls/rooms.h"
#include "calls/session.h"
#include "calls/status.h"
#include "media/audio_capture.h"
#include "media/frame_manager.h"
#include "media/playout.h"
#include "media/recording.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/timer_thread.h"
#include "transport/bandwidth.h"
#include "transport/buckets.h"
#include "transport/datagram.h"
#include "transport/glue.h"
#include "transport/port.h"
#include "ui/bridge.h"

std::atomic<bool> av_App_Closing{false};
CTimerWnd* av_TimerWnd = nullptr;

namespace {

uint32_t g_tickPeriod = 10;
plat_PeriodicTimer* g_timer = nullptr;
std::atomic<bool> g_tickBusy{false};
int g_phase = 0;

uint32_t g_lastHousekeeping = 0;
uint16_t g_slot = 0;
bool g_dirPumpRunning = false;
uint32_t g_lastVideoStatus = 0;
uint32_t g_lastStatsRefresh = 0;
uint32_t g_lastStatusTick = 0;

void DispatchCode(uint32_t code) {
    if (av_TimerWnd) av_TimerWnd->OnTimerEvent(code);
}

// Unsigned difference of the wrapping millisecond clock.
bool MoreThan(uint32_t now, uint32_t since, uint32_t ms) { return static_cast<uint32_t>(now - since) > ms; }

void LocalVideoStatus(uint32_t now) {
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
            g_lastVideoStatus = now;
            break;
        }
    }
}

}  // namespace

int32_t av_Tick_Now() { return static_cast<int32_t>(static_cast<uint32_t>(plat_Clock_Ms64() / 10)); }

CTimerWnd::CTimerWnd() {
    g_tickPeriod = 10;
    av_TimerWnd = this;
    plat_Loop_SetCodeHandler(DispatchCode);
}

CTimerWnd::~CTimerWnd() {
    if (av_TimerWnd == this) {
        plat_Loop_SetCodeHandler(nullptr);
        av_TimerWnd = nullptr;
    }
}

void CTimerWnd::Notify(uint32_t code, bool send) {
    if (av_App_Closing) return;
    if (send)
        plat_Loop_Send(code & 0xFFFF);
    else
        plat_Loop_Post(code & 0xFFFF);
}

void CTimerWnd::OnTimerEvent(uint32_t code) {
    if (av_App_Closing) return;
    g_tickBusy = false;
    switch (code) {
        case av_TimerEvent_Tick:
            av_AU_Receive_Watchdog();
            TickWork();
            av_UI_Dir_Tick();
            break;
        case av_TimerEvent_AudioFrames:
            av_AU_Receive_ProcessFrames();
            break;
        case av_TimerEvent_Playout:
            av_AU_Receive_Schedule();
            break;
        case av_TimerEvent_Captured:
            av_AU_Transmit_ProcessCaptured();
            break;
        default:
            break;
    }
}

void CTimerWnd::TickWork() {
    av_Record_PlaybackTick();
    av_BW_Tick();
    switch (g_phase) {
        case 0:
            av_Net_Deferred_Release();
            g_phase = 1;
            break;
        case 1:
            av_BW_Bucket_Refill();
            g_phase = 2;
            break;
        case 2:
            av_RFP_Timer_Tick();
            g_phase = 3;
            break;
        default:
            if (MoreThan(plat_Clock_Ms(), g_lastHousekeeping, 200)) av_App_Housekeeping();
            g_phase = 0;
            break;
    }
}

void av_Timer_Start() {
    // This platform has no helper timer library: the periodic timer thread drives the tick.
    if (g_timer) return;
    g_tickPeriod = 10;
    g_tickBusy = false;
    g_timer = plat_PeriodicTimer_Start(g_tickPeriod, av_Timer_Callback, nullptr);
}

void av_Timer_Stop() {
    // The timer thread may be waiting for this thread to take its tick: release it before the join.
    plat_Loop_AbandonSends(true);
    plat_PeriodicTimer_Stop(g_timer);
    g_timer = nullptr;
    plat_Loop_AbandonSends(false);
}

void av_Timer_Callback(void*) {
    if (av_App_Closing || g_tickBusy) return;
    g_tickBusy = true;
    if (av_TimerWnd) av_TimerWnd->Notify(av_TimerEvent_Tick, true);
}

void av_App_Housekeeping() {
    const uint32_t now = plat_Clock_Ms();
    g_lastHousekeeping = now;
    av_Record_Idle();
    const uint16_t slot = g_slot;
    g_slot = static_cast<uint16_t>(slot >= 14 ? 0 : slot + 1);
    switch (slot) {
        case 0:
        case 3:
        case 5:
        case 8:
        case 11:
            av_Session_ReceiveTick();
            break;
        case 1:
            av_Session_Tick();
            break;
        case 2:
            av_CC_Tick();
            break;
        case 4:
            if (!g_dirPumpRunning) {
                g_dirPumpRunning = true;
                av_DS_Idle();
                g_dirPumpRunning = false;
            }
            break;
        case 6:
            if (MoreThan(now, g_lastVideoStatus, 1000)) LocalVideoStatus(now);
            break;
        case 7:
            av_UI_Record_Status(true);
            break;
        case 9:
            if (av_UI_NetStats_IsOpen() && MoreThan(now, g_lastStatsRefresh, 1000)) {
                g_lastStatsRefresh = now;
                av_UI_NetStats_Refresh();
            }
            break;
        case 10:
            if (MoreThan(now, g_lastStatusTick, 1000)) {
                g_lastStatusTick = now;
                av_UI_CP_Tick();
                av_UI_Room_Tick();
            }
            av_UI_LocalVideo_DrawLevel();
            break;
        case 12:
            av_VI_Transmit_Tick();
            break;
        case 13:
            av_UI_MainFrame_UpdateElapsedTime();
            break;
        default:
            break;
    }
}

int av_Tick_Phase() { return g_phase; }
int av_App_HousekeepingSlot() { return g_slot; }
