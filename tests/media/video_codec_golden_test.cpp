// Coded records and pixels worked out by hand from the codec's rules and tables, not taken from
// the encoder: the decoder and the encoder share one block coder, so a prediction or threshold that
// departed from the rules would still agree with itself.
//
// The two blocks are block 0 and block 1 of column 0 (rows 0 to 15, x 0 to 7); the rest of the
// picture is 0. Block 1 sits below block 0, so block 0 counts as coded above it.
#include <gtest/gtest.h>

#include <vector>

#include "media/video_codec.h"
#include "media/video_codec_internal.h"
#include "tests/media/video_codec_harness.h"

namespace {

using namespace video_harness;
using Rows = std::vector<std::vector<int>>;

// Block 0, grey. Samples (3,3) 4, (7,3) 8, (3,7) 6, (7,7) 10. No left block: L = s0.
//   top half:    D = {8, 8, 12, 16}, row 3 predicted {4, 4, 6, 8}; row 1 (top edge) the same;
//   bottom half: D = {12, 12, 16, 20}, row 7 predicted {6, 6, 8, 10};
//                row 5 = (D + D of the top half) / 4 = {5, 5, 7, 9}.
// Code B bottom covers (1,7) (1,5) (3,5): the source there is 8, 5, 5, differences (2, 0, 0):
// entry 14, code 0x8085. Every other mid sample and every fine pixel equals its prediction (the
// fine predictions are worked out row pair by row pair as for block 1 below).
const Rows kBlock0 = {
    {4, 4, 4, 4, 5, 6, 7, 8}, {4, 4, 4, 4, 5, 6, 7, 8}, {4, 4, 4, 4, 5, 6, 7, 8}, {4, 4, 4, 4, 5, 6, 7, 8},
    {4, 4, 4, 4, 5, 6, 7, 8}, {5, 5, 5, 5, 6, 7, 8, 9}, {6, 6, 6, 5, 6, 7, 8, 9}, {8, 8, 7, 6, 7, 8, 9, 10},
};
// Block 1, grey. Samples (3,3) 2, (7,3) 12, (3,7) 2, (7,7) 12.
//   top half: D = {4, 4, 14, 24}, row 3 predicted {2, 2, 7, 12}; the block above was coded, so row 1 is
//   (D + block 0's uncorrected bottom D {12, 12, 16, 20}) / 4 = {4, 4, 7, 11}. Code B top covers
//   (1,3) (1,1) (3,1): source 3, 5, 4, differences (1, 1, 0): entry 2, code 0x4001. (From the
//   corrected mid samples, as colour does, row 1 would be {5, 4, 7, 11} and no code would be sent.)
//   Mid samples: row 1 {5, 4, 7, 11}, row 3 {3, 2, 7, 12}; bottom half {2, 2, 7, 12} in rows 5 and 7.
// Rows 0 and 1: o = {5, 4, 7, 11}, o(-1) = o(1). Row 1 even x: (o(x-1) + o(x+1)) / 2 = 5, 4, 5, 9.
//   Row 0 odd x: (o + block 0's row 7 mids {8, 6, 8, 10}) / 2 = 6, 5, 7, 10; even x:
//   (o(x-1) + o(x+1) + 2 r) / 4 with r block 0's row 7 even pixels {8, 7, 7, 9}: 6, 5, 6, 9.
//   Group 0 (pixel pair 3): the source has 11 at (6,1): differences (2, 0, 0), entry 14, code 0x8085.
// Rows 2 and 3: o = {3, 2, 7, 12}. Row 3 even x: 3, 2, 4, 9. Row 2 odd x: (o + row 1 mids) / 2 =
//   4, 3, 7, 11; even x with r = row 1's even pixels after the correction {5, 4, 5, 11}: 4, 3, 4, 10
//   (9 with r taken before it).
// Rows 4 to 7 follow alike.
const Rows kBlock1 = {
    {6, 6, 5, 5, 6, 7, 9, 10}, {5, 5, 4, 4, 5, 7, 11, 11}, {4, 4, 3, 3, 4, 7, 10, 11}, {3, 3, 2, 2, 4, 7, 9, 12},
    {2, 2, 2, 2, 4, 7, 9, 12}, {2, 2, 2, 2, 4, 7, 9, 12}, {2, 2, 2, 2, 4, 7, 9, 12}, {2, 2, 2, 2, 4, 7, 9, 12},
};
// Without the hi-res layer: row 1 keeps 9 at x 6, and row 2 then predicts (7 + 12 + 2 x 9) / 4 = 9.
const Rows kBlock1Level1 = {
    {6, 6, 5, 5, 6, 7, 9, 10}, {5, 5, 4, 4, 5, 7, 9, 11}, {4, 4, 3, 3, 4, 7, 9, 11}, {3, 3, 2, 2, 4, 7, 9, 12},
    {2, 2, 2, 2, 4, 7, 9, 12}, {2, 2, 2, 2, 4, 7, 9, 12}, {2, 2, 2, 2, 4, 7, 9, 12}, {2, 2, 2, 2, 4, 7, 9, 12},
};

// The records: samples, flags (bit 7 - n for code n: A top, B top, A bottom, B bottom), codes; then
// the hi-res masks (first group in bit 15) and codes.
const std::vector<uint16_t> kLoRes = {0x486A, 0x0010, 0x8085, 0x2C2C, 0x0040, 0x4001};
const std::vector<uint16_t> kHiRes = {0x0000, 0x8000, 0x8085};

void PutBlock(std::vector<uint8_t>& picture, int by, const Rows& rows) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; x += 2)
            picture[(by + y) * kGreyStride + x / 2] = uint8_t(rows[y][x] << 4 | rows[y][x + 1]);
}

// Points the decoder at blocks 0 and 1 and their grey records (lo-res, and hi-res when given).
const std::vector<uint16_t> kList = {0, 1, 0xFFFF};
void Feed(Decoder& d, const std::vector<uint16_t>& lo, const std::vector<uint16_t>& hi, int level) {
    d.d.blockList = kList.data();
    d.d.blockListCount = uint32_t(kList.size());
    d.d.loRes = lo.data();
    d.d.loResCount = uint32_t(lo.size());
    d.d.hiRes = hi.data();
    d.d.hiResCount = uint32_t(hi.size());
    d.d.greyLevel = uint8_t(level);
}

Rows BlockOf(const uint8_t* picture, int stride, int by) {
    Rows r(8, std::vector<int>(8));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) r[y][x] = GreyAt(picture, stride, x, by + y);
    return r;
}

TEST(VideoCodecByHand, TheEncoderCodesTheTwoBlocksAsWorkedOut) {
    Encoder e;
    ASSERT_TRUE(e.ok);
    std::vector<uint8_t> picture(kGreyStride * kHeight, 0);
    PutBlock(picture, 0, kBlock0);
    PutBlock(picture, 8, kBlock1);
    e.EncodeGrey(picture);
    ASSERT_EQ(e.c.blockList[0], 0);
    ASSERT_EQ(e.c.blockList[1], 1);
    EXPECT_EQ(std::vector<uint16_t>(e.c.loRes, e.c.loRes + kLoRes.size()), kLoRes);
    EXPECT_EQ(std::vector<uint16_t>(e.c.hiRes, e.c.hiRes + kHiRes.size()), kHiRes);
    // Everything was coded exactly: the reference holds the source.
    EXPECT_EQ(BlockOf(e.reference.data(), kGreyStride, 0), kBlock0);
    EXPECT_EQ(BlockOf(e.reference.data(), kGreyStride, 8), kBlock1);
}

TEST(VideoCodecByHand, TheDecoderRebuildsTheWorkedOutPixelsAtEachLevel) {
    for (int level : {1, 2}) {
        SCOPED_TRACE(level);
        Decoder d(2, false);
        ASSERT_TRUE(d.ok);
        Feed(d, kLoRes, kHiRes, level);
        av_VC_DecodeLuma(&d.d);
        EXPECT_EQ(BlockOf(d.grey.data(), d.greyStride, 0), kBlock0);
        EXPECT_EQ(BlockOf(d.grey.data(), d.greyStride, 8), level == 2 ? kBlock1 : kBlock1Level1);
    }
}

// The colour planes predict row 1 from the corrected mid samples above, with a rounding unit.
// Red plane, block 0: samples 4, 8 / 6, 10. Top: D = {9, 9, 13, 17}, row 3 = D / 2 = {4, 4, 6, 8}.
// Bottom: D = {13, 13, 17, 21}, row 7 predicted {6, 6, 8, 10}, row 5 = (D + 2 x row 3) / 4 =
// {5, 5, 7, 9}; code B bottom 0x4001 (entry 2: 1, 1, 1) makes row 7's mids {7, 6, 8, 10} and row 5's
// {6, 6, 7, 9}. Block 1: samples 2, 12: D = {5, 5, 15, 25}, row 3 = {2, 2, 7, 12}, and row 1 =
// (D + 2 x {7, 6, 8, 10}) / 4 = {4, 4, 7, 11} (from the uncorrected D {13, 13, 17, 21} it would be
// {4, 4, 8, 11}). Row 1 even x: (o(x-1) + o(x+1) + 1) / 2; row 0 odd x: (o + q) / 2, even x:
// (o(x-1) + o(x+1) + 1 + 2 r) / 4 with block 0's row 7 even pixels r = {7, 7, 7, 9}.
TEST(VideoCodecByHand, ColourPlanesPredictRowOneFromTheCorrectedMidSamplesAbove) {
    Decoder d(2, true);
    ASSERT_TRUE(d.ok);
    const std::vector<uint16_t> grey = {0x0000, 0, 0x0000, 0};
    const std::vector<uint16_t> colour = {0x486A, 0x0010, 0x4001, 0x2C2C, 0x0000,  // red
                                          0x8888, 0,      0x8888, 0,                 // green
                                          0x8888, 0,      0x8888, 0};                // blue
    const std::vector<uint16_t> none;
    Feed(d, grey, none, 1);
    d.d.colourLo = colour.data();
    d.d.colourLoCount = uint32_t(colour.size());
    d.d.colourMode = 1;
    av_VC_DecodeLuma(&d.d);
    av_VC_DecodeColour(&d.d);
    const uint8_t* red = d.d.reconstructionPlanes;  // the red plane starts each 240-byte line
    const Rows want = {{6, 6, 6, 6, 7, 7, 8, 9}, {7, 7, 7, 6, 7, 8, 9, 10},   // block 0, rows 5 and 7
                       {5, 5, 5, 5, 6, 7, 9, 10}, {4, 4, 4, 4, 6, 7, 9, 11}};  // block 1, rows 0 and 1
    const int rows[] = {5, 7, 8, 9};
    for (int i = 0; i < 4; ++i) {
        std::vector<int> got(8);
        for (int x = 0; x < 8; ++x) got[x] = GreyAt(red, kVC_PlaneStride, x, rows[i]);
        EXPECT_EQ(got, want[i]) << "row " << rows[i];
    }
}

// The change test's threshold: tolerance + 4, less 4 for a left neighbour and 4 for a block above
// coded in the same frame. Block 16 (column 1, row 1) has block 1 on its left and block 15 above.
// Raising k of its 2x2 means by 2, one in each of k mean pairs, adds 2 to the sum for each: k = 5
// gives 10, coded only with both neighbours coded (threshold 8); k = 7 gives 14, coded with one
// (12) but not alone (16). The neighbours change from 4 to 12 all over and are always coded.
TEST(VideoCodecByHand, CodedNeighboursLowerTheChangeThreshold) {
    struct Case {
        int raised;
        bool left, above, coded;
    } cases[] = {{5, false, false, false}, {5, true, false, false}, {5, false, true, false}, {5, true, true, true},
                 {7, false, false, false}, {7, true, false, true},  {7, false, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.raised << " raised, left " << c.left << ", above " << c.above);
        Encoder e;
        ASSERT_TRUE(e.ok);
        std::vector<uint8_t> picture(kGreyStride * kHeight, 0x44);
        e.EncodeGrey(picture);  // every block, all tiers; the means are stored
        auto fill = [&](int column, int row, int v) {
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 4; ++x) picture[(row * 8 + y) * kGreyStride + column * 4 + x] = uint8_t(v * 17);
        };
        if (c.left) fill(0, 1, 12);
        if (c.above) fill(1, 0, 12);
        // Block 16's cells: the first cell of mean pairs in order, (row 0: cells 0, 2), (row 1: 0, 2) ...
        for (int k = 0; k < c.raised; ++k) {
            const int cellRow = k / 2, cellColumn = (k % 2) * 2;
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x) {
                    const int px = 8 + cellColumn * 2 + x, py = 8 + cellRow * 2 + y;
                    uint8_t& b = picture[py * kGreyStride + px / 2];
                    b = (px & 1) ? uint8_t((b & 0xF0) | 6) : uint8_t((b & 0x0F) | 6 << 4);
                }
        }
        e.EncodeGrey(picture);  // a tier-1-only frame: only changed blocks
        const std::vector<int> listed = e.Listed();
        EXPECT_EQ(std::find(listed.begin(), listed.end(), 16) != listed.end(), c.coded);
        EXPECT_EQ(std::find(listed.begin(), listed.end(), 1) != listed.end(), c.left);
        EXPECT_EQ(std::find(listed.begin(), listed.end(), 15) != listed.end(), c.above);
    }
}

}  // namespace
