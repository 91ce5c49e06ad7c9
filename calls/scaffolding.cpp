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
#include "calls/bridge.h"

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

// Directory browser: nothing is listed, so there is no room to show as joined or to forget.
void av_UI_Dir_OnRoomJoined(const uint8_t*) {}
void av_UI_Dir_ForgetRoom() {}
// Nothing is joined through the browser, so there is no group to leave.
void av_UI_Dir_LeaveGroup() {}
// Nothing is selected, so there is no information text to fetch.
void av_UI_Dir_Command(int) {}
bool av_UI_Dir_SelectionHasInfo() { return false; }

// Start-up and shutdown of the directory browser and rooms.
void av_UI_Dir_Initialize() {}
void av_UI_Dir_Shutdown() {}
