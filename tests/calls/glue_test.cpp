// Application glue: duration texts, the user identity words and key, the push-to-talk key hook,
// and the local window helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/log_sink.h"
#include "platform/settings_profile.h"
#include "tests/null_ui/null_ui.h"
#include "tests/support/config_home.h"
#include "calls/glue.h"

namespace {

// Drives the glue functions and checks them by what they leave behind: text in a buffer, words in
// the settings profile, or calls listed by the null UI. The identity tests write through the
// settings functions, then read the same data back both as eight bytes and as two profile
// integers. The window tests pass key messages to the push-to-talk hook or call the drawing
// helpers directly, then compare the null UI's state and call list, which are reset around each
// test.
TEST(GlueDuration, FormatsMinutesOrHours) {
    struct Case {
        int32_t seconds;
        const char* text;
    };
    // Minutes gain a leading zero only once there are hours: 3661 is 1 hour, 1 minute and 1
    // second, so "1:01:01". Hours are not wrapped into days, and a negative time reads as zero.
    const Case cases[] = {
        {0, "0:00"},       {59, "0:59"},       {200, "3:20"},           {3599, "59:59"},
        {3600, "1:00:00"}, {3661, "1:01:01"},  {360000, "100:00:00"},   {-5, "0:00"},
    };
    for (const Case& c : cases) {
        char buf[32];
        av_Time_FormatDuration(c.seconds, buf, sizeof buf);
        EXPECT_STREQ(buf, c.text) << c.seconds;
    }
    // Four bytes hold three characters and the terminator, so "59:59" is cut to "59:".
    char small[4];
    av_Time_FormatDuration(3599, small, sizeof small);
    EXPECT_STREQ(small, "59:");
}

class GlueIdentity : public testing::Test {
protected:
    // A new fixture is built for each test, so no test sees words stored by an earlier one.
    TestConfigHome home;
};

TEST_F(GlueIdentity, UserIdIsZeroedOnlyWhenNoneIsStored) {
    av_Settings_InitUserID();
    uint8_t id[8];
    av_Settings_GetUserID(id);
    for (uint8_t b : id) EXPECT_EQ(b, 0);
    // The fallback -9 tells a stored zero from a missing entry.
    EXPECT_EQ(plat_Profile_GetInt("App", "UserID_W1", -9), 0);
    EXPECT_EQ(plat_Profile_GetInt("App", "UserID_W2", -9), 0);

    const uint8_t assigned[8] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    ASSERT_TRUE(av_Settings_SetUserID(assigned));
    av_Settings_InitUserID();
    av_Settings_GetUserID(id);
    EXPECT_EQ(0, std::memcmp(id, assigned, 8));
}

TEST_F(GlueIdentity, UserIdWithOneWordStoredIsLeftAlone) {
    // One stored word is enough to count as an identity; the -9 read back below shows that the
    // other was not filled in.
    ASSERT_TRUE(plat_Profile_SetInt("App", "UserID_W2", 77));
    av_Settings_InitUserID();
    EXPECT_EQ(plat_Profile_GetInt("App", "UserID_W1", -9), -9);
    EXPECT_EQ(plat_Profile_GetInt("App", "UserID_W2", -9), 77);
}

std::vector<std::string> g_logLines;
// A free function cannot reach the fixture, so the lines go to a global that the test must clear
// first.
void CaptureLog(const char* line) { g_logLines.push_back(line); }

TEST_F(GlueIdentity, MissingKeyIsMadeFromTheRandomSourceAndNotLogged) {
    g_logLines.clear();
    plat_LogSink_Set(CaptureLog);
    ASSERT_TRUE(av_Settings_InitUserKey());
    plat_LogSink_Set(nullptr);

    uint8_t key[8];
    av_Settings_GetUserKey(key);
    const int32_t w1 = plat_Profile_GetInt("App", "UserIDPasswd_W1", -1);
    const int32_t w2 = plat_Profile_GetInt("App", "UserIDPasswd_W2", -1);
    // Only the pair is rejected, since a single random word may by chance be -1 or 0.
    EXPECT_FALSE(w1 == -1 && w2 == -1);
    EXPECT_FALSE(w1 == 0 && w2 == 0);
    // Two 15-bit numbers would leave the top 17 bits of both words clear; 64 random bits almost never do.
    EXPECT_FALSE((static_cast<uint32_t>(w1) | static_cast<uint32_t>(w2)) <= 0x7FFFu);
    EXPECT_TRUE(g_logLines.empty());

    // A stored key stays; a second user gets a different one.
    ASSERT_TRUE(av_Settings_InitUserKey());
    uint8_t again[8];
    av_Settings_GetUserKey(again);
    EXPECT_EQ(0, std::memcmp(key, again, 8));
    {
        // While this inner home exists, the settings calls work on it, so the outer key is not
        // found and a new one is made.
        TestConfigHome other;
        ASSERT_TRUE(av_Settings_InitUserKey());
        uint8_t otherKey[8];
        av_Settings_GetUserKey(otherKey);
        EXPECT_NE(0, std::memcmp(key, otherKey, 8));
    }
}

TEST_F(GlueIdentity, ZeroKeyIsReplaced) {
    const uint8_t zero[8] = {};
    // A stored key of all zeros counts as no key, so initialising must overwrite it.
    ASSERT_TRUE(av_Settings_SetUserKey(zero));
    ASSERT_TRUE(av_Settings_InitUserKey());
    uint8_t key[8];
    av_Settings_GetUserKey(key);
    EXPECT_NE(0, std::memcmp(key, zero, 8));
    EXPECT_EQ(Test_FileMode(home.SettingsFile()), 0600);
}

TEST(GlueNop, AnswersItsArgument) {
    EXPECT_EQ(av_Util_Nop(0), 0);
    EXPECT_EQ(av_Util_Nop(-3), -3);
}

// ---- Push-to-talk and the local window ----

class GlueLocalWindow : public testing::Test {
protected:
    void SetUp() override {
        // The reset comes first, or it would undo the two flags set after it.
        NullUi_Reset();
        NullUi_State().record = true;
        NullUi_State().localVideoExists = true;
    }
    void TearDown() override { NullUi_Reset(); }
    static void Key(uint32_t message, uint32_t key, bool repeat = false) {
        const av_KeyMessage m{message, key, repeat};
        av_AU_PTT_OnKey(&m);
    }
    static std::vector<std::string> Calls() { return NullUi_State().calls; }
};

TEST_F(GlueLocalWindow, CtrlHeldTalksOnceAndRepeatsChangeNothing) {
    Key(av_WM_KEYDOWN, av_VK_CONTROL);
    EXPECT_EQ(NullUi_State().talkIndicator, 1);
    // Holding the key: repeated key-downs, and the key-ups some systems send between them.
    for (int i = 0; i < 5; i++) {
        // A key-up flagged as a repeat must not end talking; only the unflagged one after the loop
        // does.
        Key(av_WM_KEYUP, av_VK_CONTROL, true);
        Key(av_WM_KEYDOWN, av_VK_CONTROL, true);
    }
    EXPECT_EQ(NullUi_State().talkIndicator, 1);
    Key(av_WM_KEYUP, av_VK_CONTROL);
    EXPECT_EQ(NullUi_State().talkIndicator, 0);
    // Twelve messages went in, but only the first press and the final release reach the window.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"LocalVideo_SetTalkIndicator 1", "LocalVideo_SetTalkIndicator 0"}));
}

TEST_F(GlueLocalWindow, OtherKeysAndMessagesAreIgnored) {
    Key(av_WM_KEYDOWN, 16);  // shift
    Key(av_WM_KEYUP, 65);
    Key(0x0102, av_VK_CONTROL);  // a character message
    av_AU_PTT_OnKey(nullptr);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(GlueLocalWindow, ReleaseFromACommandEndsTalking) {
    Key(av_WM_KEYDOWN, av_VK_CONTROL);
    av_AU_PTT_Release();
    EXPECT_EQ(NullUi_State().talkIndicator, 0);
    // The key-up that follows later changes nothing visible.
    Key(av_WM_KEYUP, av_VK_CONTROL);
    // Only the state is checked, so a second call that sets 0 again would be accepted.
    EXPECT_EQ(NullUi_State().talkIndicator, 0);
}

TEST_F(GlueLocalWindow, NothingIsDrawnWithoutTheWindow) {
    NullUi_State().localVideoExists = false;
    Key(av_WM_KEYDOWN, av_VK_CONTROL);
    Key(av_WM_KEYUP, av_VK_CONTROL);
    av_AU_PTT_Release();
    av_UI_LocalVideo_DrawLevel();
    av_UI_Record_Status(true);
    // This refresh must not count as shown: in a single run in file order, the record status test
    // below still expects its first refresh to draw.
    av_UI_Record_StatusNow();
    EXPECT_TRUE(Calls().empty());
}

TEST_F(GlueLocalWindow, LevelMeterIsRedrawnEveryPass) {
    av_UI_LocalVideo_DrawLevel();
    av_UI_LocalVideo_DrawLevel();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"LocalVideo_RedrawLevel", "LocalVideo_RedrawLevel"}));
}

TEST_F(GlueLocalWindow, RecordStatusIsShownOnlyWhenTheElapsedTimeChanges) {
    // The first refresh of the run shows the figures (all zero without a recording); the last
    // figure shown is kept for the whole run. (No other test of this program shows them.)
    av_UI_Record_StatusNow();
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(NullUi_State().recordElapsed, "0:00");
    EXPECT_EQ(NullUi_State().recordSize, "0");
    EXPECT_EQ(NullUi_State().recordDownload, "0:00");
    NullUi_State().calls.clear();
    // The elapsed text is still "0:00", so neither argument value causes a redraw.
    av_UI_Record_Status(true);
    av_UI_Record_Status(false);
    EXPECT_TRUE(Calls().empty());
}

}  // namespace
