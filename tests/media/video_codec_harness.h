// An encoder over its own source and reference pictures, and decoders fed straight from the
// encoder's buffers, for the codec tests, benchmarks and fuzz seeds.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "media/video_codec.h"
#include "tests/media/video_pictures.h"

namespace video_harness {

using namespace video_pictures;

// The values are positional and so follow the field order of av_VC_Params. A test that needs other
// settings takes this copy, changes single fields such as noLoss, and passes it to Encoder.
inline av_VC_Params DefaultParams() { return av_VC_Params{12, 3, 3, 1, 0, 0, 0, 0}; }

// The context is given raw pointers into these vectors, so nothing may resize them while it lives.
// Copying is deleted because a copied context would still point at the first object's pictures.
struct Encoder {
    std::vector<uint8_t> source = std::vector<uint8_t>(kGreyStride * kHeight);
    std::vector<uint8_t> reference = std::vector<uint8_t>(kGreyStride * kHeight);
    std::vector<uint16_t> colourSource = std::vector<uint16_t>(kColourStride * kHeight);
    std::vector<uint16_t> colourReference = std::vector<uint16_t>(kColourStride * kHeight);
    av_VC_Params params = DefaultParams();
    av_VC_Context c{};
    bool ok = false;

    explicit Encoder(av_VC_Params p = DefaultParams()) : params(p) {
        // The grid is 15 rows of 20 blocks, each 8 pixels square: 300 blocks over 120 by 160. The
        // constructor does not stop on failure; the result is left in ok.
        ok = av_VC_Encoder_Initialize(&c, av_VC_Grid{8, 15, 20}, params, source.data(), kGreyStride,
                                      reference.data(), kGreyStride);
    }
    ~Encoder() { av_VC_Dispose(&c); }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    bool EnableColour() {
        return av_VC_Colour_Initialize(&c, av_VC_Grid{8, 15, 20}, colourSource.data(), kColourStride,
                                       colourReference.data(), kColourStride);
    }
    void EncodeGrey(const std::vector<uint8_t>& picture) {
        // Copies into the existing storage because the context holds source.data(). The picture
        // may hold at most 80 * 120 = 9600 bytes.
        std::copy(picture.begin(), picture.end(), source.begin());
        av_VC_EncodeLuma(&c);
    }
    // Needs EnableColour first. The grey source is derived from the colour one before the luma
    // pass, which would otherwise code the grey of an earlier picture.
    void EncodeColour(const std::vector<uint16_t>& picture) {
        std::copy(picture.begin(), picture.end(), colourSource.begin());
        av_VC_RGB555ToGrey(&c);
        av_VC_EncodeLuma(&c);
        av_VC_EncodeColour(&c);
    }
    void Encode(Scene scene, int frame, bool colour) {
        if (colour)
            EncodeColour(Colour(scene, frame));
        else
            EncodeGrey(Grey(scene, frame));
    }
    std::vector<int> Listed() const {
        std::vector<int> v;
        // Runs to the 0xFFFF end mark and does not use blockCount; an empty list gives an empty
        // vector.
        for (const uint16_t* p = c.blockList; *p != 0xFFFF; ++p) v.push_back(*p);
        return v;
    }
};

// outputMode 2 decodes into a 160x120 picture, 1 into an 80x60 one (40-byte grey rows).
struct Decoder {
    int outputMode;
    int greyStride, colourStride;
    std::vector<uint8_t> grey;
    std::vector<uint16_t> colour;
    av_VC_DecoderContext d{};
    bool ok = false;

    // The strides are declared before the vectors, so they are set by the time the sizes are
    // computed: mode 2 gives 80 * 120 = 9600 grey bytes, mode 1 gives 40 * 60 = 2400.
    Decoder(int mode, bool withColour)
        : outputMode(mode),
          greyStride(mode == 2 ? kGreyStride : kGreyStride / 2),
          colourStride(mode == 2 ? kColourStride : kColourStride / 2),
          grey(size_t(greyStride) * (mode == 2 ? kHeight : kHeight / 2)),
          colour(size_t(colourStride) * (mode == 2 ? kHeight : kHeight / 2)) {
        ok = av_VC_Decoder_Initialize(&d, av_VC_Grid{int16_t(mode == 2 ? 8 : 4), 15, 20},
                                      uint8_t(mode), withColour, grey.data(), greyStride,
                                      colour.data(), colourStride);
    }
    ~Decoder() { av_VC_Decoder_Dispose(&d); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Hands the encoder's last frame over as the layer readers would.
    void Decode(const av_VC_Context& c, int level, int colourMode) {
        // The layers are borrowed from the encoder, so decode a frame before encoding the next
        // one.
        d.blockList = c.blockList;
        // One more than the blocks, for the end mark: 300 blocks make 301 entries.
        d.blockListCount = c.blockCount + 1u;
        d.loRes = c.loRes;
        d.loResCount = c.loResLength;
        d.hiRes = c.hiRes;
        d.hiResCount = c.hiResLength;
        d.noLoss = c.noLoss;
        d.noLossCount = c.noLossLength;
        d.colourLo = c.colourLo;
        d.colourLoCount = c.colourLoLength;
        d.colourHi = c.colourHi;
        d.colourHiCount = c.colourHiLength;
        d.greyLevel = uint8_t(level);
        d.colourMode = uint8_t(colourMode);
        av_VC_DecodeLuma(&d);
        if (colourMode) av_VC_DecodeColour(&d);
    }
    int GreyPixel(int x, int y) const { return GreyAt(grey.data(), greyStride, x, y); }
};

}  // namespace video_harness
