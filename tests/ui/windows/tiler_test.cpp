// The window tiler's placing as arithmetic: rows of windows right of each other and below the
// row's first, the picture a window will need, the other floating windows kept free, and the scan
// for the place of least overlap (rows 8 apart, places 4 apart, the largest single overlap, the
// first of equal places).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/tiler.h"

namespace {

using Rect = ui_TileRect;
using Window = ui_TileScene::Window;

// n windows of w x h, all piled where they stand now, none placed yet.
std::vector<Window> Pile(int n, int w, int h, int hidden = 0) {
    return std::vector<Window>(size_t(n), Window{Rect{300, 300, 300 + w, 300 + h}, hidden, ui_kTileListed});
}

std::string Show(const Rect& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

struct TileCase {
    const char* name;
    ui_TileScene scene;
    std::vector<Rect> placed;  // each window's new rectangle, in list order
};

TEST(Tiler, TilingPlacesEachWindowRightOfTheLastThenBelowTheRowsFirst) {
    const TileCase cases[] = {
        // 166x269 windows in a 640x600 workspace below a 38-pixel toolbar: three to a row; the
        // fourth goes 5 below the first; the seventh finds no free place and takes the first place
        // of least overlap, between the two rows at the right edge.
        {"rows below the toolbar",
         {Rect{0, 0, 640, 600}, 38, {}, Pile(7, 166, 269)},
         {{4, 43, 170, 312}, {174, 43, 340, 312}, {344, 43, 510, 312}, {4, 317, 170, 586}, {174, 317, 340, 586},
          {344, 317, 510, 586}, {472, 182, 638, 451}}},
        // Windows 150 high whose 120-pixel picture is hidden are placed as if it were shown: the row
        // below starts 5 under the picture's room, and each keeps its own height.
        {"room for the hidden picture",
         {Rect{0, 0, 400, 700}, 0, {}, Pile(3, 170, 150, 120)},
         {{4, 5, 174, 155}, {178, 5, 348, 155}, {4, 280, 174, 430}}},
        // The local window at the origin: the first window cannot go right of the corner or below
        // it, so the scan puts it right of the local window; the next follows it.
        // A window whose right edge would land on the area's right edge does not fit there: it
        // goes below the row's first.
        {"ending on the right edge",
         {Rect{0, 0, 340, 600}, 0, {}, Pile(2, 166, 100)},
         {{4, 5, 170, 105}, {4, 110, 170, 210}}},
        // Nor one whose bottom would land on the area's bottom: the third takes the scan's place
        // of least overlap (one row into the first row, between its two windows).
        {"ending on the bottom edge",
         {Rect{0, 0, 400, 210}, 0, {}, Pile(3, 166, 100)},
         {{4, 5, 170, 105}, {174, 5, 340, 105}, {88, 104, 254, 204}}},
        {"the local window stays free",
         {Rect{0, 0, 640, 480}, 0, {Rect{4, 5, 174, 409}}, Pile(2, 166, 269)},
         {{176, 5, 342, 274}, {346, 5, 512, 274}}},
    };
    for (const TileCase& c : cases) {
        ui_TileScene s = c.scene;
        s.TileAll();
        ASSERT_EQ(s.windows.size(), c.placed.size()) << c.name;
        for (size_t i = 0; i < c.placed.size(); ++i) {
            EXPECT_EQ(Show(s.windows[i].rect), Show(c.placed[i])) << c.name << ", window " << i;
            EXPECT_EQ(s.windows[i].state, ui_kTilePlaced) << c.name;
        }
    }
}

struct ScanCase {
    const char* name;
    ui_TileScene scene;
    bool newWindow;  // the place of a new window (166x269 at 4, 5), else the scan of 'rect'
    Rect rect;
    Rect found;
};

TEST(Tiler, TheScanFindsTheFirstPlaceOfLeastOverlap) {
    const ScanCase cases[] = {
        // A band 13 high: rows are 8 apart, so the first free row is 16, not 13.
        {"rows 8 apart", {Rect{0, 0, 100, 100}, 0, {Rect{0, 0, 100, 13}}, {}}, false, {0, 0, 20, 20}, {0, 16, 20, 36}},
        // Two windows cover everything. Measured by the largest single overlap the place straddling
        // their edge wins (by the sum every place would be equal); places are 4 apart (75 is not
        // one), and of the equal places down the rows the first, in the top row, wins.
        {"no free place",
         {Rect{0, 0, 200, 100}, 0, {Rect{0, 0, 100, 100}, Rect{100, 0, 200, 100}}, {}},
         false,
         {0, 0, 50, 50},
         {76, 0, 126, 50}},
        // Wider and taller than the area: the one place at the left of the top offset.
        {"larger than the area", {Rect{0, 0, 100, 60}, 10, {}, {}}, false, {0, 0, 150, 80}, {0, 10, 150, 90}},
        // Placed windows count with their hidden picture, listed ones not yet placed do not.
        {"a new window beside a placed one",
         {Rect{0, 0, 640, 480}, 0, {}, {Window{Rect{4, 5, 170, 151}, 123, ui_kTilePlaced},
                                        Window{Rect{180, 5, 346, 274}, 0, ui_kTileListed}}},
         true,
         {},
         {172, 5, 342, 274}},
        // Found 4 short of the right edge and 5 short of the bottom: pulled back inside both.
        {"a new window pulled back inside",
         {Rect{0, 0, 184, 280}, 0, {Rect{0, 0, 14, 280}, Rect{0, 0, 184, 12}}, {}},
         true,
         {},
         {12, 8, 182, 277}},
    };
    for (const ScanCase& c : cases) {
        const Rect found = c.newWindow ? c.scene.PlaceNew() : c.scene.FindLeastOverlap(c.rect);
        EXPECT_EQ(Show(found), Show(c.found)) << c.name;
    }
}

TEST(Tiler, OverlapIsTheAreaTheTwoShareAndNothingForAnEmptyRectangle) {
    EXPECT_EQ(ui_TileScene::OverlapArea({0, 0, 10, 10}, {5, 6, 20, 20}), 5 * 4);
    EXPECT_EQ(ui_TileScene::OverlapArea({0, 0, 10, 10}, {10, 0, 20, 10}), 0) << "edges that touch share nothing";
    EXPECT_EQ(ui_TileScene::OverlapArea({0, 0, 10, 10}, {5, 5, 3, 20}), 0) << "an inverted rectangle takes no part";
}

}  // namespace
