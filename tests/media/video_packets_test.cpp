// Layer packets from the encoder through a stand-in packet path (which can drop, duplicate and
// reorder groups) into the receive slots: the pictures shown must be those a decoder fed straight
// from the encoder makes at the same level.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "calls/participants.h"
#include "media/frame_manager.h"
#include "media/video_packets.h"
#include "media/video_streams.h"
#include "tests/media/video_codec_harness.h"
#include "transport/bytes.h"
#include "transport/datagram.h"

using namespace video_harness;

namespace {

// A packet as it was handed to Write, copied so that it outlives the send buffer, with the flags
// the packetizer chose for it.
struct Sent {
    std::vector<uint8_t> bytes;
    bool last, dependent, sendNow;
};

// failAfter is the number of allocations that succeed before Allocate starts to return null; -1
// means that it does not refuse.
struct FakePath {
    std::vector<std::vector<uint8_t>> buffers;  // allocated, not yet written
    std::vector<Sent> sent;
    int allocations = 0, failAfter = -1, aborts = 0;
};
// Global because the packet path is a table of plain functions with no argument to carry a test's
// own state. SetUp replaces it for each test.
FakePath g_fake;

// The requested size is ignored and 1500 bytes are given. Growing the outer vector moves the inner
// ones without moving their storage, so pointers handed out earlier stay valid. The 0xAA fill
// keeps bytes the packetizer did not write from passing as zeros.
uint8_t* Allocate(uint16_t) {
    if (g_fake.failAfter >= 0 && g_fake.allocations >= g_fake.failAfter) return nullptr;
    g_fake.allocations++;
    g_fake.buffers.emplace_back(1500, 0xAA);
    return g_fake.buffers.back().data();
}
int Write(uint16_t, uint8_t* h, uint16_t length, uint8_t, bool last, bool dependent, bool sendNow) {
    // Packets travel in whole 32-bit words: a length of 21 becomes 6 words, or 24 bytes, the last
    // 3 of them zeroed. The receiver finds the pad count in the low two bits of the word at offset
    // 16.
    const uint16_t words = uint16_t((length + 3) / 4);
    std::vector<uint8_t> b(h, h + words * 4);
    std::memset(b.data() + length, 0, words * 4 - length);
    g_fake.sent.push_back({b, last, dependent, sendNow});
    return 0;
}
void Abort(uint8_t*, uint8_t) { g_fake.aborts++; }
const av_VI_PacketPath kFake{Allocate, Write, Abort};

// The groups of a frame (one per layer), with part numbers as the packet path gives them.
using Group = std::vector<std::vector<uint8_t>>;
// Splits the sent packets after each one marked last, and empties the fake path so that the next
// frame starts afresh. Packets after the final last mark would be dropped with the open group.
// With nothing sent the result is empty.
std::vector<Group> TakeGroups() {
    std::vector<Group> groups(1);
    for (Sent& s : g_fake.sent) {
        // The part number goes into the high four bits, counted from 0 within its group: 0x00,
        // 0x10, 0x20.
        s.bytes[14] = uint8_t(groups.back().size() << 4);
        groups.back().push_back(s.bytes);
        if (s.last) groups.emplace_back();
    }
    // Each last mark opens a new group, so one unfinished group is left over at the end.
    groups.pop_back();
    g_fake.sent.clear();
    g_fake.buffers.clear();
    return groups;
}

// Drops the pad count from the low two bits, so that packets of one layer compare equal whatever
// their length.
uint16_t Subtype(const std::vector<uint8_t>& b) { return av_Get16(b.data() + 16) & ~3u; }

std::vector<std::vector<uint8_t>> g_shown;
void Shown(av_VI_Context* c) {
    // The picture is copied out at the time of the call, because tests compare it after the
    // decoder has moved on.
    const av_VI_Frame* f = c->inUse;
    g_shown.emplace_back(f->bits, f->bits + f->imageSize);
}

struct Receiver {
    // Zeroed memory stands for a participant with nothing set; only the fields the constructor
    // fills differ from zero. It must be released with free, not delete.
    cP* p = static_cast<cP*>(std::calloc(1, sizeof(cP)));
    Receiver(int level, bool colour) {
        p->cP_RecvVideo = 1;
        p->cP_Decoder = av_VI_Decoder_New(p);
        av_VI_Decoder_UseColour(p->cP_Decoder, colour);
        p->cP_WantColour = colour;
        // Each level keeps the wants of the one below. Level 3 adds lossless for a grey receiver
        // but high colour for a colour one, so the two are not wanted together.
        p->cP_WantHighGrey = level >= 2;
        p->cP_WantLossless = level == 3 && !colour;
        p->cP_WantHighColour = level == 3 && colour;
    }
    ~Receiver() {
        // The decoder was made for this participant, so it is given back while the participant's
        // memory still exists.
        av_VI_Decoder_Put(p->cP_Decoder);
        std::free(p);
    }
    // Passes the padded length and the raw word at offset 16, pad bits included, leaving the
    // depacketizer to take the padding off. The delivery record lives only for this call.
    void Deliver(const std::vector<uint8_t>& b, bool completes) {
        av_Net_Delivery d{};
        d.packet = const_cast<uint8_t*>(b.data());
        d.length = uint16_t(b.size());
        d.participant = p;
        d.completesGroup = completes;
        av_VI_Receive_Depacketize(&d, av_Get16(b.data() + 16));
    }
    // The last part of each group is flagged as completing it. Tests of lost or reordered packets
    // call Deliver themselves instead.
    void DeliverGroups(const std::vector<Group>& groups) {
        for (const Group& g : groups)
            for (size_t i = 0; i < g.size(); ++i) Deliver(g[i], i + 1 == g.size());
    }
};

// Wanted bits of a receiver at a level, all tiers.
uint32_t Wanted(int level, bool colour) {
    // Levels add bits to a common base. Grey at level 3 gives 0x45 | 0x8A | 0x230 = 0x2FF, and
    // colour at level 3 gives 0x1ECCF.
    uint32_t w = 0x45;
    if (colour) w |= 0x2C00;
    if (level >= 2) w |= 0x8A;
    if (level == 3) w |= colour ? 0x1C000 : 0x230;
    return w;
}

class VideoPackets : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(av_VI_Receive_Start());
        av_VI_SetPacketPath(&kFake);
        av_VI_SetDisplayHook(Shown);
        g_fake = FakePath{};
        g_shown.clear();
    }
    void TearDown() override {
        av_VI_SetPacketPath(nullptr);
        av_VI_SetDisplayHook(nullptr);
        av_VI_Receive_Stop();
    }
};

}  // namespace

// The first two bytes hold the total length, 13. Nibbles follow, where 15 means that the number
// goes on in the next one: 0 is the gap before the first block, then nineteen 15s and a 14 sum to
// 299 further blocks. Those 21 nibbles need 11 bytes.
TEST(VideoStreams, BlockListOfAllBlocksIsThirteenBytes) {
    std::vector<uint16_t> list(301);
    for (int i = 0; i < 300; ++i) list[i] = uint16_t(i);
    list[300] = 0xFFFF;
    uint8_t out[64];
    ASSERT_EQ(av_VC_PutBlockList(list.data(), 301, out, sizeof out), 13u);
    const uint8_t expected[] = {0x00, 0x0D, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF};
    EXPECT_EQ(0, std::memcmp(out, expected, 13));
    uint16_t back[301];
    av_VC_Sink<uint16_t> sink{back, back + 301};
    ASSERT_EQ(av_VC_GetBlockList(out, 13, sink), 13);
    // The end mark is written at entry 300 but the position stays in front of it, so the sink
    // needs room for 301 entries.
    EXPECT_EQ(sink.position - back, 300);
    EXPECT_EQ(back[299], 299);
    EXPECT_EQ(back[300], 0xFFFF);
}

TEST(VideoStreams, HostileBlockListsAndTrailersAreRefused) {
    uint16_t list[301];
    av_VC_Sink<uint16_t> sink{list, list + 301};
    // The length field claims 9 bytes where 3 are present; the next case claims 1, less than the
    // field itself takes.
    const uint8_t countTooBig[] = {0x00, 0x09, 0x00};
    const uint8_t countTooSmall[] = {0x00, 0x01};
    // A gap of 315: beyond the 300 blocks.
    const uint8_t offGrid[] = {0x00, 0x0D, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0};
    // Start 14 with 300 blocks: runs past the last block.
    const uint8_t runPastEnd[] = {0x00, 0x0D, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF};
    EXPECT_EQ(av_VC_GetBlockList(countTooBig, sizeof countTooBig, sink), -1);
    EXPECT_EQ(av_VC_GetBlockList(countTooSmall, sizeof countTooSmall, sink), -1);
    EXPECT_EQ(av_VC_GetBlockList(offGrid, sizeof offGrid, sink), -1);
    EXPECT_EQ(av_VC_GetBlockList(runPastEnd, sizeof runPastEnd, sink), -1);
    // A refused list must leave the sink where it was.
    EXPECT_EQ(sink.position, list);

    uint8_t residuals[64];
    av_VC_Sink<uint8_t> nl{residuals, residuals + 64};
    // The trailer counts pad bits within the last byte, so 8 is out of range.
    const uint8_t badTrailer[] = {0x00, 0x08};
    EXPECT_FALSE(av_VC_GetNoLoss(badTrailer, sizeof badTrailer, nl));
    // Trailer 7 with one decoded residual: only this packet's residuals are taken back.
    const uint8_t bigPad[] = {0x80, 0x07};
    av_VC_Sink<uint8_t> nl2{residuals, residuals + 64};
    ASSERT_TRUE(av_VC_GetNoLoss(bigPad, sizeof bigPad, nl2));
    EXPECT_EQ(nl2.position - residuals, 0);  // '1' then zeros: a cut code, so nothing is kept
}

TEST(VideoStreams, NoLossCodesRoundTripWithTheirTrailer) {
    const uint8_t residuals[] = {0x00, 0x10, 0x01, 0xFF, 0xF0, 0x11, 0xEF, 0x0F, 0xF1, 0x00};
    uint8_t packet[32];
    const av_VC_PutResult r = av_VC_PutNoLoss(residuals, sizeof residuals, packet, sizeof packet);
    ASSERT_EQ(r.units, sizeof residuals);
    // 1+3+3+4+4+5*4+1 = 36 bits: 5 bytes with 4 pad bits, then the pad count.
    ASSERT_EQ(r.bytes, 6u);
    EXPECT_EQ(packet[5], 4);
    uint8_t back[16];
    // There is room for 16 although 10 are expected, so pad bits wrongly read as codes would show
    // up as extra residuals.
    av_VC_Sink<uint8_t> sink{back, back + 16};
    ASSERT_TRUE(av_VC_GetNoLoss(packet, r.bytes, sink));
    ASSERT_EQ(size_t(sink.position - back), sizeof residuals);
    EXPECT_EQ(0, std::memcmp(back, residuals, sizeof residuals));
}

TEST_F(VideoPackets, FrameWithNoCodedBlocksSendsNothing) {
    Encoder e;
    e.Encode(Scene::Still, 0, false);
    TakeGroups();
    // Repeats the same still picture until the encoder finds no block left to code, giving up
    // after three more tries.
    for (int i = 0; i < 3 && e.c.blockCount; ++i) e.Encode(Scene::Still, 0, false);
    ASSERT_EQ(e.c.blockCount, 0);
    // 0x1EEFF joins the grey and colour bits of level 3, so the silence comes from the empty frame
    // and not from a lack of wants.
    av_VI_Transmit_Packetize(&e.c, 1, 0x1EEFF);
    EXPECT_TRUE(g_fake.sent.empty());
}

// Layers sent and where the frame ends, for what the receivers want.
TEST_F(VideoPackets, LayersSentAndTheEndOfFrameMark) {
    // The second row asks for 0x230 without 0x8A and gets layer 48 alone. The third asks for
    // colour without 0x8A, yet layers 64 and 76 are expected with it.
    struct Case {
        uint32_t wanted;
        std::vector<uint16_t> layers;
    } cases[] = {
        {0x45 | 0x8A | 0x230, {48, 64, 76}},
        {0x45 | 0x230, {48}},
        {0x45 | 0x2C00, {48, 64, 76, 96}},
        {0x45 | 0x8A | 0x2C00 | 0x1C000, {48, 64, 76, 96, 112}},
    };
    av_VC_Params params = DefaultParams();
    // The encoder produces both optional layers, so what is sent depends on the wanted bits alone.
    // One encoded frame serves all four cases.
    params.noLoss = 1;
    params.colourHigh = 1;
    Encoder e(params);
    ASSERT_TRUE(e.EnableColour());
    e.Encode(Scene::Noise, 0, true);
    ASSERT_GT(e.c.hiResLength, 0);
    for (const Case& c : cases) {
        av_VI_Transmit_Packetize(&e.c, 7, c.wanted);
        std::vector<uint16_t> layers;
        ASSERT_FALSE(g_fake.sent.empty());
        for (size_t i = 0; i < g_fake.sent.size(); ++i) {
            const Sent& s = g_fake.sent[i];
            // Parts of one layer follow each other, so a run of equal subtypes counts as one
            // layer.
            if (layers.empty() || layers.back() != Subtype(s.bytes)) layers.push_back(Subtype(s.bytes));
            EXPECT_EQ(s.sendNow, i + 1 == g_fake.sent.size());
            EXPECT_EQ(s.dependent, Subtype(s.bytes) == 64 || Subtype(s.bytes) == 76 || Subtype(s.bytes) == 112);
            EXPECT_LE(s.bytes.size(), 1400u);
        }
        EXPECT_EQ(layers, c.layers) << std::hex << c.wanted;
        const std::vector<Group> groups = TakeGroups();
        ASSERT_EQ(groups.size(), c.layers.size());
        // The noise frame needs several lo-res packets; only the first holds the block list.
        EXPECT_GT(groups[0].size(), 1u);
        // The payload starts at offset 20 with the block list. Its length of 13 is that of a list
        // naming all 300 blocks, which noise brings about.
        EXPECT_EQ(av_Get16(groups[0][0].data() + 20), 13);
        EXPECT_EQ(av_Get16(groups[0][0].data() + 18), 7);
        EXPECT_EQ(av_Get32(groups[0][0].data() + 8), 0x45u);  // the first frame is all tiers
    }
}

TEST_F(VideoPackets, ReceivedPicturesMatchADirectDecodeAtEachLevel) {
    struct Case {
        int level;
        bool colour;
    } cases[] = {{1, false}, {2, false}, {3, false}, {1, true}, {2, true}, {3, true}};
    for (const Case& c : cases) {
        av_VC_Params params = DefaultParams();
        params.noLoss = !c.colour;
        params.colourHigh = c.colour;
        Encoder e(params);
        if (c.colour) ASSERT_TRUE(e.EnableColour());
        // The direct decoder is set up with colour even for grey cases; the colour mode given to
        // Decode decides whether it is used.
        Decoder direct(2, true);
        Receiver r(c.level, c.colour);
        ASSERT_NE(r.p->cP_Decoder, nullptr);
        for (int frame = 0; frame < 6; ++frame) {
            e.Encode(Scene::Moving, frame, c.colour);
            g_shown.clear();
            av_VI_Transmit_Packetize(&e.c, uint32_t(frame), Wanted(c.level, c.colour));
            r.DeliverGroups(TakeGroups());
            // Without coded blocks no packet is sent and no picture is shown, so there is nothing
            // to compare.
            if (!e.c.blockCount) continue;
            const int colourMode = c.colour ? (c.level == 3 ? 2 : 1) : 0;
            // Colour at level 3 takes grey level 2 with colour mode 2, because that receiver does
            // not ask for the lossless layer. Grey at level 3 takes level 3 with colour mode 0.
            direct.Decode(e.c, c.level == 3 && c.colour ? 2 : c.level, colourMode);
            ASSERT_EQ(g_shown.size(), 1u) << c.level << c.colour << " frame " << frame;
            if (c.colour) {
                std::vector<uint8_t> expect(reinterpret_cast<uint8_t*>(direct.colour.data()),
                                            reinterpret_cast<uint8_t*>(direct.colour.data() + direct.colour.size()));
                ASSERT_EQ(g_shown[0], expect) << c.level << " frame " << frame;
            } else {
                ASSERT_EQ(g_shown[0], direct.grey) << c.level << " frame " << frame;
            }
        }
    }
}

TEST_F(VideoPackets, OrderFaultsDecodeOrDropAsTheLayersAllow) {
    Encoder e;
    // At level 2 a frame has two groups: lo-res at index 0 and hi-res at index 1.
    Receiver r(2, false);
    e.Encode(Scene::Noise, 0, false);
    av_VI_Transmit_Packetize(&e.c, 1, Wanted(2, false));
    std::vector<Group> a = TakeGroups();
    ASSERT_EQ(a.size(), 2u);
    e.Encode(Scene::Noise, 1, false);
    av_VI_Transmit_Packetize(&e.c, 2, Wanted(2, false));
    std::vector<Group> b = TakeGroups();

    // Hi-res before the lo-res layer is done: the partial frame is dropped, nothing shown.
    r.Deliver(a[0][0], false);
    r.Deliver(a[1][0], false);
    EXPECT_EQ(r.p->cP_Decoder->slot, nullptr);
    EXPECT_TRUE(g_shown.empty());

    // A new frame while the previous one waits for hi-res: the previous one shows at level 1.
    for (size_t i = 0; i < a[0].size(); ++i) r.Deliver(a[0][i], i + 1 == a[0].size());
    EXPECT_TRUE(g_shown.empty());
    r.Deliver(b[0][0], false);
    EXPECT_EQ(g_shown.size(), 1u);
    ASSERT_NE(r.p->cP_Decoder->slot, nullptr);

    // A duplicated first packet restarts the frame; the rest of it then completes normally.
    r.Deliver(b[0][0], false);
    ASSERT_NE(r.p->cP_Decoder->slot, nullptr);
    for (size_t i = 1; i < b[0].size(); ++i) r.Deliver(b[0][i], i + 1 == b[0].size());
    for (size_t i = 0; i < b[1].size(); ++i) r.Deliver(b[1][i], i + 1 == b[1].size());
    // The first picture was frame 1 without its hi-res layer; the second is frame 2 with both.
    EXPECT_EQ(g_shown.size(), 2u);
    EXPECT_EQ(r.p->cP_Decoder->slot, nullptr);

    // A later part with no slot is refused.
    r.Deliver(b[0][1], false);
    EXPECT_EQ(r.p->cP_Decoder->slot, nullptr);

    // Hostile pad and length: a pad count beyond the payload drops the packet.
    std::vector<uint8_t> tiny(b[0][0].begin(), b[0][0].begin() + 20);
    tiny[17] |= 3;
    tiny.resize(21);
    r.Deliver(tiny, true);
    EXPECT_EQ(r.p->cP_Decoder->slot, nullptr);
}

TEST_F(VideoPackets, NoSendBufferAbortsTheFrame) {
    Encoder e;
    e.Encode(Scene::Noise, 0, false);
    // The first buffer is granted and the second refused. A noise frame needs more than one lo-res
    // packet, so one is already sent when the frame is aborted.
    g_fake.failAfter = 1;
    av_VI_Transmit_Packetize(&e.c, 1, Wanted(1, false));
    EXPECT_EQ(g_fake.aborts, 1);
    EXPECT_EQ(g_fake.sent.size(), 1u);
}
