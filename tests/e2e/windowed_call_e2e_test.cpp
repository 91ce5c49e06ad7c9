// Two copies of the shipped windowed program in a call, as two people would have them: each with
// its own settings, data and runtime folders and its own loopback address, a synthetic camera and
// WAV files for microphone and loudspeaker. Ann's copy calls Bob's when a bookmark file is handed
// to it by a second start; Bob's accepts her as a bookmarked caller. Typing and the push-to-talk
// key go through the copies' control sockets; what crosses is read from their windows, their
// pictures and Bob's loudspeaker file.
#include <cstdio>
#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/config_home.h"
#include "tests/support/harness.h"
#include "tests/support/program.h"
#include "tests/support/sound_files.h"
#include "tests/support/speech.h"

namespace {

namespace fs = std::filesystem;

// A bookmark record as the bookmark files hold it: an entry with a name, an address, screening per
// access mode (chosen in the high nibble, in force in the low one) and the address as last seen.
std::string BookmarkRecord(const std::string& name, const std::string& address, uint8_t flags,
                           const uint8_t screening[3], const uint8_t ip[4]) {
    std::string r(156, '\0');
    r[0] = 4;  // version
    r[1] = 1;  // bookmark
    r[2] = char(flags);
    for (int m = 0; m < 3; m++) r[12 + m] = char(screening[m]);
    r.replace(16, name.size(), name);
    r.replace(40, address.size(), address);
    for (int i = 0; i < 4; i++) r[132 + i] = char(ip[i]);
    return r;
}

TEST(WindowedCall, TwoCopiesOfTheProgramCarryPictureSoundAndChatUntilOneCloses) {
    // The test's network: two addresses besides 127.0.0.1, Ann's the first and Bob's the second.
    ASSERT_EQ(std::system("ip addr add 127.0.0.2/8 dev lo && ip addr add 127.0.0.3/8 dev lo"), 0);
    TestScratch files;
    std::vector<int16_t> speech(4000, 0);  // half a second before the first word
    const std::vector<int16_t> said = Test_Speech(files);
    speech.insert(speech.end(), said.begin(), said.end());
    ASSERT_TRUE(Test_WriteWav(files.File("mic.wav"), speech));

    TestCopy ann("Ann", 0, {{"Audio/SoundInput", "wav:" + files.File("mic.wav")}});
    TestCopy bob("Bob", 1, {{"Audio/SoundOutput", "wav:" + files.File("loudspeaker.wav")}});
    // Bob has Ann bookmarked, accepted in every access mode; Ann has a bookmark file for Bob.
    const uint8_t accept[3] = {0x00, 0x00, 0x00}, screen[3] = {0x00, 0x11, 0x22};
    const uint8_t annIp[4] = {127, 0, 0, 2}, none[4] = {};
    fs::create_directories(bob.Folder("data/Tessaly/Tessaly Bookmarks/Saved"));
    std::ofstream(bob.Folder("data/Tessaly/Tessaly Bookmarks/Saved/Ann.TYB"), std::ios::binary)
        << BookmarkRecord("Ann", "127.0.0.2", 0x01, accept, annIp);
    std::ofstream(files.File("Bob.tyb"), std::ios::binary) << BookmarkRecord("Bob", "127.0.0.3", 0x05, screen, none);

    ann.Start();
    bob.Start();
    ASSERT_TRUE(ann.Program().WaitForLine("Tessaly: running", 30000)) << ann.Program().Output();
    ASSERT_TRUE(bob.Program().WaitForLine("Tessaly: running", 30000)) << bob.Program().Output();
    EXPECT_FALSE(ann.Program().Lines("Tessaly: local address 127.0.0.2").empty());
    EXPECT_FALSE(bob.Program().Lines("Tessaly: local address 127.0.0.3").empty());
    // The control socket is the user's alone. It is opened once the copy is running.
    ASSERT_TRUE(Test_Until([&] { return fs::exists(ann.Folder("run/control")); }, 30000));
    EXPECT_EQ(Test_FileMode(ann.Folder("run/control")) & 077, 0);

    // Opening Bob's bookmark file with the running copy places the call; Bob's copy takes it.
    ASSERT_EQ(ann.HandOver(files.File("Bob.tyb")), 0);
    ASSERT_TRUE(Test_Until([&] { return ann.Shown("participant 127.0.0.3 connected") != ""; }, 30000))
        << ann.Program().Output();
    ASSERT_TRUE(Test_Until([&] { return bob.Shown("participant 127.0.0.2 connected") != ""; }, 30000))
        << bob.Program().Output();

    // A chat line each way, shown in the other's chat window under the sender's name.
    ASSERT_FALSE(ann.Control("chat Hello Bob, can you see me?").empty());
    EXPECT_TRUE(Test_Until([&] { return bob.Shown("chat Ann: Hello Bob, can you see me?") != ""; }, 15000))
        << bob.Shown("chat");
    ASSERT_FALSE(bob.Control("chat Yes, and hear you").empty());
    EXPECT_TRUE(Test_Until([&] { return ann.Shown("chat Bob: Yes, and hear you") != ""; }, 15000)) << ann.Shown("chat");

    // Bob opens the network statistics, which show Ann's row, and types ShowLog into his local
    // window, which opens the debug output window.
    ASSERT_FALSE(bob.Control("command 32823").empty());
    EXPECT_TRUE(Test_Until([&] { return bob.Shown("netstats Ann ") != ""; }, 15000)) << bob.Shown("window");
    ASSERT_FALSE(bob.Control("type ShowLog").empty());
    EXPECT_TRUE(Test_Until([&] { return bob.Shown("window Debug Output") != ""; }, 5000)) << bob.Shown("window");

    // The clock runs.
    const std::string clock = bob.Shown("clock ");
    EXPECT_TRUE(Test_Until([&] { return bob.Shown("clock ") != clock; }, 5000)) << clock;

    // Ann holds Ctrl while her microphone says the speech, as push-to-talk asks.
    ASSERT_FALSE(ann.Control("key ctrl down").empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(speech.size() / 8 + 500));
    ASSERT_FALSE(ann.Control("key ctrl up").empty());

    // Bob's window of Ann shows her moving picture: two of its pictures taken during the call are
    // not blank and differ (the rate, and so the frame rate, starts low and climbs).
    std::string still, moved;
    EXPECT_TRUE(Test_Until([&] {
        for (const std::string& path : bob.CallPictures("window-ann")) {
            const QImage picture(QString::fromStdString(path));
            if (picture.isNull() || Test_DistinctColours(picture) < 200) continue;
            if (still.empty()) still = path;
            else if (Test_PixelsChanged(QImage(QString::fromStdString(still)), picture) > 2000) moved = path;
        }
        return !moved.empty();
    }, 20000)) << "first picture with a picture: " << still;

    // Closing Ann's copy ends the call at Bob's.
    ann.Program().Signal(SIGTERM);
    EXPECT_EQ(ann.Program().Wait(), 0) << ann.Program().Output();
    EXPECT_TRUE(Test_Until([&] { return bob.Shown("participant 127.0.0.2 not-connected Disconnected") != ""; }, 20000))
        << bob.Shown("participant");
    EXPECT_NE(bob.Shown("netstats Ann "), "") << "the table keeps the rows of the call's route";
    bob.Program().Signal(SIGTERM);
    ASSERT_EQ(bob.Program().Wait(), 0) << bob.Program().Output();

    // Bob's loudspeaker played Ann's speech as alike to it as the codec alone leaves it. Two
    // windowed copies starved of the processor (a sanitizer build beside a load) play on a few
    // hundred milliseconds later after a stall, the speech whole: each stretch is matched within
    // that much of where the speech began.
    const std::vector<int16_t> heard = Test_ReadWav(files.File("loudspeaker.wav"));
    const long lag = Test_FindLag(speech, heard);
    ASSERT_GE(lag, 0) << "nothing like the speech was played";
    const double floor = Test_CompareSpeech(speech, Test_SpeechRoundTrip(speech), 0).similarity;
    const TestSpeechMatch match = Test_CompareSpeech(speech, heard, lag, 500);
    std::printf("speech heard at %.3f of the codec alone (%.3f)\n", match.similarity / floor, floor);
    EXPECT_GE(match.similarity, floor * 0.9) << "codec alone " << floor;
}

}  // namespace
