// The common base of the floating audio/video windows (the local preview and the window of each
// remote participant): a frameless popup whose client area is a stack of optional panels, with the
// picture's size modes, the exact layout of every panel and control, all painting, the level meter,
// dragging by the client area and the quick second press on the picture that toggles stamp size.
#pragma once
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QRect>
#include <QSlider>
#include <QString>
#include <QWidget>
#include <cstdint>

#include "ui/controls.h"

struct cP;
struct av_VI_Context;
struct av_VI_Frame;

// Panel flags, stacked from top to bottom in this order.
enum : uint32_t {
    ui_kPanelCaption = 0x1,
    ui_kPanelStatus = 0x2,
    ui_kPanelPicture = 0x4,
    ui_kPanelBanner = 0x8,
    ui_kPanelButtons = 0x10,
    ui_kPanelAudioLabel = 0x20,
    ui_kPanelAudio = 0x40,
    ui_kPanelRecordLabel = 0x80,
    ui_kPanelRecord = 0x100,
    ui_kPanelInfo = 0x200,
    ui_kPanelsStamp = 0x5,
};

// Command ids of the window's controls.
enum : int {
    ui_ID_VW_CLOSE = 59154,
    ui_ID_VW_RECV_CHAT = 59155,
    ui_ID_VW_RECV_VIDEO = 59156,
    ui_ID_VW_RECV_AUDIO = 59157,
    ui_ID_VW_PRIVATE = 59158,
    ui_ID_VW_MENU = 59159,
    ui_ID_VW_PTT = 59160,
    ui_ID_VW_MIC = 59161,
    ui_ID_VW_SPEAKER = 59168,
    ui_ID_VW_VOLUME_DOWN = 59169,
    ui_ID_VW_VOLUME_UP = 59170,
    ui_ID_VW_GAIN_DOWN = 59171,
    ui_ID_VW_GAIN_UP = 59172,
    ui_ID_VW_HIDE_LOCAL = 59173,
    ui_ID_VW_RECORD = 59174,
    ui_ID_VW_RECORD_PAUSE = 59175,
    ui_ID_VW_VIDEO = 59176,
    ui_ID_VW_INFO = 59177,
    ui_ID_VW_HIDE_RECORD = 59184,
    ui_ID_VW_COLOUR = 59200,
    ui_ID_VW_RECORD_MENU = 59203,
    ui_ID_VW_AUDIO_MENU = 59204,
    ui_ID_VW_SQUELCH = 1289,
};

// The colour well: a flat button showing a colour that offers a colour chooser when clicked.
class CColourWell : public QAbstractButton {
public:
    explicit CColourWell(QWidget* parent);
    void SetColour(const QColor& c);
    QColor Colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor colour_ = Qt::black;
};

class CKelmarVideo : public QWidget {
public:
    CKelmarVideo();
    ~CKelmarVideo() override;

    // Lays the window out, makes it (hidden) at (x, y) and creates its controls.
    bool Create(const QString& name, int x, int y, int sizeMode, uint32_t panelFlags, QWidget* parent);
    void Layout(int sizeMode, uint32_t panelFlags);
    void SetSizeMode(int mode);
    void SetPanels(uint32_t panelFlags);
    int GetSizeMode() const { return sizeMode_; }
    QSize GetImageSize() const;
    // The caption becomes a blank and the text; without one it is only repainted.
    void SetCaption(const QString& text);
    void SetCaption();
    // Length-prefixed text, at most 63 characters taken.
    void SetBannerText(const uint8_t* lengthPrefixed);
    void DrawBanner(const QString& text);
    void SetStatusLine(const QString& text);
    void SetLevel(int level, int maximum, bool active, int activity);
    void SetRecordStats(const char* elapsed, const char* size, const char* downloadTime);
    // The record buttons show the recorder's state.
    void SyncRecordButtons();
    // Type 0 video, 1 audio, 2 text.
    void SetIndicator(int type, int state);
    // Type 0 receive video, 1 receive audio, 2 receive chat, 3 private talk.
    void SetRecvButtonState(const cP* p, int type, int state);
    void SetTalkIndicator(bool on);
    // The frame manager's display callback: the context's current picture becomes the window's.
    void OnNewFrame(const av_VI_Context* context);
    // Takes the frame as the window's picture and redraws it.
    void ShowFrame(const av_VI_Frame* frame);
    void DrawVideo();
    int RealizePalette(bool background);
    void SetWindowSize(int width, int height);

    // The texts of the record statistics lines and of the information panel's address and version
    // lines, as they are drawn.
    static const char* const* RecordLabels();
    static QString InfoLine(const char* label, const QString& value);

    // Drawing shared with the guest list: the meter into rect, with no window of its own.
    static void DrawLevelMeter(QPainter& g, const QRect& rect, int value, int maximum, bool active);

    // For the window's owners and tests.
    uint32_t PanelsInForce() const { return flags_; }
    uint32_t NormalPanels() const { return normalFlags_; }
    QRect PanelRect(uint32_t flag) const;
    QRect ClientRect() const { return client_; }
    // Where the client area starts inside the window (the frame's width).
    static constexpr int kFrame = 5;
    QString CaptionText() const { return caption_; }
    QString StatusText() const { return status_; }
    // The record statistics as drawn: 0 the elapsed time, 1 the kilobytes, 2 the download time.
    QString RecordStat(int i) const { return i >= 0 && i < 3 ? recordStats_[i] : QString(); }
    QString BannerText() const { return banner_; }
    QColor CaptionColour() const { return captionColour_; }
    CMyButton* Button(int id) const;
    CMyIndicator* Indicator(int type) const { return type >= 0 && type < 3 ? indicators_[type] : nullptr; }
    CColourWell* Well() const { return well_; }
    QSlider* Squelch() const { return squelch_; }
    // The picture as last drawn (frame size), null before the first frame.
    QImage Picture() const { return hasPicture_ ? image_.copy(0, 0, pictureW_, pictureH_) : QImage(); }
    const av_VI_Frame* Frame() const { return frame_; }

protected:
    // Commands of the controls reach the window here; the subclasses take theirs first.
    virtual void OnCommand(int id);
    virtual bool IsLocal() const { return false; }
    // The participant of the window (none for the local window), found afresh every time.
    virtual cP* Participant() const { return nullptr; }
    virtual void OnRightButton(const QPoint& clientPoint) { (void)clientPoint; }
    // A second press on the picture within 200 ms.
    virtual void OnPictureDoublePress() {}

    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

    void CreateControls(uint32_t panelFlags);
    void OnColourChosen(const QColor& colour);
    void OnRecordStartStop();
    void OnRecordPause();
    // Client rectangle to window coordinates.
    static QRect W(const QRect& r) { return r.translated(kFrame, kFrame); }

    uint32_t flags_ = 0;
    uint32_t normalFlags_ = 0;
    uint32_t stampFlags_ = ui_kPanelsStamp;
    int sizeMode_ = 0;

    CMyButton* close_ = nullptr;
    CMyButton* menu_ = nullptr;
    CMyButton* video_ = nullptr;
    CMyButton* audioMenu_ = nullptr;
    CMyButton* recordMenu_ = nullptr;
    CMyButton* recvChat_ = nullptr;
    CMyButton* recvAudio_ = nullptr;
    CMyButton* recvVideo_ = nullptr;
    CMyButton* private_ = nullptr;
    CMyButton* info_ = nullptr;
    CColourWell* well_ = nullptr;
    CMyIndicator* indicators_[3] = {};  // video, audio, text
    CMyButton* hideLocal_ = nullptr;
    CMyButton* ptt_ = nullptr;
    CMyButton* volumeDown_ = nullptr;
    CMyButton* speaker_ = nullptr;
    CMyButton* volumeUp_ = nullptr;
    CMyButton* gainDown_ = nullptr;
    CMyButton* mic_ = nullptr;
    CMyButton* gainUp_ = nullptr;
    QSlider* squelch_ = nullptr;
    CMyButton* hideRecord_ = nullptr;
    CMyButton* record_ = nullptr;
    CMyButton* recordPause_ = nullptr;

    QRect sendMeter_, recvMeter_;

private:
    CMyButton* MakeButton(int id, std::initializer_list<int> bitmaps, int states, const char* tip);
    void PlaceControls();
    void PaintCaption(QPainter& g, bool full);
    void PaintStatus(QPainter& g);
    void PaintBanner(QPainter& g);
    void PaintButtonsPanel(QPainter& g);
    void PaintLabel(QPainter& g, uint32_t flag, const QRect& text, const char* label);
    void PaintLocalControls(QPainter& g);
    void PaintRecordLabels(QPainter& g);
    void PaintConnectionInfo(QPainter& g);
    void Etched(QPainter& g, const QRect& panel, bool atTop = false);

    QString caption_, banner_, bannerPainted_, status_, statusPainted_;
    QColor captionColour_ = Qt::black;
    QString recordStats_[3];
    int levelMax_ = 0, level_ = 0, levelPrev_ = 0, activity_ = 0;
    bool levelActive_ = false;
    const av_VI_Frame* frame_ = nullptr;
    QImage image_;  // made once, 160x120: no allocation per frame
    int pictureW_ = 0, pictureH_ = 0;
    bool hasPicture_ = false;
    int x_ = 0, y_ = 0;

    QRect window_, client_;
    QRect panels_[10];
    QRect captionText_, statusText_, audioLabelText_, recordLabelText_, squelchLabel_;
    QRect levelMeter_;
    QRect statsLines_[3];
    QRect infoLines_[4];
    QRect ctl_[32];

    QPoint dragOffset_;
    bool dragging_ = false;
};

// The frame's pixels (top row first) into the top-left of an RGB32 image at least as large; false
// when the frame has no pixels, does not fit or is neither 4-bit grey nor RGB555.
bool ui_Video_FrameToImage(const av_VI_Frame* f, QImage& image);
// An etched 3-D line from x1 to x2 (both drawn) on rows y to y + 2: grey, black, white.
void av_UI_DrawEtchedLine(QPainter& g, int x1, int x2, int y);

// Makes the images of the video windows' buttons and indicators (once).
void ui_VideoImages_Make();
// The four fonts shared by every video window; constructing the local window marks them pending.
void ui_VideoFonts_MarkPending();

// Adds a command to a video window's menu: its id in the action's data, greyed when not enabled,
// and with a check mark when checked is 0 or 1 (-1: not a checkable item).
void ui_Video_MenuItem(QMenu& menu, int id, const QString& text, bool enabled = true, int checked = -1);
