// The owner-drawn button's states, pictures and tooltip; the indicator; the flat toolbar's look.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QPainter>
#include <QTest>

#include "tests/ui/windows/window_test.h"
#include "ui/controls.h"
#include "ui/resources.h"

namespace {

// Ten plain bitmaps 9000..9009, each one colour, so a grab tells which one was drawn.
QRgb ColourOf(int id) { return QColor::fromHsv((id - 9000) * 36, 200, 200).rgb(); }
// Hues step by 36, so ids 9000 to 9009 get hues 0 to 324 and no two share a colour. Id 8999 is
// left unregistered, and the tests use it as a picture that does not load.
void MakeBitmaps() {
    for (int id = 9000; id < 9010; id++) {
        QPixmap p(20, 20);
        p.fill(QColor(ColourOf(id)));
        ui_SetBitmap(id, p);
    }
}

// Grabbing renders the widget at once, so a check can follow a state change without running the
// event loop. Pixel (5, 5) lies inside the 20 by 20 button, clear of its border.
QRgb Drawn(QWidget& w) { return w.grab().toImage().pixel(5, 5); }

void Click(CMyButton& b) { QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(5, 5)); }

struct Fixture : testing::Test {
    Fixture() {
        MakeBitmaps();
        parent.resize(100, 100);
        b.Create("", QRect(0, 0, 20, 20), &parent, 1234);
        parent.show();
    }
    // The parent is declared before the button, so the button is destroyed first and takes itself
    // off the parent's children. In the other order the parent would delete a member.
    QWidget parent;
    CMyButton b;
};

using MyButton = Fixture;

TEST_F(MyButton, ClicksCycleTheStatesTheImagesMake) {
    struct Case {
        std::vector<int> ids;
        int stateCount;  // -1: not set
        // Its length also sets how many clicks the loop makes.
        std::vector<int> statesAfterClicks;
    };
    // Images come in pairs, normal then pressed, and a last one without a partner still makes a
    // state: four images give two states, five give three. An asked count can lower that number
    // but not raise it, so three asked of four images still goes 1, 0, 1.
    const Case cases[] = {
        {{9000, 9001, 9002, 9003}, -1, {1, 0, 1}},                 // two states
        {{9000, 9001, 9002, 9003, 9004}, -1, {1, 2, 0}},           // a fifth image makes a third state
        {{9000, 9001, 9002, 9003}, 0, {0, 0, 0}},                  // no cycling, images kept
        {{9000, 9001, 9002, 9003}, 3, {1, 0, 1}},                  // three asked, two possible
        {{9000, 9001, 9002, 9003, 9004, 9005}, 1, {0, 0}},         // one state
    };
    for (const Case& c : cases) {
        // A new button for each case keeps the state and state count of one case out of the next.
        CMyButton button;
        button.Create("", QRect(0, 0, 20, 20), &parent, 1);
        // An empty set goes first, so the expected cycles must also hold for a button whose images
        // are replaced.
        button.SetBitmaps({});
        // A braced list has its length fixed in the source, so each size needs its own call. The
        // default branch reads six ids; a case with fewer would read past the end.
        switch (c.ids.size()) {
            case 4: button.SetBitmaps({c.ids[0], c.ids[1], c.ids[2], c.ids[3]}); break;
            case 5: button.SetBitmaps({c.ids[0], c.ids[1], c.ids[2], c.ids[3], c.ids[4]}); break;
            default: button.SetBitmaps({c.ids[0], c.ids[1], c.ids[2], c.ids[3], c.ids[4], c.ids[5]}); break;
        }
        if (c.stateCount >= 0) button.SetStateCount(c.stateCount);
        EXPECT_EQ(button.GetState(), 0);
        EXPECT_FALSE(button.IsChecked());
        std::vector<int> seen;
        for (size_t i = 0; i < c.statesAfterClicks.size(); i++) {
            Click(button);
            seen.push_back(button.GetState());
        }
        EXPECT_EQ(seen, c.statesAfterClicks) << c.ids.size() << " images, state count " << c.stateCount;
    }
}

TEST_F(MyButton, ParentSeesTheNewStateInTheClick) {
    b.SetBitmaps({9000, 9001, 9002, 9003});
    int stateSeen = -1;
    // The handler runs inside the click, so seeing 1 proves that the state advances before the
    // signal goes out. It holds a reference to a local, so the button must not be clicked after
    // this body ends.
    QObject::connect(&b, &QAbstractButton::clicked, [&] { stateSeen = b.GetState(); });
    Click(b);
    EXPECT_EQ(stateSeen, 1);
}

TEST_F(MyButton, DrawsTheStatesNormalOrPressedImage) {
    // State n draws image 2n, or 2n + 1 when highlighted or down: state 4 gives 9008 and 9009.
    b.SetBitmaps({9000, 9001, 9002, 9003, 9004, 9005, 9006, 9007, 9008, 9009});
    EXPECT_EQ(Drawn(b), ColourOf(9000));
    b.SetHighlight(true);
    EXPECT_EQ(Drawn(b), ColourOf(9001));
    b.SetHighlight(false);
    b.SetState(1);
    b.SetState(4);  // straight to state 4
    EXPECT_EQ(b.GetState(), 4);
    EXPECT_TRUE(b.IsChecked());
    EXPECT_EQ(Drawn(b), ColourOf(9008));
    b.setDown(true);
    EXPECT_EQ(Drawn(b), ColourOf(9009));
}

TEST_F(MyButton, AStateWithoutPressedImageDrawsNothingPressed) {
    // State 2 has 9004 as its normal image and no sixth image for pressed. Neither its own normal
    // image nor 9003, the pressed one of state 1, may stand in.
    b.SetBitmaps({9000, 9001, 9002, 9003, 9004});
    b.SetState(2);
    EXPECT_EQ(Drawn(b), ColourOf(9004));
    b.SetHighlight(true);
    EXPECT_NE(Drawn(b), ColourOf(9004));
    EXPECT_NE(Drawn(b), ColourOf(9003));
    // A bitmap that does not load is not drawn either.
    CMyButton missing;
    missing.Create("", QRect(0, 0, 20, 20), &parent, 2);
    missing.SetBitmaps({8999});
    EXPECT_NE(Drawn(missing), ColourOf(9000));
}

TEST_F(MyButton, TooltipKeepsItsFirst32Characters) {
    EXPECT_EQ(b.TipText(), "default tip");
    const QString forty = "0123456789012345678901234567890123456789";
    b.SetTipText(forty);
    EXPECT_EQ(b.TipText(), forty.left(32));
    EXPECT_EQ(b.toolTip(), forty.left(32));
    EXPECT_EQ(forty.size(), 40);  // the caller's text is untouched
}

TEST(MyIndicator, ShowsTheChosenImageOrNothing) {
    MakeBitmaps();
    CMyIndicator ind;
    EXPECT_FALSE(ind.SetImage(0));  // no images yet
    // Indexes 0 to 3 are in range. Index 2 names the id that does not load and index 4 lies past
    // the end; both are refused, and the failed load also clears the picture shown before.
    ind.SetImageIds(9000, 9001, 8999, 9003);
    EXPECT_TRUE(ind.SetImage(1));
    EXPECT_EQ(ind.pixmap().toImage().pixel(1, 1), ColourOf(9001));
    EXPECT_FALSE(ind.SetImage(2));  // does not load
    EXPECT_TRUE(ind.pixmap().isNull());
    EXPECT_FALSE(ind.SetImage(4));
    EXPECT_EQ(ind.TipText(), "NeedTip");
}

TEST(FlatToolBar, DrawsARaisedGripperAndEtchedSeparators) {
    QMainWindow host;
    host.resize(300, 100);
    CFlatToolBar bar("t", &host);
    host.addToolBar(&bar);
    bar.setMovable(true);
    for (int id : {ui_kBmpConnect, ui_kBmpPlayFile}) bar.AddButton(new QAction("x", &bar), id);
    bar.addSeparator();
    bar.AddButton(new QAction("y", &bar), ui_kBmpPreferences);
    bar.SetFlatStyle();
    host.show();
    const QImage img = bar.grab().toImage();
    img.save(Test_ScreenshotPath("flat-toolbar"));
    // The gripper: highlight then shadow across the first bar, at the left edge.
    const int y = img.height() / 2;
    const QRgb light = ui_SysColor(ui_COLOR_BTNHIGHLIGHT).rgb(), dark = ui_SysColor(ui_COLOR_BTNSHADOW).rgb();
    EXPECT_EQ(img.pixel(2, y), light);
    EXPECT_EQ(img.pixel(4, y), dark);
    EXPECT_EQ(img.pixel(6, y), light);
    EXPECT_EQ(img.pixel(8, y), dark);
    // Somewhere after the two buttons, a shadow column right before a highlight column.
    bool etched = false;
    // The scan starts at 60 to be clear of the gripper, and ends one column early because it reads
    // x + 1. Etched is dark then light, the reverse of the raised gripper.
    for (int x = 60; x < img.width() - 1 && !etched; x++)
        etched = img.pixel(x, y) == dark && img.pixel(x + 1, y) == light;
    EXPECT_TRUE(etched);
}

}  // namespace
