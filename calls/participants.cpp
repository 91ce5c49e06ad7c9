#include "calls/participants.h"

#include <cstring>
#include <ctime>

#include "calls/connection.h"
#include "calls/rooms.h"
#include "calls/session.h"
#include "media/frame_manager.h"
#include "media/playout.h"
#include "media/video_packets.h"
#include "transport/log.h"
#include "transport/port.h"
#include "transport/queue.h"
#include "transport/text.h"
#include "calls/bridge.h"

cP* av_CP_Head = nullptr;
cP* av_CP_Tail = nullptr;

namespace {

av_Pool g_pool;

int32_t TimeOfDay() { return static_cast<int32_t>(std::time(nullptr)); }

void LinkAtHead(cP* p) {
    p->cP_Next = av_CP_Head;
    p->cP_Prev = nullptr;
    if (av_CP_Head)
        av_CP_Head->cP_Prev = p;
    else
        av_CP_Tail = p;
    av_CP_Head = p;
}

// The record whose call ended longest ago, among those that may go: never one whose call is
// active and never one that was not disconnected. With skipDecoders, records holding a video
// decoder are passed over as well.
cP* ChooseVictim(bool skipDecoders) {
    int32_t best = TimeOfDay();
    cP* chosen = nullptr;
    for (cP* p = av_CP_Head; p; p = p->cP_Next) {
        if (p->cP_CC && av_CC_IsActive(p->cP_CC)) continue;
        if (skipDecoders && p->cP_Decoder) continue;
        if (p->cP_DisconnectTime == 0) continue;
        // Strictly earlier replaces, so among equal times the one nearest the head wins.
        if (static_cast<int32_t>(static_cast<uint32_t>(p->cP_DisconnectTime) - static_cast<uint32_t>(best)) < 0) {
            best = p->cP_DisconnectTime;
            chosen = p;
        }
    }
    return chosen;
}

}  // namespace

void av_CP_PoolInitialize() {
    av_Pool_Initialize(&g_pool, sizeof(cP), av_CP_kPoolSize);
    av_CP_Head = av_CP_Tail = nullptr;
}

void av_CP_PoolShutdown() {
    // Records still in use give back the playout state they hold outside the pool.
    for (cP* p = av_CP_Head; p; p = p->cP_Next) {
        av_AU_Receive_FreeSource(p);
        av_VI_Icon_Free(p);
    }
    av_Pool_Dispose(&g_pool);
    av_CP_Head = av_CP_Tail = nullptr;
}

bool av_CP_Evict() {
    cP* victim = ChooseVictim(true);
    if (!victim) victim = ChooseVictim(false);
    if (!victim) return false;
    av_CC_DropParticipant(victim);
    return true;
}

bool av_CP_Available() { return g_pool.head || ChooseVictim(false); }

cP* av_CP_Alloc() {
    auto* p = static_cast<cP*>(av_Pool_Alloc(&g_pool));
    if (!p) {
        if (!av_CP_Evict()) return nullptr;
        p = static_cast<cP*>(av_Pool_Alloc(&g_pool));
        if (!p) return nullptr;
    }
    LinkAtHead(p);
    p->cP_InUse = 1;
    return p;
}

cP* av_CP_New() {
    cP* p = av_CP_Alloc();
    if (p) av_CP_Init(p);
    return p;
}

void av_CP_Init(cP* p) {
    if (!p) return;
    av_Str_Copy(p->cP_Name, av_CP_kNameSize, "Untitled", av_CP_kNameSize);
    p->cP_Decoder = nullptr;
    p->cP_Notice = nullptr;
    p->cP_CC = nullptr;
    p->cP_RecvVideo = p->cP_RecvAudio = p->cP_RecvText = 1;
    p->cP_SizeMode = 2;
    p->cP_Status = 0;
    p->cP_StatusText[0] = 0;
    p->cP_VideoQuality = 2;
    p->cP_VideoMode = 3;
    p->cP_Window = nullptr;
    p->cP_Window2 = nullptr;
    p->cP_WindowOpen = 0;
    p->cP_Minimised = p->cP_VideoShown = p->cP_InfoShown = p->cP_HideControls = 0;
    p->cP_AudioActivity = 0;
    p->cP_MediaRefused = 0;
    p->cP_ShowCaption = 1;
    p->cP_Caption[0] = 24;
    std::memset(p->cP_Caption + 1, ' ', 24);
    // A new participant has not been connected yet, so nothing may evict it before its call ends.
    p->cP_ConnectTime = 0;
    p->cP_DisconnectTime = 0;
    av_AU_Receive_InitSource(p);
    av_UI_Room_InitParticipant(p);
    p->cP_RoomMember = 0;
    p->cP_RoomSelected = 0;
    p->cP_IconWrite = 0;
    p->cP_IconComplete = 0;
}

void av_CP_Delete(cP* p) {
    if (!p) return;
    if (!p->cP_InUse) {
        av_Log_Text(1, "!!Freeing free cP");
        return;
    }
    av_UI_Video_Close(p, true);
    av_Session_Stop(p);
    av_Session_StopReceive(p);
    av_AU_Receive_FreeSource(p);
    av_UI_Room_FreeParticipant(p);
    if (p->cP_Decoder) {
        av_VI_Decoder_Put(p->cP_Decoder);
        p->cP_Decoder = nullptr;
    }
    if (p->cP_Notice) {
        av_UI_Call_DetachParticipant(p->cP_Notice);
        p->cP_Notice = nullptr;
    }
    if (p->cP_CC) {
        av_CC_ForgetParticipant(p->cP_CC, p);
        p->cP_CC = nullptr;
    }
    av_RFP_ForgetOwner(p);
    av_CP_Free(p);
}

void av_CP_Free(cP* p) {
    if (!p) return;
    if (!p->cP_InUse) {
        av_Log_Text(1, "!!Freeing free cP");
        return;
    }
    // A record freed without being deleted must not take its playout state or icon back to the pool.
    av_AU_Receive_FreeSource(p);
    av_VI_Icon_Free(p);
    if (p->cP_Next)
        p->cP_Next->cP_Prev = p->cP_Prev;
    else
        av_CP_Tail = p->cP_Prev;
    if (p->cP_Prev)
        p->cP_Prev->cP_Next = p->cP_Next;
    else
        av_CP_Head = p->cP_Next;
    p->cP_InUse = 0;
    av_Pool_Free(&g_pool, p);
}

int av_CP_CountInUse() {
    int n = 0;
    for (cP* p = av_CP_Head; p; p = p->cP_Next) n++;
    return n;
}
