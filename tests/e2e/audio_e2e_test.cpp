// Speech between two headless peers: A's microphone is a speech WAV file, B decodes what arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/audio_codec.h"
#include "tests/support/config_home.h"
#include "tests/support/harness.h"
#include "tests/support/sound_files.h"

namespace {

const char* const kA = "127.0.0.1";
const char* const kB = "127.0.0.2";

std::string S(const char* a, const std::string& b) { return std::string(a) + b; }
bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

long Field(const std::string& line, const std::string& name) {
    const size_t at = line.find(" " + name + " ");
    return at == std::string::npos ? -1 : std::stol(line.substr(at + name.size() + 2), nullptr, 0);
}

// Speech from the synthesiser at 8000 Hz, or the speech-like test signal where it is missing.
std::vector<int16_t> SpeechSample(const TestScratch& dir) {
    const std::string raw = dir.File("tts.wav"), out = dir.File("speech.wav");
    const std::string cmd = "espeak-ng -s 150 -w " + raw +
                            " 'The quick brown fox jumps over the lazy dog, and then it runs away.' >/dev/null 2>&1 && "
                            "sox " + raw + " -r 8000 -c 1 -b 16 " + out + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) {
        std::vector<int16_t> s = Test_ReadWav(out);
        if (s.size() > 8000) return s;
    }
    return Test_SpeechLike(8000 * 3);
}

// The file coded and decoded once by this process's own codec, frame after frame.
std::vector<int16_t> RoundTrip(const std::vector<int16_t>& in) {
    av_AU_Speech_Load();
    av_AU_Codec_Select(av_AU_kSpeech);
    av_AU_Decoder d;
    std::vector<int16_t> out;
    for (size_t f = 0; f + 480 <= in.size(); f += 480) {
        uint8_t payload[64];
        uint32_t n = 960;
        int16_t pcm[800];
        uint32_t m = 0;
        if (!av_AU_Codec_Encode(in.data() + f, payload, &n, sizeof payload) ||
            !av_AU_Codec_Decode(av_AU_kSpeech, payload, n, pcm, &m, &d))
            break;
        out.insert(out.end(), pcm, pcm + 480);
    }
    av_AU_Decoder_Release(&d);
    return out;
}

}  // namespace

TEST(AudioE2E, SpeechFromAWavMicrophoneArrivesCodedAndDecodesAtTheOtherPeer) {
    TestScratch dir;
    const std::vector<int16_t> speech = SpeechSample(dir);
    ASSERT_TRUE(Test_WriteWav(dir.File("mic.wav"), speech));
    TestConfigHome home;
    PeerProcess a(kA, {"--quiet", "--audio-in", "wav:" + dir.File("mic.wav")}, {home.EnvEntry()});
    PeerProcess b(kB, {"--quiet"}, {home.EnvEntry()});
    ASSERT_FALSE(a.WaitFor("ready").empty());
    ASSERT_FALSE(b.WaitFor("ready").empty());
    ASSERT_EQ(a.Command(S("call ", kB)), S("ok call ", kB));
    ASSERT_FALSE(b.WaitNth("event asked").empty());
    ASSERT_EQ(b.Command(S("answer ", kA) + " accept"), S("ok answer ", kA) + " accept");
    ASSERT_FALSE(a.WaitNth("event connected").empty());
    // B asks for A's audio and A's send budget fills a little before A talks.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    std::string local;
    while (std::chrono::steady_clock::now() < until) {
        a.Command("session");
        const auto lines = a.Lines("local ");
        local = lines.empty() ? "" : lines.back();
        if ((Field(local, "requested") & 0x100) && Field(local, "budget") >= 8000) break;
        a.Pump(100);
    }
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
    const std::vector<int16_t> ref = RoundTrip(speech);
    size_t same = 0, compared = 0;
    for (size_t i = 480 * 10; i + lost * 480 < ref.size() && i < got.size(); i++, compared++)
        same += ref[i + lost * 480] == got[i];
    EXPECT_GT(compared, 480u * 50);
    EXPECT_GT(same, compared * 95 / 100) << "lost " << lost;
    EXPECT_EQ(a.Quit(), 0);
    EXPECT_EQ(b.Quit(), 0);
}
