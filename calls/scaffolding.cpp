// Calls entry points whose modules are not written yet. Each body does nothing; the change that
// writes a module deletes its bodies here.
#include "calls/bookmarks.h"
#include "calls/connection.h"
#include "calls/directory_browser.h"
#include "calls/directory_client.h"
#include "calls/participants.h"
#include "calls/rooms.h"
#include "calls/session.h"
#include "calls/status.h"
#include "platform/host.h"
#include "transport/datagram.h"
#include "transport/log.h"
#include "transport/port.h"
#include "transport/tick.h"
#include "ui/bridge.h"

void av_UI_CP_Tick() {}
void av_UI_Room_Tick() {}
void av_UI_Dir_Tick() {}

// Directory browser: nothing listed, nothing shown.
void av_UI_Dir_SetServerCounts(int16_t, int16_t) {}
void av_UI_Dir_OnServerMessage(int32_t, const char*) {}
void av_UI_Dir_UpdateUserMarks(const uint8_t*) {}
void av_UI_Dir_RejoinNow() {}

// Directory browser: the access mode stays at its start-up value (Caller ID) until the directory
// window can step it; the browser is never connected and lists no bookmarks.
uint16_t av_UI_Dir_AccessMode = 1;
int av_UI_Dir_ConnectionState() { return 0; }
void av_UI_Dir_RefreshBookmarks(bool) {}

// Rooms and conferences: none is ever entered or joined.
bool av_CC_IsRoomMember(const CC*) { return false; }
void av_UI_Room_MarkChanged() {}
void av_CC_RoomPasswordRetry() {}
void av_CC_SetRoom(const uint8_t*) {}
void av_CC_SetGroup(const uint8_t*) {}
bool av_CC_GetRoom(uint8_t*) { return false; }
void av_CC_LeaveRoom(const uint8_t*) {}
void av_CC_OnRoomMembers(const uint8_t*, int, const uint8_t*) {}
void av_CC_OnRoomLeft(const uint8_t*) {}
void av_CC_CloseRoomCalls(const uint8_t*, uint32_t, uint16_t) {}
int av_CC_LeaveGroup(const uint8_t*) { return -1; }
void av_CC_OnGroupMembers(const uint8_t*, int) {}
void av_UI_Room_InitParticipant(cP*) {}
void av_UI_Room_FreeParticipant(cP*) {}

// The incoming-call decision until it is written: what it does for a caller with no introducer and
// no room: a caller already being called is accepted; a caller with a bookmark is screened by it;
// any other caller is asked about (the start-up access mode, Caller ID) and waits for the answer.
void av_CC_OnOpen(const uint8_t* message, int length, uint32_t srcIP, uint16_t srcPort) {
    const uint16_t stream = plat_Net_HostToNet16(av_RFP_kStreamId);
    const int32_t now = av_Tick_Now();
    CC* cc = av_CC_Find(srcIP, stream);
    if (cc) {
        switch (cc->CC_State) {
            case av_CC_kSentOpen:
            case av_CC_kGotOpenAck:
            case av_CC_kSentAccept:
            case av_CC_kConnected:
            case av_CC_kSentHello:
                if (cP* p = cc->CC_Participant) {
                    av_Log_Text(3, "we have already accepted");
                    cc->CC_Resend = av_Tick_Add(now, 150);
                    cc->CC_Expiry = av_Tick_Add(now, 1200);
                    cc->CC_State = av_CC_kSentAccept;
                    av_CC_Send(av_CC_kAccept, cc, 0, 0);
                    av_Session_OpenConnection(p, cc->CC_PeerSource, cc->CC_PeerName, cc->CC_PeerAddr, cc->CC_StreamId);
                }
                return;
            case av_CC_kIncoming:
            case av_CC_kRefused:
                return;
            default:
                break;
        }
    } else {
        cc = av_CC_New(srcIP, stream);
        if (!cc) {
            av_Log_Text(1, "could not get cc to begin connection");
            av_CC_Send(av_CC_kError, nullptr, srcIP, srcPort);
            return;
        }
        av_CC_ReadOptions(cc, message, length);
    }
    cP* p = cc->CC_Participant;
    if (!p) {
        p = av_CP_New();
        if (!p) {
            av_CC_Free(cc);
            av_Log_Text(1, "could not get cP to begin connection");
            av_CC_Send(av_CC_kError, nullptr, srcIP, srcPort);
            return;
        }
        cc->CC_Participant = p;
        p->cP_CC = cc;
    }
    av_Log_Text(3, "new connection request");
    cc->CC_State = av_CC_kIncoming;
    cc->CC_PeerAddr = srcIP;
    cc->CC_StreamId = stream;
    cc->CC_ReplyAddr = srcIP;
    cc->CC_ReplyPort = srcPort;
    cc->CC_Share = cc->CC_ShareMembers = av_CC_ShareConnect;
    cc->CC_PeerReason[0] = 0;
    cc->CC_PeerReasonKind = 0;
    av_CC_SetReason(cc, 0, "");
    av_Session_OpenConnection(p, cc->CC_PeerSource, cc->CC_PeerName, cc->CC_PeerAddr, cc->CC_StreamId);
    av_Bookmark_LinkCall(cc);
    if (!cc->CC_PeerShares) cc->CC_ShareMembers = 0;
    // A caller with a bookmark is screened by its action for the access mode.
    if (av_Bookmark_Node* bm = cc->CC_Bookmark) {
        const uint16_t mode = av_UI_Dir_AccessMode <= 2 ? av_UI_Dir_AccessMode : 1;
        switch (bm->inForce[mode]) {
            case av_Bookmark_kAccept:
                av_CC_Answer(p, av_CC_kAnswerAccept, cc->CC_Share, cc->CC_ShareMembers);
                return;
            case av_Bookmark_kAsk:
                av_UI_Call_Notify(p, bm->name);
                cc->CC_Expiry = av_Tick_Add(now, 7000);
                return;
            case av_Bookmark_kBusy:
                av_CC_Answer(p, av_CC_kAnswerBusy, 0, 0);
                return;
            case av_Bookmark_kBlacklisted:
                av_CC_Answer(p, av_CC_kAnswerBlacklist, 0, 0);
                return;
            default:
                return;
        }
    }
    av_UI_Call_Notify(p, nullptr);
    cc->CC_Expiry = av_Tick_Add(now, 7000);
}


// Per-connection controls: no window shows indicators or buttons yet.
void av_UI_CP_ApplySendIndicators(cP*) {}
void av_UI_CP_ApplyRecvButtons(cP*) {}
void av_UI_CP_RefreshAll() {}
void av_UI_CP_MarkWindowShown(cP*) {}
void av_UI_Room_ApplyStreams() {}

// Start-up and shutdown of the directory browser and rooms.
void av_UI_Dir_Initialize() {}
void av_UI_Dir_Shutdown() {}
void av_UI_Room_Initialize() {}
bool av_UI_Room_IsGuestListShown() { return false; }
