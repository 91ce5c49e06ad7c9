/*
 * Keeps what each participant's window, guest-list row and the chat window say in step with the
 * call. Setters change a switch on the cP or on the local source, derive and apply the session's
 * wishes, then work out indicator and button states and push them to the displays. A tick, driven
 * from housekeeping, walks the list at av_CP_Head to rebuild live rate lines and audio meters. The
 * refresh schedule and the chat state are file-level globals, while all else lives in the cP, its
 * CC or the session.
 */
#include "calls/status.h"

#include <cstdio>
#include <ctime>

#include "calls/connection.h"
#include "calls/participants.h"
#include "calls/rooms.h"
#include "calls/session.h"
#include "calls/settings.h"
#include "media/frame_manager.h"
#include "media/playout.h"
#include "media/video_packets.h"
#include "transport/bandwidth.h"
#include "transport/tick.h"
#include "transport/text.h"
#include "calls/bridge.h"

namespace {

int32_t TimeOfDay() { return static_cast<int32_t>(std::time(nullptr)); }

void SetText(cP* p, const char* text) { av_Str_Copy(p->cP_StatusText, av_CP_kStatusSize, text, av_CP_kStatusSize - 1); }

// The peer's own reason replaces the plain text when it is of the kind that goes with the code.
void SetTextOrReason(cP* p, const char* plain, uint8_t kind) {
    // A participant without a connection gets the plain text. With status 6, a reason of kind 1 is
    // shown in its place, while a reason of kind 2 left there is ignored and "Busy now" appears.
    const CC* cc = p->cP_CC;
    if (cc && cc->CC_PeerReasonKind == kind)
        SetText(p, cc->CC_PeerReason);
    else
        SetText(p, plain);
}

}  // namespace

// Clears the disconnect time, so a reconnected participant carries no end stamp from the earlier
// call. Marking the disconnect leaves the connect time alone, so both ends of a finished call stay
// readable.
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
    // The call stands but nothing of the peer's arrives: say so in place of the rates.
    if (p->cP_MediaRefused && (p->cP_Status == 1 || p->cP_Status == 7)) {
        // Returning here skips the switch, so the meter is not updated and a peer's reason for
        // status 7 does not replace this notice.
        SetText(p, av_UI_kMediaRefusedText);
        return;
    }
    switch (p->cP_Status) {
        case 0: SetText(p, ""); break;
        case 1: {
            av_BW_Meter_Update(&p->cP_Meter);
            char text[av_CP_kStatusSize];
            // The meter's figures are in tenths: a rate of 123 prints as " 12.3 kbps". The fixed
            // width of five keeps the columns steady up to 999.9.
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
        // An unknown status leaves the previous text standing.
        default: break;
    }
}

void av_UI_CP_RefreshStatus(cP* p) {
    if (!p) return;
    av_UI_CP_StatusText(p);
    // The text has already been built by now, so cP_StatusText is current even for a closed or
    // minimised window; only the drawing is skipped.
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

// ---- Indicators, buttons, menu and the periodic refresh ----

namespace {
struct StatusModule {
    int32_t nextStatusRefresh = 0;
    int32_t nextActivityRefresh = 0;
    bool started = false;
};
StatusModule g_status;

// With 1000 ticks to ten seconds, this is six seconds and the activity interval half a second.
// Housekeeping calls the tick no more than once a second, so activity is due on each of those
// calls.
constexpr int32_t kStatusRefreshTicks = 600;
constexpr int32_t kActivityRefreshTicks = 50;
constexpr int32_t kRecentAudioTicks = 1000;

// 2 while a talk spurt plays, 1 when audio came within the last ten seconds, else 0.
uint16_t AudioActivity(const cP* p, int32_t now) {
    const av_AU_SourceMeter m = av_AU_Receive_SourceMeter(p);
    if (m.playing) return 2;
    // The arrival time is used only once something has been heard; before that it says nothing
    // about recent audio.
    if (m.heard && av_Tick_Diff(now, m.lastArrival) < kRecentAudioTicks) return 1;
    return 0;
}

bool IsExpandedMember(const cP* p) { return p->cP_RoomMember && p->cP_RoomSelected; }

// The level meters follow the playout; a quiet meter is redrawn only when its state changes.
void RefreshActivity(int32_t now) {
    for (cP* p = av_CP_Head; p; p = p->cP_Next) {
        const uint16_t activity = AudioActivity(p, now);
        // A playing source is redrawn on each pass because its level moves while the state stays
        // 2. For the run 2, 2, 1, 1, 0 only the second 1 is skipped.
        if (activity == p->cP_AudioActivity && activity != 2) continue;
        p->cP_AudioActivity = activity;
        if (av_UI_CP_HasControls(p)) av_UI_Video_SetStats(p);
        if (IsExpandedMember(p)) av_UI_Guests_SetStats(p);
    }
}
}  // namespace

void av_UI_CP_Tick() {
    const int32_t now = av_Tick_Now();
    if (!g_status.started) {
        g_status.started = true;
        // The first status refresh waits a full interval, while activity is made due in this same
        // call.
        g_status.nextStatusRefresh = av_Tick_Add(now, kStatusRefreshTicks);
        g_status.nextActivityRefresh = now;
    }
    // The rate line of a live call is rebuilt on a slow beat so that it stays readable.
    if (av_Tick_Reached(now, g_status.nextStatusRefresh)) {
        // The next beat counts from now and not from the missed deadline, so a late call causes
        // one refresh and no burst of catching up.
        g_status.nextStatusRefresh = av_Tick_Add(now, kStatusRefreshTicks);
        // The link is read after the refresh returns, so nothing called from here may free p.
        for (cP* p = av_CP_Head; p; p = p->cP_Next)
            if (p->cP_Status == 1) av_UI_CP_RefreshStatus(p);
    }
    if (av_Tick_Reached(now, g_status.nextActivityRefresh)) {
        g_status.nextActivityRefresh = av_Tick_Add(now, kActivityRefreshTicks);
        RefreshActivity(now);
    }
}

void av_UI_CP_ResetTick() { g_status = StatusModule{}; }

// The private target narrows audio and text but not video. With B as target, A shows 3 for audio
// and text, yet its video still shows 1 or 2 if video is offered.
int av_UI_CP_SendIndicatorState(const cP* p, int kind) {
    if (!p || !p->cP_Receiver) return 0;
    const av_Session_LocalSourceRecord* ls = av_Session_LocalSource;
    const cP* target = av_Session_PrivateTarget();
    switch (kind) {
        case 0:
            if (!ls || !ls->videoOffered) return 3;
            return p->cP_PeerRecvVideo ? 1 : 2;
        case 1:
            if (ls && ls->audioOffered && (!target || target == p)) return p->cP_PeerRecvAudio ? 1 : 2;
            return 3;
        case 2:
            if (!ls || !ls->textOffered) return 3;
            if (target && target != p) return 3;
            return p->cP_PeerRecvText ? 1 : 2;
        default:
            return 0;
    }
}

int av_UI_CP_RecvButtonState(const cP* p, int kind) {
    if (!p) return 0;
    switch (kind) {
        case 0: return p->cP_RecvVideo ? 1 : 2;
        case 1: return p->cP_RecvAudio ? 1 : 2;
        case 2: return p->cP_RecvText ? 1 : 2;
        case 3:
            // Private talk needs a connection, a peer protocol of at least 3 and a peer that
            // receives our media; protocol 2 gives 0.
            if (!p->cP_CC || p->cP_CC->CC_PeerVersion.protocol <= 2 || !p->cP_Receiver) return 0;
            return av_Session_PrivateTarget() == p ? 1 : 2;
        default: return 0;
    }
}

bool av_UI_CP_HasControls(const cP* p) {
    return p && p->cP_Window && p->cP_WindowOpen && !p->cP_Minimised && !p->cP_HideControls;
}

void av_UI_CP_ApplySendIndicators(cP* p) {
    if (!p) return;
    int states[3];
    // One set of states feeds both the window and the guest-list row, so the two cannot disagree.
    // The array index is the kind.
    for (int k = 0; k < 3; ++k) states[k] = av_UI_CP_SendIndicatorState(p, k);
    if (av_UI_CP_HasControls(p)) av_UI_Video_SetSendIndicators(p, states);
    if (IsExpandedMember(p))
        for (int k = 0; k < 3; ++k) av_UI_Guests_SetSendIndicator(p, k, states[k]);
}

void av_UI_CP_ApplyRecvButtons(cP* p) {
    if (!p) return;
    int states[4];
    for (int k = 0; k < 4; ++k) states[k] = av_UI_CP_RecvButtonState(p, k);
    if (av_UI_CP_HasControls(p)) av_UI_Video_SetRecvButtons(p, states);
    if (IsExpandedMember(p))
        for (int k = 0; k < 4; ++k) av_UI_Guests_SetRecvIndicator(p, k, states[k]);
}

void av_UI_CP_RefreshAll() {
    // The private target decides the private button and the audio and text indicators; guest-list
    // rows were brought up to date by the room's streams.
    for (cP* p = av_CP_Head; p; p = p->cP_Next) {
        if (!av_UI_CP_HasControls(p)) continue;
        int buttons[4], indicators[3];
        for (int k = 0; k < 4; ++k) buttons[k] = av_UI_CP_RecvButtonState(p, k);
        for (int k = 0; k < 3; ++k) indicators[k] = av_UI_CP_SendIndicatorState(p, k);
        av_UI_Video_SetRecvButtons(p, buttons);
        av_UI_Video_SetSendIndicators(p, indicators);
    }
    // Runs even when no participant has visible controls, since the chat window depends on the
    // private target too.
    av_UI_ChatWnd_RefreshStatus();
}

void av_UI_CP_Update(cP* p) {
    if (!p) return;
    av_UI_Video_GetSize(p);
    // The window must be measured first, as the decoder's picture size goes with it. Without a
    // decoder there is nothing to set.
    if (p->cP_Decoder) av_VI_Receive_SetSize(p);
}

void av_UI_CP_MarkWindowShown(cP* p) {
    if (!p || !p->cP_WindowOpen) return;
    p->cP_VideoShown = 1;
    av_UI_CP_Update(p);
    av_UI_Video_Refresh(p);
}

void av_UI_CP_ToggleControls(cP* p) {
    if (!p) return;
    p->cP_HideControls = p->cP_HideControls ? 0 : 1;
    av_UI_CP_Update(p);
    av_UI_Video_Refresh(p);
}

void av_UI_CP_SetVideoQuality(cP* p, int value) {
    if (!p) return;
    p->cP_VideoQuality = static_cast<uint8_t>(value);
    if (!p->cP_Minimised) av_VI_Receive_SetLevel(p);
}

// For kinds 0 to 2 the order matters: flip the switch, redraw the buttons, derive the wishes from
// the switches, then apply them. Applying before deriving would send the old wishes.
int av_UI_CP_Toggle(cP* p, int kind) {
    if (!p) return 0;
    if (kind >= 0 && kind <= 2) {
        uint8_t* sw = kind == 0 ? &p->cP_RecvVideo : kind == 1 ? &p->cP_RecvAudio : &p->cP_RecvText;
        *sw = *sw ? 0 : 1;
        av_UI_CP_ApplyRecvButtons(p);
        if (kind == 0) {
            if (p->cP_RecvVideo) {
                // A closed window is opened with the shown flag already set; an open one that was
                // not showing video is resized and redrawn. Switching video off leaves the window
                // open.
                if (!p->cP_WindowOpen) {
                    p->cP_VideoShown = 1;
                    av_UI_Video_Open(p);
                } else if (!p->cP_VideoShown) {
                    av_UI_CP_MarkWindowShown(p);
                }
            }
            av_Session_DeriveWants(p);
            av_Session_StartVideo(p, false);
        } else {
            // Silence at once: the request that stops the flow takes a round trip.
            if (kind == 1 && !p->cP_RecvAudio) av_AU_Receive_StopSource(p);
            av_Session_DeriveWants(p);
        }
        av_Session_ApplyWants(p);
        return 1;
    }
    if (kind == 3) {
        if (!p->cP_Receiver) return 0;
        // Clicking the current target clears it, and clicking another participant moves the target
        // there.
        if (av_Session_PrivateTarget() == p)
            av_Session_ClearPrivateTarget();
        else
            av_Session_SetPrivateTarget(p);
        // Guest-list rows are updated here, because av_UI_CP_RefreshAll touches only windows.
        av_UI_Room_ApplyStreams();
        av_UI_CP_RefreshAll();
        return 1;
    }
    return 0;
}

// The caller must pass a valid enabled pointer, as it is written on both paths. An inactive
// connection can be restarted only if its peer address is not zero.
const char* av_UI_CP_MenuText(const cP* p, bool* enabled) {
    const CC* cc = p ? p->cP_CC : nullptr;
    const bool playback = av_CC_IsPlayback(cc);
    if (av_CC_IsActive(cc)) {
        *enabled = true;
        if (playback) return "Stop";
        return av_CC_IsRoomMember(cc) ? "Close window" : "Disconnect";
    }
    *enabled = cc && cc->CC_PeerAddr != 0;
    return playback ? "Replay" : "Reconnect";
}

bool av_UI_CP_MenuEnabled(const cP* p) {
    const CC* cc = p ? p->cP_CC : nullptr;
    if (!cc) return false;
    // Tested before activity, so a playback keeps its members item after it has stopped. A live
    // call needs members or a non-empty room name.
    if (av_CC_IsPlayback(cc)) return true;
    if (!av_CC_IsActive(cc)) return false;
    return cc->CC_MemberCount != 0 || cc->CC_PeerRoom[0] != 0;
}

void av_UI_CP_SetVideoMode(cP* p, int mode) {
    if (!p || mode < 1 || mode > 3) return;
    p->cP_VideoMode = static_cast<uint8_t>(mode);
    p->cP_WantTier2 = mode >= 2;
    p->cP_WantTier3 = mode >= 3;
    av_Session_ApplyWants(p);
}

// ---- Chat link ----

namespace {
bool g_chatAttached = false;
// -1 means no state shown yet. Attaching resets it, so the next state is written even if it equals
// the one before.
int g_chatStateShown = -1;

// Called after textOffered changes: the text indicator reads that flag, so it must be set first.
// Participants without a connection are passed over.
void ReapplyEveryone() {
    for (cP* p = av_CP_Head; p; p = p->cP_Next) {
        if (!p->cP_CC) continue;
        av_Session_DeriveWants(p);
        av_Session_ApplyWants(p);
        av_UI_CP_ApplySendIndicators(p);
    }
}
}  // namespace

// Announces twice: first with text withdrawn, then through av_UI_Chat_Attach with text offered.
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
    // Runs while text is still offered; the offer is withdrawn and announced only afterwards.
    av_Session_SendChat(nullptr, 0);
    if (av_Session_LocalSource) av_Session_LocalSource->textOffered = 0;
    av_Session_AnnounceLocal(false);
    ReapplyEveryone();
}

bool av_UI_Chat_IsAttached() { return g_chatAttached; }

void av_UI_Chat_SetSendState(int state, const char* text) {
    // Only the state is compared, so new wording under an unchanged state is not shown.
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

void av_UI_Chat_LineNotSent(const uint8_t* text) {
    static const char kHead[] = "not sent: ";
    char line[sizeof kHead + 255];
    av_Str_Copy(line, sizeof line, kHead, sizeof kHead);
    // The text starts on the head's terminator: the head is 10 characters, so it begins at index
    // 10. With 255 characters and a final terminator that makes 266, exactly the size of line.
    av_Str_FromLengthPrefixed(text, line + sizeof kHead - 1, 255);
    av_UI_ChatWnd_AppendLine(av_Pref_nickname_Get().c_str(), line, -1, 0);
}
