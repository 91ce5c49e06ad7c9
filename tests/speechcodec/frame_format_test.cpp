// Interface, frame classes, bit layout and bounds of the speech codec library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "context.h"
#include "frame_coder.h"
#include "test_support.h"

using qr52test::Codec;

namespace {

// A few seconds of real speech, encoded once for the tests that need frames.
std::vector<std::vector<uint8_t>> EncodedSpeech(int frames) {
    auto speech = qr52test::LoadSpeech("big_dog.raw");
    std::vector<std::vector<uint8_t>> out;
    // An empty result means that the speech file could not be loaded; callers skip their test on
    // it.
    if (speech.empty()) return out;
    // One encoder serves all frames because its state carries over from frame to frame. The loop
    // takes whole 120-sample frames only, so a short file yields fewer frames than asked for and
    // its tail is dropped.
    Codec enc;
    for (int f = 0; f < frames && (f + 1) * 120 <= static_cast<int>(speech.size()); ++f)
        out.push_back(enc.Encode(speech.data() + 120 * f));
    return out;
}

// Checks the word-based writer against the test's own bit packer, then reads the fields back. The
// bytes are compared first, so a writer and reader that were wrong in the same way would still be
// caught.
TEST(BitPacking, FieldsLandMostSignificantBitFirstAcrossWords) {
    // Field widths that cross word boundaries at different offsets.
    const int widths[] = {3, 15, 7, 1, 15, 2, 5, 15, 15, 15, 1, 3, 15, 15, 1};
    // A fixed seed gives the same values on each run, so a failing trial can be repeated.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 50; ++trial) {
        QR52_BitWriter writer;
        QR52_BitWriterStart(&writer);
        qr52test::Bits expected(16);
        std::vector<uint32_t> values;
        int used = 0;
        for (int w : widths) {
            // The widths add up to exactly 128, the 16 bytes available, so this stops nothing now;
            // it guards against a longer table.
            if (used + w > 128) break;
            // Keeps the low w bits, so the value fits its field: a width of 3 gives 0 to 7.
            const uint32_t v = rng() & ((1u << w) - 1u);
            values.push_back(v);
            QR52_PutBits(&writer, v, w);
            expected.Put(v, w);
            used += w;
        }
        uint8_t bytes[16];
        QR52_BitWriterStore(writer, bytes, 16);
        ASSERT_EQ(0, std::memcmp(bytes, expected.data().data(), 16)) << "trial " << trial;

        QR52_BitReader reader;
        QR52_BitReaderStart(&reader, bytes, 16);
        size_t i = 0;
        for (int w : widths) {
            if (i == values.size()) break;
            // The stream carries no widths of its own, so reading must use the same widths in the
            // same order as writing.
            EXPECT_EQ(values[i], QR52_GetBits(&reader, w));
            ++i;
        }
    }
}

TEST(BitPacking, ReaderStopsAtTheBytesGiven) {
    const uint8_t bytes[2] = {0xFF, 0xFF};
    QR52_BitReader reader;
    QR52_BitReaderStart(&reader, bytes, 2);
    EXPECT_EQ(0x7FFFu, QR52_GetBits(&reader, 15));
    // The leftover bit lands at the top of the 15-bit field, 1 << 14, and is not shifted down to
    // 1.
    EXPECT_EQ(0x4000u, QR52_GetBits(&reader, 15));  // one real bit, then zeros
}

TEST(FrameLayout, EncodedSpeechFollowsTheLayout) {
    auto frames = EncodedSpeech(150);
    if (frames.empty()) GTEST_SKIP() << "speech file big_dog.raw not found (codec2-examples)";
    for (const auto& frame : frames) {
        ASSERT_GE(frame[0], 0x40);
        ASSERT_LE(frame[0], 0x5F);
        const auto f = qr52test::ParseFrame(frame);
        // The header is the top three bits of the first byte: 0x40 to 0x5F all begin with 010,
        // which is 2.
        EXPECT_EQ(2u, f.header);
        // Each redundancy value is the XOR of two lsf values five places apart, so it can be
        // computed again from the others.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(f.lsf[i] ^ f.lsf[i + 5], f.redundancy[i]);
        EXPECT_LE(f.lag0, 105u);
        EXPECT_LE(f.lag1, 3u);
        for (const uint32_t* cb : {f.cb0, f.cb1}) {
            // The index is spread over three fields, 15 bits, 15 bits and the rest. The limit is
            // 25 x 21^6 = 2144153025, just below 2^31, so one bit is enough for the last field.
            const uint64_t index = cb[0] + 32768ull * cb[1] + (1ull << 30) * cb[2];
            EXPECT_LT(index, 25ull * 85766121ull);
        }
    }
}

// Feeds the same fields to three decoders as a long frame, a short frame and a long frame with
// damaged redundancy bits. All three must give the same samples, which shows that the forms differ
// only in packing.
TEST(FrameLayout, HandBuiltFrameDecodesLikeTheSameFieldsInShortForm) {
    // Fields chosen to exercise every width, including the 1-bit field set.
    qr52test::Fields f;
    const uint32_t lsf[10] = {3, 5, 1, 7, 0, 6, 2, 4, 7, 3};
    std::memcpy(f.lsf, lsf, sizeof lsf);
    // Follows the encoder's rule, for example 3 ^ 6 = 5 for the first pair.
    for (int i = 0; i < 5; ++i) f.redundancy[i] = f.lsf[i] ^ f.lsf[i + 5];
    f.lag0 = 105;  // lag 120
    f.gain0 = 31;
    const uint32_t big = 2144153024u;  // 25 x 21^6 - 1
    // The largest index splits into 11712, 32666 and 1, and so sets the single-bit field that
    // smaller indexes leave at zero.
    f.cb0[0] = big % 32768;
    f.cb0[1] = (big / 32768) % 32768;
    f.cb0[2] = big >> 30;
    f.lag1 = 0;
    f.gain1 = 17;
    f.cb1[0] = 12345;
    f.cb1[1] = 2222;
    f.cb1[2] = 0;

    const auto longFrame = qr52test::BuildFrame(f, true);
    const auto shortFrame = qr52test::BuildFrame(f, false);
    // The long form starts with 010 and the short form with 00. One header bit and 15 redundancy
    // bits fewer turn 128 bits into 112, which is the 14 bytes expected below.
    EXPECT_EQ(0x40, longFrame[0] & 0xE0);
    EXPECT_EQ(0x00, shortFrame[0] & 0xC0);

    // Each variant needs its own decoder because decoding depends on earlier frames. Repeating the
    // frame five times also exposes a difference in state that the first output would not show.
    Codec a, b, c;
    for (int k = 0; k < 5; ++k) {
        auto noisy = longFrame;
        // Redundancy bits 32..46 carry nothing the decoder uses.
        qr52test::Bits bits(noisy);
        std::vector<uint8_t> data = bits.data();
        // Bits are numbered from the top of byte 0, so bit 32 is 0x80 in byte 4 and bit 46 is 0x02
        // in byte 5. One bit in three is flipped and the pattern moves with k: bits 33, 36, 39, 42
        // and 45 for k = 0, then 32, 35, 38, 41 and 44 for k = 1.
        for (int bit = 32; bit < 47; ++bit)
            if ((k + bit) % 3 == 0) data[static_cast<size_t>(bit >> 3)] ^= static_cast<uint8_t>(0x80 >> (bit & 7));
        int r1 = -1, r2 = -1, r3 = -1;
        uint8_t u1 = 0, u2 = 0;
        const auto outLong = a.Decode(&longFrame, &r1, &u1);
        const auto outShort = b.Decode(&shortFrame, &r2, &u2);
        const auto outNoisy = c.Decode(&data, &r3);
        EXPECT_EQ(0, r1);
        EXPECT_EQ(0, r2);
        EXPECT_EQ(0, r3);
        EXPECT_EQ(16, u1);
        EXPECT_EQ(14, u2);
        EXPECT_EQ(outLong, outShort) << "frame " << k;
        EXPECT_EQ(outLong, outNoisy) << "frame " << k;
    }
}

TEST(FrameLayout, RealSpeechDecodesAlikeInBothForms) {
    auto frames = EncodedSpeech(120);
    if (frames.empty()) GTEST_SKIP() << "speech file big_dog.raw not found (codec2-examples)";
    Codec a, b;
    for (const auto& frame : frames) {
        // Parsing and rebuilding keeps the field values and changes only the packing, so the two
        // decoders should stay in step for the whole recording.
        const auto shortFrame = qr52test::BuildFrame(qr52test::ParseFrame(frame), false);
        ASSERT_EQ(a.Decode(&frame), b.Decode(&shortFrame));
    }
}

// One row of the table below: the first byte, the return value, the count afterwards and what
// becomes of the output. Written only means that the output differs from its fill value, while
// Zeros and Untouched are compared exactly.
struct ClassCase {
    uint8_t firstByte;
    int result;
    uint8_t count;
    enum { Written, Zeros, Untouched } output;
};

class FirstByteClass : public ::testing::TestWithParam<ClassCase> {};

TEST_P(FirstByteClass, CountResultAndOutput) {
    const ClassCase c = GetParam();
    // The other 15 bytes are the same in all cases, so the first byte alone decides the class.
    std::vector<uint8_t> frame(16, 0x55);
    frame[0] = c.firstByte;
    Codec codec;
    std::vector<int16_t> out(120, 12345);
    // Goes in as the number of bytes available and comes out as the number used.
    uint8_t count = 16;
    const int r = QR52_SpeechDecode(codec.get(), frame.data(), out.data(), &count);
    EXPECT_EQ(c.result, r);
    EXPECT_EQ(c.count, count);
    switch (c.output) {
        case ClassCase::Untouched:
            EXPECT_EQ(std::vector<int16_t>(120, 12345), out);
            break;
        case ClassCase::Zeros:
            EXPECT_EQ(std::vector<int16_t>(120, 0), out);
            break;
        case ClassCase::Written:
            EXPECT_NE(std::vector<int16_t>(120, 12345), out);
            break;
    }
}

// The values are the two ends of each first-byte range, so a boundary that moves by one fails
// here. First bytes that are refused return 2 with a count of 1 and leave the output as it was.
INSTANTIATE_TEST_SUITE_P(
    AllClasses, FirstByteClass,
    ::testing::Values(ClassCase{0x00, 0, 14, ClassCase::Written}, ClassCase{0x3F, 0, 14, ClassCase::Written},
                      ClassCase{0x40, 0, 16, ClassCase::Written}, ClassCase{0x5F, 0, 16, ClassCase::Written},
                      ClassCase{0x60, 0, 1, ClassCase::Written}, ClassCase{0x6F, 0, 1, ClassCase::Written},
                      ClassCase{0x70, 0, 1, ClassCase::Zeros},  // concealment with nothing decoded yet
                      ClassCase{0x71, 2, 1, ClassCase::Untouched}, ClassCase{0x7F, 2, 1, ClassCase::Untouched},
                      ClassCase{0x80, 0, 2, ClassCase::Zeros}, ClassCase{0xBF, 0, 2, ClassCase::Zeros},
                      ClassCase{0xC0, 2, 1, ClassCase::Untouched}, ClassCase{0xFF, 2, 1, ClassCase::Untouched}));

TEST(Bounds, TruncatedFramesAreRefusedWithoutReadingPastThem) {
    // Exactly sized heap buffers: the address sanitizer reports any read past.
    const struct {
        uint8_t firstByte;
        int needed;
    } cases[] = {{0x10, 14}, {0x45, 16}, {0x90, 2}};
    for (const auto& c : cases) {
        // Tries each length from one byte up to one short of the full frame, for example 1 to 13
        // for the 14-byte class.
        for (int given = 1; given < c.needed; ++given) {
            std::unique_ptr<uint8_t[]> bytes(new uint8_t[static_cast<size_t>(given)]);
            std::memset(bytes.get(), 0x5A, static_cast<size_t>(given));
            bytes[0] = c.firstByte;
            Codec codec;
            std::vector<int16_t> out(120, 777);
            uint8_t count = static_cast<uint8_t>(given);
            EXPECT_EQ(2, QR52_SpeechDecode(codec.get(), bytes.get(), out.data(), &count));
            // A frame cut short leaves count at the value given, unlike an unknown first byte,
            // which sets it to 1.
            EXPECT_EQ(given, count);
            EXPECT_EQ(std::vector<int16_t>(120, 777), out);
        }
    }
    Codec codec;
    std::unique_ptr<uint8_t[]> one(new uint8_t[1]{0x40});
    std::vector<int16_t> out(120, 777);
    // With a count of zero the frame is refused although its first byte is there and valid.
    uint8_t count = 0;
    EXPECT_EQ(2, QR52_SpeechDecode(codec.get(), one.get(), out.data(), &count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(std::vector<int16_t>(120, 777), out);
}

TEST(Bounds, ExactlySizedFramesDecode) {
    for (uint8_t first : {uint8_t{0x12}, uint8_t{0x52}, uint8_t{0x63}, uint8_t{0x70}, uint8_t{0x81}}) {
        // The size comes from the library's own classifier, which ties it to what the decoder
        // really reads: 14, 16, 1, 1 and 2 bytes for the five values.
        const int size = QR52_ClassifyFrame(first).bytes;
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[static_cast<size_t>(size)]);
        std::memset(bytes.get(), 0xA5, static_cast<size_t>(size));
        bytes[0] = first;
        Codec codec;
        std::vector<int16_t> out(120);
        uint8_t count = static_cast<uint8_t>(size);
        EXPECT_EQ(0, QR52_SpeechDecode(codec.get(), bytes.get(), out.data(), &count)) << int(first);
        EXPECT_EQ(size, count);
    }
}

TEST(Interface, NullPointersAreRefusedWithoutWriting) {
    Codec codec;
    std::vector<int16_t> pcm(120, 100);
    uint8_t frame[16];
    std::memset(frame, 0xEE, sizeof frame);
    // A value that no call here produces, so the check for zero shows that the encoder wrote it. A
    // refused encode clears count wherever it has one to clear.
    uint8_t count = 99;

    EXPECT_EQ(2, QR52_SpeechEncode(nullptr, pcm.data(), frame, &count));
    EXPECT_EQ(0, count);
    count = 99;
    EXPECT_EQ(2, QR52_SpeechEncode(codec.get(), nullptr, frame, &count));
    EXPECT_EQ(0, count);
    count = 99;
    EXPECT_EQ(2, QR52_SpeechEncode(codec.get(), pcm.data(), nullptr, &count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(2, QR52_SpeechEncode(codec.get(), pcm.data(), frame, nullptr));
    for (uint8_t b : frame) EXPECT_EQ(0xEE, b);

    std::vector<int16_t> out(120, 321);
    const uint8_t speech[16] = {0x40};
    count = 16;
    EXPECT_EQ(2, QR52_SpeechDecode(nullptr, speech, out.data(), &count));
    EXPECT_EQ(2, QR52_SpeechDecode(codec.get(), speech, nullptr, &count));
    // Unlike the encoder, the decoder leaves count alone when a pointer is null.
    EXPECT_EQ(16, count);
    EXPECT_EQ(2, QR52_SpeechDecode(codec.get(), speech, out.data(), nullptr));
    EXPECT_EQ(std::vector<int16_t>(120, 321), out);

    EXPECT_EQ(2, QR52_CodecOpen(nullptr));
    // Closing null counts as success, while opening into null is an error.
    EXPECT_EQ(0, QR52_CodecClose(nullptr));
}

TEST(Interface, EncodeWritesSixteenBytes) {
    Codec codec;
    std::vector<int16_t> pcm(120, 0);
    uint8_t frame[17];
    // A guard byte just past the frame: it changes if the encoder writes a 17th byte.
    frame[16] = 0xAB;
    uint8_t count = 0;
    EXPECT_EQ(0, QR52_SpeechEncode(codec.get(), pcm.data(), frame, &count));
    EXPECT_EQ(16, count);
    EXPECT_EQ(0xAB, frame[16]);
}

TEST(Interface, LostMarkerConcealsLikeAMissingFrame) {
    auto frames = EncodedSpeech(30);
    if (frames.empty()) GTEST_SKIP() << "speech file big_dog.raw not found (codec2-examples)";
    Codec a, b;
    // Both decoders hear the same speech first, because concealment with nothing decoded before
    // gives only zeros and the comparison would prove little.
    for (const auto& f : frames) {
        a.Decode(&f);
        b.Decode(&f);
    }
    const std::vector<uint8_t> marker = {0x70};
    for (int k = 0; k < 3; ++k) {
        int r1, r2;
        uint8_t u1, u2;
        // A null frame and the one-byte marker 0x70 must sound the same; only the count differs, 0
        // for no bytes and 1 for the marker. Three losses in a row also compare the state that
        // each one leaves behind.
        const auto outA = a.Decode(nullptr, &r1, &u1);
        const auto outB = b.Decode(&marker, &r2, &u2);
        EXPECT_EQ(outA, outB);
        EXPECT_EQ(0, r1);
        EXPECT_EQ(0, r2);
        EXPECT_EQ(0, u1);
        EXPECT_EQ(1, u2);
    }
}

TEST(Interface, SilenceAndToneFramesLeaveDecoderStateAlone) {
    auto frames = EncodedSpeech(40);
    if (frames.empty()) GTEST_SKIP() << "speech file big_dog.raw not found (codec2-examples)";
    for (const std::vector<uint8_t>& inserted :
         {std::vector<uint8_t>{0x80, 0x00}, std::vector<uint8_t>{0xBF, 0xFF}, std::vector<uint8_t>{0x65}}) {
        Codec plain, interrupted;
        for (int f = 0; f < 20; ++f) {
            plain.Decode(&frames[static_cast<size_t>(f)]);
            interrupted.Decode(&frames[static_cast<size_t>(f)]);
        }
        QR52_Context before;
        // Copied as raw bytes, padding included, so that the memcmp below compares like with like
        // over the whole context.
        std::memcpy(&before, interrupted.get(), sizeof before);
        int result;
        uint8_t used;
        interrupted.Decode(&inserted, &result, &used);
        EXPECT_EQ(0, result);
        EXPECT_EQ(inserted.size(), used);
        QR52_Context after;
        std::memcpy(&after, interrupted.get(), sizeof after);
        after.tonePhase = before.tonePhase;  // the tone generator keeps its own phase
        EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before));
        // Going on with real speech confirms it from the outside: the interrupted decoder must
        // match one that never saw the inserted frame.
        for (size_t f = 20; f < frames.size(); ++f)
            ASSERT_EQ(plain.Decode(&frames[f]), interrupted.Decode(&frames[f])) << "frame " << f;
    }
}

// Goertzel power of one frequency over a block of samples.
double Goertzel(const std::vector<int16_t>& x, double hz) {
    const double w = 2.0 * M_PI * hz / 8000.0;
    // The Goertzel recurrence needs just this one factor and the last two states, so a single
    // frequency is measured without a full transform.
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (int16_t v : x) {
        const double s = v + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // The squared magnitude follows from the two final states without complex arithmetic.
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

TEST(Tones, EveryDigitPlaysItsTwoFrequenciesOnly) {
    // Indexed by the low four bits of the frame byte, as on a telephone keypad: 0 to 9 are the
    // digits, 10 and 11 are star and hash, and 12 to 15 are A to D. Entry 11, for example, is 941
    // Hz with 1477 Hz.
    const int low[16] = {941, 697, 697, 697, 770, 770, 770, 852, 852, 852, 941, 941, 697, 770, 852, 941};
    const int high[16] = {1336, 1209, 1336, 1477, 1209, 1336, 1477, 1209,
                          1336, 1477, 1209, 1477, 1633, 1633, 1633, 1633};
    const int all[8] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};
    for (int d = 0; d < 16; ++d) {
        Codec codec;
        const std::vector<uint8_t> frame = {static_cast<uint8_t>(0x60 | d)};
        std::vector<int16_t> a;
        // Eight frames are 960 samples, which resolves about 8 Hz; the closest pair, 697 and 770
        // Hz, lies 73 Hz apart.
        for (int k = 0; k < 8; ++k) {  // 120 ms: fine enough to part neighbouring tones
            const auto block = codec.Decode(&frame);
            a.insert(a.end(), block.begin(), block.end());
        }
        const double pLow = Goertzel(a, low[d]);
        const double pHigh = Goertzel(a, high[d]);
        // Both tones have the same amplitude, but neither completes whole cycles in the block, so
        // the measured powers agree only roughly.
        EXPECT_NEAR(pLow / pHigh, 1.0, 0.35) << "digit " << d;
        for (int f : all) {
            if (f == low[d] || f == high[d]) continue;
            EXPECT_LT(Goertzel(a, f), 0.01 * pLow) << "digit " << d << " at " << f << " Hz";
        }
    }
}

TEST(Tones, PhaseContinuesAcrossFramesAndWrapsAt8000) {
    Codec codec;
    const std::vector<uint8_t> frame = {0x6B};  // 941 Hz with 1477 Hz
    // The constant is close to pi / 8000, so each term is a cosine at its frequency for 8000
    // samples per second. The rounded constant and the cut towards zero matter, since the samples
    // are compared exactly. The sum stays within 16000 and fits 16 bits.
    auto expected = [](int n) {
        const double v = (std::cos(1477 * (2.0 * n) * 0.00039269875) +
                          std::cos(941 * (2.0 * n) * 0.00039269875)) * 8000.0;
        return static_cast<int16_t>(static_cast<int32_t>(v));
    };
    // 70 frames are 8400 samples, enough to wrap once. Frame 66 starts at 7920 and runs on to 8039
    // without wrapping inside the frame; frame 67 then starts at 40, and the final phase is 400.
    for (int f = 0; f < 70; ++f) {
        const auto out = codec.Decode(&frame);
        const int start = (120 * f) % 8000;
        for (int i = 0; i < 120; ++i) ASSERT_EQ(expected(start + i), out[static_cast<size_t>(i)]) << "frame " << f;
    }
    EXPECT_EQ((70 * 120) % 8000, codec.get()->tonePhase);
}

TEST(Bounds, RandomBytesNeverFaultOrProduceGarbageState) {
    std::mt19937 rng(2024);
    // One decoder lives through all the trials, so damage to its state from one frame would carry
    // on into the next.
    Codec codec;
    for (int trial = 0; trial < 3000; ++trial) {
        const size_t size = 1 + rng() % 16;
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(rng());
        std::vector<int16_t> out(120);
        uint8_t count = static_cast<uint8_t>(size);
        const int r = QR52_SpeechDecode(codec.get(), bytes.get(), out.data(), &count);
        ASSERT_TRUE(r == 0 || r == 2);
        ASSERT_LE(count, size);
        // These memories feed later frames, so a NaN or an infinity here would spread through the
        // speech that follows.
        for (float e : codec.get()->decoderExcitation) ASSERT_TRUE(std::isfinite(e));
        for (float m : codec.get()->synthesisMemory) ASSERT_TRUE(std::isfinite(m));
    }
}

TEST(Library, ExportsOnlyTheFourEntryPoints) {
    // Lists the dynamic symbols that the library defines itself; the ones it imports are left out.
    const std::string command = std::string("nm -D --defined-only '") + QR52K32_LIBRARY_PATH + "' 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) GTEST_SKIP() << "cannot run nm";
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char address[64], type[8], name[400];
        // Each width is one less than its buffer, leaving room for the terminating zero. Lines
        // without all three columns are skipped.
        if (std::sscanf(line, "%63s %7s %399s", address, type, name) != 3) continue;
        if (std::string(type) == "A") continue;  // the version node
        std::string n = name;
        // Cuts off a symbol version after the @ sign; a name without one is kept whole, because
        // substr accepts npos as the length.
        n = n.substr(0, n.find('@'));
        names.insert(n);
    }
    const int status = pclose(pipe);
    // Skips only if nm failed and printed no usable names; any names it did print are still
    // checked.
    if (status != 0 && names.empty()) GTEST_SKIP() << "nm not available";
    // Comparing whole sets catches an extra export as well as a missing one.
    EXPECT_EQ((std::set<std::string>{"QR52_CodecOpen", "QR52_SpeechEncode", "QR52_SpeechDecode",
                                     "QR52_CodecClose"}),
              names);
}

}  // namespace
