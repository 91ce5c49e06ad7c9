// User-interface entry points whose windows are not written yet. Each body does nothing (or
// answers that its window is not there); the change that writes a window deletes its bodies here.
#include "ui/bridge.h"
#include "ui/windows.h"

// ---- Bridge: participant windows, call notices, local video, guest list, chat ----
void av_UI_LocalVideo_SetStatus(const char*) {}
void av_UI_NetStats_Refresh() {}
void av_UI_Video_Open(cP*) {}
void av_UI_Video_Close(cP*, bool) {}
void av_UI_Video_SetTitle(cP*) {}
void av_UI_Video_ShowStatus(cP*) {}
bool av_UI_Video_IsMenuOpen(cP*) { return false; }
void av_UI_Video_SetSendIndicators(cP*, const int*) {}
void av_UI_Video_SetRecvButtons(cP*, const int*) {}
void av_UI_LocalVideo_RedrawLevel() {}
void av_UI_LocalVideo_SetTalkIndicator(bool) {}
void av_UI_LocalVideo_SetRecordStats(const char*, const char*, const char*) {}
void av_UI_Video_SetCaption(cP*) {}
void av_UI_Guests_RefreshRow(cP*) {}
void av_UI_Guests_SetRecvIndicator(cP*, int, int) {}
void av_UI_Guests_SetSendIndicator(cP*, int, int) {}
void av_UI_Guests_SetStats(cP*) {}
void av_UI_Video_GetSize(cP*) {}
void av_UI_Video_Refresh(cP*) {}
void av_UI_Video_SetStats(cP*) {}
void av_UI_ShowMOTD(const char*) {}

// ---- Windows the main frame opens ----
void av_UI_LocalVideo_Create() {}
void av_UI_LocalVideo_Show() {}
void av_UI_LocalVideo_Hide() {}
void ui_LocalVideo_OnTalkButton() {}
void ui_LocalVideo_RealizePalette() {}
QWidget* ui_DirWnd_Create(QWidget*) { return nullptr; }
void av_UI_DirWnd_UpdateModeCombo() {}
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
