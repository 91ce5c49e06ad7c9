// Video between headless peers whose capture is the synthetic test picture: a receiver's pictures
// equal what the sender's own reference decoders make of the same coded frames, for the layers,
// colour and size the receiver asked for; a receiver behind a relay gets its own choice; pictures
// recover under loss; icons arrive whole; paused and paced senders keep their rates.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/config_home.h"
#include "tests/support/harness.h"
#include "tests/support/netns.h"

namespace {

const char* const kA = "127.0.0.1";
const char* const kB = "127.0.0.2";
const char* const kC = "127.0.0.3";

std::string S(const std::string& a, const std::string& b) { return a + b; }
bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The key=value pairs of an answer line, as text.
std::map<std::string, std::string> Fields(const std::string& line) {
    std::map<std::string, std::string> out;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        const auto eq = word.find('=');
        if (eq != std::string::npos) out[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return out;
}
long Num(const std::string& line, const std::string& key) {
    const auto f = Fields(line);
    const auto it = f.find(key);
    return it == f.end() ? -1 : std::stol(it->second, nullptr, 0);
}
double Real(const std::string& line, const std::string& key) {
    const auto f = Fields(line);
    const auto it = f.find(key);
    return it == f.end() ? -1 : std::stod(it->second);
}


// Settings every peer starts with: room enough in the send budget for video. The peers' camera is
// the synthetic test picture.
void WriteSettings(const TestConfigHome& home) {
    system(("mkdir -p '" + home.Path() + "/Kelmar'").c_str());
    std::ofstream f(home.SettingsFile());
    f << "[Network]\nSendBWCap=2000\nRecvBWCap=2000\n";
}

// How a receiver asks for a picture, and how it must then be decoded.
struct Way {
    int level;       // the wanted quality
    int colour;      // 0 grey, 1 colour
    bool small;      // 80x60
    int decodedLevel, colourMode, mode;
};

std::string Describe(const Way& w) {
    return "level " + std::to_string(w.level) + (w.colour ? " colour" : " grey") + (w.small ? " 80x60" : " 160x120");
}

// Sets the receiver's choice for the sender.
void Ask(PeerProcess& receiver, const std::string& sender, const Way& w) {
    // Colour holds only once the sender's announcement offers it: a receiver asked for colour before
    // that stays grey (and would then decode colour it never shows).
    std::string answer;
    ASSERT_TRUE(Test_Until(
        [&] {
            answer = receiver.Command("video_colour " + sender + " " + std::to_string(w.colour));
            return answer == "ok video_colour " + std::to_string(w.colour);
        },
        10000))
        << answer;
    ASSERT_TRUE(Has(receiver.Command("video_size " + sender + (w.small ? " small" : " full")), "ok"));
    // Level 3 holds only once the sender's announcement offers it (else it is lowered to 2).
    ASSERT_TRUE(Test_Until(
        [&] {
            answer = receiver.Command("video_level " + sender + " " + std::to_string(w.level));
            return Has(answer, "ok video_level " + std::to_string(w.level));
        },
        10000))
        << answer;
}

// The layer bits a receiver asks for that way (every tier).
long Bits(const Way& w) {
    long bits = 0x45;
    if (w.colour) bits |= 0x2C00;
    if (w.level >= 2 && !w.small) bits |= 0x8A;
    if (w.level == 3 && !w.small) bits |= w.colour ? 0x1C000 : 0x230;
    return bits;
}

// Once the sender serves the receiver's new choice, a picture coding every block: blocks that do
// not change would otherwise reach the new layers only as the refresh schedule brings them round.
void Serve(PeerProcess& sender, const Way& w) {
    std::string state;
    ASSERT_TRUE(Test_Until([&] { return (Num(state = sender.Command("video_state"), "requested") & Bits(w)) == Bits(w); },
                      10000))
        << state;
    ASSERT_EQ(sender.Command("video_refresh"), "ok video_refresh");
}

// Waits until the receiver's last picture of the sender is decoded the expected way and equals the
// sender's reference for that capture time. Answers the last pair looked at when it never does.
std::string Matches(PeerProcess& receiver, PeerProcess& sender, const Way& w, uint32_t ms, bool* ok) {
    std::string last, ref;
    *ok = Test_Until(
        [&] {
            last = receiver.Command("video_last " + sender.Ip());
            if (Num(last, "level") != w.decodedLevel || Num(last, "colour") != w.colourMode || Num(last, "mode") != w.mode)
                return false;
            ref = sender.Command("video_ref " + std::to_string(Num(last, "time")) + " " + std::to_string(w.decodedLevel) +
                                 " " + std::to_string(w.colourMode) + " " + std::to_string(w.mode));
            return Fields(ref)["hash"] == Fields(last)["hash"];
        },
        ms);
    return last + " / " + ref;
}

class VideoE2E : public ::testing::Test {
protected:
    void SetUp() override { WriteSettings(home_); }
    void Start(PeerProcess& p) {
        ASSERT_FALSE(p.WaitReady().empty());
        // The peer runs; its capture delivers the test picture.
        ASSERT_TRUE(Test_Until([&] { return Has(p.Command("video_state"), "state=running"); }, 5000))
            << p.Command("video_state");
    }
    // Waits until B shows pictures of A.
    void Flowing(PeerProcess& receiver, PeerProcess& sender) {
        ASSERT_TRUE(Test_Until([&] { return Num(receiver.Command("video_last " + sender.Ip()), "count") > 3; }, 15000))
            << receiver.Command("video_last " + sender.Ip()) << " / " << sender.Command("video_state");
    }
    // Both started, in a call, and B showing A's pictures.
    void InCall(PeerProcess& a, PeerProcess& b) {
        ASSERT_NO_FATAL_FAILURE(Start(a));
        ASSERT_NO_FATAL_FAILURE(Start(b));
        ASSERT_NO_FATAL_FAILURE(Test_Connect(a, b));
        ASSERT_NO_FATAL_FAILURE(Flowing(b, a));
    }
    const std::vector<std::string> args_{"--quiet", "--video", "synthetic"};
    TestConfigHome home_;
};

}  // namespace

TEST_F(VideoE2E, ReceiverPicturesEqualTheSendersCodingAtEachLevelColourAndSize) {
    PeerProcess a(kA, args_, {home_.EnvEntry()});
    PeerProcess b(kB, args_, {home_.EnvEntry()});
    ASSERT_NO_FATAL_FAILURE(InCall(a, b));

    // Better Image means the no-loss layer while A sends grey, colour high while it sends colour.
    ASSERT_TRUE(Has(a.Command("video_send_colour 0"), "colour=0"));
    ASSERT_EQ(a.Command("video_better 1"), "ok video_better 1");
    const Way grey[] = {{1, 0, false, 1, 0, 2}, {2, 0, false, 2, 0, 2}, {3, 0, false, 3, 0, 2}, {2, 0, true, 1, 0, 1}};
    for (const Way& w : grey) {
        ASSERT_NO_FATAL_FAILURE(Ask(b, kA, w));
        ASSERT_NO_FATAL_FAILURE(Serve(a, w));
        bool ok = false;
        const std::string seen = Matches(b, a, w, 20000, &ok);
        EXPECT_TRUE(ok) << Describe(w) << ": " << seen;
    }

    ASSERT_TRUE(Has(a.Command("video_send_colour 1"), "colour=1"));
    const Way colour[] = {{1, 1, false, 1, 1, 2}, {2, 1, false, 2, 1, 2}, {3, 1, false, 2, 2, 2}, {3, 1, true, 1, 1, 1}};
    for (const Way& w : colour) {
        ASSERT_NO_FATAL_FAILURE(Ask(b, kA, w));
        ASSERT_NO_FATAL_FAILURE(Serve(a, w));
        bool ok = false;
        const std::string seen = Matches(b, a, w, 20000, &ok);
        EXPECT_TRUE(ok) << Describe(w) << ": " << seen;
    }
    EXPECT_EQ(a.Quit(), 0);
    EXPECT_EQ(b.Quit(), 0);
}

// C's requests for A's video go through B, which relays A's layers to it: B and C each get the
// layers they asked for, from one stream of A's.
TEST_F(VideoE2E, ReceiverBehindARelayGetsItsOwnChoiceOfLayers) {
    PeerProcess a(kA, args_, {home_.EnvEntry()});
    PeerProcess b(kB, args_, {home_.EnvEntry()});
    PeerProcess c(kC, args_, {home_.EnvEntry()});
    ASSERT_NO_FATAL_FAILURE(Start(a));
    ASSERT_NO_FATAL_FAILURE(Start(b));
    ASSERT_NO_FATAL_FAILURE(Start(c));
    ASSERT_TRUE(Has(a.Command("video_send_colour 0"), "colour=0"));
    ASSERT_EQ(a.Command("video_better 1"), "ok video_better 1");
    ASSERT_NO_FATAL_FAILURE(Test_Connect(a, b));
    ASSERT_NO_FATAL_FAILURE(Test_Connect(b, c));
    ASSERT_TRUE(Has(c.Command(S("media_via ", kA) + " " + kB), "ok"));
    ASSERT_NO_FATAL_FAILURE(Test_Connect(c, a));
    ASSERT_NO_FATAL_FAILURE(Flowing(b, a));
    ASSERT_NO_FATAL_FAILURE(Flowing(c, a));

    const Way forB{1, 0, false, 1, 0, 2}, forC{3, 0, false, 3, 0, 2};
    ASSERT_NO_FATAL_FAILURE(Ask(b, kA, forB));
    ASSERT_NO_FATAL_FAILURE(Ask(c, kA, forC));
    ASSERT_NO_FATAL_FAILURE(Serve(a, forC));
    bool okB = false, okC = false;
    const std::string seenC = Matches(c, a, forC, 20000, &okC);
    EXPECT_TRUE(okC) << seenC;
    const std::string seenB = Matches(b, a, forB, 20000, &okB);
    EXPECT_TRUE(okB) << seenB;
    // A sends its stream to B alone; B carries it on to C.
    const std::string route = a.Command(S("route ", kA));
    EXPECT_TRUE(Has(route, "count=1") && Has(route, "dest=2:")) << route;
    EXPECT_EQ(a.Quit(), 0);
    EXPECT_EQ(b.Quit(), 0);
    EXPECT_EQ(c.Quit(), 0);
}

// With 5 % of datagrams lost, layers and whole frames go missing; the refresh schedule codes every
// block again, so the receiver's picture comes back to the sender's.
TEST_F(VideoE2E, PicturesRecoverThroughTheRefreshScheduleUnderLoss) {
    TestNamespace ns;
    const std::string why = ns.Make(true);
    if (!why.empty()) GTEST_SKIP() << why;
    PeerProcess a(kA, args_, {home_.EnvEntry()}, ns.Wrapper());
    PeerProcess b(kB, args_, {home_.EnvEntry()}, ns.Wrapper());
    ASSERT_NO_FATAL_FAILURE(Start(a));
    ASSERT_NO_FATAL_FAILURE(Start(b));
    ASSERT_TRUE(Has(a.Command("video_send_colour 0"), "colour=0"));
    ASSERT_NO_FATAL_FAILURE(Test_Connect(a, b));
    ASSERT_NO_FATAL_FAILURE(Flowing(b, a));
    const Way w{2, 0, false, 2, 0, 2};
    ASSERT_NO_FATAL_FAILURE(Ask(b, kA, w));
    // Matched three times, each time some frames later: it keeps coming back.
    for (int round = 0; round < 3; ++round) {
        bool ok = false;
        const std::string seen = Matches(b, a, w, 30000, &ok);
        ASSERT_TRUE(ok) << "round " << round << ": " << seen;
        const long count = Num(b.Command(S("video_last ", kA)), "count");
        ASSERT_TRUE(Test_Until([&] { return Num(b.Command(S("video_last ", kA)), "count") > count + 10; }, 20000))
            << b.Command(S("video_last ", kA)) << " / " << a.Command("video_state");
    }
    // Frames were lost on the way: fewer shown than sent.
    const long shown = Num(b.Command(S("video_last ", kA)), "count");
    const long sent = Num(a.Command("video_state"), "sent");
    EXPECT_LT(shown, sent);
    EXPECT_EQ(a.Quit(), 0);
    EXPECT_EQ(b.Quit(), 0);
}

TEST_F(VideoE2E, IconsArriveWholeInGreyAndColour) {
    PeerProcess a(kA, args_, {home_.EnvEntry()});
    PeerProcess b(kB, args_, {home_.EnvEntry()});
    ASSERT_NO_FATAL_FAILURE(InCall(a, b));
    for (int colour : {1, 0}) {
        ASSERT_TRUE(Has(a.Command("video_send_colour " + std::to_string(colour)), "colour=" + std::to_string(colour)));
        // A picture coded in the new colour state first.
        const long sent = Num(a.Command("video_state"), "sent");
        ASSERT_TRUE(Test_Until([&] { return Num(a.Command("video_state"), "sent") > sent + 2; }, 5000));
        const std::string icon = a.Command("video_icon_send");
        ASSERT_EQ(Num(icon, "kind"), colour ? 2 : 1) << icon;
        ASSERT_EQ(Num(icon, "size"), colour ? 2400 : 600) << icon;
        std::string got;
        EXPECT_TRUE(Test_Until(
            [&] {
                got = b.Command(S("video_icon ", kA));
                return Fields(got)["hash"] == Fields(icon)["hash"];
            },
            15000))
            << icon << " / " << got;
        EXPECT_EQ(Num(got, "complete"), 1) << got;
    }
    EXPECT_EQ(a.Quit(), 0);
    EXPECT_EQ(b.Quit(), 0);
}

// The frame rate setting paces the grabs; a paused sender codes its paused picture every half second.
TEST_F(VideoE2E, FrameRateSettingPacesGrabsAndAPausedSenderCodesTwiceASecond) {
    PeerProcess a(kA, args_, {home_.EnvEntry()});
    PeerProcess b(kB, args_, {home_.EnvEntry()});
    ASSERT_NO_FATAL_FAILURE(InCall(a, b));
    for (int fps : {5, 10}) {
        ASSERT_EQ(a.Command("video_fps " + std::to_string(fps)), "ok video_fps " + std::to_string(fps));
        std::string state;
        // The average settles near the setting, never above it.
        EXPECT_TRUE(Test_Until(
            [&] {
                const double rate = Real(state = a.Command("video_state"), "fps");
                return rate > fps * 0.8 && rate < fps * 1.1;
            },
            10000))
            << state;
    }
    // Paused: the picture is coded every half second (a still picture codes only the blocks the
    // refresh schedule brings round), and the receiver ends up with it.
    ASSERT_TRUE(Has(a.Command("video_send_colour 0"), "colour=0"));
    const Way w{2, 0, false, 2, 0, 2};
    ASSERT_NO_FATAL_FAILURE(Ask(b, kA, w));
    ASSERT_NO_FATAL_FAILURE(Serve(a, w));
    ASSERT_EQ(a.Command("video_pause"), "ok video_pause paused=1");
    EXPECT_TRUE(Has(a.Command("video_state"), "state=paused"));
    const long before = Num(a.Command("video_state"), "sent");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Test_Until([&] { return Num(a.Command("video_state"), "sent") >= before + 5; }, 10000));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 1.8);  // five pictures, half a second apart (the first may be due at once)
    EXPECT_LT(seconds, 4.0);
    bool ok = false;
    const std::string seen = Matches(b, a, w, 30000, &ok);
    EXPECT_TRUE(ok) << seen;
    EXPECT_EQ(a.Quit(), 0);
    EXPECT_EQ(b.Quit(), 0);
}

// A's capture is fed from a Y4M file made by ffmpeg: B shows A's pictures, each equal to A's own
// coding of them, and they change as the file's frames do.
TEST_F(VideoE2E, FileFedVideoArrivesAtTheReceiver) {
    const std::string clip = home_.Path() + "/clip.y4m";
    ASSERT_EQ(system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=10 -frames:v 30 -pix_fmt yuv420p '" +
                      clip + "' >/dev/null 2>&1")
                         .c_str()),
              0);
    PeerProcess a(kA, {"--quiet", "--video", "file:" + clip}, {home_.EnvEntry()});
    PeerProcess b(kB, args_, {home_.EnvEntry()});
    ASSERT_NO_FATAL_FAILURE(InCall(a, b));
    EXPECT_TRUE(Has(a.Command("capture_status"), "connected=1 running=1 paused=0")) << a.Command("capture_status");

    const Way w{2, 0, false, 2, 0, 2};
    ASSERT_NO_FATAL_FAILURE(Ask(b, kA, w));
    ASSERT_TRUE(Has(a.Command("video_send_colour 0"), "colour=0"));
    ASSERT_NO_FATAL_FAILURE(Serve(a, w));
    bool ok = false;
    const std::string seen = Matches(b, a, w, 20000, &ok);
    EXPECT_TRUE(ok) << seen;
    std::set<std::string> hashes;
    Test_Until(
        [&] {
            hashes.insert(Fields(b.Command("video_last " + a.Ip()))["hash"]);
            return hashes.size() >= 3;
        },
        10000);
    EXPECT_GE(hashes.size(), 3u);
    EXPECT_EQ(a.Quit(), 0);
    EXPECT_EQ(b.Quit(), 0);
}
