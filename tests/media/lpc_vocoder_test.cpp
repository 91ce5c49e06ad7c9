// The LPC vocoder: packets worked out by hand from the packet layout (period x 256 little-endian,
// gain x 256, k1..k10 x 128 signed), coded and decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "media/audio_codec.h"
#include "media/lpc_vocoder.h"
#include "tests/support/sound_files.h"

namespace {

using Packet = std::vector<uint8_t>;
using Frame = std::vector<int16_t>;

// A packet of period (x 256, as sent), gain byte and k bytes k1, k2...
Packet MakePacket(uint16_t period256, uint8_t gain, std::vector<int8_t> k = {}) {
    Packet p(av_AU_LPC_kPacket, 0);
    p[0] = static_cast<uint8_t>(period256 & 0xFF);
    p[1] = static_cast<uint8_t>(period256 >> 8);
    p[2] = gain;
    for (size_t i = 0; i < k.size(); i++) p[3 + i] = static_cast<uint8_t>(k[i]);
    return p;
}

Frame Decode(const Packet& p, av_AU_LPC_Synthesis* st) {
    Frame f(av_AU_LPC_kFrame, 0x5A5A);
    EXPECT_EQ(av_AU_LPC_Decode(p.data(), f.data(), st), 2u * av_AU_LPC_kFrame);
    return f;
}

Packet Encode(const Frame& f) {
    Packet p(av_AU_LPC_kPacket, 0xEE);
    EXPECT_EQ(av_AU_LPC_Encode(f.data(), p.data()), av_AU_LPC_kPacket);
    return p;
}

// A pulse every 'spacing' samples from sample 0, of 'height', zero elsewhere.
Frame Pulses(int spacing, int16_t height) {
    Frame f(av_AU_LPC_kFrame, 0);
    for (int i = 0; i < av_AU_LPC_kFrame; i += spacing) f[i] = height;
    return f;
}

class LpcTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(av_AU_LPC_Initialize(av_AU_LPC_kFrame)); }
};

}  // namespace

// The first frame of a sender is played with the parameters before it (silence); from the second,
// a voiced frame is a pulse every period of height gain / sqrt(pulses in 240 samples), through the
// lattice: with k1 = 0.5 each pulse rings as y(n) = e(n) - 0.5 y(n-1).
TEST_F(LpcTest, DecodesGoldenVoicedFramesWorkedFromTheLayout) {
    struct Case {
        const char* what;
        Packet packet;
        Frame expected;
    };
    // 0.5 / sqrt(6) x 32768 = 6688.7; 0.5 / sqrt(2) x 32768 = 11585.2.
    Frame period40 = Pulses(40, 6688);
    Frame ringing(av_AU_LPC_kFrame, 0);
    const int16_t ring[] = {6688, -3344, 1672, -836, 418, -209, 104, -52, 26, -13, 6, -3, 1};
    for (int at : {0, 40, 80, 120}) std::copy(std::begin(ring), std::end(ring), ringing.begin() + at);
    const Case cases[] = {
        {"period 40 (bytes 00 28), gain 0.5", MakePacket(0x2800, 128), period40},
        {"period 80.5 (bytes 80 50) pulses every 80", MakePacket(0x5080, 128), Pulses(80, 11585)},
        {"k1 = 0.5 (byte 0x40)", MakePacket(0x2800, 128, {64}), ringing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        av_AU_LPC_Synthesis st;
        EXPECT_EQ(Decode(c.packet, &st), Frame(av_AU_LPC_kFrame, 0));
        EXPECT_EQ(Decode(c.packet, &st), c.expected);
    }
    // The period is little-endian: read the other way, 0x0028 would be a period under one sample.
    av_AU_LPC_Synthesis st;
    Decode(MakePacket(0x0028, 128), &st);
    EXPECT_NE(Decode(MakePacket(0x0028, 128), &st), period40);
}

TEST_F(LpcTest, VoicedFramesGlideAndAVoicingChangeHoldsThePreviousFrameOneFrameMore) {
    const Packet voiced = MakePacket(0x2800, 128), quieter = MakePacket(0x2800, 64), unvoiced = MakePacket(0, 128);
    auto isNoise = [](const Frame& f) {
        // Unvoiced excitation is 0..1 x gain / sqrt(80): 0..1831 here, seldom exactly 0, and over
        // 160 samples the largest comes close to the top (a scale of sqrt(160) would end at 1295).
        const long zeros = std::count(f.begin(), f.end(), 0);
        const int16_t top = *std::max_element(f.begin(), f.end());
        return zeros < 10 && *std::min_element(f.begin(), f.end()) >= 0 && top <= 1831 && top >= 1700;
    };
    {
        // Voiced to voiced: the pulses move from 0.5 / sqrt(6) to 0.25 / sqrt(6) in 160 steps.
        av_AU_LPC_Synthesis st;
        Decode(voiced, &st);
        Decode(voiced, &st);
        const Frame f = Decode(quieter, &st);
        EXPECT_EQ(f[0], 6688);
        EXPECT_EQ(f[40], 5852);
        EXPECT_EQ(f[80], 5016);
        EXPECT_EQ(f[120], 4180);
        EXPECT_EQ(std::count(f.begin(), f.end(), 0), av_AU_LPC_kFrame - 4);
        // Voiced to unvoiced: the voiced frame holds for one more frame, pulses still a period apart.
        EXPECT_EQ(Decode(unvoiced, &st), Pulses(40, 3344));
        EXPECT_TRUE(isNoise(Decode(unvoiced, &st)));
    }
    {
        // Unvoiced to voiced: noise for one more frame, then pulses.
        av_AU_LPC_Synthesis st;
        Decode(unvoiced, &st);
        EXPECT_TRUE(isNoise(Decode(unvoiced, &st)));
        EXPECT_TRUE(isNoise(Decode(voiced, &st)));
        EXPECT_EQ(Decode(voiced, &st), Pulses(40, 6688));
    }
}

// A frame is voiced from a voicing of 0.4, or from 0.3 while the two frames before were both voiced;
// one voiced frame before is not enough.
TEST_F(LpcTest, VoicingHoldsDownToPointThreeOnlyAfterTwoVoicedFrames) {
    struct Case {
        double voicing;
        uint32_t history;  // bit 0 the frame before, bit 1 the one before that
        bool voiced;
    };
    const Case cases[] = {
        {0.4, 0, true},     {0.3999, 0, false}, {0.3999, 1, false}, {0.3999, 2, false},
        {0.3999, 3, true},  {0.3, 3, true},     {0.2999, 3, false}, {0.35, 1, false},
        {0.95, 3, true},    {0.0, 3, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(av_AU_LPC_IsVoiced(c.voicing, c.history), c.voiced) << c.voicing << " after history " << c.history;
}

// k1 = -1 makes the lattice an integrator: y(n) = e(n) + y(n-1). At full gain three pulses pass full
// scale; the output holds at 32767 where the low 16 bits would have turned negative.
TEST_F(LpcTest, OutputSaturatesInsteadOfWrapping) {
    av_AU_LPC_Synthesis st;
    const Packet p = MakePacket(0x2800, 255, {-128});
    Decode(p, &st);
    Frame all;
    for (int f = 0; f < 3; f++) {
        const Frame frame = Decode(p, &st);
        all.insert(all.end(), frame.begin(), frame.end());
    }
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_EQ(all.back(), 32767);
    EXPECT_EQ(all[80], 32767);  // the third pulse: 3 x 0.4066 of full scale
    EXPECT_LT(all[40], 32767);

    // Every coefficient at -1 with the densest pulses: whatever the lattice does, the samples come out
    // bounded and the state stays usable for the next sender's frame.
    const Packet wild = MakePacket(1, 255, {-128, -128, -128, -128, -128, -128, -128, -128, -128, -128});
    for (int f = 0; f < 200; f++) Decode(wild, &st);
    for (float g : st.g) EXPECT_TRUE(std::isfinite(g));
}

// Frames whose autocorrelations are worked out by hand. After set-up the analysis buffer holds 80
// samples of zeros, then the frame: frame sample j sits at buffer position 80 + j, windowed by
// w(i) = (0.54 - 0.46 cos(6.28 i / 239)) x 1.5863; w(120) = 1.58625.
TEST_F(LpcTest, EncodesGoldenFramesWorkedFromTheLayout) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int16_t>> impulses;  // frame position, sample
        Packet expected;
    };
    const Case cases[] = {
        // Silence: r(0) = 0, nothing to divide by; everything 0.
        {"silence", {}, Packet(14, 0)},
        // One impulse: r(m) = 0 for m > 0, so every k is 0 and the gain is w(120) x 3277 / 32768 = 0.15864.
        {"one impulse", {{40, 3277}}, MakePacket(0, 40)},
        // Two impulses 5 apart, A = w(120) / 2 and B = w(125) / 4: r(0) = A^2 + B^2 and r(5) = AB only,
        // so k5 = -AB / r(0) = -0.39888, k10 = k5^2 / (1 - k5^2) = 0.18921 and every other k is 0;
        // gain sqrt(r(0) (1 - k5^2)(1 - k10^2)) = 0.79772.
        {"two impulses", {{40, 16384}, {45, 8192}}, MakePacket(0, 204, {0, 0, 0, 0, -51, 0, 0, 0, 0, 24})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(av_AU_LPC_Initialize(av_AU_LPC_kFrame));
        Frame f(av_AU_LPC_kFrame, 0);
        for (auto [at, v] : c.impulses) f[at] = v;
        EXPECT_EQ(Encode(f), c.expected);
    }
}

TEST_F(LpcTest, EncoderFindsThePitchOfAPulseTrainAndSaturatesALoudGain) {
    // 200 Hz pulses: voiced, period 40 samples = 0x2800 little-endian, within half a sample.
    Packet p;
    for (int f = 0; f < 4; f++) p = Encode(Pulses(40, 8000));
    const int period = p[0] | p[1] << 8;
    EXPECT_NEAR(period, 40 * 256, 128);
    EXPECT_GT(p[2], 0);
    // White noise near full scale has a residual far above 1: the gain byte stays at 255 instead
    // of wrapping round to a quiet frame.
    uint32_t rng = 7;
    Frame loud(av_AU_LPC_kFrame);
    for (int f = 0; f < 3; f++) {
        for (int16_t& s : loud) {
            rng = rng * 1664525u + 1013904223u;
            s = static_cast<int16_t>(static_cast<int32_t>(rng >> 16) - 32768);
        }
        p = Encode(loud);
    }
    EXPECT_EQ(p[2], 255);
    // Back to silence: once the buffer has emptied the frame is silent again, with no division by zero.
    Encode(Frame(av_AU_LPC_kFrame, 0));
    p = Encode(Frame(av_AU_LPC_kFrame, 0));
    EXPECT_EQ(Packet(p.begin() + 2, p.end()), Packet(12, 0));
}

// Speech-like input through the vocoder: its frames come back at about their level (the vocoder
// keeps the envelope, not the waveform), and pauses stay quiet.
TEST_F(LpcTest, RoundTripKeepsEachFramesLevel) {
    const Frame speech = Test_SpeechLike(8000 * 3);
    av_AU_LPC_Synthesis st;
    Frame out;
    for (size_t i = 0; i + av_AU_LPC_kFrame <= speech.size(); i += av_AU_LPC_kFrame) {
        const Frame in(speech.begin() + long(i), speech.begin() + long(i) + av_AU_LPC_kFrame);
        const Frame f = Decode(Encode(in), &st);
        out.insert(out.end(), f.begin(), f.end());
    }
    auto db = [](const Frame& s, size_t from) {
        double e = 0;
        for (size_t i = from; i < from + av_AU_LPC_kFrame; i++) e += double(s[i]) * s[i];
        return 10 * std::log10(e / av_AU_LPC_kFrame + 1);
    };
    // Loud frames within 6 dB of their level; pauses (the signal's faint noise) well below speech.
    // A frame that starts or ends a talk spurt plays partly with its neighbour's parameters, so only
    // frames after one of their own kind count.
    int loud = 0, near = 0, pauses = 0, quiet = 0;
    for (size_t i = av_AU_LPC_kFrame; i + av_AU_LPC_kFrame <= out.size(); i += av_AU_LPC_kFrame) {
        const double in = db(speech, i), before = db(speech, i - av_AU_LPC_kFrame), got = db(out, i);
        if (in >= 50 && before >= 50) {
            loud++;
            near += std::abs(got - in) < 6;
        } else if (in < 35 && before < 35) {
            pauses++;
            quiet += got < 45;
        }
    }
    EXPECT_GT(loud, 50);
    EXPECT_GE(near, loud * 85 / 100);
    EXPECT_GT(pauses, 10);
    EXPECT_GE(quiet, pauses * 9 / 10);
}

TEST_F(LpcTest, SetUpTakesFramesUpToAThousandSampleBufferAndRefusesOthers) {
    for (int32_t bad : {0, -160, 667, 100000}) {
        EXPECT_FALSE(av_AU_LPC_Initialize(bad)) << bad;
        EXPECT_EQ(av_AU_LPC_FrameLength(), av_AU_LPC_kFrame) << bad;
    }
    ASSERT_TRUE(av_AU_LPC_Initialize(666));
    const Frame speech = Test_SpeechLike(666);
    Packet p(14);
    EXPECT_EQ(av_AU_LPC_Encode(speech.data(), p.data()), 14u);
    Frame out(800, 0x5A5A);
    av_AU_LPC_Synthesis st;
    EXPECT_EQ(av_AU_LPC_Decode(p.data(), out.data(), &st), 1332u);
    EXPECT_EQ(out[666], 0x5A5A);
}

// Two senders' frames decoded interleaved, each with its own state, come out as each alone.
TEST_F(LpcTest, EachSenderDecodesWithItsOwnState) {
    const Frame a = Test_SpeechLike(160 * 20, 1), b = Test_SpeechLike(160 * 20, 9);
    std::vector<Packet> pa, pb;
    for (int f = 0; f < 20; f++) pa.push_back(Encode(Frame(a.begin() + 160 * f, a.begin() + 160 * (f + 1))));
    for (int f = 0; f < 20; f++) pb.push_back(Encode(Frame(b.begin() + 160 * f, b.begin() + 160 * (f + 1))));
    av_AU_Decoder alone, da, db;
    Frame ref, mixed;
    int16_t pcm[800];
    uint32_t n = 0;
    for (int f = 0; f < 20; f++) {
        ASSERT_TRUE(av_AU_Codec_Decode(av_AU_kLPC, pa[f].data(), 14, pcm, &n, &alone));
        ASSERT_EQ(n, 320u);
        ref.insert(ref.end(), pcm, pcm + 160);
        ASSERT_TRUE(av_AU_Codec_Decode(av_AU_kLPC, pb[f].data(), 14, pcm, &n, &db));
        ASSERT_TRUE(av_AU_Codec_Decode(av_AU_kLPC, pa[f].data(), 14, pcm, &n, &da));
        mixed.insert(mixed.end(), pcm, pcm + 160);
    }
    EXPECT_EQ(ref, mixed);
    // A released decoder starts again from silence.
    av_AU_Decoder_Release(&da);
    EXPECT_EQ(da.lpc.period, 0);
    EXPECT_EQ(da.lpc.gain, 0);
}
