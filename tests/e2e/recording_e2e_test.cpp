// Recording and playback between headless peers whose camera is the synthetic test picture and
// whose microphone is a WAV file. A records while in a call; the file is read back field by field
// as the layout gives it; played back at A it shows the very pictures A coded (each checked against
// A's own reference decoders) and speaks the very speech frames A sent; played to the network it
// reaches B, and C behind B, in place of A's camera and microphone, and loops. A recording paused,
// cut short by its size limit or by a crash, and one whose 16-bit times wrap, each read and play as
// they must; a damaged file is refused and changes nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/config_home.h"
#include "tests/support/harness.h"
#include "tests/support/sound_files.h"
#include "tests/support/speech.h"
#include "tests/support/tyf_file.h"

namespace {

const char* const kA = "127.0.0.1";
const char* const kB = "127.0.0.2";
const char* const kC = "127.0.0.3";

bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }
long Num(const std::string& line, const std::string& key) {
    const std::string v = Test_Field(line, key);
    return v.empty() ? -1 : std::stol(v);
}


void Pump(PeerProcess& p, uint32_t ms) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); std::chrono::steady_clock::now() < end;)
        p.Pump(20);
}

// The comma-separated list of key=... in an answer.
std::vector<std::string> List(const std::string& line, const std::string& key) {
    std::vector<std::string> out;
    std::istringstream in(Test_Field(line, key));
    for (std::string item; std::getline(in, item, ',');)
        if (item != "-") out.push_back(item);
    return out;
}

// How many of part's items appear in whole, in order (a subsequence).
size_t InOrder(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    size_t i = 0;
    for (const std::string& w : whole)
        if (i < part.size() && part[i] == w) i++;
    return i;
}

size_t Within(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    const std::set<std::string> set(whole.begin(), whole.end());
    return size_t(std::count_if(part.begin(), part.end(), [&](const std::string& s) { return set.count(s) > 0; }));
}

class RecordingE2E : public ::testing::Test {
protected:
    void SetUp() override {
        system(("mkdir -p '" + home_.Path() + "/Kelmar'").c_str());
        std::ofstream(home_.SettingsFile()) << "[Network]\nSendBWCap=2000\nRecvBWCap=2000\n";
        ASSERT_TRUE(Test_WriteWav(dir_.File("mic.wav"), Test_Speech(dir_)));
    }
    std::vector<std::string> Args(bool quiet = true) const {
        std::vector<std::string> a = {"--video", "synthetic", "--audio-in", "wav:" + dir_.File("mic.wav")};
        if (quiet) a.push_back("--quiet");
        return a;
    }
    std::vector<std::string> Env(const char* who) const {
        return {home_.EnvEntry(), "XDG_DATA_HOME=" + dir_.File(std::string("data-") + who), "TMPDIR=" + dir_.Path()};
    }
    void Start(PeerProcess& p) {
        ASSERT_FALSE(p.WaitReady().empty());
        ASSERT_TRUE(Test_Until([&] { return Has(p.Command("video_state"), "state=running"); }, 5000)) << p.Command("video_state");
        ASSERT_EQ(p.Command("video_send_colour 0").rfind("ok video_send_colour", 0), 0u);
        ASSERT_EQ(p.Command("video_better 1"), "ok video_better 1");
    }
    // A records ms while it talks, types a chat line and a caption, then saves as path.
    void Record(PeerProcess& a, const std::string& path, uint32_t ms) {
        Test_AwaitAudioRoute(a);
        ASSERT_EQ(a.Command("audio_gain 100"), "ok audio_gain 100");
        ASSERT_EQ(a.Command("audio_talk 1"), "ok audio_talk 1");
        ASSERT_EQ(a.Command("speech_sent clear").rfind("ok speech_sent", 0), 0u);
        const std::string started = a.Command("record_start");
        ASSERT_EQ(Num(started, "recording"), 1) << started;
        Pump(a, ms / 2);
        ASSERT_EQ(a.Command("chat on the tape").rfind("ok chat", 0), 0u);
        ASSERT_EQ(a.Command("caption Recorded").rfind("ok caption", 0), 0u);
        Pump(a, ms / 2);
        ASSERT_EQ(Num(a.Command("record_stop " + path), "recording"), 0);
        const std::string saved = Test_WaitField(a, "record_state", "saved", path);
        ASSERT_EQ(Test_Field(saved, "saved"), path) << saved;
        EXPECT_EQ(Num(saved, "has"), 1) << saved;
        ASSERT_EQ(a.Command("audio_talk 0"), "ok audio_talk 0");
    }
    // A records ms of what it sends, with nothing said or typed, and saves as path.
    void RecordAsItIs(PeerProcess& a, const std::string& path, uint32_t ms) {
        ASSERT_EQ(Num(a.Command("record_start"), "recording"), 1);
        Pump(a, ms);
        ASSERT_EQ(Num(a.Command("record_stop " + path), "recording"), 0);
        ASSERT_EQ(Test_Field(Test_WaitField(a, "record_state", "saved", path), "saved"), path);
    }
    // Plays the file at p and waits until the playback has ended by itself.
    std::string PlayToTheEnd(PeerProcess& p, const std::string& command, uint32_t ms = 30000) {
        EXPECT_EQ(p.Command(command).rfind("ok ", 0), 0u);
        EXPECT_EQ(Num(Test_WaitField(p, "play_state", "delivering", "1", 10000), "delivering"), 1);
        return Test_WaitField(p, "play_state", "playing", "0", ms);
    }
    TestConfigHome home_;
    TestScratch dir_;
};

}  // namespace

// The recording of a call, read back as the layout gives it, then played back where it was made.
TEST_F(RecordingE2E, ARecordedCallHoldsTheLayoutAndPlaysBackThePicturesAndSpeechThatWereSent) {
    PeerProcess a(kA, Args(), Env("a"));
    PeerProcess b(kB, Args(), Env("b"));
    ASSERT_NO_FATAL_FAILURE(Start(a));
    ASSERT_NO_FATAL_FAILURE(Start(b));
    ASSERT_NO_FATAL_FAILURE(Test_Connect(a, b));
    const std::string path = dir_.File("call.tyf");
    ASSERT_NO_FATAL_FAILURE(Record(a, path, 4000));

    // ---- Field by field ----
    const std::vector<uint8_t> raw = Tyf_ReadBytes(path);
    ASSERT_GE(raw.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + 8), (std::vector<uint8_t>{3, 0, 0, 0, 127, 0, 0, 1}));
    const TyfFile f = Tyf_Parse(raw);
    ASSERT_TRUE(f.headerWhole);
    ASSERT_EQ(f.records.size(), 3u);
    const TyfRecord& version = f.records[0];
    const TyfRecord& user = f.records[1];
    EXPECT_EQ(version.type, 4);
    EXPECT_EQ(user.type, 1);
    EXPECT_EQ(f.records[2].type, 6);
    for (const TyfRecord& r : f.records) EXPECT_EQ(r.flag, 0);
    ASSERT_EQ(version.data.size(), 32u);
    ASSERT_EQ(user.data.size(), 48u);
    EXPECT_TRUE(f.records[2].data.empty());
    // The version block: block version 1, 0x14, then 2 in the top 4 bits and protocol 17, big-endian.
    EXPECT_EQ(version.data[0], 1);
    EXPECT_EQ(version.data[1], 0x14);
    EXPECT_EQ(version.data[2], 0x20);
    EXPECT_EQ(version.data[3], 0x11);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&version.data[4])), "Win 2.1b3");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&version.data[21])), "Web");
    // The user block: the name, a user ID of 0 (no directory), the address as it travels, the word
    // at 32 and the room (no room: 0), the last 8 bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&user.data[0])), "New User");
    EXPECT_EQ(std::vector<uint8_t>(user.data.begin() + 20, user.data.begin() + 28), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(std::vector<uint8_t>(user.data.begin() + 28, user.data.begin() + 32), (std::vector<uint8_t>{127, 0, 0, 1}));
    EXPECT_EQ(std::vector<uint8_t>(user.data.begin() + 32, user.data.end()), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(f.tail, 0u);

    // The entries: the local source's announcement first, then what it sent, in time order, each a
    // whole transport packet (a media datagram may hold several back to back) of stream 5001 from A.
    ASSERT_GT(f.entries.size(), 20u);
    const std::vector<uint8_t>& saa = f.entries[0].bytes;
    ASSERT_EQ(Tyf_Class(saa), 3);
    ASSERT_EQ(saa.size(), Tyf_PacketBytes(saa.data()));
    EXPECT_EQ(Tyf_Be16(&saa[2]), 5001);
    EXPECT_EQ(std::vector<uint8_t>(saa.begin() + 4, saa.begin() + 8), (std::vector<uint8_t>{127, 0, 0, 1}));
    EXPECT_EQ(std::vector<uint8_t>(saa.begin() + 16, saa.begin() + 22), (std::vector<uint8_t>{127, 0, 0, 1, 0xDD, 0xC0}));
    EXPECT_TRUE(saa[23] & 0x08);  // live
    EXPECT_LT(f.entries[0].time, 100);
    int video = 0, audio = 0, captions = 0, chat = 0;
    for (size_t i = 0; i < f.entries.size(); ++i) {
        const TyfEntry& e = f.entries[i];
        SCOPED_TRACE("entry " + std::to_string(i));
        ASSERT_LE(e.bytes.size(), 1400u);
        if (i) {
            EXPECT_GE(e.time, f.entries[i - 1].time);
        }
        const int cls = Tyf_Class(e.bytes);
        ASSERT_TRUE(cls == 1 || cls == 2 || cls == 3) << cls;
        if (cls != 1) {
            EXPECT_EQ(e.bytes.size(), Tyf_PacketBytes(e.bytes.data()));
            if (cls == 2 && (e.bytes[12] & 15) == 0 && e.bytes.size() > 21 &&
                std::string(reinterpret_cast<const char*>(&e.bytes[21]), e.bytes[20]) == "on the tape")
                chat++;
            continue;
        }
        size_t at = 0;
        while (at < e.bytes.size()) {
            const uint8_t* p = &e.bytes[at];
            ASSERT_GE(e.bytes.size() - at, 16u);
            const size_t n = Tyf_PacketBytes(p);
            ASSERT_GE(n, 16u);
            ASSERT_LE(at + n, e.bytes.size());
            EXPECT_EQ((Tyf_Be16(p) >> 9) & 31, 1);
            EXPECT_EQ(Tyf_Be16(p + 2), 5001);
            EXPECT_EQ(p[4], 127);
            const uint16_t subtype = Tyf_Be16(p + 16);
            if (subtype >= 0x2000 && subtype <= 0x3FFF) audio++;
            else if (subtype >= 4096 && subtype <= 4099) captions++;
            else if (subtype >= 4) video++;
            at += n;
        }
    }
    EXPECT_GT(video, 10);
    EXPECT_GT(audio, 20);
    EXPECT_GE(captions, 1);
    EXPECT_EQ(chat, 1);

    // ---- Played back at A ----
    const std::string played = PlayToTheEnd(a, std::string("play ") + path);
    EXPECT_EQ(Num(played, "delivered"), long(f.entries.size())) << played;
    EXPECT_EQ(Num(played, "jumps"), 0) << played;
    // Every picture shown is the one A's own reference decoders made of what A coded then (the
    // references are kept by capture time modulo 512 ticks: a few were taken by later pictures).
    const std::string frames = a.Command(std::string("video_frames ") + kA + " clear");
    EXPECT_GT(Num(frames, "n"), 10) << frames;
    EXPECT_GE(Num(frames, "checked") * 10, Num(frames, "n") * 9) << frames;
    EXPECT_EQ(Num(frames, "matched"), Num(frames, "checked")) << frames;
    // The speech frames heard are those sent while the recording ran, in their order.
    const std::vector<std::string> sent = List(a.Command("speech_sent"), "d");
    const std::vector<std::string> heard = List(a.Command(std::string("speech_heard ") + kA + " clear"), "d");
    EXPECT_GT(heard.size(), 20u);
    EXPECT_EQ(InOrder(heard, sent), heard.size());
    EXPECT_GE(heard.size() * 10, sent.size() * 9) << heard.size() << " of " << sent.size();
    // The chat line and the caption come as the recorded peer's.
    EXPECT_FALSE(a.WaitFor(std::string("event chat ") + kA + " on the tape", 5000).empty());
    EXPECT_FALSE(a.WaitFor(std::string("event caption ") + kA + " Recorded", 5000).empty());

    // ---- The same recording with its 16-bit times wrapping past 65535 halfway ----
    TyfFile wrapped = f;
    const uint16_t shift = uint16_t(65536 - f.entries[f.entries.size() / 2].time);
    for (TyfEntry& e : wrapped.entries) e.time = uint16_t(e.time + shift);
    ASSERT_TRUE(Tyf_Save(dir_.File("wrapped.tyf"), Tyf_Bytes(wrapped)));
    const auto begun = std::chrono::steady_clock::now();
    const std::string wrapPlayed = PlayToTheEnd(a, std::string("play ") + dir_.File("wrapped.tyf"));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begun);
    EXPECT_EQ(Num(wrapPlayed, "playing"), 0) << wrapPlayed;
    EXPECT_EQ(Num(wrapPlayed, "jumps"), 1) << wrapPlayed;
    EXPECT_EQ(Num(wrapPlayed, "delivered"), long(f.entries.size())) << wrapPlayed;
    EXPECT_LT(seconds.count(), 25);  // at the recorded pace, not 655 seconds late
    const std::string wrapFrames = a.Command(std::string("video_frames ") + kA);
    EXPECT_EQ(Test_Field(wrapFrames, "frames"), Test_Field(frames, "frames"));
    EXPECT_EQ(a.Quit(), 0);
    EXPECT_EQ(b.Quit(), 0);
}

// Played to the network, the recording takes the place of A's camera and microphone: B, and C
// behind B, see the pictures A's playback decodes and hear the recorded speech frames, while A's
// live speech stays unheard; the file loops. Replaying it keeps network play; another file opened
// plays locally.
TEST_F(RecordingE2E, PlayedToTheNetworkTheRecordingReachesThePeersAndARelayedThirdAndLoops) {
    PeerProcess a(kA, Args(), Env("a"));
    PeerProcess b(kB, Args(), Env("b"));
    PeerProcess c(kC, Args(), Env("c"));
    ASSERT_NO_FATAL_FAILURE(Start(a));
    ASSERT_NO_FATAL_FAILURE(Start(b));
    ASSERT_NO_FATAL_FAILURE(Start(c));
    ASSERT_NO_FATAL_FAILURE(Test_Connect(a, b));
    const std::string path = dir_.File("net.tyf");
    ASSERT_NO_FATAL_FAILURE(Record(a, path, 3000));
    const std::vector<std::string> recorded = List(a.Command("speech_sent"), "d");
    ASSERT_GT(recorded.size(), 10u);

    ASSERT_NO_FATAL_FAILURE(Test_Connect(b, c));
    ASSERT_TRUE(Has(c.Command(std::string("media_via ") + kA + " " + kB), "ok"));
    ASSERT_NO_FATAL_FAILURE(Test_Connect(c, a));

    // A's camera goes: every moving picture the others get from A now is the recording's.
    ASSERT_EQ(a.Command("capture_source none"), "ok capture_source none");
    // A speaks live all the while: none of it may reach the others.
    ASSERT_EQ(a.Command("audio_talk 1"), "ok audio_talk 1");
    ASSERT_EQ(a.Command(std::string("play ") + path + " network"), "ok play");
    ASSERT_EQ(Num(Test_WaitField(a, "play_state", "delivering", "1"), "network"), 1);
    // Once the relayed pictures flow, what came before is let go.
    for (PeerProcess* r : {&b, &c}) {
        ASSERT_TRUE(Test_Until([&] { return Num(r->Command(std::string("video_frames ") + kA), "n") > 3; }, 15000));
        r->Command(std::string("video_frames ") + kA + " clear");
        r->Command(std::string("speech_heard ") + kA + " clear");
    }
    // Through the end of the file and into its second round, and until both have pictures enough.
    ASSERT_TRUE(Test_Until([&] { return Num(a.Command("play_state"), "loops") >= 1; }, 20000)) << a.Command("play_state");
    for (PeerProcess* r : {&b, &c})
        EXPECT_TRUE(Test_Until([&] { return Num(r->Command(std::string("video_frames ") + kA), "n") > 30; }, 20000));
    for (PeerProcess* r : {&b, &c}) {
        SCOPED_TRACE(r->Ip());
        // The pictures are those A coded of the playback's pictures (as A's reference decoders have
        // them, kept for the last 512 ticks; a picture a rate-limited relay let go leaves a block or
        // two behind until the refresh schedule brings them round), and they move as the recording does.
        const std::string line = r->Command(std::string("video_frames ") + kA);
        struct Shown {
            long time;
            std::string way, hash;
        };
        std::vector<Shown> shown;
        for (const std::string& one : List(line, "frames")) {
            const size_t at = one.find(':'), last = one.rfind(':');
            shown.push_back({std::stol(one.substr(0, at)), one.substr(at + 1, last - at - 1), one.substr(last + 1)});
        }
        ASSERT_FALSE(shown.empty()) << line;
        std::set<std::string> distinct;
        size_t checked = 0, same = 0;
        for (const Shown& f : shown) {
            distinct.insert(f.hash);
            if (uint16_t(shown.back().time - f.time) > 480) continue;
            std::string way = f.way;
            std::replace(way.begin(), way.end(), ':', ' ');
            checked++;
            same += Test_Field(a.Command("video_ref " + std::to_string(f.time) + " " + way), "hash") == f.hash;
        }
        EXPECT_GT(checked, 10u) << line;
        if (r == &b)
            EXPECT_GE(same * 10, checked * 9) << line;
        else  // C's share is held to the rate B forwards at, which starts low
            EXPECT_GE(same, 10u) << line;
        EXPECT_GT(distinct.size(), 10u) << line;
        const std::vector<std::string> heard = List(r->Command(std::string("speech_heard ") + kA), "d");
        EXPECT_GT(heard.size(), 10u);
        EXPECT_EQ(Within(heard, recorded), heard.size());
    }
    // C's share comes through B: A sends its stream to B alone.
    EXPECT_TRUE(Has(a.Command(std::string("route ") + kA), "count=1")) << a.Command(std::string("route ") + kA);

    // Stopped and replayed from its window: still to the network. Another file opened: locally.
    ASSERT_EQ(a.Command("audio_talk 0"), "ok audio_talk 0");
    ASSERT_EQ(a.Command("play_stop"), "ok play_stop");
    EXPECT_EQ(Num(a.Command("play_state"), "playing"), 0);
    ASSERT_EQ(a.Command("play_replay"), "ok play_replay");
    EXPECT_EQ(Num(Test_WaitField(a, "play_state", "playing", "1"), "network"), 1);
    ASSERT_TRUE(Tyf_Save(dir_.File("copy.tyf"), Tyf_ReadBytes(path)));
    ASSERT_EQ(a.Command("play_open " + dir_.File("copy.tyf")), "ok play_open");
    const std::string local = Test_WaitField(a, "play_state", "playing", "1");
    EXPECT_EQ(Num(local, "network"), 0) << local;
    EXPECT_EQ(a.Quit(), 0);
    EXPECT_EQ(b.Quit(), 0);
    EXPECT_EQ(c.Quit(), 0);
}

// A pause leaves no time in the recording: the elapsed seconds and the entries' times go on where
// they stood, and a recording stopped while paused keeps the time it had at the pause.
TEST_F(RecordingE2E, APauseLeavesNoTimeInTheRecording) {
    PeerProcess a(kA, Args(), Env("a"));
    ASSERT_NO_FATAL_FAILURE(Start(a));
    ASSERT_EQ(Num(a.Command("record_start"), "recording"), 1);
    Pump(a, 1500);
    ASSERT_EQ(Num(a.Command("record_pause 1"), "paused"), 1);
    const long atPause = Num(a.Command("record_state"), "elapsed");
    ASSERT_EQ(a.Command("clock_step 10000"), "ok clock_step 10000");
    Pump(a, 500);
    EXPECT_EQ(Num(a.Command("record_state"), "elapsed"), atPause);
    ASSERT_EQ(Num(a.Command("record_pause 0"), "paused"), 0);
    Pump(a, 1500);
    ASSERT_EQ(a.Command("clock_step 10000"), "ok clock_step 10000");
    Pump(a, 500);
    ASSERT_EQ(Num(a.Command("record_pause 1"), "paused"), 1);
    const long second = Num(a.Command("record_state"), "elapsed");
    // The step taken while recording counts, the one taken paused does not.
    EXPECT_GE(second, 13);
    EXPECT_LE(second, 20);
    ASSERT_EQ(a.Command("clock_step 10000"), "ok clock_step 10000");
    const std::string path = dir_.File("paused.tyf");
    ASSERT_EQ(Num(a.Command("record_stop " + path), "elapsed"), second);
    ASSERT_EQ(Test_Field(Test_WaitField(a, "record_state", "saved", path), "saved"), path);
    const TyfFile f = Tyf_Load(path);
    ASSERT_GT(f.entries.size(), 10u);
    // The first stretch and the second follow each other: no pause of 10 s between entries.
    int gaps = 0;
    for (size_t i = 1; i < f.entries.size(); ++i) gaps += f.entries[i].time - f.entries[i - 1].time >= 500;
    EXPECT_EQ(gaps, 1);  // the step taken while recording
    EXPECT_LT(f.entries.back().time, 1000 + 400);
    EXPECT_EQ(a.Quit(), 0);
}

// With a size of 1 KB the recording stops by itself at the first packet that would take the file
// over 1024 bytes, and what was written is saved whole.
TEST_F(RecordingE2E, TheSizeLimitStopsTheRecordingAndSavesWhatFits) {
    PeerProcess a(kA, Args(), Env("a"));
    ASSERT_NO_FATAL_FAILURE(Start(a));
    ASSERT_EQ(a.Command("record_size 1"), "ok record_size 1");
    const std::string path = dir_.File("small.tyf");
    ASSERT_EQ(Num(a.Command("record_start " + path), "recording"), 1);
    const std::string saved = Test_WaitField(a, "record_state", "saved", path);
    ASSERT_EQ(Test_Field(saved, "saved"), path) << saved;
    EXPECT_EQ(Num(saved, "recording"), 0);
    const std::vector<uint8_t> raw = Tyf_ReadBytes(path);
    EXPECT_LE(raw.size(), 1024u);
    EXPECT_EQ(long(raw.size()), Num(saved, "bytes"));
    const TyfFile f = Tyf_Parse(raw);
    EXPECT_TRUE(f.headerWhole);
    EXPECT_EQ(f.tail, 0u);
    ASSERT_GE(f.entries.size(), 1u);
    EXPECT_EQ(Tyf_Class(f.entries[0].bytes), 3);
    EXPECT_EQ(a.Quit(), 0);
}

// A copy killed while recording leaves its temporary file readable to its last whole entry; an
// entry cut short at the end is where playback ends.
TEST_F(RecordingE2E, ARecordingCutShortByACrashPlaysToItsLastWholeEntry) {
    std::string temp;
    {
        PeerProcess a(kA, Args(), Env("a"));
        ASSERT_NO_FATAL_FAILURE(Start(a));
        temp = Test_Field(a.Command("record_start"), "temp");
        ASSERT_FALSE(temp.empty());
        Pump(a, 2000);
        a.Send("record_crash");
        EXPECT_EQ(a.Quit(), 9);
    }
    std::vector<uint8_t> raw = Tyf_ReadBytes(temp);
    const TyfFile whole = Tyf_Parse(raw);
    ASSERT_TRUE(whole.headerWhole);
    EXPECT_EQ(whole.tail, 0u);
    ASSERT_GT(whole.entries.size(), 5u);
    raw.resize(raw.size() - 3);  // the last entry cut short
    const std::string cut = dir_.File("cut.tyf");
    ASSERT_TRUE(Tyf_Save(cut, raw));

    PeerProcess b(kB, Args(), Env("b"));
    ASSERT_NO_FATAL_FAILURE(Start(b));
    const std::string played = PlayToTheEnd(b, "play_open " + cut);
    EXPECT_EQ(Num(played, "delivered"), long(whole.entries.size() - 1)) << played;
    EXPECT_EQ(b.Quit(), 0);
}

// A damaged file is refused with a message and changes nothing: the playback under way goes on
// and no connection is added.
TEST_F(RecordingE2E, ADamagedFileIsRefusedWithAMessageAndChangesNothing) {
    PeerProcess a(kA, Args(false), Env("a"));
    ASSERT_NO_FATAL_FAILURE(Start(a));
    const std::string path = dir_.File("good.tyf");
    ASSERT_NO_FATAL_FAILURE(RecordAsItIs(a, path, 3000));
    const TyfFile good = Tyf_Load(path);
    ASSERT_GT(good.entries.size(), 3u);

    TyfFile version2 = good, noEnd = good, noAnnouncement = good, longFirst = good;
    version2.version = 2;
    noEnd.records.pop_back();
    noEnd.entries.clear();
    noAnnouncement.entries.erase(noAnnouncement.entries.begin());
    while (!noAnnouncement.entries.empty() && Tyf_Class(noAnnouncement.entries[0].bytes) == 3)
        noAnnouncement.entries.erase(noAnnouncement.entries.begin());
    longFirst.entries[0].bytes.resize(1401);
    const std::vector<std::pair<const char*, TyfFile>> damaged = {
        {"version", version2}, {"end", noEnd}, {"announcement", noAnnouncement}, {"long", longFirst}};

    ASSERT_EQ(a.Command("play " + path), "ok play");
    ASSERT_EQ(Num(Test_WaitField(a, "play_state", "delivering", "1"), "playing"), 1);
    const std::string calls = a.Command("calls");
    for (const auto& [name, file] : damaged) {
        SCOPED_TRACE(name);
        const std::string bad = dir_.File(std::string(name) + ".tyf");
        ASSERT_TRUE(Tyf_Save(bad, Tyf_Bytes(file)));
        const long before = Num(a.Command("play_state"), "delivered");
        ASSERT_EQ(a.Command("play_open " + bad), "ok play_open");
        EXPECT_FALSE(a.WaitFor("log: [message box] The recording " + bad + " cannot be played: ", 2000).empty());
        EXPECT_EQ(a.Command("calls"), calls);
        const std::string state = a.Command("play_state");
        EXPECT_EQ(Num(state, "playing"), 1) << state;
        EXPECT_TRUE(Test_Until([&] { return Num(a.Command("play_state"), "delivered") > before; }, 3000));
    }
    // Its window closed, the playback goes, its connection record with it.
    ASSERT_EQ(a.Command("play_close"), "ok play_close");
    EXPECT_EQ(Num(a.Command("play_state"), "playing"), 0);
    EXPECT_EQ(a.Command("calls"), "ok calls 0 participants 0");
    EXPECT_EQ(a.Quit(), 0);
}

// A name that cannot be made keeps the recording where it was made, says where, and leaves it to
// replay, also after a restart; a cancelled save discards it.
TEST_F(RecordingE2E, ASaveThatCannotBeMadeKeepsTheRecordingAndSaysWhere) {
    PeerProcess a(kA, Args(false), Env("a"));
    ASSERT_NO_FATAL_FAILURE(Start(a));
    const std::string temp = Test_Field(a.Command("record_start"), "temp");
    Pump(a, 1000);
    const std::string bad = dir_.File("missing/Talk.tyf");
    ASSERT_EQ(Num(a.Command("record_stop " + bad), "recording"), 0);
    const std::string path = temp + ".tyf";
    const std::string kept = Test_WaitField(a, "record_state", "saved", path);
    EXPECT_EQ(Test_Field(kept, "saved"), path) << kept;
    const std::string message = a.WaitFor("log: [message box] The recording could not be saved as " + bad + ".", 5000);
    EXPECT_TRUE(Has(message, "It has been kept in " + path + ".")) << message;
    EXPECT_TRUE(Tyf_Load(path).headerWhole);
    ASSERT_EQ(a.Command("play_last"), "ok play_last");
    EXPECT_EQ(Num(Test_WaitField(a, "play_state", "playing", "1"), "playing"), 1);

    const std::string second = Test_Field(a.Command("record_start"), "temp");
    ASSERT_NE(second, temp);
    Pump(a, 500);
    ASSERT_EQ(Num(a.Command("record_stop cancel"), "recording"), 0);
    EXPECT_TRUE(Test_Until([&] { return Num(a.Command("record_state"), "saving") == 0 && !std::ifstream(second); }, 5000));
    EXPECT_EQ(Test_Field(a.Command("record_state"), "saved"), path);  // the replay is still the kept one
    EXPECT_EQ(a.Quit(), 0);

    PeerProcess again(kA, Args(), Env("a"));
    ASSERT_FALSE(again.WaitReady().empty());
    EXPECT_TRUE(Tyf_Load(path).headerWhole) << "a start keeps what the user was told is kept";
    EXPECT_EQ(again.Quit(), 0);
}

// What a copy killed while recording left in the temporary folder is gone after the next start;
// the recording that another copy is making there meanwhile is kept, and saved when it stops.
TEST_F(RecordingE2E, ARecordingLeftByAKilledCopyIsRemovedAtTheNextStartButALiveOneIsKept) {
    std::string killed;
    {
        PeerProcess a(kA, Args(), Env("a"));
        ASSERT_NO_FATAL_FAILURE(Start(a));
        killed = Test_Field(a.Command("record_start"), "temp");
        ASSERT_TRUE(Test_Until([&] { return Tyf_Load(killed).headerWhole; }, 5000));
        a.Send("record_crash");
        EXPECT_EQ(a.Quit(), 9);
    }
    PeerProcess b(kB, Args(), Env("b"));
    ASSERT_NO_FATAL_FAILURE(Start(b));
    const std::string live = Test_Field(b.Command("record_start"), "temp");
    ASSERT_TRUE(Test_Until([&] { return Tyf_Load(live).headerWhole; }, 5000));

    PeerProcess c(kC, Args(), Env("c"));
    ASSERT_FALSE(c.WaitReady().empty());
    EXPECT_FALSE(std::ifstream(killed)) << killed;
    EXPECT_TRUE(Tyf_Load(live).headerWhole) << live;
    const std::string path = dir_.File("live.tyf");
    ASSERT_EQ(Num(b.Command("record_stop " + path), "recording"), 0);
    EXPECT_EQ(Test_Field(Test_WaitField(b, "record_state", "saved", path), "saved"), path);
    EXPECT_TRUE(Tyf_Load(path).headerWhole);
    EXPECT_EQ(b.Quit(), 0);
    EXPECT_EQ(c.Quit(), 0);
}

// A file of a real header and announcement followed by a million entries that are not played
// (empty ones) is read a little at a time: the copy playing it answers while it is part read.
TEST_F(RecordingE2E, AFileFullOfEntriesThatAreNotPlayedKeepsTheLoopAnswering) {
    PeerProcess a(kA, Args(), Env("a"));
    ASSERT_NO_FATAL_FAILURE(Start(a));
    const std::string path = dir_.File("real.tyf");
    ASSERT_NO_FATAL_FAILURE(RecordAsItIs(a, path, 500));
    TyfFile f = Tyf_Load(path);
    ASSERT_FALSE(f.entries.empty());
    ASSERT_EQ(Tyf_Class(f.entries[0].bytes), 3);
    constexpr long kEmpty = 1000000;
    f.entries.resize(1);
    f.entries.resize(1 + kEmpty, TyfEntry{f.entries[0].time, {}});
    const std::string empty = dir_.File("empty.tyf");
    ASSERT_TRUE(Tyf_Save(empty, Tyf_Bytes(f)));

    ASSERT_EQ(a.Command("play_open " + empty), "ok play_open");
    long skipped = 0;
    EXPECT_TRUE(Test_Until([&] {
        const std::string s = a.Command("play_state");
        skipped = Num(s, "skipped");
        return Num(s, "delivering") == 1 && skipped > 0 && Num(s, "read") < 1 + kEmpty;
    }, 20000)) << a.Command("play_state");
    EXPECT_TRUE(Test_Until([&] { return Num(a.Command("play_state"), "skipped") > skipped; }, 20000));
    ASSERT_EQ(a.Command("play_stop"), "ok play_stop");
    EXPECT_EQ(a.Quit(), 0);
}
