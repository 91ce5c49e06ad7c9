// Calls entry points whose modules are not written yet. Each body does nothing; the change that
// writes a module deletes its bodies here.
#include "calls/connection.h"
#include "calls/directory_browser.h"
#include "calls/directory_client.h"
#include "calls/rooms.h"
#include "calls/session.h"
#include "calls/status.h"

void av_Session_ReceiveTick() {}
void av_Session_Tick() {}
void av_CC_Tick() {}
void av_DS_Idle() {}
void av_UI_CP_Tick() {}
void av_UI_Room_Tick() {}
void av_UI_Dir_Tick() {}
