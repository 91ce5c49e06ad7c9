// The remote video window in a real call: a headless peer on 127.0.0.3 sends its synthetic camera
// picture to this copy (127.0.0.2); the window opens, draws what was decoded at 160x120 and in stamp
// mode, saves it at the size shown, and shows "Disconnected" when the peer hangs up while the
// context menu is open.
#include <gtest/gtest.h>

#include <QMenu>
#include <QTest>
#include <string>

#include "calls/connection.h"
#include "calls/participants.h"
#include "media/frame_manager.h"
#include "media/video_frame.h"
#include "platform/host.h"
#include "platform/prompts.h"
#include "tests/ui/windows/program_fixture.h"
#include "tests/ui/windows/window_test.h"
#include "ui/call_notice.h"
#include "ui/remote_video_window.h"

namespace {

constexpr const char* kSelf = "127.0.0.2";

struct VideoCall : WindowedProgram {
    cP* Find(const char* ip) {
        const uint32_t addr = plat_Net_DottedToAddress(ip);
        for (cP* p = av_CP_Head; p; p = p->cP_Next)
            if (p->cP_CC && p->cP_CC->CC_PeerAddr == addr) return p;
        return nullptr;
    }
};

TEST_F(VideoCall, RemoteWindowDrawsThePeersPictureAndShowsTheCallsEnd) {
    const std::string data = "XDG_DATA_HOME=" + home.Path() + "/peer";
    PeerProcess peer("127.0.0.3", {"--quiet"}, {data});
    ASSERT_TRUE(peer.Started());
    ASSERT_TRUE(PeerSays(peer, "ready", kTest_PeerStartMs));
    ASSERT_EQ(peer.Command("capture_source synthetic"), "ok capture_source connected");
    // Without a camera at start the peer's capture was paused; it runs from now on.
    if (peer.Command("video_state").find("state=paused") != std::string::npos) peer.Command("video_pause");
    ASSERT_NE(peer.Command("video_state").find("state=running"), std::string::npos);
    ASSERT_EQ(peer.Command(std::string("call ") + kSelf), std::string("ok call ") + kSelf);
    cP* p = nullptr;
    ASSERT_TRUE(RunUntil([&] { return (p = Find("127.0.0.3")) && p->cP_Notice; }, 15000));
    QTest::keyClick(p->cP_Notice->dialog, Qt::Key_Return);
    ASSERT_TRUE(PeerSays(peer, "event connected"));

    // The window opens and draws decoded pictures.
    ASSERT_TRUE(RunUntil([&] { return p->cP_Window && p->cP_Decoder && !p->cP_Window->Picture().isNull(); }, 20000))
        << "no picture arrived: " << peer.Command("video_state") << " window=" << (p->cP_Window != nullptr)
        << " decoder=" << (p->cP_Decoder != nullptr) << " shown=" << int(p->cP_VideoShown)
        << " offers=" << int(p->cP_PeerOffersVideo);
    CRemoteVideo* w = p->cP_Window;
    // A few more pictures, until the whole picture has been coded (slow under the sanitizers).
    RunUntil([&] {
        const QImage now = Test_FrameImage(p->cP_Decoder->context.inUse);
        return now.pixel(10, 10) != now.pixel(150, 110);
    }, 15000);
    const av_VI_Frame* f = p->cP_Decoder->context.inUse;
    ASSERT_EQ(f->width, 160);
    // What is drawn is the picture last decoded (a picture finished late is decoded without being
    // shown, so the two are compared once they agree again).
    EXPECT_TRUE(RunUntil([&] { return Test_DrawnPicture(w, {160, 120}) == Test_FrameImage(f); }, 5000));
    EXPECT_NE(Test_FrameImage(f).pixel(10, 10), Test_FrameImage(f).pixel(150, 110));  // not the empty grey fill
    w->grab().save(Test_ScreenshotPath("remote-window-in-a-call"));

    // Stamp mode: the picture follows at 80x60, and saving writes what is shown.
    w->OnMenuCommand(ui_ID_RV_SIZE_80);
    ASSERT_TRUE(RunUntil([&] { return p->cP_Decoder->context.inUse->width == 80; }, 5000));
    RunFor(1000);
    EXPECT_TRUE(RunUntil([&] { return Test_DrawnPicture(w, {80, 60}) == Test_FrameImage(p->cP_Decoder->context.inUse); }, 5000));
    w->grab().save(Test_ScreenshotPath("remote-window-in-a-call-stamp"));
    const std::string path = home.Path() + "/stamp.bmp";
    plat_Prompt_ScriptFile(path);
    w->OnMenuCommand(ui_ID_RV_SAVE);
    EXPECT_EQ(QImage(QString::fromStdString(path), "BMP").size(), QSize(80, 60));
    w->OnMenuCommand(ui_ID_RV_SIZE_160);

    // The peer hangs up while the context menu is open: the command chosen then still finds the
    // participant, which now shows how the call ended.
    CRemoteVideo::menuRunner = [&](QMenu&) {
        peer.Send(std::string("close ") + kSelf);
        RunUntil([&] { return !av_CC_IsActive(p->cP_CC); }, 10000);
        return int(ui_ID_RV_SIZE_320);
    };
    w->OnRButtonDown(QPoint(40, 60));
    CRemoteVideo::menuRunner = nullptr;
    ASSERT_EQ(Find("127.0.0.3"), p);
    EXPECT_EQ(p->cP_Window, w);
    EXPECT_EQ(w->GetSizeMode(), 3);
    EXPECT_TRUE(RunUntil([&] { return w->StatusText() == "Disconnected"; }, 5000)) << w->StatusText().toStdString();
    RunFor(100);
    w->grab().save(Test_ScreenshotPath("remote-window-disconnected"));
}

}  // namespace
