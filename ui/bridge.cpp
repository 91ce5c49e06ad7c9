// The bridge functions whose windows exist: the main frame's, and the questions of whether a
// window is there.
#include "calls/bridge.h"

#include "ui/main_frame.h"
#include "ui/windows.h"

uint32_t av_UI_MainFrame_LocalIP() { return ui_Windows.mainFrame ? ui_Windows.mainFrame->LocalIP() : 0; }

void av_UI_MainFrame_UpdateElapsedTime() {
    if (ui_Windows.mainFrame) ui_Windows.mainFrame->UpdateElapsedTime();
}

void av_UI_MainFrame_SetRunWizard(int flag) {
    if (ui_Windows.mainFrame) ui_Windows.mainFrame->SetRunWizard(flag);
}

bool av_UI_NetStats_IsOpen() { return ui_Windows.netStats != nullptr; }

bool av_UI_LocalVideo_Exists() { return ui_Windows.localVideo != nullptr; }
