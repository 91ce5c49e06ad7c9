// A video frame's cost on each side, per frame of a 160x120 square moving over a gradient:
// - sending: code the frame and cut it into layer packets (the packets go to a stand-in path that
//   only keeps them), at the layer sets a sender codes;
// - receiving: put 16 participants' frames back together from their packets and decode them.
// Beside them, JPEG through libturbojpeg (quality 75), what a camera stream would otherwise be
// sent as: one compress per frame, and 16 decompresses. Counters give bytes and packets a frame.
#include <benchmark/benchmark.h>

#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "calls/participants.h"
#include "media/frame_manager.h"
#include "media/video_packets.h"
#include "tests/media/video_codec_harness.h"
#include "transport/bytes.h"
#include "transport/datagram.h"

namespace {

using namespace video_harness;

constexpr int kFrames = 30;
constexpr int kParticipants = 16;

// What a sender codes: grey lo+hi, grey with no-loss, colour, colour with colour high.
struct Kind {
    const char* name;
    bool colour, better;
    // Layer mask handed unchanged to av_VI_Transmit_Packetize. It is set apart from what ParamsFor
    // derives from colour and better, so a change to one has to be matched in the other.
    uint32_t wanted;
};
// Both benchmarks below pick an entry by its index through DenseRange(0, 3), so adding or removing
// a kind means changing those ranges too.
constexpr Kind kKinds[] = {{"grey", false, false, 0xCF},
                           {"grey_noloss", false, true, 0xCF | 0x230},
                           {"colour", true, false, 0xCF | 0x2C00},
                           {"colour_high", true, true, 0xCF | 0x2C00 | 0x1C000}};

// The stand-in packet path: fixed buffers, reused every frame.
struct Path {
    uint8_t buffers[64][1500];
    uint16_t length[64];
    bool last[64];
    int count = 0;
    uint32_t bytes = 0;
};
Path g_path;
// Hands out the slot at count without claiming it; only Write moves count on. Every packet gets a
// whole 1500-byte buffer whatever length is asked for, and once 64 packets are stored the answer
// is null.
uint8_t* Allocate(uint16_t) { return g_path.count < 64 ? g_path.buffers[g_path.count] : nullptr; }
// Ignores the buffer pointer and files the length under the current slot, so it relies on each
// packet being written before the next is allocated.
int Write(uint16_t, uint8_t*, uint16_t length, uint8_t, bool last, bool, bool) {
    g_path.length[g_path.count] = length;
    g_path.last[g_path.count] = last;
    g_path.bytes += length;
    g_path.count++;
    return 0;
}
// Nothing to undo: an allocated slot that was not written is simply handed out again by the next
// Allocate.
void Abort(uint8_t*, uint8_t) {}
const av_VI_PacketPath kPath{Allocate, Write, Abort};

// "better" means a different extra layer per kind: no-loss for grey, colour high for colour, never
// both.
av_VC_Params ParamsFor(const Kind& k) {
    av_VC_Params p = DefaultParams();
    p.noLoss = k.better && !k.colour;
    p.colourHigh = k.better && k.colour;
    return p;
}

struct Sender {
    Encoder e;
    explicit Sender(const Kind& k) : e(ParamsFor(k)) {
        if (k.colour) e.EnableColour();
    }
};

// One coded frame's packets as a receiver gets them: part numbers filled, layer ends marked.
struct Packet {
    std::vector<uint8_t> bytes;
    bool completes;
};
using FramePackets = std::vector<Packet>;

// Codes the sequence once, outside any timing, with one encoder carried from frame to frame, and
// stores the packets of each frame in sending order.
std::vector<FramePackets> Packets(const Kind& k) {
    Sender s(k);
    av_VI_SetPacketPath(&kPath);
    std::vector<FramePackets> frames;
    for (int f = 0; f < kFrames; ++f) {
        // Clears the buffers as well as the counters, so bytes the packet writer leaves untouched
        // are zero when the padding below is copied. The timed loop in BM_EncodePacketise resets
        // the counters alone and spares itself that cost.
        g_path = Path{};
        s.e.Encode(Scene::Moving, f, k.colour);
        av_VI_Transmit_Packetize(&s.e.c, uint32_t(f), k.wanted);
        FramePackets out;
        int part = 0;
        for (int i = 0; i < g_path.count; ++i) {
            // Rounds the length up to whole 4-byte words: 101 bytes become 26 words, so 104 bytes
            // are kept.
            const uint16_t words = uint16_t((g_path.length[i] + 3) / 4);
            std::vector<uint8_t> b(g_path.buffers[i], g_path.buffers[i] + words * 4);
            // The part number goes in the high four bits of byte 14 and starts again after each
            // layer's last packet. Last flags of no, no, yes, yes give parts 0, 1, 2, 0, stored as
            // 0x00, 0x10, 0x20, 0x00.
            b[14] = uint8_t(part << 4);
            part = g_path.last[i] ? 0 : part + 1;
            out.push_back({b, g_path.last[i]});
        }
        frames.push_back(out);
    }
    av_VI_SetPacketPath(nullptr);
    return frames;
}

void BM_EncodePacketise(benchmark::State& state) {
    const Kind& k = kKinds[state.range(0)];
    Sender s(k);
    av_VI_SetPacketPath(&kPath);
    int f = 0;
    uint64_t bytes = 0, packets = 0, frames = 0;
    for (auto _ : state) {
        g_path.count = 0;
        g_path.bytes = 0;
        s.e.Encode(Scene::Moving, f++ % kFrames, k.colour);
        // f has already moved on, so the first picture is sent as frame 1. The picture index wraps
        // after 30 while the frame number keeps rising.
        av_VI_Transmit_Packetize(&s.e.c, uint32_t(f), k.wanted);
        bytes += g_path.bytes;
        packets += g_path.count;
        frames++;
    }
    av_VI_SetPacketPath(nullptr);
    state.SetLabel(k.name);
    state.counters["bytes_per_frame"] = double(bytes) / double(frames);
    state.counters["packets_per_frame"] = double(packets) / double(frames);
}
BENCHMARK(BM_EncodePacketise)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_DepacketiseDecode16(benchmark::State& state) {
    const Kind& k = kKinds[state.range(0)];
    const std::vector<FramePackets> frames = Packets(k);
    av_VI_Receive_Start();
    std::vector<cP*> people;
    for (int i = 0; i < kParticipants; ++i) {
        // Zeroed memory, so every field not set below starts at 0 or null.
        cP* p = static_cast<cP*>(std::calloc(1, sizeof(cP)));
        p->cP_RecvVideo = 1;
        p->cP_Decoder = av_VI_Decoder_New(p);
        av_VI_Decoder_UseColour(p->cP_Decoder, k.colour);
        // The wishes follow the kind in the same way as ParamsFor, so that each participant asks
        // for the layers the packets carry.
        p->cP_WantColour = k.colour;
        p->cP_WantHighGrey = 1;
        p->cP_WantLossless = k.better && !k.colour;
        p->cP_WantHighColour = k.better && k.colour;
        people.push_back(p);
    }
    int f = 0;
    uint64_t decoded = 0;
    for (auto _ : state) {
        const FramePackets& frame = frames[f++ % kFrames];
        for (cP* p : people) {
            // Decoded frames are counted by how far the participant's meter rises over one frame's
            // packets.
            const uint32_t before = p->cP_Meter.events;
            for (const Packet& pk : frame) {
                av_Net_Delivery d{};
                // All 16 participants, and every later round, get these same stored bytes, so the
                // figures depend on the receiver leaving them unchanged.
                d.packet = const_cast<uint8_t*>(pk.bytes.data());
                d.length = uint16_t(pk.bytes.size());
                d.participant = p;
                d.completesGroup = pk.completes;
                av_VI_Receive_Depacketize(&d, av_Get16(pk.bytes.data() + 16));
            }
            decoded += p->cP_Meter.events - before;
        }
    }
    state.SetLabel(k.name);
    // A rise of one per participant in each iteration adds 16 and comes out as 1.0; a lower figure
    // means the time covers fewer decoded frames.
    state.counters["frames_decoded_per_participant"] =
        double(decoded) / double(state.iterations()) / double(kParticipants);
    // Each decoder is given up before the participant it was made for is freed, and receiving
    // stops last.
    for (cP* p : people) {
        av_VI_Decoder_Put(p->cP_Decoder);
        std::free(p);
    }
    av_VI_Receive_Stop();
}
BENCHMARK(BM_DepacketiseDecode16)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// ---- JPEG ----

std::vector<uint8_t> Pixels(int f, bool colour) {
    std::vector<uint8_t> out;
    if (colour) {
        // Takes the pixels in storage order, so it relies on colour rows without padding between
        // them. Five bits widen to eight, rounding down: 31 gives 255, 16 gives 131.
        for (uint16_t p : Colour(Scene::Moving, f)) {
            out.push_back(uint8_t(((p >> 10) & 31) * 255 / 31));
            out.push_back(uint8_t(((p >> 5) & 31) * 255 / 31));
            out.push_back(uint8_t((p & 31) * 255 / 31));
        }
    } else {
        const std::vector<uint8_t> g = Grey(Scene::Moving, f);
        // The 4-bit grey runs from 0 for white to 15 for black, hence the inversion: 0 gives 255,
        // 15 gives 0.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < 160; ++x) out.push_back(uint8_t(255 - 17 * GreyAt(g.data(), kGreyStride, x, y)));
    }
    return out;
}

void BM_JpegCompress(benchmark::State& state) {
    const bool colour = state.range(0) != 0;
    std::vector<std::vector<uint8_t>> pictures;
    for (int f = 0; f < kFrames; ++f) pictures.push_back(Pixels(f, colour));
    tjhandle h = tjInitCompress();
    // Worst-case size for 4:2:0, needed because TJFLAG_NOREALLOC forbids the library to grow the
    // buffer.
    std::vector<uint8_t> out(tjBufSize(160, 120, TJSAMP_420));
    int f = 0;
    uint64_t bytes = 0, frames = 0;
    for (auto _ : state) {
        unsigned char* dst = out.data();
        // Set anew each time: tjCompress2 reads the buffer's capacity here and overwrites it with
        // the coded size.
        unsigned long size = out.size();
        tjCompress2(h, pictures[f++ % kFrames].data(), 160, 0, 120, colour ? TJPF_RGB : TJPF_GRAY, &dst, &size,
                    colour ? TJSAMP_420 : TJSAMP_GRAY, 75, TJFLAG_NOREALLOC);
        bytes += size;
        frames++;
    }
    tjDestroy(h);
    state.SetLabel(colour ? "jpeg_colour_q75" : "jpeg_grey_q75");
    state.counters["bytes_per_frame"] = double(bytes) / double(frames);
}
BENCHMARK(BM_JpegCompress)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_JpegDecompress16(benchmark::State& state) {
    const bool colour = state.range(0) != 0;
    tjhandle c = tjInitCompress(), d = tjInitDecompress();
    std::vector<std::vector<uint8_t>> coded;
    for (int f = 0; f < kFrames; ++f) {
        std::vector<uint8_t> pixels = Pixels(f, colour);
        // A null buffer without the no-realloc flag makes the library allocate the output, so it
        // is copied out and released with tjFree.
        unsigned char* dst = nullptr;
        unsigned long size = 0;
        tjCompress2(c, pixels.data(), 160, 0, 120, colour ? TJPF_RGB : TJPF_GRAY, &dst, &size,
                    colour ? TJSAMP_420 : TJSAMP_GRAY, 75, 0);
        coded.emplace_back(dst, dst + size);
        tjFree(dst);
    }
    // Room for three bytes a pixel; grey fills only the first 19200 of the 57600.
    std::vector<uint8_t> out(160 * 120 * 3);
    int f = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& j = coded[f++ % kFrames];
        // One iteration decodes the same picture 16 times, so its time compares directly with an
        // iteration of BM_DepacketiseDecode16.
        for (int i = 0; i < kParticipants; ++i)
            tjDecompress2(d, j.data(), j.size(), out.data(), 160, 0, 120, colour ? TJPF_RGB : TJPF_GRAY, 0);
    }
    tjDestroy(c);
    tjDestroy(d);
    state.SetLabel(colour ? "jpeg_colour_q75" : "jpeg_grey_q75");
}
BENCHMARK(BM_JpegDecompress16)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
