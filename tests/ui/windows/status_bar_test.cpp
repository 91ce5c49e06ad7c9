// The multi-pane status bar: colours and texts by pane state, the marquee and its timer, progress
// panes, the size grip and mouse messages handed to the owner.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QTest>
#include <string>

#include "platform/prompts.h"
#include "tests/ui/windows/window_test.h"
#include "ui/resources.h"
#include "ui/status_bar.h"

namespace {

const int kIds[3] = {0, 1, 2};

struct Bar : testing::Test {
    Bar() {
        owner.resize(400, 80);
        bar = new CMultiPaneStatusBar(&owner);
        EXPECT_TRUE(bar->Create(&owner, kIds, 3, ui_SBPS_NOBORDERS | ui_SBPS_STRETCH));
        bar->SetPaneInfo(0, 0, ui_SBPS_NOBORDERS | ui_SBPS_STRETCH, 0);
        bar->SetPaneInfo(1, 1, 0, 102);  // 100 pixels inside the border
        bar->SetPaneInfo(2, 2, 0, 60);
        bar->setGeometry(0, 50, 400, 24);
        owner.show();
    }
    QImage Grab() { return bar->grab().toImage(); }
    QRgb Inside(int pane) {
        const QRect r = bar->GetItemRect(pane);
        return Grab().pixel(r.left() + 2, r.top() + 2);
    }
    // How many pixels of the pane are in the colour.
    int Count(int pane, QRgb colour) {
        const QImage img = Grab();
        const QRect r = bar->GetItemRect(pane).adjusted(1, 1, -1, -1);
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); y++)
            for (int x = r.left(); x <= r.right(); x++) {
                // Text is smoothed: its darkest pixels are the colour or close to it.
                const QRgb c = img.pixel(x, y);
                n += std::abs(qRed(c) - qRed(colour)) + std::abs(qGreen(c) - qGreen(colour)) +
                         std::abs(qBlue(c) - qBlue(colour)) < 60;
            }
        return n;
    }
    QWidget owner;
    CMultiPaneStatusBar* bar;
};

TEST_F(Bar, TextPaneShowsRecordTextOrPaneTextInItsStatesColours) {
    const QRgb red = qRgb(255, 0, 0), blue = qRgb(0, 0, 255), back = qRgb(0, 80, 0), grey = qRgb(90, 90, 90);
    bar->SetPaneBkColors(1, QColor(back), QColor(grey));
    bar->SetPaneTextColors(1, QColor(red), QColor(blue));
    EXPECT_EQ(Inside(1), back);
    EXPECT_EQ(Count(1, red), 0);  // nothing to draw yet
    bar->SetPaneText(1, "Library text");
    EXPECT_GT(Count(1, red), 10);
    // Disabled: the disabled colours, and the record's disabled text when it has one.
    bar->SetPaneInfo(1, 1, ui_SBPS_DISABLED, 102);
    EXPECT_EQ(Inside(1), grey);
    EXPECT_GT(Count(1, blue), 10);
    EXPECT_EQ(Count(1, red), 0);
    const int libraryText = Count(1, blue);
    bar->GetPaneInfo(1).disabledString = "W";
    EXPECT_LT(Count(1, blue), libraryText);
    // A disabled colour of "default": the menu colour halved.
    bar->SetPaneTextColors(1, QColor(red));
    const QColor menu = ui_SysColor(ui_COLOR_MENU);
    EXPECT_EQ(bar->GetPaneInfo(1).disabledText, QColor(menu.red() / 2, menu.green() / 2, menu.blue() / 2));
}

TEST_F(Bar, MarqueeTimerRunsWhileAPaneScrolls) {
    bar->SetPaneText(2, "scrolling");
    bar->SetPaneStyle(2, ui_SBF_Text | ui_SBF_HScroll);
    Grab();
    EXPECT_TRUE(bar->MarqueeRunning());
    const int before = bar->GetPaneInfo(2).hScroll;
    QTest::qWait(350);  // the timer repaints every 100 ms
    EXPECT_GE(bar->GetPaneInfo(2).hScroll - before, 2);
    bar->SetPaneStyle(2, ui_SBF_Text);
    Grab();
    EXPECT_FALSE(bar->MarqueeRunning());
}

TEST_F(Bar, UntiledMarqueeEntersAtOneEdgeAndLeavesAtTheOther) {
    // A bitmap 50 pixels wide in a pane 100 pixels wide: offsets run -100 .. 50, 151 repaints a turn.
    QPixmap p(50, 10);
    p.fill(Qt::red);
    ui_SetBitmap(9100, p);
    CMultiPaneStatusBar::PaneInfo& info = bar->GetPaneInfo(1);
    info.enabledString = "9100";
    bar->SetPaneStyle(1, ui_SBF_Bitmap | ui_SBF_HScroll);
    std::vector<int> offsets;
    for (int i = 0; i < 400; i++) {
        Grab();
        offsets.push_back(info.hScroll);
    }
    EXPECT_EQ(offsets[0], 1);
    EXPECT_EQ(offsets[49], 50);
    EXPECT_EQ(offsets[50], -100);
    EXPECT_EQ(offsets[50 + 151], -100);
    EXPECT_EQ(offsets[50 + 302], -100);
    EXPECT_EQ(*std::min_element(offsets.begin(), offsets.end()), -100);
    EXPECT_EQ(*std::max_element(offsets.begin(), offsets.end()), 50);
}

TEST_F(Bar, ProgressPaneHasOneControlUntilItBecomesText) {
    bar->SetPaneStyle(2, ui_SBF_Progress);
    QProgressBar* first = bar->GetPaneInfo(2).child;
    ASSERT_NE(first, nullptr);
    bar->SetPaneStyle(2, ui_SBF_Progress | ui_SBF_Smooth);
    EXPECT_EQ(bar->GetPaneInfo(2).child, first);
    EXPECT_EQ(bar->findChildren<QProgressBar*>().size(), 1);
    Grab();
    EXPECT_EQ(first->geometry(), bar->GetItemRect(2));
    bar->SetPaneStyle(2, ui_SBF_Text);
    EXPECT_EQ(bar->GetPaneInfo(2).child, nullptr);
    EXPECT_TRUE(bar->findChildren<QProgressBar*>().isEmpty());
    // A copied record never shares the control.
    bar->SetPaneStyle(1, ui_SBF_Progress);
    CMultiPaneStatusBar::PaneInfo copy(bar->GetPaneInfo(1));
    EXPECT_EQ(copy.child, nullptr);
}

TEST(BarGrip, SizeGripOnlyWhileTheFrameIsNotMaximised) {
    QMainWindow frame;
    frame.resize(400, 100);
    auto* bar = new CMultiPaneStatusBar;
    bar->Create(&frame, kIds, 1, ui_SBPS_STRETCH);
    frame.setCentralWidget(bar);
    frame.show();
    auto gripPixels = [&] {
        const QImage img = bar->grab().toImage();
        int n = 0;
        const QRgb shadow = ui_SysColor(ui_COLOR_BTNSHADOW).rgb();
        for (int i = 2; i < 12; i++) n += img.pixel(img.width() - i, img.height() - 1) == shadow;
        return n;
    };
    EXPECT_GT(gripPixels(), 2);
    frame.showMaximized();
    QTest::qWait(20);
    EXPECT_EQ(gripPixels(), 0);
}

TEST_F(Bar, MouseMessagesGoToTheOwner) {
    struct Owner : QWidget {
        QPoint at{-1, -1};
        void mousePressEvent(QMouseEvent* e) override { at = e->position().toPoint(); }
    } target;
    CMultiPaneStatusBar own;
    own.Create(&target, kIds, 1, 0);
    own.resize(200, 20);
    QTest::mousePress(&own, Qt::LeftButton, {}, QPoint(30, 7));
    EXPECT_EQ(target.at, QPoint(30, 7));
}

// A bar that cannot be made says so through the program's message boxes, which follow its modal
// rule (and are answered by a script here), not a box of its own.
TEST(BarFailure, SaysSoThroughTheProgramsMessageBoxes) {
    static std::string said;
    said.clear();
    plat_Prompt_SetHandler([](const char* text, plat_PromptIcon, plat_PromptButtons) {
        said = text;
        return int(plat_IDOK);
    });
    QWidget owner;
    CMultiPaneStatusBar bar;
    EXPECT_FALSE(bar.Create(&owner, nullptr, 2, 0));
    plat_Prompt_SetHandler(nullptr);
    EXPECT_EQ(said, "Unable to create Statusbar.");
}

}  // namespace
