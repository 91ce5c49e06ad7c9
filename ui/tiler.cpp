/*
 * Arranges participant windows so that they cover each other and the other floating windows as
 * little as possible. ui_TileScene does the arithmetic on plain rectangles, while CWindowTiler
 * collects the participants, builds a scene from the live geometry and moves the windows to the
 * result. Mode 1 works in screen coordinates on the primary screen; mode 0 works in the main
 * frame's workspace, measured from ClientOrigin. The one g_tiler keeps mode, area and list between
 * calls, so area and list are refreshed before a scene is built.
 */
#include "ui/tiler.h"

#include <QGuiApplication>
#include <QMdiArea>
#include <QMenuBar>
#include <QScreen>
#include <algorithm>

#include "calls/participants.h"
#include "platform/prompts.h"
#include "ui/guest_list.h"
#include "ui/main_frame.h"
#include "ui/remote_video_window.h"
#include "ui/windows.h"

namespace {

// Where the search for the smallest overlap starts; a position is recorded only when its overlap
// is below this.
constexpr int kBestStart = 1000000;
constexpr int kRowStep = 8, kColumnStep = 4;
constexpr int kGapRight = 4, kGapBelow = 5;
// A new participant window, 4 and 5 pixels from the corner: as wide as a participant window at
// 160x120 and 269 high, room for its picture and panels.
constexpr int kNewWidth = 160 + 2 * CKelmarVideo::kFrame, kNewHeight = 269;
constexpr ui_TileRect kNewWindow{4, 5, 4 + kNewWidth, 5 + kNewHeight};

CWindowTiler g_tiler;

CRemoteVideo* WindowOf(const cP* p) { return p ? p->cP_Window : nullptr; }

// A window that takes part: it exists and is not the one being opened.
bool Listable(const cP* p) { return WindowOf(p) && p->cP_TileState != ui_kTileOpening; }

}  // namespace

// ---- Placing, as pure arithmetic ----

int ui_TileScene::OverlapArea(const ui_TileRect& a, const ui_TileRect& b) {
    if (a.IsEmpty() || b.IsEmpty()) return 0;
    // Negative or zero when the rectangles lie apart or just touch, which counts as no overlap.
    const int w = std::min(a.right, b.right) - std::max(a.left, b.left);
    const int h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return w > 0 && h > 0 ? w * h : 0;
}

// The largest single overlap, not the sum: overlaps of 300 and 200 square pixels measure 300.
int ui_TileScene::MaxOverlap(const ui_TileRect& r) const {
    int most = 0;
    for (const ui_TileRect& o : others) most = std::max(most, OverlapArea(r, o));
    for (const Window& w : windows) {
        // A listed window still waits for its place in this round, so its old position blocks
        // nothing.
        if (w.state == ui_kTileListed) continue;
        ui_TileRect tall = w.rect;
        tall.bottom += w.hidden;
        most = std::max(most, OverlapArea(r, tall));
    }
    return most;
}

ui_TileRect ui_TileScene::FindLeastOverlap(const ui_TileRect& r) const {
    const int w = r.Width(), h = r.Height();
    int best = kBestStart, bestX = 0, bestY = 0;
    // At least one row, and below one column, is tried even when the window is larger than the
    // area: height 500 in an area 300 high with offset 0 gives yEnd 1, so only y = 0.
    const int yEnd = std::max(area.bottom - h, topOffset + 1);
    int xEnd = area.right - w;
    if (xEnd < 2) xEnd = 1;
    for (int y = topOffset; y < yEnd; y += kRowStep) {
        for (int x = 0; x < xEnd; x += kColumnStep) {
            const int m = MaxOverlap(r.Offset(x, y));
            // Strictly less: among equal measures the first found, top row first, wins.
            if (m < best) {
                best = m;
                bestX = x;
                bestY = y;
            }
            if (m == 0) return r.Offset(bestX, bestY);
        }
    }
    return r.Offset(bestX, bestY);
}

// The comparison is strict: a window that just reaches the right or lower edge does not fit.
bool ui_TileScene::Fits(const ui_TileRect& r) const {
    const int right = area.right < 2 ? 1 : area.right;
    const int bottom = area.bottom < 2 ? 1 : area.bottom;
    return r.right < right && r.bottom < bottom && MaxOverlap(r) == 0;
}

// Tries right of the previous window, then below the lowest one, then searches for the least
// overlap. With offset 0 and 160x120 windows, the first lands at 4, 5, the second at 168, 5, and a
// new row starts at 4, 130.
ui_TileRect ui_TileScene::PlaceWindow(size_t i, ui_TileRect& previous, ui_TileRect& lowest) {
    Window& w = windows[i];
    // The height of a picture not shown now is reserved during placing and taken off again at the
    // end, so the stored rectangle has the window's real size while its neighbours keep clear.
    const ui_TileRect size{0, 0, w.rect.Width(), w.rect.Height() + w.hidden};
    ui_TileRect chosen = size.Offset(previous.right, previous.top).Offset(kGapRight, 0);
    if (!Fits(chosen)) {
        chosen = size.Offset(lowest.left, lowest.bottom).Offset(0, kGapBelow);
        if (!Fits(chosen)) chosen = FindLeastOverlap(size);
    }
    if (chosen.left == 0) chosen = chosen.Offset(kGapRight, 0);
    if (chosen.top == topOffset) chosen = chosen.Offset(0, kGapBelow);
    previous = chosen;
    // Only a strictly lower top replaces it, so within a row it stays the first window and the
    // next row starts at that window's left edge.
    if (lowest.IsEmpty() || chosen.top > lowest.top) lowest = chosen;
    chosen.bottom -= w.hidden;
    w.rect = chosen;
    w.state = ui_kTilePlaced;
    return chosen;
}

void ui_TileScene::TileAll() {
    ui_TileRect previous{0, topOffset, 0, 0}, lowest{0, topOffset, 0, 0};
    for (size_t i = 0; i < windows.size(); ++i) PlaceWindow(i, previous, lowest);
}

ui_TileRect ui_TileScene::PlaceNew() const {
    ui_TileRect r = FindLeastOverlap(kNewWindow);
    // kNewWindow already starts at 4, 5 and the search adds to that, so the result can pass the
    // area's edge; the shift takes the same margin off again.
    if (r.right > area.right - kGapRight) r = r.Offset(-kGapRight, 0);
    if (r.bottom > area.bottom - kGapBelow) r = r.Offset(0, -kGapBelow);
    return r;
}

// ---- The program's tiler ----

CWindowTiler& ui_Tiler() { return g_tiler; }

QPoint CWindowTiler::ClientOrigin() const {
    // The main frame's client area begins below its menu bar; the toolbar and the workspace follow.
    CMainFrame* frame = ui_Windows.mainFrame;
    if (!frame) return {};
    const QWidget* menu = frame->menuWidget();
    return frame->mapToGlobal(QPoint(0, menu && menu->isVisible() ? menu->height() : 0));
}

// Must run again whenever the frame or the mode may have changed. Without a screen or workspace
// the area is a default rectangle, left to Validate to judge.
bool CWindowTiler::CalcTileRect() {
    if (mode_ == 1) {
        const QScreen* s = QGuiApplication::primaryScreen();
        area_ = s ? ui_TileRect::From(s->geometry()) : ui_TileRect{};
        topOffset_ = 0;
    } else {
        CMainFrame* frame = ui_Windows.mainFrame;
        const QWidget* workspace = frame ? frame->WorkspaceArea() : nullptr;
        area_ = workspace ? ui_TileRect{0, 0, workspace->width(), workspace->height()} : ui_TileRect{};
        topOffset_ = frame ? frame->GetToolbarHeight() : 0;
    }
    return Validate();
}

bool CWindowTiler::Validate() const {
    if (area_.Width() > 0 && area_.Height() > 0) return true;
    plat_Prompt_Message("Tile rectangle passed into constructor for CWindowTiler is invalid", plat_PromptIcon::Exclamation);
    return false;
}

void CWindowTiler::SetMode(int mode) {
    mode_ = mode == 1 ? 1 : 0;
    CalcTileRect();
}

// Keeps the participants' order and leaves their states alone, so for a new window those already
// placed count as obstacles.
void CWindowTiler::CollectWindows(cP* first) {
    list_.clear();
    for (cP* p = first; p; p = p->cP_Next)
        if (Listable(p)) list_.push_back(p);
}

// Marking all as listed starts a new round in which no old position is in the way.
void CWindowTiler::CollectAll(cP* first) {
    CollectWindows(first);
    for (cP* p : list_) p->cP_TileState = ui_kTileListed;
}

bool CWindowTiler::init(cP* first) {
    if (!first) return false;
    CollectAll(first);
    return true;
}

QRect CWindowTiler::ToScreen(const ui_TileRect& r) const {
    const QRect q = r.ToQRect();
    return mode_ == 1 ? q : q.translated(ClientOrigin());
}

ui_TileRect CWindowTiler::FromScreen(const QRect& r) const {
    return ui_TileRect::From(mode_ == 1 ? r : r.translated(-ClientOrigin()));
}

int CWindowTiler::HiddenPictureHeight(const cP* p) {
    const CRemoteVideo* w = WindowOf(p);
    if (!w || w->GetSizeMode() == 1 || p->cP_VideoShown) return 0;
    return w->GetImageSize().height();
}

ui_TileScene CWindowTiler::Scene() const {
    ui_TileScene s;
    s.area = area_;
    s.topOffset = topOffset_;
    // The program's other floating windows, the guest list among them, are kept free.
    const QWidget* others[] = {ui_Windows.localVideo, ui_Windows.chat, ui_Windows.directory, ui_GuestList()};
    for (const QWidget* w : others)
        if (w && w->isVisible()) s.others.push_back(FromScreen(w->frameGeometry()));
    // Listable admits only participants with a window, so the pointer is not tested here. The
    // scene's windows have the same indexes as list_, which TileAll relies on.
    for (const cP* p : list_)
        s.windows.push_back({FromScreen(WindowOf(p)->frameGeometry()), HiddenPictureHeight(p), p->cP_TileState});
    return s;
}

bool CWindowTiler::TileAll() {
    ui_TileScene s = Scene();
    ui_TileRect previous{0, topOffset_, 0, 0}, lowest{0, topOffset_, 0, 0};
    for (size_t i = 0; i < list_.size(); ++i) {
        // The scene records each placement, so later windows avoid this one without the geometry
        // being read again. Only the position is applied, the size stays.
        const ui_TileRect placed = s.PlaceWindow(i, previous, lowest);
        cP* p = list_[i];
        if (CRemoteVideo* w = WindowOf(p)) w->move(ToScreen(placed).topLeft());
        p->cP_TileState = ui_kTilePlaced;
    }
    return true;
}

QPoint CWindowTiler::GetOrigin() const {
    const QPoint corner(area_.left + kGapRight, area_.top + kGapBelow);
    return mode_ == 1 ? corner : corner + ClientOrigin() + QPoint(0, topOffset_);
}

// Uses the mode of the last tiling. Area and list come first because Scene reads both.
QPoint ui_Tiler_PlaceNewWindow() {
    CWindowTiler& t = g_tiler;
    t.CalcTileRect();
    t.CollectWindows(av_CP_Head);
    return t.ToScreen(t.Scene().PlaceNew()).topLeft();
}

QPoint ui_Tiler_Origin() {
    g_tiler.CalcTileRect();
    return g_tiler.GetOrigin();
}

void av_UI_TileWindows(int mode) {
    // Without participants there is nothing to arrange, and returning here avoids the message that
    // init's refusal would bring.
    if (!av_CP_Head) return;
    CWindowTiler& t = g_tiler;
    if (!t.init(av_CP_Head)) {
        plat_Prompt_Message("Could not populate client list in CWindowTiler::init()", plat_PromptIcon::Exclamation);
        return;
    }
    // The area is worked out once, for the mode chosen.
    t.SetMode(mode);
    if (!t.TileAll()) plat_Prompt_Message("Could not tile windows in CWindowTiler", plat_PromptIcon::Exclamation);
}
