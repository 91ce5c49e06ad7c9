// Signal processing of the speech codec: input conditioning, LSFs, pitch,
// fixed codebook, concealment, output rounding and round-trip quality.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "context.h"
#include "decoder.h"
#include "fixed_codebook.h"
#include "frame_coder.h"
#include "lpc_analysis.h"
#include "lsf_quantiser.h"
#include "pitch.h"
#include "test_support.h"

using qr52test::Codec;

namespace {

TEST(InputConditioning, ConstantInputDecaysToZeroFromAboveAndStopsShortFromBelow) {
    // The shift floors, so a positive output decays all the way to 0 while a
    // negative one stops at the first value where the decay step falls below
    // one unit: -1 for a small step, at most 127 units below 0 for a large one.
    const struct {
        // The range a level must settle in: starting from 1000 the output has to reach exactly 0,
        // while from -2 it has to stop at -1 and may not reach 0.
        int16_t level;
        int low, high;
    } cases[] = {{1000, 0, 0}, {32767, 0, 0}, {2, 0, 0}, {-2, -1, -1}, {-1000, -127, -1}, {-32768, -127, -1}};
    for (const auto& c : cases) {
        Codec codec;
        std::vector<int16_t> pcm(120, c.level);
        // The same constant frame is fed 400 times so that the filter's memory, not the input,
        // decides where the output rests.
        for (int f = 0; f < 400; ++f) QR52_InputFilter(codec.get(), pcm.data());
        const int settled = codec.get()->dcOutput;
        EXPECT_GE(settled, c.low) << c.level;
        EXPECT_LE(settled, c.high) << c.level;
        // One more frame must leave the output unchanged, which tells a resting value from one
        // still creeping through the allowed range.
        QR52_InputFilter(codec.get(), pcm.data());
        EXPECT_EQ(settled, codec.get()->dcOutput) << c.level;
    }
}

TEST(InputConditioning, FullScaleSquareWaveStaysWithinRange) {
    Codec codec;
    std::vector<int16_t> pcm(120);
    for (int f = 0; f < 50; ++f) {
        // The level flips every three samples. Sample 119 of frame f and sample 0 of frame f + 1
        // have the same parity (39 + f and 1 + f), so a run of six equal samples crosses each
        // frame boundary and pushes the filter further.
        for (int n = 0; n < 120; ++n) pcm[static_cast<size_t>(n)] = (n / 3 + f) % 2 ? 32767 : -32768;
        QR52_InputFilter(codec.get(), pcm.data());
        // The bound lies above 32767 on purpose: the filter state may overshoot the 16-bit range
        // by some 7200, but must not grow from frame to frame.
        EXPECT_LE(std::abs(codec.get()->dcOutput), 40000);
    }
}

// Random input of varied colour and level, the kind no speech file covers.
std::vector<int16_t> RandomSignal(std::mt19937& rng, int frames) {
    std::normal_distribution<double> noise(0.0, 1.0);
    std::uniform_real_distribution<double> u(-0.97, 0.97);
    std::vector<int16_t> out;
    double y1 = 0, y2 = 0;
    for (int f = 0; f < frames; ++f) {
        // The exponent is uniform, so the gain runs from 1 to about 31600 with quiet frames as
        // likely as loud ones.
        const double gain = std::pow(10.0, std::uniform_real_distribution<double>(0.0, 4.5)(rng));
        const double a1 = u(rng), a2 = u(rng) * 0.9;
        for (int n = 0; n < 120; ++n) {
            // The second tap counts only when the two magnitudes add up to less than 1, which is
            // enough for a stable two-pole filter. Otherwise one pole of at most 0.97 remains,
            // which is stable as well. y1 and y2 carry over between frames, so the colour changes
            // without a reset of the signal.
            const double y = noise(rng) + a1 * y1 - a2 * y2 * (std::fabs(a1) + std::fabs(a2) < 1.0 ? 1.0 : 0.0);
            y2 = y1;
            y1 = std::clamp(y, -50.0, 50.0);
            // At high gain the product can reach 50 * 31600, far outside 16 bits. Clamping has to
            // come before the cast, because converting an out-of-range double to int16_t is
            // undefined.
            out.push_back(static_cast<int16_t>(std::clamp(gain * y1, -32768.0, 32767.0)));
        }
    }
    return out;
}

TEST(Lsf, QuantisedLsfsStayOrderedOverRandomInput) {
    std::mt19937 rng(1234);
    const auto pcm = RandomSignal(rng, 600);
    Codec enc;
    Codec dec;
    for (size_t f = 0; f < pcm.size() / 120; ++f) {
        uint8_t frame[16];
        QR52_EncodeTrace trace;
        QR52_EncodeFrame(enc.get(), pcm.data() + 120 * f, frame, QR52_BuiltinTables(), &trace);
        // 0x40 to 0x5F are the bytes whose top three bits are 010, the header value 2 that Fields
        // uses for a 16-byte frame.
        ASSERT_GE(frame[0], 0x40);
        ASSERT_LE(frame[0], 0x5F);
        for (float v : trace.lsf) {
            ASSERT_GE(v, 0.0f);
            // 316 steps of 0.0015875 make 0.50165, slightly past half the sampling rate; the extra
            // 1e-6 absorbs float rounding.
            ASSERT_LE(v, 316 * 0.0015875f + 1e-6f);
        }
        float q[10];
        // The levels are rebuilt from the sent indices, as a decoder would do it. Strictly rising
        // values matter because two equal or crossed lines no longer describe a stable synthesis
        // filter.
        QR52_DecodeLSF(trace.lsfIndex, QR52_BuiltinTables().lsfLevels, q);
        ASSERT_GT(q[0], 0.0f);
        for (int i = 1; i < 10; ++i) ASSERT_GT(q[i], q[i - 1]) << "frame " << f;

        std::vector<uint8_t> bytes(frame, frame + 16);
        const auto out = dec.Decode(&bytes);
        // The set the decoder keeps for interpolating the next frame has to be ordered too, or the
        // disorder would carry over into that frame.
        const float* d = dec.get()->decoderPreviousLsf;
        for (int i = 1; i < 10; ++i) ASSERT_GT(d[i], d[i - 1]);
        for (int s = 0; s < 2; ++s) {
            float lsf[10], a[11];
            // Both subframe positions are converted, since an interpolated set is a different
            // input to the conversion than the quantised set itself.
            QR52_InterpolateLSF(enc.get()->encoderPreviousLsf, q, s, lsf);
            QR52_LSFToLPC(lsf, a);
            for (float c : a) ASSERT_TRUE(std::isfinite(c));
        }
    }
}

TEST(Lsf, ConversionRoundTripFindsEveryLineWithinAGridStep) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int trial = 0; trial < 300; ++trial) {
        float lsf[10];
        float value = 0.01f + 0.02f * u(rng);
        for (int i = 0; i < 10; ++i) {
            lsf[i] = value;
            // Neighbouring lines lie 0.02 to 0.045 apart, more than six times the tolerance of
            // 0.003175 used below, so a recovered line cannot pass by matching its neighbour.
            value += 0.02f + 0.025f * u(rng);
        }
        if (lsf[9] > 0.49f) continue;
        float a[11];
        QR52_LSFToLPC(lsf, a);
        float back[10];
        // The output comes first here, whereas QR52_LSFToLPC takes it last.
        QR52_LPCToLSF(back, a);
        for (int i = 0; i < 10; ++i)
            ASSERT_NEAR(lsf[i], back[i], 2 * 0.0015875f) << "trial " << trial << " line " << i;
    }
}

TEST(Lsf, EqualDistancesPickTheLowerLevel) {
    const float levels[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    // 0.375 lies exactly halfway between 0.25 and 0.5, and 0.875 between 0.75 and 1.0. All these
    // values are exact in binary, so rounding cannot break the tie by accident.
    EXPECT_EQ(0, QR52_QuantizeScalar(0.375f, levels, 4));
    EXPECT_EQ(2, QR52_QuantizeScalar(0.875f, levels, 4));
    // Values beyond either end of the table must saturate to the first or last index.
    EXPECT_EQ(0, QR52_QuantizeScalar(-3.0f, levels, 4));
    EXPECT_EQ(3, QR52_QuantizeScalar(3.0f, levels, 4));
}

TEST(Lsf, LastLineAtHalfRespacesTheSet) {
    float lsf[10] = {0.05f, 0.1f, 0.15f, 0.2f, 0.25f, 0.3f, 0.35f, 0.4f, 0.45f, 0.5f};
    float a[11];
    QR52_LSFToLPC(lsf, a);
    // Evenly spaced from 0.05 with step (0.499 - 0.05) / 10.
    float expected[10];
    expected[0] = 0.05f;
    // Dividing by 10 although there are nine gaps gives a step of 0.0449, so the last line ends at
    // 0.4541 and stays clear of one half.
    const float step = (0.499f - 0.05f) / 10.0f;
    for (int i = 1; i < 10; ++i) expected[i] = expected[i - 1] + step;
    float b[11];
    QR52_LSFToLPC(expected, b);
    // The respaced lines are not returned, so the test compares the coefficients they lead to with
    // those of the set spaced by hand.
    for (int k = 0; k <= 10; ++k) EXPECT_FLOAT_EQ(a[k], b[k]);
}

TEST(Pitch, ShortLagRepeatsTheVectorBeingBuilt) {
    // 121 samples of history followed by the 60 being built. The history is one longer than the
    // longest lag of 120 because the outer tap reads one sample further back.
    float buffer[181];
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-100.0f, 100.0f);
    for (float& v : buffer) v = u(rng);
    float* current = buffer + 121;
    const float taps[3] = {0.0f, 1.0f, 0.0f};
    QR52_AdaptiveVector(current, taps, 15);
    // With a single unit tap the vector is a plain copy, so exact equality holds. The first 15
    // samples come from history, and from sample 15 on the source is the vector itself.
    for (int k = 0; k < 15; ++k) EXPECT_EQ(buffer[121 + k - 15], current[k]);
    for (int k = 15; k < 60; ++k) EXPECT_EQ(current[k - 15], current[k]) << k;

    // Three taps at lag 15: sample 14 already uses sample 0 of the new vector.
    for (float& v : buffer) v = u(rng);
    const float three[3] = {0.25f, 0.5f, 0.125f};
    float expected[60];
    // Filled in rising order, because e() reads earlier entries of expected once the index reaches
    // 0. The newest sample needed is k - 14, which is already set: for k = 14 that is sample 0.
    // The first tap belongs to the lag minus one, the last to the lag plus one.
    for (int k = 0; k < 60; ++k) {
        auto e = [&](int i) { return i < 0 ? buffer[121 + i] : expected[i]; };
        expected[k] = three[0] * e(k - 14) + three[1] * e(k - 15) + three[2] * e(k - 16);
    }
    QR52_AdaptiveVector(current, three, 15);
    for (int k = 0; k < 60; ++k) EXPECT_FLOAT_EQ(expected[k], current[k]) << k;
}

TEST(Pitch, LagFieldsStayInRangeAtTheLongestLag) {
    // A pulse train of period 120 drives subframe 0 to lag 120.
    Codec codec;
    std::vector<int16_t> pcm(120 * 40, 0);
    // One pulse falls on the first sample of each frame, so the signal repeats exactly every 120
    // samples.
    for (size_t n = 0; n < pcm.size(); n += 120) pcm[n] = 20000;
    bool sawLongest = false;
    for (int f = 0; f < 40; ++f) {
        uint8_t frame[16];
        QR52_EncodeTrace trace;
        QR52_EncodeFrame(codec.get(), pcm.data() + 120 * f, frame, QR52_BuiltinTables(), &trace);
        const auto fields = qr52test::ParseFrame(std::vector<uint8_t>(frame, frame + 16));
        // The field holds the lag minus 15, so 105 stands for the longest lag of 120.
        EXPECT_LE(fields.lag0, 105u);
        EXPECT_LE(fields.lag1, 3u);
        EXPECT_LE(trace.subframe[1].lag, 120);
        if (trace.subframe[0].lag == 120) {
            sawLongest = true;
            // The second lag is sent as its difference from the first plus 2, so 3 would mean 121,
            // beyond the longest lag. After a first lag of 120 the encoder has to stop at 2.
            EXPECT_LE(fields.lag1, 2u);
        }
    }
    // Without this the check inside the branch could pass by not being reached at all.
    EXPECT_TRUE(sawLongest);
}

TEST(FixedCodebook, IndexLimitsDecodeAsDefined) {
    float v[60];
    // Index 0 stands for a vector without pulses.
    QR52_DecodeCodebookIndex({0, 0, 0}, qr52::kGainLevels.data(), v);
    for (float x : v) EXPECT_EQ(0.0f, x);

    const uint32_t top = kQR52_CodebookIndexLimit - 1;
    // The 31-bit index is split into its low 15 bits, the next 15 and the top bit. The highest
    // valid index puts negative pulses on the last six positions, 54 to 59.
    QR52_DecodeCodebookIndex({top % 32768, (top / 32768) % 32768, top >> 30}, qr52::kGainLevels.data(), v);
    for (int n = 0; n < 60; ++n) EXPECT_EQ(n >= 54 ? -qr52::kGainLevels[24] : 0.0f, v[n]) << n;

    // Any 31 bits decode to valid codes: nothing outside the vector is touched.
    QR52_DecodeCodebookIndex({32767, 32767, 1}, qr52::kGainLevels.data(), v);
}

TEST(FixedCodebook, SearchAndDecodeAgreeOnRandomTargets) {
    std::mt19937 rng(42);
    std::normal_distribution<float> noise(0.0f, 300.0f);
    Codec codec;  // for its gain levels and thresholds
    for (int trial = 0; trial < 200; ++trial) {
        float aw[11] = {1.0f};
        // The magnitudes add up to at most 0.3 * (1 + 1/2 + ... + 1/10), about 0.88. Being below
        // 1, this keeps the synthesis filter stable for any draw.
        for (int j = 1; j <= 10; ++j) aw[j] = 0.3f * std::uniform_real_distribution<float>(-1, 1)(rng) / j;
        float h[15];
        QR52_ImpulseResponse(h, aw);
        float r[60] = {};
        QR52_Correlate(r, h);
        float target[60];
        for (float& t : target) t = noise(rng);
        float vector[60];
        float gain;
        QR52_CodebookFields fields;
        QR52_FixedCodebookSearch(target, r, codec.get()->gainLevels, codec.get()->gainThresholds, vector,
                                 &gain, &fields);
        // These are the field widths in the frame, 15, 15 and 1 bits; a larger value would not fit
        // when packed.
        ASSERT_LT(fields.field1, 32768u);
        ASSERT_LT(fields.field2, 32768u);
        ASSERT_LT(fields.field3, 2u);
        float decoded[60];
        QR52_DecodeCodebookIndex(fields, codec.get()->gainLevels, decoded);
        int pulses = 0;
        for (int n = 0; n < 60; ++n) {
            // The comparison is exact because encoder and decoder each build on their own past
            // excitation. Even a small difference would be carried into later frames.
            ASSERT_EQ(vector[n], decoded[n]) << "trial " << trial << " position " << n;
            pulses += vector[n] != 0.0f;
        }
        ASSERT_LE(pulses, 6);
    }
}

TEST(FixedCodebook, OrthogonalTargetSendsNoPulsesButAGainIndex) {
    Codec codec;
    float r[60] = {};
    r[0] = 1.0f;  // white: d = t
    // An all-zero target correlates with no position, so the search has to end with a gain and a
    // vector of exactly zero instead of an arbitrary pulse.
    float target[60] = {};
    float vector[60];
    float gain;
    QR52_CodebookFields fields;
    QR52_FixedCodebookSearch(target, r, codec.get()->gainLevels, codec.get()->gainThresholds, vector, &gain,
                             &fields);
    EXPECT_EQ(0.0f, gain);
    for (float v : vector) EXPECT_EQ(0.0f, v);
}

TEST(Output, ClipsAndRoundsHalfToEven) {
    EXPECT_EQ(32767, QR52_ToSample(40000.0f));
    EXPECT_EQ(-32768, QR52_ToSample(-40000.0f));
    // 2.5 giving 2 rules out rounding halves up, 3.5 giving 4 rules out truncation, and -2.5
    // giving -2 rules out rounding halves away from zero.
    EXPECT_EQ(2, QR52_ToSample(2.5f));
    EXPECT_EQ(4, QR52_ToSample(3.5f));
    EXPECT_EQ(-2, QR52_ToSample(-2.5f));
    EXPECT_EQ(32767, QR52_ToSample(32767.4f));
}

// Expected attenuation per lost subframe, in single precision as the decoder.
std::vector<float> AttenuationSchedule(int subframes, float start) {
    std::vector<float> out;
    float a = start;
    for (int i = 0; i < subframes; ++i) {
        // The value is stored before it is lowered, so the first lost subframe uses the start
        // value itself.
        out.push_back(a);
        // Repeated subtraction keeps the rounding error a decoder would gather: the tenth value is
        // 0.09999993 instead of 0.1, and the next one falls just below 0 and is clamped.
        a = a - 0.1f;
        if (a < 0.0f) a = 0.0f;
    }
    return out;
}

TEST(Concealment, LostSubframesFadeByTheAttenuationSchedule) {
    // Constant history, pure repetition at lag 60: each lost subframe is the
    // previous one times the attenuation, so subframe j holds the product of
    // the first j+1 attenuation values.
    Codec codec;
    QR52_Context* ctx = codec.get();
    for (float& e : ctx->decoderExcitation) e = 1000.0f;
    // With the middle tap at 1 and the lag equal to the subframe length, each sample is copied
    // from the same place one subframe earlier.
    ctx->savedTaps[0] = 0.0f;
    ctx->savedTaps[1] = 1.0f;
    ctx->savedTaps[2] = 0.0f;
    ctx->lastLag = 60;
    const auto schedule = AttenuationSchedule(16, 1.0f);
    EXPECT_FLOAT_EQ(0.09999993f, schedule[9]);
    double level = 1000.0;
    for (int frame = 0; frame < 8; ++frame) {
        codec.Decode(nullptr);
        for (int s = 0; s < 2; ++s) {
            // The level is a running product: 1000, 900, 720, 504 and so on, reaching 0 at the
            // eleventh subframe.
            level *= schedule[static_cast<size_t>(2 * frame + s)];
            const float* sub = ctx->decoderExcitation + 121 + 60 * s;
            for (int n = 0; n < 60; ++n)
                ASSERT_NEAR(level, sub[n], 1e-4 * 1000.0) << "frame " << frame << " subframe " << s;
        }
    }
    EXPECT_EQ(0.0f, ctx->attenuation);
}

TEST(Concealment, SpeechFadesToSilenceAndGoodFramesRestoreTheLevel) {
    auto speech = qr52test::LoadSpeech("big_dog.raw");
    QR52_REQUIRE_SPEECH(speech, "big_dog.raw");
    Codec enc, dec;
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < 60; ++f) frames.push_back(enc.Encode(speech.data() + 120 * f));
    // Forty good frames fill the decoder's history with real speech, so there is something to
    // fade.
    for (int f = 0; f < 40; ++f) dec.Decode(&frames[static_cast<size_t>(f)]);

    const auto schedule = AttenuationSchedule(20, 1.0f);
    std::vector<double> rms;
    for (int k = 0; k < 10; ++k) {
        const auto out = dec.Decode(nullptr);
        // After lost frame k, 2k + 2 subframes have used up their values and the context holds the
        // one for the next: 0.8 after the first frame, 0.2 after the fourth, then 0.
        EXPECT_FLOAT_EQ(k < 4 ? schedule[static_cast<size_t>(2 * k + 2)] : 0.0f, dec.get()->attenuation)
            << "after lost frame " << k;
        double e = 0;
        for (int16_t v : out) e += double(v) * v;
        rms.push_back(std::sqrt(e / 120));
    }
    EXPECT_LT(rms[7], 2.0);  // all excitation gone: the output has died away
    EXPECT_LT(rms[9], 1.0);

    // Good frames: +0.4 per subframe, at most 1.0; they are not scaled.
    dec.Decode(&frames[50]);
    EXPECT_FLOAT_EQ(0.8f, dec.get()->attenuation);
    dec.Decode(&frames[51]);
    EXPECT_FLOAT_EQ(1.0f, dec.get()->attenuation);
}

TEST(Concealment, LostFrameBeforeAnySpeechStaysInsideTheBuffers) {
    Codec codec;
    int result;
    const auto out = codec.Decode(nullptr, &result);
    EXPECT_EQ(0, result);
    for (int16_t v : out) EXPECT_EQ(0, v);
    // 15 is the shortest lag, so even a repetition with no earlier pitch to go by has a valid
    // distance to reach back.
    EXPECT_EQ(15, codec.get()->lastLag);
}

// Input through the codec's own conditioning and output filter: what a
// perfect coder between them would give back.
std::vector<int16_t> FilteredReference(const std::vector<int16_t>& input) {
    QR52_Context ctx{};
    // The filter memory lives outside the loop, because clearing it per frame would put a jump at
    // each boundary.
    float highPass[2] = {};
    // Dividing before multiplying drops a trailing part frame, so the output can be shorter than
    // the input.
    std::vector<int16_t> out(input.size() / 120 * 120);
    for (size_t f = 0; f < input.size() / 120; ++f) {
        QR52_InputFilter(&ctx, input.data() + 120 * f);
        float y[120];
        QR52_HighPass2(ctx.speech + 160, y, highPass, 120, 2.0f);
        for (int n = 0; n < 120; ++n) out[120 * f + static_cast<size_t>(n)] = QR52_ToSample(y[n]);
    }
    return out;
}

TEST(Quality, RoundTripOnHeldOutSpeech) {
    // Not used to train the tables.
    const char* const files[] = {"big_dog.raw", "kristoff.raw", "mmt1.raw", "forig.raw", "morig.raw"};
    double totalInput = 0.0, totalFiltered = 0.0;
    int segmentsInput = 0, segmentsFiltered = 0;
    for (const char* name : files) {
        const auto speech = qr52test::LoadSpeech(name);
        // A missing file ends the whole test as skipped, so the floors are not checked against a
        // partial set of files.
        QR52_REQUIRE_SPEECH(speech, name);
        Codec enc, dec;
        std::vector<int16_t> out;
        for (size_t f = 0; f + 1 <= speech.size() / 120; ++f) {
            const auto frame = enc.Encode(speech.data() + 120 * f);
            const auto pcm = dec.Decode(&frame);
            out.insert(out.end(), pcm.begin(), pcm.end());
        }
        // Trimmed to the decoded length, which covers whole frames only.
        const std::vector<int16_t> ref(speech.begin(), speech.begin() + static_cast<long>(out.size()));
        const auto filtered = FilteredReference(ref);
        const int delay = qr52measure::BestDelay(ref, out, 120);
        int n1 = 0, n2 = 0;
        const double snrInput = qr52measure::SegmentalSnr(ref, out, delay, &n1);
        // The coder itself lags its input by 40 samples.
        const double snrFiltered = qr52measure::SegmentalSnr(filtered, out, 40, &n2);
        std::printf("[ quality  ] %-13s segSNR %6.2f dB against the input (delay %d), %6.2f dB against "
                    "the input through the codec's own filters\n",
                    name, snrInput, delay, snrFiltered);
        // Weighted by the number of segments measured, so a long file counts for more than a short
        // one and the mean is per segment, not per file.
        totalInput += snrInput * n1;
        segmentsInput += n1;
        totalFiltered += snrFiltered * n2;
        segmentsFiltered += n2;
    }
    const double meanInput = totalInput / segmentsInput;
    const double meanFiltered = totalFiltered / segmentsFiltered;
    std::printf("[ quality  ] held-out mean: %.2f dB against the input, %.2f dB against the filtered input\n",
                meanInput, meanFiltered);
    // Floors just under what the trained tables reach (0.78 and 7.88 dB). The
    // figure against the raw input is bounded by the codec's input and output
    // high-pass filters, whose phase below 500 Hz alone holds it near 1 dB.
    EXPECT_GT(meanInput, 0.6);
    EXPECT_GT(meanFiltered, 7.6);
}

}  // namespace
