// The frame manager's receive controls and icons: a participant's picture between 160x120 and
// 80x60 and between grey and colour with the layer wants that follow, and icons grabbed from a
// picture, carried as bytes and built back into a frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "calls/participants.h"
#include "media/frame_manager.h"
#include "media/video_packets.h"
#include "tests/support/harness.h"
#include "transport/tick.h"

namespace {

// Reads one 4-bit pixel, two to a byte with the even column in the high half: x = 5 is the low
// half of byte 2 of its row.
int GreyAt(const av_VI_Frame& f, int x, int y) {
    const uint8_t b = f.bits[y * f.rowBytes + x / 2];
    return (x & 1) ? b & 15 : b >> 4;
}
// rowBytes counts bytes, so the row is found before the cast to 16-bit pixels.
uint16_t ColourAt(const av_VI_Frame& f, int x, int y) {
    return reinterpret_cast<const uint16_t*>(f.bits + y * f.rowBytes)[x];
}
// The patterns give a pixel's expected value from its position alone, so a test can compute it
// without keeping a copy of the picture. The x * y term makes the step between neighbours vary
// from row to row. The masks keep 4 bits for grey and 15 for colour.
int GreyPattern(int x, int y) { return (x * 3 + y * 5 + x * y) & 15; }
uint16_t ColourPattern(int x, int y) { return uint16_t((x * 131 + y * 977 + x * y) & 0x7FFF); }

void Paint(av_VI_Frame& f) {
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            if (f.depth == 16) {
                reinterpret_cast<uint16_t*>(f.bits + y * f.rowBytes)[x] = ColourPattern(x, y);
            } else {
                uint8_t& b = f.bits[y * f.rowBytes + x / 2];
                // Replaces only this pixel's half of the byte, so the neighbour painted just
                // before survives.
                b = (x & 1) ? uint8_t((b & 0xF0) | GreyPattern(x, y)) : uint8_t((b & 0x0F) | GreyPattern(x, y) << 4);
            }
        }
}

// A zeroed participant record with a decoder, wanting video at quality 3. The destructor frees the
// icon and gives the decoder back while the record still exists, then frees the record itself.
struct Participant {
    cP* p = static_cast<cP*>(std::calloc(1, sizeof(cP)));
    Participant() {
        p->cP_RecvVideo = 1;
        p->cP_VideoQuality = 3;
        p->cP_WantVideo = 1;
        p->cP_Decoder = av_VI_Decoder_New(p);
    }
    ~Participant() {
        av_VI_Icon_Free(p);
        av_VI_Decoder_Put(p->cP_Decoder);
        std::free(p);
    }
    av_VI_Decoder& d() { return *p->cP_Decoder; }
};

// Decoders can be taken only between start and stop. Participants are locals of the test bodies,
// so theirs are given back before TearDown runs.
class FrameManagerReceive : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(av_VI_Receive_Start()); }
    void TearDown() override { av_VI_Receive_Stop(); }
};

}  // namespace

TEST_F(FrameManagerReceive, MinimisedPictureShrinksInPlaceAsksLoResOnlyAndGrowsBack) {
    Participant part;
    ASSERT_NE(part.p->cP_Decoder, nullptr);
    av_VI_Decoder_Start(part.p, false);
    av_VI_Frame& grey = part.d().context.grey;
    Paint(grey);
    EXPECT_TRUE(part.p->cP_WantLossless);

    part.p->cP_Minimised = 1;
    av_VI_Receive_SetSize(part.p);
    EXPECT_EQ(part.d().outputMode, 1);
    EXPECT_EQ(part.d().codec.outputMode, 1);
    // Halving the block with the picture keeps the grid the same: 160 / 8 and 80 / 4 are both 20
    // blocks across.
    EXPECT_EQ(part.d().context.grid.blockSize, 4);
    EXPECT_EQ(grey.width, 80);
    EXPECT_EQ(grey.height, 60);
    EXPECT_EQ(grey.rowBytes, 80);  // the stride of the 160-pixel picture stays
    for (int y = 0; y < 60; y += 7)
        for (int x = 0; x < 80; x += 5) {
            // Each small pixel is the mean of a 2x2 square, rounded down. For x = 5, y = 0 the
            // sources are 14, 1, 13 and 1, which sum to 29 and give 7.
            const int mean = (GreyPattern(2 * x, 2 * y) + GreyPattern(2 * x + 1, 2 * y) + GreyPattern(2 * x, 2 * y + 1) +
                              GreyPattern(2 * x + 1, 2 * y + 1)) / 4;
            ASSERT_EQ(GreyAt(grey, x, y), mean) << x << "," << y;
        }
    EXPECT_FALSE(part.p->cP_WantHighGrey);
    EXPECT_FALSE(part.p->cP_WantLossless);

    // Read before the picture grows, because enlarging rewrites the same buffer. Small pixel (10,
    // 10) covers large pixels 20 to 21 both ways, hence the check at (21, 21).
    const int kept = GreyAt(grey, 10, 10);
    part.p->cP_Minimised = 0;
    av_VI_Receive_SetSize(part.p);
    EXPECT_EQ(part.d().outputMode, 2);
    EXPECT_EQ(part.d().context.grid.blockSize, 8);
    EXPECT_EQ(grey.width, 160);
    EXPECT_EQ(GreyAt(grey, 21, 21), kept);  // the small picture enlarged, until new blocks arrive
    EXPECT_TRUE(part.p->cP_WantHighGrey);
    EXPECT_TRUE(part.p->cP_WantLossless);
}

// A frame waits in its slot at most 200 ticks, counted across the wrap of the tick: then one with
// its lo-res layer is decoded without being shown, and one without it, or wanted in colour, dropped.
// Every member of a full conference, and a recording played back besides, gets a decoder: each is
// shown.
TEST_F(FrameManagerReceive, AFullConferenceAndAPlaybackEachGetADecoder) {
    // All decoders are held until the loop ends, so the supply must cover av_RFP_kMembers + 1 at
    // once and cannot pass by handing out one that was returned.
    std::vector<av_VI_Decoder*> taken;
    for (int i = 0; i < av_RFP_kMembers + 1; ++i) {
        taken.push_back(av_VI_Decoder_New(nullptr));
        EXPECT_NE(taken.back(), nullptr) << "participant " << i;
    }
    for (av_VI_Decoder* d : taken) av_VI_Decoder_Put(d);
}

TEST_F(FrameManagerReceive, IncompleteFramesExpireAfterTwoHundredTicksAcrossTheTicksWrap) {
    static int shown;
    // Reset by hand because a static keeps its value when the test is repeated in one process.
    shown = 0;
    av_VI_SetDisplayHook([](av_VI_Context*) { shown++; });
    TestClock clock;
    clock.Set(uint64_t(0x7FFFFF9C) * 10);  // 100 ticks before the tick wraps
    Participant part;
    av_VI_Decoder_Start(part.p, false);
    struct Case {
        const char* name;
        bool loDone, colour, decoded;
    } cases[] = {{"lo-res done", true, false, true}, {"lo-res missing", false, false, false},
                 {"wanted in colour", true, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        av_VI_RxSlot* s = av_VI_RxSlot_Take();
        ASSERT_NE(s, nullptr);
        s->owner = part.p;
        s->arrival = av_Tick_Now();
        s->loDone = c.loDone;
        s->blockList[0] = 0xFFFF;
        part.d().slot = s;
        // Cleared so the outcome can be read afterwards: decoding points the codec at the slot's
        // own block list, while dropping the frame leaves this null.
        part.d().codec.blockList = nullptr;
        part.p->cP_WantColour = c.colour;
        // The clock runs in milliseconds, ten to a tick, so this is exactly 200 ticks, and in the
        // first case the tick wraps halfway through. The further 10 ms make 201, the first age
        // that expires.
        clock.Advance(2000);
        av_VI_RxSlot_Expire();
        EXPECT_EQ(part.d().slot, s) << "200 ticks are not yet more than 200";
        clock.Advance(10);
        av_VI_RxSlot_Expire();
        EXPECT_EQ(part.d().slot, nullptr);
        EXPECT_EQ(s->owner, nullptr);
        EXPECT_EQ(part.d().codec.blockList == s->blockList, c.decoded);
    }
    EXPECT_EQ(shown, 0);
    // The hook is shared by the whole process and would otherwise go on counting in later tests.
    av_VI_SetDisplayHook(nullptr);
}

TEST_F(FrameManagerReceive, ColourToggleFollowsWhatThePeerOffersAndFillsThePicture) {
    struct Case {
        bool offers, startColour;
        bool colourAfter;
    } cases[] = {{true, false, true}, {false, false, false}, {true, true, false}, {false, true, false}};
    // Only one of the four cases ends in colour: starting in grey with a peer that offers it. From
    // colour the toggle goes to grey whatever the peer offers.
    for (const Case& c : cases) {
        Participant part;
        part.p->cP_PeerOffersColour = c.offers;
        part.p->cP_WantColour = c.startColour;
        av_VI_Decoder_Start(part.p, c.startColour);
        av_VI_Receive_ToggleColour(part.p);
        EXPECT_EQ(part.d().colourOn != 0, c.colourAfter) << c.offers << c.startColour;
        EXPECT_EQ(part.p->cP_WantColour != 0, c.colourAfter);
        // Level 3 means colour high in colour and no-loss in grey.
        EXPECT_EQ(part.p->cP_WantHighColour != 0, c.colourAfter);
        EXPECT_EQ(part.p->cP_WantLossless != 0, !c.colourAfter);
        const av_VI_Context& ctx = part.d().context;
        if (c.colourAfter) {
            EXPECT_EQ(ctx.inUse, &ctx.colour);
            // No picture has arrived, so this is the fill: 14 in each 5-bit part of the colour,
            // and 6 in the grey picture below.
            EXPECT_EQ(ColourAt(ctx.colour, 77, 33), (14 << 10) | (14 << 5) | 14);
        } else {
            EXPECT_EQ(ctx.inUse, &ctx.grey);
            EXPECT_EQ(GreyAt(ctx.grey, 77, 33), 6);
        }
    }
}

TEST_F(FrameManagerReceive, IconsTakeEveryFourthPixelAndArriveWhole) {
    for (int depth : {4, 16}) {
        av_VI_Frame f;
        // Height comes before width here, as in the icon calls below.
        av_VI_Frame_Create(&f, 120, 160, depth);
        Paint(f);
        // An icon is 40 by 30, or 1200 pixels: 600 bytes at two pixels a byte, 2400 at two bytes a
        // pixel.
        const uint32_t size = depth == 4 ? 600 : 2400;
        uint8_t icon[2400];
        // A buffer that is too small gives 0 rather than a cut icon; otherwise the answer is the
        // number of bytes written.
        EXPECT_EQ(av_VI_Icon_Grab(&f, 30, 40, icon, size - 1), 0) << "capacity one byte short";
        ASSERT_EQ(av_VI_Icon_Grab(&f, 30, 40, icon, sizeof icon), size);
        if (depth == 16) {
            EXPECT_EQ(icon[0] << 8 | icon[1], ColourPattern(0, 0));  // high byte first
            // Pixel 41 is row 1, column 1 of a 40-pixel row, taken from (4, 4) in the picture.
            EXPECT_EQ(icon[2 * 41] << 8 | icon[2 * 41 + 1], ColourPattern(4, 4));
        } else {
            EXPECT_EQ(icon[20] >> 4, GreyPattern(0, 4));  // two pixels a byte, left one high
            EXPECT_EQ(icon[20] & 15, GreyPattern(4, 4));
        }

        Participant part;
        // Stands for the icon's arrival from the peer: the bytes go into the record, and the build
        // turns them into a frame, with 1 for grey and 2 for colour.
        std::memcpy(part.p->cP_IconBits, icon, size);
        av_VI_Icon_Build(part.p, depth == 4 ? 1 : 2);
        const av_VI_Frame* built = part.p->cP_IconFrame;
        ASSERT_NE(built, nullptr);
        ASSERT_EQ(built->width, 40);
        ASSERT_EQ(built->height, 30);
        for (int j = 0; j < 30; ++j)
            for (int i = 0; i < 40; ++i) {
                // Every pixel is compared, so a slip in row stride, byte order or pixel halves
                // shows up at the first wrong position.
                if (depth == 16)
                    ASSERT_EQ(ColourAt(*built, i, j), ColourPattern(4 * i, 4 * j)) << i << "," << j;
                else
                    ASSERT_EQ(GreyAt(*built, i, j), GreyPattern(4 * i, 4 * j)) << i << "," << j;
            }
        av_VI_Frame_Dispose(&f);
    }
}
