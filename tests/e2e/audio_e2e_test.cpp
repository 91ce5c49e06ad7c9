// Speech between two headless peers: A's microphone is a speech WAV file; B decodes what arrives
// and plays it through its playout into a WAV loudspeaker.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/config_home.h"
#include "tests/support/harness.h"
#include "tests/support/sound_files.h"
#include "tests/support/speech.h"

namespace {

const char* const kA = "127.0.0.1";
const char* const kB = "127.0.0.2";

std::string S(const char* a, const std::string& b) { return std::string(a) + b; }
bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

long Field(const std::string& line, const std::string& name) {
    const size_t at = line.find(" " + name + " ");
    return at == std::string::npos ? -1 : std::stol(line.substr(at + name.size() + 2), nullptr, 0);
}

// The matching of a window may put a word's first block or two just off the played speech; a
// frame left uncovered would leave six blocks of zeros.
constexpr int kOnsetSlackMs = 20;

}  // namespace

TEST(AudioE2E, SpeechFromAWavMicrophoneArrivesCodedAndDecodesAtTheOtherPeer) {
    TestScratch dir;
    const std::vector<int16_t> speech = Test_Speech(dir);
    ASSERT_TRUE(Test_WriteWav(dir.File("mic.wav"), speech));
    TestConfigHome home;
    PeerProcess a(kA, {"--quiet", "--audio-in", "wav:" + dir.File("mic.wav")}, {home.EnvEntry()});
    PeerProcess b(kB, {"--quiet"}, {home.EnvEntry()});
    ASSERT_FALSE(a.WaitReady().empty());
    ASSERT_FALSE(b.WaitReady().empty());
    ASSERT_EQ(a.Command(S("call ", kB)), S("ok call ", kB));
    ASSERT_FALSE(b.WaitNth("event asked").empty());
    ASSERT_EQ(b.Command(S("answer ", kA) + " accept"), S("ok answer ", kA) + " accept");
    ASSERT_FALSE(a.WaitNth("event connected").empty());
    const std::string local = Test_AwaitAudioRoute(a);
    ASSERT_TRUE(Field(local, "requested") & 0x100) << local;

    ASSERT_EQ(a.Command("audio_gain 100"), "ok audio_gain 100");
    ASSERT_EQ(a.Command("audio_talk 1"), "ok audio_talk 1");
    const auto talkMs = static_cast<uint32_t>(speech.size() / 8) + 300;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(talkMs);
         std::chrono::steady_clock::now() < end;)
        a.Pump(20);
    const std::string capture = a.Command("audio_capture");
    EXPECT_TRUE(Has(capture, "open 1") && Has(capture, "sending 1")) << capture;
    ASSERT_EQ(a.Command("audio_talk 0"), "ok audio_talk 0");
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
         std::chrono::steady_clock::now() < end;)
        b.Pump(20);

    ASSERT_EQ(b.Command("audio_heard save " + dir.File("heard.wav")), "ok audio_heard 1");
    const auto lines = b.Lines("heard ");
    ASSERT_EQ(lines.size(), 1u);
    const std::string& heard = lines[0];
    // Peers of this version send the time-stamped speech code; each stamp at least a frame on.
    const long frames = Field(heard, "decoded");
    EXPECT_GE(frames, static_cast<long>(speech.size() / 480) - 3) << heard;
    EXPECT_EQ(Field(heard, "refused"), 0) << heard;
    EXPECT_EQ(Field(heard, "markers"), 1) << heard;
    EXPECT_EQ(Field(heard, "stamp_back"), 0) << heard;
    EXPECT_EQ(Field(heard, "stamp_steps"), frames - 1) << heard;
    EXPECT_TRUE(Has(heard, "0x202c:")) << heard;
    EXPECT_FALSE(Has(heard, "0x2028:")) << heard;

    // B decoded A's speech coded once by the codec. A fresh route admits audio only once its bucket
    // has filled, so the first few frames may be missing; B's decoder history then differs for a few
    // frames, after which its samples are exactly those of the codec's own round trip.
    const std::string after = a.Command("audio_capture");
    const long lost = Field(after, "sent") - 1 - frames;  // the end marker is counted in sent
    ASSERT_GE(lost, 0) << after << "; " << heard;
    ASSERT_LE(lost, 10) << after << "; " << heard;
    const std::vector<int16_t> got = Test_ReadWav(dir.File("heard.wav"));
    const std::vector<int16_t> ref = Test_SpeechRoundTrip(speech);
    size_t same = 0, compared = 0;
    for (size_t i = 480 * 10; i + lost * 480 < ref.size() && i < got.size(); i++, compared++)
        same += ref[i + lost * 480] == got[i];
    EXPECT_GT(compared, 480u * 50);
    EXPECT_GT(same, compared * 95 / 100) << "lost " << lost;
    EXPECT_EQ(a.Quit(), 0);
    EXPECT_EQ(b.Quit(), 0);
}

// The speech codec's own round trip sets the floor: B's loudspeaker plays A's speech as alike to
// what A said as the codec alone leaves it, and sample for sample what the codec gives.
TEST(AudioE2E, SpeechFromOnePeersMicrophoneIsPlayedAtTheOthersLoudspeakerAsTheCodecLeavesIt) {
    const TestConversation c = Test_Converse(0);
    if (c.skipped) GTEST_SKIP() << c.failed;
    ASSERT_EQ(c.failed, "");
    const std::vector<int16_t> coded = Test_SpeechRoundTrip(c.speech);
    const double floor = Test_CompareSpeech(c.speech, coded, 0).similarity;
    const long lag = c.lag;
    ASSERT_GE(lag, 0) << "nothing like the speech was played";
    const TestSpeechMatch toSpeech = Test_CompareSpeech(c.speech, c.heard, lag);
    const TestSpeechMatch toCoded = Test_CompareSpeech(coded, c.heard, lag);
    // A second of silence went first, so frames a fresh route lets go differ in nothing heard. A
    // loaded machine may deliver a frame late, which is then repeated once and the delay grows.
    EXPECT_GE(toSpeech.similarity, floor * 0.9) << "codec alone " << floor << ", lost " << c.lost;
    EXPECT_GE(toCoded.similarity, 0.85) << "lost " << c.lost;
    EXPECT_LE(toSpeech.longestGapMs, kOnsetSlackMs) << "lost " << c.lost;
}

// A peer's vocoder frames (0x2018) are heard. Capture never sends them, so A's are made by a test
// talker with A's vocoder; B decodes them with a state of its own for A, and its loudspeaker plays
// A's speech as alike to what A said as the vocoder's own round trip leaves it, and sample for
// sample that round trip. The vocoder keeps a frame's spectrum, not its waveform, so the floor is
// low; a frame that starts speech after silence plays silence first, so gaps are held to the round
// trip's own.
TEST(AudioE2E, VocoderFramesFromAPeerArePlayedAsTheVocoderLeavesThem) {
    const TestConversation c = Test_Converse(0, "", true);
    if (c.skipped) GTEST_SKIP() << c.failed;
    ASSERT_EQ(c.failed, "");
    const std::vector<int16_t> coded = Test_VocoderRoundTrip(c.speech);
    const TestSpeechMatch floor = Test_CompareSpeech(c.speech, coded, 0);
    const long lag = Test_FindLag(coded, c.heard);
    ASSERT_GE(lag, 0) << "nothing like the speech was played";
    EXPECT_GE(c.decoded, static_cast<long>(c.speech.size() / 160) - 10) << "lost " << c.lost;
    const TestSpeechMatch toSpeech = Test_CompareSpeech(c.speech, c.heard, lag);
    const TestSpeechMatch toCoded = Test_CompareSpeech(coded, c.heard, lag);
    EXPECT_GE(toSpeech.similarity, floor.similarity * 0.9) << "vocoder alone " << floor.similarity;
    EXPECT_GE(toCoded.similarity, 0.85) << "lost " << c.lost;
    EXPECT_LE(toSpeech.longestGapMs, floor.longestGapMs + kOnsetSlackMs) << "lost " << c.lost;
}

// With 5 in 100 datagrams dropped, lost frames are bridged by repeating the one before: the speech
// plays on without a silent stretch, less alike where frames were repeated.
TEST(AudioE2E, SpeechOverALossyPathPlaysOnWithoutGapsWhereFramesWereLost) {
    const TestConversation c = Test_Converse(5);
    if (c.skipped) GTEST_SKIP() << c.failed;
    ASSERT_EQ(c.failed, "");
    const double floor = Test_CompareSpeech(c.speech, Test_SpeechRoundTrip(c.speech), 0).similarity;
    const long lag = c.lag;
    ASSERT_GE(lag, 0) << "nothing like the speech was played";
    const TestSpeechMatch m = Test_CompareSpeech(c.speech, c.heard, lag);
    EXPECT_GE(c.lost, 1) << "nothing was lost on the way";
    EXPECT_GE(m.similarity, floor * 0.6) << "codec alone " << floor << ", lost " << c.lost;
    // A lost frame is bridged at full level, then at half, a quarter...: five lost in a row still
    // leave no block of zeros. The first frame of a talk spurt has nothing before it to repeat, so
    // its loss leaves one frame (60 ms) unheard. Longer outages (a loaded machine) fade to silence
    // as designed.
    EXPECT_LE(m.longestGapMs, kOnsetSlackMs + 60 + std::max(0L, c.lossRun - 5) * 60)
        << "lost " << c.lost << ", " << c.lossRun << " in a row";
}

// Through the sound device layer's PortAudio backend, on ALSA's null device where this machine has
// no sound card: the device thread hands every fragment back and playout drains.
TEST(AudioE2E, SpeechIsPlayedOutThroughPortAudio) {
    TestAlsaNullHome alsa;
    const TestConversation c = Test_Converse(0, "portaudio");
    if (c.skipped) GTEST_SKIP() << c.failed;
    ASSERT_EQ(c.failed, "");
    EXPECT_TRUE(c.loudspeakerOpen);
    EXPECT_GE(c.decoded, static_cast<long>(c.speech.size() / 480) - 10);
}
