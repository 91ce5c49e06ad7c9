// The shipped windowed program with the directory server fixture: copies that find each other in
// their directory windows, as their users would. Two copies join a conference from the server's
// listing and see each other in their guest lists (the icon picture, the level meter while the
// other talks), and a window opened from the guest list lands where the tiler finds room. A copy
// calls a user from the White Pages with a double-click; it records from its local window, saves
// the recording, and another day plays it to the network, where the other copy's window shows it.
// Everything the users do goes through the copies' control sockets; what they see is read from
// their windows and the pictures they save.
#include <gtest/gtest.h>

#include <QImage>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/program.h"
#include "tests/support/sound_files.h"
#include "tests/support/speech.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLong = 60000;  // for what crosses the network or waits on the server, under load

std::string Lines(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

QImage Picture(const std::string& path) { return QImage(QString::fromStdString(path)); }

// The test's network (Ann on .2, Bob on .3) and the directory server on .9, serving the protocol
// version given.
struct WindowedDirectory : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(std::system("ip addr replace 127.0.0.2/8 dev lo && ip addr replace 127.0.0.3/8 dev lo"), 0);
        server = std::make_unique<PeerProcess>("127.0.0.9", std::vector<std::string>{}, std::vector<std::string>{},
                                               std::vector<std::string>{}, TESSALY_DIRSERVER_PATH);
        ASSERT_NE(server->WaitReady(), "");
    }
    // A copy that registers at the fixture and has its directory window open.
    static TestCopy::Settings Listed(TestCopy::Settings more = {}) {
        more["App/DirServerName"] = "127.0.0.9";
        more["DB/DBOpen"] = "1";
        return more;
    }
    static void Started(TestCopy& copy) {
        copy.Start();
        ASSERT_TRUE(copy.Program().WaitForLine("Tessaly: running", kLong)) << copy.Program().Output();
    }
    static void Stop(TestCopy& copy) {
        copy.Program().Signal(SIGTERM);
        EXPECT_EQ(copy.Program().Wait(kLong), 0) << copy.Program().Output();
    }
    static bool Connected(TestCopy& copy, const std::string& peer) {
        return Test_Until([&] { return copy.Shown("participant " + peer + " connected") != ""; }, kLong);
    }
    static bool RowShown(TestCopy& copy, const std::string& label) {
        return Test_Until([&] { return copy.Shown("directory row " + label) == "directory row " + label; }, kLong);
    }
    std::unique_ptr<PeerProcess> server;
    TestScratch files;
};

// The video window titled so shows a picture that moves: two of its pictures, saved one after
// another under 'when', are not blank (a grey picture has 16 shades) and differ in a tenth of
// their pixels.
bool Moving(TestCopy& copy, const std::string& title, const std::string& when) {
    QImage last;
    int n = 0, changes = 0;
    // Twice: a picture left from before must not count as the first move.
    const bool moved = Test_Until([&] {
        const QImage picture = copy.VideoPicture(title, when + "-" + std::to_string(++n));
        if (picture.isNull() || Test_DistinctColours(picture) < 8) return false;
        if (last.isNull() || Test_PixelsChanged(last, picture) * 10 > picture.width() * picture.height()) {
            changes += !last.isNull();
            last = picture;
        }
        return changes >= 2;
    }, kLong);
    if (!moved) ADD_FAILURE() << title << ": " << changes << " changes in " << n << " pictures";
    return moved;
}

// The guest list's row of 'name': its level meter and its thumbnail's place in the list's pictures.
struct GuestRow {
    bool shown = false;
    int level = 0;
    TestPlace thumbnail;
};
GuestRow Row(TestCopy& copy, const std::string& name) {
    GuestRow r;
    const std::string line = copy.Shown("guest " + name + " ");
    if (line.empty()) return r;
    r.shown = true;
    r.level = std::atoi(line.substr(7 + name.size()).c_str());
    r.thumbnail = Test_Place(line, "guest " + name + " ", 1);
    return r;
}

TEST_F(WindowedDirectory, ConferenceJoinedFromTheDirectoryWindowShowsEachMemberInTheOthersGuestList) {
    ASSERT_EQ(server->Command("add_group 0 0x50 Studio").rfind("ok add_group", 0), 0u);
    // Ann's microphone says the speech, with a pause before it, while she holds push-to-talk; said
    // five times over, so that her level still moves while a starved copy answers slowly.
    std::vector<int16_t> speech(4000, 0);
    const std::vector<int16_t> said = Test_Speech(files);
    for (int i = 0; i < 5; i++) speech.insert(speech.end(), said.begin(), said.end());
    ASSERT_TRUE(Test_WriteWav(files.File("mic.wav"), speech));
    TestCopy ann("Ann", 0, Listed({{"Audio/SoundInput", "wav:" + files.File("mic.wav")}}));
    TestCopy bob("Bob", 1, Listed());
    ASSERT_NO_FATAL_FAILURE(Started(ann));
    ASSERT_NO_FATAL_FAILURE(Started(bob));

    // Each picks the conference in the server's listing and presses Join; Bob's copy calls Ann's,
    // the one member there before him.
    for (TestCopy* who : {&ann, &bob}) {
        ASSERT_TRUE(RowShown(*who, "Studio")) << Lines(who->ShownAll("directory"));
        ASSERT_EQ(who->Do("row click Studio"), "ok");
        EXPECT_EQ(who->Shown("directory selected"), "directory selected Studio");
        ASSERT_EQ(who->Do("click Directory 1071"), "ok");
        EXPECT_TRUE(Test_Until([&] { return who->Shown("guestlist ").find(" Studio") != std::string::npos; }, kLong))
            << who->Shown("guestlist");
    }
    ASSERT_TRUE(Connected(ann, "127.0.0.3")) << ann.Program().Output();
    ASSERT_TRUE(Connected(bob, "127.0.0.2")) << bob.Program().Output();
    // Members take no window of their own: each shows as a row in the other's guest list, with
    // the other's picture as taken when joining.
    for (auto [who, other] : {std::pair{&ann, "Bob"}, std::pair{&bob, "Ann"}}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(who->Shown("window " + std::string(other)), "");
        ASSERT_TRUE(Test_Until([&] { return Row(*who, other).shown; }, kLong)) << Lines(who->Control("show"));
        EXPECT_EQ(who->Shown("guestlist "), "guestlist 2 Studio");
        std::string path;
        EXPECT_TRUE(Test_Until([&] {
            const TestPlace at = Row(*who, other).thumbnail;
            path = who->Snapshot("Guest List", "members");
            return Test_DistinctColours(Picture(path).copy(at.x, at.y, at.w, at.h)) >= 8;
        }, kLong)) << "the thumbnail holds no picture: " << path;
    }

    // While Ann talks, Bob's row of her shows her level moving; once she stops it falls back.
    ASSERT_EQ(ann.Do("key ctrl down"), "ok");
    std::set<int> levels;
    bool talkingShot = false;
    EXPECT_TRUE(Test_Until([&] {
        const int level = Row(bob, "Ann").level;
        if (level > 0) levels.insert(level);
        if (levels.size() >= 2 && !talkingShot) talkingShot = !bob.Snapshot("Guest List", "talking").empty();
        return levels.size() >= 4;
    }, kLong)) << levels.size() << " levels seen";
    ASSERT_EQ(ann.Do("key ctrl up"), "ok");
    EXPECT_TRUE(Test_Until([&] { return Row(bob, "Ann").level == 0; }, kLong));

    // Bob opens Ann's window from her row's picture: it lands inside his main window's workspace
    // where it covers none of his other windows, and shows her moving picture.
    ASSERT_EQ(bob.Do("click Guest List/Ann 59218"), "ok");
    ASSERT_TRUE(Test_Until([&] { return bob.Shown("window Ann") != ""; }, kLong)) << bob.Shown("window");
    const TestPlace workspace = Test_Place(bob.Shown("workspace "), "workspace ");
    TestPlace placed;
    std::vector<std::pair<std::string, TestPlace>> others;
    for (const std::string& line : bob.ShownAll("place ")) {
        const TestPlace p = Test_Place(line, "place ");
        const std::string title = Test_PlaceTitle(line);
        if (title == "Ann")
            placed = p;
        else if (title == "Bob" || title == "Chat" || title == "Directory" || title == "Guest List")
            others.push_back({title, p});
    }
    ASSERT_TRUE(placed.Valid() && workspace.Valid()) << bob.Shown("workspace");
    EXPECT_TRUE(placed.Inside(workspace)) << placed.x << "," << placed.y << " in " << workspace.x << "," << workspace.y
                                          << " " << workspace.w << "x" << workspace.h;
    EXPECT_EQ(others.size(), 4u);
    for (const auto& [title, p] : others)
        EXPECT_FALSE(placed.Overlaps(p)) << title << " at " << p.x << "," << p.y << " " << p.w << "x" << p.h
                                         << "; Ann's window at " << placed.x << "," << placed.y << " " << placed.w
                                         << "x" << placed.h;
    EXPECT_TRUE(Moving(bob, "Ann", "opened"));

    Stop(ann);
    Stop(bob);
}

// The local window's record statistics: elapsed seconds and kilobytes ("record M:SS KB").
std::pair<int, int> Recorded(TestCopy& copy) {
    const std::string line = copy.Shown("record ");
    int minutes = 0, seconds = 0, kilobytes = 0;
    if (std::sscanf(line.c_str(), "record %d:%d %d", &minutes, &seconds, &kilobytes) != 3) return {0, 0};
    return {60 * minutes + seconds, kilobytes};
}

TEST_F(WindowedDirectory, AUserCalledFromTheWhitePagesSeesARecordingPlayedToTheNetworkAnotherDay) {
    ASSERT_EQ(server->Command("version 0"), "ok version");
    TestCopy ann("Ann", 0, Listed());
    TestCopy bob("Bob", 1, Listed());
    // Bob is on line first: his White Pages list him once he is registered.
    ASSERT_NO_FATAL_FAILURE(Started(bob));
    ASSERT_TRUE(RowShown(bob, "Bob")) << Lines(bob.ShownAll("directory"));
    ASSERT_NO_FATAL_FAILURE(Started(ann));

    // Bob lets callers in without asking: the access-mode button steps from Caller ID through
    // Do Not Disturb to Auto-accept.
    ASSERT_TRUE(Test_Until([&] { return bob.Shown("directory access ") == "directory access Caller ID"; }, kLong));
    ASSERT_EQ(bob.Do("click Directory 1217"), "ok");
    EXPECT_EQ(bob.Shown("directory access "), "directory access Do Not Disturb");
    ASSERT_EQ(bob.Do("click Directory 1217"), "ok");
    EXPECT_EQ(bob.Shown("directory access "), "directory access Auto-accept");

    // Ann picks the White Pages and double-clicks Bob's name: the call connects.
    const auto callBob = [&] {
        // The selector offers the White Pages once the server said which protocol it speaks.
        ASSERT_TRUE(Test_Until([&] { return ann.Do("mode White Pages") == "ok"; }, kLong));
        EXPECT_EQ(ann.Shown("directory mode "), "directory mode White Pages");
        ASSERT_TRUE(RowShown(ann, "Bob")) << Lines(ann.ShownAll("directory"));
        ASSERT_EQ(ann.Do("row double Bob"), "ok");
        ASSERT_TRUE(Connected(ann, "127.0.0.3")) << ann.Program().Output();
        ASSERT_TRUE(Connected(bob, "127.0.0.2")) << bob.Program().Output();
    };
    ASSERT_NO_FATAL_FAILURE(callBob());

    // She records from her local window for a few seconds, stops, and saves it where she likes.
    ASSERT_EQ(ann.Do("click Ann 59174"), "ok");
    EXPECT_TRUE(Test_Until([&] {
        const auto [seconds, kilobytes] = Recorded(ann);
        return seconds >= 3 && kilobytes >= 20;
    }, kLong)) << ann.Shown("record");
    ann.Snapshot("Ann", "recording");
    const std::string saved = files.File("Our talk.tyf");
    ASSERT_EQ(ann.Do("file " + saved), "ok");
    ASSERT_EQ(ann.Do("click Ann 59174"), "ok");
    ASSERT_TRUE(Test_Until([&] { return fs::exists(saved); }, kLong)) << ann.Program().Output();
    EXPECT_GE(fs::file_size(saved), 20u * 1024);
    Stop(ann);
    EXPECT_TRUE(Test_Until([&] { return bob.Shown("participant 127.0.0.2 not-connected") != ""; }, kLong));

    // Another day, without a camera, she calls Bob again and plays the recording to the network:
    // Bob's window of her shows the recorded pictures, moving.
    ann.Change({{"Video/CaptureSource", "none"}});
    ASSERT_NO_FATAL_FAILURE(Started(ann));
    ASSERT_NO_FATAL_FAILURE(callBob());
    ASSERT_EQ(ann.Do("file " + saved), "ok");
    ASSERT_EQ(ann.Do("command 32896"), "ok");
    EXPECT_TRUE(Moving(bob, "Ann", "played"));

    Stop(ann);
    Stop(bob);
}

}  // namespace
