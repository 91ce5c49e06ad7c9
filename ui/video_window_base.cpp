/*
 * Builds, lays out and paints a frameless video window made of stacked panels, and handles its
 * buttons, picture and dragging. Create runs Layout, which turns a size mode and panel flags into
 * rectangles, then makes the child controls and lets PlaceControls set them on those rectangles.
 * The setters store a value and ask for a repaint of its area; paintEvent later draws from the
 * stored values, so painting and layout must agree on flags_ and the rectangles. Frames are
 * converted into image_ on arrival and scaled when painted. Fonts and the time of the last press
 * are shared by all windows.
 */
#include "ui/video_window_base.h"

#include <QColorDialog>
#include <QMouseEvent>
#include <QPainter>

#include "calls/connection.h"
#include "calls/participants.h"
#include "media/audio_capture.h"
#include "media/frame_manager.h"
#include "media/playout.h"
#include "media/recording.h"
#include "media/video_frame.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "transport/log.h"
#include "transport/text.h"
#include "transport/tick.h"
#include "transport/timestamp.h"
#include "ui/app.h"
#include "ui/resources.h"
#include "ui/text.h"
#include "calls/settings.h"

// Either colour may be invalid; Face() and Text() then use the system colour instead.
extern QColor ui_BtnFace;
extern QColor ui_BtnText;

namespace {

// The four fonts of every video window: A default text, B caption, C status and banner, D stamp caption.
struct VideoFonts {
    QFont a, b, c, d;
    // True at the start so that the first window created makes the fonts. Marking them pending
    // again changes nothing at once: the next Create rebuilds them.
    bool pending = true;
};
VideoFonts g_fonts;

// The size is in pixels, not points, because the panels that hold the text have fixed pixel
// heights, such as 14 for the status line.
QFont MakeFont(int pixels, bool bold) {
    QFont f(QStringLiteral("Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

void MakeFontsWhenPending() {
    if (!g_fonts.pending) return;
    g_fonts = VideoFonts{MakeFont(11, false), MakeFont(12, true), MakeFont(9, false), MakeFont(9, true), false};
}

// The time of the last quick press on any video window; all windows share it.
struct PressState {
    // Tells "no press yet" apart from a press at clock time 0.
    bool set = false;
    uint32_t at = 0;
};
PressState g_press;

QColor Face() { return ui_BtnFace.isValid() ? ui_BtnFace : ui_SysColor(ui_COLOR_BTNFACE); }
QColor Text() { return ui_BtnText.isValid() ? ui_BtnText : ui_SysColor(ui_COLOR_BTNTEXT); }

// A rectangle from its edges (right and bottom outside it).
QRect R(int l, int t, int r, int b) { return QRect(l, t, r - l, b - t); }

// A null control is skipped: Layout runs before the controls exist, and controls of panels not
// asked for are not created.
void Move(QWidget* w, const QRect& r, bool show) {
    if (!w) return;
    w->setGeometry(r);
    w->setVisible(show);
}

constexpr int kPanelCount = 10;
// Turns a single panel flag into its index in panels_: flag 4 gives 2. Zero, a combination of
// flags or a bit beyond the tenth gives -1.
int PanelIndex(uint32_t flag) {
    for (int i = 0; i < kPanelCount; ++i)
        if (flag == (1u << i)) return i;
    return -1;
}

}  // namespace

void ui_VideoFonts_MarkPending() { g_fonts.pending = true; }

// ---- The colour well ----

CColourWell::CColourWell(QWidget* parent) : QAbstractButton(parent) { setFocusPolicy(Qt::TabFocus); }

void CColourWell::SetColour(const QColor& c) {
    colour_ = c;
    update();
}

// drawRect paints one pixel further right and down than the rectangle's size, hence -4 where the
// fill has -3. In a well 32 wide both cover columns 3 to 28, so the grey outline lies on the rim
// of the colour.
void CColourWell::paintEvent(QPaintEvent*) {
    QPainter g(this);
    const QRect r = rect();
    g.fillRect(r, Face());
    ui_DrawEdge(g, r.adjusted(0, 0, -1, -1), !isDown());
    g.fillRect(r.adjusted(3, 3, -3, -3), colour_);
    g.setPen(QColor(0x80, 0x80, 0x80));
    g.drawRect(r.adjusted(3, 3, -4, -4));
}

// ---- Construction and layout ----

CKelmarVideo::CKelmarVideo() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint) {
    // This is also the largest picture accepted: ui_Video_FrameToImage refuses a frame wider or
    // higher than the image it writes to. Larger window sizes stretch the picture when painting.
    image_ = QImage(160, 120, QImage::Format_RGB32);
    image_.fill(Face());
    // Qt no longer clears the background, so paintEvent has to cover every pixel itself; it starts
    // by filling the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
    ui_VideoImages_Make();
}

CKelmarVideo::~CKelmarVideo() = default;

// Answers for the current sizeMode_, so Layout must set that field before it calls this. An
// unknown mode gives an empty size.
QSize CKelmarVideo::GetImageSize() const {
    switch (sizeMode_) {
        case 1: return {80, 60};
        case 2: return {160, 120};
        case 3: return {320, 240};
        case 4: return {640, 480};
        default: return {0, 0};
    }
}

// A flag that is not exactly one panel, or a panel not laid out, gives an empty rectangle.
QRect CKelmarVideo::PanelRect(uint32_t flag) const {
    const int i = PanelIndex(flag);
    return i < 0 ? QRect() : panels_[i];
}

// The first Layout finds no controls to place, so PlaceControls has to run again once
// CreateControls has made them.
bool CKelmarVideo::Create(const QString& name, int x, int y, int sizeMode, uint32_t panelFlags, QWidget* parent) {
    x_ = x;
    y_ = y;
    sizeMode_ = sizeMode;
    Layout(sizeMode, panelFlags);
    MakeFontsWhenPending();
    caption_ = " " + name;
    // Passing the flags on keeps this a tool window without a frame; setParent with the parent
    // alone would turn it into an embedded child.
    if (parent) setParent(parent, windowFlags());
    setWindowTitle(ui_Text_ForTitle(name));
    setGeometry(x, y, window_.width(), window_.height());
    SetWindowSize(-1, -1);
    CreateControls(panelFlags);
    PlaceControls();
    return true;
}

// A negative state count leaves the button's own default, and a null tip sets none. Clicks arrive
// at OnCommand with the id; the window is the connection's context, so the connection ends with
// it.
CMyButton* CKelmarVideo::MakeButton(int id, std::initializer_list<int> bitmaps, int states, const char* tip) {
    auto* b = new CMyButton(this);
    b->Create(QString(), QRect(0, 0, 16, 16), this, id);
    b->SetBitmaps(bitmaps);
    if (states >= 0) b->SetStateCount(states);
    if (tip) b->SetTipText(tip);
    QObject::connect(b, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
    return b;
}

// Makes the controls for the panels in f, besides five that are made for any window. Layout
// creates none, so a panel turned on later has controls only if its flag was given here. Code
// using a control must allow for null.
void CKelmarVideo::CreateControls(uint32_t f) {
    close_ = MakeButton(ui_ID_VW_CLOSE, {143}, -1, nullptr);
    close_->SetTipText(QString());
    menu_ = MakeButton(ui_ID_VW_MENU, {412, 1300, 1300, 1300}, 2, "Click to open Menu");
    video_ = MakeButton(ui_ID_VW_VIDEO, {406, 1276, 405, 1286}, 2, "Hide video");
    audioMenu_ = MakeButton(ui_ID_VW_AUDIO_MENU, {412, 1300, 1300, 1300}, 2, "Click to open Audio Menu");
    recordMenu_ = MakeButton(ui_ID_VW_RECORD_MENU, {412, 1300, 1300, 1300}, 2, "Click to open Record Menu");
    if (f & ui_kPanelButtons) {
        recvChat_ = MakeButton(ui_ID_VW_RECV_CHAT, {339, 339, 338, 339, 339}, 0, "Stop incoming Chat");
        recvAudio_ = MakeButton(ui_ID_VW_RECV_AUDIO, {335, 335, 334, 335, 335}, 0, "Stop incoming Audio");
        recvVideo_ = MakeButton(ui_ID_VW_RECV_VIDEO, {337, 337, 336, 337, 337}, 0, "Stop receiving Video");
        private_ = MakeButton(ui_ID_VW_PRIVATE, {219, 219, 220, 219, 219}, 0, "Send private audio/chat");
        info_ = MakeButton(ui_ID_VW_INFO, {1263, 1287, 409, 1285}, 2, nullptr);
        well_ = new CColourWell(this);
        well_->setToolTip(QString());
        QObject::connect(well_, &QAbstractButton::clicked, this, [this] {
            // Becomes null if the window is destroyed while the dialog's event loop runs; it must
            // be tested before any member is touched.
            QPointer<CKelmarVideo> self(this);
            // The dialog lives on the stack and has no parent: as a child it would be deleted
            // along with the window while still running.
            QColorDialog chooser(captionColour_);
            const bool chosen = ui_App_RunModal(&chooser) == QDialog::Accepted;
            // The participant's call may have gone, and its window with it, while the chooser ran.
            if (chosen && self && chooser.selectedColor().isValid()) OnColourChosen(chooser.selectedColor());
        });
        // Row k belongs to indicator k: 0 video, 1 audio, 2 text, the same numbers SetIndicator
        // takes as its type.
        const int ids[3][4] = {{346, 343, 345, 352}, {349, 347, 348, 350}, {344, 341, 342, 351}};
        for (int k = 0; k < 3; ++k) {
            indicators_[k] = new CMyIndicator(this);
            indicators_[k]->Create(QRect(0, 0, 16, 16), this);
            indicators_[k]->SetImageIds(ids[k][0], ids[k][1], ids[k][2], ids[k][3]);
            indicators_[k]->SetImage(0);
        }
    }
    if (f & ui_kPanelAudioLabel)
        hideLocal_ = MakeButton(ui_ID_VW_HIDE_LOCAL, {406, 1276, 405, 1286}, -1, "Hide Local Controls");
    if (f & ui_kPanelAudio) {
        ptt_ = MakeButton(ui_ID_VW_PTT, {200, 216}, -1, "Click or Press 'Ctrl' to Talk");
        volumeDown_ = MakeButton(ui_ID_VW_VOLUME_DOWN, {1243, 416}, -1, "Decrease Speaker Volume");
        speaker_ = MakeButton(ui_ID_VW_SPEAKER, {197, 196, 196, 196}, -1, "Toggle Audio output");
        volumeUp_ = MakeButton(ui_ID_VW_VOLUME_UP, {1242, 415}, -1, "Increase Speaker Volume");
        gainDown_ = MakeButton(ui_ID_VW_GAIN_DOWN, {1243, 416}, -1, "Decrease Microphone Gain");
        mic_ = MakeButton(ui_ID_VW_MIC, {199, 198, 198, 198}, -1, "Toggle Audio input");
        gainUp_ = MakeButton(ui_ID_VW_GAIN_UP, {1242, 415}, -1, "Increase Microphone Gain");
        squelch_ = new QSlider(Qt::Horizontal, this);
        squelch_->setObjectName("1289");
        squelch_->setRange(0, 100);
        squelch_->setTickInterval(10);
        squelch_->setTickPosition(QSlider::NoTicks);
        // Set before the signal is connected, so that showing the current level does not write it
        // back to the audio settings. The slider limits it to 0 to 100.
        squelch_->setValue(av_AU_Transmit_GetSquelch());
        QObject::connect(squelch_, &QSlider::valueChanged, this, [](int v) {
            // The setting and the running transmitter are kept in step: one holds the value, the
            // other applies it.
            av_AudioControls.squelchLevel = int16_t(v);
            av_AU_Transmit_SetSquelch(v);
        });
    }
    if (f & ui_kPanelAudioLabel) hideRecord_ = MakeButton(ui_ID_VW_HIDE_RECORD, {406, 1276, 405, 1286}, -1, nullptr);
    if (f & ui_kPanelRecord) {
        record_ = MakeButton(ui_ID_VW_RECORD, {301, 1298, 302, 302}, 2, "Start Recording");
        recordPause_ = MakeButton(ui_ID_VW_RECORD_PAUSE, {299, 299, 1302, 1299, 1299, 1299}, 0, "Pause Recording");
        // Stays disabled until SyncRecordButtons finds a recording running.
        recordPause_->setEnabled(false);
    }
}

// Null means that no button has this id or that its panel's controls were not created.
CMyButton* CKelmarVideo::Button(int id) const {
    for (CMyButton* b : {close_, menu_, video_, audioMenu_, recordMenu_, recvChat_, recvAudio_, recvVideo_, private_,
                         info_, hideLocal_, ptt_, volumeDown_, speaker_, volumeUp_, gainDown_, mic_, gainUp_,
                         hideRecord_, record_, recordPause_})
        if (b && b->Id() == id) return b;
    return nullptr;
}

// Control slots in ctl_.
enum {
    // Layout writes these slots and PlaceControls reads them. A slot keeps its old rectangle when
    // its panel is dropped, so the panel's flag, not the rectangle, decides whether a control
    // shows.
    kClose, kMenu, kVideo, kAudioMenu, kRecordMenu, kRecvChat, kRecvAudio, kRecvVideo, kPrivate, kInfo, kWell,
    kIndVideo, kIndAudio, kIndText, kHideLocal, kPtt, kVolDown, kSpeaker, kVolUp, kGainDown, kMic, kGainUp,
    kSquelch, kHideRecord, kRecord, kRecordPause, kControlCount
};

// Stacks the chosen panels from the top; y is where the next one starts. Most gaps are 3 pixels,
// the height of an etched line. In mode 2 with caption, status and picture only: caption 0 to 16,
// status 19 to 33, picture 36 to 156, so the client area is 160 by 159 and the window 170 by 169.
void CKelmarVideo::Layout(int mode, uint32_t f) {
    // Cleared first, so that PanelRect gives an empty rectangle for a panel that is not in the new
    // layout.
    for (QRect& p : panels_) p = QRect();
    if (mode == 1) {
        // The flags passed in are ignored in stamp mode. normalFlags_ is left alone, so
        // SetSizeMode can restore the full set of panels later.
        flags_ = stampFlags_ = ui_kPanelsStamp;
        sizeMode_ = 1;
        panels_[0] = R(0, 0, 80, 14);
        // The picture follows the caption without a gap, as no etched lines are drawn in this
        // mode: 14 + 60 gives the height of 74.
        panels_[2] = R(0, 14, 80, 74);
        client_ = R(0, 0, 80, 74);
        window_ = R(0, 0, 90, 84);
        PlaceControls();
        SetWindowSize(window_.width(), window_.height());
        update();
        return;
    }
    sizeMode_ = mode;
    normalFlags_ = flags_ = f;
    // A mode outside 2 to 4 is laid out with the panels 160 wide and the picture 120 high.
    const QSize image = (mode >= 2 && mode <= 4) ? GetImageSize() : QSize(160, 120);
    const int w = image.width(), h = image.height();
    int y = 0;
    if (f & ui_kPanelCaption) {
        panels_[0] = R(0, y, w, y + 16);
        captionText_ = R(0, y, w - 12, y + 16);
        // The close button takes the last 12 pixels of the caption; captionText_ ends where it
        // begins, so text does not run under it.
        ctl_[kClose] = R(w - 12, y + 2, w, y + 14);
        y += 19;
    }
    if (f & ui_kPanelStatus) {
        panels_[1] = R(0, y, w, y + 14);
        ctl_[kVideo] = R(0, y, 14, y + 14);
        ctl_[kMenu] = R(w - 14, y, w, y + 14);
        statusText_ = R(14, y, w - 14, y + 14);
        y += 17;
    }
    if (f & ui_kPanelPicture) {
        panels_[2] = R(0, y, w, y + h);
        y += h + 3;
    }
    if (f & ui_kPanelBanner) {
        panels_[3] = R(0, y, w, y + 14);
        y += 17;
    }
    if (f & ui_kPanelButtons) {
        // The upper row is measured from the right edge, so it stays there at any width. With w =
        // 160 the meter spans 108 to 160, audio 84 to 100, chat 68 to 84 and video 52 to 68.
        levelMeter_ = R(w - 52, y, w, y + 16);
        ctl_[kRecvAudio] = R(w - 76, y, w - 60, y + 16);
        ctl_[kRecvChat] = R(w - 92, y, w - 76, y + 16);
        ctl_[kRecvVideo] = R(w - 108, y, w - 92, y + 16);
        ctl_[kWell] = R(0, y, 32, y + 16);
        ctl_[kPrivate] = R(w - 52, y + 18, w, y + 34);
        // Each indicator sits 18 pixels below the receive button of its kind; the separating line
        // painted at 16 runs between the two rows.
        ctl_[kIndText] = ctl_[kRecvChat].translated(0, 18);
        ctl_[kIndVideo] = ctl_[kRecvVideo].translated(0, 18);
        ctl_[kIndAudio] = ctl_[kRecvAudio].translated(0, 18);
        ctl_[kInfo] = R(0, y + 18, 16, y + 34);
        panels_[4] = R(0, y, w, y + 34);
        y += 34;
    }
    if (f & ui_kPanelAudioLabel) {
        panels_[5] = R(0, y, w, y + 14);
        ctl_[kHideLocal] = R(0, y, 14, y + 14);
        ctl_[kAudioMenu] = R(w - 14, y, w, y + 14);
        audioLabelText_ = R(14, y, w - 14, y + 14);
        // An open audio panel follows its label directly. With that panel closed and the record
        // label next, 3 pixels more are left for the etched line that PaintLabel then draws under
        // the label.
        y += (!(f & ui_kPanelAudio) && (f & ui_kPanelRecordLabel)) ? 17 : 14;
    }
    if (f & ui_kPanelAudio) {
        panels_[6] = R(0, y, w, y + 48);
        ctl_[kPtt] = R(0, y, 36, y + 32);
        ctl_[kVolDown] = R(38, y, 54, y + 16);
        ctl_[kSpeaker] = R(54, y, 70, y + 16);
        ctl_[kVolUp] = R(70, y, 86, y + 16);
        ctl_[kGainDown] = R(38, y + 16, 54, y + 32);
        ctl_[kMic] = R(54, y + 16, 70, y + 32);
        ctl_[kGainUp] = R(70, y + 16, 86, y + 32);
        recvMeter_ = R(w - 72, y, w - 2, y + 16);
        sendMeter_ = R(w - 72, y + 16, w - 2, y + 32);
        ctl_[kSquelch] = R(w - 72, y + 32, w - 2, y + 48);
        squelchLabel_ = R(0, y + 33, 86, y + 48);
        // The 3 extra pixels match PaintLocalControls, which draws its etched line only when the
        // record label follows. Both tests must change together.
        y += (f & ui_kPanelRecordLabel) ? 51 : 48;
    }
    if (f & ui_kPanelRecordLabel) {
        panels_[7] = R(0, y, w, y + 14);
        ctl_[kHideRecord] = R(0, y, 14, y + 14);
        ctl_[kRecordMenu] = R(w - 14, y, w, y + 14);
        recordLabelText_ = R(14, y, w - 14, y + 14);
        y += 14;
    }
    if (f & ui_kPanelRecord) {
        panels_[8] = R(0, y, w, y + 48);
        ctl_[kRecord] = R(0, y, 16, y + 16);
        ctl_[kRecordPause] = R(16, y, 32, y + 16);
        statsLines_[0] = R(32, y, w, y + 16);
        statsLines_[1] = R(0, y + 16, w, y + 32);
        statsLines_[2] = R(0, y + 32, w, y + 48);
        y += 48;
    }
    if (f & ui_kPanelInfo) {
        // The height is 3 pixels for the etched line at the panel's top plus four text lines of 16
        // each, 67 in all; the text lines therefore start at y + 3.
        panels_[9] = R(0, y, w, y + 67);
        for (int i = 0; i < 4; ++i) infoLines_[i] = R(0, y + 3 + 16 * i, w, y + 19 + 16 * i);
        y += 64;
    }
    client_ = R(0, 0, w, y);
    // The window is 10 pixels larger than the client area both ways, to hold the frame that
    // paintEvent draws around it.
    window_ = R(0, 0, w + 10, y + 10);
    PlaceControls();
    SetWindowSize(window_.width(), window_.height());
    update();
}

// Every control sits on its panel and shows only while that panel is laid out; in stamp mode none
// shows.
void CKelmarVideo::PlaceControls() {
    const bool stamp = sizeMode_ == 1;
    auto on = [&](uint32_t flag) { return !stamp && (flags_ & flag); };
    Move(close_, W(ctl_[kClose]), on(ui_kPanelCaption));
    Move(video_, W(ctl_[kVideo]), on(ui_kPanelStatus));
    Move(menu_, W(ctl_[kMenu]), on(ui_kPanelStatus));
    const bool buttons = on(ui_kPanelButtons);
    Move(recvAudio_, W(ctl_[kRecvAudio]), buttons);
    Move(recvChat_, W(ctl_[kRecvChat]), buttons);
    Move(recvVideo_, W(ctl_[kRecvVideo]), buttons);
    Move(well_, W(ctl_[kWell]), buttons);
    Move(private_, W(ctl_[kPrivate]), buttons);
    Move(indicators_[2], W(ctl_[kIndText]), buttons);
    Move(indicators_[0], W(ctl_[kIndVideo]), buttons);
    Move(indicators_[1], W(ctl_[kIndAudio]), buttons);
    Move(info_, W(ctl_[kInfo]), buttons);
    Move(hideLocal_, W(ctl_[kHideLocal]), on(ui_kPanelAudioLabel));
    Move(audioMenu_, W(ctl_[kAudioMenu]), on(ui_kPanelAudioLabel));
    const bool audio = on(ui_kPanelAudio);
    Move(ptt_, W(ctl_[kPtt]), audio);
    Move(volumeDown_, W(ctl_[kVolDown]), audio);
    Move(speaker_, W(ctl_[kSpeaker]), audio);
    Move(volumeUp_, W(ctl_[kVolUp]), audio);
    Move(gainDown_, W(ctl_[kGainDown]), audio);
    Move(mic_, W(ctl_[kMic]), audio);
    Move(gainUp_, W(ctl_[kGainUp]), audio);
    // The slider also depends on the squelch mode, which is read here: a change of mode shows at
    // the next placement, not by itself.
    Move(squelch_, W(ctl_[kSquelch]), audio && av_AudioControls.squelchMode == 1);
    Move(hideRecord_, W(ctl_[kHideRecord]), on(ui_kPanelRecordLabel));
    Move(recordMenu_, W(ctl_[kRecordMenu]), on(ui_kPanelRecordLabel));
    Move(record_, W(ctl_[kRecord]), on(ui_kPanelRecord));
    Move(recordPause_, W(ctl_[kRecordPause]), on(ui_kPanelRecord));
}

// Brings the buttons panel into line with the participant's setting before laying out, even when
// going to stamp mode, so that the later return finds it right. Without a participant the panel is
// shown. A mode outside 1 to 4 updates the flags but leaves the layout as it is.
void CKelmarVideo::SetSizeMode(int mode) {
    const cP* p = Participant();
    if (p && p->cP_HideControls)
        normalFlags_ &= ~uint32_t(ui_kPanelButtons);
    else
        normalFlags_ |= ui_kPanelButtons;
    if (mode == 1)
        Layout(1, stampFlags_);
    else if (mode >= 2 && mode <= 4)
        Layout(mode, normalFlags_);
}

// Keeps the size. In stamp mode the layout is fixed and the flags have no effect.
void CKelmarVideo::SetPanels(uint32_t panelFlags) { Layout(sizeMode_, panelFlags); }

// A negative width or height stands for the one worked out by the last Layout.
void CKelmarVideo::SetWindowSize(int width, int height) {
    resize(width < 0 ? window_.width() : width, height < 0 ? window_.height() : height);
}

// ---- Texts, level and indicators ----

void CKelmarVideo::SetCaption(const QString& text) {
    // Text given while the caption panel is not laid out is dropped, not kept for later.
    if (!(flags_ & ui_kPanelCaption)) return;
    caption_ = " " + text;
    SetCaption();
}

void CKelmarVideo::SetCaption() {
    if (!(flags_ & ui_kPanelCaption)) return;
    // In stamp mode there is no close button, so the text has the whole panel.
    update(W(sizeMode_ == 1 ? panels_[0] : captionText_));
}

void CKelmarVideo::SetBannerText(const uint8_t* lengthPrefixed) {
    if (!(flags_ & ui_kPanelBanner) || !lengthPrefixed) return;
    // Room for 63 characters and the closing zero.
    char text[64];
    av_Str_FromLengthPrefixed(lengthPrefixed, text, 63);
    const QString banner = ui_Text_Decode(text, 63);
    if (banner == bannerPainted_) return;
    DrawBanner(banner);
}

void CKelmarVideo::DrawBanner(const QString& text) {
    if (!(flags_ & ui_kPanelBanner)) return;
    banner_ = text;
    // Compares with the text last painted, not the one last set, so repeating what is on the
    // screen costs no repaint. Several changes before a paint end in one paint of the last.
    if (banner_ != bannerPainted_) update(W(panels_[3]));
}

void CKelmarVideo::SetStatusLine(const QString& text) {
    if (!(flags_ & ui_kPanelStatus)) return;
    // Kept even when no repaint is needed, because a later full paint draws from it.
    status_ = text;
    if (status_ == statusPainted_) return;
    update(W(statusText_));
}

void CKelmarVideo::SetLevel(int level, int maximum, bool active, int activity) {
    levelMax_ = maximum;
    levelPrev_ = level_;
    level_ = level;
    // With the meter out of sight the values are only stored, and the next full layout paints from
    // them.
    if (!(flags_ & ui_kPanelButtons) || sizeMode_ == 1) {
        activity_ = activity;
        levelActive_ = active;
        return;
    }
    if (active == levelActive_ && level_ == levelPrev_ && activity != 0) return;
    levelActive_ = active;
    activity_ = activity;
    update(W(levelMeter_));
}

void CKelmarVideo::SetRecordStats(const char* elapsed, const char* size, const char* downloadTime) {
    if (!(flags_ & ui_kPanelRecord)) return;
    // The order is that of RecordLabels: elapsed time, file size, download time. PaintRecordLabels
    // pairs them by index.
    recordStats_[0] = ui_Text_Decode(elapsed);
    recordStats_[1] = ui_Text_Decode(size);
    recordStats_[2] = ui_Text_Decode(downloadTime);
    update(W(panels_[8]));
}

void CKelmarVideo::SetIndicator(int type, int state) {
    // A type out of range, or a window made without the buttons panel, is ignored.
    if (type >= 0 && type < 3 && indicators_[type]) indicators_[type]->SetImage(state);
}

// The types are those of SetIndicator, with 3 added for the private button. Nothing is remembered
// for a participant whose window is absent, minimised or without controls: the call simply has no
// effect.
void CKelmarVideo::SetRecvButtonState(const cP* p, int type, int state) {
    if (!p || !p->cP_Window || p->cP_Minimised || p->cP_HideControls) return;
    CMyButton* b = type == 0 ? recvVideo_ : type == 1 ? recvAudio_ : type == 2 ? recvChat_ : type == 3 ? private_ : nullptr;
    if (b) b->SetState(state);
}

void CKelmarVideo::SetTalkIndicator(bool on) {
    // The button exists only in windows created with the audio panel.
    if (!ptt_) return;
    ptt_->SetHighlight(on);
    ptt_->update();
}

void CKelmarVideo::OnColourChosen(const QColor& colour) {
    captionColour_ = colour;
    if (well_) well_->SetColour(colour);
    // Packed with red in the lowest byte, then green, then blue: red 255, green 128, blue 0 gives
    // 0x0080FF. Without a participant the colour lives only in the window.
    if (cP* p = Participant()) p->cP_Colour = uint32_t(colour.red() | colour.green() << 8 | colour.blue() << 16);
    SetCaption();
}

// ---- The picture ----

void CKelmarVideo::OnNewFrame(const av_VI_Context* context) {
    if (context) ShowFrame(context->inUse);
}

// Converts a frame of 4 or 16 bits a pixel into the image's top left corner; pixels beyond the
// frame keep their old content. Every check comes before the first write, so on false the image is
// unchanged.
bool ui_Video_FrameToImage(const av_VI_Frame* f, QImage& image) {
    if (!f || !f->bits || f->width <= 0 || f->height <= 0 || f->width > image.width() || f->height > image.height() ||
        image.format() != QImage::Format_RGB32 || (f->depth != 4 && f->depth != 16))
        return false;
    // The pixels are kept top row first, so they go across row by row as they stand.
    for (int y = 0; y < f->height; ++y) {
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Steps by rowBytes rather than by the width, since a row may take more bytes than its
        // pixels need.
        const uint8_t* row = f->bits + y * f->rowBytes;
        if (f->depth == 4) {
            for (int x = 0; x < f->width; ++x) {
                // Two pixels share a byte, the left one in the high half. Zero is white and 15
                // black: byte 0x3C gives 3 and 12, so greys 204 and 51.
                const int v = (x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4;
                const int g = 255 - 17 * v;
                out[x] = qRgb(g, g, g);
            }
        } else {
            for (int x = 0; x < f->width; ++x) {
                // Low byte first, with five bits each for red, green and blue from the top and the
                // highest bit unused. Bytes 0x00, 0x7C make 0x7C00: red 31, which scales to 255,
                // the others 0.
                const uint16_t v = uint16_t(row[2 * x] | row[2 * x + 1] << 8);
                out[x] = qRgb(((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31, (v & 31) * 255 / 31);
            }
        }
    }
    return true;
}

void CKelmarVideo::ShowFrame(const av_VI_Frame* f) {
    if (!f) return;
    // Only the pointer is kept. The pixels are copied into image_ below, so painting does not read
    // the frame.
    frame_ = f;
    if (!ui_Video_FrameToImage(f, image_)) return;
    // Reached only after a successful conversion: a refused frame leaves the last good picture and
    // its size on show.
    pictureW_ = f->width;
    pictureH_ = f->height;
    hasPicture_ = true;
    DrawVideo();
}

void CKelmarVideo::DrawVideo() {
    // Nothing to do while the program closes, without a picture panel or before the first good
    // frame.
    if (av_App_Closing || !(flags_ & ui_kPanelPicture) || !hasPicture_) return;
    update(W(panels_[2]));
}

int CKelmarVideo::RealizePalette(bool) {
    // Pictures are drawn in true colour: no palette to realise, nothing changes.
    return 0;
}

// ---- Painting ----

void CKelmarVideo::DrawLevelMeter(QPainter& g, const QRect& rect, int value, int maximum, bool active) {
    // Guards the division below; a meter whose maximum was never set draws nothing.
    if (maximum <= 0) return;
    const int left = rect.left(), top = rect.top(), right = rect.left() + rect.width(),
              bottom = rect.top() + rect.height();
    const int width = rect.width();
    // Scaled to the meter's width: 80 of 100 on 52 pixels gives 41. The red part starts at 75
    // percent, here 39, so columns 39 and 40 turn red; at 50 of 100 the fill is 26 and all green.
    int fill = value * width / maximum;
    const int threshold = width * 75 / 100;
    const int il = left + 1, it = top + 1, ir = right - 1, ib = bottom - 1;
    g.save();
    // Keeps a value above the maximum, and the outer half of the wide pens, from painting past the
    // meter.
    g.setClipRect(R(il, it, ir, ib));
    int greenEnd;
    if (fill > threshold) {
        g.fillRect(R(left + threshold, it, left + fill, ib), QColor(255, 0, 0));
        greenEnd = left + threshold - 1;
    } else {
        greenEnd = il + fill;
    }
    g.fillRect(R(left, it, greenEnd, ib), QColor(0, 255, 0));
    // The part not filled is blue on an active meter and otherwise has the window's face colour.
    if (il + fill < ir) g.fillRect(R(il + fill, it, ir, ib), active ? QColor(0, 0, 255) : Face());
    g.setPen(Qt::black);
    // Black lines every 4 pixels, across the filled part only, cut the bar into segments.
    for (int x = il + 4; x <= il + fill; x += 4) g.drawLine(x, it, x, ib - 1);
    // A sunken frame with 2-pixel pens.
    g.setPen(QPen(QColor(0x80, 0x80, 0x80), 2));
    g.drawLine(il, ib - 1, il, it);
    g.drawLine(il, it, ir - 1, it);
    g.setPen(QPen(Qt::white, 2));
    g.drawLine(ir - 1, it, ir - 1, ib - 1);
    g.drawLine(ir - 1, ib - 1, il, ib - 1);
    g.restore();
}

// Draws three rows, y to y + 2, which is why layouts leave 3 pixels for it. The painter is left
// with a white pen, so set the pen again before drawing text.
void av_UI_DrawEtchedLine(QPainter& g, int x1, int x2, int y) {
    g.setPen(QColor(0x80, 0x80, 0x80));
    g.drawLine(x1, y, x2, y);
    g.setPen(Qt::black);
    g.drawLine(x1, y + 1, x2, y + 1);
    g.setPen(Qt::white);
    g.drawLine(x1, y + 2, x2, y + 2);
}

// By default the line goes just below the panel, into the gap after it; with atTop it takes the
// panel's own first three rows.
void CKelmarVideo::Etched(QPainter& g, const QRect& panel, bool atTop) {
    av_UI_DrawEtchedLine(g, panel.left(), panel.left() + panel.width() - 1,
                         atTop ? panel.top() : panel.top() + panel.height());
}

void CKelmarVideo::paintEvent(QPaintEvent*) {
    QPainter g(this);
    // The dialog frame around the client area.
    g.fillRect(rect(), Face());
    const QRect outer = rect().adjusted(0, 0, -1, -1);
    ui_DrawEdge(g, outer, true);
    ui_DrawEdge(g, outer.adjusted(1, 1, -1, -1), true);
    // From here on everything is in client coordinates, the ones Layout uses for its panels.
    g.translate(kFrame, kFrame);
    g.fillRect(client_, Face());
    g.setFont(g_fonts.a);
    g.setPen(Text());
    PaintCaption(g, true);
    PaintStatus(g);
    if (flags_ & ui_kPanelPicture) {
        const QRect pic = panels_[2];
        // Only the part of image_ that the last frame filled is drawn, stretched to the panel: a
        // frame of 160 by 120 is doubled in size mode 3.
        if (hasPicture_ && !av_App_Closing)
            g.drawImage(pic, image_, QRect(0, 0, pictureW_, pictureH_));
        else
            g.fillRect(pic, Face());
        if (sizeMode_ != 1) Etched(g, pic);
    }
    PaintBanner(g);
    PaintButtonsPanel(g);
    PaintLabel(g, ui_kPanelAudioLabel, audioLabelText_, " Audio");
    PaintLocalControls(g);
    PaintLabel(g, ui_kPanelRecordLabel, recordLabelText_, " Record");
    PaintRecordLabels(g);
    PaintConnectionInfo(g);
}

void CKelmarVideo::PaintCaption(QPainter& g, bool full) {
    if (!(flags_ & ui_kPanelCaption)) return;
    const QRect panel = panels_[0];
    const QRect text = sizeMode_ == 1 ? panel : captionText_;
    g.fillRect(full ? panel : text, captionColour_);
    g.save();
    g.setFont(sizeMode_ == 1 ? g_fonts.d : g_fonts.b);
    // The text takes the inverse of the caption colour, whatever was chosen: dark blue 000080
    // gives FFFF7F.
    g.setPen(QColor::fromRgb(captionColour_.rgb() ^ 0xFFFFFF));
    g.setClipRect(text);
    g.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption_);
    g.restore();
    if (sizeMode_ != 1) Etched(g, panel);
}

void CKelmarVideo::PaintStatus(QPainter& g) {
    if (!(flags_ & ui_kPanelStatus)) return;
    g.fillRect(panels_[1], Face());
    g.save();
    g.setFont(g_fonts.c);
    g.setPen(Text());
    g.setClipRect(statusText_);
    g.drawText(statusText_, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, status_);
    g.restore();
    // Records what is now on the screen; SetStatusLine compares with it to skip needless repaints.
    statusPainted_ = status_;
    Etched(g, panels_[1]);
}

void CKelmarVideo::PaintBanner(QPainter& g) {
    if (!(flags_ & ui_kPanelBanner)) return;
    const QRect panel = panels_[3];
    g.fillRect(panel, Face());
    g.save();
    g.setFont(g_fonts.c);
    g.setPen(Text());
    g.setClipRect(panel);
    const int width = QFontMetrics(g_fonts.c).horizontalAdvance(banner_);
    // Centres the text. A banner wider than the panel gets a negative offset and loses the same
    // amount on both sides: 200 pixels in 160 starts at -20.
    const int left = panel.left() + (panel.width() - width) / 2;
    g.drawText(QRect(left, panel.top(), qMax(width, 1) + 2, panel.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, banner_);
    g.restore();
    bannerPainted_ = banner_;
    Etched(g, panel);
}

void CKelmarVideo::PaintButtonsPanel(QPainter& g) {
    if (!(flags_ & ui_kPanelButtons)) return;
    const QRect panel = panels_[4];
    g.fillRect(panel, Face());
    g.setPen(Qt::black);
    // Separates the upper row of receive buttons from the indicators below it.
    g.drawLine(panel.left(), panel.top() + 16, panel.left() + panel.width() - 1, panel.top() + 16);
    // The meter counts as active only when both the active flag and the activity are set.
    DrawLevelMeter(g, levelMeter_, level_, levelMax_, levelActive_ && activity_ != 0);
    Etched(g, panel);
}

// Takes a single panel flag, since PanelRect finds no panel for a combination.
void CKelmarVideo::PaintLabel(QPainter& g, uint32_t flag, const QRect& text, const char* label) {
    if (!(flags_ & flag)) return;
    const QRect panel = PanelRect(flag);
    g.fillRect(panel, Face());
    g.save();
    g.setPen(Text());
    g.setClipRect(text);
    g.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
    g.restore();
    const bool etched = flag == ui_kPanelAudioLabel ? !(flags_ & ui_kPanelAudio) : (flags_ & ui_kPanelRecord) != 0;
    if (etched) Etched(g, panel);
}

void CKelmarVideo::PaintLocalControls(QPainter& g) {
    if (!(flags_ & ui_kPanelAudio)) return;
    g.fillRect(panels_[6], Face());
    // Without the audio controls the panel stays blank.
    if (!ptt_) return;
    // The levels are read at the moment of painting, not stored, so the meters move only when the
    // panel is repainted. The two scales differ: 100 is full for sending, 255 for receiving.
    DrawLevelMeter(g, sendMeter_, av_AU_Transmit_GetLevel(), 100, false);
    DrawLevelMeter(g, recvMeter_, av_AU_Receive_GetLevel(), 255, false);
    g.save();
    g.setPen(Text());
    g.setClipRect(squelchLabel_);
    g.drawText(squelchLabel_, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               av_AU_Transmit_GetVoiceActivated() ? "Squelch:" : "PTT: <ctrl> key");
    g.restore();
    if (flags_ & ui_kPanelRecordLabel) Etched(g, panels_[6]);
}

// The texts are static, so the pointer stays valid after the call. There must be one for each of
// the three lines and values.
const char* const* CKelmarVideo::RecordLabels() {
    static const char* const labels[3] = {"  Elapsed Time:              ", "  File Size (KBytes):                ",
                                          "  28.8 Download Time:                   "};
    return labels;
}

QString CKelmarVideo::InfoLine(const char* label, const QString& value) {
    // Both markers are filled in one call, so a "%1" or "%2" inside the value is not taken for a
    // marker.
    return QString("  %1 %2").arg(QLatin1String(label), value) + QString(32, ' ');
}

void CKelmarVideo::PaintRecordLabels(QPainter& g) {
    if (!(flags_ & ui_kPanelRecord)) return;
    g.fillRect(panels_[8], Face());
    const char* const* labels = RecordLabels();
    g.save();
    g.setPen(Qt::black);
    for (int i = 0; i < 3; ++i) {
        g.setClipRect(statsLines_[i]);
        g.drawText(statsLines_[i], Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, labels[i]);
        const int width = g.fontMetrics().horizontalAdvance(recordStats_[i]);
        const QRect line = statsLines_[i];
        // Puts the value at the right of its line, ending 10 pixels before the edge: 40 pixels of
        // text in a line from 0 to 160 start at 110.
        g.drawText(QRect(line.left() + line.width() - width - 10, line.top(), width + 1, line.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, recordStats_[i]);
    }
    g.restore();
}

void CKelmarVideo::PaintConnectionInfo(QPainter& g) {
    if (!(flags_ & ui_kPanelInfo)) return;
    const QRect panel = panels_[9];
    g.fillRect(panel, Face());
    Etched(g, panel, true);
    const cP* p = Participant();
    const CC* cc = p ? p->cP_CC : nullptr;
    // These defaults stay on show when there is no participant or no connection.
    char address[32] = "unknown", version[24] = "unknown";
    if (cc) {
        plat_Net_AddressToDotted(cc->CC_PeerAddr, address, sizeof address);
        av_Str_Copy(version, sizeof version, cc->CC_PeerVersion.platform, sizeof version - 1);
    } else {
        // Logged at each paint for as long as the connection is missing.
        av_Log_Text(1, "IP address unknown due to NULL m_CP->cP_CC");
    }
    auto time = [](const char* label, int32_t t) {
        // Zero means the event has not happened: the line is left blank, label included.
        if (!t) return QString(29, ' ');
        char text[48];
        av_Time_FormatTimeOfDay(text, sizeof text, t);
        return QString("  ") + label + QString::fromLatin1(text);
    };
    const QString lines[4] = {
        InfoLine("IP:", QString::fromLatin1(address)),
        InfoLine("Version:", ui_Text_Decode(version, sizeof version - 1)),
        time("Connected: ", p ? p->cP_ConnectTime : 0),
        time("Disconnected: ", p ? p->cP_DisconnectTime : 0),
    };
    g.save();
    g.setPen(Qt::black);
    for (int i = 0; i < 4; ++i) {
        g.setClipRect(infoLines_[i]);
        g.drawText(infoLines_[i], Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, lines[i]);
    }
    g.restore();
}

// ---- Mouse: dragging and the quick second press ----

void CKelmarVideo::mousePressEvent(QMouseEvent* e) {
    // Takes off the frame so that the point can be compared with the panel rectangles.
    const QPoint client = e->position().toPoint() - QPoint(kFrame, kFrame);
    if (e->button() == Qt::RightButton) {
        OnRightButton(client);
        return;
    }
    if (e->button() != Qt::LeftButton) return;
    const uint32_t now = plat_Clock_Ms();
    // A press is the second of a pair when it comes less than 200 ms after the stored one.
    // Unsigned subtraction keeps this right when the clock wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms. The local window starts the time anew at each press, so it has no double press.
    if (!g_press.set || now - g_press.at >= 200 || IsLocal()) {
        g_press.set = true;
        g_press.at = now;
    } else if ((flags_ & ui_kPanelPicture) && panels_[2].adjusted(1, 1, -1, -1).contains(client)) {
        // The stored time is not renewed here, so a further press within the same 200 ms counts as
        // a second one again.
        OnPictureDoublePress();
    }
    // Measured after the double press was handled, so that it fits wherever the window stands by
    // then.
    dragOffset_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
    dragging_ = true;
}

void CKelmarVideo::mouseMoveEvent(QMouseEvent* e) {
    // The button is tested as well, so a release that never arrived does not leave the window
    // stuck to the mouse.
    if (dragging_ && (e->buttons() & Qt::LeftButton)) move(e->globalPosition().toPoint() - dragOffset_);
}

void CKelmarVideo::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

// ---- Commands ----

void CKelmarVideo::OnCommand(int id) {
    switch (id) {
        case ui_ID_VW_CLOSE: close(); break;
        case ui_ID_VW_RECORD: OnRecordStartStop(); break;
        case ui_ID_VW_RECORD_PAUSE: OnRecordPause(); break;
        // Other ids, though their buttons send clicks here too, do nothing at this level.
        default: break;
    }
}

// The recorder keeps the recording and paused flags: the buttons flip them, the recorder acts
// on them, and the buttons then show what the recorder did (a recording that could not start, or
// that stopped by itself at its size limit, shows as stopped).
void CKelmarVideo::OnRecordStartStop() {
    if (!record_ || !recordPause_) return;
    // The flag has to be flipped before the command, because the recorder acts on what it finds
    // there.
    av_Record_SetRecordingFlag(!av_Record_IsRecording());
    setFocus();
    av_Record_Command(0);
    SyncRecordButtons();
}

void CKelmarVideo::OnRecordPause() {
    // Pausing means nothing without a recording, so the paused flag is left alone.
    if (!av_Record_IsRecording() || !recordPause_) return;
    av_Record_SetPausedFlag(!av_Record_IsPaused());
    av_Record_Command(1);
    SyncRecordButtons();
}

void CKelmarVideo::SyncRecordButtons() {
    if (!record_ || !recordPause_) return;
    // Asked of the recorder afresh, not taken from the buttons, so this can be called at any time
    // to bring them into line.
    const bool recording = av_Record_IsRecording(), paused = av_Record_IsPaused();
    // The button steps its own state when pressed: a recording that did not start shows as such.
    record_->SetState(recording ? 1 : 0);
    if (recording) {
        recordPause_->setEnabled(true);
        // The pause button shows 0 with no recording, 1 while recording and 2 while paused.
        recordPause_->SetState(paused ? 2 : 1);
        recordPause_->SetTipText(paused ? "Continue Recording" : "Pause Recording");
        record_->SetTipText("Stop Recording");
    } else {
        recordPause_->SetState(0);
        recordPause_->setEnabled(false);
        recordPause_->SetState(0);
        record_->SetTipText("Start Recording");
        recordPause_->SetTipText("Pause Recording");
    }
}

// A negative 'checked' makes a plain item; 0 makes an unticked and a positive number a ticked one.
// The id travels in the action's data, where whoever runs the menu can read it from the chosen
// action.
void ui_Video_MenuItem(QMenu& menu, int id, const QString& text, bool enabled, int checked) {
    QAction* a = menu.addAction(text);
    a->setData(id);
    a->setEnabled(enabled);
    if (checked >= 0) {
        a->setCheckable(true);
        a->setChecked(checked != 0);
    }
}
