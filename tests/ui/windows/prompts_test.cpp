// The program's prompts for the video driver: the format dialog lists what the camera offers with
// the format in use selected; OK changes the capture format, Cancel leaves it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "calls/bridge.h"
#include "media/frame_manager.h"
#include "media/video_capture.h"
#include "platform/log_sink.h"
#include "platform/prompts.h"
#include "platform/video_driver.h"
#include "tests/support/config_home.h"
#include "tests/ui/windows/window_test.h"
#include "ui/prompts.h"

namespace {

struct VideoFormatDialog : testing::Test {
    VideoFormatDialog() {
        plat_Video_Use("synthetic");
        av_VI_Defaults();
        av_VI_Capture_Initialize();
        ui_Prompts_Install(false);
    }
    ~VideoFormatDialog() override {
        plat_Prompt_SetHandler(nullptr);
        plat_Prompt_SetFileHandler(nullptr);
        plat_Video_SetDialogHandler(nullptr);
        av_VI_Capture_Shutdown();
        plat_Video_Use("");
    }
    // Runs the capture's format command, answering its dialog with 'answer'.
    void RunFormatCommand(const std::function<void(QDialog*, QListWidget*)>& answer) {
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!d || d->property("answered").toBool()) return;
            d->setProperty("answered", true);
            answer(d, d->findChild<QListWidget*>());
        });
        timer.start();
        av_VI_Capture_FormatDialog();
    }
    TestConfigHome home;
};

TEST_F(VideoFormatDialog, OkTakesThePickedFormatAndCancelLeavesIt) {
    plat_VideoFormat before;
    ASSERT_TRUE(plat_Video_GetFormat(&before));
    QString selected;
    RunFormatCommand([&](QDialog* d, QListWidget* list) {
        ASSERT_NE(list, nullptr);
        selected = list->currentItem() ? list->currentItem()->text() : QString();
        const auto found = list->findItems("320 x 240, 24 bits", Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        list->setCurrentItem(found.first());
        QTest::qWait(10);
        d->grab().save(Test_ScreenshotPath("video-format-dialog"));
        d->accept();
    });
    EXPECT_EQ(selected, QString("%1 x %2, %3 bits").arg(before.width).arg(before.height).arg(before.bitCount));
    plat_VideoFormat now;
    ASSERT_TRUE(plat_Video_GetFormat(&now));
    EXPECT_EQ(now.width, 320);
    EXPECT_EQ(now.height, 240);
    EXPECT_EQ(now.bitCount, 24);

    RunFormatCommand([](QDialog* d, QListWidget* list) {
        list->setCurrentRow(0);
        d->reject();
    });
    ASSERT_TRUE(plat_Video_GetFormat(&now));
    EXPECT_EQ(now.width, 320);
    EXPECT_EQ(now.bitCount, 24);
}

// A save that could not be made: a warning box opened without waiting, not stacked again while the
// same text is on the screen; a run nobody watches logs it instead.
std::vector<std::string> g_logged;
void Logged(const char* line) { g_logged.push_back(line); }

std::vector<QMessageBox*> OpenAlerts() {
    std::vector<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) boxes.push_back(b);
    return boxes;
}

// However the test ends, no box stays open and the log goes back where it was.
struct AlertsClosed {
    ~AlertsClosed() {
        for (QMessageBox* b : OpenAlerts()) b->close();
        plat_LogSink_Set(nullptr);
    }
};

TEST(AlertBox, OpensWithoutWaitingOnceForEachTextOrIsLoggedUnattended) {
    AlertsClosed closed;
    ui_Prompts_Install(false);
    av_UI_Alert("Could not write /data/Tessaly Bookmarks/Saved.");
    av_UI_Alert("Could not write /data/Tessaly Bookmarks/Saved.");
    std::vector<QMessageBox*> boxes = OpenAlerts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->icon(), QMessageBox::Warning);
    EXPECT_EQ(boxes[0]->text(), "Could not write /data/Tessaly Bookmarks/Saved.");
    boxes[0]->grab().save(Test_ScreenshotPath("alert-not-written"));
    av_UI_Alert("Could not write /data/Tessaly Bookmarks/Autolog.");
    EXPECT_EQ(OpenAlerts().size(), 2u);
    for (QMessageBox* b : OpenAlerts()) b->close();
    QApplication::processEvents();
    av_UI_Alert("Could not write /data/Tessaly Bookmarks/Saved.");
    EXPECT_EQ(OpenAlerts().size(), 1u) << "once closed, the same text is shown again";
    for (QMessageBox* b : OpenAlerts()) b->close();

    ui_Prompts_Install(true);
    g_logged.clear();
    plat_LogSink_Set(Logged);
    av_UI_Alert("Could not write /data.");
    EXPECT_TRUE(OpenAlerts().empty());
    EXPECT_EQ(g_logged, (std::vector<std::string>{"[message box] Could not write /data."}));
}

}  // namespace
