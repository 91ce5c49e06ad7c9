// Recording and playing back in the windowed program, driven as a user drives it: the local
// window's record and pause buttons, the Save As dialog that follows the stop (opened without a
// loop of its own, so housekeeping goes on while the user types), and "&Play File", whose
// recording shows in a participant window of its own until it ends and can be replayed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <vector>

#include "calls/connection.h"
#include "calls/participants.h"
#include "calls/status.h"
#include "media/frame_manager.h"
#include "media/recording.h"
#include "media/video_capture.h"
#include "media/video_frame.h"
#include "platform/prompts.h"
#include "platform/host.h"
#include "platform/video_driver.h"
#include "tests/ui/windows/program_fixture.h"
#include "tests/ui/windows/window_test.h"
#include "transport/datagram.h"
#include "transport/port.h"
#include "transport/tick.h"
#include "ui/controls.h"
#include "ui/local_video_window.h"
#include "ui/main_frame.h"
#include "ui/prompts.h"
#include "ui/remote_video_window.h"
#include "ui/windows.h"

namespace {

QFileDialog* ShownFileDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

// Puts the name into the dialog's name field and presses its Save or Open button, as a user would
// (the name is set, not typed: typing opens the field's completion popup, which takes the next
// click for itself).
void Choose(QFileDialog* d, const QString& path) {
    auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
    auto* box = d->findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_TRUE(edit && box);
    edit->setText(path);
    QPushButton* ok = box->button(d->acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save
                                                                             : QDialogButtonBox::Open);
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
}

cP* Playback() {
    for (cP* p = av_CP_Head; p; p = p->cP_Next)
        if (av_CC_IsPlayback(p->cP_CC)) return p;
    return nullptr;
}

struct RecordingWindows : WindowedProgram {
    RecordingWindows() {
        av_VI_Initialize();
        // The program's camera is the synthetic test picture; its dialogs are the program's own.
        plat_Video_Use("synthetic");
        av_VI_Capture_SelectDriver(0);
        if (av_VI_Capture_IsPaused()) av_VI_Capture_TogglePause();
        ui_Prompts_Install(false);
        av_UI_LocalVideo_Create();
    }
    ~RecordingWindows() override {
        plat_Prompt_SetHandler(nullptr);
        plat_Prompt_SetFileHandler(nullptr);
        plat_Prompt_SetFileLaterHandler(nullptr);
        delete static_cast<CLocalVideo*>(ui_Windows.localVideo);
        // Participants give their decoders back before the decoders go.
        while (av_CP_Head) av_CP_Delete(av_CP_Head);
        av_VI_Shutdown();
        plat_Video_Use("none");
    }
    static void Click(CMyButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(4, 4)); }
};

}  // namespace

TEST_F(RecordingWindows, RecordPauseStopAndSaveThenPlayFileShowsTheRecordingInAWindowOfItsOwn) {
    auto* local = static_cast<CLocalVideo*>(ui_Windows.localVideo);
    ASSERT_NE(local, nullptr);
    CMyButton* record = local->Button(ui_ID_VW_RECORD);
    CMyButton* pause = local->Button(ui_ID_VW_RECORD_PAUSE);
    ASSERT_TRUE(record && pause);
    EXPECT_FALSE(pause->isEnabled());

    Click(record);
    ASSERT_TRUE(av_Record_IsRecording());
    EXPECT_EQ(record->TipText(), "Stop Recording");
    EXPECT_TRUE(pause->isEnabled());
    // What the camera sends goes into the file; the statistics lines count it.
    ASSERT_TRUE(RunUntil([] { return av_Record_BytesWritten() > 20000 && av_Record_ElapsedSeconds() >= 2; }, 30000))
        << av_Record_BytesWritten() << " bytes";
    RunFor(1200);
    local->grab().save(Test_ScreenshotPath("local-window-recording"));

    Click(pause);
    EXPECT_TRUE(av_Record_IsPaused());
    EXPECT_EQ(pause->TipText(), "Continue Recording");
    Click(pause);
    EXPECT_FALSE(av_Record_IsPaused());
    EXPECT_EQ(pause->TipText(), "Pause Recording");

    // Stopped: the Save As dialog opens once what was queued is written, and housekeeping goes on
    // while it is open.
    Click(record);
    EXPECT_FALSE(av_Record_IsRecording());
    EXPECT_EQ(record->TipText(), "Start Recording");
    EXPECT_FALSE(pause->isEnabled());
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(RunUntil([&] { return (dialog = ShownFileDialog()) != nullptr; }, 10000));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_TRUE(av_Record_IsSaving());
    const int slot = av_App_HousekeepingSlot();
    EXPECT_TRUE(RunUntil([&] { return av_App_HousekeepingSlot() != slot; }, 3000));
    EXPECT_EQ(ShownFileDialog(), dialog);
    dialog->grab().save(Test_ScreenshotPath("record-save-as"));
    const QString path = QString::fromStdString(home.Path()) + "/Talk.tyf";
    ASSERT_NO_FATAL_FAILURE(Choose(dialog, path));
    ASSERT_TRUE(RunUntil([] { return !av_Record_IsSaving(); }));
    EXPECT_EQ(QString::fromUtf8(av_Record_SavedPath()), path);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(av_Record_HasRecording());  // "Replay" in the record menu

    // Play File: the Open dialog takes the name, and the recording shows in a window of its own.
    QTimer::singleShot(200, [&] {
        if (QFileDialog* d = ShownFileDialog()) Choose(d, path);
    });
    frame->OnCommand(ui_ID_PLAY_FILE);
    cP* p = nullptr;
    ASSERT_TRUE(RunUntil([&] { return (p = Playback()) && p->cP_Window && p->cP_Decoder &&
                                      !p->cP_Window->Picture().isNull(); }, 20000));
    CRemoteVideo* w = p->cP_Window;
    EXPECT_STREQ(p->cP_Name, "New User");
    const av_VI_Frame* f = p->cP_Decoder->context.inUse;
    RunUntil([&] { return Test_FrameImage(f).pixel(10, 10) != Test_FrameImage(f).pixel(150, 110); }, 10000);
    EXPECT_TRUE(RunUntil([&] { return Test_DrawnPicture(w, {160, 120}) == Test_FrameImage(f); }, 5000));
    EXPECT_NE(Test_FrameImage(f).pixel(10, 10), Test_FrameImage(f).pixel(150, 110));  // a picture, not the fill
    w->grab().save(Test_ScreenshotPath("playback-window"));

    // At the end of the file the window stays, showing how it ended, ready to replay.
    ASSERT_TRUE(RunUntil([&] { return !av_CC_IsActive(p->cP_CC); }, 30000));
    EXPECT_TRUE(RunUntil([&] { return w->StatusText() == "Disconnected"; }, 5000)) << w->StatusText().toStdString();
    bool enabled = false;
    EXPECT_STREQ(av_UI_CP_MenuText(p, &enabled), "Replay");
    EXPECT_TRUE(enabled);
    RunFor(100);
    w->grab().save(Test_ScreenshotPath("playback-window-ended"));
}

// The size limit is a limit the file may reach: a packet that takes the file to exactly 2 KB is
// written and the recording goes on; the next one, a byte over, stops it, and what was written is
// saved whole.
TEST_F(RecordingWindows, APacketEndingExactlyAtTheSizeLimitIsWrittenAndTheNextStopsTheRecording) {
    constexpr uint32_t kLimit = 2 * 1024;
    const std::string path = home.Path() + "/Limit.tyf";
    plat_Prompt_SetFileLaterHandler(nullptr);
    plat_Prompt_ScriptFile(path);
    av_Record_SetMaxSize(2);
    // Packets of the local source as the transport hands them to the recorder, made here, with no
    // turn of the loop between them, so nothing else comes in.
    std::vector<uint8_t> packet(1400, 0x5A);
    auto capture = [&](uint8_t cls, uint16_t length) {
        av_RFP_Header_Put(packet.data(), cls, uint16_t((length + 3) / 4), 5001, av_Net_LocalIP);
        av_Record_CapturePacket(packet.data(), length);
    };
    av_Record_Start();
    ASSERT_TRUE(av_Record_IsRecording());
    capture(av_RFP_kClassSAA, 60);
    av_Record_Idle();
    uint32_t left = kLimit - av_Record_BytesWritten();
    ASSERT_GT(left, 8u);
    // Whole entries (4 bytes of head and the packet) up to the limit, the last at least 1 byte long.
    while (left > 1409) {
        capture(av_RFP_kClassMedia, 1400);
        left -= 1404;
    }
    if (left > 1404) {
        capture(av_RFP_kClassMedia, 1000);
        left -= 1004;
    }
    capture(av_RFP_kClassMedia, uint16_t(left - 4));
    av_Record_Idle();
    EXPECT_EQ(av_Record_BytesWritten(), kLimit);
    EXPECT_TRUE(av_Record_IsRecording()) << "a file exactly at its limit is within it";

    capture(av_RFP_kClassMedia, 1);
    av_Record_Idle();
    EXPECT_FALSE(av_Record_IsRecording());
    EXPECT_EQ(av_Record_BytesWritten(), kLimit);
    ASSERT_TRUE(RunUntil([&] { return !av_Record_IsSaving() && QFile::exists(QString::fromStdString(path)); }, 10000));
    EXPECT_EQ(QFile(QString::fromStdString(path)).size(), qint64(kLimit));
}
