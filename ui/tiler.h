// The window tiler: places the participants' floating windows where they cover each other and the
// program's other floating windows least, inside the main window's workspace or anywhere on the
// desktop. Tile To Window and Tile To Desktop place every participant window; opening one window
// asks only for a free place for it; the local window starts at the tiler's origin.
#pragma once
#include <QPoint>
#include <QRect>
#include <cstddef>
#include <cstdint>
#include <vector>

struct cP;

// A rectangle as the tiler measures it: left and top inside, right and bottom just outside.
struct ui_TileRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    ui_TileRect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    bool operator==(const ui_TileRect&) const = default;
    static ui_TileRect From(const QRect& r) { return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }
    QRect ToQRect() const { return QRect(left, top, Width(), Height()); }
};

// Tile states of a participant's window (cP_TileState).
enum : uint32_t { ui_kTileOpening = 1, ui_kTileListed = 2, ui_kTilePlaced = 8 };

// What one tiling sees, all in the tile area's coordinates: the area, the top offset (the toolbar
// above the workspace), the other floating windows that are shown, and the participants' windows
// in list order. The placing itself is pure arithmetic on this.
struct ui_TileScene {
    struct Window {
        ui_TileRect rect;       // the window where it stands
        int hidden = 0;         // the picture height it will need once its picture is shown
        uint32_t state = 0;     // listed windows not yet placed are no obstacle
    };
    ui_TileRect area;
    int topOffset = 0;
    std::vector<ui_TileRect> others;
    std::vector<Window> windows;

    static int OverlapArea(const ui_TileRect& a, const ui_TileRect& b);
    // The largest overlap of r with another floating window or a listed window not waiting to be
    // placed (that one as tall as it will be with its picture).
    int MaxOverlap(const ui_TileRect& r) const;
    // r moved to the first place of least overlap, scanning rows 8 pixels apart from the top
    // offset down and places 4 pixels apart from the left; a place without overlap ends the scan.
    ui_TileRect FindLeastOverlap(const ui_TileRect& r) const;
    // Places window i right of the previous one, else below the lowest row's first, else where it
    // overlaps least; previous and lowest carry from one window to the next through a run. The
    // window takes its new rectangle and counts as placed; the answer is that rectangle.
    ui_TileRect PlaceWindow(size_t i, ui_TileRect& previous, ui_TileRect& lowest);
    // Places every window in list order.
    void TileAll();
    // A new participant window (170x269 at 4, 5): the place of least overlap, pulled back inside
    // the area's right and bottom margins.
    ui_TileRect PlaceNew() const;

private:
    bool Fits(const ui_TileRect& r) const;
};

class CWindowTiler {
public:
    virtual ~CWindowTiler() = default;

    // The tile area and top offset for the mode: the main window's workspace below its toolbar, or
    // the desktop; false (after a message box) when the area is empty.
    bool CalcTileRect();
    bool Validate() const;
    // Lists every participant from 'first' on that has a window not being opened and marks it
    // listed; false for none.
    bool init(cP* first);
    void CollectAll(cP* first);
    // The same without touching the tile states (for one window being opened).
    void CollectWindows(cP* first);
    // Moves every listed window to its place in list order and marks it placed.
    bool TileAll();
    // Where the local window starts: 4, 5 inside the area (below the toolbar), on the screen.
    QPoint GetOrigin() const;
    int GetMode() const { return mode_; }
    ui_TileRect GetTileRect() const { return area_; }
    int TopOffset() const { return topOffset_; }
    void SetMode(int mode);

    // The scene as the windows stand now, and the conversions between tile and screen coordinates.
    ui_TileScene Scene() const;
    QRect ToScreen(const ui_TileRect& r) const;
    ui_TileRect FromScreen(const QRect& r) const;
    static int HiddenPictureHeight(const cP* p);

private:
    QPoint ClientOrigin() const;

    ui_TileRect area_;
    int topOffset_ = 0;
    uint8_t mode_ = 0;  // 0 inside the main window, 1 on the desktop
    std::vector<cP*> list_;
};

// The program's one tiler; it keeps the mode chosen last.
CWindowTiler& ui_Tiler();
// Where a new participant window goes (screen coordinates of its top-left corner).
QPoint ui_Tiler_PlaceNewWindow();
// Where the local window starts (screen coordinates).
QPoint ui_Tiler_Origin();
