// Two copies of the shipped windowed program in a call, as two people would have them: each with
// its own settings, data and runtime folders and its own loopback address, a synthetic camera and
// WAV files for microphone and loudspeaker. Ann's copy calls Bob's when a bookmark file is handed
// to it by a second start; Bob's accepts her as a bookmarked caller. Typing and the push-to-talk
// key go through the copies' control sockets; what crosses is read from their windows, their
// pictures and Bob's loudspeaker file.
#include <gtest/gtest.h>

#include <QImage>
#include <QSet>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/config_home.h"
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

bool Eventually(const std::function<bool()>& pred, int ms) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(100)))
        if (pred()) return true;
    return pred();
}

// One person's copy of the program.
class Copy {
public:
    Copy(const std::string& nickname, int addressIndex, const std::string& soundIn, const std::string& soundOut) {
        fs::create_directories(dir_.File("config/Kelmar"));
        fs::create_directories(dir_.File("run"));
        fs::permissions(dir_.File("run"), fs::perms::owner_all, fs::perm_options::replace);
        // Settings as the copy had saved them: the address picked among the two, the chat window
        // open, a camera, push-to-talk with the microphone at unity gain and the loudspeaker at
        // unity volume.
        std::ofstream(dir_.File("config/Kelmar/Tessaly.conf"))
            << "[App]\nFirstTime=1\nnickname=" << nickname << "\n[Network]\nIPSelectIndex=" << addressIndex
            << "\n[Chat]\nChatOpen=1\n[DB]\nDBOpen=0\n[Video]\nCaptureSource=synthetic\n[Audio]\nSoundInput="
            << soundIn << "\nSoundOutput=" << soundOut
            << "\nAudioGainLevel=100\nAudioVolumeLevel=100\nAudioSquelchMode=0\nAudioSquelchLevel=0\n"
               "AudioMikeMute=0\nAudioSpeakerMute=0\nAudioPlaybackMethod=0\nAudioDuplexMode=0\nAudioCodecIndex=10280\n";
    }
    std::string Folder(const std::string& name) const { return dir_.File(name); }
    std::vector<std::string> Env() const {
        return {"XDG_DATA_HOME=" + dir_.File("data"), "XDG_RUNTIME_DIR=" + dir_.File("run"), "HOME=" + dir_.Path(),
                "TESSALY_SNAPSHOTS=" + dir_.File("shots"), "TESSALY_CONTROL=" + dir_.File("run/control")};
    }
    void Start(const std::vector<std::string>& args = {}) {
        program_ = std::make_unique<TestProgram>(dir_.File("config"), args, "", Env());
    }
    TestProgram& Program() { return *program_; }
    // A second start of the program with this copy's settings: it hands its command line over.
    int HandOver(const std::string& file) {
        TestProgram second(dir_.File("config"), {file}, "", Env());
        return second.Wait();
    }
    // Sends a command to the control socket; the answer's lines.
    std::vector<std::string> Control(const std::string& command) {
        std::vector<std::string> lines;
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string path = dir_.File("run/control");
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (fd >= 0) close(fd);
            return lines;
        }
        const std::string line = command + "\n";
        if (write(fd, line.data(), line.size()) == ssize_t(line.size())) {
            std::string got;
            char buf[4096];
            timeval tv{5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            while (got.size() < 4 || got.compare(got.size() - 4, 4, "end\n") != 0) {
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0) break;
                got.append(buf, size_t(n));
            }
            for (size_t at = 0, nl; (nl = got.find('\n', at)) != std::string::npos; at = nl + 1)
                if (got.compare(at, nl - at, "end") != 0) lines.push_back(got.substr(at, nl - at));
        }
        close(fd);
        return lines;
    }
    // The first line of "show" that starts with prefix, or "".
    std::string Shown(const std::string& prefix) {
        for (const std::string& l : Control("show"))
            if (l.rfind(prefix, 0) == 0) return l;
        return "";
    }
    // The pictures of one window saved during the call, in order.
    std::vector<std::string> CallPictures(const std::string& window) const {
        std::vector<std::string> out;
        for (int n = 1; fs::exists(dir_.File("shots/" + window + "-call-" + std::to_string(n) + ".png")); n++)
            out.push_back(dir_.File("shots/" + window + "-call-" + std::to_string(n) + ".png"));
        return out;
    }

private:
    TestScratch dir_;
    std::unique_ptr<TestProgram> program_;
};

int DistinctColours(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y++)
        for (int x = 0; x < image.width(); x++) colours.insert(image.pixel(x, y));
    return int(colours.size());
}

int PixelsChanged(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return a.width() * a.height();
    int n = 0;
    for (int y = 0; y < a.height(); y++)
        for (int x = 0; x < a.width(); x++) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

TEST(WindowedCall, TwoCopiesOfTheProgramCarryPictureSoundAndChatUntilOneCloses) {
    // The test's network: two addresses besides 127.0.0.1, Ann's the first and Bob's the second.
    ASSERT_EQ(std::system("ip addr add 127.0.0.2/8 dev lo && ip addr add 127.0.0.3/8 dev lo"), 0);
    TestScratch files;
    std::vector<int16_t> speech(4000, 0);  // half a second before the first word
    const std::vector<int16_t> said = Test_Speech(files);
    speech.insert(speech.end(), said.begin(), said.end());
    ASSERT_TRUE(Test_WriteWav(files.File("mic.wav"), speech));

    Copy ann("Ann", 0, "wav:" + files.File("mic.wav"), "null");
    Copy bob("Bob", 1, "null", "wav:" + files.File("loudspeaker.wav"));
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
    // The control socket is the user's alone.
    EXPECT_EQ(Test_FileMode(ann.Folder("run/control")) & 077, 0);

    // Opening Bob's bookmark file with the running copy places the call; Bob's copy takes it.
    ASSERT_EQ(ann.HandOver(files.File("Bob.tyb")), 0);
    ASSERT_TRUE(Eventually([&] { return ann.Shown("participant 127.0.0.3 connected") != ""; }, 30000))
        << ann.Program().Output();
    ASSERT_TRUE(Eventually([&] { return bob.Shown("participant 127.0.0.2 connected") != ""; }, 30000))
        << bob.Program().Output();

    // A chat line each way, shown in the other's chat window under the sender's name.
    ASSERT_FALSE(ann.Control("chat Hello Bob, can you see me?").empty());
    EXPECT_TRUE(Eventually([&] { return bob.Shown("chat Ann: Hello Bob, can you see me?") != ""; }, 15000))
        << bob.Shown("chat");
    ASSERT_FALSE(bob.Control("chat Yes, and hear you").empty());
    EXPECT_TRUE(Eventually([&] { return ann.Shown("chat Bob: Yes, and hear you") != ""; }, 15000)) << ann.Shown("chat");

    // Bob opens the network statistics, which show Ann's row, and types ShowLog into his local
    // window, which opens the debug output window.
    ASSERT_FALSE(bob.Control("command 32823").empty());
    EXPECT_TRUE(Eventually([&] { return bob.Shown("netstats Ann ") != ""; }, 15000)) << bob.Shown("window");
    ASSERT_FALSE(bob.Control("type ShowLog").empty());
    EXPECT_TRUE(Eventually([&] { return bob.Shown("window Debug Output") != ""; }, 5000)) << bob.Shown("window");

    // The clock runs.
    const std::string clock = bob.Shown("clock ");
    EXPECT_TRUE(Eventually([&] { return bob.Shown("clock ") != clock; }, 5000)) << clock;

    // Ann holds Ctrl while her microphone says the speech, as push-to-talk asks.
    ASSERT_FALSE(ann.Control("key ctrl down").empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(speech.size() / 8 + 500));
    ASSERT_FALSE(ann.Control("key ctrl up").empty());

    // Bob's window of Ann shows her moving picture: two of its pictures taken during the call are
    // not blank and differ (the rate, and so the frame rate, starts low and climbs).
    std::string still, moved;
    EXPECT_TRUE(Eventually([&] {
        for (const std::string& path : bob.CallPictures("window-ann")) {
            const QImage picture(QString::fromStdString(path));
            if (picture.isNull() || DistinctColours(picture) < 200) continue;
            if (still.empty()) still = path;
            else if (PixelsChanged(QImage(QString::fromStdString(still)), picture) > 2000) moved = path;
        }
        return !moved.empty();
    }, 20000)) << "first picture with a picture: " << still;

    // Closing Ann's copy ends the call at Bob's.
    ann.Program().Signal(SIGTERM);
    EXPECT_EQ(ann.Program().Wait(), 0) << ann.Program().Output();
    EXPECT_TRUE(Eventually([&] { return bob.Shown("participant 127.0.0.2 not-connected Disconnected") != ""; }, 20000))
        << bob.Shown("participant");
    EXPECT_NE(bob.Shown("netstats Ann "), "") << "the table keeps the rows of the call's route";
    bob.Program().Signal(SIGTERM);
    ASSERT_EQ(bob.Program().Wait(), 0) << bob.Program().Output();

    // Bob's loudspeaker played Ann's speech as alike to it as the codec alone leaves it.
    const std::vector<int16_t> heard = Test_ReadWav(files.File("loudspeaker.wav"));
    const long lag = Test_FindLag(speech, heard);
    ASSERT_GE(lag, 0) << "nothing like the speech was played";
    const double floor = Test_CompareSpeech(speech, Test_SpeechRoundTrip(speech), 0).similarity;
    const TestSpeechMatch match = Test_CompareSpeech(speech, heard, lag);
    EXPECT_GE(match.similarity, floor * 0.9) << "codec alone " << floor;
}

}  // namespace
