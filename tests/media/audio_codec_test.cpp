// The audio codec registry and its coders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "media/audio_codec.h"
#include "platform/log_sink.h"
#include "platform/settings_profile.h"
#include "tests/support/config_home.h"
#include "tests/support/sound_files.h"
#include "tests/support/transport_fixture.h"
#include "calls/settings.h"

namespace {

double SnrDb(const std::vector<int16_t>& ref, const int16_t* got, size_t n) {
    double s = 0, e = 0;
    for (size_t i = 0; i < n; i++) {
        s += double(ref[i]) * ref[i];
        e += (double(ref[i]) - got[i]) * (double(ref[i]) - got[i]);
    }
    return 10 * std::log10(s / (e + 1e-9));
}

class CodecTest : public ::testing::Test {
protected:
    void SetUp() override {
        Test_Log().clear();
        plat_LogSink_Set(Test_CaptureLog);
        av_AU_Speech_Load();
        av_AU_LPC_Initialize(av_AU_LPC_kFrame);  // as codec start-up sets the vocoder up
        av_AU_ADPCM_ResetEncoders();
    }
    void TearDown() override {
        av_AU_Speech_UseLibrary("libqr52k32.so");
        plat_LogSink_Set(nullptr);
    }
    TestConfigHome config;
};

}  // namespace

TEST_F(CodecTest, PerCodeAnswersFollowTheCodeTable) {
    struct Row {
        uint16_t code;
        int ticks, bits;
        bool coder, stamped;
    };
    const Row rows[] = {
        {0x2000, 5, 8, true, false},   {0x2004, 5, 16, true, false},  {0x2008, 5, 16, true, false},
        {0x200C, 5, 16, true, false},  {0x2010, 5, 16, true, false},  {0x2014, 0, 0, false, false},
        {0x2018, 2, 16, true, false}, {0x2020, 9, 16, false, false}, {0x2024, 0, 16, false, false},
        {0x2028, 6, 16, true, false},  {0x202C, 6, 16, true, true},   {0x2030, 5, 16, true, true},
        {0x2034, 0, 0, false, false},  {0x203C, 0, 0, false, false},  {0x1FFC, 0, 0, false, false},
    };
    ASSERT_TRUE(av_AU_Speech_Available());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(av_AU_Codec_FrameTicks(r.code), r.ticks);
        EXPECT_EQ(av_AU_Codec_BitsPerSample(r.code), r.bits);
        EXPECT_EQ(av_AU_Codec_IsSupported(r.code), r.coder);
        EXPECT_EQ(av_AU_Codec_IsTimestamped(r.code), r.stamped);
    }
}

TEST_F(CodecTest, StoredCodecSelectsTheSpeechCodecUnlessItIsOneCaptureCanSend) {
    struct Case {
        int32_t stored;
        uint16_t current;
        bool logged;
    };
    for (const Case& c : {Case{-1, 0x2028, false}, Case{0x2028, 0x2028, false}, Case{0x2010, 0x2010, false},
                          Case{0, 0x2028, true}, Case{1, 0x2028, true}, Case{0x2008, 0x2028, true}}) {
        SCOPED_TRACE(c.stored);
        Test_Log().clear();
        if (c.stored == -1)
            plat_Profile_Remove("Audio", "AudioCodecIndex");
        else
            av_Pref_AudioCodecIndex_Set(c.stored);
        av_AU_Codec_Initialize();
        EXPECT_EQ(av_AU_Codec_GetCurrent(), c.current);
        EXPECT_EQ(av_AU_Codec_GetBitsPerSample(), 16);
        EXPECT_EQ(Test_LogCount("!AudioCodecIndex cannot be sent") > 0, c.logged);
    }
    av_AU_Codec_Select(0x2018);
    EXPECT_EQ(av_AU_Codec_GetCurrent(), 0x2018);
    EXPECT_EQ(av_AU_CodecParams.pcmBytes, 320);
    EXPECT_EQ(av_AU_CodecParams.codedBytes, 14);
    EXPECT_EQ(av_AU_CodecParams.bitRate, 8533);  // left as the speech codec set it
    av_AU_Codec_Select(0x2008);
    EXPECT_EQ(av_AU_CodecParams.codedBytes, 400);
    EXPECT_EQ(av_AU_CodecParams.pcmBytes, 800);
}

TEST_F(CodecTest, MissingOrIncompleteSpeechLibraryIsReportedOnceAndAdpcmTakesOver) {
    for (const char* name : {"libqr52k32-missing.so", "libm.so.6"}) {
        SCOPED_TRACE(name);
        av_AU_Speech_UseLibrary(name);
        Test_Log().clear();
        plat_Profile_Remove("Audio", "AudioCodecIndex");
        av_AU_Codec_Initialize();
        av_AU_Codec_Initialize();
        EXPECT_EQ(av_AU_Codec_GetCurrent(), 0x2010);
        EXPECT_FALSE(av_AU_Codec_IsSupported(0x2028));
        EXPECT_FALSE(av_AU_Codec_IsSupported(0x202C));
        EXPECT_EQ(Test_LogCount("speech codec library"), 1);
        // Speech that still arrives is refused, not decoded by a missing coder.
        uint8_t payload[64] = {0x40};
        int16_t pcm[800];
        uint32_t n = 99;
        av_AU_Decoder d;
        EXPECT_FALSE(av_AU_Codec_Decode(0x2028, payload, 64, pcm, &n, &d));
        EXPECT_EQ(n, 0u);
        // An encoder without its library fails loudly instead of sending stale bytes.
        av_AU_Codec_EncoderException = false;
        EXPECT_EQ(av_AU_Codec_Tarsel_Encode(pcm, payload), 0u);
        EXPECT_TRUE(av_AU_Codec_EncoderException);
        av_AU_Codec_EncoderException = false;
    }
}

TEST_F(CodecTest, MuLawMatchesTheStandardCompandingTable) {
    for (int c = 0; c < 256; c++) {
        // The published decoder: ((mantissa << 3) + 0x84) << exponent, less the bias.
        const int b = ~c & 0xFF;
        const int mag = ((((b & 15) << 3) + 0x84) << ((b >> 4) & 7)) - 0x84;
        ASSERT_EQ(av_AU_MuLaw_Decode(static_cast<uint8_t>(c)), (b & 0x80) ? -mag : mag) << c;
        // Each level codes back to itself (0x7F is the negative zero, which codes as 0xFF).
        if (c != 0x7F) {
            ASSERT_EQ(av_AU_MuLaw_Encode(av_AU_MuLaw_Decode(static_cast<uint8_t>(c))), c) << c;
        }
    }
    EXPECT_EQ(av_AU_MuLaw_Encode(-32768), 0x00);
    EXPECT_EQ(av_AU_MuLaw_Encode(-32635), 0x00);
    EXPECT_EQ(av_AU_MuLaw_Encode(32767), 0x80);
    EXPECT_EQ(av_AU_MuLaw_Encode(0), 0xFF);
    EXPECT_EQ(av_AU_MuLaw_Decode(0x00), -32124);
    // Every sample lands on the nearest level of its segment, never farther than half a step.
    for (int s = -32635; s <= 32635; s += 13) {
        const int back = av_AU_MuLaw_Decode(av_AU_MuLaw_Encode(static_cast<int16_t>(s)));
        const int step = std::abs(s) < 100 ? 8 : std::abs(s) / 16 + 8;
        ASSERT_LE(std::abs(back - s), step) << s;
    }
}

// Every one of the 65,536 inputs against the formula as published: the magnitude clipped at 32635
// and biased by 132, the exponent from the biased magnitude's highest set bit among bits 7 to 14,
// the 4-bit mantissa below it, all complemented with the sign; and back, the exponent's base
// (0, 132, 396, 924, 1980, 4092, 8316, 16764) plus the mantissa shifted left by exponent + 3.
TEST_F(CodecTest, MuLawCodesEverySampleByTheFormula) {
    static constexpr int kBase[8] = {0, 132, 396, 924, 1980, 4092, 8316, 16764};
    for (int x = -32768; x <= 32767; x++) {
        const int sign = x < 0 ? 0x80 : 0;
        const int biased = std::min(std::abs(x), 32635) + 132;
        int exponent = 7;
        while (exponent > 0 && !(biased & (0x80 << exponent))) exponent--;
        const int mantissa = (biased >> (exponent + 3)) & 15;
        const uint8_t code = uint8_t(~(sign | exponent << 4 | mantissa));
        ASSERT_EQ(av_AU_MuLaw_Encode(int16_t(x)), code) << x;
        const int magnitude = kBase[exponent] + (mantissa << (exponent + 3));
        ASSERT_EQ(av_AU_MuLaw_Decode(code), sign ? -magnitude : magnitude) << x;
    }
}

// Codes worked out by hand from the step and index tables, for an encoder fresh from the program's
// start (predictor 0, index 0), and the samples the decoder writes from each frame's own header.
TEST_F(CodecTest, AdpcmCodesFollowTheStepAndIndexTables) {
    const std::vector<int16_t> in = {0, 100, 200, 1000, -500, 3000, 3000, -32768, 32767, 12, -12, 0};
    struct Case {
        const char* name;
        uint32_t (*encode)(const int16_t*, uint32_t, uint8_t*);
        uint32_t (*decode)(const uint8_t*, uint32_t, int16_t*);
        std::vector<uint8_t> first, second;  // frames of the 12 samples, then of 500, 500
        std::vector<int16_t> decoded;
    } cases[] = {
        // 4-bit: codes 0 7 7 7 F 7 7 F 7 A 8 0, the state after them 332 at index 61.
        {"4-bit", av_AU_ADPCM4_Encode, av_AU_ADPCM4_Decode,
         {0x00, 0x00, 0x00, 0x00, 0x07, 0x77, 0xF7, 0x7F, 0x7A, 0x80},
         {0x01, 0x4C, 61, 0x00, 0x08},
         {0, 11, 41, 104, -32, 261, 892, -465, 2445, 367, -11, 332}},
        // 2-bit: codes 0 1 1 1 3 1 1 3 1 2 2 0, the state after them 160 at index 61; code 0 still
        // moves the predictor by half a step.
        {"2-bit", av_AU_ADPCM2_Encode, av_AU_ADPCM2_Decode,
         {0x00, 0x00, 0x00, 0x00, 0x15, 0xD7, 0x68},
         {0x00, 0xA0, 61, 0x00, 0x20},
         {3, 13, 37, 88, -21, 214, 719, -367, 1961, 298, -1214, 160}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        av_AU_ADPCM_ResetEncoders();
        uint8_t payload[16] = {};
        const uint32_t n = c.encode(in.data(), uint32_t(in.size()), payload);
        EXPECT_EQ(std::vector<uint8_t>(payload, payload + n), c.first);
        const int16_t more[2] = {500, 500};
        uint8_t next[8] = {};
        const uint32_t m = c.encode(more, 2, next);
        EXPECT_EQ(std::vector<uint8_t>(next, next + m), c.second);
        int16_t pcm[64] = {};
        const uint32_t bytes = c.decode(c.first.data(), uint32_t(c.first.size()), pcm);
        ASSERT_GE(bytes, 2 * in.size());
        EXPECT_EQ(std::vector<int16_t>(pcm, pcm + in.size()), c.decoded);
    }
}

TEST_F(CodecTest, AdpcmFramesHaveTheTableSizesZeroPaddingAndTheirOwnHeader) {
    const std::vector<int16_t> speech = Test_SpeechLike(1203);
    uint8_t p4[500], p2[500];
    // Sizes of full and odd frames; the spare low bits of a last partial byte and the reserved byte are 0.
    EXPECT_EQ(av_AU_ADPCM4_Encode(speech.data(), 400, p4), 204u);
    EXPECT_EQ(av_AU_ADPCM2_Encode(speech.data(), 400, p2), 104u);
    EXPECT_EQ(av_AU_ADPCM4_Encode(speech.data() + 400, 401, p4), 205u);
    EXPECT_EQ(p4[204] & 0x0F, 0);
    EXPECT_EQ(p4[3], 0);
    EXPECT_EQ(av_AU_ADPCM2_Encode(speech.data() + 400, 401, p2), 105u);
    EXPECT_EQ(p2[104] & 0x3F, 0);
    EXPECT_EQ(p2[3], 0);

    // A frame decodes from its own header alone: the third frame of a run, decoded without the
    // first two, follows the input as closely as when they were decoded first.
    av_AU_ADPCM_ResetEncoders();
    uint8_t frames[3][204];
    for (int f = 0; f < 3; f++) av_AU_ADPCM4_Encode(speech.data() + 400 * f, 400, frames[f]);
    int16_t pcm[800];
    ASSERT_EQ(av_AU_ADPCM4_Decode(frames[2], 204, pcm), 800u);
    const std::vector<int16_t> third(speech.begin() + 800, speech.begin() + 1200);
    EXPECT_GT(SnrDb(third, pcm, 400), 30.0);
    EXPECT_NE(frames[2][0] | frames[2][1] | frames[2][2], 0);  // the state carried on
}

TEST_F(CodecTest, AdpcmRoundTripsKeepTheirSignalToNoiseFloorsAndSurviveFullScale) {
    const std::vector<int16_t> speech = Test_SpeechLike(8000);
    struct Variant {
        uint32_t (*encode)(const int16_t*, uint32_t, uint8_t*);
        uint32_t (*decode)(const uint8_t*, uint32_t, int16_t*);
        double floorDb;
    };
    for (const Variant& v : {Variant{av_AU_ADPCM4_Encode, av_AU_ADPCM4_Decode, 30.0},
                             Variant{av_AU_ADPCM2_Encode, av_AU_ADPCM2_Decode, 15.0}}) {
        av_AU_ADPCM_ResetEncoders();
        std::vector<int16_t> out;
        for (size_t f = 0; f + 400 <= speech.size(); f += 400) {
            uint8_t payload[220];
            int16_t pcm[800];
            const uint32_t n = v.encode(speech.data() + f, 400, payload);
            ASSERT_EQ(v.decode(payload, n, pcm), 800u);
            out.insert(out.end(), pcm, pcm + 400);
        }
        EXPECT_GT(SnrDb(speech, out.data(), out.size()), v.floorDb);

        // Alternating extremes clamp instead of wrapping.
        std::vector<int16_t> square(400);
        for (int i = 0; i < 400; i++) square[i] = (i / 20) % 2 ? -32768 : 32767;
        uint8_t payload[220];
        int16_t pcm[800];
        const uint32_t n = v.encode(square.data(), 400, payload);
        ASSERT_EQ(v.decode(payload, n, pcm), 800u);
        int wrong = 0;
        for (int i = 0; i < 400; i++)
            if ((square[i] > 0) != (pcm[i] > 0) && i % 20 > 10) wrong++;
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(CodecTest, EncodeByCodeGivesTheTableLengthsAndRefusesTooLittleRoom) {
    const std::vector<int16_t> speech = Test_SpeechLike(480);
    struct Case {
        uint16_t code;
        uint32_t pcmBytes, coded;
    };
    for (const Case& c : {Case{0x2000, 400, 400}, Case{0x2004, 800, 800}, Case{0x2008, 800, 400}, Case{0x200C, 800, 104},
                          Case{0x2010, 800, 204}, Case{0x2030, 800, 204}, Case{0x2018, 320, 14}, Case{0x2028, 960, 64},
                          Case{0x202C, 960, 64}}) {
        SCOPED_TRACE(c.code);
        av_AU_Codec_Select(c.code);
        ASSERT_EQ(av_AU_Codec_GetCurrent(), c.code);
        uint8_t payload[1000];
        uint32_t n = c.pcmBytes;
        ASSERT_TRUE(av_AU_Codec_Encode(speech.data(), payload, &n, sizeof payload));
        EXPECT_EQ(n, c.coded);
        int16_t pcm[800];
        uint32_t out = 0;
        av_AU_Decoder d;
        ASSERT_TRUE(av_AU_Codec_Decode(c.code, payload, n, pcm, &out, &d));
        EXPECT_EQ(out, c.code == 0x2000 ? 400u : c.code == 0x2028 || c.code == 0x202C ? 960u : c.code == 0x2018 ? 320u : 800u);
        av_AU_Decoder_Release(&d);
        n = c.pcmBytes;
        EXPECT_FALSE(av_AU_Codec_Encode(speech.data(), payload, &n, c.coded - 1));
        EXPECT_EQ(n, 0u);
    }
    // The speech codec takes exactly four frames.
    av_AU_Codec_Select(0x2028);
    uint8_t payload[100];
    uint32_t n = 800;
    EXPECT_FALSE(av_AU_Codec_Encode(speech.data(), payload, &n, sizeof payload));
}

TEST_F(CodecTest, HostilePayloadsAreDroppedBeforeAnythingIsDecoded) {
    struct Case {
        uint16_t code;
        uint32_t length;
        bool ok;
    };
    const Case cases[] = {
        {0x2000, 0, false},   {0x2000, 800, true},   {0x2000, 801, false},  {0x2004, 1600, true},
        {0x2004, 1602, false}, {0x2004, 7, false},   {0x2008, 800, true},   {0x2008, 801, false},
        {0x200C, 3, false},   {0x200C, 4, false},    {0x200C, 5, true},     {0x200C, 204, true},
        {0x200C, 205, false}, {0x2010, 4, false},    {0x2010, 404, true},   {0x2010, 405, false},
        {0x2030, 2, false},   {0x2030, 1400, false}, {0x2028, 63, false},   {0x2028, 65, false},
        {0x202C, 0, false},   {0x202C, 64, true},    {0x2018, 14, true},    {0x2018, 13, false},
        {0x2018, 15, false},  {0x2018, 0, false},    {0x203C, 0, false},
    };
    std::vector<uint8_t> payload(2000, 0x11);
    av_AU_Decoder d;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " " << std::dec << c.length);
        std::vector<int16_t> pcm(800 + 8, 0x5A5A);
        uint32_t n = 12345;
        EXPECT_EQ(av_AU_Codec_Decode(c.code, payload.data(), c.length, pcm.data(), &n, &d), c.ok);
        if (!c.ok) {
            EXPECT_EQ(n, 0u);
        }
        for (int i = 800; i < 808; i++) ASSERT_EQ(pcm[i], 0x5A5A);  // nothing written past the frame
    }
    // A step index outside 0..88 drops the frame.
    for (uint16_t code : {0x200C, 0x2010, 0x2030}) {
        uint8_t bad[20] = {0, 0, 89, 0};
        int16_t pcm[800];
        uint32_t n = 1;
        EXPECT_FALSE(av_AU_Codec_Decode(code, bad, sizeof bad, pcm, &n, &d)) << code;
        bad[2] = 88;
        EXPECT_TRUE(av_AU_Codec_Decode(code, bad, sizeof bad, pcm, &n, &d)) << code;
    }
    EXPECT_GT(Test_LogCount("!audio payload dropped"), 0);
    av_AU_Decoder_Release(&d);
}

TEST_F(CodecTest, EachSourceDecodesSpeechWithItsOwnHistory) {
    const std::vector<int16_t> a = Test_SpeechLike(480 * 6, 1), b = Test_SpeechLike(480 * 6, 7);
    av_AU_Codec_Select(0x2028);
    auto encode = [](const std::vector<int16_t>& s) {
        std::vector<std::vector<uint8_t>> out;
        for (size_t f = 0; f < s.size(); f += 480) {
            std::vector<uint8_t> p(64);
            uint32_t n = 960;
            EXPECT_TRUE(av_AU_Codec_Encode(s.data() + f, p.data(), &n, 64));
            out.push_back(p);
        }
        return out;
    };
    const auto pa = encode(a), pb = encode(b);
    // A alone, then A and B interleaved with a decoder each: A's samples come out the same.
    av_AU_Decoder alone, da, db;
    std::vector<int16_t> ref, mixed;
    int16_t pcm[800];
    uint32_t n = 0;
    for (size_t f = 0; f < pa.size(); f++) {
        ASSERT_TRUE(av_AU_Codec_Decode(0x2028, pa[f].data(), 64, pcm, &n, &alone));
        ASSERT_EQ(n, 960u);
        ref.insert(ref.end(), pcm, pcm + 480);
        ASSERT_TRUE(av_AU_Codec_Decode(0x202C, pb[f].data(), 64, pcm, &n, &db));
        ASSERT_TRUE(av_AU_Codec_Decode(0x2028, pa[f].data(), 64, pcm, &n, &da));
        mixed.insert(mixed.end(), pcm, pcm + 480);
    }
    EXPECT_EQ(ref, mixed);
    // A frame the decoder refuses is heard as silence, not as what the buffer held.
    uint8_t bad[64];
    std::memcpy(bad, pa[0].data(), 64);
    bad[16] = 0xFF;
    std::fill(pcm, pcm + 800, 0x5A5A);
    ASSERT_TRUE(av_AU_Codec_Decode(0x2028, bad, 64, pcm, &n, &da));
    for (int i = 120; i < 240; i++) ASSERT_EQ(pcm[i], 0) << i;
    for (av_AU_Decoder* d : {&alone, &da, &db}) {
        av_AU_Decoder_Release(d);
        EXPECT_EQ(d->speech, nullptr);
    }
}
