#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "calls/connection.h"
#include "calls/participants.h"
#include "calls/session.h"
#include "calls/status.h"
#include "media/playout_internal.h"
#include "tests/null_ui/null_ui.h"
#include "tests/support/harness.h"
#include "transport/bytes.h"
#include "transport/text.h"
#include "transport/tick.h"

namespace {

// The rate line shows what the participant's meter counted since it was last brought up to date.
TEST(Status, RateLineShowsTheMeterBroughtUpToDate) {
    Test_InitLoop();
    NullUi_Reset();
    TestClock clock;
    clock.Set(3'000'000);
    av_CP_PoolInitialize();
    cP* p = av_CP_New();
    ASSERT_NE(p, nullptr);
    p->cP_Meter = av_BW_Meter{};
    p->cP_Meter.lastUpdate = av_Tick_Now();
    p->cP_Meter.total = 6400;
    p->cP_Meter.events = 30;
    clock.Advance(2000);
    p->cP_Status = 1;
    av_UI_CP_StatusText(p);
    EXPECT_EQ(std::string(p->cP_StatusText), "   25.0 kbps   15.0 fps    ");
    av_CP_PoolShutdown();
    NullUi_Reset();
}

// A participant with a window that shows its controls, a local source offering everything, and a
// connection record for its protocol version and menu.
class StatusControls : public ::testing::Test {
protected:
    void SetUp() override {
        Test_InitLoop();
        NullUi_Reset();
        clock_.Set(5'000'000);
        av_CP_PoolInitialize();
        av_UI_CP_ResetTick();
        source_ = av_Session_LocalSourceRecord{};
        source_.videoOffered = source_.audioOffered = source_.textOffered = 1;
        source_.defaultOffer = 0xFFFFFFFFu;
        av_Session_LocalSource = &source_;
        p_ = NewPeer();
    }
    void TearDown() override {
        av_Session_ClearPrivateTarget();
        av_CP_PoolShutdown();
        av_Session_LocalSource = nullptr;
        NullUi_Reset();
    }
    cP* NewPeer() {
        cP* p = av_CP_New();
        EXPECT_NE(p, nullptr);
        ccs_.emplace_back(std::make_unique<CC>());
        CC* cc = ccs_.back().get();
        cc->CC_PeerVersion.protocol = 3;
        cc->CC_Participant = p;
        p->cP_CC = cc;
        p->cP_Window = reinterpret_cast<CRemoteVideo*>(p);  // stands for a window; never used
        p->cP_WindowOpen = 1;
        p->cP_Receiver = 1;
        p->cP_OfferedToUs = -1;
        return p;
    }
    std::string Indicators(const cP* p) {
        std::string s;
        for (int k = 0; k < 3; ++k) s += static_cast<char>('0' + av_UI_CP_SendIndicatorState(p, k));
        return s;
    }
    std::string Buttons(const cP* p) {
        std::string s;
        for (int k = 0; k < 4; ++k) s += static_cast<char>('0' + av_UI_CP_RecvButtonState(p, k));
        return s;
    }
    TestClock clock_;
    av_Session_LocalSourceRecord source_{};
    std::vector<std::unique_ptr<CC>> ccs_;
    cP* p_ = nullptr;
};

TEST_F(StatusControls, SendIndicatorsFollowWhatThePeerReceivesAndWhatWeOffer) {
    EXPECT_EQ(Indicators(p_), "222");
    p_->cP_PeerRecvVideo = p_->cP_PeerRecvAudio = p_->cP_PeerRecvText = 1;
    EXPECT_EQ(Indicators(p_), "111");
    source_.videoOffered = source_.audioOffered = source_.textOffered = 0;
    EXPECT_EQ(Indicators(p_), "333");  // hiding the chat window takes text off the offer
    p_->cP_Receiver = 0;
    EXPECT_EQ(Indicators(p_), "000");
}

TEST_F(StatusControls, PrivateTargetTakesAudioAndTextFromEveryoneElse) {
    cP* other = NewPeer();
    p_->cP_PeerRecvAudio = p_->cP_PeerRecvText = other->cP_PeerRecvAudio = other->cP_PeerRecvText = 1;
    ASSERT_EQ(av_UI_CP_Toggle(p_, 3), 1);
    EXPECT_EQ(av_Session_PrivateTarget(), p_);
    EXPECT_EQ(Indicators(p_), "211");
    EXPECT_EQ(Indicators(other), "233");
    EXPECT_EQ(Buttons(p_)[3], '1');
    EXPECT_EQ(Buttons(other)[3], '2');
    EXPECT_EQ(NullUi_State().sendIndicators.size(), 3u);  // windows were refreshed
    ASSERT_EQ(av_UI_CP_Toggle(p_, 3), 1);  // a second click goes public again
    EXPECT_EQ(av_Session_PrivateTarget(), nullptr);
    EXPECT_EQ(Indicators(other), "211");
}

TEST_F(StatusControls, PrivateButtonUnavailableForOldPeersAndNonReceivers) {
    p_->cP_CC->CC_PeerVersion.protocol = 2;
    EXPECT_EQ(Buttons(p_)[3], '0');
    EXPECT_EQ(av_UI_CP_Toggle(p_, 3), 1);
    EXPECT_EQ(av_Session_PrivateTarget(), nullptr);  // an old peer cannot be spoken to privately
    p_->cP_CC->CC_PeerVersion.protocol = 3;
    p_->cP_Receiver = 0;
    EXPECT_EQ(Buttons(p_)[3], '0');
    EXPECT_EQ(av_UI_CP_Toggle(p_, 3), 0);
}

TEST_F(StatusControls, ReceiveTogglesFlipTheSwitchAndTheRequest) {
    p_->cP_RecvAudio = p_->cP_RecvText = 1;
    av_Session_DeriveWants(p_);
    av_Session_ApplyWants(p_);
    const uint32_t before = av_Get32(p_->cP_Request + 12);
    ASSERT_EQ(av_UI_CP_Toggle(p_, 1), 1);
    EXPECT_EQ(p_->cP_RecvAudio, 0);
    EXPECT_EQ(NullUi_State().recvButtons.substr(1, 2), "21");
    EXPECT_EQ(av_Get32(p_->cP_Request + 12) & av_Session_kPublicAudio, 0u);
    ASSERT_EQ(av_UI_CP_Toggle(p_, 1), 1);
    EXPECT_EQ(av_Get32(p_->cP_Request + 12), before);  // audio asked for again, nothing else changed
    p_->cP_HideControls = 1;
    NullUi_State().recvButtons.clear();
    av_UI_CP_Toggle(p_, 2);
    EXPECT_EQ(p_->cP_RecvText, 0);
    EXPECT_TRUE(NullUi_State().recvButtons.empty());  // hidden controls are not pushed
    EXPECT_EQ(av_UI_CP_Toggle(p_, 7), 0);
}

TEST_F(StatusControls, RateLineRefreshesEvery600Ticks) {
    cP* waiting = NewPeer();
    waiting->cP_Status = 3;
    waiting->cP_StatusText[0] = 0;
    p_->cP_Status = 1;
    p_->cP_Meter = av_BW_Meter{};
    p_->cP_Meter.lastUpdate = av_Tick_Add(av_Tick_Now(), -100);  // a full metering period ago
    av_UI_CP_Tick();
    av_UI_CP_RefreshStatus(p_);
    const std::string idle = p_->cP_StatusText;
    EXPECT_EQ(idle, "    0.0 kbps    0.0 fps    ");
    p_->cP_Meter.total = 12800;
    p_->cP_Meter.events = 40;
    clock_.Advance(5990);  // milliseconds: ten to a tick
    av_UI_CP_Tick();
    EXPECT_EQ(std::string(p_->cP_StatusText), idle);
    clock_.Advance(10);
    av_UI_CP_Tick();
    EXPECT_NE(std::string(p_->cP_StatusText), idle);
    EXPECT_EQ(std::string(waiting->cP_StatusText), "");  // only live calls carry a rate line
}

TEST_F(StatusControls, MenuTextsFollowTheConnection) {
    bool enabled = false;
    p_->cP_CC->CC_State = av_CC_kConnected;
    EXPECT_STREQ(av_UI_CP_MenuText(p_, &enabled), "Disconnect");
    EXPECT_TRUE(enabled);
    EXPECT_FALSE(av_UI_CP_MenuEnabled(p_));
    p_->cP_CC->CC_MemberCount = 1;
    EXPECT_TRUE(av_UI_CP_MenuEnabled(p_));
    p_->cP_CC->CC_State = 0;
    p_->cP_CC->CC_PeerAddr = 0;
    EXPECT_STREQ(av_UI_CP_MenuText(p_, &enabled), "Reconnect");
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(av_UI_CP_MenuEnabled(p_));
    p_->cP_CC->CC_PeerAddr = Test_IP("127.0.0.2");
    av_UI_CP_MenuText(p_, &enabled);
    EXPECT_TRUE(enabled);
    p_->cP_CC = nullptr;
    EXPECT_STREQ(av_UI_CP_MenuText(p_, &enabled), "Reconnect");
    EXPECT_FALSE(enabled);
}

TEST_F(StatusControls, VideoModeAsksForTiers) {
    p_->cP_WantVideo = 1;
    const int expected[] = {0x00, 0x04, 0x05};
    for (int mode = 1; mode <= 3; ++mode) {
        av_UI_CP_SetVideoMode(p_, mode);
        EXPECT_EQ(p_->cP_VideoMode, mode);
        EXPECT_EQ(av_Get32(p_->cP_Request + 12) & 0x05u, static_cast<uint32_t>(expected[mode - 1]));
    }
}

TEST_F(StatusControls, PeerReasonReplacesThePlainTextOfItsKind) {
    struct Case {
        uint16_t status;
        uint8_t kind;
        const char* shown;
    } cases[] = {{9, 2, "Remote Time-Out"}, {9, 1, "Disconnected"}, {6, 1, "Remote Time-Out"},
                 {3, 3, "Remote Time-Out"}, {10, 4, "Remote error"}, {8, 2, "Connection timed out"}};
    av_Str_Copy(p_->cP_CC->CC_PeerReason, sizeof p_->cP_CC->CC_PeerReason, "Remote Time-Out", 63);
    for (const Case& c : cases) {
        p_->cP_Status = c.status;
        p_->cP_CC->CC_PeerReasonKind = c.kind;
        av_UI_CP_StatusText(p_);
        EXPECT_STREQ(p_->cP_StatusText, c.shown) << c.status << "/" << int(c.kind);
    }
}

namespace {
// Takes the level-meter and guest-row calls recorded since the last look.
std::vector<std::string> TakeCalls(const std::string& prefix) {
    std::vector<std::string> taken;
    for (const std::string& c : NullUi_State().calls)
        if (c.rfind(prefix, 0) == 0) taken.push_back(c);
    NullUi_State().calls.clear();
    return taken;
}
}  // namespace

// Every 50 ticks the activity follows the playout: a talking peer's meters are redrawn on every
// check, a quiet one's only when its state changes; ten seconds after the last frame it is 0.
TEST_F(StatusControls, ActivityRefreshDrivesTheLevelMeters) {
    p_->cP_RoomMember = p_->cP_RoomSelected = 1;
    av_AU_Source* s = p_->cP_Audio;
    ASSERT_NE(s, nullptr);
    NullUi_State().record = true;
    const std::vector<std::string> both = {"Video_SetStats", "Guests_SetStats"};
    av_UI_CP_Tick();
    EXPECT_EQ(p_->cP_AudioActivity, 0);
    EXPECT_TRUE(TakeCalls("").empty());  // quiet from the start: nothing to draw

    s->codec = 0x2028;
    s->playing = 1;
    s->lastArrival = av_Tick_Now();
    clock_.Advance(490);
    av_UI_CP_Tick();
    EXPECT_EQ(p_->cP_AudioActivity, 0);  // not yet 50 ticks
    clock_.Advance(10);
    av_UI_CP_Tick();
    EXPECT_EQ(p_->cP_AudioActivity, 2);
    EXPECT_EQ(TakeCalls(""), both);
    clock_.Advance(500);
    av_UI_CP_Tick();
    EXPECT_EQ(TakeCalls(""), both);  // redrawn while talking

    s->playing = 0;
    s->lastArrival = av_Tick_Now();
    clock_.Advance(500);
    av_UI_CP_Tick();
    EXPECT_EQ(p_->cP_AudioActivity, 1);
    EXPECT_EQ(TakeCalls(""), both);
    p_->cP_HideControls = 1;  // from here only the guest row shows a meter
    clock_.Advance(500);
    av_UI_CP_Tick();
    EXPECT_TRUE(TakeCalls("").empty());  // unchanged and quiet: nothing drawn
    clock_.Advance(9000);  // 1000 ticks after the last frame
    av_UI_CP_Tick();
    EXPECT_EQ(p_->cP_AudioActivity, 0);
    EXPECT_EQ(TakeCalls(""), std::vector<std::string>{"Guests_SetStats"});
}

TEST_F(StatusControls, ExpandedGuestRowGetsTheButtonAndIndicatorStates) {
    NullUi_State().record = true;
    ASSERT_EQ(av_UI_CP_Toggle(p_, 2), 1);
    EXPECT_TRUE(TakeCalls("Guests_").empty());  // not listed in a room
    p_->cP_RoomMember = p_->cP_RoomSelected = 1;
    ASSERT_EQ(av_UI_CP_Toggle(p_, 2), 1);
    EXPECT_EQ(TakeCalls("Guests_"), (std::vector<std::string>{"Guests_SetRecvIndicator 0 1", "Guests_SetRecvIndicator 1 1",
                                                              "Guests_SetRecvIndicator 2 1", "Guests_SetRecvIndicator 3 2"}));
    av_UI_CP_ApplySendIndicators(p_);
    EXPECT_EQ(TakeCalls("Guests_"), (std::vector<std::string>{"Guests_SetSendIndicator 0 2", "Guests_SetSendIndicator 1 2",
                                                              "Guests_SetSendIndicator 2 2"}));
    p_->cP_RoomSelected = 0;  // a collapsed row shows no buttons
    av_UI_CP_ApplyRecvButtons(p_);
    EXPECT_TRUE(TakeCalls("Guests_").empty());
}

// The window's menu commands: quality picks the layers (held back while minimised), hiding the
// buttons stops the pushes, and every change resizes and redraws the window.
TEST_F(StatusControls, WindowCommandsStoreAndApply) {
    p_->cP_WantVideo = 1;
    struct Case {
        int quality;
        uint8_t high, lossless;
    } cases[] = {{1, 0, 0}, {3, 1, 1}, {2, 1, 0}};
    for (const Case& c : cases) {
        av_UI_CP_SetVideoQuality(p_, c.quality);
        EXPECT_EQ(p_->cP_VideoQuality, c.quality);
        EXPECT_EQ(p_->cP_WantHighGrey, c.high) << c.quality;
        EXPECT_EQ(p_->cP_WantLossless, c.lossless) << c.quality;
    }
    p_->cP_Minimised = 1;
    av_UI_CP_SetVideoQuality(p_, 3);
    EXPECT_EQ(p_->cP_VideoQuality, 3);
    EXPECT_EQ(p_->cP_WantLossless, 0);  // applied when the window is restored
    p_->cP_Minimised = 0;

    NullUi_State().record = true;
    av_UI_CP_ToggleControls(p_);
    EXPECT_EQ(p_->cP_HideControls, 1);
    EXPECT_EQ(TakeCalls("Video_"), (std::vector<std::string>{"Video_GetSize", "Video_Refresh"}));
    av_UI_CP_ApplyRecvButtons(p_);
    EXPECT_TRUE(TakeCalls("Video_").empty());
    av_UI_CP_ToggleControls(p_);
    EXPECT_EQ(p_->cP_HideControls, 0);
    TakeCalls("");
    p_->cP_VideoShown = 0;
    av_UI_CP_MarkWindowShown(p_);
    EXPECT_EQ(p_->cP_VideoShown, 1);
    EXPECT_EQ(TakeCalls("Video_"), (std::vector<std::string>{"Video_GetSize", "Video_Refresh"}));
    p_->cP_WindowOpen = 0;
    p_->cP_VideoShown = 0;
    av_UI_CP_MarkWindowShown(p_);
    EXPECT_EQ(p_->cP_VideoShown, 0);  // only an open window
}

}  // namespace
