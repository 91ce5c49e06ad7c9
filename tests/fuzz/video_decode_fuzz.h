// The video decoders read coded layers that came from a peer. An input is a control byte (bits 0-1
// the grey level, bit 2 the 80x60 output, bits 3-4 the colour mode) and then the block list, lo-res,
// hi-res, no-loss, colour lo and colour hi data, each as a big-endian 16-bit byte count and the bytes.
// Every layer is copied to a buffer of exactly its size, so that any read past it is caught.
#pragma once
#include <cstdint>
#include <vector>

#include "media/video_codec.h"

namespace video_fuzz {

struct Layers {
    uint8_t control = 0;
    std::vector<uint16_t> list, lo, hi, colourLo, colourHi;
    std::vector<uint8_t> noLoss;
};

inline std::vector<uint8_t> Segment(const uint8_t*& p, const uint8_t* end) {
    if (end - p < 2) {
        p = end;
        return {};
    }
    size_t n = size_t(p[0]) << 8 | p[1];
    p += 2;
    if (n > size_t(end - p)) n = size_t(end - p);
    std::vector<uint8_t> v(p, p + n);
    p += n;
    return v;
}

inline std::vector<uint16_t> Units(const std::vector<uint8_t>& bytes) {
    std::vector<uint16_t> v(bytes.size() / 2);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    return v;
}

inline Layers Parse(const uint8_t* data, size_t size) {
    Layers l;
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    if (p < end) l.control = *p++;
    l.list = Units(Segment(p, end));
    l.lo = Units(Segment(p, end));
    l.hi = Units(Segment(p, end));
    l.noLoss = Segment(p, end);
    l.colourLo = Units(Segment(p, end));
    l.colourHi = Units(Segment(p, end));
    return l;
}

// Decodes the layers into fresh pictures at the control byte's size, level and colour mode.
inline void Decode(const Layers& l, bool colour) {
    const bool small = l.control & 4;
    const int greyStride = small ? 40 : 80, colourStride = small ? 80 : 160;
    std::vector<uint8_t> grey(size_t(greyStride) * (small ? 60 : 120), 0x66);
    std::vector<uint16_t> rgb(size_t(colourStride) * (small ? 60 : 120));
    av_VC_DecoderContext d{};
    const av_VC_Grid grid{int16_t(small ? 4 : 8), 15, 20};
    if (!av_VC_Decoder_Initialize(&d, grid, small ? 1 : 2, colour, grey.data(), greyStride,
                                  rgb.data(), colourStride))
        return;
    d.blockList = l.list.data();
    d.blockListCount = uint32_t(l.list.size());
    d.loRes = l.lo.data();
    d.loResCount = uint32_t(l.lo.size());
    d.hiRes = l.hi.data();
    d.hiResCount = uint32_t(l.hi.size());
    d.noLoss = l.noLoss.data();
    d.noLossCount = uint32_t(l.noLoss.size());
    d.colourLo = l.colourLo.data();
    d.colourLoCount = uint32_t(l.colourLo.size());
    d.colourHi = l.colourHi.data();
    d.colourHiCount = uint32_t(l.colourHi.size());
    d.greyLevel = uint8_t(l.control & 3);
    d.colourMode = colour ? uint8_t((l.control >> 3) & 3) : 0;
    av_VC_DecodeLuma(&d);
    if (colour) av_VC_DecodeColour(&d);
    av_VC_Decoder_Dispose(&d);
}

}  // namespace video_fuzz
