#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "media/video_codec.h"
#include "media/video_codec_internal.h"
#include "tests/media/video_codec_harness.h"

namespace {

using namespace video_harness;

const VcChoice& GreyChoice(int d1, int d2, int d3) {
    return g_vcTables.greyChoice[VcTripleIndex(d1, d2, d3)];
}

int Nibble(int v) { return v & 15; }

TEST(VideoCodecGreyTables, CodebookEntriesAndEscapes) {
    Encoder e;  // builds the shared tables
    ASSERT_TRUE(e.ok);
    struct Case {
        int d[3];
        uint16_t code;
        int recon[3];
    } cases[] = {
        {{0, 0, 0}, 0, {0, 0, 0}},
        {{1, 0, 0}, 0, {0, 0, 0}},  // within 1 with one non-zero component: entry 0, nothing sent
        {{0, -1, 0}, 0, {0, 0, 0}},
        {{0, 0, 1}, 0, {0, 0, 0}},
        {{1, 0, 1}, 0x4000, {1, 0, 1}},   // entry 1, first 4-bit code
        {{1, 1, 0}, 0x4001, {1, 1, 0}},   // entry 2
        {{0, -1, -1}, 0x4007, {0, -1, -1}},  // entry 8, last 4-bit code
        {{1, -1, 0}, 0x8080, {1, -1, 0}},  // entry 9, first 8-bit code
        {{2, 0, 0}, 0x8085, {2, 0, 0}},   // entry 14
        {{2, -1, 1}, 0x80BF, {2, -1, 1}},  // entry 72, the last
        {{10, 10, 10}, 0xCC00 | 5 << 7 | 5 << 4 | 5, {10, 10, 10}},  // no entry within 1: escape
        {{-10, -10, -10}, 0xCC00 | 3 << 7 | 3 << 4 | 11, {-10, -10, -10}},
        {{15, 0, -15}, 0xCC00 | 7 << 7 | 0 << 4 | 9, {14, 0, -14}},  // halved toward zero
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.d[0] << "," << k.d[1] << "," << k.d[2]);
        const VcChoice& c = GreyChoice(k.d[0], k.d[1], k.d[2]);
        EXPECT_EQ(c.code, k.code);
        EXPECT_EQ(c.loForm, (Nibble(k.recon[0]) << 8) | (Nibble(k.recon[1]) << 4) | Nibble(k.recon[2]));
        EXPECT_EQ(c.hiForm >> 8, (k.recon[0] * 16) & 255);
        EXPECT_EQ(c.hiForm & 255, (k.recon[1] * 16 + k.recon[2]) & 255);
    }
}

// Every triple the encoder can choose reconstructs at the decoder as the encoder added it (escapes
// that share a code agree modulo 16), and never lands further than 1 from the difference.
TEST(VideoCodecGreyTables, DecoderTablesAgreeWithEveryEncoderChoice) {
    Encoder e;
    ASSERT_TRUE(e.ok);
    for (int i = 0; i < 32768; ++i) {
        const VcChoice& c = g_vcTables.greyChoice[i];
        if (!c.code) continue;
        ASSERT_EQ(g_vcTables.greyLo[c.code & 0xFFF], c.loForm) << i;
        ASSERT_EQ(g_vcTables.greyHi[c.code & 0xFFF], c.hiForm) << i;
    }
    for (int d1 = -15; d1 <= 15; ++d1)
        for (int d2 = -15; d2 <= 15; ++d2)
            for (int d3 = -15; d3 <= 15; ++d3) {
                const uint16_t lo = GreyChoice(d1, d2, d3).loForm;
                const int r[3] = {(lo >> 8) & 15, (lo >> 4) & 15, lo & 15};
                const int d[3] = {d1, d2, d3};
                for (int k = 0; k < 3; ++k) {
                    const int miss = (d[k] - r[k]) & 15;
                    ASSERT_TRUE(miss <= 1 || miss == 15) << d1 << "," << d2 << "," << d3;
                }
            }
}

TEST(VideoCodecGrey, StillPictureCodesEveryBlockOnceThenOnlyRefreshes) {
    Encoder e;
    ASSERT_TRUE(e.ok);
    const auto picture = Grey(Scene::Still, 0);
    e.EncodeGrey(picture);
    EXPECT_EQ(e.c.blockCount, 300);
    EXPECT_EQ(e.c.s, 0);
    EXPECT_EQ(e.c.m, 0);
    for (int frame = 1; frame < 9; ++frame) {
        e.EncodeGrey(picture);
        EXPECT_EQ(e.c.blockCount, 0) << frame;
    }
}

// At the defaults (P1 = P2 = 3) every ninth frame is an all-tier frame. A block changed in the first
// frame is refreshed after 2 all-tier frames (3 or 4 when more than 127 or 255 blocks changed before
// it), then after 11, 22, 55 ... more.
TEST(VideoCodecGrey, RefreshScheduleAtTheDefaults) {
    Encoder e;
    ASSERT_TRUE(e.ok);
    const auto picture = Grey(Scene::Still, 0);
    std::vector<int> coded[3];
    const int watched[3] = {0, 200, 299};
    for (int frame = 0; frame < 9 * 120; ++frame) {
        e.EncodeGrey(picture);
        const std::vector<int> listed = e.Listed();
        if (frame % 9 != 0) {
            ASSERT_TRUE(listed.empty()) << frame;
            continue;
        }
        for (int w = 0; w < 3; ++w)
            if (std::find(listed.begin(), listed.end(), watched[w]) != listed.end())
                coded[w].push_back(frame / 9);
    }
    EXPECT_EQ(coded[0], (std::vector<int>{0, 2, 13, 35, 90}));
    EXPECT_EQ(coded[1], (std::vector<int>{0, 3, 14, 36, 91}));
    EXPECT_EQ(coded[2], (std::vector<int>{0, 4, 15, 37, 92}));
    EXPECT_EQ((std::vector<int16_t>(e.c.intervals, e.c.intervals + 8)),
              (std::vector<int16_t>{2, 11, 22, 55, 111, 222, 555, 1111}));
}

// A block changed in a tier-1-only frame is sent again in the next tier-2 frame and the next
// all-tier frame, so that receivers of the slower tiers get it.
TEST(VideoCodecGrey, ChangeInTierOneFrameIsRepeatedForTheSlowerTiers) {
    Encoder e;
    ASSERT_TRUE(e.ok);
    auto picture = Grey(Scene::Still, 0);
    e.EncodeGrey(picture);  // frame 0: all tiers
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 8; ++y) picture[y * kGreyStride + x] = 0x00;  // block 0 turns white
    std::vector<int> framesWithBlock0;
    for (int frame = 1; frame <= 18; ++frame) {
        e.EncodeGrey(picture);
        const auto listed = e.Listed();
        if (!listed.empty() && listed[0] == 0) framesWithBlock0.push_back(frame);
    }
    EXPECT_EQ(framesWithBlock0, (std::vector<int>{1, 3, 9}));
}

TEST(VideoCodecGrey, RateModesAndReseeding) {
    Encoder e;
    ASSERT_TRUE(e.ok);
    const auto picture = Grey(Scene::Still, 0);
    e.EncodeGrey(picture);
    // Recording: every frame all tiers; after the reseed every block is due at once, then never.
    av_VC_SetRate(&e.c, e.params, 2);
    av_VC_SeedRefresh(&e.c, 0);
    e.EncodeGrey(picture);
    EXPECT_EQ(e.c.blockCount, 300);
    for (int frame = 0; frame < 40; ++frame) {
        e.EncodeGrey(picture);
        EXPECT_EQ(e.c.s, 0);
        EXPECT_EQ(e.c.m, 0);
        EXPECT_EQ(e.c.blockCount, 0);
    }
    av_VC_SetRate(&e.c, e.params, 1);
    av_VC_SeedRefresh(&e.c, 3);  // every block within the next four all-tier frames
    std::set<int> seen;
    for (int frame = 0; frame < 3 * 9 + 1; ++frame) {
        e.EncodeGrey(picture);
        for (int b : e.Listed()) seen.insert(b);
    }
    EXPECT_EQ(seen.size(), 300u);
    av_VC_RebindSources(&e.c, av_VC_Grid{8, 15, 20}, e.source.data(), kGreyStride, nullptr, 0);
    e.EncodeGrey(picture);
    EXPECT_EQ(e.c.blockCount, 300);
}

// A flat picture: every record is its samples and an empty flag word, every mask empty.
TEST(VideoCodecGrey, FlatPictureGivesSamplesOnly) {
    Encoder e;
    ASSERT_TRUE(e.ok);
    e.EncodeGrey(std::vector<uint8_t>(kGreyStride * kHeight, 0x55));
    ASSERT_EQ(e.c.loResLength, 600);
    ASSERT_EQ(e.c.hiResLength, 300);
    for (int b = 0; b < 300; ++b) {
        EXPECT_EQ(e.c.blockList[b], b);
        EXPECT_EQ(e.c.loRes[2 * b], 0x5555);
        EXPECT_EQ(e.c.loRes[2 * b + 1], 0);
        EXPECT_EQ(e.c.hiRes[b], 0);
    }
    EXPECT_EQ(e.c.blockList[300], 0xFFFF);
}

// Hand-built coded data: a block with samples 5 (column 3) and 9 (column 7) in both halves and no
// codes. Alone, or in column 0 or row 0, its left pixel is its own sample and row 0 copies row 1;
// a decoded left neighbour with column 7 at 15 pulls column 0 and 1 towards it.
TEST(VideoCodecGrey, EdgePredictionsFromHandBuiltRecords) {
    struct Case {
        const char* name;
        std::vector<uint16_t> list, samples;
        int block;
        std::vector<int> row1, row0;
    } cases[] = {
        {"column 0 and row 0 alone", {0}, {0x5959}, 0, {5, 5, 5, 5, 6, 7, 8, 9}, {5, 5, 5, 5, 6, 7, 8, 9}},
        {"row 0 after the bottom of column 0", {14, 15}, {0x5959, 0x5959}, 15, {5, 5, 5, 5, 6, 7, 8, 9},
         {5, 5, 5, 5, 6, 7, 8, 9}},
        {"row 0 beside a decoded left block", {0, 15}, {0xFFFF, 0x5959}, 15, {12, 10, 7, 5, 6, 7, 8, 9},
         {12, 10, 7, 5, 6, 7, 8, 9}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Decoder d(2, false);
        ASSERT_TRUE(d.ok);
        std::vector<uint16_t> list = k.list, lo;
        list.push_back(0xFFFF);
        for (uint16_t samples : k.samples) {
            lo.push_back(samples);
            lo.push_back(0);
        }
        d.d.blockList = list.data();
        d.d.blockListCount = uint32_t(list.size());
        d.d.loRes = lo.data();
        d.d.loResCount = uint32_t(lo.size());
        d.d.greyLevel = 1;
        av_VC_DecodeLuma(&d.d);
        const int bx = (k.block / 15) * 8, by = (k.block % 15) * 8;
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(d.GreyPixel(bx + x, by + 1), k.row1[x]) << "row 1, x " << x;
            EXPECT_EQ(d.GreyPixel(bx + x, by + 0), k.row0[x]) << "row 0, x " << x;
        }
    }
}

struct LevelCase {
    Scene scene;
    bool noLoss;
    int level;
};

// The decoder that takes every layer the encoder makes holds the encoder's reference picture after
// every frame, and each coded pixel is within 1 of the source (exact but column 7 with no-loss).
TEST(VideoCodecGrey, RoundTripMatchesTheReferenceEveryFrame) {
    const LevelCase cases[] = {{Scene::Still, false, 2}, {Scene::Moving, false, 2},
                               {Scene::Noise, false, 2}, {Scene::Moving, true, 3},
                               {Scene::Noise, true, 3}};
    for (const LevelCase& k : cases) {
        SCOPED_TRACE(testing::Message() << int(k.scene) << " level " << k.level);
        av_VC_Params params = DefaultParams();
        params.noLoss = k.noLoss;
        Encoder e(params);
        Decoder d(2, false);
        ASSERT_TRUE(e.ok && d.ok);
        for (int frame = 0; frame < 12; ++frame) {
            const auto picture = Grey(k.scene, frame);
            e.EncodeGrey(picture);
            d.Decode(e.c, k.level, 0);
            ASSERT_EQ(d.grey, e.reference) << "frame " << frame;
            for (int b : e.Listed()) {
                const int bx = (b / 15) * 8, by = (b % 15) * 8;
                for (int y = by; y < by + 8; ++y)
                    for (int x = bx; x < bx + 8; ++x) {
                        const int miss =
                            std::abs(d.GreyPixel(x, y) - GreyAt(picture.data(), kGreyStride, x, y));
                        const bool column7 = (x & 7) == 7;
                        ASSERT_LE(miss, k.noLoss && !column7 ? 0 : 1) << x << "," << y;
                    }
            }
        }
    }
}

// No-loss residuals are whole nibbles of -1, 0 or +1, and column 7 is never touched.
TEST(VideoCodecGrey, NoLossResidualsStayWithinOne) {
    av_VC_Params params = DefaultParams();
    params.noLoss = 1;
    Encoder e(params);
    ASSERT_TRUE(e.ok);
    e.EncodeGrey(Grey(Scene::Noise, 1));
    ASSERT_EQ(e.c.noLossLength, 300 * 32);
    const std::vector<int> allowed = {0x00, 0x01, 0xFF, 0x10, 0xF0, 0x11, 0xEF, 0x0F, 0xF1};
    for (int i = 0; i < e.c.noLossLength; ++i) {
        const int r = e.c.noLoss[i];
        ASSERT_NE(std::find(allowed.begin(), allowed.end(), r), allowed.end()) << i;
        if ((i / 2) % 4 == 0) {
            ASSERT_EQ(r & 15, 0) << i;  // k = 3: column 6 only
        }
    }
}

// The 80x60 decoder gives the mid samples (odd rows and columns) of the 160x120 decoder at levels 1
// and 2, frame after frame.
TEST(VideoCodecGrey, SmallOutputIsTheMidSamplesOfTheFullOutput) {
    for (int level : {1, 2}) {
        SCOPED_TRACE(level);
        Encoder e;
        Decoder full(2, false), small(1, false);
        ASSERT_TRUE(e.ok && full.ok && small.ok);
        for (int frame = 0; frame < 10; ++frame) {
            e.EncodeGrey(Grey(frame < 5 ? Scene::Moving : Scene::Noise, frame));
            full.Decode(e.c, level, 0);
            small.Decode(e.c, level, 0);
            for (int y = 0; y < 60; ++y)
                for (int x = 0; x < 80; ++x)
                    ASSERT_EQ(small.GreyPixel(x, y), full.GreyPixel(2 * x + 1, 2 * y + 1))
                        << frame << ": " << x << "," << y;
        }
    }
}

// Damaged coded data gives a damaged picture and nothing else: a list entry off the grid ends the
// walk, a short lo-res layer leaves the remaining blocks as they were.
TEST(VideoCodecGrey, DecoderStopsAtTheEndsOfItsData) {
    Encoder e;
    Decoder d(2, false);
    ASSERT_TRUE(e.ok && d.ok);
    e.EncodeGrey(std::vector<uint8_t>(kGreyStride * kHeight, 0x33));
    std::vector<uint16_t> list = {0, 1, 300, 2, 0xFFFF};
    d.d.blockList = list.data();
    d.d.blockListCount = uint32_t(list.size());
    d.d.loRes = e.c.loRes;
    d.d.loResCount = e.c.loResLength;
    d.d.greyLevel = 1;
    av_VC_DecodeLuma(&d.d);
    EXPECT_EQ(d.d.decodedCount, 2);
    list = {0, 1, 2, 3, 0xFFFF};
    d.d.blockList = list.data();
    d.d.loResCount = 3;  // the second record is cut after its samples
    std::fill(d.grey.begin(), d.grey.end(), 0x77);
    av_VC_DecodeLuma(&d.d);
    EXPECT_EQ(d.d.decodedCount, 2);
    EXPECT_EQ(d.GreyPixel(0, 16), 7);  // block 2 untouched
}

}  // namespace
