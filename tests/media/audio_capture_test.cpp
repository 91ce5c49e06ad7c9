// Audio capture and transmit on the WAV-file microphone: what each captured frame becomes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "calls/connection.h"
#include "calls/session.h"
#include "media/audio_capture.h"
#include "media/audio_codec.h"
#include "media/playout.h"
#include "platform/log_sink.h"
#include "platform/wave_audio.h"
#include "tests/support/config_home.h"
#include "tests/support/harness.h"
#include "tests/support/sound_files.h"
#include "tests/support/transport_fixture.h"
#include "transport/datagram.h"
#include "transport/port.h"
#include "transport/tick.h"
#include "calls/settings.h"

namespace {

struct Sent {
    uint16_t code;
    uint16_t field;
    uint16_t length;
    std::vector<int16_t> pcm;
};
std::vector<Sent> g_sent;

void Tap(uint16_t code, uint16_t field, const uint8_t*, uint16_t length, const int16_t* pcm, uint32_t pcmBytes) {
    g_sent.push_back(Sent{code, field, length, pcm ? std::vector<int16_t>(pcm, pcm + pcmBytes / 2) : std::vector<int16_t>{}});
}

// A frame of 480 samples whose loudest sample gives the level wanted (2 x its high byte).
std::vector<int16_t> FrameAtLevel(int level) {
    std::vector<int16_t> f(480, 0);
    for (size_t i = 0; i < f.size(); i += 4) f[i] = static_cast<int16_t>((level / 2) * 256 + (i % 256));
    return f;
}

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Test_OpenPortOnLoopback());
        av_Settings_LoadUser();
        av_Session_Initialize();
        tick_ = new CTimerWnd;
        av_Session_LocalSource->audioRequested = 1;
        av_CC_MinVersion = 10;
        g_sent.clear();
        Test_Log().clear();
        plat_LogSink_Set(Test_CaptureLog);
        av_AU_Transmit_SetSendTap(Tap);
        plat_Wave_UseOutput("null");
    }
    void TearDown() override {
        av_AU_Stop();
        av_AU_Transmit_SetSendTap(nullptr);
        av_AU_Transmit_SetVoiceActivated(false);
        av_AU_Transmit_SetTalk(false);
        av_AU_Transmit_SetMute(false);
        plat_Wave_UseInput("");
        plat_Wave_UseOutput("");
        delete tick_;
        av_Session_Shutdown();
        av_RFP_Port_Close();
        plat_LogSink_Set(nullptr);
    }
    // Starts audio with the file as the microphone and the codec selected.
    void StartWith(const std::vector<int16_t>& mic, uint16_t codec, bool duplex = true) {
        ASSERT_TRUE(Test_WriteWav(scratch_.File("mic.wav"), mic));
        plat_Wave_UseInput("wav:" + scratch_.File("mic.wav"));
        av_AU_Codec_Initialize();
        av_AU_Codec_Select(codec);
        av_AU_Start(duplex);
        av_AU_Transmit_SetGain(100);
    }
    // Serves events until n more frames have been captured (the counter runs on from earlier starts).
    bool RunFrames(uint32_t n, uint32_t ms = 4000) {
        const uint32_t until = av_AU_Transmit_Status().frameCounter + n;
        return Test_RunUntil([&] { return av_AU_Transmit_Status().frameCounter >= until; }, ms);
    }
    std::vector<uint16_t> Codes() const {
        std::vector<uint16_t> c;
        for (const Sent& s : g_sent) c.push_back(s.code);
        return c;
    }

    TestConfigHome config_;
    TestScratch scratch_;
    CTimerWnd* tick_ = nullptr;
};

}  // namespace

TEST_F(CaptureTest, SquelchSendsFramesAboveTheThresholdAndEndsTheSpurtAtOrBelowIt) {
    std::vector<int16_t> mic;
    for (int level : {0, 102, 102, 100, 102, 0, 0}) {
        auto f = FrameAtLevel(level);
        mic.insert(mic.end(), f.begin(), f.end());
    }
    ASSERT_NO_FATAL_FAILURE(StartWith(mic, 0x2028));
    av_AU_Transmit_SetSquelch(100);
    av_AU_Transmit_SetVoiceActivated(true);
    ASSERT_TRUE(RunFrames(7));
    EXPECT_EQ(Codes(), (std::vector<uint16_t>{0x2028, 0x2028, 0x203C, 0x2028, 0x203C}));
    // Frames carry the frame counter; the marker carries no payload.
    EXPECT_EQ(g_sent[1].field, static_cast<uint16_t>(g_sent[0].field + 1));
    EXPECT_EQ(g_sent[3].field, static_cast<uint16_t>(g_sent[0].field + 3));
    EXPECT_EQ(g_sent[0].length, 64);
    EXPECT_EQ(g_sent[2].length, 0);
}

TEST_F(CaptureTest, GainScalesTruncatesTowardZeroAndClamps) {
    std::vector<int16_t> mic(480 * 40, 0);
    for (size_t i = 0; i < mic.size(); i += 3) {
        mic[i] = 1001;
        mic[i + 1] = -1001;
        mic[i + 2] = 12000;
    }
    ASSERT_NO_FATAL_FAILURE(StartWith(mic, 0x2028));
    struct Case {
        int gain;
        int16_t a, b, c;
        int level;
    };
    for (const Case& c : {Case{50, 500, -500, 6000, 46}, Case{0, 0, 0, 0, 0}, Case{-20, 0, 0, 0, 0}}) {
        SCOPED_TRACE(c.gain);
        av_AU_Transmit_SetGain(c.gain);
        av_AU_Transmit_SetTalk(true);
        g_sent.clear();
        ASSERT_TRUE(RunFrames(2));
        av_AU_Transmit_SetTalk(false);
        ASSERT_FALSE(g_sent.empty());
        const std::vector<int16_t>& pcm = g_sent[0].pcm;
        ASSERT_EQ(pcm.size(), 480u);
        EXPECT_EQ(pcm[0], c.a);
        EXPECT_EQ(pcm[1], c.b);
        EXPECT_EQ(pcm[2], c.c);
        EXPECT_EQ(av_AU_Transmit_GetLevel(), 0);  // recording stopped
    }
    // Gain 300 carries 12000 past 16 bits: the limiter holds it at its ceiling and brings the quieter
    // samples about it down by the same factor, where a clamp would have cut it flat at 32767.
    av_AU_Transmit_SetGain(300);
    av_AU_Transmit_SetTalk(true);
    g_sent.clear();
    ASSERT_TRUE(RunFrames(3));
    av_AU_Transmit_SetTalk(false);
    ASSERT_GE(g_sent.size(), 2u);
    const std::vector<int16_t>& pcm = g_sent[1].pcm;
    ASSERT_EQ(pcm.size(), 480u);
    const double factor = pcm[2] / 36000.0;
    EXPECT_NEAR(pcm[2], av_AU_kLimitCeiling, 2);
    EXPECT_NEAR(pcm[0], 3003 * factor, 8);
    EXPECT_NEAR(pcm[1], -3003 * factor, 8);
}

// A microphone driven to full scale at the default gain (450): nothing the speech encoder is given
// is cut flat; the peaks stand at the limiter's ceiling, each alone.
TEST_F(CaptureTest, FullScaleInputAtTheDefaultGainIsNeverCutFlat) {
    std::vector<int16_t> mic(480 * 12);
    for (size_t i = 0; i < mic.size(); i++)
        mic[i] = static_cast<int16_t>(std::lround(32767 * std::sin(2 * M_PI * 300 * double(i) / 8000)));
    ASSERT_NO_FATAL_FAILURE(StartWith(mic, 0x2028));
    av_AU_Transmit_SetGain(450);
    av_AU_Transmit_SetTalk(true);
    ASSERT_TRUE(RunFrames(10));
    av_AU_Transmit_SetTalk(false);
    ASSERT_GE(g_sent.size(), 10u);
    int loudest = 0;
    for (const Sent& f : g_sent) {
        int run = 0;
        for (size_t i = 0; i < f.pcm.size(); i++) {
            const int v = f.pcm[i];
            EXPECT_TRUE(v < 32767 && v > -32768) << i;
            loudest = std::max(loudest, std::abs(v));
            run = i > 0 && v == f.pcm[i - 1] && std::abs(v) > 16000 ? run + 1 : 0;
            ASSERT_LT(run, 2) << "a flat run at " << v;
        }
    }
    EXPECT_GE(loudest, av_AU_kLimitCeiling * 9 / 10);
}

TEST_F(CaptureTest, PushToTalkEndsEachSpurtWithAMarkerStampedWithTheTick) {
    ASSERT_NO_FATAL_FAILURE(StartWith(Test_SpeechLike(8000), 0x2010));
    EXPECT_TRUE(av_AU_Transmit_Status().captureOpen);
    EXPECT_FALSE(av_AU_Transmit_Status().recording);
    av_AU_Transmit_SetTalk(true);
    ASSERT_TRUE(RunFrames(4));
    EXPECT_GT(av_AU_Transmit_GetLevel(), 0);
    av_AU_Transmit_SetTalk(false);
    ASSERT_GE(g_sent.size(), 4u);
    for (size_t i = 0; i + 1 < g_sent.size(); i++) {
        EXPECT_EQ(g_sent[i].code, 0x2010);
        EXPECT_EQ(g_sent[i].length, 204);
    }
    EXPECT_EQ(g_sent.back().code, 0x203C);
    EXPECT_LE(static_cast<uint16_t>(static_cast<uint16_t>(av_Tick_Now()) - g_sent.back().field), 2);
    EXPECT_FALSE(av_AU_Transmit_Status().recording);
    EXPECT_FALSE(av_AU_Transmit_Status().sending);
    // Muted, push-to-talk sends nothing.
    g_sent.clear();
    av_AU_Transmit_SetMute(true);
    av_AU_Transmit_SetTalk(true);
    Test_RunFor(200);
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(CaptureTest, PeersOfVersionElevenGetTimeStampedCodesThatNeverGoBack) {
    struct Case {
        uint16_t codec, stamped;
        uint16_t step;
    };
    for (const Case& c : {Case{0x2028, 0x202C, 6}, Case{0x2010, 0x2030, 5}}) {
        SCOPED_TRACE(c.codec);
        ASSERT_NO_FATAL_FAILURE(StartWith(Test_SpeechLike(8000 * 3), c.codec));
        av_CC_MinVersion = 11;
        g_sent.clear();
        av_AU_Transmit_SetTalk(true);
        ASSERT_TRUE(RunFrames(8));
        av_AU_Transmit_SetTalk(false);
        ASSERT_GE(g_sent.size(), 8u);
        for (size_t i = 0; i + 1 < g_sent.size(); i++) {
            EXPECT_EQ(g_sent[i].code, c.stamped);
            if (i > 0) {
                const uint16_t step = static_cast<uint16_t>(g_sent[i].field - g_sent[i - 1].field);
                EXPECT_GE(step, c.step) << i;
                EXPECT_LT(step, 100) << i;
            }
        }
        // Version 10 again: the frame counter, the plain code.
        av_CC_MinVersion = 10;
        g_sent.clear();
        av_AU_Transmit_SetTalk(true);
        ASSERT_TRUE(RunFrames(2));
        av_AU_Transmit_SetTalk(false);
        EXPECT_EQ(g_sent[0].code, c.codec);
        EXPECT_EQ(g_sent[1].field, static_cast<uint16_t>(g_sent[0].field + 1));
        av_AU_Stop();
    }
}

TEST_F(CaptureTest, HalfDuplexOpensCaptureOnlyWhileTalkingEvenWithVoiceActivation) {
    ASSERT_NO_FATAL_FAILURE(StartWith(Test_SpeechLike(8000 * 2), 0x2028, false));
    EXPECT_TRUE(av_AU_Transmit_Status().halfDuplex);
    EXPECT_FALSE(av_AU_Transmit_Status().captureOpen);
    EXPECT_EQ(av_Pref_AudioDuplexMode_Get(), 0);
    // Voice activation cannot keep capture open in half duplex; push-to-talk still works.
    av_AU_Transmit_SetVoiceActivated(true);
    EXPECT_FALSE(av_AU_Transmit_Status().captureOpen);
    av_AU_Transmit_SetTalk(true);
    EXPECT_TRUE(av_AU_Transmit_Status().captureOpen);
    ASSERT_TRUE(RunFrames(3));
    EXPECT_FALSE(g_sent.empty());
    av_AU_Transmit_SetTalk(false);
    EXPECT_FALSE(av_AU_Transmit_Status().captureOpen);
    EXPECT_EQ(g_sent.back().code, 0x203C);
    // Muting while talking gives the card back too.
    av_AU_Transmit_SetTalk(true);
    av_AU_Transmit_SetMute(true);
    EXPECT_FALSE(av_AU_Transmit_Status().captureOpen);
}

// Half duplex: the card goes to capture while the key is held and back to playback on release, even
// when the microphone failed to open; otherwise the user would hear nothing until audio restarts.
TEST_F(CaptureTest, HalfDuplexPlaybackReopensAfterTalkEvenWhenTheMicrophoneFailedToOpen) {
    plat_Wave_UseInput("wav:" + scratch_.File("no such microphone.wav"));
    av_AU_Codec_Initialize();
    av_AU_Codec_Select(0x2028);
    av_AU_Start(false);
    ASSERT_TRUE(av_AU_Transmit_Status().halfDuplex);
    ASSERT_TRUE(av_AU_Receive_Status().outputOpen);
    for (bool byMute : {false, true}) {
        SCOPED_TRACE(byMute ? "released by mute" : "released");
        av_AU_Transmit_SetTalk(true);
        EXPECT_FALSE(av_AU_Transmit_Status().captureOpen);
        EXPECT_FALSE(av_AU_Receive_Status().outputOpen);  // playback closed before capture tried
        if (byMute) {
            av_AU_Transmit_SetMute(true);
        } else {
            av_AU_Transmit_SetTalk(false);
        }
        EXPECT_TRUE(av_AU_Receive_Status().outputOpen);
        av_AU_Transmit_SetMute(false);
        av_AU_Transmit_SetTalk(false);
    }
}

// The user's choice of a codec capture cannot code (mu-law, 2-bit ADPCM, linear, the vocoder) would
// leave the microphone closed: it is refused with a message and a log line, and the codec in use
// goes on.
TEST_F(CaptureTest, ASendCodecCaptureCannotCodeIsRefusedAndTheCodecInUseKept) {
    ASSERT_NO_FATAL_FAILURE(StartWith(Test_SpeechLike(8000 * 3), 0x2010));
    av_Pref_AudioCodecIndex_Set(0x2010);
    for (uint16_t code : {0x2008, 0x200C, 0x2004, 0x2018, 0x1234}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(av_AU_SelectSendCodec(code));
        EXPECT_EQ(av_AU_Codec_GetCurrent(), 0x2010);
        EXPECT_EQ(av_Pref_AudioCodecIndex_Get(), 0x2010);
    }
    EXPECT_EQ(Test_LogCount("!av_AU_SelectSendCodec: audio cannot be sent with code "), 5);
    EXPECT_EQ(Test_LogCount("[message box] Audio cannot be sent with that codec. The codec in use is kept."), 5);
    EXPECT_TRUE(av_AU_Transmit_Status().captureOpen);
    av_AU_Transmit_SetTalk(true);
    ASSERT_TRUE(RunFrames(2));
    av_AU_Transmit_SetTalk(false);
    ASSERT_FALSE(g_sent.empty());
    EXPECT_EQ(g_sent.front().code, 0x2010);
    // A codec capture codes is taken, stored and sent.
    EXPECT_TRUE(av_AU_SelectSendCodec(0x2028));
    EXPECT_EQ(av_AU_Codec_GetCurrent(), 0x2028);
    EXPECT_EQ(av_Pref_AudioCodecIndex_Get(), 0x2028);
    g_sent.clear();
    av_AU_Transmit_SetTalk(true);
    ASSERT_TRUE(RunFrames(2));
    av_AU_Transmit_SetTalk(false);
    ASSERT_FALSE(g_sent.empty());
    EXPECT_EQ(g_sent.front().code, 0x2028);
}

TEST_F(CaptureTest, CodecsCaptureCannotCodeLeaveTheMicrophoneClosed) {
    ASSERT_NO_FATAL_FAILURE(StartWith(Test_SpeechLike(800), 0x2008));
    EXPECT_FALSE(av_AU_Transmit_Status().captureOpen);
    EXPECT_EQ(av_Session_LocalSource->audioOffered, 0);
    EXPECT_EQ(Test_LogCount("!av_AU_Digitizer_Initialize: waveInOpen err=  32"), 1);
    // Full duplex without a microphone runs half duplex.
    EXPECT_TRUE(av_AU_Transmit_Status().halfDuplex);
    EXPECT_EQ(av_Pref_AudioDuplexMode_Get(), 0);
}

TEST(SampleUtilities, PeakLevelsAndSampleSizeConversion) {
    struct Level {
        std::vector<int16_t> samples;
        int level;
    };
    for (const Level& c : {Level{{32767, 0}, 254}, Level{{-32768}, 254}, Level{{0, 0}, 0}, Level{{}, 0},
                           Level{{255, -256}, 0}, Level{{-257}, 2}, Level{{12800}, 100}, Level{{13056, -5}, 102}}) {
        EXPECT_EQ(av_AU_PeakLevel(16, reinterpret_cast<const uint8_t*>(c.samples.data()),
                                  static_cast<uint32_t>(c.samples.size() * 2)),
                  c.level);
    }
    const uint8_t bytes[] = {0x80, 0x7F, 0x00, 0xFF};
    EXPECT_EQ(av_AU_PeakLevel(8, bytes, 4), 254);

    uint8_t buf[8] = {0x80, 0x7F, 0x00, 0xFF};
    uint32_t n = 4;
    av_AU_ConvertSampleSize(16, buf, &n);
    ASSERT_EQ(n, 8u);
    int16_t wide[4];
    std::memcpy(wide, buf, 8);
    EXPECT_EQ(wide[0], -32768);
    EXPECT_EQ(wide[1], 32767);
    EXPECT_EQ(wide[2], 128);
    EXPECT_EQ(wide[3], -129);
    av_AU_ConvertSampleSize(8, buf, &n);
    ASSERT_EQ(n, 4u);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{0x80, 0x7F, 0x00, 0xFF}));
}
