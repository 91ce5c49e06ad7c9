// The guest list: a small window beside the main window listing the members of the joined
// conference, one row each, top to bottom. A row shows the member's name on a dark bar with a
// button that expands or collapses it; expanded, it adds the member's icon picture, the three
// receive buttons with their send indicators, a level meter and the private audio/chat button.
// Room membership drives it through the av_UI_Guests_ functions of the bridge.
#pragma once
#include <QFont>
#include <QMainWindow>
#include <QMap>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <initializer_list>

class CMultiPaneStatusBar;
class CMyButton;
class CMyIndicator;
class QAction;
struct cP;

// Command ids of the frame's menus and of the rows' controls.
enum : int {
    ui_ID_PL_COLLAPSE_ALL = 32925,
    ui_ID_PL_LEAVE_ROOM = 32928,
    ui_ID_PL_EXPAND_ALL = 32931,
    ui_ID_PL_CLOSE = 32933,
    ui_ID_PL_HELP = 32940,
    ui_ID_PL_ABOUT = 32945,
    ui_ID_PL_CHAT = 59207,
    ui_ID_PL_VIDEO = 59208,
    ui_ID_PL_AUDIO = 59209,
    ui_ID_PL_PRIVATE = 59216,
    ui_ID_PL_EXPAND = 59217,
    ui_ID_PL_SHOW_WINDOW = 59218,
};

// Row geometry: rows are 166 pixels wide and laid out over 160; expanded 55 high, collapsed 17.
enum : int { ui_kPLRowWidth = 166, ui_kPLRowExpanded = 55, ui_kPLRowCollapsed = 17, ui_kPLRowSlots = 100 };

// One member's row.
class CPLVideo : public QWidget {
public:
    // The rectangles of the row, in this order.
    enum Part {
        kNameBar, kExpandedArea, kExpandButton, kNameText, kThumbnail, kAudioButton, kChatButton, kVideoButton,
        kLevelMeter, kAudioIndicator, kChatIndicator, kVideoIndicator, kPrivateButton, kPartCount
    };
    // State word bits.
    enum : uint32_t { kNameBarPresent = 0x1, kExpanded = 0x20 };

    explicit CPLVideo(QWidget* parent);
    ~CPLVideo() override;
    // Makes the row (visible) with its controls; id is its slot's window id.
    bool Create(const QString& name, const QRect& rect, int id);
    void Layout(uint32_t state);
    void SetExpanded(bool on);
    bool IsExpanded() const { return (state_ & kExpanded) != 0; }
    void DrawThumbnail();
    void InitFont();
    // Kind 0 video, 1 audio, 2 chat, 3 private.
    void SetButtonState(int kind, int state);
    // Kind 0 video, 1 audio, 2 chat.
    void SetIndicator(int kind, int image);
    void UpdateLevel(int level, int maximum, uint8_t flag, int activity);
    // The participant of the row, looked up in the in-use list each time (none once it is gone).
    cP* Participant() const;
    // A control's command, as a click on it sends it.
    void OnCommand(int id);

    int Id() const { return id_; }
    QRect PartRect(Part which) const { return parts_[which]; }
    CMyButton* Button(int id) const;
    CMyIndicator* Indicator(int kind) const { return kind >= 0 && kind < 3 ? indicators_[kind] : nullptr; }
    int LevelShown() const { return level_; }
    // The name the row shows: its member's, or the one it was made with once the member is gone.
    QString NameText() const;
    bool LevelActive() const { return lastFlag_ != 0 && activity_ != 0; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    CMyButton* MakeButton(int id, std::initializer_list<int> bitmaps, int states, const char* tip, Part at,
                          CMyButton* b = nullptr);

    QRect parts_[kPartCount];
    int levelMax_ = 0, level_ = 0, levelPrev_ = 0, activity_ = 0;
    uint8_t lastFlag_ = 0;
    CMyButton* expand_ = nullptr;
    CMyButton* chat_ = nullptr;
    CMyButton* video_ = nullptr;
    CMyButton* audio_ = nullptr;
    CMyButton* showWindow_ = nullptr;
    CMyIndicator* indicators_[3] = {};  // video, audio, chat
    CMyButton* private_ = nullptr;
    uint32_t state_ = 0;
    bool created_ = false;
    QFont font_;
    QColor barColour_;
    QString name_;
    int id_ = 0;
};

// The guest list frame.
class CPLFrameWnd : public QMainWindow {
public:
    explicit CPLFrameWnd(QWidget* owner);
    // Pane 1: "empty" below 0, nothing for 0, else the number.
    void SetCount(int n);
    // Pane 0.
    void SetTitle(const QString& text);
    QString CountText() const;
    QString TitleText() const;
    // Runs a menu command as its item would.
    void OnCommand(int id);
    QAction* Command(int id) const { return commands_.value(id); }
    // Where the rows live, and the height the window takes around them (menu and status bars).
    QWidget* Rows() const { return rows_; }
    int ChromeHeight() const;
    // Fits the window's height to rows totalling 'total' pixels and moves each row to its place.
    void FitRows(int total);
    CMultiPaneStatusBar* StatusBar() const { return status_; }

protected:
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void PlaceRows();
    void StoreRect();

    QWidget* rows_;
    CMultiPaneStatusBar* status_;
    QMap<int, QAction*> commands_;
};

// The guest list frame (none before start-up made it) and a participant's row (none without one).
CPLFrameWnd* ui_GuestList();
CPLVideo* ui_GuestRow(const cP* p);
// Makes the participant's row; answers it, or none when no row id is free.
cP* av_UI_Guests_AddRow(cP* p);
// The row's receive buttons, level meter, send indicators and private button from the
// participant's connection.
void av_UI_Guests_RefreshIndicators(cP* p);
// Row ids free now (the slot queue's count).
int ui_Guests_FreeSlots();
