#include "tests/null_ui/null_ui.h"

#include "ui/bridge.h"

NullUi& NullUi_State() {
    static NullUi state;
    return state;
}

void NullUi_Reset() { NullUi_State() = NullUi{}; }

namespace {
void Record(const char* call) {
    if (NullUi_State().record) NullUi_State().calls.push_back(call);
}
}  // namespace

uint32_t av_UI_MainFrame_LocalIP() { return NullUi_State().localIP; }

void av_UI_MainFrame_UpdateElapsedTime() { Record("UpdateElapsedTime"); }

void av_UI_LocalVideo_SetStatus(const char* text) {
    Record("LocalVideo_SetStatus");
    NullUi_State().lastLocalVideoStatus = text ? text : "";
}

bool av_UI_NetStats_IsOpen() { return NullUi_State().netStatsOpen; }

void av_UI_NetStats_Refresh() { Record("NetStats_Refresh"); }
