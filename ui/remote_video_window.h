// The floating window of one remote participant, and the participant video bridge through which
// connection control, the media session and the status code reach it.
#pragma once
#include <functional>

#include "ui/video_window_base.h"

class QMenu;

// Context menu command ids.
enum : int {
    ui_ID_RV_CONNECT = 32788,
    ui_ID_RV_BOOKMARK = 32792,
    ui_ID_RV_COPY = 32797,
    ui_ID_RV_SIZE_80 = 32807,
    ui_ID_RV_SIZE_320 = 32808,
    ui_ID_RV_SIZE_640 = 32810,
    ui_ID_RV_CONNECT_TO = 32821,
    ui_ID_RV_SIZE_160 = 32828,
    ui_ID_RV_QUALITY_LOW = 32832,
    ui_ID_RV_QUALITY_MEDIUM = 32833,
    ui_ID_RV_QUALITY_HIGH = 32834,
    ui_ID_RV_RATE_1 = 32837,
    ui_ID_RV_RATE_2 = 32838,
    ui_ID_RV_RATE_3 = 32839,
    ui_ID_RV_SAVE = 32844,
    ui_ID_RV_INFO_VERSION = 32854,
    ui_ID_RV_INFO_IP = 32857,
    ui_ID_RV_INFO_CONNECTED = 32860,
    ui_ID_RV_INFO_DISCONNECTED = 32861,
    ui_ID_RV_COLOUR = 32870,
    ui_ID_RV_BLACKLIST = 32899,
    ui_ID_RV_HIDE_BUTTONS = 32934,
    ui_ID_RV_CONNECT_TO_FIRST = 32951,
};

class CRemoteVideo : public CKelmarVideo {
public:
    CRemoteVideo();
    ~CRemoteVideo() override;

    bool IsMenuOpen() const { return menuOpen_; }
    void SetStatusText(const QString& text) { SetStatusLine(text); }
    void SetNameText(const QString& text) { SetCaption(text); }
    void SyncVideoShown(const cP* from);
    // The context menu at a client point, as the right button and the window menu button open it.
    void OnRButtonDown(const QPoint& clientPoint);
    // One command of the context menu, as if it had been chosen there.
    void OnMenuCommand(int id);
    // Fills a menu as the context menu shows it for the window's participant (false: none).
    bool BuildMenu(QMenu& menu);
    // Tests: runs in place of the menu's own loop and answers the chosen id (0: none).
    static std::function<int(QMenu&)> menuRunner;
    cP* Participant() const override;

protected:
    void OnCommand(int id) override;
    void OnRightButton(const QPoint& clientPoint) override { OnRButtonDown(clientPoint); }
    void OnPictureDoublePress() override;
    void closeEvent(QCloseEvent* e) override;

private:
    void OnVideoButton();
    void OnInfoButton();
    void OnHideButtons();
    void OnDisconnect();
    void OnConnectTo(int index);
    void BuildConnectToMenu(QMenu& menu, const cP* p);
    // Runs a command that may close the call with the menu-open flag set.
    void Guarded(const std::function<void()>& command);
    void CloseLater();

    bool menuOpen_ = false;
    bool closePending_ = false;
};

// The participant of the in-use list whose window (or second window) is w, else none.
cP* av_UI_Video_FindByWindow(const void* w);
void av_UI_Video_RefreshIndicators(cP* p);
void av_UI_Video_SetRecvIndicator(cP* p, int type, int state);
void av_UI_Video_SetSendIndicator(cP* p, int type, int state);
void av_UI_Video_UpdateStatus(cP* p);
void av_UI_Video_UpdateImage(cP* p);
void av_UI_Video_Nop(cP* p);
// "  %5.1f kbps  %5.1f fps    " from tenths.
void av_UI_Video_FormatStats(uint16_t kbpsTenths, uint16_t fpsTenths, char* buffer, int size);
void av_UI_Video_ToggleMinimized(cP* p);
// The frame manager's display hook, registered when the first video window is made.
void ui_Video_RegisterDisplay();

// The picture a window shows, copied to the clipboard or saved as a .bmp the user names.
void av_VI_Frame_CopyToClipboard(CKelmarVideo* window);
void av_VI_Frame_SaveBMP(cP* p);
