// The device lists a user picks from: every sound and capture device whatever the backend in force,
// the one in force marked, and a pick found again by backend, index and name after the lists
// changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/device_list.h"
#include "platform/settings_profile.h"
#include "platform/video_driver.h"
#include "platform/wave_audio.h"
#include "tests/support/config_home.h"
#include "tests/support/sound_files.h"

namespace {

TEST(DeviceFind, PickIsFoundByBackendIndexAndNameThenByName) {
    const std::vector<plat_DeviceEntry> now = {
        {"portaudio", 0, "USB headset", false},
        {"portaudio", 1, "Built-in", true},
        {"null", 0, "No sound output", false},
    };
    struct Case {
        plat_DeviceEntry picked;
        int found;
    } cases[] = {
        {{"portaudio", 1, "Built-in", false}, 1},
        {{"portaudio", 0, "Built-in", false}, 1},  // a device plugged in before it moved it on
        {{"portaudio", 2, "Bluetooth", false}, -1},  // unplugged
        {{"portaudio", 0, "No sound output", false}, -1},  // a name of another backend
        {{"null", 0, "No sound output", false}, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(plat_Device_Find(now, c.picked), c.found) << c.picked.name;
}

TEST(SoundDevices, MachineDevicesComeFirstThenTheStandInsWithTheOneInForceMarked) {
    TestConfigHome home;
    TestAlsaDevices alsa;
    TestScratch dir;
    plat_Wave_UseOutput("");
    plat_Profile_SetText("Audio", "SoundOutput", "portaudio");
    std::vector<plat_DeviceEntry> out = plat_Wave_Devices(false);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.front().choice, "portaudio") << "ALSA's null PCM through PortAudio";
    EXPECT_EQ(out.back().choice, "null");
    EXPECT_EQ(out.back().name, "No sound output");
    EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const plat_DeviceEntry& e) { return e.isDefault; }), 1);
    EXPECT_FALSE(out.back().isDefault);

    plat_Wave_Choose(false, "wav:" + dir.File("out.wav"));
    EXPECT_EQ(plat_Profile_GetText("Audio", "SoundOutput", ""), "wav:" + dir.File("out.wav"));
    out = plat_Wave_Devices(false);
    EXPECT_EQ(out.back().name, "WAV file out " + dir.File("out.wav"));
    EXPECT_TRUE(out.back().isDefault);

    // A choice the command line made gives way to the user's.
    plat_Wave_UseOutput("null");
    plat_Wave_Choose(false, "portaudio");
    EXPECT_EQ(plat_Wave_OutputChoice(), "portaudio");
    plat_Wave_UseOutput("");
}

TEST(CaptureDevices, StandInsFollowTheCamerasAndTheFileInForceIsListed) {
    TestConfigHome home;
    TestScratch dir;
    plat_Video_Use("");
    plat_Profile_SetText("Video", "CaptureSource", "synthetic");
    std::vector<plat_DeviceEntry> list = plat_Video_Devices();
    ASSERT_FALSE(list.empty());
    const plat_DeviceEntry& synthetic = list.back();
    EXPECT_EQ(synthetic.choice, "synthetic");
    EXPECT_EQ(synthetic.name, "Synthetic test picture");
    EXPECT_TRUE(synthetic.isDefault);
    for (size_t i = 0; i + 1 < list.size(); i++) EXPECT_EQ(list[i].choice, "v4l2");

    // Frames of a raw file: the file's driver follows the synthetic picture.
    const std::string raw = dir.File("frames.rgb");
    std::ofstream(raw, std::ios::binary) << std::string(160 * 120 * 3, '\x40');
    plat_Video_Choose("file:" + raw + "@160x120");
    EXPECT_EQ(plat_Video_Choice(), "file:" + raw + "@160x120");
    list = plat_Video_Devices();
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list.back().choice, "file:" + raw + "@160x120");
    EXPECT_TRUE(list.back().isDefault);
    EXPECT_FALSE(list[list.size() - 2].isDefault);
    plat_Video_Use("");
}

}  // namespace
