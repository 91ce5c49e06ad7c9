// The frame manager's clock on the sending side: grabs paced by the frame rate and the send
// budget, each grabbed (or relayed, or paused) picture coded, packetised and sent, and the
// averaged frame rate the local status shows.
#include "calls/session.h"
#include "calls/settings.h"
#include "media/frame_manager_internal.h"
#include "media/video_capture.h"
#include "media/video_packets.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "transport/tick.h"

namespace {

constexpr int32_t kMinGrabTicks = 3;     // at most one grab every 30 ms
constexpr int32_t kPausedTicks = 50;     // the paused picture every half second
constexpr int kDefaultFps = 20;

av_VI_SendTap g_sendTap = nullptr;

// Ticks between grabs: the capture's frame rate, never faster than one grab every 30 ms. A relayed
// picture goes at the frame rate setting: the camera rests meanwhile, at its paused rate.
int32_t GrabInterval() {
    int fps = g_vi.source ? av_Pref_fps_Get() : av_VI_Capture_GetFrameRate();
    if (fps <= 0) fps = kDefaultFps;
    const int32_t ticks = (100 + fps - 1) / fps;
    return ticks < kMinGrabTicks ? kMinGrabTicks : ticks;
}

bool BudgetAllows() {
    const av_Session_LocalSourceRecord* ls = av_Session_LocalSource;
    return !ls || !ls->live || av_Session_Budget_CanSend();
}

void UpdateRate() {
    const uint32_t now = plat_Clock_Ms();
    av_VI_Transmit& tx = g_vi.tx;
    if (now != tx.lastFrameMs) tx.rate = (1000.0 / double(now - tx.lastFrameMs) + tx.rate) / 2;
    tx.lastFrameMs = now;
}

// The grab after one starting at t: a frame period after the one that was due, so that a step run
// late (a busy machine) does not stretch every period; after a longer hold-up (budget, pause) the
// period starts again from t. Never sooner than 30 ms after t.
int32_t NextGrab(int32_t t, int32_t due) {
    const int32_t interval = GrabInterval();
    const int32_t late = av_Tick_Diff(t, due);
    int32_t next = late >= 0 && late < interval ? av_Tick_Add(due, interval) : av_Tick_Add(t, interval);
    if (av_Tick_Diff(next, t) < kMinGrabTicks) next = av_Tick_Add(t, kMinGrabTicks);
    return next;
}

// Sends the picture being relayed, or grabs a new one (sent once the grab is over).
void StartGrab(int32_t t) {
    av_VI_Transmit& tx = g_vi.tx;
    tx.nextGrab = NextGrab(t, tx.nextGrab);
    plat_Loop_WantFullIdleAt(plat_Clock_Ms64() + uint64_t(av_Tick_Diff(tx.nextGrab, t)) * 10);
    if (g_vi.source) {
        av_VI_Transmit_SendFrame(t);
        tx.frameSent = true;
    } else {
        av_VI_Capture_Grab();
        tx.frameSent = false;
    }
}

}  // namespace

void av_VI_SetSendTap(av_VI_SendTap tap) { g_sendTap = tap; }

void av_VI_Transmit_Tick() {
    if (!g_vi.started || av_App_Closing) return;
    av_VI_Transmit& tx = g_vi.tx;
    const int32_t t = av_Tick_Now();
    if (tx.frameSent && !av_Tick_Reached(t, tx.nextGrab)) {
        // Grabbing (or relaying) at the frame rate needs this step when the next grab is due, not
        // only when a round of housekeeping brings it by.
        if (g_vi.source || (!av_VI_Capture_IsPaused() && av_VI_Capture_IsConnected()))
            plat_Loop_WantFullIdleAt(plat_Clock_Ms64() + uint64_t(av_Tick_Diff(tx.nextGrab, t)) * 10);
        return;
    }
    if (g_vi.source) {
        // A relayed picture goes at the capture's pace whether the camera runs, rests or is absent.
        if (BudgetAllows()) {
            StartGrab(t);
            UpdateRate();
        }
        return;
    }
    if (av_VI_Capture_IsPaused()) {
        if (av_Tick_Reached(t, tx.nextPaused)) {
            tx.nextPaused = av_Tick_Add(t, kPausedTicks);
            av_VI_Transmit_SendFrame(t);
        }
        return;
    }
    if (!av_VI_Capture_IsConnected()) return;
    tx.lastGrabMs = plat_Clock_Ms();
    if (av_VI_Capture_IsIdle() && tx.frameSent && BudgetAllows()) StartGrab(t);
    if (!av_VI_Capture_IsIdle() || tx.frameSent) return;
    av_VI_Transmit_SendFrame(t);
    tx.frameSent = true;
    UpdateRate();
}

void av_VI_Transmit_SendFrame(int32_t captureTick) {
    if (!g_vi.encoderMade) return;
    av_VC_Context* c = &g_vi.encoder;
    if (g_vi.params.colourOn) {
        // A relayed decoder's grey picture is its luma already, and its reference: leave it.
        if (!g_vi.source) av_VC_RGB555ToGrey(c);
        av_VC_EncodeLuma(c);
        av_VC_EncodeColour(c);
    } else {
        av_VC_EncodeLuma(c);
    }
    const av_Session_LocalSourceRecord* ls = av_Session_LocalSource;
    const uint32_t wanted = ls ? ls->offeredBits & ls->requestedBits : 0;
    av_VI_Transmit_Packetize(c, uint32_t(captureTick), wanted);
    av_Session_Budget_MarkLow();
    if (g_sendTap) g_sendTap(c, uint32_t(captureTick), &g_vi.local);
    // The local window shows the coded picture whether or not video started paused.
    av_VI_Frame_Display(&g_vi.local);
}

av_VI_SendState av_VI_Transmit_State() {
    if (!g_vi.started || !g_vi.encoderMade) return av_VI_SendState::Disabled;
    if (av_VI_Capture_IsPaused()) return av_VI_SendState::Paused;
    return av_VI_Capture_IsConnected() ? av_VI_SendState::Running : av_VI_SendState::Disabled;
}

double av_VI_FrameRate() { return g_vi.tx.rate; }
