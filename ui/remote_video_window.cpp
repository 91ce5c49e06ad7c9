/*
 * Runs the video windows of remote participants and turns their buttons and context menu into
 * actions on calls, rooms, receive settings and pictures. A participant points to its window
 * through cP_Window, while the window finds its participant by searching the list from av_CP_Head
 * each time, so a participant that has gone is simply not found. The av_UI_Video functions update
 * a window from participant state and do nothing when there is none. Decoded frames arrive through
 * a display hook that matches them by decoder context. While a menu or guarded command runs,
 * menuOpen_ holds back deletion, and closePending_ remembers the close for later.
 */
#include "ui/remote_video_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <cstdio>
#include <cstring>
#include <string>

#include "calls/bookmarks.h"
#include "calls/connection.h"
#include "calls/directory_client.h"
#include "calls/participants.h"
#include "calls/rooms.h"
#include "calls/session.h"
#include "calls/status.h"
#include "media/frame_manager.h"
#include "media/playout.h"
#include "media/sounds.h"
#include "media/video_frame.h"
#include "media/video_packets.h"
#include "platform/host.h"
#include "platform/prompts.h"
#include "transport/datagram.h"
#include "transport/text.h"
#include "transport/tick.h"
#include "transport/timestamp.h"
#include "calls/bridge.h"
#include "ui/app.h"
#include "ui/local_video_window.h"
#include "ui/main_frame.h"
#include "ui/tiler.h"
#include "calls/settings.h"
#include "ui/text.h"
#include "ui/windows.h"

// When set, OnRButtonDown hands the finished menu to this function instead of showing it. The
// returned number is used as the chosen command id, with 0 for no choice.
std::function<int(QMenu&)> CRemoteVideo::menuRunner;

namespace {

// Accepts null and gives null, so callers need to test only the window before using the
// participant.
CRemoteVideo* WindowOf(const cP* p) { return p ? p->cP_Window : nullptr; }

// A peer's text from a field of fieldBytes bytes.
QString PeerText(const char* text, int fieldBytes) { return ui_Text_Decode(text, fieldBytes); }

// The window shows size mode 'mode'; the participant remembers it unless it is stamp mode, so
// that leaving stamp mode goes back to the size it had.
void SetMode(cP* p, CRemoteVideo* w, int mode) {
    // Mode 1 is stamp mode. Callers switch cP_Minimised before they come here, because
    // av_UI_Video_GetSize below looks at that flag first when it stores the picture size.
    if (mode != 1) p->cP_SizeMode = uint16_t(mode);
    w->SetSizeMode(mode);
    av_UI_Video_GetSize(p);
}

// The buffer starts as an empty string, so the label stands alone if no time is written into it.
QString TimeText(const char* label, int32_t t) {
    char text[48] = "";
    av_Time_FormatTimeOfDay(text, sizeof text, t);
    return QString(label) + QString::fromLatin1(text);
}

}  // namespace

// ---- The window ----

CRemoteVideo::CRemoteVideo() {
    // Clicking a remote window never takes the activation from the window that has it.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlag(Qt::WindowDoesNotAcceptFocus);
}

CRemoteVideo::~CRemoteVideo() {
    // A participant still naming this window forgets it.
    if (cP* p = Participant()) {
        // WindowOf would otherwise go on handing out a pointer to a deleted window.
        p->cP_Window = nullptr;
        p->cP_WindowOpen = 0;
    }
}

// Searches the list anew on each call. The result should not be kept across a command that can
// drop the participant; look it up again instead.
cP* CRemoteVideo::Participant() const { return av_UI_Video_FindByWindow(this); }

// An open menu is a child of this window and its handler is still on the stack, so the close is
// only noted then. Otherwise the window disappears at once and is deleted from the event loop,
// after the functions now running in it have returned.
void CRemoteVideo::CloseLater() {
    if (menuOpen_) {
        closePending_ = true;
        return;
    }
    hide();
    deleteLater();
}

void CRemoteVideo::closeEvent(QCloseEvent* e) {
    // When the whole program closes, the window goes with it and the participant is not dropped
    // from here.
    if (av_App_Closing) {
        e->accept();
        return;
    }
    // Qt's own close is refused because CloseLater decides when the window goes. Accepting it
    // would close the window even with its menu open.
    e->ignore();
    if (cP* p = Participant()) {
        p->cP_WindowOpen = 0;
        Guarded([p] { av_CC_DropParticipant(p); });
    }
    CloseLater();
}

// Runs a command that may ask this window to close, while keeping the window in place. The earlier
// value is restored rather than cleared, so a command started from the menu leaves menuOpen_ set.
// The held back close is not carried out here; OnCommand and OnRButtonDown do that at their ends.
void CRemoteVideo::Guarded(const std::function<void()>& command) {
    const bool wasOpen = menuOpen_;
    menuOpen_ = true;
    command();
    menuOpen_ = wasOpen;
}

void CRemoteVideo::OnCommand(int id) {
    cP* p = Participant();
    switch (id) {
        case ui_ID_VW_CLOSE:
            if (p) Guarded([p] { av_UI_CP_ConnectToggle(p); });
            break;
        case ui_ID_VW_MENU:
            // OnRButtonDown adds kFrame to both coordinates, so the menu opens at topRight + (1,
            // 0). For a button at x 10 and 20 wide, topRight is 29 and the menu starts at 30, just
            // past the button.
            OnRButtonDown(menu_ ? menu_->geometry().topRight() - QPoint(kFrame - 1, kFrame) : QPoint());
            if (menu_) menu_->SetState(0);
            break;
        case ui_ID_VW_VIDEO: OnVideoButton(); break;
        case ui_ID_VW_INFO: OnInfoButton(); break;
        case ui_ID_VW_RECV_CHAT:
        case ui_ID_VW_RECV_VIDEO:
        case ui_ID_VW_RECV_AUDIO:
        case ui_ID_VW_PRIVATE: {
            if (!p) return;
            // Kinds are numbered 0 video, 1 audio, 2 chat and 3 private, as in the indicator
            // functions further down.
            const int kind = id == ui_ID_VW_RECV_CHAT ? 2 : id == ui_ID_VW_RECV_VIDEO ? 0 : id == ui_ID_VW_RECV_AUDIO ? 1 : 3;
            av_UI_CP_Toggle(p, kind);
            av_UI_Sound_Play(av_UI_kSoundClick);
            break;
        }
        default: CKelmarVideo::OnCommand(id); break;
    }
    // Carries out a close that was asked for during the command. If the command came from the
    // menu, menuOpen_ is still set and OnRButtonDown does it instead.
    if (closePending_ && !menuOpen_) {
        closePending_ = false;
        CloseLater();
    }
}

// Sets the button, its tip and the picture panel to match the flag, where OnVideoButton flips
// them. Repeated calls therefore give the same result, which av_UI_Video_Refresh relies on by
// passing the window's own participant.
void CRemoteVideo::SyncVideoShown(const cP* from) {
    cP* p = Participant();
    if (!p || !from) return;
    p->cP_VideoShown = from->cP_VideoShown;
    if (p->cP_VideoShown) {
        video_->SetState(0);
        video_->SetTipText("Hide video");
        normalFlags_ |= ui_kPanelPicture;
    } else {
        video_->SetState(1);
        video_->SetTipText("Show video");
        normalFlags_ &= ~uint32_t(ui_kPanelPicture);
    }
    av_Session_DeriveWants(p);
    av_Session_ApplyWants(p);
    SetPanels(normalFlags_);
    update();
}

void CRemoteVideo::OnVideoButton() {
    cP* p = Participant();
    if (!p) return;
    normalFlags_ ^= ui_kPanelPicture;
    p->cP_VideoShown = p->cP_VideoShown ? 0 : 1;
    av_Session_DeriveWants(p);
    av_Session_ApplyWants(p);
    // In stamp mode the new normalFlags_ is only stored, unless the panels now shown already equal
    // it. In the other modes it takes effect at once.
    if (flags_ == normalFlags_ || sizeMode_ != 1) SetPanels(normalFlags_);
}

void CRemoteVideo::OnInfoButton() {
    cP* p = Participant();
    if (!p) return;
    normalFlags_ ^= ui_kPanelInfo;
    p->cP_InfoShown = p->cP_InfoShown ? 0 : 1;
    // As with the picture panel, stamp mode keeps the change in normalFlags_ without showing it.
    if (sizeMode_ != 1) SetPanels(normalFlags_);
}

// Hiding the buttons also hides the information panel and resets its button and flag. Showing them
// again brings back only the buttons: with both panels on, two calls in a row end with buttons and
// no information. It works on the current flags_, not on normalFlags_.
void CRemoteVideo::OnHideButtons() {
    cP* p = Participant();
    if (!p) return;
    uint32_t flags = flags_;
    if (flags & ui_kPanelButtons) {
        if (flags & ui_kPanelInfo) {
            flags &= ~uint32_t(ui_kPanelInfo);
            p->cP_InfoShown = 0;
            if (info_) info_->SetState(0);
        }
        flags &= ~uint32_t(ui_kPanelButtons);
    } else {
        flags |= ui_kPanelButtons;
    }
    Layout(sizeMode_, flags);
    av_UI_CP_ToggleControls(p);
}

void CRemoteVideo::OnPictureDoublePress() {
    cP* p = Participant();
    if (!p) return;
    const int mode = (sizeMode_ & 1) ? 2 : 1;
    av_UI_Video_ToggleMinimized(p);
    SetMode(p, this, mode);
}

// ---- The context menu ----

void CRemoteVideo::BuildConnectToMenu(QMenu& menu, const cP* p) {
    const CC* cc = p->cP_CC;
    if (!cc) return;
    // Ids run on from this one and OnConnectTo turns them back into an index. A known room takes
    // index 0 and the separator index 1, so members start at 2; without a room they start at 0. A
    // change to this numbering must be made in both places.
    int id = ui_ID_RV_CONNECT_TO_FIRST;
    int32_t roomId = 0;
    // CC_PeerRoom is a packed block: server address at byte 0, room id at 4, the number shown in
    // parentheses at 8 and a 24-byte name at 12. Copying the fields out avoids reading them
    // through a misaligned pointer.
    std::memcpy(&roomId, cc->CC_PeerRoom + 4, 4);
    if (roomId != 0) {
        // One byte more than the field and zeroed, so a name that fills all 24 bytes still ends in
        // a zero.
        char name[25] = {};
        std::memcpy(name, cc->CC_PeerRoom + 12, 24);
        const QString text =
            QString("%1 (%2)").arg(ui_Text_ForMenu(PeerText(name, 24))).arg(int(cc->CC_PeerRoom[8]));
        const bool current = roomId == av_CC_GetGroupId();
        ui_Video_MenuItem(menu, id, text, !current, current ? 1 : -1);
        uint32_t server = 0;
        std::memcpy(&server, cc->CC_PeerRoom, 4);
        if (server != av_DS_GetServerAddr()) ui_Video_MenuItem(menu, id, text, false);
        ++id;
        if (cc->CC_MemberCount) {
            menu.addSeparator();
            ++id;
        }
    }
    // The second limit stops the loop even if the count is larger than av_CC_kMaxMembers.
    for (int i = 0; i < cc->CC_MemberCount && i < av_CC_kMaxMembers; ++i, ++id) {
        const av_CC_PeerMember& m = cc->CC_Members[i];
        char name[21];
        av_Str_Copy(name, sizeof name, m.name, 20);
        // This computer itself and anyone already in a call with it are shown ticked but cannot be
        // chosen.
        const bool taken = m.addr2 == av_Net_LocalIP || av_CC_HasCallWith(m.addr2, kVI_Port);
        ui_Video_MenuItem(menu, id, ui_Text_ForMenu(PeerText(name, 20)), !taken, taken ? 1 : -1);
    }
}

// Only fills the menu; OnMenuCommand carries out the choice by id. Without a participant the menu
// stays empty and the result is false.
bool CRemoteVideo::BuildMenu(QMenu& menu) {
    cP* p = Participant();
    if (!p) return false;
    menu.setTitle("Remote Audio/Video");
    bool enabled = false;
    const char* first = av_UI_CP_MenuText(p, &enabled);
    ui_Video_MenuItem(menu, ui_ID_RV_CONNECT, first, enabled);
    QMenu* connectTo = menu.addMenu("Connect To");
    // OnRButtonDown reads the command from an action's data, so the submenu's own entry carries an
    // id too.
    connectTo->menuAction()->setData(ui_ID_RV_CONNECT_TO);
    connectTo->setEnabled(av_UI_CP_MenuEnabled(p));
    BuildConnectToMenu(*connectTo, p);
    menu.addSeparator();
    ui_Video_MenuItem(menu, ui_ID_VW_RECV_VIDEO, "Receive Video", true, p->cP_RecvVideo);
    ui_Video_MenuItem(menu, ui_ID_VW_RECV_AUDIO, "Receive Audio", true, p->cP_RecvAudio);
    ui_Video_MenuItem(menu, ui_ID_VW_RECV_CHAT, "Receive Chat", true, p->cP_RecvText);
    // State 0 makes the entry unavailable and state 1 ticks it; other states leave it available
    // and unticked.
    const int privateState = av_UI_CP_RecvButtonState(p, 3);
    ui_Video_MenuItem(menu, ui_ID_VW_PRIVATE, "Private", privateState != 0, privateState == 1);
    menu.addSeparator();
    ui_Video_MenuItem(menu, ui_ID_RV_COPY, "Copy Picture", !p->cP_Minimised);
    ui_Video_MenuItem(menu, ui_ID_RV_SAVE, "Save Picture As...");
    menu.addSeparator();
    QMenu* size = menu.addMenu("Image Size");
    const int mode = GetSizeMode();
    ui_Video_MenuItem(*size, ui_ID_RV_SIZE_80, "80x60", true, mode == 1);
    ui_Video_MenuItem(*size, ui_ID_RV_SIZE_160, "160x120", true, mode == 2);
    ui_Video_MenuItem(*size, ui_ID_RV_SIZE_320, "320x240", true, mode == 3);
    ui_Video_MenuItem(*size, ui_ID_RV_SIZE_640, "640x480", true, mode == 4);
    QMenu* quality = menu.addMenu("Image Quality");
    // The highest quality can be chosen only when the receiver reports it for this participant.
    // Low and medium have no such condition.
    const bool highest = av_VI_Receive_GetLevel(p);
    ui_Video_MenuItem(*quality, ui_ID_RV_QUALITY_LOW, "Low", true, p->cP_VideoQuality == 1);
    ui_Video_MenuItem(*quality, ui_ID_RV_QUALITY_MEDIUM, "Medium", true, p->cP_VideoQuality == 2);
    ui_Video_MenuItem(*quality, ui_ID_RV_QUALITY_HIGH, "Highest", highest, p->cP_VideoQuality == 3);
    QMenu* rate = menu.addMenu("Frame rate");
    ui_Video_MenuItem(*rate, ui_ID_RV_RATE_1, "Low", true, p->cP_VideoMode == 1);
    ui_Video_MenuItem(*rate, ui_ID_RV_RATE_2, "Medium", true, p->cP_VideoMode == 2);
    ui_Video_MenuItem(*rate, ui_ID_RV_RATE_3, "Full", true, p->cP_VideoMode == 3);
    ui_Video_MenuItem(menu, ui_ID_RV_COLOUR, "Receive Color", p->cP_PeerOffersColour != 0,
            p->cP_Decoder && p->cP_Decoder->colourOn);
    ui_Video_MenuItem(menu, ui_ID_RV_HIDE_BUTTONS, (flags_ & ui_kPanelButtons) ? "Hide Buttons" : "Show Buttons");
    menu.addSeparator();
    ui_Video_MenuItem(menu, ui_ID_RV_BOOKMARK, "Add to Bookmarks", p->cP_CC != nullptr);
    ui_Video_MenuItem(menu, ui_ID_RV_BLACKLIST, "Blacklist", p->cP_CC != nullptr);
    QMenu* info = menu.addMenu("Info");
    const CC* cc = p->cP_CC;
    // Both texts stay "unknown" when the participant has no call record.
    char address[32] = "unknown", version[24] = "unknown";
    if (cc) {
        plat_Net_AddressToDotted(cc->CC_PeerAddr, address, sizeof address);
        av_Str_Copy(version, sizeof version, cc->CC_PeerVersion.platform, sizeof version - 1);
    }
    ui_Video_MenuItem(*info, ui_ID_RV_INFO_IP, QString("IP: ") + QString::fromLatin1(address));
    ui_Video_MenuItem(*info, ui_ID_RV_INFO_VERSION,
                      QString("Version: ") + ui_Text_ForMenu(PeerText(version, sizeof version - 1)));
    // Without a connect time this entry is left out, while the disconnect entry stays in the menu
    // with an empty text.
    if (p->cP_ConnectTime) ui_Video_MenuItem(*info, ui_ID_RV_INFO_CONNECTED, TimeText("Connected: ", p->cP_ConnectTime));
    ui_Video_MenuItem(*info, ui_ID_RV_INFO_DISCONNECTED,
            p->cP_DisconnectTime ? TimeText("Disconnected: ", p->cP_DisconnectTime) : QString());
    return true;
}

void CRemoteVideo::OnRButtonDown(const QPoint& clientPoint) {
    if (!Participant()) return;
    // Set before the menu is built and cleared only after the chosen command has finished, so a
    // call that ends meanwhile cannot delete the window beneath this function.
    menuOpen_ = true;
    int chosen = 0;
    {
        // The inner block destroys the menu before the command runs, while its parent window
        // certainly still exists.
        QMenu menu(this);
        BuildMenu(menu);
        if (menuRunner) {
            chosen = menuRunner(menu);
        } else {
            QAction* a = ui_App_RunMenu(&menu, mapToGlobal(clientPoint + QPoint(kFrame, kFrame)));
            if (a) chosen = a->data().toInt();
        }
    }
    if (menu_) menu_->SetState(0);
    // The call may have closed while the menu was open: the participant is looked up again.
    if (chosen) OnMenuCommand(chosen);
    menuOpen_ = false;
    // The close held back since the menu opened happens now, as the last step.
    if (closePending_) {
        closePending_ = false;
        CloseLater();
    }
}

void CRemoteVideo::OnMenuCommand(int id) {
    cP* p = Participant();
    if (!p) return;
    // Saved and restored so that the function works the same whether it is called from the open
    // menu or directly.
    const bool wasOpen = menuOpen_;
    menuOpen_ = true;
    // Everything from this id upward counts as a Connect To entry. The ids in the switch below
    // must therefore stay smaller, or they would never reach it.
    if (id >= ui_ID_RV_CONNECT_TO_FIRST) {
        OnConnectTo(id - ui_ID_RV_CONNECT_TO_FIRST);
    } else {
        switch (id) {
            case ui_ID_RV_CONNECT: OnDisconnect(); break;
            case ui_ID_RV_BOOKMARK:
                if (p->cP_CC) av_Bookmark_SaveOrBlacklist(p->cP_CC, 0);
                break;
            case ui_ID_RV_BLACKLIST:
                // The entry is made before the call is closed, while the call record is still at
                // hand. The close follows even if there was no record to save.
                if (p->cP_CC) av_Bookmark_SaveOrBlacklist(p->cP_CC, 1);
                av_CC_CloseForParticipant(p, false);
                break;
            case ui_ID_RV_COPY:
                if (!p->cP_Minimised) av_VI_Frame_CopyToClipboard(this);
                break;
            case ui_ID_RV_SAVE: av_VI_Frame_SaveBMP(p); break;
            case ui_ID_RV_SIZE_80:
                // av_UI_Video_ToggleMinimized flips the state, so choosing stamp size twice would
                // leave stamp mode without this test.
                if (GetSizeMode() != 1) {
                    av_UI_Video_ToggleMinimized(p);
                    SetMode(p, this, 1);
                }
                break;
            case ui_ID_RV_SIZE_160:
            case ui_ID_RV_SIZE_320:
            case ui_ID_RV_SIZE_640:
                // Leaving stamp mode takes one toggle, and it has to come before SetMode. Going
                // from 80x60 to 320x240 clears cP_Minimised, then mode 3 is stored and the picture
                // size becomes 320 by 240.
                if (GetSizeMode() == 1) av_UI_Video_ToggleMinimized(p);
                SetMode(p, this, id == ui_ID_RV_SIZE_160 ? 2 : id == ui_ID_RV_SIZE_320 ? 3 : 4);
                break;
            case ui_ID_RV_QUALITY_LOW:
            case ui_ID_RV_QUALITY_MEDIUM:
            case ui_ID_RV_QUALITY_HIGH:
                // Needs the three quality ids to be consecutive: medium gives 1 + 1 = 2, the value
                // BuildMenu compares for its tick. The frame rate ids below work the same way.
                av_UI_CP_SetVideoQuality(p, id - ui_ID_RV_QUALITY_LOW + 1);
                break;
            case ui_ID_RV_RATE_1:
            case ui_ID_RV_RATE_2:
            case ui_ID_RV_RATE_3: av_UI_CP_SetVideoMode(p, id - ui_ID_RV_RATE_1 + 1); break;
            case ui_ID_RV_COLOUR: av_VI_Receive_ToggleColour(p); break;
            case ui_ID_RV_HIDE_BUTTONS: OnHideButtons(); break;
            case ui_ID_VW_RECV_VIDEO:
            case ui_ID_VW_RECV_AUDIO:
            case ui_ID_VW_RECV_CHAT:
            case ui_ID_VW_PRIVATE: OnCommand(id); break;
            default: break;
        }
    }
    menuOpen_ = wasOpen;
}

// Works both ways: a call that is not active is connected again, and an active one is closed. The
// close is guarded because it may ask for this window to go.
void CRemoteVideo::OnDisconnect() {
    cP* p = Participant();
    if (!p) return;
    if (!av_CC_IsActive(p->cP_CC))
        av_CC_Reconnect(p);
    else
        Guarded([p] { av_CC_CloseForParticipant(p, false); });
}

// Reverses the numbering of BuildConnectToMenu. With a room, index 0 enters it, index 1 is the
// separator and becomes -1, which is rejected, and index 2 becomes member 0. The room id is read
// again from the call, as it is not kept from when the menu was built.
void CRemoteVideo::OnConnectTo(int index) {
    cP* p = Participant();
    const CC* cc = p ? p->cP_CC : nullptr;
    if (!cc) return;
    int32_t roomId = 0;
    std::memcpy(&roomId, cc->CC_PeerRoom + 4, 4);
    if (roomId != 0) {
        if (index == 0) {
            uint8_t room[32];
            // The room block from the id onward is copied to the stack, so av_CC_EnterRoom does
            // not depend on the call's own storage while it runs.
            std::memcpy(room, cc->CC_PeerRoom + 4, 32);
            av_CC_EnterRoom(room);
            return;
        }
        index -= 2;
    }
    if (index < 0 || index >= cc->CC_MemberCount || index >= av_CC_kMaxMembers) return;
    const av_CC_PeerMember& m = cc->CC_Members[index];
    char name[21];
    av_Str_Copy(name, sizeof name, m.name, 20);
    av_CC_Initiate(m.addr2, name, 0, 0, cc->CC_Share, cc->CC_ShareMembers, name, nullptr, nullptr);
}

// ---- The participant video bridge ----

cP* av_UI_Video_FindByWindow(const void* w) {
    // Participants without a window hold null pointers, so a null search would match the first of
    // them.
    if (!w) return nullptr;
    for (cP* p = av_CP_Head; p; p = p->cP_Next)
        if (p->cP_Window == w || p->cP_Window2 == w) return p;
    return nullptr;
}

void av_UI_Video_Open(cP* p) {
    if (!p || p->cP_WindowOpen) return;
    ui_Video_RegisterDisplay();
    // A window that was only hidden is shown again as it was; the setup below is for a participant
    // that has none.
    if (CRemoteVideo* w = WindowOf(p)) {
        p->cP_WindowOpen = 1;
        w->show();
        return;
    }
    // New windows open at 160x120. Only members of a room can start with hidden controls or as a
    // stamp, and only if the settings ask for it.
    int mode = 2;
    if (av_CC_IsRoomMember(p->cP_CC)) {
        if (av_Pref_PLHideButtons_Get() == 1) p->cP_HideControls = 1;
        if (av_Pref_PLStampMode_Get() == 1) mode = 1;
    }
    // Remembered so that creating the window does not take the keyboard focus from where the user
    // is typing; it is given back below.
    QWidget* focus = QApplication::focusWidget();
    auto* w = new CRemoteVideo;
    p->cP_TileState = 1;
    const QPoint at = ui_Tiler_PlaceNewWindow();
    const QString name = PeerText(p->cP_Name, av_CP_kNameSize - 1);
    w->Create(name, at.x(), at.y(), 2, 0x1B, ui_Windows.mainFrame);
    p->cP_TileState = 8;
    w->SetCaption(name);
    // Set before the update calls below, since these find the window through it. cP_WindowOpen
    // must also be set by then, or av_UI_Video_ToggleMinimized would return without doing
    // anything.
    p->cP_Window = w;
    p->cP_WindowOpen = 1;
    // Stays at 2 even if the window opens as a stamp; that state is held in cP_Minimised alone.
    p->cP_SizeMode = 2;
    p->cP_Minimised = 0;
    av_UI_CP_Update(p);
    av_UI_Video_SetTitle(p);
    av_UI_CP_ApplySendIndicators(p);
    if (focus) focus->setFocus();
    av_UI_CP_StatusText(p);
    av_UI_Video_Refresh(p);
    if (mode == 1) av_UI_Video_ToggleMinimized(p);
    w->SetSizeMode(mode);
    w->show();
}

// Without destroy the window is only hidden, and av_UI_Video_Open can show it again. With destroy
// the participant lets go of it for good.
void av_UI_Video_Close(cP* p, bool destroy) {
    CRemoteVideo* w = WindowOf(p);
    if (!w) return;
    // A participant that goes takes its window with it, even a hidden one.
    if (destroy) {
        p->cP_WindowOpen = 0;
        // Cleared before the close is queued, so closeEvent finds no participant and does not drop
        // it a second time. Queuing lets a command now running in the window return first.
        p->cP_Window = nullptr;
        QMetaObject::invokeMethod(w, "close", Qt::QueuedConnection);
        return;
    }
    if (!p->cP_WindowOpen) return;
    p->cP_WindowOpen = 0;
    w->hide();
}

// Stores the picture size in cP_VideoRect rather than returning it. Stamp mode gives 80 by 60
// whatever cP_SizeMode holds; otherwise mode 3 gives 320 by 240, and a mode outside 1 to 4 gives 0
// by 0.
void av_UI_Video_GetSize(cP* p) {
    if (!p) return;
    static const int sizes[5][2] = {{0, 0}, {80, 60}, {160, 120}, {320, 240}, {640, 480}};
    const int mode = p->cP_Minimised ? 1 : (p->cP_SizeMode >= 1 && p->cP_SizeMode <= 4 ? p->cP_SizeMode : 0);
    p->cP_VideoRect[0] = p->cP_VideoRect[1] = 0;
    p->cP_VideoRect[2] = sizes[mode][0];
    p->cP_VideoRect[3] = sizes[mode][1];
}

void av_UI_Video_SetTitle(cP* p) {
    if (CRemoteVideo* w = WindowOf(p)) {
        const QString name = PeerText(p->cP_Name, av_CP_kNameSize - 1);
        w->SetCaption(name);
        w->setWindowTitle(ui_Text_ForTitle(name));
    }
}

void av_UI_Video_Refresh(cP* p) {
    CRemoteVideo* w = WindowOf(p);
    if (!w) return;
    // A stamp shows only the picture, so status, caption and indicators are passed over.
    if (p->cP_Minimised) {
        av_UI_Video_UpdateImage(p);
        return;
    }
    av_UI_Video_UpdateStatus(p);
    av_UI_Video_UpdateImage(p);
    if (p->cP_ShowCaption) av_UI_Video_SetCaption(p);
    if (!p->cP_HideControls) av_UI_Video_RefreshIndicators(p);
    w->SyncVideoShown(p);
}

void av_UI_Video_RefreshIndicators(cP* p) {
    CRemoteVideo* w = WindowOf(p);
    if (!w || p->cP_Minimised || p->cP_HideControls) return;
    w->SetRecvButtonState(p, 0, av_UI_CP_RecvButtonState(p, 0));
    w->SetRecvButtonState(p, 2, av_UI_CP_RecvButtonState(p, 2));
    w->SetRecvButtonState(p, 1, av_UI_CP_RecvButtonState(p, 1));
    av_UI_Video_SetStats(p);
    w->SetIndicator(0, av_UI_CP_SendIndicatorState(p, 0));
    w->SetIndicator(2, av_UI_CP_SendIndicatorState(p, 2));
    w->SetIndicator(1, av_UI_CP_SendIndicatorState(p, 1));
    w->SetRecvButtonState(p, 3, av_UI_CP_RecvButtonState(p, 3));
}

void av_UI_Video_SetRecvIndicator(cP* p, int type, int state) {
    CRemoteVideo* w = WindowOf(p);
    if (!w || p->cP_Minimised || p->cP_HideControls) return;
    w->SetRecvButtonState(p, type, state);
}

void av_UI_Video_SetSendIndicator(cP* p, int type, int state) {
    CRemoteVideo* w = WindowOf(p);
    if (!w || p->cP_Minimised || p->cP_HideControls) return;
    w->SetIndicator(type, state);
}

// The array is indexed by kind: 0 video, 1 audio, 2 chat. av_UI_Video_SetRecvButtons takes a
// fourth entry for private.
void av_UI_Video_SetSendIndicators(cP* p, const int states[3]) {
    for (int k = 0; k < 3; ++k) av_UI_Video_SetSendIndicator(p, k, states[k]);
}

void av_UI_Video_SetRecvButtons(cP* p, const int states[4]) {
    for (int k = 0; k < 4; ++k) av_UI_Video_SetRecvIndicator(p, k, states[k]);
}

// Feeds the sound level meter from the participant's audio source. The rate text is made
// separately by av_UI_Video_FormatStats.
void av_UI_Video_SetStats(cP* p) {
    CRemoteVideo* w = WindowOf(p);
    if (!w) return;
    const av_AU_SourceMeter meter = av_AU_Receive_SourceMeter(p);
    w->SetLevel(meter.level, 255, meter.isPrivate, p->cP_AudioActivity);
}

void av_UI_Video_ShowStatus(cP* p) { av_UI_Video_UpdateStatus(p); }

void av_UI_Video_UpdateStatus(cP* p) {
    CRemoteVideo* w = WindowOf(p);
    if (!w || p->cP_Minimised) return;
    char text[av_CP_kStatusSize];
    av_Str_Copy(text, sizeof text, p->cP_StatusText, av_CP_kStatusSize - 1);
    w->SetStatusLine(PeerText(text, av_CP_kStatusSize - 1));
}

void av_UI_Video_UpdateImage(cP* p) {
    CRemoteVideo* w = WindowOf(p);
    // Nothing is drawn before a decoder exists or while the user has the video hidden.
    if (w && p->cP_Decoder && p->cP_VideoShown) w->DrawVideo();
}

void av_UI_Video_SetCaption(cP* p) {
    CRemoteVideo* w = WindowOf(p);
    if (!w || !p->cP_ShowCaption || p->cP_Minimised) return;
    char text[av_CP_kCaptionSize];
    // The caption is stored with its length in front, so it is converted to a zero-terminated text
    // before decoding.
    av_Str_FromLengthPrefixed(p->cP_Caption, text, av_CP_kCaptionSize - 1);
    w->DrawBanner(PeerText(text, av_CP_kCaptionSize - 1));
}

void av_UI_Video_Nop(cP*) {}

// Both rates come in tenths: 1284 and 150 give "128.4 kbps" and " 15.0 fps", padded to five places
// so that the columns keep their width. A buffer that is too small cuts the text short.
void av_UI_Video_FormatStats(uint16_t kbpsTenths, uint16_t fpsTenths, char* buffer, int size) {
    std::snprintf(buffer, size_t(size), "  %5.1f kbps  %5.1f fps    ", kbpsTenths / 10.0, fpsTenths / 10.0);
}

// Flips the stamp flag and redraws, but does not resize the window. Callers set the size mode
// right after.
void av_UI_Video_ToggleMinimized(cP* p) {
    if (!p || !p->cP_WindowOpen) return;
    p->cP_Minimised = p->cP_Minimised ? 0 : 1;
    av_UI_CP_Update(p);
    av_UI_Video_Refresh(p);
    av_UI_Sound_Play(p->cP_Minimised ? av_UI_kSoundStampOn : av_UI_kSoundStampOff);
}

bool av_UI_Video_IsMenuOpen(cP* p) {
    const CRemoteVideo* w = WindowOf(p);
    return w && w->IsMenuOpen();
}

// ---- Pictures to the display, the clipboard and files ----

namespace {
// The context is a member of the decoder, so comparing addresses identifies the participant. A
// match without a window drops the frame; a context that no participant owns goes to the local
// video window.
void OnDisplay(av_VI_Context* context) {
    for (cP* p = av_CP_Head; p; p = p->cP_Next)
        if (p->cP_Decoder && &p->cP_Decoder->context == context) {
            if (p->cP_Window) p->cP_Window->OnNewFrame(context);
            return;
        }
    ui_LocalVideo_OnNewFrame(context);
}

// The picture as a .bmp image, rows bottom-up as the file has them; empty when there is none.
QByteArray BitmapOf(const av_VI_Frame* f) {
    if (!f) return {};
    const uint32_t size = av_VI_Frame_BMPSize(f);
    if (!size) return {};
    // The size is asked for first because the picture is built directly into this buffer. If
    // building fails, the buffer is thrown away and the result is empty.
    QByteArray bytes(int(size), '\0');
    if (!av_VI_Frame_BuildBMP(f, reinterpret_cast<uint8_t*>(bytes.data()), size)) return {};
    return bytes;
}

const av_VI_Frame* FrameOf(CKelmarVideo* w) {
    if (!w) return nullptr;
    // A remote window shows its participant's decoder picture; it is looked up afresh.
    if (cP* p = av_UI_Video_FindByWindow(w)) return p->cP_Decoder ? p->cP_Decoder->context.inUse : nullptr;
    return w->Frame();
}
}  // namespace

void ui_Video_RegisterDisplay() { av_VI_SetDisplayHook(OnDisplay); }

void av_VI_Frame_CopyToClipboard(CKelmarVideo* window) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        plat_Prompt_Message("Cannot open the Clipboard", plat_PromptIcon::Exclamation);
        return;
    }
    // With no picture the bytes are empty and the image comes out null, so that case ends in the
    // same message as data Qt cannot read.
    const QImage image = QImage::fromData(BitmapOf(FrameOf(window)), "BMP");
    if (image.isNull()) {
        plat_Prompt_Message("Unable to set Clipboard data", plat_PromptIcon::Exclamation);
        return;
    }
    clipboard->setImage(image);
}

void av_VI_Frame_SaveBMP(cP* p) {
    if (!p) return;
    // The picture is copied before the chooser opens, so the file holds what was on the screen
    // when the command was given. The participant is not used after the chooser returns, since it
    // may have gone by then.
    const QByteArray bmp = BitmapOf(p->cP_Decoder ? p->cP_Decoder->context.inUse : nullptr);
    if (bmp.isEmpty()) return;
    // The peer names itself: only the plain name goes into the dialog, never a path.
    std::string name = PeerText(p->cP_Name, av_CP_kNameSize - 1).toStdString();
    // Separators and control characters become underscores: "a/b" turns into "a_b". The unsigned
    // cast matters because UTF-8 bytes above 127 may be negative as plain char and would otherwise
    // count as control characters.
    for (char& c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32) c = '_';
    // These two names mean directories and could not be written as files.
    if (name == "." || name == "..") name = "picture";
    // The request only points into name, so name must stay unchanged until the chooser has
    // returned.
    const plat_FileDialogRequest request{plat_FileDialogKind::SaveAs, "bmp", name.c_str(),
                                         "bitmap file (*.bmp)|*.bmp||"};
    const std::string path = plat_Prompt_ChooseFile(request);
    if (path.empty()) return;
    FILE* file = std::fopen(path.c_str(), "wb");
    bool ok = file && std::fwrite(bmp.constData(), 1, size_t(bmp.size()), file) == size_t(bmp.size());
    // Buffered data may reach the disk only at this point, so a full disk can show up here. The
    // close comes first in the condition so that it also runs after a failed write.
    if (file) ok = std::fclose(file) == 0 && ok;
    if (!ok) plat_Prompt_Message(("Could not write " + path + ".").c_str(), plat_PromptIcon::Exclamation);
}
