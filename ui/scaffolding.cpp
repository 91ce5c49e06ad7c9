// User-interface entry points whose windows are not written yet. Each body does nothing (or
// answers that its window is not there); the change that writes a window deletes its bodies here.
#include "calls/bridge.h"
#include "ui/windows.h"

// ---- Bridge: participant windows, call notices, local video, guest list, chat ----
void av_UI_NetStats_Refresh() {}
void av_UI_Guests_RefreshRow(cP*) {}
void av_UI_Guests_SetRecvIndicator(cP*, int, int) {}
void av_UI_Guests_SetSendIndicator(cP*, int, int) {}
void av_UI_Guests_SetStats(cP*) {}
void av_UI_ShowMOTD(const char*) {}

// ---- Windows the main frame opens ----
QWidget* ui_DirWnd_Create(QWidget*) { return nullptr; }
// Directory window: without it the browser keeps its defaults and 6 rows a page, and nothing is
// drawn, asked or opened.
void av_UI_DirWnd_UpdateModeCombo() {}
void av_UI_DirWnd_Initialize(av_UI_DirDefaults*) {}
void av_UI_DirWnd_UpdatePageRows() {}
void av_UI_DirWnd_RefreshAll() {}
void av_UI_DirWnd_ShowRows() {}
void av_UI_DirWnd_ShowRow(int) {}
void av_UI_DirWnd_SetAccessMode(int) {}
void av_UI_DirWnd_UpdateStatus() {}
void av_UI_DirWnd_UpdateStatusBar() {}
void av_UI_DirWnd_SetButton(int, int) {}
void av_UI_DirWnd_GetSearchText(char* buffer, int size) {
    if (buffer && size > 0) buffer[0] = 0;
}
void av_UI_DirWnd_RestoreSearchText() {}
void av_UI_DirWnd_CreateConference() {}
void av_UI_DirWnd_CreateRoom() {}
void av_UI_Help(int) {}
void av_UI_Message(const char*) {}
void av_UI_Guests_Show() {}
void av_UI_Guests_Hide() {}
void av_UI_TileWindows(int) {}
void ui_Preferences_Run(QWidget*) {}
QWidget* ui_NetStats_Create(QWidget*) { return nullptr; }
void ui_SetupWizard_Run(CMainFrame*) {}
// Without the lock's dialog no password can be given: a locked program does not start.
bool ui_ParentalLock_Run() { return false; }
// Without the selection dialog nothing is picked: the datagram layer looks the address up itself.
bool ui_IPSelect_Dialog(const uint32_t*, int, int*, bool*) { return false; }
void ui_Help_Finder() {}
