// The local preview: the picture being sent, the user's name, the sending frame rate, the caption
// banner the user types (sent to every peer), the local audio and record controls and their menus.
#pragma once
#include <cstdint>

#include "ui/video_window_base.h"

class QMenu;

// Local video menu commands.
enum : int {
    ui_ID_LV_PAUSE = 32798,
    ui_ID_LV_PASTE = 32825,
    ui_ID_LV_160 = 32827,
    ui_ID_LV_AS_OTHERS_SEE = 32868,
    ui_ID_LV_AS_I_SEE = 32869,
    ui_ID_LV_REPLAY = 32915,
    ui_ID_LV_MUTE_SPEAKER = 32916,
    ui_ID_LV_RECORD_SETTINGS = 32917,
    ui_ID_LV_MUTE_MIC = 32918,
    ui_ID_LV_SQUELCH = 32919,
    ui_ID_LV_PTT = 32920,
    ui_ID_LV_SPEECH_CODEC = 32921,
    ui_ID_LV_ADPCM = 32922,
};

// The local caption banner as length-prefixed text (at most 24 characters).
constexpr int ui_kBannerMax = 24;
extern uint8_t av_UI_LocalCaption[1 + ui_kBannerMax];
// 1: the window shows the captured picture; 0: the coded picture as the peers decode it.
extern int av_UI_DisplayAsISee;

class CLocalVideo : public CKelmarVideo {
public:
    CLocalVideo();
    ~CLocalVideo() override;

    bool Create(const QString& name, int x, int y, int sizeMode, uint32_t panelFlags, QWidget* parent);
    void DrawLevel();
    void TogglePause();
    void OnTalkButton();
    // Banner typing: one character as typed (shift: whether Shift was down).
    void OnChar(int c, bool shift);
    void OnCommand(int id) override;
    // The three menus, filled as they are shown (local video 144, audio settings 423, record 421).
    void BuildVideoMenu(QMenu& menu);
    void BuildAudioMenu(QMenu& menu);
    void BuildRecordMenu(QMenu& menu);
    void OnPasteImage();
    // Tests: runs in place of a menu's own loop and answers the chosen id (0: none).
    static int (*menuRunner)(QMenu& menu);

protected:
    bool IsLocal() const override { return true; }
    void OnRightButton(const QPoint& clientPoint) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    bool event(QEvent* e) override;

private:
    void SavePanels();
    void RunMenu(QMenu& menu, const QPoint& at);
    void Collapse(uint32_t flag, CMyButton* button, const char* showTip, const char* hideTip);
    void SetSpeakerMute(bool muted);
    void SetMicMute(bool muted);
    void SelectCodec(uint16_t code);
    void SetSquelchMode(int mode);
    int lastSend_ = 0, lastRecv_ = 0;
};

// The local context's picture, when it is the local window's to show.
void ui_LocalVideo_OnNewFrame(const av_VI_Context* context);
void av_UI_LocalVideo_SetBanner(const uint8_t* lengthPrefixed);
void av_UI_LocalVideo_SetTitle(const char* text);
void av_UI_LocalVideo_Shutdown();
void av_UI_LocalVideo_IconHook();
void ui_LocalVideo_TogglePause();
