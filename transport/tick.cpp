#include "transport/tick.h"

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "transport/bandwidth.h"
#include "transport/buckets.h"
#include "transport/datagram.h"
#include "transport/log.h"
#include "transport/port.h"
#include "transport/upcalls.h"

std::atomic<bool> av_App_Closing{false};
CTimerWnd* av_TimerWnd = nullptr;

namespace {

uint32_t g_tickPeriod = 10;
plat_LoopTimer* g_timer = nullptr;
std::atomic<bool> g_tickBusy{false};
int g_phase = 0;

uint32_t g_lastHousekeeping = 0;
uint16_t g_slot = 0;
bool g_inTick = false;
bool g_inHousekeeping = false;
struct HousekeepingScope {
    HousekeepingScope() { g_inHousekeeping = true; }
    ~HousekeepingScope() { g_inHousekeeping = false; }
};

void DispatchCode(uint32_t code) {
    if (av_TimerWnd) av_TimerWnd->OnTimerEvent(code);
}

// Unsigned difference of the wrapping millisecond clock.
bool MoreThan(uint32_t now, uint32_t since, uint32_t ms) { return static_cast<uint32_t>(now - since) > ms; }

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
    av_Net_SendBatch batch;  // what the event sends leaves together at its end
    switch (code) {
        case av_TimerEvent_Tick:
            // A dialog run from inside the tick serves events, ticks among them: those are skipped
            // rather than run inside the one still under way.
            if (g_inTick) break;
            g_inTick = true;
            av_Up_Call(av_Upcalls.tickFirst);
            TickWork();
            av_Up_Call(av_Upcalls.tickLast);
            g_inTick = false;
            break;
        case av_TimerEvent_AudioFrames:
        case av_TimerEvent_Playout:
        case av_TimerEvent_Captured:
            av_Up_Call(av_Upcalls.events[code]);
            break;
        default:
            break;
    }
}

void CTimerWnd::TickWork() {
    av_Up_Call(av_Upcalls.tickPlayback);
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
    // This platform has no helper timer library. The loop's own timer drives the tick: a thread
    // handing each tick over would wake twice more per tick than the loop itself, which an idle
    // program on a laptop pays for in battery.
    if (g_timer) return;
    g_tickPeriod = 10;
    g_tickBusy = false;
    g_timer = plat_LoopTimer_Start(g_tickPeriod, av_Timer_Callback, nullptr);
    // Without its timer nothing periodic runs (no releases, refills or routing timers): said
    // so, as a port whose socket cannot be opened is, and nothing is left behind, so a later start
    // tries again.
    if (!g_timer) av_Log_Text(1, "!can't start the tick: no loop timer");
}

void av_Timer_Stop() {
    plat_LoopTimer_Stop(g_timer);
    g_timer = nullptr;
}

void av_Timer_Callback(void*) {
    if (av_App_Closing || g_tickBusy) return;
    g_tickBusy = true;
    if (av_TimerWnd) av_TimerWnd->Notify(av_TimerEvent_Tick, true);
    // The timer runs on the loop thread, so the send was served before it returned, or never will
    // be (a loop that is stopping): either way no tick is left pending to hold the next ones back.
    g_tickBusy = false;
}

void av_App_Housekeeping() {
    // Likewise a dialog run from a slot never has housekeeping run inside it.
    if (g_inHousekeeping) return;
    HousekeepingScope scope;
    av_Net_SendBatch batch;  // what the slot sends leaves together at its end
    g_lastHousekeeping = plat_Clock_Ms();
    av_Up_Call(av_Upcalls.housekeepingFirst);
    const uint16_t slot = g_slot;
    g_slot = static_cast<uint16_t>(slot >= av_Up_kSlots - 1 ? 0 : slot + 1);
    av_Up_Call(av_Upcalls.slots[slot]);
}

int av_Tick_Phase() { return g_phase; }
int av_App_HousekeepingSlot() { return g_slot; }
