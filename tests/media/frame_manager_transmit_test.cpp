// The frame manager's sending side over the synthetic capture driver, on the test clock: grabs
// paced by the frame rate, the 30 ms floor and the send budget, the paused picture every half
// second, the frame-rate average, colour only with a colour capture, Better Image's two meanings,
// and a relayed picture whose decoder goes away.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "calls/participants.h"
#include "calls/session.h"
#include "media/frame_manager.h"
#include "media/video_capture.h"
#include "platform/log_sink.h"
#include "platform/video_driver.h"
#include "tests/support/config_home.h"
#include "tests/support/harness.h"
#include "tests/support/transport_fixture.h"
#include "transport/tick.h"

namespace {

std::vector<uint32_t> g_sent;  // capture ticks of the frames coded
void OnSent(const av_VC_Context*, uint32_t tick, const av_VI_Context*) { g_sent.push_back(tick); }

class FrameManagerTransmit : public ::testing::Test {
protected:
    void SetUp() override { Start("synthetic"); }
    void Start(const std::string& driver, std::vector<plat_VideoTestDriver> drivers = {}) {
        Test_InitLoop();
        clock_.Set(1000000);
        if (drivers.empty())
            plat_Video_Use(driver);
        else
            plat_Video_UseTestDrivers(std::move(drivers));
        av_VI_Defaults();
        av_VI_Capture_Initialize();
        av_VI_Initialize();
        av_VI_SetSendTap(OnSent);
        g_sent.clear();
    }
    void TearDown() override { Stop(); }
    void Stop() {
        plat_Video_TestStall(false);
        av_VI_SetSendTap(nullptr);
        av_VI_Shutdown();
        av_VI_Capture_Shutdown();
        plat_Video_Use("");
    }
    // Runs the transmit step every 10 ms for ms milliseconds.
    void Run(uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += 10) {
            clock_.Advance(10);
            av_VI_Transmit_Tick();
        }
    }
    TestConfigHome home_;
    TestClock clock_;
};

}  // namespace

TEST_F(FrameManagerTransmit, FrameRateSettingPacesGrabsNeverFasterThanEvery30Ms) {
    ASSERT_EQ(av_VI_Transmit_State(), av_VI_SendState::Running);
    struct Case {
        int fps;
        size_t perSecond;
    } cases[] = {{20, 20}, {5, 5}, {50, 34}};  // 50 asks more than one grab every 3 ticks
    for (const Case& c : cases) {
        av_VI_Capture_SetFrameRate(c.fps);
        Run(200);  // the previous rate's last grab is due
        g_sent.clear();
        Run(1000);
        EXPECT_NEAR(double(g_sent.size()), double(c.perSecond), 1.0) << c.fps << " fps";
        for (size_t i = 1; i < g_sent.size(); ++i) EXPECT_GE(av_Tick_Diff(int32_t(g_sent[i]), int32_t(g_sent[i - 1])), 3);
    }
}

TEST_F(FrameManagerTransmit, StepsRunLateKeepTheFrameRate) {
    // A busy machine runs the step every 30 ms or so: each grab comes late, but the next is due a
    // period after the one that was due, so ten a second stay ten a second.
    av_VI_Capture_SetFrameRate(10);
    for (uint32_t t = 0; t < 1000; t += 30) clock_.Advance(30), av_VI_Transmit_Tick();
    g_sent.clear();
    for (uint32_t t = 0; t < 3000; t += 30) clock_.Advance(30), av_VI_Transmit_Tick();
    EXPECT_NEAR(double(g_sent.size()), 30.0, 1.0);
    // Held up for longer than a period (the budget, a stall): the periods start again from then,
    // without a burst of grabs to catch up.
    clock_.Advance(1000);
    g_sent.clear();
    Run(1000);
    EXPECT_NEAR(double(g_sent.size()), 10.0, 1.0);
    for (size_t i = 1; i < g_sent.size(); ++i) EXPECT_GE(av_Tick_Diff(int32_t(g_sent[i]), int32_t(g_sent[i - 1])), 9);
}

TEST_F(FrameManagerTransmit, FramesSent100MsApartAverageToFiveThenSevenAndAHalf) {
    av_VI_Capture_SetFrameRate(10);
    const double expected[] = {5, 7.5, 8.75, 9.375};
    Run(100);  // the first frame
    ASSERT_FALSE(g_sent.empty());
    for (double rate : expected) {
        const size_t before = g_sent.size();
        Run(100);
        ASSERT_EQ(g_sent.size(), before + 1);
        EXPECT_NEAR(av_VI_FrameRate(), rate, 0.01);
    }
}

// A camera that stops delivering leaves its grab pending: after a few frame periods (half a second
// at least) the grab is given up, logged once, and the picture labelled "No picture" is sent; the
// grabs go on, and once frames come again sending is back at the frame rate.
TEST_F(FrameManagerTransmit, AStalledCameraIsGivenUpOnShownAndGrabbedAgainWhenFramesReturn) {
    Test_Log().clear();
    plat_LogSink_Set(Test_CaptureLog);
    av_VI_Capture_SetFrameRate(10);
    Run(300);
    const std::vector<uint8_t> before(av_VI_Capture_GreyPicture()->bits,
                                      av_VI_Capture_GreyPicture()->bits + av_VI_Capture_GreyPicture()->imageSize);
    g_sent.clear();
    plat_Video_TestStall(true);
    Run(490);  // the grab made in this time is pending, not yet given up
    EXPECT_LE(g_sent.size(), 1u);
    EXPECT_FALSE(av_VI_Capture_IsStalled());
    Run(1510);
    EXPECT_TRUE(av_VI_Capture_IsStalled());
    EXPECT_EQ(Test_LogCount("!av_VI_Capture_Grab: no frame from the camera, ms  500"), 1);
    const av_VI_Frame* grey = av_VI_Capture_GreyPicture();
    EXPECT_NE(std::vector<uint8_t>(grey->bits, grey->bits + grey->imageSize), before) << "labelled";
    EXPECT_GE(g_sent.size(), 2u);  // the labelled picture, once each grab is given up
    EXPECT_LE(g_sent.size(), 5u);
    plat_Video_TestStall(false);  // the pending grab gets its frame
    EXPECT_FALSE(av_VI_Capture_IsStalled());
    EXPECT_EQ(Test_LogCount("Video capture: the camera delivers frames again"), 1);
    g_sent.clear();
    Run(1000);
    EXPECT_NEAR(double(g_sent.size()), 10.0, 1.0);
    plat_LogSink_Set(nullptr);
}

TEST_F(FrameManagerTransmit, ExhaustedSendBudgetStartsNoGrab) {
    av_Session_LocalSourceRecord source{};
    av_Session_LocalSourceRecord* saved = av_Session_LocalSource;
    av_Session_LocalSource = &source;
    source.live = 1;  // a peer is connected: the budget (empty here) decides
    ASSERT_FALSE(av_Session_Budget_CanSend());
    Run(500);
    EXPECT_LE(g_sent.size(), 1u);  // at most the frame whose grab was under way
    source.live = 0;
    Run(500);
    EXPECT_GE(g_sent.size(), 8u);
    av_Session_LocalSource = saved;
}

TEST_F(FrameManagerTransmit, PausedSenderSendsItsPictureEveryHalfSecond) {
    av_VI_Capture_TogglePause();
    ASSERT_TRUE(av_VI_Capture_IsPaused());
    EXPECT_EQ(av_VI_Transmit_State(), av_VI_SendState::Paused);
    Run(100);
    g_sent.clear();
    Run(2000);
    ASSERT_EQ(g_sent.size(), 4u);
    for (size_t i = 1; i < g_sent.size(); ++i) EXPECT_EQ(av_Tick_Diff(int32_t(g_sent[i]), int32_t(g_sent[i - 1])), 50);
    av_VI_Capture_TogglePause();
}

TEST_F(FrameManagerTransmit, ColourSendingNeedsAColourCaptureAndBetterImageFollowsIt) {
    // The synthetic driver delivers colour: colour on, coded, and Better Image is colour high.
    ASSERT_EQ(av_VI_Encoder_SetColour(1), 1);
    av_VI_Encoder_SetBetterImage(1, 1);
    Run(200);
    const av_VC_Context* c = av_VI_LocalEncoder();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(av_VI_LocalContext()->inUse, &av_VI_LocalContext()->colour);
    EXPECT_GT(c->colourLoLength, 0);
    EXPECT_EQ(c->colourHighEnable, 1);
    EXPECT_EQ(c->noLossEnable, 0);
    // Off again: grey, and Better Image is the no-loss layer.
    ASSERT_EQ(av_VI_Encoder_SetColour(0), 0);
    EXPECT_EQ(c->colourHighEnable, 0);
    EXPECT_EQ(c->noLossEnable, 1);
    EXPECT_EQ(av_VI_LocalContext()->inUse, &av_VI_LocalContext()->grey);

    // A driver of 8-bit formats only: switching colour on leaves it off and answers 0.
    Stop();
    plat_VideoTestDriver grey;
    grey.name = "grey camera";
    grey.format = plat_VideoFormat{160, 120, 8, 0, 160 * 120};
    grey.offered = {grey.format};
    grey.frame = [](uint32_t n, const plat_VideoFormat& f, std::vector<uint8_t>& out) {
        out.assign(plat_Video_ImageBytes(f.width, f.height, 8), uint8_t(n * 16));
        return uint32_t(out.size());
    };
    Start("", {grey});
    EXPECT_EQ(av_VI_Encoder_SetColour(1), 0);
    EXPECT_EQ(av_VI_LocalContext()->colourInUse, 0);
    EXPECT_FALSE(av_VI_Encoder_ColourWanted());
}

TEST_F(FrameManagerTransmit, RelayedPictureIsCodedUntilItsDecoderIsGivenBack) {
    cP* p = static_cast<cP*>(std::calloc(1, sizeof(cP)));
    p->cP_Decoder = av_VI_Decoder_New(p);
    ASSERT_NE(p->cP_Decoder, nullptr);
    av_VI_Decoder_UseColour(p->cP_Decoder, false);
    av_VI_Encoder_SetSource(p->cP_Decoder);
    const av_VC_Context* c = av_VI_LocalEncoder();
    EXPECT_EQ(c->greySource, p->cP_Decoder->context.grey.bits);
    Run(200);
    EXPECT_FALSE(g_sent.empty());  // relayed pictures go without a grab
    av_VI_Decoder_Put(p->cP_Decoder);
    EXPECT_EQ(c->greySource, av_VI_Capture_GreyPicture()->bits);
    Run(200);
    std::free(p);
}
