// Layered video codec: a 160x120 picture coded by conditional replenishment over 8x8 blocks into
// three grey layers (lo-res, hi-res, no-loss) and two colour layers (colour lo, colour hi), and
// decoded at 160x120 or 80x60 from whichever layers arrived.
//
// Pictures: grey is 4-bit, two pixels a byte (even column in the high nibble, 0 white to 15 black),
// rows top-down, stride in bytes. Colour is 16-bit RGB555 (R << 10 | G << 5 | B), stride in pixels.
//
// Coded data of one frame, as the encoder leaves it and the layer readers must hand it back:
// - block list: uint16_t indices of the coded blocks, ascending, ended by 0xFFFF;
// - lo-res: per listed block, uint16_t units: samples (top sample byte << 8 | bottom sample byte),
//   flag word (bits 7..4: code A top, B top, A bottom, B bottom), then the present codes;
// - hi-res: per listed block, a uint16_t group mask (first group in bit 15), then one code a set bit;
// - no-loss: 32 bytes per listed block;
// - colour lo / colour hi: the lo-res / hi-res record form per plane, all listed blocks of the red
//   plane, then green, then blue.
// The encoder writes the full 16-bit codes; a decoder needs only the code index (code & 0xFFF for
// grey, code & 0x1FFF for colour), so either may be handed to it.
#pragma once
#include <cstddef>
#include <cstdint>

// The block grid: {block size, rows, columns}; {8, 15, 20} for 160x120, {4, 15, 20} for 80x60.
struct av_VC_Grid {
    int16_t blockSize;
    int16_t rows;
    int16_t columns;
};

constexpr int kVC_Blocks = 300;            // 20 columns x 15 rows
constexpr int kVC_Descriptors = 300 + 15;  // plus a spare column that only takes neighbour flags
constexpr int kVC_LoResUnits = 6;          // per block: samples, flags, four codes
constexpr int kVC_HiResUnits = 17;         // per block: mask, sixteen codes
constexpr int kVC_NoLossBytes = 32;        // per block
constexpr int kVC_Planes = 3;
constexpr int kVC_PlaneStride = 240;       // one line of red, green and blue plane rows
constexpr int kVC_PlaneRows = 120;
// The colour hi layer is capped so that it always fits one media group of the packet path
// (below 4096 words of packets of at most 1400 bytes, 16 parts).
constexpr uint32_t kVC_ColourHiCapBits = 13000 * 8;

// The encoder parameter block (one, global; the frame manager owns it).
struct av_VC_Params {
    int16_t deltaTolerance;  // 0 to 30
    int16_t p1;              // tier period P1
    int16_t p2;              // tier period P2
    uint8_t fourth;          // set to 1, not read by the codec
    uint8_t noLoss;
    uint8_t colourOn;
    uint8_t colourHigh;
    uint8_t last;
};

// Encoder block descriptor.
struct av_VC_Block {
    int16_t refresh;
    int16_t age;  // 0 to 7; -1 after a reseed
    uint8_t tier2Pending;
    uint8_t tier3Pending;
    int16_t index;
    uint8_t aboveSkipped;
    uint8_t topEdge;
    uint8_t leftSkipped;
    uint8_t leftEdge;
    const uint16_t* colourSource;
    uint16_t* colourReference;
    uint8_t* greySource;      // row 0 of the block; null ends a walk
    uint8_t* greyReference;
    uint8_t* sourcePlanes[kVC_Planes];     // row 0 of the block in each source plane
    uint8_t* referencePlanes[kVC_Planes];  // and in each reconstruction plane
    uint8_t means[16];  // high nibble: the 2x2 mean at the last detected change
};

// Encoder context.
struct av_VC_Context {
    uint16_t* blockList;  // 301 entries
    uint16_t* loRes;      // kVC_LoResUnits a block
    uint16_t* hiRes;      // kVC_HiResUnits a block
    uint8_t* noLoss;      // kVC_NoLossBytes a block
    av_VC_Block* blocks;  // kVC_Descriptors + 1 (the last ends the walk)
    // Colour (av_VC_Colour_Initialize).
    uint16_t* colourLo;  // kVC_Planes x kVC_LoResUnits a block
    uint16_t* colourHi;  // kVC_Planes x kVC_HiResUnits a block
    uint8_t* sourcePlanes;         // own, kVC_PlaneStride x kVC_PlaneRows
    uint8_t* reconstructionPlanes;  // shared by the encoder and every decoder
    int planeStride;
    const uint16_t* colourSource;
    int colourSourceStride;
    uint16_t* colourReference;
    int colourReferenceStride;
    uint16_t colourHiLength;  // last frame, 16-bit units
    uint16_t colourLoLength;
    uint8_t colourInitialized;
    // Grey.
    uint8_t* greySource;
    int greySourceStride;
    uint8_t* greyReference;
    int greyReferenceStride;
    int16_t deltaTolerance;
    int16_t codebookTolerance;  // fixed at 1
    int16_t p1;
    int16_t p2;
    int16_t s;  // sub counter
    int16_t m;  // major counter
    uint16_t hiResLength;  // last frame, 16-bit units
    uint16_t loResLength;  // last frame, 16-bit units
    uint16_t noLossLength;  // last frame, bytes
    uint16_t blockCount;    // blocks in the last frame's list
    int16_t blockRows;
    int16_t intervals[8];
    uint8_t fourth;
    uint8_t noLossEnable;
    uint8_t colourHighEnable;
    uint8_t last;
    av_VC_Grid grid;
};

// Decoder block descriptor.
struct av_VC_DecoderBlock {
    uint8_t* greyDestination;  // row 0 of the block in the output picture; null ends a walk
    uint8_t leftNotDecoded;
    uint8_t leftEdge;
    uint8_t aboveNotDecoded;
    uint8_t topEdge;
    uint16_t* colourDestination;
    uint8_t* planes[kVC_Planes];  // row 0 of the block in each reconstruction plane (160x120 layout)
};

// One decoder per remote picture. The frame manager points the streams at a receive slot's
// buffers with their filled lengths before each decode; nothing is read beyond those lengths.
struct av_VC_DecoderContext {
    const uint16_t* blockList;
    uint32_t blockListCount;  // entries
    const uint16_t* loRes;
    uint32_t loResCount;  // 16-bit units
    const uint16_t* hiRes;
    uint32_t hiResCount;
    const uint8_t* noLoss;
    uint32_t noLossCount;  // bytes
    const uint16_t* colourLo;
    uint32_t colourLoCount;
    const uint16_t* colourHi;
    uint32_t colourHiCount;
    av_VC_DecoderBlock* blocks;  // kVC_Descriptors + 1
    uint8_t* reconstructionPlanes;  // shared, when the colour flag was given
    int greyStride;    // bytes
    int colourStride;  // pixels
    int lineStride;    // plane line buffer, kVC_PlaneStride
    uint8_t outputMode;  // 1 for 80x60, 2 for 160x120
    uint8_t greyLevel;   // 1 lo-res; 2 lo-res and hi-res; 3 all three
    uint8_t colourFlag;
    uint8_t colourMode;  // 0 none, 1 colour lo, 2 colour lo and hi
    int16_t blockRows;
    uint16_t decodedCount;  // listed blocks the last DecodeLuma rebuilt
    av_VC_Grid grid;
};

// Encoder. Answers false when an allocation fails (the context is then disposed).
bool av_VC_Encoder_Initialize(av_VC_Context* c, const av_VC_Grid& grid, const av_VC_Params& params,
                              uint8_t* greySource, int greySourceStride, uint8_t* greyReference,
                              int greyReferenceStride);
// Points the encoder at new sources and rebuilds its descriptors: the next frame codes every block.
void av_VC_RebindSources(av_VC_Context* c, const av_VC_Grid& grid, uint8_t* greySource,
                         int greySourceStride, const uint16_t* colourSource, int colourSourceStride);
// Mode 1: the refresh schedule from P1 and P2. Mode 2: every frame all tiers, no refresh.
void av_VC_SetRate(av_VC_Context* c, const av_VC_Params& params, int mode);
// Makes the next frame an all-tier frame and every block due within (mask + 1) all-tier frames.
void av_VC_SeedRefresh(av_VC_Context* c, int mask);
// Fills the grey source from the colour source (120 rows of 160 pixels).
void av_VC_RGB555ToGrey(av_VC_Context* c);
void av_VC_RGB555ToGrey(const uint16_t* colour, int colourStride, uint8_t* grey, int greyStride);
void av_VC_EncodeLuma(av_VC_Context* c);
void av_VC_Dispose(av_VC_Context* c);

// Colour layers of the encoder, created the first time colour is switched on.
bool av_VC_Colour_Initialize(av_VC_Context* c, const av_VC_Grid& grid, const uint16_t* colourSource,
                             int colourSourceStride, uint16_t* colourReference,
                             int colourReferenceStride);
void av_VC_EncodeColour(av_VC_Context* c);

// Decoder. outputMode 1 (80x60, block size 4) or 2 (160x120, block size 8).
bool av_VC_Decoder_Initialize(av_VC_DecoderContext* d, const av_VC_Grid& grid, uint8_t outputMode,
                              uint8_t colourFlag, uint8_t* output, int outputStride,
                              uint16_t* colourOutput, int colourStride);
// Rebuilds the descriptors for a new output picture or block size (set outputMode to match).
void av_VC_Decoder_Rebind(av_VC_DecoderContext* d, const av_VC_Grid& grid, uint8_t* output,
                          int outputStride, uint16_t* colourOutput, int colourStride);
void av_VC_DecodeLuma(av_VC_DecoderContext* d);
void av_VC_DecodeColour(av_VC_DecoderContext* d);
void av_VC_Decoder_Dispose(av_VC_DecoderContext* d);

// Frees the tables shared by the encoder and every decoder, at shutdown.
void av_VC_FreeTables();
