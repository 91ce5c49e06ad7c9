/*
 * Runs the user's own audio and video window: its collapsible panels, its menus, the mute, volume
 * and codec controls, and the banner text typed into it. Key presses with text end in OnChar,
 * which edits the banner, stores it and sends it to the session; button and menu commands go
 * through OnCommand, which changes the shared audio controls and the audio code with them. The
 * plain functions at the end reach the window through ui_Windows.localVideo, which
 * av_UI_LocalVideo_Create sets on success; calls that act on the window have no effect while it is
 * null. Panel choices and banner are kept in the preferences.
 */
#include "ui/local_video_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QToolTip>
#include <cstring>

#include "calls/glue.h"
#include "calls/session.h"
#include "media/audio_capture.h"
#include "media/audio_codec.h"
#include "media/frame_manager.h"
#include "media/playout.h"
#include "media/recording.h"
#include "media/sounds.h"
#include "media/video_capture.h"
#include "transport/tick.h"
#include "calls/bridge.h"
#include "ui/app.h"
#include "ui/main_frame.h"
#include "ui/remote_video_window.h"
#include "ui/tiler.h"
#include "calls/settings.h"
#include "ui/chat_window.h"
#include "ui/debug_output.h"
#include "ui/text.h"
#include "ui/windows.h"

// The banner as it is sent: the length in byte 0, then that many UTF-8 bytes with no terminating
// zero.
uint8_t av_UI_LocalCaption[1 + ui_kBannerMax];
int av_UI_DisplayAsISee = 1;
// When set, it stands in for the popup: it gets the built menu and returns the command id picked,
// or 0 for none.
int (*CLocalVideo::menuRunner)(QMenu& menu) = nullptr;

namespace {

// Kept outside the window object, so a window made again after a deletion carries on with the same
// send state.
struct BannerState {
    uint16_t lastSentLength = 0;
    bool typed = false;  // set by the first accepted character, never cleared
};
BannerState g_banner;

CLocalVideo* Local() { return static_cast<CLocalVideo*>(ui_Windows.localVideo); }

// The character a key gives with Shift held on the keyboard the banner was made for.
int Shifted(int c) {
    // The two strings pair by position and must stay equally long: '2' is at index 4 of the first,
    // and index 4 of the second is '@'.
    static const char from[] = "-/0123456789=[\\]`";
    static const char to[] = "_?)!@#$%^&*(+{|}~";
    // The range test matters: strchr would match 0 with the string's terminator, and a code above
    // 255 cut down to char could match a wrong key.
    const char* at = c > 0 && c < 128 ? std::strchr(from, c) : nullptr;
    return at ? to[at - from] : c;
}

}  // namespace

CLocalVideo::CLocalVideo() {
    ui_VideoFonts_MarkPending();
    setFocusPolicy(Qt::StrongFocus);
}

CLocalVideo::~CLocalVideo() {
    SavePanels();
    // Cleared only when it names this window: a window whose Create failed is deleted without ever
    // having been registered.
    if (ui_Windows.localVideo == this) ui_Windows.localVideo = nullptr;
}

bool CLocalVideo::Create(const QString& name, int x, int y, int sizeMode, uint32_t panelFlags, QWidget* parent) {
    if (!CKelmarVideo::Create(name, x, y, sizeMode, panelFlags, parent)) return false;
    if (ptt_) ptt_->SetPttMode(true);
    // Starts from the window's normal panels and takes out each one whose preference is 0, so a
    // single Layout at the end applies them together.
    uint32_t flags = normalFlags_;
    if (av_Pref_VCollapsor_Get() == 0) {
        flags &= ~uint32_t(ui_kPanelPicture);
        video_->SetState(1);
        video_->SetTipText("Show Video");
    }
    if (av_Pref_LCollapsor_Get() == 0 && hideLocal_) {
        flags &= ~uint32_t(ui_kPanelAudio);
        hideLocal_->SetState(1);
        hideLocal_->SetTipText("Show Local Controls");
    }
    if (av_Pref_RCollapsor_Get() == 0 && hideRecord_) {
        flags &= ~uint32_t(ui_kPanelRecord);
        hideRecord_->SetState(1);
        hideRecord_->SetTipText("Show Record Controls");
    }
    if (speaker_) speaker_->SetState(av_AudioControls.speakerMute ? 1 : 0);
    if (mic_) mic_->SetState(av_AudioControls.micMute ? 1 : 0);
    Layout(sizeMode_, flags);
    return true;
}

void CLocalVideo::SavePanels() {
    av_Pref_LCollapsor_Set(normalFlags_ & ui_kPanelAudio ? 1 : 0);
    av_Pref_VCollapsor_Set(normalFlags_ & ui_kPanelPicture ? 1 : 0);
    av_Pref_RCollapsor_Set(normalFlags_ & ui_kPanelRecord ? 1 : 0);
    av_Pref_BannerText_Set(BannerText().toUtf8().constData());
}

void CLocalVideo::closeEvent(QCloseEvent* e) {
    // Closing only hides the window, through the main frame's command so that its menu follows;
    // once the program is closing the window lets the application end.
    if (av_App_Closing) {
        e->accept();
        return;
    }
    // Without this, Qt would go on to close the window after the handler, past the main frame's
    // command.
    e->ignore();
    SavePanels();
    if (ui_Windows.mainFrame)
        ui_Windows.mainFrame->OnCommand(ui_ID_LOCAL_AV);
    else
        hide();
}

void CLocalVideo::focusInEvent(QFocusEvent* e) {
    CKelmarVideo::focusInEvent(e);
    ui_Chat_LastFocus = ui_kChatFocusLocalWindow;
}

void CLocalVideo::DrawLevel() {
    // Returning early leaves the last levels as they were, so a level that changed while the
    // meters were hidden still counts as changed at the first call after they return.
    if (!(flags_ & ui_kPanelAudio) || sizeMode_ == 1) return;
    const int send = av_AU_Transmit_GetLevel(), recv = av_AU_Receive_GetLevel();
    if (send != lastSend_) update(W(sendMeter_));
    if (recv != lastRecv_) update(W(recvMeter_));
    lastSend_ = send;
    lastRecv_ = recv;
}

void CLocalVideo::TogglePause() { av_VI_Capture_TogglePause(); }

void CLocalVideo::OnTalkButton() {
    av_AU_Transmit_SetTalk(true);
    setFocus();
}

// Away from the controls the tooltip names the 32x32 cell under the mouse.
bool CLocalVideo::event(QEvent* e) {
    if (e->type() != QEvent::ToolTip) return CKelmarVideo::event(e);
    const QPoint at = static_cast<QHelpEvent*>(e)->pos();
    if (childAt(at)) return CKelmarVideo::event(e);
    const QPoint client = at - QPoint(kFrame, kFrame);
    // Integer division finds the cell and multiplying back gives its corner: client point (70, 40)
    // is in cell x=2, y=1 with corner (64, 32). Qt hides the tip once the mouse leaves the given
    // rectangle, so each cell gets its own.
    QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(),
                       QString("x=%1, y=%2").arg(client.x() / 32).arg(client.y() / 32), this,
                       QRect(QPoint(client.x() / 32 * 32, client.y() / 32 * 32) + QPoint(kFrame, kFrame), QSize(32, 32)));
    return true;
}

void CLocalVideo::mouseReleaseEvent(QMouseEvent* e) {
    // Releasing the mouse anywhere in the window ends push-to-talk.
    av_AU_Transmit_SetTalk(false);
    CKelmarVideo::mouseReleaseEvent(e);
}

void CLocalVideo::keyPressEvent(QKeyEvent* e) {
    const QString text = e->text();
    // Arrow and function keys carry no text and leave here, so OnChar sees one UTF-16 unit at a
    // time.
    if (text.size() != 1) {
        QWidget::keyPressEvent(e);
        return;
    }
    // The keyboard's own shifting is undone, so the banner's rule decides upper and lower case.
    int c = text.at(0).unicode();
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    if (c >= 'A' && c <= 'Z' && !shift) c += 32;
    OnChar(c, shift);
}

void CLocalVideo::OnChar(int c, bool shift) {
    QString text = BannerText();
    // dropOldest tells the trimming loop below which end to cut: typing pushes text out on the
    // left, a backspace on the right.
    bool dropOldest = true, typed = false;
    if (c == 3 || c == 27) {
        av_UI_Sound_Play(av_UI_kSoundBannerBackspace);
    } else if (c == 8) {
        // The text moves right by one space; at full length its last character falls off, so 24
        // characters stay 24.
        text = (" " + text).left(ui_kBannerMax);
        dropOldest = false;
        av_UI_Sound_Play(av_UI_kSoundBannerBackspace);
    } else if (c != 13) {
        if (shift)
            c = Shifted(c);
        else if (c > 0x40)
            c |= 0x20;
        if (c < 32 || c > 128) return;
        text.append(QChar(c));
        if (text.size() > ui_kBannerMax) text = text.right(ui_kBannerMax);
        typed = true;
    }
    // The banner goes as UTF-8 in at most 24 bytes; a stored banner of wider characters gives up
    // whole characters from the side that scrolls out.
    QByteArray bytes = text.toUtf8();
    // Each pass removes a character, so the loop ends. Twenty-four characters of which one takes
    // two bytes make 25 bytes; dropping a one-byte character at the end that scrolls out makes it
    // 24.
    while (bytes.size() > ui_kBannerMax) {
        if (dropOldest)
            text.remove(0, 1);
        else
            text.chop(1);
        bytes = text.toUtf8();
    }
    // A backspace does not store the banner here; SavePanels does that when the window is closed
    // or deleted.
    if (typed) {
        av_UI_Sound_Play(av_UI_kSoundBannerType);
        g_banner.typed = true;
        av_Pref_BannerText_Set(bytes.constData());
        // The hidden code opens the debug output window; typing it away closes the window.
        if (text.contains(QLatin1String("ShowLog")))
            ui_DebugOutput_Open(this);
        else
            ui_DebugOutput_Close();
    }
    DrawBanner(text);
    // Before anything was typed, only a change of length sends the banner. Afterwards each call
    // that gets here sends, since equal lengths can hold different text: a full banner can stay at
    // 24 bytes while it scrolls.
    if (bytes.size() != g_banner.lastSentLength || g_banner.typed) {
        av_UI_LocalCaption[0] = uint8_t(bytes.size());
        std::memcpy(av_UI_LocalCaption + 1, bytes.constData(), size_t(bytes.size()));
        av_Session_SendCaption(av_UI_LocalCaption);
        g_banner.lastSentLength = uint16_t(bytes.size());
    }
}

// ---- Menus and commands ----

void CLocalVideo::RunMenu(QMenu& menu, const QPoint& at) {
    int chosen = 0;
    if (menuRunner) {
        chosen = menuRunner(menu);
    } else if (QAction* a = ui_App_RunMenu(&menu, mapToGlobal(at))) {
        chosen = a->data().toInt();
    }
    if (chosen) OnCommand(chosen);
}

// The menus are built anew each time they open, so enabled and checked marks come from the current
// state and need no syncing afterwards.
void CLocalVideo::BuildVideoMenu(QMenu& menu) {
    menu.setTitle("Local Audio/Video");
    ui_Video_MenuItem(menu, ui_ID_LV_160, "160x120", true, 1);
    ui_Video_MenuItem(menu, ui_ID_LV_PAUSE, "Pause Video", true, av_VI_Capture_IsPaused());
    ui_Video_MenuItem(menu, ui_ID_LV_PASTE, "Paste Image From Clipboard");
    menu.addSeparator();
    ui_Video_MenuItem(menu, ui_ID_LV_AS_I_SEE, "Display video as I see it", true, av_UI_DisplayAsISee == 1);
    ui_Video_MenuItem(menu, ui_ID_LV_AS_OTHERS_SEE, "Display video as others see it", true, av_UI_DisplayAsISee == 0);
}

void CLocalVideo::BuildAudioMenu(QMenu& menu) {
    menu.setTitle("Audio Settings");
    ui_Video_MenuItem(menu, ui_ID_LV_MUTE_MIC, "Mute Microphone", true, av_AudioControls.micMute);
    ui_Video_MenuItem(menu, ui_ID_LV_MUTE_SPEAKER, "Mute Speaker", true, av_AudioControls.speakerMute);
    menu.addSeparator();
    // Duplex mode 0 is half duplex: Squelch Mode is then disabled and shown unchecked even while
    // squelchMode is still 1.
    const bool halfDuplex = av_Pref_AudioDuplexMode_Get() == 0;
    ui_Video_MenuItem(menu, ui_ID_LV_SQUELCH, "Squelch Mode", !halfDuplex, !halfDuplex && av_AudioControls.squelchMode == 1);
    ui_Video_MenuItem(menu, ui_ID_LV_PTT, "Push To Talk (PTT)", true, av_AudioControls.squelchMode == 0);
    menu.addSeparator();
    // These codes must match the ones OnCommand passes to SelectCodec, or the check mark would sit
    // on the wrong item.
    const uint16_t codec = av_AU_Codec_GetCurrent();
    ui_Video_MenuItem(menu, ui_ID_LV_SPEECH_CODEC, "Tarsel Vondra QR5200 (8kbps)", true, codec == 0x2028);
    ui_Video_MenuItem(menu, ui_ID_LV_ADPCM, "ADPCM4 (32 kbps)", true, codec == 0x2010);
    menu.addSeparator();
    // No command handles these two: they stay disabled.
    ui_Video_MenuItem(menu, 0, "Playthrough", false);
    ui_Video_MenuItem(menu, 0, "Switch to Mic on PTT", false);
}

void CLocalVideo::BuildRecordMenu(QMenu& menu) {
    menu.setTitle("Record");
    ui_Video_MenuItem(menu, ui_ID_LV_REPLAY, "Replay", av_Record_HasRecording());
    ui_Video_MenuItem(menu, ui_ID_LV_RECORD_SETTINGS, "Settings", false);
}

void CLocalVideo::OnRightButton(const QPoint& clientPoint) {
    QMenu menu(this);
    BuildVideoMenu(menu);
    // The point is counted from inside the frame, while RunMenu maps from the widget's corner, so
    // the frame's width is added.
    RunMenu(menu, clientPoint + QPoint(kFrame, kFrame));
    setFocus();
}

// Flips one panel bit, so a second click undoes the first, and the tip then names what the next
// click does.
void CLocalVideo::Collapse(uint32_t flag, CMyButton* button, const char* showTip, const char* hideTip) {
    normalFlags_ ^= flag;
    if (button) button->SetTipText(normalFlags_ & flag ? hideTip : showTip);
    Layout(sizeMode_, normalFlags_);
    update();
}

void CLocalVideo::SetSpeakerMute(bool muted) {
    av_AudioControls.speakerMute = muted ? 1 : 0;
    av_AU_Receive_SetMute(muted);
    av_UI_Remote_RefreshAll();
}

void CLocalVideo::SetMicMute(bool muted) {
    av_AudioControls.micMute = muted ? 1 : 0;
    av_AU_Transmit_SetMute(muted);
    av_UI_Local_ApplyMute();
}

void CLocalVideo::SelectCodec(uint16_t code) { av_AU_SelectSendCodec(code); }

// Mode 1 is voice activated and 0 is push-to-talk. The mode goes to the controls, the transmitter
// and the preference, so the three agree.
void CLocalVideo::SetSquelchMode(int mode) {
    av_AudioControls.squelchMode = uint8_t(mode);
    av_AU_Transmit_SetVoiceActivated(mode == 1);
    av_Pref_AudioSquelchMode_Set(mode);
    Layout(sizeMode_, normalFlags_);
    update();
}

// Cases that break reach setFocus at the end, so keys typed afterwards go on into the banner;
// those that return leave the focus alone.
void CLocalVideo::OnCommand(int id) {
    switch (id) {
        case ui_ID_VW_CLOSE: close(); return;
        case ui_ID_VW_PTT: av_AU_Transmit_SetTalk(false); break;
        case ui_ID_VW_MENU: {
            QMenu menu(this);
            BuildVideoMenu(menu);
            // Subtracting the button's own top puts the menu at y 0: a button whose top right is
            // (40, 12) opens it at (40, 0).
            RunMenu(menu, menu_->geometry().topRight() - QPoint(0, menu_->geometry().top()));
            // RunMenu returns only after the menu has closed, so the button is released here.
            menu_->SetState(0);
            break;
        }
        case ui_ID_VW_AUDIO_MENU: {
            QMenu menu(this);
            BuildAudioMenu(menu);
            RunMenu(menu, audioMenu_->geometry().topRight());
            audioMenu_->SetState(0);
            break;
        }
        case ui_ID_VW_RECORD_MENU: {
            QMenu menu(this);
            BuildRecordMenu(menu);
            RunMenu(menu, recordMenu_->geometry().topRight());
            recordMenu_->SetState(0);
            break;
        }
        case ui_ID_VW_VIDEO: Collapse(ui_kPanelPicture, video_, "Open video", "Hide video"); break;
        case ui_ID_VW_HIDE_LOCAL:
            Collapse(ui_kPanelAudio, hideLocal_, "Show Local Controls", "Hide Local Controls");
            break;
        case ui_ID_VW_HIDE_RECORD:
            Collapse(ui_kPanelRecord, hideRecord_, "Show Record Controls", "Hide Record Controls");
            break;
        case ui_ID_VW_SPEAKER:
            // The button's state is read as already changed by the click; the menu's mute commands
            // flip it themselves before they read it.
            if (speaker_) SetSpeakerMute(speaker_->GetState() == 1);
            break;
        case ui_ID_VW_MIC:
            if (mic_) SetMicMute(mic_->GetState() == 1);
            break;
        case ui_ID_VW_VOLUME_DOWN:
        case ui_ID_VW_VOLUME_UP:
            av_AudioControls.volume = int16_t(av_AudioControls.volume + (id == ui_ID_VW_VOLUME_UP ? 50 : -50));
            av_AU_Receive_SetVolume(av_AudioControls.volume);
            av_Pref_AudioVolumeLevel_Set(av_AudioControls.volume);
            break;
        case ui_ID_VW_GAIN_DOWN:
        case ui_ID_VW_GAIN_UP:
            av_AudioControls.gain = int16_t(av_AudioControls.gain + (id == ui_ID_VW_GAIN_UP ? 50 : -50));
            av_AU_Transmit_SetGain(av_AudioControls.gain);
            av_Pref_AudioGainLevel_Set(av_AudioControls.gain);
            break;
        case ui_ID_LV_PAUSE: av_VI_Capture_TogglePause(); break;
        case ui_ID_LV_PASTE: OnPasteImage(); break;
        case ui_ID_LV_160: break;
        case ui_ID_LV_AS_OTHERS_SEE: av_UI_DisplayAsISee = 0; break;
        case ui_ID_LV_AS_I_SEE: av_UI_DisplayAsISee = 1; break;
        case ui_ID_LV_REPLAY: av_Record_PlayLast(); break;
        case ui_ID_LV_MUTE_MIC:
            if (mic_) {
                mic_->SetState(mic_->GetState() ? 0 : 1);
                SetMicMute(mic_->GetState() == 1);
            }
            break;
        case ui_ID_LV_MUTE_SPEAKER:
            if (speaker_) {
                speaker_->SetState(speaker_->GetState() ? 0 : 1);
                SetSpeakerMute(speaker_->GetState() == 1);
            }
            break;
        case ui_ID_LV_SQUELCH: SetSquelchMode(1); break;
        case ui_ID_LV_PTT: SetSquelchMode(0); break;
        case ui_ID_LV_SPEECH_CODEC: SelectCodec(0x2028); break;
        case ui_ID_LV_ADPCM: SelectCodec(0x2010); break;
        default: CKelmarVideo::OnCommand(id); return;
    }
    setFocus();
}

void CLocalVideo::OnPasteImage() { av_VI_Capture_PasteFromClipboard(); }

// ---- The local window's plain functions ----

void av_UI_LocalVideo_Create() {
    if (Local()) return;
    ui_Video_RegisterDisplay();
    const QPoint at = ui_Tiler_Origin();
    auto* w = new CLocalVideo;
    const QString name = ui_Text_Decode(av_Pref_nickname_Get().c_str());
    // The window is registered only once Create has succeeded; on failure it is deleted and the
    // pointer stays null for a later try.
    if (w->Create(name, at.x(), at.y(), 2, 0x1EF, ui_Windows.mainFrame)) {
        ui_Windows.localVideo = w;
    } else {
        delete w;
        return;
    }
    // The stored text is cut to the banner's byte limit before the copy, which has no bounds check
    // of its own.
    const QByteArray banner = ui_Text_Encode(ui_Text_Decode(av_Pref_BannerText_Get().c_str()), ui_kBannerMax);
    av_UI_LocalCaption[0] = uint8_t(banner.size());
    std::memcpy(av_UI_LocalCaption + 1, banner.constData(), size_t(banner.size()));
    // Finds the window through ui_Windows, so it has to follow the registration above.
    av_UI_LocalVideo_SetBanner(av_UI_LocalCaption);
    if (av_Session_LocalSourceRecord* ls = av_Session_LocalSource) {
        ls->audioOffered = av_AudioControls.micMute ? 0 : 1;
        ls->captionOffered = 0;
        av_Session_AnnounceLocal(false);
    }
    w->show();
}

void av_UI_LocalVideo_Show() {
    if (!Local()) av_UI_LocalVideo_Create();
    if (CLocalVideo* w = Local()) w->show();
}

void av_UI_LocalVideo_Hide() {
    if (CLocalVideo* w = Local()) w->hide();
}

void av_UI_LocalVideo_SetStatus(const char* text) {
    if (CLocalVideo* w = Local()) w->SetStatusLine(ui_Text_Decode(text));
}

void av_UI_LocalVideo_SetBanner(const uint8_t* lengthPrefixed) {
    if (CLocalVideo* w = Local()) w->SetBannerText(lengthPrefixed);
}

void av_UI_LocalVideo_SetTitle(const char* text) {
    if (CLocalVideo* w = Local()) w->SetCaption(ui_Text_Decode(text));
}

void av_UI_LocalVideo_Shutdown() {}
void av_UI_LocalVideo_IconHook() {}

void av_UI_LocalVideo_RedrawLevel() {
    if (CLocalVideo* w = Local()) w->DrawLevel();
}

void av_UI_LocalVideo_SetTalkIndicator(bool on) {
    if (CLocalVideo* w = Local()) w->SetTalkIndicator(on);
}

void av_UI_LocalVideo_SetRecordStats(const char* elapsed, const char* size, const char* downloadTime) {
    if (CLocalVideo* w = Local()) w->SetRecordStats(elapsed, size, downloadTime);
}

void av_UI_LocalVideo_SyncRecordButtons() {
    if (CLocalVideo* w = Local()) w->SyncRecordButtons();
}

void ui_LocalVideo_OnTalkButton() {
    if (CLocalVideo* w = Local()) w->OnTalkButton();
}

void ui_LocalVideo_RealizePalette() {
    if (CLocalVideo* w = Local()) w->RealizePalette(false);
}

void ui_LocalVideo_TogglePause() {
    if (CLocalVideo* w = Local()) w->TogglePause();
}

void ui_LocalVideo_OnNewFrame(const av_VI_Context* context) {
    CLocalVideo* w = Local();
    if (!w || !context || context != av_VI_LocalContext()) return;
    // "As I see it" shows the captured picture itself; it is drawn from the capture's own picture
    // so that the encoder's reference picture, which the receivers' decoders follow, stays as coded.
    const av_VI_Frame* shown = context->inUse;
    if (av_UI_DisplayAsISee == 1) {
        const av_VI_Frame* captured = context->colourInUse ? av_VI_Capture_ColourPicture() : av_VI_Capture_GreyPicture();
        // With no captured bits, no coded frame or a different depth, the coded frame is passed
        // on, which may be null.
        if (captured && captured->bits && shown && captured->depth == shown->depth) shown = captured;
    }
    w->ShowFrame(shown);
}
