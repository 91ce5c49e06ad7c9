// The main frame: menus and toolbar, toggles and the settings they write, the rectangle rules,
// the elapsed-time clock, the About box; and pictures of it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include "media/frame_manager.h"
#include "media/video_capture.h"
#include "platform/video_driver.h"
#include "tests/support/config_home.h"
#include "tests/ui/windows/window_test.h"
#include "ui/app.h"
#include "ui/main_frame.h"
#include "calls/settings.h"
#include "ui/windows.h"

namespace {

// Each fixture test gets a freshly created and shown CMainFrame, drives it through OnCommand and
// the handlers for activation and display changes, then reads back widgets, shown flags and stored
// preferences. The rectangle and clock rules are free functions, so their tests pass in plain
// numbers and need no frame. The fixture publishes the frame in ui_Windows before Create runs, and
// deletes it itself when the test ends.
struct Frame : testing::Test {
    Frame() {
        frame = new CMainFrame;
        ui_Windows.mainFrame = frame;
        EXPECT_TRUE(frame->Create());
        frame->resize(640, 420);
        frame->show();
        // Runs the event loop briefly so that the events posted by showing and resizing are
        // handled before a test looks at the frame.
        QTest::qWait(10);
    }
    ~Frame() override { delete frame; }
    // Built before the constructor body and destroyed after the destructor body, so it is in place
    // for the frame's whole life.
    TestConfigHome home;
    CMainFrame* frame;
};

// Flattens a menu to its texts in order, with "-" for a separator, so that one comparison checks
// wording, grouping and order together.
std::vector<std::string> Items(QMenu* m) {
    std::vector<std::string> out;
    for (QAction* a : m->actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return out;
}

TEST_F(Frame, MenusHoldTheCommandsInOrder) {
    const auto menus = frame->menuBar()->actions();
    // Must stop the test on failure, because the loop below indexes five menus.
    ASSERT_EQ(menus.size(), 5);
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"&File", {"&Connect IP", "-", "&Play File", "Play File to &Network", "-", "E&xit"}},
        {"&Settings", {"&Preferences"}},
        {"&View", {"&Toolbar"}},
        {"&Windows",
         {"&Directory", "&Guest List", "-", "LocalA&V", "&Chat Window", "-", "&Network Stats", "-",
          "&Tile To Window", "T&ile To Desktop", "-", "C&lose Disconnected &Windows", "Close &All Windows"}},
        {"&Help", {"&Help Topics", "-", "&About Tessaly...."}},
    };
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(menus[i]->text().toStdString(), expected[i].first);
        EXPECT_EQ(Items(menus[i]->menu()), expected[i].second);
    }
    EXPECT_EQ(frame->Action(ui_ID_CONNECT_IP)->shortcut(), QKeySequence("Ctrl+N"));
    EXPECT_EQ(frame->Action(ui_ID_CONNECT_IP)->statusTip(), "Initiate New Connection");
    EXPECT_EQ(frame->Action(ui_ID_PLAY_FILE)->toolTip(), "Play Tessaly Media File");
}

TEST_F(Frame, ToolbarStartsHiddenAndItsToggleIsSaved) {
    EXPECT_FALSE(frame->ToolBar()->isVisible());
    EXPECT_EQ(frame->GetToolbarHeight(), 0);
    frame->OnCommand(ui_ID_VIEW_TOOLBAR);
    EXPECT_TRUE(frame->ToolBar()->isVisible());
    EXPECT_EQ(av_Pref_ShowToolbar_Get(), 1);
    EXPECT_TRUE(frame->Action(ui_ID_VIEW_TOOLBAR)->isChecked());
    EXPECT_GT(frame->GetToolbarHeight(), 30);
    // Its buttons: the commands of the table, with a separator after Play File to Network and Preferences.
    std::vector<std::string> buttons;
    // widgetForAction returns a plain QWidget, so the button's text is read as a property instead
    // of through a cast.
    for (QAction* a : frame->ToolBar()->actions())
        buttons.push_back(a->isSeparator() ? "-" : frame->ToolBar()->widgetForAction(a)->property("text").toString().toStdString());
    EXPECT_EQ(buttons.size(), 9u);
    frame->OnCommand(ui_ID_VIEW_TOOLBAR);
    EXPECT_FALSE(frame->ToolBar()->isVisible());
    EXPECT_EQ(av_Pref_ShowToolbar_Get(), 0);
}

TEST_F(Frame, WindowTogglesKeepTheShownFlags) {
    // The flags are bits: the chat window toggles 1 and the local video window toggles 2. Starting
    // from 2, showing chat gives 3, and hiding local video then leaves 1. The directory has a flag
    // of its own, read through DirectoryShown.
    EXPECT_EQ(frame->ShownFlags(), 2);
    frame->OnCommand(ui_ID_CHAT_WINDOW);
    EXPECT_EQ(frame->ShownFlags(), 3);
    EXPECT_TRUE(frame->Action(ui_ID_CHAT_WINDOW)->isChecked());
    frame->OnCommand(ui_ID_LOCAL_AV);
    EXPECT_EQ(frame->ShownFlags(), 1);
    frame->OnCommand(ui_ID_DIRECTORY);
    EXPECT_EQ(frame->DirectoryShown(), 1);
    frame->ToggleDirectoryWindow();
    EXPECT_EQ(frame->DirectoryShown(), 0);
}

// Switching to another program pauses video and switching back resumes it; a start, whose first
// activation follows no deactivation, and a pause the user chose are left alone.
TEST_F(Frame, OnlyADeactivationThatPausedVideoResumesIt) {
    plat_Video_Use("synthetic");
    av_VI_Defaults();
    av_VI_Capture_Initialize();
    // The pausing checked below depends on this option being 1; the last part of the test sets it
    // to 0 and expects no pause.
    ASSERT_EQ(av_VI_Capture_GetOption(), 1);
    const auto paused = [] { return av_VI_Capture_IsPaused(); };
    ASSERT_FALSE(paused());
    frame->OnActivateApp(true);  // the program's first activation
    EXPECT_FALSE(paused());
    frame->OnActivateApp(false);
    EXPECT_TRUE(paused());
    frame->OnActivateApp(true);
    EXPECT_FALSE(paused());
    frame->OnActivateApp(true);  // a second activation without a deactivation between
    EXPECT_FALSE(paused());
    // Paused by the user before switching away: it stays paused on the way back.
    av_VI_Capture_TogglePause();
    frame->OnActivateApp(false);
    frame->OnActivateApp(true);
    EXPECT_TRUE(paused());
    // Lifts the user's pause, so that the final check starts from running video.
    av_VI_Capture_TogglePause();
    // With the background mode off, switching changes nothing.
    av_VI_Capture_SetOption(0);
    frame->OnActivateApp(false);
    EXPECT_FALSE(paused());
    av_VI_Capture_Shutdown();
    plat_Video_Use("");
}

TEST(MainFrameRect, StoredRectangleIsUsedOnlyWhenUsable) {
    const QSize screen(1024, 768);
    struct Case {
        int left, top, right, bottom;
        bool used;
    };
    // On this 1024 by 768 screen the left edge may be at most 944, which leaves 80 pixels in view,
    // while the top may equal the screen height of 768. A negative left, a width of 200 or a
    // height of 100 also rules the rectangle out.
    const Case cases[] = {
        {100, 50, 740, 530, true},   {-1, 50, 740, 530, false},    {100, 50, 300, 530, false},  // 200 wide
        {100, 50, 740, 150, false},  {945, 50, 1300, 530, false},  {944, 50, 1300, 530, true},
        {100, 769, 740, 1000, false}, {100, 768, 740, 1000, true},
    };
    for (const Case& c : cases) {
        const QRect r = ui_MainFrame_StoredRect(c.left, c.top, c.right, c.bottom, screen);
        EXPECT_EQ(r.isValid(), c.used) << c.left << "," << c.top << "," << c.right << "," << c.bottom;
        // The stored right and bottom lie one past the last pixel, so 100 to 740 is a width of
        // 640; QRect's own right() would give 739.
        if (c.used) EXPECT_EQ(r, QRect(c.left, c.top, c.right - c.left, c.bottom - c.top));
    }
}

TEST(MainFrameRect, ShrinkingDisplayBringsTheWindowBack) {
    // A left of 700 is beyond the new width of 640, so the window goes to the origin, and its 1000
    // by 600 is cut to one less than the screen each way.
    EXPECT_EQ(ui_MainFrame_DisplayChangeRect(QRect(700, 100, 1000, 600), QSize(640, 480)), QRect(0, 0, 639, 479));
    EXPECT_EQ(ui_MainFrame_DisplayChangeRect(QRect(700, 100, 300, 200), QSize(640, 480)), QRect(0, 0, 300, 200));
    // A left of 500 is still on the screen, so nothing moves, even though the right side reaches
    // 800.
    EXPECT_EQ(ui_MainFrame_DisplayChangeRect(QRect(500, 100, 300, 200), QSize(640, 480)), QRect(500, 100, 300, 200));
}

TEST_F(Frame, DisplayChangeSavesTheRectangle) {
    frame->setGeometry(700, 100, 1000, 600);
    frame->OnDisplayChange(QSize(640, 480));
    EXPECT_EQ(av_Pref_MainWinOriginLeft_Get(), frame->geometry().left());
    // QRect::bottom() is the last row inside the rectangle, while the preference holds the edge
    // one past it.
    EXPECT_EQ(av_Pref_MainWinOriginBottom_Get(), frame->geometry().bottom() + 1);
}

TEST(MainFrameClock, ElapsedTimeIsATimeOfDay) {
    EXPECT_EQ(ui_MainFrame_ElapsedText(0), "00:00:00");
    EXPECT_EQ(ui_MainFrame_ElapsedText(3661), "01:01:01");
    // Whole days drop out: 25 hours show as 1 hour.
    EXPECT_EQ(ui_MainFrame_ElapsedText(25 * 3600), "01:00:00");
}

TEST_F(Frame, StatusBarShowsTheClockAndThePromptOfAHighlightedCommand) {
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds.
    frame->SetCreationTime(std::time(nullptr) - 3725);
    frame->UpdateElapsedTime();
    EXPECT_EQ(frame->StatusBar()->GetPaneText(1), "01:02:05");
    EXPECT_EQ(frame->StatusBar()->GetPaneText(0), "Ready");
    // Sends the frame the same status tip event that highlighting the menu entry would.
    frame->Action(ui_ID_CONNECT_IP)->showStatusText(frame);
    EXPECT_EQ(frame->StatusBar()->GetPaneText(0), "Initiate New Connection");
    frame->OnCommand(ui_ID_VIEW_TOOLBAR);
    QTest::qWait(20);
    frame->grab().save(Test_ScreenshotPath("main-frame-toolbar"));
    QMenu* windows = frame->menuBar()->actions()[3]->menu();
    windows->popup(frame->mapToGlobal(QPoint(150, 20)));
    // popup() returns at once, so the menu needs a turn of the event loop to be drawn before its
    // picture is taken.
    QTest::qWait(20);
    windows->grab().save(Test_ScreenshotPath("main-frame-windows-menu"));
    windows->hide();
}

TEST_F(Frame, AboutBoxShowsTheVersion) {
    QString title, version;
    // Has to be armed before the command, which does not return while the modal box is open. The
    // timer fires inside the box's own event loop, collects the texts and accepts the box to let
    // the command finish. If no dialog is up by then, both strings stay empty and the checks below
    // fail.
    QTimer::singleShot(50, [&] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!box) return;
        title = box->windowTitle();
        if (auto* v = box->findChild<QLabel*>("1213")) version = v->text();
        box->grab().save(Test_ScreenshotPath("about-box"));
        box->accept();
    });
    frame->OnCommand(ui_ID_APP_ABOUT);
    EXPECT_EQ(title, "About Tessaly");
    EXPECT_TRUE(version.startsWith("Version 2.1b3\n"));
}

}  // namespace
