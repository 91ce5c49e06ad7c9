// A headless peer keeps its settings in the folder XDG_CONFIG_HOME names: the first start writes
// the defaults there, values written by commands reach the file at once, and the next start reads them.
#include <gtest/gtest.h>

#include <string>

#include "platform/settings_profile.h"
#include "tests/support/config_home.h"
#include "tests/support/harness.h"

namespace {

TEST(SettingsE2E, PeerWritesAndReadsItsSettingsInTheGivenFolder) {
    TestConfigHome home;  // this process reads the same folder
    {
        PeerProcess peer("127.0.0.1", {}, {home.EnvEntry()});
        ASSERT_TRUE(peer.Started());
        ASSERT_NE(peer.WaitReady(), "");
        EXPECT_EQ(peer.Command("settings_path"), "ok settings_path " + home.SettingsFile());

        const std::string first = peer.Command("profile");
        EXPECT_NE(first.find("first_run=1"), std::string::npos) << first;
        EXPECT_NE(first.find("nickname=\"New User\""), std::string::npos) << first;
        EXPECT_NE(first.find("gain=450"), std::string::npos) << first;
        EXPECT_EQ(Test_FileMode(home.SettingsFile()), 0600);
        EXPECT_EQ(plat_Profile_GetInt("App", "FirstTime", -1), 1);

        EXPECT_EQ(peer.Command("set_text App nickname Dee  Dot"), "ok set_text App nickname");
        EXPECT_EQ(peer.Command("set_int Audio AudioGainLevel 700"), "ok set_int Audio AudioGainLevel 700");
        EXPECT_EQ(peer.Command("get_text App nickname"), "ok get_text App nickname Dee Dot");
        EXPECT_EQ(peer.Command("get_int Audio AudioGainLevel"), "ok get_int Audio AudioGainLevel 700");
        EXPECT_EQ(peer.Command("get_int Audio Nothing"), "ok get_int Audio Nothing -1");
        // Written at once: visible here while the peer still runs.
        EXPECT_EQ(plat_Profile_GetText("App", "nickname", ""), "Dee Dot");

        EXPECT_EQ(peer.Command("init_identity"), "ok init_identity key=stored");
        EXPECT_EQ(peer.Quit(), 0);
    }
    const int32_t w1 = plat_Profile_GetInt("App", "UserIDPasswd_W1", -1);
    const int32_t w2 = plat_Profile_GetInt("App", "UserIDPasswd_W2", -1);
    EXPECT_FALSE(w1 == -1 && w2 == -1);
    EXPECT_EQ(Test_FileMode(home.SettingsFile()), 0600);

    PeerProcess again("127.0.0.1", {}, {home.EnvEntry()});
    ASSERT_TRUE(again.Started());
    ASSERT_NE(again.WaitReady(), "");
    const std::string second = again.Command("profile");
    EXPECT_NE(second.find("first_run=0"), std::string::npos) << second;
    EXPECT_NE(second.find("nickname=\"Dee Dot\""), std::string::npos) << second;
    EXPECT_NE(second.find("gain=700"), std::string::npos) << second;
    // The key is made once and never shown in what the peer prints.
    EXPECT_EQ(again.Command("init_identity"), "ok init_identity key=stored");
    EXPECT_EQ(plat_Profile_GetInt("App", "UserIDPasswd_W1", -1), w1);
    for (const std::string& line : again.Lines("")) {
        EXPECT_EQ(line.find(std::to_string(w1)), std::string::npos) << line;
        EXPECT_EQ(line.find(std::to_string(w2)), std::string::npos) << line;
    }
}

}  // namespace
