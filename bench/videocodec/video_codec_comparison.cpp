// Speed, size and quality of the layered video codec beside libavcodec's H.261 and H.263 encoders
// and decoders (single thread), on the same 160x120 sequences: a still gradient, a square moving
// over it, and noise, in grey and in colour.
//
// Every codec is timed on the same prepared input: the 30 frames of a sequence are converted to each
// codec's own input form before any timing (our 4-bit grey and RGB555 pictures; YUV 4:2:0 frames for
// the others), so the timed loops hold the coding alone. Each sequence starts with a full picture
// (our codec rebinds its sources, the others get an intra frame); the rest are inter frames. H.261
// and H.263 take QCIF (176x144) only, so the 160x120 picture sits in its top-left corner with the
// edges repeated (they code 32 % more pixels, the repeated ones cheaply); quality is measured on the
// 160x120 picture alone. Bytes are the coded payload per frame (for our codec the layer bits as
// packed on the wire, without headers). The others run at a fixed quantiser, set on every frame.
//
// Quality is PSNR against the 8-bit source: for colour its 8-bit red, green and blue, for grey its
// 8-bit luminance ((R + G + B) / 3, the weighting of our codec's grey). Our grey format has 16 levels,
// which sets a ceiling: the 4-bit source itself, coded perfectly, reaches only the PSNR printed as
// "16 grey levels". Since the codecs spend different bytes, the others are also swept over their
// quantiser (1 to 31) and their PSNR interpolated to the bytes per frame our codec spent.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include "media/video_codec.h"
#include "media/video_codec_internal.h"
#include "tests/media/video_codec_harness.h"

namespace {

using namespace video_harness;

constexpr int kFrames = 30;
constexpr int kQcifW = 176, kQcifH = 144;
constexpr int kQuantiser = 4;  // H.261 / H.263 fixed quantiser for the timed runs (1 best to 31 worst)

const char* SceneName(Scene s) {
    return s == Scene::Still ? "still" : s == Scene::Moving ? "moving" : "noise";
}

int C8(int c5) { return (c5 * 255 + 15) / 31; }

// A sequence in every form a codec takes, made before any timing.
struct Sequence {
    std::vector<std::vector<uint8_t>> grey;     // our 4-bit grey
    std::vector<std::vector<uint16_t>> colour;  // RGB555
    std::vector<std::vector<uint8_t>> luma8;    // the 8-bit luminance, 160x120
};

const Sequence& Frames(Scene scene) {
    static std::map<Scene, Sequence> cache;
    Sequence& s = cache[scene];
    if (s.grey.empty())
        for (int f = 0; f < kFrames; ++f) {
            s.grey.push_back(Grey(scene, scene == Scene::Still ? 0 : f));
            s.colour.push_back(Colour(scene, scene == Scene::Still ? 0 : f));
            std::vector<uint8_t> y(kWidth * kHeight);
            for (int i = 0; i < kWidth * kHeight; ++i) {
                const uint16_t p = s.colour.back()[(i / kWidth) * kColourStride + i % kWidth];
                y[i] = uint8_t((C8((p >> 10) & 31) + C8((p >> 5) & 31) + C8(p & 31) + 1) / 3);
            }
            s.luma8.push_back(y);
        }
    return s;
}

// PSNR of an 8-bit-scale squared error sum over n samples.
double Psnr(double squared, double n) {
    return squared == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * n / squared);
}

// ---- Our codec: wire bits of the layers as the packet writers pack them.

int GreyCodeBits(uint16_t code) { return (code & 0xC000) == 0x4000 ? 4 : (code & 0xC000) == 0x8000 ? 8 : 12; }

int NibbleValueCount(int v) { return v / 15 + 1; }

size_t BlockListBytes(const av_VC_Context& c) {
    int nibbles = 0, next = 0;
    for (int i = 0; i < c.blockCount;) {
        int j = i;
        while (j + 1 < c.blockCount && c.blockList[j + 1] == c.blockList[j] + 1) ++j;
        nibbles += NibbleValueCount(c.blockList[i] - next) + NibbleValueCount(j - i);
        next = c.blockList[j] + 1;
        i = j + 1;
    }
    return 2 + size_t(nibbles + 1) / 2;
}

size_t RecordBits(const uint16_t* p, int records, bool lo, const std::function<int(uint16_t)>& bits) {
    size_t total = 0;
    for (int r = 0; r < records; ++r) {
        if (lo) {
            ++p;
            const uint16_t flags = *p++;
            total += 20;
            for (int i = 0; i < std::popcount(unsigned(flags & 0xF0)); ++i) total += bits(*p++);
        } else {
            const uint16_t mask = *p++;
            total += 16;
            for (int i = 0; i < std::popcount(mask); ++i) total += bits(*p++);
        }
    }
    return total;
}

size_t NoLossBits(const av_VC_Context& c) {
    size_t total = 0;
    for (int i = 0; i < c.noLossLength; ++i) {
        switch (c.noLoss[i]) {
            case 0x00: total += 1; break;
            case 0x10: case 0x01: total += 3; break;
            case 0xFF: case 0xF0: total += 4; break;
            default: total += 5; break;
        }
    }
    return total;
}

size_t WireBytes(const av_VC_Context& c, bool noLoss, bool colour) {
    if (c.blockCount == 0) return 0;
    size_t bytes = BlockListBytes(c);
    bytes += (RecordBits(c.loRes, c.blockCount, true, GreyCodeBits) + 7) / 8;
    bytes += (RecordBits(c.hiRes, c.blockCount, false, GreyCodeBits) + 7) / 8;
    if (noLoss) bytes += (NoLossBits(c) + 7) / 8 + 1;
    if (colour) {
        bytes += (RecordBits(c.colourLo, 3 * c.blockCount, true, VcColourCodeBits) + 7) / 8;
        if (c.colourHiLength)
            bytes += (RecordBits(c.colourHi, 3 * c.blockCount, false, VcColourCodeBits) + 7) / 8;
    }
    return bytes;
}

struct CodedFrame {
    std::vector<uint16_t> list, lo, hi, colourLo, colourHi;
    std::vector<uint8_t> noLoss;
};

CodedFrame Keep(const av_VC_Context& c) {
    CodedFrame f;
    f.list.assign(c.blockList, c.blockList + c.blockCount + 1);
    f.lo.assign(c.loRes, c.loRes + c.loResLength);
    f.hi.assign(c.hiRes, c.hiRes + c.hiResLength);
    f.noLoss.assign(c.noLoss, c.noLoss + c.noLossLength);
    f.colourLo.assign(c.colourLo ? c.colourLo : c.loRes, (c.colourLo ? c.colourLo : c.loRes) + c.colourLoLength);
    f.colourHi.assign(c.colourHi ? c.colourHi : c.hiRes, (c.colourHi ? c.colourHi : c.hiRes) + c.colourHiLength);
    return f;
}

// ---- libavcodec.

struct AvCodec {
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int64_t pts = 0;
    ~AvCodec() {
        avcodec_free_context(&ctx);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
};

std::unique_ptr<AvCodec> OpenEncoder(AVCodecID id, int quantiser = kQuantiser) {
    auto c = std::make_unique<AvCodec>();
    const AVCodec* codec = avcodec_find_encoder(id);
    c->ctx = avcodec_alloc_context3(codec);
    c->ctx->width = kQcifW;
    c->ctx->height = kQcifH;
    c->ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    c->ctx->time_base = AVRational{1, 20};
    c->ctx->framerate = AVRational{20, 1};
    c->ctx->gop_size = kFrames;
    c->ctx->max_b_frames = 0;
    c->ctx->thread_count = 1;
    // A fixed quantiser: the encoders read it from each frame's quality (set in AvEncodeSequence).
    c->ctx->flags |= AV_CODEC_FLAG_QSCALE;
    c->ctx->global_quality = FF_QP2LAMBDA * quantiser;
    if (avcodec_open2(c->ctx, codec, nullptr) < 0) return nullptr;
    c->packet = av_packet_alloc();
    return c;
}

std::unique_ptr<AvCodec> OpenDecoder(AVCodecID id) {
    auto c = std::make_unique<AvCodec>();
    const AVCodec* codec = avcodec_find_decoder(id);
    c->ctx = avcodec_alloc_context3(codec);
    c->ctx->thread_count = 1;
    if (avcodec_open2(c->ctx, codec, nullptr) < 0) return nullptr;
    c->frame = av_frame_alloc();
    c->packet = av_packet_alloc();
    return c;
}

void RgbToYuv(uint16_t p, int& y, int& u, int& v) {
    const int r = C8((p >> 10) & 31), g = C8((p >> 5) & 31), b = C8(p & 31);
    y = (77 * r + 150 * g + 29 * b + 128) >> 8;
    u = ((-43 * r - 85 * g + 128 * b + 128) >> 8) + 128;
    v = ((128 * r - 107 * g - 21 * b + 128) >> 8) + 128;
}

int Clamp8(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The QCIF frame of a 160x120 picture, repeating its last column and row: grey from the 8-bit
// luminance, colour converted from RGB555.
AVFrame* MakeFrame(const Sequence& s, int n, bool colour) {
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = kQcifW;
    f->height = kQcifH;
    av_frame_get_buffer(f, 0);
    for (int y = 0; y < kQcifH; ++y)
        for (int x = 0; x < kQcifW; ++x) {
            const int sx = x < kWidth ? x : kWidth - 1, sy = y < kHeight ? y : kHeight - 1;
            int Y, U = 128, V = 128;
            if (colour)
                RgbToYuv(s.colour[n][sy * kColourStride + sx], Y, U, V);
            else
                Y = s.luma8[n][sy * kWidth + sx];
            f->data[0][y * f->linesize[0] + x] = uint8_t(Y);
            if (!(x & 1) && !(y & 1)) {
                f->data[1][(y / 2) * f->linesize[1] + x / 2] = uint8_t(U);
                f->data[2][(y / 2) * f->linesize[2] + x / 2] = uint8_t(V);
            }
        }
    return f;
}

// A sequence's frames for the others, made once.
const std::vector<AVFrame*>& AvFrames(Scene scene, bool colour) {
    static std::map<std::pair<Scene, bool>, std::vector<AVFrame*>> cache;
    std::vector<AVFrame*>& v = cache[{scene, colour}];
    if (v.empty())
        for (int n = 0; n < kFrames; ++n) v.push_back(MakeFrame(Frames(scene), n, colour));
    return v;
}

// Squared error of a decoded frame against the 8-bit source.
double FrameError(const AVFrame* f, const Sequence& s, int n, bool colour) {
    double e = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int Y = f->data[0][y * f->linesize[0] + x];
            if (!colour) {
                const double d = Y - s.luma8[n][y * kWidth + x];
                e += d * d;
                continue;
            }
            const int U = f->data[1][(y / 2) * f->linesize[1] + x / 2] - 128;
            const int V = f->data[2][(y / 2) * f->linesize[2] + x / 2] - 128;
            const int rgb[3] = {Clamp8(Y + ((359 * V) >> 8)), Clamp8(Y - ((88 * U + 183 * V) >> 8)),
                                Clamp8(Y + ((454 * U) >> 8))};
            const uint16_t p = s.colour[n][y * kColourStride + x];
            const int src[3] = {C8((p >> 10) & 31), C8((p >> 5) & 31), C8(p & 31)};
            for (int k = 0; k < 3; ++k) e += double(rgb[k] - src[k]) * (rgb[k] - src[k]);
        }
    return e;
}

// ---- Results.

struct Result {
    double encodeUs = 0, decodeUs = 0, bytes = 0, psnr = 0;
    std::vector<std::pair<double, double>> sweep;  // others: (bytes per frame, PSNR) by quantiser
};
std::map<std::string, Result>& Results() {
    static std::map<std::string, Result> r;
    return r;
}
// "grey/moving/H.261": the part before the last slash names the sequence.
std::string Key(const std::string& codec, Scene s, bool colour) {
    return std::string(colour ? "colour/" : "grey/") + SceneName(s) + "/" + codec;
}

// CPU time of this thread, so that other work on the machine does not count.
double ThreadMicroseconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

template <class F>
double TimeSequences(benchmark::State& state, F&& oneSequence) {
    const double start = ThreadMicroseconds();
    for (auto _ : state) oneSequence();
    const double us = ThreadMicroseconds() - start;
    state.SetItemsProcessed(state.iterations() * kFrames);
    return us / double(state.iterations() * kFrames);
}

// Our codec: level names the layers taken: "grey" lo-res and hi-res, "grey no-loss" all three grey
// layers, "colour" with colour lo and colour hi.
struct OurCase {
    const char* name;
    bool noLoss, colour;
};

std::unique_ptr<Encoder> MakeEncoder(const OurCase& k) {
    av_VC_Params p = DefaultParams();
    p.noLoss = k.noLoss;
    p.colourOn = k.colour;
    p.colourHigh = k.colour;
    auto e = std::make_unique<Encoder>(p);
    if (k.colour) e->EnableColour();
    return e;
}

void OurEncode(benchmark::State& state, OurCase k, Scene scene) {
    const Sequence& s = Frames(scene);
    const auto encoder = MakeEncoder(k);
    Encoder& e = *encoder;
    size_t bytes = 0;
    bool first = true;
    const double us = TimeSequences(state, [&] {
        av_VC_RebindSources(&e.c, av_VC_Grid{8, 15, 20}, e.source.data(), kGreyStride,
                            e.colourSource.data(), kColourStride);
        for (int n = 0; n < kFrames; ++n) {
            // The prepared pictures are handed over (copied into the encoder's sources); the grey of
            // a colour picture was made with them, as the others' YUV frames were.
            std::copy(s.grey[n].begin(), s.grey[n].end(), e.source.begin());
            if (k.colour) {
                std::copy(s.colour[n].begin(), s.colour[n].end(), e.colourSource.begin());
                av_VC_EncodeLuma(&e.c);
                av_VC_EncodeColour(&e.c);
            } else {
                av_VC_EncodeLuma(&e.c);
            }
            if (first) bytes += WireBytes(e.c, k.noLoss, k.colour);
        }
        first = false;
    });
    Result& r = Results()[Key(k.name, scene, k.colour)];
    r.encodeUs = us;
    if (bytes) r.bytes = double(bytes) / kFrames;
}

void OurDecode(benchmark::State& state, OurCase k, Scene scene) {
    const Sequence& s = Frames(scene);
    const auto encoder = MakeEncoder(k);
    Encoder& e = *encoder;
    Decoder d(2, k.colour);
    std::vector<CodedFrame> coded;
    double error = 0;
    for (int n = 0; n < kFrames; ++n) {
        e.Encode(scene, scene == Scene::Still ? 0 : n, k.colour);
        coded.push_back(Keep(e.c));
        d.Decode(e.c, k.noLoss ? 3 : 2, k.colour ? 2 : 0);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                if (k.colour) {
                    const uint16_t a = d.colour[y * kColourStride + x], b = s.colour[n][y * kColourStride + x];
                    for (int sh : {10, 5, 0}) {
                        const double v = C8((a >> sh) & 31) - C8((b >> sh) & 31);
                        error += v * v;
                    }
                } else {
                    const double v = (15 - d.GreyPixel(x, y)) * 17.0 - s.luma8[n][y * kWidth + x];
                    error += v * v;
                }
            }
    }
    const double us = TimeSequences(state, [&] {
        for (const CodedFrame& f : coded) {
            d.d.blockList = f.list.data();
            d.d.blockListCount = uint32_t(f.list.size());
            d.d.loRes = f.lo.data();
            d.d.loResCount = uint32_t(f.lo.size());
            d.d.hiRes = f.hi.data();
            d.d.hiResCount = uint32_t(f.hi.size());
            d.d.noLoss = f.noLoss.data();
            d.d.noLossCount = uint32_t(f.noLoss.size());
            d.d.colourLo = f.colourLo.data();
            d.d.colourLoCount = uint32_t(f.colourLo.size());
            d.d.colourHi = f.colourHi.data();
            d.d.colourHiCount = uint32_t(f.colourHi.size());
            d.d.greyLevel = k.noLoss ? 3 : 2;
            d.d.colourMode = k.colour ? 2 : 0;
            av_VC_DecodeLuma(&d.d);
            if (k.colour) av_VC_DecodeColour(&d.d);
        }
    });
    Result& r = Results()[Key(k.name, scene, k.colour)];
    r.decodeUs = us;
    r.psnr = Psnr(error, double(kFrames) * kWidth * kHeight * (k.colour ? 3 : 1));
}

// Encodes one sequence of prepared frames with an intra frame first; answers the packets.
std::vector<std::vector<uint8_t>> AvEncodeSequence(AvCodec& c, const std::vector<AVFrame*>& frames, int quantiser) {
    std::vector<std::vector<uint8_t>> packets;
    for (int n = 0; n < kFrames; ++n) {
        AVFrame* f = frames[size_t(n)];
        f->pts = c.pts++;
        f->pict_type = n == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        f->quality = FF_QP2LAMBDA * quantiser;
        avcodec_send_frame(c.ctx, f);
        while (avcodec_receive_packet(c.ctx, c.packet) == 0) {
            packets.emplace_back(c.packet->data, c.packet->data + c.packet->size);
            av_packet_unref(c.packet);
        }
    }
    return packets;
}

void AvEncode(benchmark::State& state, const char* name, AVCodecID id, Scene scene, bool colour) {
    const std::vector<AVFrame*>& frames = AvFrames(scene, colour);
    auto c = OpenEncoder(id);
    if (!c) {
        state.SkipWithError("encoder missing");
        return;
    }
    size_t bytes = 0;
    const double us = TimeSequences(state, [&] {
        auto packets = AvEncodeSequence(*c, frames, kQuantiser);
        if (!bytes)
            for (const auto& p : packets) bytes += p.size();
        benchmark::DoNotOptimize(packets);
    });
    Result& r = Results()[Key(name, scene, colour)];
    r.encodeUs = us;
    r.bytes = double(bytes) / kFrames;
}

// Decodes the packets; answers the PSNR against the source when 'measure'.
double AvDecodeAll(AvCodec& dec, const std::vector<std::vector<uint8_t>>& packets, const Sequence& s, bool colour,
                   bool measure) {
    double error = 0;
    int decoded = 0;
    for (const auto& p : packets) {
        av_packet_unref(dec.packet);
        av_new_packet(dec.packet, int(p.size()));
        std::copy(p.begin(), p.end(), dec.packet->data);
        avcodec_send_packet(dec.ctx, dec.packet);
        while (avcodec_receive_frame(dec.ctx, dec.frame) == 0) {
            if (measure) error += FrameError(dec.frame, s, decoded, colour);
            decoded++;
            av_frame_unref(dec.frame);
        }
    }
    return decoded ? Psnr(error, double(decoded) * kWidth * kHeight * (colour ? 3 : 1)) : 0;
}

void AvDecode(benchmark::State& state, const char* name, AVCodecID encoderId, AVCodecID id, Scene scene,
              bool colour) {
    const Sequence& s = Frames(scene);
    auto enc = OpenEncoder(encoderId);
    auto dec = OpenDecoder(id);
    if (!enc || !dec) {
        state.SkipWithError("codec missing");
        return;
    }
    const auto packets = AvEncodeSequence(*enc, AvFrames(scene, colour), kQuantiser);
    const double psnr = AvDecodeAll(*dec, packets, s, colour, true);
    const double us = TimeSequences(state, [&] { AvDecodeAll(*dec, packets, s, colour, false); });
    Result& r = Results()[Key(name, scene, colour)];
    r.decodeUs = us;
    r.psnr = psnr;
    // Bytes and quality over the whole quantiser range, for the comparison at equal bytes.
    r.sweep.clear();
    for (int q = 1; q <= 31; ++q) {
        auto e = OpenEncoder(encoderId, q);
        auto d = OpenDecoder(id);
        if (!e || !d) break;
        const auto coded = AvEncodeSequence(*e, AvFrames(scene, colour), q);
        size_t bytes = 0;
        for (const auto& p : coded) bytes += p.size();
        r.sweep.push_back({double(bytes) / kFrames, AvDecodeAll(*d, coded, s, colour, true)});
    }
}

// The others' PSNR at 'bytes' per frame, interpolated between the quantisers that bracket it (on
// the logarithm of the bytes); negative when 'bytes' lies outside what their quantisers reach.
double PsnrAtBytes(const std::vector<std::pair<double, double>>& sweep, double bytes) {
    for (size_t i = 0; i + 1 < sweep.size(); ++i) {
        const auto [b0, p0] = sweep[i];  // finer quantiser: more bytes
        const auto [b1, p1] = sweep[i + 1];
        if (bytes <= b0 && bytes >= b1) {
            if (b0 == b1) return p0;
            const double t = (std::log(bytes) - std::log(b1)) / (std::log(b0) - std::log(b1));
            return p1 + t * (p0 - p1);
        }
    }
    return -1;
}

// The PSNR of the 4-bit grey source itself against the 8-bit luminance: what 16 grey levels allow.
double GreyCeiling(Scene scene) {
    const Sequence& s = Frames(scene);
    double error = 0;
    for (int n = 0; n < kFrames; ++n)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const double v = (15 - GreyAt(s.grey[n].data(), kGreyStride, x, y)) * 17.0 - s.luma8[n][y * kWidth + x];
                error += v * v;
            }
    return Psnr(error, double(kFrames) * kWidth * kHeight);
}

// The shared tables, built once at start-up.
double g_tableMs = 0;
void TableBuilding(benchmark::State& state) {
    av_VC_FreeTables();
    const double start = ThreadMicroseconds();
    for (auto _ : state) {
        av_VC_FreeTables();
        Encoder e(DefaultParams());
        e.EnableColour();
        benchmark::DoNotOptimize(e.c.blocks);
    }
    g_tableMs = (ThreadMicroseconds() - start) / 1000.0 / double(state.iterations());
}

void Register() {
    const OurCase ours[] = {{"tessaly lo+hi", false, false}, {"tessaly no-loss", true, false},
                            {"tessaly lo+hi+colour", false, true}};
    struct Av {
        const char* name;
        AVCodecID encoder, decoder;
    } avs[] = {{"H.261", AV_CODEC_ID_H261, AV_CODEC_ID_H261}, {"H.263", AV_CODEC_ID_H263, AV_CODEC_ID_H263}};
    benchmark::RegisterBenchmark("tables/start-up", TableBuilding)->Unit(benchmark::kMillisecond);
    for (Scene scene : {Scene::Still, Scene::Moving, Scene::Noise}) {
        const std::string sn = SceneName(scene);
        for (const OurCase& k : ours) {
            const std::string base = std::string(k.colour ? "colour/" : "grey/") + sn + "/" + k.name;
            benchmark::RegisterBenchmark((base + "/encode").c_str(), OurEncode, k, scene)->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark((base + "/decode").c_str(), OurDecode, k, scene)->Unit(benchmark::kMicrosecond);
        }
        for (bool colour : {false, true})
            for (const Av& a : avs) {
                const std::string base = std::string(colour ? "colour/" : "grey/") + sn + "/" + a.name;
                benchmark::RegisterBenchmark((base + "/encode").c_str(), AvEncode, a.name, a.encoder, scene, colour)
                    ->Unit(benchmark::kMicrosecond);
                benchmark::RegisterBenchmark((base + "/decode").c_str(), AvDecode, a.name, a.encoder, a.decoder, scene,
                                             colour)
                    ->Unit(benchmark::kMicrosecond);
            }
    }
}

void PrintTable() {
    std::printf("\nPer 160x120 frame, %d-frame sequences, one thread, inputs prepared before timing (H.261/H.263 "
                "at QCIF, quantiser %d); PSNR against the 8-bit source\n",
                kFrames, kQuantiser);
    std::printf("%-34s %10s %10s %9s %9s %8s %8s\n", "sequence/codec", "encode us", "decode us", "enc/H261",
                "dec/H261", "bytes", "PSNR dB");
    for (const auto& [key, r] : Results()) {
        const auto h261 = Results().find(key.substr(0, key.rfind('/') + 1) + "H.261");
        const bool has = h261 != Results().end() && h261->second.encodeUs > 0 && h261->second.decodeUs > 0;
        std::printf("%-34s %10.1f %10.1f %9.3f %9.3f %8.0f %8.2f\n", key.c_str(), r.encodeUs, r.decodeUs,
                    has ? r.encodeUs / h261->second.encodeUs : 0.0, has ? r.decodeUs / h261->second.decodeUs : 0.0,
                    r.bytes, r.psnr);
    }
    std::printf("\nQuality at equal bytes per frame: the others' PSNR at our bytes, their quantiser swept 1..31 and "
                "interpolated; * their finest quantiser, spending fewer bytes than ours; + their coarsest, spending "
                "more\n");
    std::printf("%-34s %8s %8s %10s %10s %14s\n", "sequence/codec", "bytes", "PSNR dB", "H.261 dB", "H.263 dB",
                "16 grey levels");
    for (const auto& [key, r] : Results()) {
        if (key.find("/tessaly") == std::string::npos || r.bytes <= 0) continue;
        const std::string seq = key.substr(0, key.rfind('/') + 1);
        char others[2][16];
        int i = 0;
        for (const char* other : {"H.261", "H.263"}) {
            const auto it = Results().find(seq + other);
            const auto& sweep = it == Results().end() ? std::vector<std::pair<double, double>>{} : it->second.sweep;
            const double p = PsnrAtBytes(sweep, r.bytes);
            if (p >= 0)
                std::snprintf(others[i++], sizeof others[0], "%.2f", p);
            else if (sweep.empty())
                std::snprintf(others[i++], sizeof others[0], "-");
            else if (r.bytes > sweep.front().first)  // more than they spend at their finest quantiser
                std::snprintf(others[i++], sizeof others[0], "%.2f*", sweep.front().second);
            else  // less than they spend at their coarsest
                std::snprintf(others[i++], sizeof others[0], "%.2f+", sweep.back().second);
        }
        char ceiling[16] = "";
        if (key.rfind("grey/", 0) == 0) {
            const std::string scene = key.substr(5, key.find('/', 5) - 5);
            const Scene sc = scene == "still" ? Scene::Still : scene == "moving" ? Scene::Moving : Scene::Noise;
            std::snprintf(ceiling, sizeof ceiling, "%.2f", GreyCeiling(sc));
        }
        std::printf("%-34s %8.0f %8.2f %10s %10s %14s\n", key.c_str(), r.bytes, r.psnr, others[0], others[1], ceiling);
    }
    for (const char* k : {"grey/moving/H.261", "grey/moving/H.263"}) {
        const auto it = Results().find(k);
        if (it == Results().end() || it->second.sweep.empty()) continue;
        std::printf("%s over its quantiser: %.0f bytes %.2f dB (1) .. %.0f bytes %.2f dB (31)\n", k,
                    it->second.sweep.front().first, it->second.sweep.front().second, it->second.sweep.back().first,
                    it->second.sweep.back().second);
    }
    for (const char* k : {"grey/moving/tessaly lo+hi", "colour/moving/tessaly lo+hi+colour"}) {
        const auto it = Results().find(k);
        if (it != Results().end())
            std::printf("%s: decoding 16 participants at 20 fps takes %.2f %% of one core\n", k,
                        it->second.decodeUs * 16 * 20 / 1e6 * 100);
    }
    std::printf("start-up table building (grey and colour): %.2f ms\n", g_tableMs);
}

}  // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTable();
    return 0;
}
