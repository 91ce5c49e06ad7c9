// The program's prompts for the video driver: the format dialog lists what the camera offers with
// the format in use selected; OK changes the capture format, Cancel leaves it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QTest>
#include <QTimer>

#include "media/frame_manager.h"
#include "media/video_capture.h"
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

}  // namespace
