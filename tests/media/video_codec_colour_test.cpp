#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <vector>

#include "media/video_codec.h"
#include "media/video_codec_internal.h"
#include "tests/media/video_codec_harness.h"

namespace {

using namespace video_harness;

av_VC_Params ColourParams(bool high) {
    av_VC_Params p = DefaultParams();
    p.colourOn = 1;
    p.colourHigh = high;
    return p;
}

TEST(VideoCodecColourTables, CodebookEntriesAndEscapes) {
    Encoder e;
    ASSERT_TRUE(e.ok && e.EnableColour());
    struct Case {
        int d[3];
        uint16_t code;
        int recon[3];
    } cases[] = {
        {{0, 0, 0}, 0, {0, 0, 0}},
        {{1, 1, 0}, 0, {0, 0, 0}},           // entry 0 at distance 12
        {{1, 1, 1}, 0x4001, {1, 1, 1}},      // entry 2, 2-bit code index 1
        {{-1, -1, -1}, 0x4000, {-1, -1, -1}},
        {{-2, 0, 1}, 0x8008, {-2, 0, 1}},    // entry 3, 4 bits
        {{-1, -3, 0}, 0xC030, {-1, -3, 0}},  // entry 7, 6 bits
        {{2, 1, -1}, 0xE380, {2, 1, -1}},    // entry 15, 10 bits
        {{8, 0, 0}, 0xF400, {8, 0, 0}},      // no admissible entry: escape
        {{-9, 15, 3}, 0xF000 | 12 << 8 | 7 << 4 | 1, {-8, 14, 2}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.d[0] << "," << k.d[1] << "," << k.d[2]);
        const VcChoice& c = g_vcTables.colourChoice[VcTripleIndex(k.d[0], k.d[1], k.d[2])];
        EXPECT_EQ(c.code, k.code);
        EXPECT_EQ(c.loForm, ((k.recon[0] & 15) << 8) | ((k.recon[1] & 15) << 4) | (k.recon[2] & 15));
    }
    EXPECT_EQ(VcColourCodeBits(0x4001), 2);
    EXPECT_EQ(VcColourCodeBits(0x8008), 4);
    EXPECT_EQ(VcColourCodeBits(0xC030), 6);
    EXPECT_EQ(VcColourCodeBits(0xE380), 10);
    EXPECT_EQ(VcColourCodeBits(0xF400), 16);
    for (int i = 0; i < 32768; ++i) {
        const VcChoice& c = g_vcTables.colourChoice[i];
        if (!c.code) continue;
        ASSERT_EQ(g_vcTables.colourLo[c.code & 0x1FFF], c.loForm) << i;
        ASSERT_EQ(g_vcTables.colourHi[c.code & 0x1FFF], c.hiForm) << i;
    }
}

TEST(VideoCodecColourTables, LuminanceAndPlaneMaps) {
    const uint16_t white = 31 << 10 | 31 << 5 | 31, black = 0, red = 31 << 10;
    std::vector<uint16_t> colour(160 * 120);
    std::vector<uint8_t> grey(80 * 120);
    colour[0] = white;
    colour[1] = black;
    colour[2] = red;
    av_VC_RGB555ToGrey(colour.data(), 160, grey.data(), 80);
    EXPECT_EQ(grey[0], 0x0F);       // white 0, black 15
    EXPECT_EQ(grey[1] >> 4, 10);    // red: 15 - (31 + 2) / 6
    // With Y = 11 the plane maps take the component itself as their argument.
    const int f[][2] = {{0, 2}, {1, 3}, {2, 3}, {3, 4}, {4, 4}, {8, 8}, {12, 12}, {13, 12},
                        {14, 13}, {15, 13}, {16, 14}, {31, 14}};
    for (const auto& k : f) EXPECT_EQ(VcToPlane(k[0], 11), k[1]) << k[0];
    const int inv[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 4}, {12, 12}, {13, 14}, {14, 15}, {15, 15}};
    for (const auto& k : inv) EXPECT_EQ(VcFromPlane(k[0], 11), k[1]) << k[0];
    EXPECT_EQ(VcFromPlane(14, 0), 31);  // 15 + 22, kept within 31
    EXPECT_EQ(VcFromPlane(2, 15), 0);
}

// A grey colour source (R = G = B = 16, Y = 7) gives three equal planes of 8 and comes back exact.
TEST(VideoCodecColour, GreySourceGivesEqualMidPlanes) {
    Encoder e(ColourParams(true));
    Decoder d(2, true);
    ASSERT_TRUE(e.ok && e.EnableColour() && d.ok);
    const uint16_t grey = 16 << 10 | 16 << 5 | 16;
    e.EncodeColour(std::vector<uint16_t>(160 * 120, grey));
    for (int i = 0; i < kVC_PlaneStride * kVC_PlaneRows; ++i) ASSERT_EQ(e.c.sourcePlanes[i], 0x88) << i;
    d.Decode(e.c, 2, 2);
    for (uint16_t p : d.colour) ASSERT_EQ(p, grey);
}

// Wire bits of a frame's colour hi layer, record by record.
uint32_t ColourHiBits(const av_VC_Context& c) {
    uint32_t bits = 0;
    const uint16_t* p = c.colourHi;
    for (int r = 0; r < 3 * c.blockCount; ++r) {
        const uint16_t mask = *p++;
        bits += 16;
        for (int i = 0; i < std::popcount(mask); ++i) bits += VcColourCodeBits(*p++);
    }
    EXPECT_EQ(p - c.colourHi, c.colourHiLength);
    return bits;
}

struct ColourCase {
    Scene scene;
    bool high;
};

// The decoder that takes the colour layers the encoder makes holds the encoder's colour reference
// after every frame; the 80x60 colour picture is the mid samples of the 160x120 one.
TEST(VideoCodecColour, RoundTripMatchesTheReferenceEveryFrame) {
    const ColourCase cases[] = {{Scene::Still, true}, {Scene::Moving, true}, {Scene::Noise, true},
                                {Scene::Moving, false}, {Scene::Noise, false}};
    for (const ColourCase& k : cases) {
        SCOPED_TRACE(testing::Message() << int(k.scene) << " high " << k.high);
        Encoder e(ColourParams(k.high));
        Decoder full(2, true), small(1, true);
        ASSERT_TRUE(e.ok && e.EnableColour() && full.ok && small.ok);
        for (int frame = 0; frame < 8; ++frame) {
            e.Encode(k.scene, frame, true);
            if (!k.high) {
                EXPECT_EQ(e.c.colourHiLength, 0);
            }
            EXPECT_EQ(e.c.colourLoLength == 0, e.c.blockCount == 0);
            full.Decode(e.c, 2, k.high ? 2 : 1);
            small.Decode(e.c, 2, 1);
            ASSERT_EQ(full.grey, e.reference) << frame;
            ASSERT_EQ(full.colour, e.colourReference) << frame;
            if (k.high) continue;
            for (int y = 0; y < 60; ++y)
                for (int x = 0; x < 80; ++x)
                    ASSERT_EQ(small.colour[y * 80 + x], full.colour[(2 * y + 1) * 160 + 2 * x + 1])
                        << frame << ": " << x << "," << y;
        }
    }
}

// Colour survives the trip: on the gradient the decoded components stay close to the source.
TEST(VideoCodecColour, GradientKeepsItsColours) {
    Encoder e(ColourParams(true));
    Decoder d(2, true);
    ASSERT_TRUE(e.ok && e.EnableColour() && d.ok);
    const auto picture = Colour(Scene::Moving, 3);
    e.EncodeColour(picture);
    d.Decode(e.c, 2, 2);
    long error = 0;
    for (int i = 0; i < 160 * 120; ++i)
        for (int shift : {10, 5, 0})
            error += std::abs(((d.colour[i] >> shift) & 31) - ((picture[i] >> shift) & 31));
    EXPECT_LT(double(error) / (160 * 120 * 3), 2.0);
}

// A busy picture's colour hi layer is held within what one media group carries; the blocks left
// without fine corrections still decode to the encoder's own reference.
TEST(VideoCodecColour, BusyColourHiLayerIsCapped) {
    Encoder e(ColourParams(true));
    Decoder d(2, true);
    ASSERT_TRUE(e.ok && e.EnableColour() && d.ok);
    for (int frame = 0; frame < 3; ++frame) {
        e.Encode(Scene::Noise, frame, true);
        ASSERT_EQ(e.c.blockCount, 300);
        EXPECT_LE(ColourHiBits(e.c), kVC_ColourHiCapBits);
        EXPECT_GT(ColourHiBits(e.c), kVC_ColourHiCapBits - 300);
        d.Decode(e.c, 2, 2);
        ASSERT_EQ(d.colour, e.colourReference);
    }
}

}  // namespace
