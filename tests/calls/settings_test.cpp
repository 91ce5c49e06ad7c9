// The settings store: every accessor's section, key and default; the profile file; the first run
// and the later starts; the profile and audio control records.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

#include "platform/settings_profile.h"
#include "tests/null_ui/null_ui.h"
#include "tests/support/config_home.h"
#include "calls/settings.h"

namespace {

// Checks the settings store from both sides: values written through the typed accessors are read
// back by section and key from the raw profile, and raw values are read through the accessors. Two
// tables of accessor pairs drive the parameterised tests, which run the same steps on each row.
// The remaining tests use a plain fixture for paired words, file permissions, odd stored values,
// batches, and the load and save calls that copy between the store and the global av_UserProfile
// and av_AudioControls. Each fixture owns a TestConfigHome, and the tests count on finding no
// stored settings when they begin.
struct NumberPref {
    const char* section;
    const char* key;
    int32_t unset;
    int32_t (*get)();
    bool (*set)(int32_t);
};

// Text counterpart of NumberPref. The getter returns a std::string while the setter takes a C
// string, so the two structs cannot share one set of function pointer types.
struct TextPref {
    const char* section;
    const char* key;
    const char* unset;
    std::string (*get)();
    bool (*set)(const char*);
};

// The key is used twice: #key turns it into the stored name and ## pastes it into the function
// names. NUM("Video", fps, 20) becomes NumberPref{"Video", "fps", 20, av_Pref_fps_Get,
// av_Pref_fps_Set}. A key that differs from its accessor's name by even one letter therefore fails
// to compile.
#define NUM(section, key, unset) NumberPref{section, #key, unset, av_Pref_##key##_Get, av_Pref_##key##_Set}
#define TEXT(section, key, unset) TextPref{section, #key, unset, av_Pref_##key##_Get, av_Pref_##key##_Set}

// The third column is what the getter returns when nothing usable is stored, which is not always
// what a first run writes. PLStampMode reads as 1 when missing, yet the first run stores 0 for it.
const NumberPref kNumbers[] = {
    NUM("App", FirstTime, -1),
    NUM("App", ShowNameOnDS, -1),
    NUM("App", ShareConnect, -1),
    NUM("App", AutoClose, -1),
    NUM("App", PLHideButtons, 0),
    NUM("App", PLStampMode, 1),
    NUM("App", ShowToolbar, 0),
    NUM("App", AutoOpen, -1),
    NUM("App", MainWinOriginLeft, -1),
    NUM("App", MainWinOriginTop, -1),
    NUM("App", MainWinOriginRight, -1),
    NUM("App", MainWinOriginBottom, -1),
    NUM("Chat", ChatOpen, -1),
    NUM("Chat", ChatWinOriginLeft, -1),
    NUM("Chat", ChatWinOriginTop, -1),
    NUM("Chat", ChatWinOriginRight, -1),
    NUM("Chat", ChatWinOriginBottom, -1),
    NUM("Chat", ChatFontSize, -1),
    NUM("Chat", ChatDisplayName, -1),
    NUM("Chat", ChatDisplayDate, -1),
    NUM("Chat", ChatDisplayTime, -1),
    NUM("DB", DBOpen, -1),
    NUM("DB", DBWinLeft, -1),
    NUM("DB", DBWinTop, -1),
    NUM("DB", DBWinRight, -1),
    NUM("DB", DBWinBottom, -1),
    NUM("PL", PLOpen, -1),
    NUM("PL", PLWinLeft, -1),
    NUM("PL", PLWinTop, -1),
    NUM("PL", PLWinRight, -1),
    NUM("PL", PLWinBottom, -1),
    NUM("Video", capindex, -1),
    NUM("Video", codecindex, -1),
    NUM("Video", VideoDeltaTol, -1),
    NUM("Video", VideoNoLoss, -1),
    NUM("Video", video_background, 1),
    NUM("Video", fps, 20),
    NUM("Video", bpp, -1),
    NUM("Video", width, -1),
    NUM("Video", height, -1),
    NUM("Audio", AudioMikeMute, -1),
    NUM("Audio", AudioSpeakerMute, -1),
    NUM("Audio", AudioGainLevel, -1),
    NUM("Audio", AudioVolumeLevel, -1),
    NUM("Audio", AudioSquelchMode, -1),
    NUM("Audio", AudioSquelchLevel, -1),
    NUM("Audio", AudioPlaybackMethod, -1),
    NUM("Audio", AudioPlaybackDeviceIndex, -1),
    NUM("Audio", AudioRecordingDeviceIndex, -1),
    NUM("Audio", AudioDuplexMode, -1),
    NUM("Audio", AudioCodecIndex, -1),
    NUM("User", VCollapsor, 1),
    NUM("User", LCollapsor, 1),
    NUM("User", RCollapsor, 1),
    NUM("User", RecordRate, 120),
    NUM("User", RecordSize, 4096),
    NUM("Network", RecvBWCap, -1),
    NUM("Network", SendBWCap, -1),
    NUM("Network", IPSelectIndex, -1),
};

// ClassName is the one row with a default that is not empty, so it shows that a text getter can
// return a fallback of its own.
const TextPref kTexts[] = {
    TEXT("App", nickname, ""),
    TEXT("App", email, ""),
    TEXT("App", info, ""),
    TEXT("App", DirServerName, ""),
    TEXT("App", LastTimeRun, ""),
    TEXT("Chat", ChatFontName, ""),
    TEXT("Video", capname, ""),
    TEXT("User", BannerText, ""),
    TEXT("Initialization", ClassName, "None"),
};

#undef NUM
#undef TEXT

class NumberAccessor : public testing::TestWithParam<NumberPref> {
protected:
    // googletest builds a new fixture object for each parameter, so each row gets its own home.
    // The first check in the test, that the getter returns its default, depends on that.
    TestConfigHome home;
};

class TextAccessor : public testing::TestWithParam<TextPref> {
protected:
    TestConfigHome home;
};

// Missing, round trip (stored under its own section and key, read back at once), wrong type.
TEST_P(NumberAccessor, DefaultRoundTripAndWrongType) {
    const NumberPref& p = GetParam();
    EXPECT_EQ(p.get(), p.unset);
    // 123456 and -7 match no default in the table, so a getter that ignored the store would fail
    // here. The raw read passes -999 as its fallback, which tells a value stored under another
    // section or key apart from the right one.
    ASSERT_TRUE(p.set(123456));
    EXPECT_EQ(p.get(), 123456);
    EXPECT_EQ(plat_Profile_GetInt(p.section, p.key, -999), 123456);
    ASSERT_TRUE(p.set(-7));
    EXPECT_EQ(p.get(), -7);
    // Text that is no number must give the accessor's own default, not 0 and not the -7 stored
    // before it. For fps that means 20.
    ASSERT_TRUE(plat_Profile_SetText(p.section, p.key, "twelve"));
    EXPECT_EQ(p.get(), p.unset);
}

TEST_P(TextAccessor, DefaultRoundTrip) {
    const TextPref& p = GetParam();
    EXPECT_EQ(p.get(), p.unset);
    // Holds characters that could upset a text file of key=value lines: two UTF-8 bytes for one
    // letter, a comma, quotes, an equals sign and a semicolon. An unescaped comma would make the
    // value a list, which reads as missing.
    const std::string text = "Caf\xc3\xa9, \"quoted\" = 1; @sign";
    ASSERT_TRUE(p.set(text.c_str()));
    EXPECT_EQ(p.get(), text);
    EXPECT_EQ(plat_Profile_GetText(p.section, p.key, "?"), text);
    // Storing an empty text is not the same as removing the key: the raw read must return the
    // empty text and not its "?" fallback.
    ASSERT_TRUE(p.set(""));
    EXPECT_EQ(plat_Profile_GetText(p.section, p.key, "?"), "");
}

// The lambda names each case after its key, giving names such as
// Settings/NumberAccessor.DefaultRoundTripAndWrongType/fps. googletest needs these names to be
// unique within a suite, so one key cannot appear twice in a table, even under two sections.
INSTANTIATE_TEST_SUITE_P(Settings, NumberAccessor, testing::ValuesIn(kNumbers),
                         [](const testing::TestParamInfo<NumberPref>& info) { return std::string(info.param.key); });
INSTANTIATE_TEST_SUITE_P(Settings, TextAccessor, testing::ValuesIn(kTexts),
                         [](const testing::TestParamInfo<TextPref>& info) { return std::string(info.param.key); });

// The null UI is reset before and after each test, so counters such as runWizard start afresh.
// Tests that need an empty av_UserProfile or av_AudioControls clear it themselves.
class SettingsStore : public testing::Test {
protected:
    void SetUp() override { NullUi_Reset(); }
    void TearDown() override { NullUi_Reset(); }
    TestConfigHome home;
};

// These getters give two answers: the return value is the stored number or -1 when there is none,
// and the out parameter receives a value that is usable either way. The defaults differ, 0 for the
// first and 1 for the second, so swapping them would show.
TEST_F(SettingsStore, ChatNotifyGettersHandBackTheirOwnDefaults) {
    // 99 is neither default, so a getter that left the out parameter alone would be noticed.
    int32_t value = 99;
    EXPECT_EQ(av_Pref_ChatDisplayNotify_Get(&value), -1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(av_Pref_ChatDisplayNotifyTime_Get(&value), -1);
    EXPECT_EQ(value, 1);

    // Each setting is given the opposite of its default, so the reads below cannot pass by falling
    // back.
    ASSERT_TRUE(av_Pref_ChatDisplayNotify_Set(1));
    ASSERT_TRUE(av_Pref_ChatDisplayNotifyTime_Set(0));
    EXPECT_EQ(av_Pref_ChatDisplayNotify_Get(&value), 1);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(av_Pref_ChatDisplayNotifyTime_Get(&value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(plat_Profile_GetInt("Chat", "ChatDisplayNotifyTime", -9), 0);

    ASSERT_TRUE(plat_Profile_SetText("Chat", "ChatDisplayNotifyTime", "soon"));
    EXPECT_EQ(av_Pref_ChatDisplayNotifyTime_Get(&value), -1);
    EXPECT_EQ(value, 1);
}

// Eight bytes are stored as two 32-bit numbers, _W1 for the first four and _W2 for the last four,
// lowest byte first: 01 02 03 04 becomes 0x04030201.
TEST_F(SettingsStore, TwoWordValuesKeepTheirWordsInOrder) {
    uint8_t out[8];
    av_Pref_UserID_Get(out);
    for (uint8_t b : out) EXPECT_EQ(b, 0xFF);  // both words missing: -1, -1

    const uint8_t id[8] = {0x01, 0x02, 0x03, 0x04, 0xF5, 0x06, 0x07, 0x88};
    ASSERT_TRUE(av_Pref_UserID_Set(id));
    EXPECT_EQ(plat_Profile_GetInt("App", "UserID_W1", 0), 0x04030201);
    // The last byte, 0x88, sets the top bit, so the stored number is negative as an int32_t. The
    // cast compares the bit pattern instead.
    EXPECT_EQ(static_cast<uint32_t>(plat_Profile_GetInt("App", "UserID_W2", 0)), 0x880706F5u);
    av_Pref_UserID_Get(out);
    EXPECT_EQ(0, std::memcmp(out, id, 8));

    const uint8_t key[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    ASSERT_TRUE(av_Pref_UserIDPasswd_Set(key));
    EXPECT_EQ(plat_Profile_GetInt("App", "UserIDPasswd_W1", 0), 0x06070809);
    EXPECT_EQ(plat_Profile_GetInt("App", "UserIDPasswd_W2", 0), 0x02030405);
    av_Pref_UserIDPasswd_Get(out);
    EXPECT_EQ(0, std::memcmp(out, key, 8));
}

// ---- The profile file ----

void WriteRaw(const std::string& path, const std::string& text) {
    // Replaces the whole file without going through the setters. An ofstream does not create
    // folders, so the folder must already exist; the caller below first stores a value for that
    // reason.
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

TEST_F(SettingsStore, FileAndFolderAreTheOwnersOnly) {
    EXPECT_EQ(plat_Profile_Path(), home.SettingsFile());
    EXPECT_EQ(av_Pref_fps_Get(), 20);
    // A mode of -1 stands for a file that does not exist.
    EXPECT_EQ(Test_FileMode(home.SettingsFile()), -1) << "reading must not create the file";

    ASSERT_TRUE(av_Pref_fps_Set(15));
    EXPECT_EQ(Test_FileMode(home.SettingsFile()), 0600);
    EXPECT_EQ(Test_FileMode(home.Path() + "/Kelmar"), 0700);
    ASSERT_TRUE(av_Pref_nickname_Set("Ann"));
    EXPECT_EQ(Test_FileMode(home.SettingsFile()), 0600);

    // A file left open to others (an older copy, a hand edit) is closed up by the next write.
    ASSERT_EQ(chmod(home.SettingsFile().c_str(), 0644), 0);
    ASSERT_TRUE(av_Pref_fps_Set(10));
    EXPECT_EQ(Test_FileMode(home.SettingsFile()), 0600);
    EXPECT_EQ(av_Pref_nickname_Get(), "Ann");
}

TEST_F(SettingsStore, StoredValuesOfTheWrongShapeReadAsMissing) {
    ASSERT_TRUE(av_Pref_fps_Set(1));  // makes the folder
    // Each line has a different shape. 4294967294 fits in 32 bits unsigned and wraps to -2, while
    // 99999999999 does not fit and gives the default. The spaces around 240 are ignored.
    WriteRaw(home.SettingsFile(),
             "[Video]\nfps=12abc\nbpp=4294967294\nwidth=99999999999\nheight= 240 \ncapname=one, two\n"
             "codecindex=@ByteArray(abc)\n[App]\nnickname=@Rect(1 2 3 4)\n");
    EXPECT_EQ(av_Pref_fps_Get(), 20);          // not a number
    EXPECT_EQ(av_Pref_bpp_Get(), -2);          // 0xFFFFFFFE, as a registry number holds it
    EXPECT_EQ(av_Pref_width_Get(), -1);        // beyond 32 bits
    EXPECT_EQ(av_Pref_height_Get(), 240);
    EXPECT_EQ(av_Pref_capname_Get(), "");      // a list, not a text
    EXPECT_EQ(av_Pref_codecindex_Get(), -1);   // bytes, not a number
    EXPECT_EQ(av_Pref_nickname_Get(), "");     // a rectangle, not a text
}

// A slash in a section or key, or an empty section, makes the setter return false, and the refused
// name then reads as missing.
TEST_F(SettingsStore, NamesThatReachIntoOtherSectionsAreRefused) {
    EXPECT_FALSE(plat_Profile_SetInt("App", "a/b", 1));
    EXPECT_FALSE(plat_Profile_SetText("App/Sub", "key", "x"));
    EXPECT_FALSE(plat_Profile_SetInt("", "key", 1));
    EXPECT_EQ(plat_Profile_GetInt("App", "a/b", -5), -5);
}

TEST_F(SettingsStore, ABatchRewritesTheFileOnceWhenItClosesAndIsReadBackMeanwhile) {
    ASSERT_TRUE(av_Pref_fps_Set(15));
    ASSERT_TRUE(av_Pref_email_Set("ann@example.org"));
    // Reads the file's bytes directly, because the getters also see changes that a batch has not
    // yet written.
    auto file = [&] {
        std::ifstream in(home.SettingsFile());
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = file();
    {
        // The inner scope's end must not write; only the outermost batch does. Until then the
        // getters must already return the new values and treat the removed email as missing.
        plat_ProfileBatch batch;
        ASSERT_TRUE(av_Pref_nickname_Set("Ann"));
        {
            plat_ProfileBatch inner;
            ASSERT_TRUE(av_Pref_fps_Set(10));
            ASSERT_TRUE(plat_Profile_Remove("App", "email"));
        }
        EXPECT_EQ(av_Pref_fps_Get(), 10);
        EXPECT_EQ(av_Pref_nickname_Get(), "Ann");
        EXPECT_EQ(av_Pref_email_Get(), "");
        EXPECT_EQ(file(), before) << "the inner batch's close wrote the file";
    }
    EXPECT_NE(file(), before);
    EXPECT_EQ(av_Pref_fps_Get(), 10);
    EXPECT_EQ(av_Pref_nickname_Get(), "Ann");
    EXPECT_EQ(av_Pref_email_Get(), "");
    EXPECT_EQ(Test_FileMode(home.SettingsFile()), 0600);
    // Writes after it reach the file at once again.
    ASSERT_TRUE(av_Pref_fps_Set(12));
    EXPECT_NE(file().find("fps=12"), std::string::npos);
}

// ---- First run and later starts ----

TEST_F(SettingsStore, FirstRunWritesTheDefaultsAndAsksForTheWizard) {
    // With no FirstTime stored, the load takes the first-run path. That path stores FirstTime as
    // 1, which is why the second load further down does not ask for the wizard.
    av_Settings_LoadUser();
    EXPECT_TRUE(av_Settings_FirstRun);
    EXPECT_EQ(NullUi_State().runWizard, 1);

    struct Expect {
        const char* section;
        const char* key;
        int32_t value;
    };
    const Expect numbers[] = {
        {"App", "FirstTime", 1},          {"App", "ShowNameOnDS", 1},        {"App", "ShareConnect", 1},
        {"App", "AutoClose", 0},          {"App", "PLHideButtons", 0},       {"App", "PLStampMode", 0},
        {"App", "UserID_W1", 0},          {"App", "UserID_W2", 0},           {"Audio", "AudioMikeMute", 0},
        {"Audio", "AudioSpeakerMute", 0}, {"Audio", "AudioGainLevel", 450},  {"Audio", "AudioVolumeLevel", 300},
        {"Audio", "AudioSquelchMode", 0}, {"Audio", "AudioSquelchLevel", 0}, {"Audio", "AudioPlaybackMethod", 0},
        {"Audio", "AudioCodecIndex", 8232}, {"Video", "VideoDeltaTol", 12},  {"Video", "VideoNoLoss", 0},
    };
    // The -999 fallback separates a stored 0 from a missing key, which matters for the many
    // defaults that are 0.
    for (const Expect& e : numbers)
        EXPECT_EQ(plat_Profile_GetInt(e.section, e.key, -999), e.value) << e.section << "/" << e.key;
    EXPECT_EQ(plat_Profile_GetText("App", "nickname", "?"), "New User");
    EXPECT_EQ(plat_Profile_GetText("App", "email", "?"), "");
    EXPECT_EQ(plat_Profile_GetText("App", "info", "?"), "");
    // Checks only that some server name was stored, without fixing which one.
    EXPECT_NE(plat_Profile_GetText("App", "DirServerName", "?"), "?");
    // Not part of the first run: the key is made by the directory client, the rest by their windows.
    EXPECT_EQ(plat_Profile_GetInt("App", "UserIDPasswd_W1", -999), -999);
    EXPECT_EQ(plat_Profile_GetInt("App", "ShowToolbar", -999), -999);
    EXPECT_EQ(plat_Profile_GetInt("Audio", "AudioDuplexMode", -999), -999);
    EXPECT_EQ(Test_FileMode(home.SettingsFile()), 0600);

    // The loaded records.
    EXPECT_STREQ(av_UserProfile.nickname, "New User");
    EXPECT_EQ(av_UserProfile.showNameOnDS, 1);
    EXPECT_EQ(av_UserProfile.shareConnect, 1);
    EXPECT_EQ(av_UserProfile.autoClose, 0);
    EXPECT_EQ(av_UserProfile.plHideButtons, 0);
    EXPECT_EQ(av_UserProfile.plStampMode, 0);
    EXPECT_EQ(av_AudioControls.gain, 450);
    EXPECT_EQ(av_AudioControls.volume, 300);
    EXPECT_EQ(av_AudioControls.micMute, 0);

    // The next start reads what the first one stored.
    NullUi_Reset();
    // Cleared so that the profile values checked below must come from the store and not from the
    // first load.
    av_UserProfile = {};
    av_Settings_LoadUser();
    EXPECT_FALSE(av_Settings_FirstRun);
    EXPECT_EQ(NullUi_State().runWizard, 0);
    EXPECT_STREQ(av_UserProfile.nickname, "New User");
    EXPECT_EQ(av_UserProfile.plStampMode, 0);
    EXPECT_EQ(av_UserProfile.showNameOnDS, 1);
    EXPECT_EQ(av_AudioControls.gain, 450);
}

TEST_F(SettingsStore, LaterStartReadsTheStoredProfile) {
    // Without this the load would count as a first run.
    ASSERT_TRUE(av_Pref_FirstTime_Set(1));
    ASSERT_TRUE(av_Pref_nickname_Set("Bea"));
    ASSERT_TRUE(av_Pref_email_Set("bea@example.org"));
    ASSERT_TRUE(av_Pref_ShowNameOnDS_Set(0));
    ASSERT_TRUE(av_Pref_PLHideButtons_Set(1));
    ASSERT_TRUE(av_Pref_AudioMikeMute_Set(1));
    ASSERT_TRUE(av_Pref_AudioGainLevel_Set(600));
    // An older profile: no ShareConnect, AutoClose or PLStampMode stored.
    av_Settings_LoadUser();
    EXPECT_FALSE(av_Settings_FirstRun);
    EXPECT_STREQ(av_UserProfile.nickname, "Bea");
    EXPECT_STREQ(av_UserProfile.email, "bea@example.org");
    EXPECT_EQ(av_UserProfile.showNameOnDS, 0);
    // The accessor returns -1 for a missing ShareConnect or AutoClose, but the loaded record must
    // hold 1 and 0. The missing PLStampMode loads as 1, unlike the 0 of a first run.
    EXPECT_EQ(av_UserProfile.shareConnect, 1);
    EXPECT_EQ(av_UserProfile.autoClose, 0);
    EXPECT_EQ(av_UserProfile.plHideButtons, 1);
    EXPECT_EQ(av_UserProfile.plStampMode, 1);
    EXPECT_EQ(av_AudioControls.micMute, 1);
    EXPECT_EQ(av_AudioControls.gain, 600);
    // Nothing of the first run is written on a later start.
    EXPECT_EQ(plat_Profile_GetInt("App", "UserID_W1", -999), -999);
    EXPECT_EQ(plat_Profile_GetInt("Audio", "AudioVolumeLevel", -999), -999);
}

TEST_F(SettingsStore, LongStoredTextsAreCutToTheirFields) {
    ASSERT_TRUE(av_Pref_FirstTime_Set(1));
    const std::string server(200, 's');
    ASSERT_TRUE(av_Pref_DirServerName_Set(server.c_str()));
    // A cut at 127 bytes would keep only the first of the letter's two bytes, so the whole letter
    // is dropped and 126 bytes remain.
    const std::string nick = std::string(126, 'n') + "\xc3\xa9" + "tail";  // the cut falls inside the e-acute
    ASSERT_TRUE(av_Pref_nickname_Set(nick.c_str()));
    ASSERT_TRUE(av_Pref_info_Set(std::string(400, 'i').c_str()));
    av_Settings_LoadUser();
    EXPECT_EQ(std::string(av_UserProfile.dirServerName), server.substr(0, 131));
    EXPECT_EQ(std::string(av_UserProfile.nickname), std::string(126, 'n'));
    EXPECT_EQ(std::string(av_UserProfile.info), std::string(255, 'i'));
    // The stored value itself is left whole.
    EXPECT_EQ(av_Pref_DirServerName_Get(), server);
}

TEST_F(SettingsStore, SaveUserWritesTheProfileRecord) {
    av_UserProfile = {};
    std::strcpy(av_UserProfile.nickname, "Cid");
    std::strcpy(av_UserProfile.email, "cid@example.org");
    std::strcpy(av_UserProfile.info, "hello");
    std::strcpy(av_UserProfile.dirServerName, "dir.example.org");
    av_UserProfile.showNameOnDS = 1;
    av_UserProfile.shareConnect = 0;
    av_UserProfile.autoClose = 1;
    av_UserProfile.plHideButtons = 1;
    // 0 differs from the 1 that PLStampMode reads as when missing, so the check below proves that
    // it was written.
    av_UserProfile.plStampMode = 0;
    av_Settings_SaveUser();
    EXPECT_EQ(av_Pref_nickname_Get(), "Cid");
    EXPECT_EQ(av_Pref_email_Get(), "cid@example.org");
    EXPECT_EQ(av_Pref_info_Get(), "hello");
    EXPECT_EQ(av_Pref_DirServerName_Get(), "dir.example.org");
    EXPECT_EQ(av_Pref_ShowNameOnDS_Get(), 1);
    EXPECT_EQ(av_Pref_ShareConnect_Get(), 0);
    EXPECT_EQ(av_Pref_AutoClose_Get(), 1);
    EXPECT_EQ(av_Pref_PLHideButtons_Get(), 1);
    EXPECT_EQ(av_Pref_PLStampMode_Get(), 0);
}

TEST_F(SettingsStore, AudioControlsSaveAndLoad) {
    // Filled by position, so the order of the record's fields matters: the three switches, then
    // volume 250, squelch level 40 and gain 1200.
    av_AudioControls = {1, 1, 1, 250, 40, 1200};
    av_Settings_SaveAudio();
    EXPECT_EQ(av_Pref_AudioMikeMute_Get(), 1);
    EXPECT_EQ(av_Pref_AudioSpeakerMute_Get(), 1);
    EXPECT_EQ(av_Pref_AudioSquelchMode_Get(), 1);
    EXPECT_EQ(av_Pref_AudioVolumeLevel_Get(), 250);
    EXPECT_EQ(av_Pref_AudioSquelchLevel_Get(), 40);
    EXPECT_EQ(av_Pref_AudioGainLevel_Get(), 1200);

    // Zeroed so that the values below can only come from the load.
    av_AudioControls = {};
    av_Settings_LoadAudio();
    EXPECT_EQ(av_AudioControls.micMute, 1);
    EXPECT_EQ(av_AudioControls.speakerMute, 1);
    EXPECT_EQ(av_AudioControls.squelchMode, 1);
    EXPECT_EQ(av_AudioControls.volume, 250);
    EXPECT_EQ(av_AudioControls.squelchLevel, 40);
    EXPECT_EQ(av_AudioControls.gain, 1200);

    // Stored values wider than the controls keep their low bits.
    ASSERT_TRUE(av_Pref_AudioGainLevel_Set(0x10000 + 300));
    av_Settings_LoadAudio();
    EXPECT_EQ(av_AudioControls.gain, 300);
}

}  // namespace
