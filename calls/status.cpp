#include "calls/status.h"

#include <cstdio>
#include <ctime>

#include "calls/connection.h"
#include "calls/participants.h"
#include "calls/session.h"
#include "transport/bandwidth.h"
#include "transport/tick.h"
#include "transport/text.h"
#include "ui/bridge.h"

namespace {

int32_t TimeOfDay() { return static_cast<int32_t>(std::time(nullptr)); }

void SetText(cP* p, const char* text) { av_Str_Copy(p->cP_StatusText, av_CP_kStatusSize, text, av_CP_kStatusSize - 1); }

// The peer's own reason replaces the plain text when it is of the kind that goes with the code.
void SetTextOrReason(cP* p, const char* plain, uint8_t kind) {
    const CC* cc = p->cP_CC;
    if (cc && cc->CC_PeerReasonKind == kind)
        SetText(p, cc->CC_PeerReason);
    else
        SetText(p, plain);
}

}  // namespace

void av_UI_CP_MarkConnected(cP* p) {
    if (!p) return;
    p->cP_ConnectTime = TimeOfDay();
    p->cP_DisconnectTime = 0;
}

void av_UI_CP_MarkDisconnected(cP* p) {
    if (p) p->cP_DisconnectTime = TimeOfDay();
}

void av_UI_CP_StatusText(cP* p) {
    if (!p) return;
    switch (p->cP_Status) {
        case 0: SetText(p, ""); break;
        case 1: {
            av_BW_Meter_Update(&p->cP_Meter);
            char text[av_CP_kStatusSize];
            std::snprintf(text, sizeof text, "  %5.1f kbps  %5.1f fps    ", p->cP_Meter.rate / 10.0,
                          p->cP_Meter.eventRate / 10.0);
            SetText(p, text);
            break;
        }
        case 2: SetText(p, "Looking for host..."); break;
        case 3: SetTextOrReason(p, "Waiting for response...", 3); break;
        case 4: SetText(p, "Host not found"); break;
        case 5: SetText(p, "No answer"); break;
        case 6: SetTextOrReason(p, "Busy now", 1); break;
        case 7: SetTextOrReason(p, "Connected!", 4); break;
        case 8: SetText(p, "Connection timed out"); break;
        case 9: SetTextOrReason(p, "Disconnected", 2); break;
        case 10: SetTextOrReason(p, "Remote error", 5); break;
        default: break;
    }
}

void av_UI_CP_RefreshStatus(cP* p) {
    if (!p) return;
    av_UI_CP_StatusText(p);
    if (!p->cP_WindowOpen || p->cP_Minimised) return;
    av_UI_Video_SetTitle(p);
    av_UI_Video_ShowStatus(p);
}

void av_UI_CP_ConnectToggle(cP* p) {
    if (!p) return;
    if (av_CC_IsActive(p->cP_CC))
        av_CC_CloseForParticipant(p, true);
    else
        av_CC_DropParticipant(p);
}

// ---- Chat link ----

namespace {
bool g_chatAttached = false;
int g_chatStateShown = -1;

void ReapplyEveryone() {
    for (cP* p = av_CP_Head; p; p = p->cP_Next) {
        if (!p->cP_CC) continue;
        av_Session_DeriveWants(p);
        av_Session_ApplyWants(p);
        av_UI_CP_ApplySendIndicators(p);
    }
}
}  // namespace

void av_UI_Chat_Initialize() {
    g_chatAttached = false;
    if (av_Session_LocalSource) av_Session_LocalSource->textOffered = 0;
    av_Session_AnnounceLocal(false);
    av_UI_Chat_Attach();
}

void av_UI_Chat_Attach() {
    g_chatAttached = true;
    g_chatStateShown = -1;
    if (av_Session_LocalSource) av_Session_LocalSource->textOffered = 1;
    av_Session_AnnounceLocal(false);
    ReapplyEveryone();
}

void av_UI_Chat_Detach() {
    if (av_App_Closing) return;
    av_Session_SendChat(nullptr, 0);
    if (av_Session_LocalSource) av_Session_LocalSource->textOffered = 0;
    av_Session_AnnounceLocal(false);
    ReapplyEveryone();
}

bool av_UI_Chat_IsAttached() { return g_chatAttached; }

void av_UI_Chat_SetSendState(int state, const char* text) {
    if (state == g_chatStateShown) return;
    g_chatStateShown = state;
    av_UI_ChatWnd_SetRemoteStatus(text);
}

void av_UI_Chat_AppendLine(const char* name, const uint8_t* text, int isPrivate, uint32_t colour) {
    char line[256];
    if (text)
        av_Str_FromLengthPrefixed(text, line, sizeof line - 1);
    else
        av_Str_Copy(line, sizeof line, "message lost", 255);
    av_UI_ChatWnd_AppendLine(name, line, isPrivate, colour);
}
