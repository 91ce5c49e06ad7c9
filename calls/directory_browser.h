// Directory browser.
#pragma once
#include <cstdint>

void av_UI_Dir_Tick();
// Recomputes the connected marks of the listed user with that ID (all users for none).
void av_UI_Dir_UpdateUserMarks(const uint8_t* userId);
// The re-join deadline of the joined group becomes now.
void av_UI_Dir_RejoinNow();
// The counts of the last registration or keep-alive reply.
void av_UI_Dir_SetServerCounts(int16_t serverCount, int16_t usersOnline);
// A server message (tag 13) for the group with that id (as received).
void av_UI_Dir_OnServerMessage(int32_t groupId, const char* text);
void av_UI_Dir_Initialize();
void av_UI_Dir_Shutdown();
// The access mode: 0 Auto-accept, 1 Caller ID, 2 Do Not Disturb (1 at every start).
extern uint16_t av_UI_Dir_AccessMode;
// The browser's connection state as it follows the client: 0, 1, or 3 connected.
int av_UI_Dir_ConnectionState();
// The bookmark store changed: in Bookmarks mode the current folder is listed again.
void av_UI_Dir_RefreshBookmarks(bool clearMarks);
// Connection control's room request finished: the room (32-byte record) was entered, or left.
void av_UI_Dir_OnRoomJoined(const uint8_t* room);
void av_UI_Dir_ForgetRoom();
// Leaves the joined group (the guest list's Leave Room).
void av_UI_Dir_LeaveGroup();
// The directory window's commands to the browser; Info asks for the selected group's information
// text, which the password dialog offers when the selection has one.
enum : int { av_UI_Dir_kCommandInfo = 5 };
void av_UI_Dir_Command(int operation);
bool av_UI_Dir_SelectionHasInfo();
