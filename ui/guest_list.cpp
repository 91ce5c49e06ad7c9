/*
 * Shows the members of the room as a column of rows in one frame that is hidden and shown again
 * rather than rebuilt. Participants form a linked list from av_CP_Head; each points to its row
 * through cP_GuestRow, and a row finds its participant by searching that list.
 * av_UI_Guests_Initialize comes first: it makes the frame and fills the pool of row ids.
 * av_UI_Guests_Layout then creates missing rows, stacks their rectangles and fits the frame to
 * them. Clicks leave through OnCommand to the room and participant functions, and the refresh
 * functions bring the resulting states back to the rows.
 */
#include "ui/guest_list.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <cstdio>

#include "calls/bridge.h"
#include "calls/participants.h"
#include "calls/rooms.h"
#include "calls/settings.h"
#include "calls/status.h"
#include "media/playout.h"
#include "media/sounds.h"
#include "media/video_frame.h"
#include "transport/log.h"
#include "transport/queue.h"
#include "transport/tick.h"
#include "ui/controls.h"
#include "ui/main_frame.h"
#include "ui/resources.h"
#include "ui/status_bar.h"
#include "ui/text.h"
#include "ui/video_window_base.h"
#include "ui/windows.h"

extern QColor ui_BtnFace;
extern QColor ui_BtnText;

namespace {

// A slot's window id is this base plus its index, so index 3 has 0xE903. The id also becomes the
// row's object name.
constexpr int kRowIdBase = 0xE900;
constexpr int kLayoutWidth = 160;
constexpr int kPaneTitleWidth = 120, kPaneCountWidth = 50;
constexpr uint32_t kPaneText = uint32_t(ui_SBF_Text) | uint32_t(ui_DT_VCENTER);
// The frame's place when none was saved: 400, 100 to 570, 295.
constexpr int kDefaultLeft = 400, kDefaultTop = 100, kDefaultRight = 570, kDefaultBottom = 295;

// One row id: its queue link, its index and the window id of the row that holds it.
struct RowSlot {
    void* link;
    int index;
    int windowId;
};

// The module's state: the frame, kept for the program's life, and the row ids.
struct GuestList {
    // The QPointer turns null when the frame is destroyed, also when its owner window destroys it,
    // so Frame() does not return a dangling pointer.
    QPointer<CPLFrameWnd> frame;
    RowSlot ids[ui_kPLRowSlots] = {};
    av_Queue free;
};
GuestList g_guests;

// A default QColor is invalid, so the system colour serves until the shared one has been set.
QColor Face() { return ui_BtnFace.isValid() ? ui_BtnFace : ui_SysColor(ui_COLOR_BTNFACE); }
QColor Text() { return ui_BtnText.isValid() ? ui_BtnText : ui_SysColor(ui_COLOR_BTNTEXT); }

QString NameOf(const cP* p) { return ui_Text_OneLine(ui_Text_Decode(p->cP_Name, av_CP_kNameSize - 1)); }

// A rectangle from its edges (right and bottom outside it).
QRect R(int l, int t, int r, int b) { return QRect(l, t, r - l, b - t); }

void ShowControl(QWidget* w, const QRect& r, bool show) {
    if (!w) return;
    w->setGeometry(r);
    w->setVisible(show);
}

CPLFrameWnd* Frame() { return g_guests.frame.data(); }

void InitSlots() {
    // A queue from an earlier call is disposed of first. Every slot becomes free again, so no row
    // may still hold an id at this point.
    if (g_guests.free.mutex) av_Queue_Dispose(&g_guests.free);
    av_Queue_Initialize(&g_guests.free, 0, 0);
    for (int i = 0; i < ui_kPLRowSlots; ++i) {
        g_guests.ids[i] = RowSlot{nullptr, i, kRowIdBase + i};
        av_Queue_Put(&g_guests.free, &g_guests.ids[i]);
    }
}

// An index outside the table is ignored, but a slot returned twice is not noticed. Callers
// therefore clear the participant's cP_GuestRow together with the return, so that each id goes
// back once.
void ReturnSlot(uint32_t index) {
    if (index < ui_kPLRowSlots) av_Queue_Put(&g_guests.free, &g_guests.ids[index]);
}

// The button over the picture: its command opens the member's window, or closes it when open, so
// the second click of a double click (its press comes with the double-click event) is let go
// without a command: a double click acts once.
class ShowWindowButton : public CMyButton {
public:
    using CMyButton::CMyButton;

protected:
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) swallow_ = true;
        CMyButton::mouseDoubleClickEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (swallow_ && e->button() == Qt::LeftButton) {
            swallow_ = false;
            // The second press has put the button down, and the base class, which would raise it,
            // is not reached on this path. Without this call it would stay down.
            setDown(false);
            e->accept();
            return;
        }
        CMyButton::mouseReleaseEvent(e);
    }

private:
    bool swallow_ = false;
};

}  // namespace

// ---- A member's row ----

CPLVideo::CPLVideo(QWidget* parent) : QWidget(parent) {
    // The mask wraps instead of stopping at 0: a component of 240 becomes 210, but one of 20
    // becomes 246.
    const QColor face = Face();
    // The bar is the button face 30 darker in each component, as 8-bit values.
    barColour_ = QColor((face.red() - 30) & 255, (face.green() - 30) & 255, (face.blue() - 30) & 255);
    ui_VideoImages_Make();
}

// A row let go by av_UI_Guests_ReleaseRow is no longer named by a participant, so nothing is found
// here and its id is not returned a second time.
CPLVideo::~CPLVideo() {
    // A participant still naming this row (its frame going with the program) forgets it.
    if (cP* p = Participant()) {
        p->cP_GuestRow = nullptr;
        ReturnSlot(p->cP_GuestRowId);
    }
}

// The row stores no pointer to its participant, so it cannot keep one that has gone. The result is
// null before av_UI_Guests_AddRow links the two and after the row is released, and callers must
// allow for that.
cP* CPLVideo::Participant() const {
    for (cP* p = av_CP_Head; p; p = p->cP_Next)
        if (p->cP_GuestRow == this) return p;
    return nullptr;
}

QString CPLVideo::NameText() const {
    const cP* p = Participant();
    if (p && p->cP_MediaRefused) return NameOf(p) + " - no media";
    // The name given to Create stands in while no participant names this row.
    return p ? NameOf(p) : name_;
}

// Reads the button's place from parts_, so Layout must have run before. An empty bitmap list or a
// negative state count leaves that setting alone, as the picture's button needs. A ready-made
// button can be passed in b; otherwise a plain one is made.
CMyButton* CPLVideo::MakeButton(int id, std::initializer_list<int> bitmaps, int states, const char* tip, Part at,
                                CMyButton* b) {
    if (!b) b = new CMyButton(this);
    b->Create(QString(), parts_[at], this, id);
    if (bitmaps.size()) b->SetBitmaps(bitmaps);
    if (states >= 0) b->SetStateCount(states);
    b->SetTipText(tip);
    QObject::connect(b, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
    return b;
}

bool CPLVideo::Create(const QString& name, const QRect& rect, int id) {
    name_ = name;
    id_ = id;
    setObjectName(QString::number(id));
    setGeometry(rect);
    // With created_ still false this call only works out the rectangles that the buttons and
    // indicators below are created with. Once created_ is set, Layout also moves and shows the
    // controls.
    Layout(kNameBarPresent | kExpanded);
    expand_ = MakeButton(ui_ID_PL_EXPAND, {406, 1276, 405, 1286}, 2, "Hide participant", kExpandButton);
    chat_ = MakeButton(ui_ID_PL_CHAT, {339, 339, 338, 339, 339}, 0, "Stop incoming Chat", kChatButton);
    audio_ = MakeButton(ui_ID_PL_AUDIO, {335, 335, 334, 335, 335}, 0, "Stop incoming Audio", kAudioButton);
    video_ = MakeButton(ui_ID_PL_VIDEO, {337, 337, 336, 337, 337}, 0, "Stop receiving Video", kVideoButton);
    // Over the picture, so that a click on it opens the member's window.
    showWindow_ = MakeButton(ui_ID_PL_SHOW_WINDOW, {}, -1, "Show Video Window", kThumbnail, new ShowWindowButton(this));
    // The kinds are 0 for video, 1 for audio and 2 for chat, and they index indicators_.
    // SetButtonState, OnCommand and the refresh functions use the same numbers, with 3 added for
    // the private button, which has no indicator.
    const struct {
        int kind;
        Part at;
        int ids[4];
    } indicators[3] = {{2, kChatIndicator, {344, 341, 342, 351}},
                       {0, kVideoIndicator, {346, 343, 345, 352}},
                       {1, kAudioIndicator, {349, 347, 348, 350}}};
    for (const auto& i : indicators) {
        auto* ind = new CMyIndicator(this);
        ind->Create(parts_[i.at], this);
        ind->SetImageIds(i.ids[0], i.ids[1], i.ids[2], i.ids[3]);
        indicators_[i.kind] = ind;
    }
    // All five images, as the video windows' private button has them: cut to two states, state 2
    // (a peer that could be made the private one) would have no image and the button would vanish.
    private_ = MakeButton(ui_ID_PL_PRIVATE, {219, 219, 220, 219, 219}, 0, "Send private audio/chat", kPrivateButton);
    created_ = true;
    show();
    return true;
}

// Works out the parts for the given state from a fixed width of 160, not from the widget's own.
// With the name bar, the bar takes y 0 to 14 and the expanded area 17 to 52. The level meter then
// spans x 108 to 160, with the audio button at 84, chat at 68 and video at 52, and the indicators
// sit 18 pixels below their buttons.
void CPLVideo::Layout(uint32_t state) {
    state_ = state;
    const int w = kLayoutWidth;
    int y = 0;
    if (state & kNameBarPresent) {
        parts_[kNameBar] = R(0, y, w, y + 14);
        parts_[kExpandButton] = R(0, y, 14, y + 14);
        parts_[kNameText] = R(14, y, w - 5, y + 14);
        if (created_) ShowControl(expand_, parts_[kExpandButton], true);
        y += 17;
    }
    // When collapsed, the parts of the expanded area keep their last rectangles, so code that
    // repaints them checks IsExpanded first.
    const bool expanded = state & kExpanded;
    if (expanded) {
        parts_[kExpandedArea] = R(0, y, w, y + 35);
        parts_[kThumbnail] = R(2, y + 1, 40, 51);
        parts_[kLevelMeter] = R(w - 52, y, w, y + 16);
        parts_[kAudioButton] = R(w - 76, y, w - 60, y + 16);
        parts_[kChatButton] = parts_[kAudioButton].translated(-16, 0);
        parts_[kVideoButton] = parts_[kChatButton].translated(-16, 0);
        y += 18;
        parts_[kPrivateButton] = parts_[kLevelMeter].translated(0, 18);
        parts_[kChatIndicator] = parts_[kChatButton].translated(0, 18);
        parts_[kAudioIndicator] = parts_[kAudioButton].translated(0, 18);
        parts_[kVideoIndicator] = parts_[kVideoButton].translated(0, 18);
    }
    if (!created_) return;
    // Collapsed, the seven controls of the expanded area go; the picture's button stays.
    ShowControl(video_, parts_[kVideoButton], expanded);
    ShowControl(chat_, parts_[kChatButton], expanded);
    ShowControl(audio_, parts_[kAudioButton], expanded);
    ShowControl(indicators_[0], parts_[kVideoIndicator], expanded);
    ShowControl(indicators_[2], parts_[kChatIndicator], expanded);
    ShowControl(indicators_[1], parts_[kAudioIndicator], expanded);
    ShowControl(private_, parts_[kPrivateButton], expanded);
    update();
}

void CPLVideo::SetExpanded(bool on) {
    state_ = on ? (state_ | kExpanded) : (state_ & ~kExpanded);
    // The button's state 0 goes with an expanded row and 1 with a collapsed one.
    if (expand_) expand_->SetState(on ? 0 : 1);
    Layout(state_);
}

void CPLVideo::InitFont() {
    // A new row starts expanded, which agrees with the cP_RoomSelected of 1 that
    // av_UI_Guests_AddRow sets.
    Layout(kNameBarPresent | kExpanded);
    font_ = QFont(QStringLiteral("Sans Serif"));
    font_.setStyleHint(QFont::SansSerif);
    // The size is in pixels because the name bar is a fixed 14 pixels high; a point size would
    // change with the display's resolution.
    font_.setPixelSize(10);
    font_.setBold(true);
}

void CPLVideo::DrawThumbnail() {
    // Only asks for a repaint; paintEvent fetches the participant's current picture itself.
    if (IsExpanded()) update(parts_[kThumbnail]);
}

void CPLVideo::SetButtonState(int kind, int state) {
    CMyButton* b = kind == 0 ? video_ : kind == 1 ? audio_ : kind == 2 ? chat_ : kind == 3 ? private_ : nullptr;
    if (b) b->SetState(state);
}

void CPLVideo::SetIndicator(int kind, int image) {
    if (CMyIndicator* i = Indicator(kind)) i->SetImage(image);
}

void CPLVideo::UpdateLevel(int level, int maximum, uint8_t flag, int activity) {
    levelMax_ = maximum;
    levelPrev_ = level_;
    level_ = level;
    // A collapsed row has no meter to repaint, so the values are just kept. Expanding repaints the
    // whole row through Layout and so shows them.
    if (!IsExpanded()) {
        activity_ = activity;
        lastFlag_ = flag;
        return;
    }
    // An unchanged level and flag need no repaint while there is activity: level 40 given twice
    // with the same flag is drawn once. With activity 0 the meter is repainted each time.
    if (flag == lastFlag_ && level_ == levelPrev_ && activity != 0) return;
    lastFlag_ = flag;
    activity_ = activity;
    update(parts_[kLevelMeter]);
}

CMyButton* CPLVideo::Button(int id) const {
    switch (id) {
        case ui_ID_PL_EXPAND: return expand_;
        case ui_ID_PL_CHAT: return chat_;
        case ui_ID_PL_VIDEO: return video_;
        case ui_ID_PL_AUDIO: return audio_;
        case ui_ID_PL_PRIVATE: return private_;
        case ui_ID_PL_SHOW_WINDOW: return showWindow_;
        default: return nullptr;
    }
}

void CPLVideo::OnCommand(int id) {
    cP* p = Participant();
    int kind = -1;
    switch (id) {
        case ui_ID_PL_CHAT: kind = 2; break;
        case ui_ID_PL_VIDEO: kind = 0; break;
        case ui_ID_PL_AUDIO: kind = 1; break;
        case ui_ID_PL_PRIVATE: kind = 3; break;
        case ui_ID_PL_EXPAND:
            // Flips the expanded bit alone and leaves the name bar bit as it was. The room is told
            // afterwards.
            Layout(state_ ^ kExpanded);
            av_UI_Room_ToggleMember(p);
            return;
        case ui_ID_PL_SHOW_WINDOW:
            av_UI_Room_OpenMember(p);
            // The row is still a live widget here even if the call above released it, because
            // av_UI_Guests_ReleaseRow leaves the deletion to the event loop.
            update(parts_[kThumbnail]);
            return;
        default:
            return;
    }
    // A row without a participant has nothing to toggle, so no sound is played either.
    if (!p) return;
    av_UI_CP_Toggle(p, kind);
    av_UI_Sound_Play(av_UI_kSoundClick);
}

void CPLVideo::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.fillRect(rect(), Face());
    if (state_ & kNameBarPresent) {
        const QRect bar = parts_[kNameBar];
        g.setFont(font_);
        av_UI_DrawEtchedLine(g, bar.left(), bar.right(), bar.top());
        g.fillRect(bar, barColour_);
        g.setPen(Text());
        // The clip cuts a long name off 5 pixels before the right edge. It has to be undone before
        // the line below the bar and the expanded area are drawn, as they lie outside it.
        g.save();
        g.setClipRect(parts_[kNameText]);
        g.drawText(parts_[kNameText], Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, NameText());
        g.restore();
        // QRect::bottom() is one less than top plus height, so the sum is used to put the line
        // just below the bar: y 14, not 13.
        av_UI_DrawEtchedLine(g, bar.left(), bar.right(), bar.top() + bar.height());
    }
    if (!IsExpanded()) return;
    const QRect area = parts_[kExpandedArea];
    g.fillRect(area, Face());
    g.fillRect(parts_[kThumbnail], Qt::black);
    av_UI_DrawEtchedLine(g, area.left(), area.right(), area.top() + area.height());
    // An empty meter until the first level arrives; then the level last given.
    if (levelMax_ > 0)
        CKelmarVideo::DrawLevelMeter(g, parts_[kLevelMeter], level_, levelMax_, activity_ != 0 && lastFlag_ != 0);
    else
        CKelmarVideo::DrawLevelMeter(g, parts_[kLevelMeter], 0, 10, false);
    const cP* p = Participant();
    const av_VI_Frame* icon = p ? p->cP_IconFrame : nullptr;
    // Returning early leaves the thumbnail black, as filled above. The same happens when the image
    // cannot be created, for instance with a zero width, or the frame cannot be converted.
    if (!icon || !icon->bits) return;
    QImage picture(icon->width, icon->height, QImage::Format_RGB32);
    if (picture.isNull() || !ui_Video_FrameToImage(icon, picture)) return;
    // The picture is scaled to the 38 by 33 thumbnail whatever its own proportions.
    g.drawImage(parts_[kThumbnail], picture);
}

// ---- The frame ----

CPLFrameWnd::CPLFrameWnd(QWidget* owner)
    : QMainWindow(owner, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                             Qt::WindowCloseButtonHint) {
    setWindowTitle("Guest List");
    QPixmap icon;
    if (ui_LoadBitmap(ui_kIcoGuests, &icon)) setWindowIcon(QIcon(icon));
    // Each menu entry is kept in commands_ under its id and ends in OnCommand. The action is
    // returned so that the caller can adjust it.
    auto add = [this](QMenu* menu, int id, const char* text) {
        QAction* a = menu->addAction(text, this, [this, id] { OnCommand(id); });
        commands_.insert(id, a);
        return a;
    };
    QMenu* file = menuBar()->addMenu("&File");
    add(file, ui_ID_PL_CLOSE, "&Close");
    QMenu* options = menuBar()->addMenu("&Options");
    add(options, ui_ID_PL_COLLAPSE_ALL, "&Collapse All");
    add(options, ui_ID_PL_EXPAND_ALL, "&Expand All");
    add(options, ui_ID_PL_LEAVE_ROOM, "&Leave Room");
    QMenu* help = menuBar()->addMenu("&Help");
    add(help, ui_ID_PL_HELP, "&Help Topics");
    help->addSeparator();
    // It has no handler, so it is shown disabled.
    add(help, ui_ID_PL_ABOUT, "&About Guest List")->setEnabled(false);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The rows have no layout of their own: PlaceRows positions them by hand inside this widget,
    // which takes the height the status bar leaves.
    rows_ = new QWidget(central);
    layout->addWidget(rows_, 1);
    status_ = new CMultiPaneStatusBar(central);
    status_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    const int ids[2] = {0, 0};
    status_->Create(this, ids, 2, kPaneText);
    status_->SetPaneInfo(0, 0, 0, kPaneTitleWidth);
    status_->SetPaneInfo(1, 0, 0, kPaneCountWidth);
    for (int i = 0; i < 2; ++i) status_->SetPaneStyle(i, kPaneText);
    layout->addWidget(status_);
    setCentralWidget(central);
}

// A negative number shows "empty", 0 leaves the pane blank and 7 shows "7".
void CPLFrameWnd::SetCount(int n) { status_->SetPaneText(1, n < 0 ? QString("empty") : n == 0 ? QString() : QString::number(n)); }

void CPLFrameWnd::SetTitle(const QString& text) { status_->SetPaneText(0, text); }

QString CPLFrameWnd::CountText() const { return status_->GetPaneText(1); }
QString CPLFrameWnd::TitleText() const { return status_->GetPaneText(0); }

void CPLFrameWnd::OnCommand(int id) {
    switch (id) {
        case ui_ID_PL_CLOSE: av_UI_Guests_Hide(); break;
        case ui_ID_PL_COLLAPSE_ALL: av_UI_Room_DeselectAll(); break;
        case ui_ID_PL_EXPAND_ALL: av_UI_Room_SelectAll(); break;
        case ui_ID_PL_LEAVE_ROOM: av_UI_Room_LeaveGroup(); break;
        case ui_ID_PL_HELP: ui_Help_Finder(); break;
        default: break;
    }
}

int CPLFrameWnd::ChromeHeight() const {
    const QWidget* menu = menuWidget();
    // Size hints are used because the bars' actual heights are not settled until the layouts have
    // run.
    return (menu ? menu->sizeHint().height() : 0) + status_->sizeHint().height();
}

void CPLFrameWnd::FitRows(int total) {
    // The frame has a fixed size, so a plain resize would be held to the old height; the limits
    // have to move with the rows. The width stays as it is.
    setFixedSize(width(), ChromeHeight() + total);
    // The bars take their places now, not when the layouts' turn comes.
    centralWidget()->layout()->activate();
    layout()->activate();
    PlaceRows();
}

// Applies the rectangles av_UI_Guests_Layout stored, in the order left, top, right, bottom.
// Participants outside the room or without a row are passed over.
void CPLFrameWnd::PlaceRows() {
    for (cP* p = av_CP_Head; p; p = p->cP_Next) {
        if (!p->cP_RoomMember) continue;
        CPLVideo* row = ui_GuestRow(p);
        if (!row) continue;
        const int32_t* r = p->cP_GuestRowRect;
        row->setGeometry(R(r[0], r[1], r[2], r[3]));
    }
}

void CPLFrameWnd::closeEvent(QCloseEvent* e) {
    // While the program closes, the window goes without av_UI_Guests_Hide, which would save the
    // list as closed and keep it from opening at the next start.
    if (av_App_Closing) {
        e->accept();
        return;
    }
    // The close box only hides the list.
    e->ignore();
    av_UI_Guests_Hide();
}

void CPLFrameWnd::StoreRect() {
    const QRect r = geometry();
    av_Pref_PLWinTop_Set(r.top());
    av_Pref_PLWinLeft_Set(r.left());
    // Right and bottom are stored one past the window, as R expects them: left 400 and width 170
    // give 570. QRect::right() would give 569, and the window would lose a pixel with each save
    // and restore.
    av_Pref_PLWinRight_Set(r.left() + r.width());
    av_Pref_PLWinBottom_Set(r.top() + r.height());
}

void CPLFrameWnd::moveEvent(QMoveEvent* e) {
    QMainWindow::moveEvent(e);
    StoreRect();
}

void CPLFrameWnd::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    PlaceRows();
    StoreRect();
}

// ---- The bridge ----

CPLFrameWnd* ui_GuestList() { return Frame(); }

// cP_GuestRow is untyped, and the cast relies on av_UI_Guests_AddRow having set it. Null comes
// back for a null participant, a missing frame or a participant without a row, so callers need
// only test the result.
CPLVideo* ui_GuestRow(const cP* p) { return p && Frame() ? static_cast<CPLVideo*>(p->cP_GuestRow) : nullptr; }

int ui_Guests_FreeSlots() { return static_cast<int>(av_Queue_CountItems(&g_guests.free)); }

void av_UI_Guests_Initialize() {
    // An old frame must go before InitSlots runs: its rows return their ids as they are destroyed,
    // and after the refill those ids would enter the queue twice.
    delete g_guests.frame.data();
    QRect r = R(kDefaultLeft, kDefaultTop, kDefaultRight, kDefaultBottom);
    // A saved left edge of -1 means that no place was saved, and the default stays.
    if (av_Pref_PLWinLeft_Get() != -1)
        r = R(av_Pref_PLWinLeft_Get(), av_Pref_PLWinTop_Get(), av_Pref_PLWinRight_Get(), av_Pref_PLWinBottom_Get());
    auto* frame = new CPLFrameWnd(ui_Windows.mainFrame);
    g_guests.frame = frame;
    // No sizing border: the rows decide the height.
    frame->setFixedSize(r.size());
    frame->setGeometry(r);
    if (av_Pref_PLOpen_Get() != 0) {
        frame->show();
        av_UI_Room_SetEnabled(true);
    } else {
        av_UI_Room_SetEnabled(false);
    }
    InitSlots();
}

bool av_UI_Guests_Show() {
    CPLFrameWnd* f = Frame();
    if (!f) return false;
    f->show();
    av_UI_Room_SetEnabled(true);
    av_Pref_PLOpen_Set(1);
    // Rows are not told of changes while the list is hidden: they catch up now.
    av_UI_Guests_RefreshAll();
    return true;
}

// Hiding destroys nothing: the rows and their ids stay for the next av_UI_Guests_Show. The saved
// flag decides whether av_UI_Guests_Initialize shows the list at once.
void av_UI_Guests_Hide() {
    CPLFrameWnd* f = Frame();
    if (!f) return;
    f->hide();
    av_UI_Room_SetEnabled(false);
    av_Pref_PLOpen_Set(0);
}

// The participant must not have a row yet, since the old row and its id would be lost. Returns
// null without a frame or participant, or when all ui_kPLRowSlots ids are in use.
cP* av_UI_Guests_AddRow(cP* p) {
    CPLFrameWnd* f = Frame();
    if (!f || !p) return nullptr;
    auto* slot = static_cast<RowSlot*>(av_Queue_Get(&g_guests.free));
    if (!slot) return nullptr;
    const QString name = NameOf(p);
    char line[96];
    // snprintf stops at 95 characters and a terminator, so a very long name can push the ids out
    // of the log line.
    std::snprintf(line, sizeof line, "*fetching cP Name= %s,  winID = %d, idx= %d", name.toUtf8().constData(),
                  slot->windowId, slot->index);
    av_Log_Text(3, line);
    auto* row = new CPLVideo(f->Rows());
    row->Create(name, R(0, 0, ui_kPLRowWidth, ui_kPLRowExpanded), slot->windowId);
    row->InitFont();
    p->cP_GuestRow = row;
    p->cP_GuestRowId = static_cast<uint32_t>(slot->index);
    p->cP_RoomSelected = 1;
    return p;
}

void av_UI_Guests_ReleaseRow(cP* p) {
    if (!p || !p->cP_GuestRow) return;
    auto* row = static_cast<CPLVideo*>(p->cP_GuestRow);
    // Cleared before anything else, so that ui_GuestRow stops finding the row and its destructor
    // will not return the id again.
    p->cP_GuestRow = nullptr;
    char line[96];
    std::snprintf(line, sizeof line, "*returning Name= %s,  idx = %d", NameOf(p).toUtf8().constData(),
                  static_cast<int>(p->cP_GuestRowId));
    av_Log_Text(3, line);
    // The id is free at once: a new row may take it while the old widget still waits to be
    // deleted.
    ReturnSlot(p->cP_GuestRowId);
    // The row may be the one whose click led here: it goes once the click is done.
    row->hide();
    row->deleteLater();
}

void av_UI_Guests_Layout() {
    CPLFrameWnd* f = Frame();
    if (!f) return;
    int total = 0;
    for (cP* p = av_CP_Head; p; p = p->cP_Next) {
        if (!p->cP_RoomMember) continue;
        // When the ids have run out no row is made, and the member is skipped below without taking
        // any height.
        if (!p->cP_GuestRow) av_UI_Guests_AddRow(p);
        CPLVideo* row = ui_GuestRow(p);
        if (!row) continue;
        // Expand All, Collapse All and the row's own button all end here: the row follows the flag.
        if (row->IsExpanded() != (p->cP_RoomSelected != 0)) row->SetExpanded(p->cP_RoomSelected != 0);
        const int height = p->cP_RoomSelected ? ui_kPLRowExpanded : ui_kPLRowCollapsed;
        const QRect g = row->geometry();
        p->cP_GuestRowRect[0] = g.left();
        p->cP_GuestRowRect[1] = total;
        p->cP_GuestRowRect[2] = g.left() + g.width();
        p->cP_GuestRowRect[3] = total + height;
        // Rows stack without gaps: heights of 50, 20 and 50, for instance, would start them at 0,
        // 50 and 70 and give a total of 120.
        total += height;
    }
    f->FitRows(total);
}

void av_UI_Guests_RefreshAll() {
    if (!Frame()) return;
    for (cP* p = av_CP_Head; p; p = p->cP_Next)
        if (p->cP_RoomMember) av_UI_Guests_RefreshRow(p);
    av_UI_Guests_SetCount(-1);
}

void av_UI_Guests_RefreshRow(cP* p) {
    CPLVideo* row = ui_GuestRow(p);
    if (!row) return;
    // Whether the member's media can be received shows on the name bar, collapsed or not.
    const QString tip = p->cP_MediaRefused ? QString(av_UI_kMediaRefusedText) : QString();
    // The tip doubles as a record of the last known media state. When it changes, the name bar is
    // repainted too, because NameText adds "no media" there.
    if (row->toolTip() != tip) {
        row->setToolTip(tip);
        row->update(row->PartRect(CPLVideo::kNameBar));
    }
    if (!row->IsExpanded()) return;
    row->DrawThumbnail();
    av_UI_Guests_RefreshIndicators(p);
}

void av_UI_Guests_RefreshImage(cP* p) {
    CPLVideo* row = ui_GuestRow(p);
    // The null test on the row also covers p, since ui_GuestRow returns null for a null
    // participant.
    if (row && p->cP_RoomMember && p->cP_RoomSelected) row->DrawThumbnail();
}

void av_UI_Guests_RefreshIndicators(cP* p) {
    CPLVideo* row = ui_GuestRow(p);
    if (!row) return;
    row->SetButtonState(0, av_UI_CP_RecvButtonState(p, 0));
    row->SetButtonState(2, av_UI_CP_RecvButtonState(p, 2));
    row->SetButtonState(1, av_UI_CP_RecvButtonState(p, 1));
    av_UI_Guests_SetStats(p);
    row->SetIndicator(0, av_UI_CP_SendIndicatorState(p, 0));
    row->SetIndicator(2, av_UI_CP_SendIndicatorState(p, 2));
    row->SetIndicator(1, av_UI_CP_SendIndicatorState(p, 1));
    row->SetButtonState(3, av_UI_CP_RecvButtonState(p, 3));
}

void av_UI_Guests_SetRecvIndicator(cP* p, int kind, int state) {
    if (CPLVideo* row = ui_GuestRow(p)) row->SetButtonState(kind, state);
}

void av_UI_Guests_SetSendIndicator(cP* p, int kind, int state) {
    if (CPLVideo* row = ui_GuestRow(p)) row->SetIndicator(kind, state);
}

void av_UI_Guests_SetStats(cP* p) {
    CPLVideo* row = ui_GuestRow(p);
    if (!row) return;
    const av_AU_SourceMeter meter = av_AU_Receive_SourceMeter(p);
    // The maximum is 255, so from the first call on paintEvent draws the real level instead of the
    // empty meter. The private flag changes the drawing only while activity is not 0.
    row->UpdateLevel(meter.level, 255, meter.isPrivate ? 1 : 0, p->cP_AudioActivity);
}

void av_UI_Guests_SetStatus(const char* text) {
    if (CPLFrameWnd* f = Frame()) f->SetTitle(ui_Text_OneLine(ui_Text_Decode(text)));
}

void av_UI_Guests_SetCount(int16_t count) {
    CPLFrameWnd* f = Frame();
    if (!f) return;
    // A negative count asks for the room's own number plus one: with av_UI_Room_GetCount at 4 the
    // pane shows 5. Other values are shown as given.
    f->SetCount(count < 0 ? av_UI_Room_GetCount() + 1 : count);
}
