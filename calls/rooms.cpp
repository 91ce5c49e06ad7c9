// The decision on an incoming call, the room and conference the user is in, and the membership of
// the joined conference.
#include "calls/rooms.h"

#include <cstdio>
#include <cstring>

#include "calls/bookmarks.h"
#include "calls/connection.h"
#include "calls/directory_browser.h"
#include "calls/directory_client.h"
#include "calls/participants.h"
#include "calls/session.h"
#include "calls/status.h"
#include "media/sounds.h"
#include "media/video_packets.h"
#include "platform/host.h"
#include "transport/bytes.h"
#include "transport/datagram.h"
#include "transport/log.h"
#include "transport/port.h"
#include "transport/tick.h"
#include "calls/bridge.h"

namespace {

constexpr int kRoomRecordSize = 32;
constexpr int kRoomMemberSize = 36;
constexpr int kMaxListed = 64;  // a room reply lists at most 63 members
constexpr uint8_t kWrongPassword = 250;
constexpr int32_t kNoGroup = -1;
constexpr int kGroupPasswordMax = 16;  // as much as a join request carries
// How long a caller that claims our room or group waits unanswered while the server is asked who
// is in it.
constexpr int32_t kMembershipWait = 1200;


struct RoomState {
    uint8_t room[kRoomRecordSize] = {};
    uint8_t entered = 0;
    uint8_t requestStatus = 0;
    uint8_t asking = 0;       // a password dialog is open; its answer comes back by av_CC_OnRoomPassword
    char password[256] = {};  // of the last enter request, for asking the server again
    // The addresses the server listed for the entered room and the joined group: a caller's claim to
    // be in either is believed only for these.
    uint32_t roomMembers[kMaxListed] = {};
    int roomMemberCount = 0;
    av_DS_GroupEntry group = {kNoGroup, 0, 0, 0, 0, {}, {}};
    char groupPassword[kGroupPasswordMax + 1] = {};
    uint8_t groupStatus = 0;  // of a join that asks the server for the group's members again
    uint8_t announced = 0;
    uint32_t groupMembers[kMaxListed] = {};
    int groupMemberCount = 0;
    // Room membership of the joined conference; shown is the guest list's switch.
    uint8_t shown = 0;
    uint8_t recheck = 0;
    uint8_t inRoom = 0;
    int16_t count = -1;
    // What the guest list shows above its rows: the conference's name or "Not in a room", and the
    // member count the server listed.
    char status[24] = "Not in room";
    int16_t listed = 0;
};
RoomState g_rooms;

int32_t RoomId(const uint8_t* room) {
    int32_t id;
    std::memcpy(&id, room, 4);
    return id;
}

uint16_t AccessMode() { return av_UI_Dir_AccessMode <= 2 ? av_UI_Dir_AccessMode : 1; }

bool Listed(const uint32_t* list, int n, uint32_t addr) {
    for (int i = 0; i < n; ++i)
        if (list[i] == addr) return true;
    return false;
}

bool ConferenceJoined() { return g_rooms.group.id != kNoGroup && (g_rooms.group.flags & av_DS_kGroupConference); }

bool FromOwnServer(const CC* cc) {
    const uint32_t addr = av_DS_GetServerAddr();
    return addr != 0 && cc->CC_IntroAddr == addr && cc->CC_IntroPort == av_DS_GetServerPort();
}

// The introducer's own call: connected, at the introducer's address and routing port.
const CC* Introducer(const CC* cc) {
    const CC* in = av_CC_Find(cc->CC_IntroAddr, plat_Net_HostToNet16(av_RFP_kStreamId));
    if (!in || in == cc || in->CC_State != av_CC_kConnected) return nullptr;
    if (in->CC_ReplyPort != cc->CC_IntroPort) return nullptr;
    return in;
}

bool Blacklisted(const CC* cc) {
    if (av_Bookmark_IsBlacklisted(cc->CC_UserId)) return true;
    const av_Bookmark_Node* bm = cc->CC_Bookmark;
    return bm && bm->inForce[AccessMode()] == av_Bookmark_kBlacklisted;
}

void Answer(CC* cc, uint16_t answer) { av_CC_Answer(cc->CC_Participant, answer, cc->CC_Share, cc->CC_ShareMembers); }

void Ask(CC* cc, const char* bookmarkName, int32_t now) {
    av_UI_Call_Notify(cc->CC_Participant, bookmarkName);
    cc->CC_Expiry = av_Tick_Add(now, 7000);
}

void EnterRequest(const char* password) {
    if (password != g_rooms.password) std::snprintf(g_rooms.password, sizeof g_rooms.password, "%s", password);
    g_rooms.requestStatus = av_DS_kPending;
    av_DS_EnterLeaveRoom(g_rooms.room, g_rooms.password, true, &g_rooms.requestStatus);
}

// Calls every listed member but oneself, introduced by the directory server.
void CallMember(uint32_t addr, const uint8_t* nameField, const uint8_t* userId) {
    if (addr == 0 || addr == av_Net_LocalIP) return;
    char name[21];
    std::memcpy(name, nameField, 20);
    name[20] = 0;
    av_CC_Initiate(addr, nullptr, av_DS_GetServerAddr(), av_DS_GetServerPort(), av_CC_ShareConnect,
                   av_CC_ShareConnect, name, nullptr, userId);
}

// A caller that claims the room or group but is not on the server's list yet (it came in after
// us): the call waits while the server lists the members again, and is let in when it is listed.
void AwaitRoomMembers(CC* cc, int32_t now) {
    cc->CC_Expiry = av_Tick_Add(now, kMembershipWait);
    if (g_rooms.requestStatus != av_DS_kPending && !g_rooms.asking) EnterRequest(g_rooms.password);
}

void AwaitGroupMembers(CC* cc, int32_t now) {
    cc->CC_Expiry = av_Tick_Add(now, kMembershipWait);
    if (g_rooms.groupStatus == av_DS_kPending) return;
    av_DS_GroupEntry group = g_rooms.group;
    av_DS_JoinGroup(&group, g_rooms.groupPassword[0] ? g_rooms.groupPassword : nullptr, nullptr, &g_rooms.groupStatus);
}

// Once the server's list is in, a claim to the room or group that it does not bear out is left
// to lapse at the next timer run, as any unanswered call.
void RefuteClaims(int32_t roomId, const uint32_t* listed, int n) {
    const int32_t now = av_Tick_Now();
    for (CC* cc = av_CC_Head; cc; cc = cc->CC_Next)
        if (cc->CC_State == av_CC_kIncoming && cc->CC_RoomId == roomId && !Listed(listed, n, cc->CC_PeerAddr) &&
            cc->CC_Participant && !cc->CC_Participant->cP_Notice && !av_Tick_Reached(now, cc->CC_Expiry))
            cc->CC_Expiry = now;
}

// A listed member: its call waiting for the list is let in without a window; otherwise it is
// called, introduced by the directory server.
void Admit(uint32_t addr, int32_t roomId, const uint8_t* nameField, const uint8_t* userId) {
    if (addr == 0 || addr == av_Net_LocalIP) return;
    CC* cc = av_CC_Find(addr, plat_Net_HostToNet16(av_RFP_kStreamId));
    if (cc && cc->CC_State == av_CC_kIncoming && cc->CC_RoomId == roomId && cc->CC_Participant) {
        Answer(cc, av_CC_kAnswerAcceptQuiet);
        return;
    }
    CallMember(addr, nameField, userId);
}

bool Recompute() {
    bool changed = false;
    int16_t count = 0;
    // Closing a former member's call may delete its record: take the next one first.
    for (cP *p = av_CP_Head, *next; p; p = next) {
        next = p->cP_Next;
        CC* cc = p->cP_CC;
        if (cc && av_CC_IsRoomMember(cc)) {
            ++count;
            if (!p->cP_RoomMember) {
                p->cP_RoomSelected = 1;
                changed = true;
            }
            p->cP_RoomMember = 1;
            continue;
        }
        if (!p->cP_RoomMember) continue;
        // A former member: its call ends unless the user opened its window, which only loses
        // its row. Calls that never belonged to the conference are left alone.
        changed = true;
        p->cP_RoomMember = 0;
        if (!p->cP_WindowOpen) {
            if (cc && av_CC_IsActive(cc)) av_CC_Close(cc, av_CC_kReasonDisconnected);
        } else if (p->cP_GuestRow) {
            av_UI_Room_FreeParticipant(p);
        }
    }
    if (!g_rooms.inRoom) count = -1;
    changed = changed || count != g_rooms.count;
    g_rooms.count = count;
    return changed;
}

}  // namespace

// ---- The decision ----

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
    // Only a bookmark the caller already had applies: a log entry for this call waits for its
    // answer or its time out, and a first contact is decided by the access mode ("Not found").
    av_Bookmark_LinkKnown(cc);

    // Whatever room or introducer a blacklisted caller names, it stays refused.
    if (Blacklisted(cc)) {
        Answer(cc, av_CC_kAnswerBlacklist);
        return;
    }
    // A member of the joined conference, as the server listed it, is let in without a window; one
    // that joined after our list came waits while the server is asked again.
    if (ConferenceJoined() && cc->CC_RoomId == g_rooms.group.id) {
        if (Listed(g_rooms.groupMembers, g_rooms.groupMemberCount, srcIP)) {
            Answer(cc, av_CC_kAnswerAcceptQuiet);
            return;
        }
        AwaitGroupMembers(cc, now);
        return;
    }
    if (cc->CC_IntroAddr != 0) {
        if (FromOwnServer(cc)) {
            // Left unanswered unless in the entered room: the call lapses at the next timer run.
            av_CC_ConnectionsChanged = 1;
            const int32_t roomId = RoomId(g_rooms.room);
            if (roomId == 0 || roomId != cc->CC_RoomId) return;
            if (g_rooms.entered && Listed(g_rooms.roomMembers, g_rooms.roomMemberCount, srcIP)) {
                Answer(cc, av_CC_kAnswerAcceptQuiet);
                return;
            }
            if (g_rooms.entered || g_rooms.requestStatus == av_DS_kPending) AwaitRoomMembers(cc, now);
            return;
        }
        if (const CC* in = Introducer(cc); in && in->CC_Share) {
            cc->CC_Share = 1;
            cc->CC_ShareMembers = (in->CC_ShareMembers && cc->CC_PeerShares) ? 1 : 0;
            Answer(cc, av_CC_kAnswerAccept);
            return;
        }
    }
    if (!cc->CC_PeerShares) cc->CC_ShareMembers = 0;
    const uint16_t mode = AccessMode();
    if (av_Bookmark_Node* bm = cc->CC_Bookmark) {
        switch (bm->inForce[mode]) {
            case av_Bookmark_kAccept:
                av_UI_Sound_Play(av_UI_kSoundIncoming);
                Answer(cc, av_CC_kAnswerAccept);
                return;
            case av_Bookmark_kAsk:
                Ask(cc, bm->name, now);
                return;
            case av_Bookmark_kBusy:
                av_UI_Sound_Play(av_UI_kSoundBannerType);
                Answer(cc, av_CC_kAnswerBusy);
                return;
            default:
                return;
        }
    }
    switch (mode) {
        case 0:
            av_UI_Sound_Play(av_UI_kSoundIncoming);
            Answer(cc, av_CC_kAnswerAccept);
            return;
        case 2:
            av_UI_Sound_Play(av_UI_kSoundBannerType);
            Answer(cc, av_CC_kAnswerBusy);
            return;
        default:
            Ask(cc, nullptr, now);
            return;
    }
}

// ---- Rooms ----

void av_CC_EnterRoom(const uint8_t* room) {
    if (!room || g_rooms.requestStatus == av_DS_kPending || g_rooms.asking) return;
    std::memcpy(g_rooms.room, room, kRoomRecordSize);
    if (room[6] & 1) {
        // The dialog does not hold the loop: its answer comes back through av_CC_OnRoomPassword.
        g_rooms.asking = 1;
        av_UI_DirWnd_AskPassword(av_CC_OnRoomPassword);
        return;
    }
    EnterRequest("");
}

void av_CC_OnRoomPassword(const char* password) {
    if (!g_rooms.asking) return;
    g_rooms.asking = 0;
    if (password) EnterRequest(password);
}

void av_CC_LeaveRoom(const uint8_t* room) {
    if (!room || g_rooms.requestStatus == av_DS_kPending) return;
    g_rooms.asking = 0;  // a password dialog still open enters nothing
    g_rooms.requestStatus = av_DS_kPending;
    av_DS_EnterLeaveRoom(room, nullptr, false, &g_rooms.requestStatus);
}

void av_CC_SetRoom(const uint8_t* room, const char* password) {
    g_rooms.entered = 0;
    g_rooms.roomMemberCount = 0;
    if (room && RoomId(room) != 0) {
        if (room != g_rooms.room) std::memcpy(g_rooms.room, room, kRoomRecordSize);
        // Kept to ask the server for the members again, whoever entered the room.
        if (password != g_rooms.password) std::snprintf(g_rooms.password, sizeof g_rooms.password, "%s", password ? password : "");
        av_CC_SetRoomId(RoomId(room));
        return;
    }
    std::memset(g_rooms.room, 0, 4);
    av_CC_SetRoomId(0);
}

void av_CC_OnRoomMembers(const uint8_t* entries, int n, const uint8_t* status) {
    if (n < 0) n = 0;
    if (n > kMaxListed - 1) n = kMaxListed - 1;
    g_rooms.entered = 1;
    g_rooms.room[4] = static_cast<uint8_t>(n + 1);
    g_rooms.roomMemberCount = 0;
    for (int i = 0; entries && i < n; ++i)
        g_rooms.roomMembers[g_rooms.roomMemberCount++] = av_GetNet32(entries + i * kRoomMemberSize + 4);
    const int32_t id = RoomId(g_rooms.room);
    for (int i = 0; entries && i < n; ++i) {
        const uint8_t* e = entries + i * kRoomMemberSize;
        Admit(av_GetNet32(e + 4), id, e + 16, nullptr);
    }
    RefuteClaims(id, g_rooms.roomMembers, g_rooms.roomMemberCount);
    if (status == &g_rooms.requestStatus) av_UI_Dir_RoomEntered(g_rooms.room);
}

void av_CC_OnRoomLeft(const uint8_t* status) {
    if (status == &g_rooms.requestStatus) av_UI_Dir_RoomLeft();
}

void av_CC_CloseRoomCalls(const uint8_t* room, uint32_t serverAddr, uint16_t serverPort) {
    const int32_t id = room ? RoomId(room) : 0;
    for (CC* cc = av_CC_Head; cc;) {
        CC* next = cc->CC_Next;
        const bool introduced = serverAddr != 0 && serverPort != 0 && cc->CC_IntroAddr == serverAddr &&
                                cc->CC_IntroPort == serverPort;
        if (av_CC_IsActive(cc) && (introduced || (id != 0 && cc->CC_RoomId == id)))
            av_CC_Close(cc, av_CC_kReasonDisconnected);
        cc = next;
    }
    av_CC_SetRoom(nullptr);
}

void av_CC_RoomPasswordRetry() {
    const uint8_t status = g_rooms.requestStatus;
    if (status == av_DS_kDone || status == av_DS_kPending) return;
    g_rooms.requestStatus = av_DS_kDone;
    if (status != kWrongPassword || g_rooms.asking) return;
    // "Incorrect Password!" and the password dialog after it run without holding the timer: the
    // answer comes back through av_CC_OnRoomPassword.
    g_rooms.asking = 1;
    av_UI_DirWnd_AskRetryPassword(av_CC_OnRoomPassword);
}

int32_t av_CC_GetGroupId() { return g_rooms.entered ? RoomId(g_rooms.room) : 0; }

bool av_CC_GetRoom(uint8_t* copy) {
    if (!g_rooms.entered || RoomId(g_rooms.room) == 0) return false;
    if (copy) std::memcpy(copy, g_rooms.room, kRoomRecordSize);
    return true;
}

uint8_t av_CC_RoomRequestStatus() { return g_rooms.requestStatus; }

// ---- Conferences ----

void av_CC_SetGroup(const uint8_t* group, const char* password) {
    if (!group) {
        // Only a group actually left marks the user block; at start-up it keeps 0 (no room).
        if (g_rooms.group.id != kNoGroup || g_rooms.announced) av_CC_SetRoomId(kNoGroup);
        g_rooms.group = RoomState{}.group;
        g_rooms.groupMemberCount = 0;
        g_rooms.groupPassword[0] = 0;
        g_rooms.announced = 0;
        av_UI_Room_Leave();
        return;
    }
    av_DS_GroupEntry entry;
    std::memcpy(&entry, group, sizeof entry);
    if (entry.id != g_rooms.group.id) {
        g_rooms.announced = 0;
        g_rooms.groupMemberCount = 0;
    }
    g_rooms.group = entry;
    // Kept to ask the server for the members again.
    if (password != g_rooms.groupPassword)
        std::snprintf(g_rooms.groupPassword, sizeof g_rooms.groupPassword, "%s", password ? password : "");
}

void av_CC_OnGroupMembers(int32_t groupId, const uint8_t* entries, int n) {
    // A reply to a join of a group that was left since (or of another than the one joined now)
    // enters nothing and calls nobody.
    if (groupId == kNoGroup || groupId != g_rooms.group.id) {
        av_Log_Text(2, "Members of a group not joined, dropped");
        return;
    }
    if (n < 0) n = 0;
    if (n > kMaxListed) n = kMaxListed;
    av_CC_SetRoomId(g_rooms.group.id);
    g_rooms.groupMemberCount = 0;
    for (int i = 0; entries && i < n; ++i)
        g_rooms.groupMembers[g_rooms.groupMemberCount++] = av_GetNet32(entries + i * av_CC_kMemberEntrySize + 4);
    if (g_rooms.group.flags & av_DS_kGroupConference) {
        if (!g_rooms.announced) {
            char name[21] = {};
            std::memcpy(name, g_rooms.group.name, 20);
            av_UI_Room_Enter(name, n);
        }
        for (int i = 0; entries && i < n; ++i) {
            const uint8_t* e = entries + i * av_CC_kMemberEntrySize;
            Admit(av_GetNet32(e + 4), g_rooms.group.id, e + 28, e + 16);
        }
        RefuteClaims(g_rooms.group.id, g_rooms.groupMembers, g_rooms.groupMemberCount);
    }
    g_rooms.announced = 1;
}

int av_CC_LeaveGroup(const uint8_t* group) {
    if (g_rooms.group.id == kNoGroup) return -1;
    const int32_t old = g_rooms.group.id;
    const bool conference = g_rooms.group.flags & av_DS_kGroupConference;
    g_rooms.group.id = kNoGroup;
    if (!group) return 0;
    if (conference) {
        for (CC* cc = av_CC_Head; cc;) {
            CC* next = cc->CC_Next;
            if (av_CC_IsActive(cc) && cc->CC_RoomId == old) av_CC_Close(cc, av_CC_kReasonDisconnected);
            cc = next;
        }
    }
    av_CC_SetRoomId(kNoGroup);
    av_CC_SetGroup(nullptr);
    return 0;
}

bool av_CC_IsRoomMember(const CC* cc) {
    return cc && ConferenceJoined() && av_CC_IsActive(cc) && cc->CC_RoomId != 0 && cc->CC_RoomId == g_rooms.group.id;
}

// ---- Room membership of the joined conference ----

void av_UI_Room_Initialize() {
    g_rooms.shown = 0;
    g_rooms.recheck = 0;
    g_rooms.count = -1;
    g_rooms.inRoom = 0;
    std::snprintf(g_rooms.status, sizeof g_rooms.status, "Not in room");
    g_rooms.listed = 0;
    av_UI_Guests_Initialize();
    av_UI_Guests_SetStatus(g_rooms.status);
}

void av_UI_Room_Tick() {
    if (!g_rooms.recheck) return;
    g_rooms.recheck = 0;
    if (!Recompute()) return;
    av_UI_Sound_Play(av_UI_kSoundClick);
    av_UI_Guests_Layout();
    av_UI_Guests_RefreshAll();
}

void av_UI_Room_Enter(const char* name, int n) {
    g_rooms.inRoom = 1;
    g_rooms.count = 0;
    av_UI_Guests_Show();
    std::snprintf(g_rooms.status, sizeof g_rooms.status, "%s", name ? name : "");
    av_UI_Guests_SetStatus(g_rooms.status);
    g_rooms.listed = static_cast<int16_t>(n);
    av_UI_Guests_SetCount(g_rooms.listed);
}

void av_UI_Room_Leave() {
    g_rooms.inRoom = 0;
    Recompute();
    av_UI_Guests_Layout();
    std::snprintf(g_rooms.status, sizeof g_rooms.status, "Not in a room");
    av_UI_Guests_SetStatus(g_rooms.status);
    av_UI_Guests_RefreshAll();
}

const char* av_UI_Room_StatusText() { return g_rooms.status; }
int av_UI_Room_ListedCount() { return g_rooms.listed; }

void av_UI_Room_MarkChanged() { g_rooms.recheck = 1; }
void av_UI_Room_SetEnabled(bool on) { g_rooms.shown = on ? 1 : 0; }
bool av_UI_Room_IsGuestListShown() { return g_rooms.shown; }
int av_UI_Room_GetCount() { return g_rooms.count; }

int av_UI_Room_IsSelectedMember(const cP* p) {
    if (!p || !g_rooms.shown || !p->cP_RoomMember) return 0;
    return p->cP_RoomSelected ? 1 : 0;
}

void av_UI_Room_InitParticipant(cP* p) {
    p->cP_RoomMember = 0;
    p->cP_RoomSelected = 0;
}

void av_UI_Room_FreeParticipant(cP* p) {
    av_VI_Icon_Free(p);
    if (p->cP_GuestRow) av_UI_Guests_ReleaseRow(p);
}

void av_UI_Room_OpenMember(cP* p) {
    if (!p) return;
    // An open window: the connect/disconnect command, which for a member only closes the window.
    if (p->cP_WindowOpen) {
        av_UI_CP_ConnectToggle(p);
        return;
    }
    p->cP_VideoShown = 1;
    av_UI_Video_Open(p);
    av_Session_DeriveWants(p);
    av_Session_StartVideo(p, false);
    av_Session_ApplyWants(p);
    av_UI_Guests_RefreshImage(p);
}

void av_UI_Room_ToggleMember(cP* p) {
    if (!p) return;
    p->cP_RoomSelected ^= 1;
    av_UI_Guests_Layout();
    av_UI_Guests_RefreshAll();
}

namespace {
// Every member's row expanded or collapsed.
void SelectAll(uint8_t on) {
    for (cP* p = av_CP_Head; p; p = p->cP_Next)
        if (p->cP_RoomMember) p->cP_RoomSelected = on;
    av_UI_Guests_Layout();
    av_UI_Guests_RefreshAll();
}
}  // namespace

void av_UI_Room_DeselectAll() { SelectAll(0); }
void av_UI_Room_SelectAll() { SelectAll(1); }

void av_UI_Room_ApplyStreams() {
    if (!g_rooms.shown) return;
    for (cP* p = av_CP_Head; p; p = p->cP_Next) {
        if (!av_UI_Room_IsSelectedMember(p)) continue;
        av_UI_Guests_SetRecvIndicator(p, 3, av_UI_CP_RecvButtonState(p, 3));
        av_UI_Guests_SetSendIndicator(p, 1, av_UI_CP_SendIndicatorState(p, 1));
        av_UI_Guests_SetSendIndicator(p, 2, av_UI_CP_SendIndicatorState(p, 2));
    }
}

void av_UI_Room_LeaveGroup() { av_UI_Dir_LeaveGroup(); }

void av_UI_Room_ResetForTest() { g_rooms = RoomState{}; }
