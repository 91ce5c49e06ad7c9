// Incoming-call decision and room membership.
#pragma once
#include <cstdint>

struct CC;
struct cP;

void av_UI_Room_Tick();
// The decision on an incoming call, after connection control answered its Open with OpenAck:
// the message of length bytes came from srcIP:srcPort (network order).
void av_CC_OnOpen(const uint8_t* message, int length, uint32_t srcIP, uint16_t srcPort);
bool av_CC_IsRoomMember(const CC* cc);
void av_UI_Room_MarkChanged();
void av_CC_RoomPasswordRetry();
// Room and conference records as the directory lists them (32 and 60 bytes), or none; the room's
// password as the enter request carries it.
void av_CC_SetRoom(const uint8_t* room, const char* password = nullptr);
// The group being joined with its join password (kept to ask the server for its members again).
void av_CC_SetGroup(const uint8_t* group, const char* password = nullptr);
bool av_CC_GetRoom(uint8_t* copy);
void av_CC_LeaveRoom(const uint8_t* room);
// Enters the listed room (32-byte record), asking for its password when it needs one.
void av_CC_EnterRoom(const uint8_t* room);
// The answer of the room password dialog (none: cancelled); the enter request goes with it.
void av_CC_OnRoomPassword(const char* password);
// The id of the entered room, else 0; the status byte of the enter or leave request under way.
int32_t av_CC_GetGroupId();
uint8_t av_CC_RoomRequestStatus();
// The directory server's answers about rooms and groups: n room member records (36 bytes) of the
// room entered, the room left, and n group member records (48 bytes) of the group whose join
// request is answered (groupId). status is the byte of the request answered (the room request's
// own, or another caller's).
void av_CC_OnRoomMembers(const uint8_t* entries, int n, const uint8_t* status);
void av_CC_OnRoomLeft(const uint8_t* status);
void av_CC_OnGroupMembers(int32_t groupId, const uint8_t* entries, int n);
// Leaving a room (32-byte record): closes the calls that server (network order) introduced and
// those of the room, then clears the room.
void av_CC_CloseRoomCalls(const uint8_t* room, uint32_t serverAddr, uint16_t serverPort);
// Leaving a group (60-byte entry): -1 when none was joined.
int av_CC_LeaveGroup(const uint8_t* group);
void av_UI_Room_InitParticipant(cP* p);
void av_UI_Room_FreeParticipant(cP* p);
// Re-applies the expanded room members' streams.
void av_UI_Room_ApplyStreams();
// Start-up of room membership, which creates the guest list; whether the guest list is shown.
void av_UI_Room_Initialize();
bool av_UI_Room_IsGuestListShown();
// Room membership of the joined conference: entered with its name and listed member count, left,
// the member count (-1 when not in a room), and the guest-list rows' expanded flags.
void av_UI_Room_Enter(const char* name, int n);
void av_UI_Room_Leave();
int av_UI_Room_GetCount();
// The guest list's status text ("Not in room" at start, the conference's name, "Not in a room"
// once left) and the member count the server listed when the conference was entered.
const char* av_UI_Room_StatusText();
int av_UI_Room_ListedCount();
void av_UI_Room_SetEnabled(bool on);
int av_UI_Room_IsSelectedMember(const cP* p);
void av_UI_Room_ToggleMember(cP* p);
// A member's row opened: shows its window with its video, or closes a window already open.
void av_UI_Room_OpenMember(cP* p);
void av_UI_Room_DeselectAll();
void av_UI_Room_SelectAll();
// The guest list's Leave Room: the directory browser leaves the joined group.
void av_UI_Room_LeaveGroup();
// For tests: forgets every room, group and membership.
void av_UI_Room_ResetForTest();
