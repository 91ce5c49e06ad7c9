// Directory browser: the logic behind the directory window. It keeps four browse modes, each a
// stack of listings filled from the directory server (or the bookmark store), runs the directory
// requests one at a time, keeps the user's selection and follows the client's connection status.
// The window draws what the browser holds (read through the views below) and hands every click,
// button and mode choice back here.
#pragma once
#include <cstdint>

// Browse modes.
enum : uint8_t { av_Dir_kModeGroups = 1, av_Dir_kModeBookmarks = 2, av_Dir_kModeRooms = 3, av_Dir_kModeWhitePages = 4 };
// Listing kinds.
enum : uint8_t {
    av_Dir_kUsers = 1,
    av_Dir_kGroups = 2,
    av_Dir_kRooms = 3,
    av_Dir_kFolder = 4,
    av_Dir_kArchive = 5,
};
// Operations of av_UI_Dir_Command; the same numbers index the window's buttons.
enum : int {
    av_UI_Dir_kPageUp = 0,
    av_UI_Dir_kPageDown = 1,
    av_UI_Dir_kRefresh = 2,
    av_UI_Dir_kBack = 3,
    av_UI_Dir_kCommandInfo = 5,
    av_UI_Dir_kConnect = 6,
    av_UI_Dir_kJoinLeave = 7,
    av_UI_Dir_kCreateDelete = 8,
    av_UI_Dir_kResetSearch = 9,
    av_UI_Dir_kSearch = 10,
    av_UI_Dir_kBookmark = 11,
    av_UI_Dir_kAccessMode = 12,
    av_UI_Dir_kHelp = 13,
    av_UI_Dir_kDisplay = 14,
};

// ---- Life and time ----
void av_UI_Dir_Initialize();
void av_UI_Dir_Shutdown();
void av_UI_Dir_Tick();

// ---- From the window ----
void av_UI_Dir_SetMode(int mode);
void av_UI_Dir_Command(int operation);
void av_UI_Dir_OnSelect(int index);
void av_UI_Dir_OnActivate(int index);
// Steps the screening action of the bookmark at index; true when it changed.
bool av_UI_Dir_OnBookmarkRow(int index);
// The Create New Conference dialog's answer.
void av_UI_Dir_CreateRoom(const char* name, const char* password, int maxUsers);
// The Create New Room/Listing dialog ended; it filled the group creation record (an empty name
// when cancelled).
void av_UI_Dir_CreateGroup();
// The Create New Room/Listing dialog's field checks: each cuts (and the title cleans) the text in
// place; 1 when it changed, 2 for an empty title.
int av_UI_Dir_CheckRoomTitle(char* text);
int av_UI_Dir_CheckField24(char* text);
int av_UI_Dir_CheckField20(char* text);
int av_UI_Dir_ClampLimit(int* value, bool room);
// Computes the state of one button and sends it to the window; all of them, then the mode combo.
void av_UI_Dir_UpdateButton(int index);
void av_UI_Dir_UpdateButtons();
void av_UI_Dir_SetPageRows(int rows);
int av_UI_Dir_GetPageRows();

// ---- What the window reads ----
// The client status last seen (0, 1 or 3), the mode, and the status text (empty when idle).
int av_UI_Dir_GetStatus();
int av_UI_Dir_GetMode();
// The request kind running (0 none).
int av_UI_Dir_RunningKind();
void av_UI_Dir_StatusText(char* buffer, int size);
void av_UI_Dir_GetServerCounts(int16_t* usersOnline, int16_t* serverCount);
bool av_UI_Dir_SelectionHasInfo();
// The index of the listed user or group with that id in the current listing, or -1.
int av_UI_Dir_FindUser(const uint8_t userId[8]);
int av_UI_Dir_FindGroup(int32_t id);
// The group creation record that the Create New Room/Listing dialog fills.
struct av_DS_GroupCreate;
av_DS_GroupCreate* av_UI_Dir_CreationRecord();

// The current listing, copied.
struct av_UI_Dir_View {
    uint8_t kind;
    int16_t firstRow;
    uint16_t count;
    int16_t selection;
    char path[256];
    char emptyText[256];
};
bool av_UI_Dir_GetView(av_UI_Dir_View* view);

// One entry of the current listing, copied: the fields its kind has.
struct av_UI_Dir_Row {
    uint8_t kind;
    char name[29];
    char text[29];  // users: information text; groups and bookmarks: comment
    // users
    uint8_t connected, callable, blacklisted;
    // groups (flags in host order) and rooms (bit 0 of flags: a password is needed)
    uint32_t flags;
    uint16_t members;
    uint8_t maxMembers;
    // bookmark folder: a folder, or a bookmark with its online mark, screening action for the
    // current access mode, a call up and its last contact (0 none)
    uint8_t folder, online, screening, inCall;
    int32_t lastContact;
};
bool av_UI_Dir_GetRow(int index, av_UI_Dir_Row* row);

// ---- From connection control, room membership and the bookmark store ----
// Recomputes the connected and blacklisted marks of the listed user with that ID (all for none).
void av_UI_Dir_UpdateUserMarks(const uint8_t* userId);
// The re-join deadline of the joined group becomes now.
void av_UI_Dir_RejoinNow();
// In Bookmarks mode the current folder is listed again.
void av_UI_Dir_RefreshBookmarks(bool clearMarks);
// Connection control's own room request was answered: the room (32-byte record) was entered, or left.
void av_UI_Dir_RoomEntered(const uint8_t* room);
void av_UI_Dir_RoomLeft();
// Room membership asks to leave the joined group.
void av_UI_Dir_LeaveGroup();
// A server message (tag 13) for the group with that id (as received).
void av_UI_Dir_OnServerMessage(int32_t groupId, const char* text);
// The counts of the last registration or keep-alive reply.
void av_UI_Dir_SetServerCounts(int16_t serverCount, int16_t usersOnline);

// The access mode: 0 Auto-accept, 1 Caller ID, 2 Do Not Disturb (the window's default at every
// start). Connection control and the bookmark store read it.
extern uint16_t av_UI_Dir_AccessMode;
