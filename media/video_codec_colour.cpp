// The colour layers: three 4-bit chroma planes (red, green and blue against the grey), coded for the
// blocks of the grey block list with the grey prediction scheme, rounded, and a codebook of its own.
#include <cstring>

#include "media/video_codec_internal.h"
#include "transport/memory.h"

namespace {

// Codes and decodes the colour of the blocks the grey pass has listed, as three planes holding
// each component's offset from the grey level. Encoding turns RGB555 and the reconstructed grey
// into source planes, codes plane after plane through one coder with a bit budget for the fine
// layer, then converts the result back to RGB555. Decoding walks the received codes in the same
// order. Both need the grey pass of the same frame first, for its neighbour flags and grey
// picture. The reconstruction planes are shared by the encoder and the decoders, so these calls
// must not overlap.
constexpr VcRules kColourRules{1, true};

}  // namespace

// Plane value of a 5-bit component against the grey level: F(component + 2Y - 22), 2 to 14.
uint8_t VcToPlane(int component, int grey) {
    // A neutral pixel lands near 8, because the grey level is about 15 minus half the average
    // component. Three components of 20 give grey 5 in av_VC_RGB555ToGrey, so a = 20 + 10 - 22 =
    // 8, and VcFromPlane(8, 5) returns 8 - 10 + 22 = 20.
    const int a = component + 2 * grey - 22;
    // The steps widen towards both ends, so strong offsets lose precision: 14 and 15 share plane
    // value 13, and anything above 15 becomes 14.
    if (a <= 0) return 2;
    if (a <= 2) return 3;
    if (a == 3) return 4;
    if (a <= 12) return uint8_t(a);
    if (a == 13) return 12;
    if (a <= 15) return 13;
    return 14;
}

// The way back: I(plane) - 2Y + 22, kept within 0 to 31.
int VcFromPlane(int plane, int grey) {
    static constexpr int kInverse[16] = {0, 0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 15};
    const int v = kInverse[plane & 15] - 2 * grey + 22;
    // Without the clamp a result could leave its five bits and spill into the next component when
    // the pixel is joined: plane 14 at grey 0 gives 15 + 22 = 37, held at 31.
    return v < 0 ? 0 : (v > 31 ? 31 : v);
}

namespace {

// Both maps as tables, by component or plane value and grey level.
struct PlaneMaps {
    uint8_t toPlane[32][16];
    uint8_t fromPlane[16][16];
    PlaneMaps() {
        for (int c = 0; c < 32; ++c)
            for (int g = 0; g < 16; ++g) toPlane[c][g] = VcToPlane(c, g);
        for (int p = 0; p < 16; ++p)
            for (int g = 0; g < 16; ++g) fromPlane[p][g] = uint8_t(VcFromPlane(p, g));
    }
};
// Filled during static initialisation and constant afterwards; a static constructor in another
// file could still find it empty.
const PlaneMaps kMaps;

// Source planes of one block from its colour source and the grey reference.
void SourcePlanes(const av_VC_Context* c, const av_VC_Block& k) {
    uint8_t grey[8][8], planes[3][8][8];
    // The offsets are taken against the reconstructed grey, not the source grey, because that is
    // the picture a decoder has when it converts back. av_VC_EncodeLuma must already have updated
    // it for this block.
    VcUnpack(k.greyReference, c->greyReferenceStride, grey);
    for (int y = 0; y < 8; ++y) {
        const uint16_t* rgb = k.colourSource + y * c->colourSourceStride;
        for (int x = 0; x < 8; ++x) {
            const int g = grey[y][x];
            const uint16_t p = rgb[x];
            planes[0][y][x] = kMaps.toPlane[(p >> 10) & 31][g];
            planes[1][y][x] = kMaps.toPlane[(p >> 5) & 31][g];
            planes[2][y][x] = kMaps.toPlane[p & 31][g];
        }
    }
    for (int p = 0; p < 3; ++p) VcPack(planes[p], k.sourcePlanes[p], c->planeStride);
}

// RGB555 pixels of an 8x8 block from the reconstruction planes and the grey picture.
void PlanesToRGB(uint8_t* const (&planes)[3], const uint8_t* grey, int greyStride, uint16_t* out,
                 int outStride) {
    uint8_t g[8][8], v[3][8][8];
    VcUnpack(grey, greyStride, g);
    for (int p = 0; p < 3; ++p) VcUnpack(planes[p], kVC_PlaneStride, v[p]);
    for (int y = 0; y < 8; ++y, out += outStride)
        for (int x = 0; x < 8; ++x) {
            const int l = g[y][x];
            out[x] = uint16_t(kMaps.fromPlane[v[0][y][x]][l] << 10 | kMaps.fromPlane[v[1][y][x]][l] << 5 |
                              kMaps.fromPlane[v[2][y][x]][l]);
        }
}

// The 4x4 pixels of an 80x60 block: the planes' mid samples with the small grey picture.
void MidPlanesToRGB(uint8_t* const (&planes)[3], const uint8_t* grey, int greyStride, uint16_t* out,
                    int outStride) {
    for (int y = 0; y < 4; ++y, out += outStride, grey += greyStride) {
        const uint8_t* row[3];
        // Mid samples sit at odd rows and odd columns, and an odd column is the low nibble of its
        // byte. For y = 1 and x = 2 this reads row 3, byte 2, low nibble: column 5.
        for (int p = 0; p < 3; ++p) row[p] = planes[p] + (2 * y + 1) * kVC_PlaneStride;
        for (int x = 0; x < 4; ++x) {
            const int l = (x & 1) ? grey[x / 2] & 15 : grey[x / 2] >> 4;
            out[x] = uint16_t(kMaps.fromPlane[row[0][x] & 15][l] << 10 |
                              kMaps.fromPlane[row[1][x] & 15][l] << 5 | kMaps.fromPlane[row[2][x] & 15][l]);
        }
    }
}

// Codes one plane of one block. With colour high on, the fine record is dropped for an empty mask
// when it would leave too little of the layer's cap for the records still to come.
void EncodePlaneBlock(av_VC_Context* c, VcEncodeCoder& cd, const av_VC_Block& k, int plane,
                      VcCarry& carry, int recordsAfter) {
    const int rows = c->grid.rows;
    const bool leftCoded = !k.leftSkipped && !k.leftEdge;
    const bool aboveCoded = !k.aboveSkipped && !k.topEdge;
    uint8_t s[8][8], w[8][8], left[8];
    VcUnpack(k.sourcePlanes[plane], c->planeStride, s);
    // Blocks run down the columns, so the left neighbour lies one column of descriptors back. When
    // it was coded this frame, this pass has already rebuilt its plane.
    if (leftCoded) VcRightColumn((&k)[-rows].referencePlanes[plane], c->planeStride, left);
    const uint8_t* l = leftCoded ? left : nullptr;
    cd.s = s;
    VcCodeMid(cd, kColourRules, w, l, aboveCoded, carry);
    if (!c->colourHighEnable) {
        VcCodeFine(cd, kColourRules, false, w, l, aboveCoded, carry);
    } else {
        // Room for this record once every later one has at least its mask: a full record is 272
        // bits, the smallest with a code 18.
        const long room = long(kVC_ColourHiCapBits) - long(cd.hiBits) - 16L * recordsAfter;
        // A 16-bit mask and sixteen codes of at most 16 bits make 272, so here no outcome can
        // exceed the room and no copy is kept. hiBits runs on across the planes: with 300 blocks
        // listed, the first red record has 899 after it, leaving 104000 - 14384 = 89616 bits.
        if (room >= 272) {
            VcCodeFine(cd, kColourRules, true, w, l, aboveCoded, carry);
        } else {
            // A tight record is tried first and measured afterwards. The trial moves the pixels,
            // the carry, the output position and the bit count, so all four are saved and must be
            // restored together.
            uint8_t mid[8][8];
            std::memcpy(mid, w, sizeof mid);
            const VcCarry before = carry;
            uint16_t* const start = cd.hi;
            const uint32_t bits = cd.hiBits;
            if (room >= 18) VcCodeFine(cd, kColourRules, true, w, l, aboveCoded, carry);
            if (room < 18 || long(cd.hiBits - bits) > room) {
                std::memcpy(w, mid, sizeof mid);
                carry = before;
                cd.hi = start;
                cd.hiBits = bits;
                // Muted, the coder emits no codes, so this second run leaves an empty mask and
                // rebuilds the pixels to match it. The flag is cleared afterwards because the same
                // coder goes on to the later records.
                cd.muted = true;
                VcCodeFine(cd, kColourRules, true, w, l, aboveCoded, carry);
                cd.muted = false;
            }
        }
    }
    VcPack(w, k.referencePlanes[plane], c->planeStride);
}

}  // namespace

bool av_VC_Colour_Initialize(av_VC_Context* c, const av_VC_Grid& grid, const uint16_t* colourSource,
                             int colourSourceStride, uint16_t* colourReference,
                             int colourReferenceStride) {
    const size_t planeBytes = size_t(kVC_PlaneStride) * kVC_PlaneRows;
    // Buffers already present are kept, so a repeated call allocates only what is lacking. After a
    // failure the context still owns what it got, until av_VC_Dispose.
    if (!c->colourLo)
        c->colourLo = static_cast<uint16_t*>(
            av_Mem_AllocZero(sizeof(uint16_t) * kVC_Blocks * kVC_Planes * kVC_LoResUnits));
    if (!c->colourHi)
        c->colourHi = static_cast<uint16_t*>(
            av_Mem_AllocZero(sizeof(uint16_t) * kVC_Blocks * kVC_Planes * kVC_HiResUnits));
    if (!c->sourcePlanes) c->sourcePlanes = static_cast<uint8_t*>(av_Mem_AllocZero(planeBytes));
    if (!VcTables_Colour() || !c->colourLo || !c->colourHi || !c->sourcePlanes) return false;
    // These planes are borrowed from the shared tables, unlike sourcePlanes. All the fields up to
    // colourInitialized must be set before the rebind, because VcBuildBlocks derives each block's
    // colour pointers from them.
    c->reconstructionPlanes = g_vcTables.planes;
    c->planeStride = kVC_PlaneStride;
    c->colourReference = colourReference;
    c->colourReferenceStride = colourReferenceStride;
    c->colourInitialized = 1;
    av_VC_RebindSources(c, grid, c->greySource, c->greySourceStride, colourSource,
                        colourSourceStride);
    return true;
}

void av_VC_EncodeColour(av_VC_Context* c) {
    c->colourLoLength = c->colourHiLength = 0;
    if (!c->colourInitialized || !c->colourSource) return;
    const int count = c->blockCount;
    for (int n = 0; n < count; ++n) SourcePlanes(c, c->blocks[c->blockList[n]]);
    VcEncodeCoder cd{};
    cd.choice = g_vcTables.colourChoice;
    cd.lo = c->colourLo;
    cd.hi = c->colourHi;
    cd.colourCodes = true;
    for (int p = 0; p < kVC_Planes; ++p) {
        // Prediction state passes from block to block within one plane only, while cd runs on so
        // that the planes' records lie end to end.
        VcCarry carry{};
        for (int n = 0; n < count; ++n) {
            // With 10 blocks, the fourth green record (p = 1, n = 3) has 2 * 10 - 3 - 1 = 16 after
            // it: six green and ten blue.
            const int recordsAfter = (kVC_Planes - p) * count - n - 1;
            EncodePlaneBlock(c, cd, c->blocks[c->blockList[n]], p, carry, recordsAfter);
        }
    }
    for (int n = 0; n < count; ++n) {
        const av_VC_Block& k = c->blocks[c->blockList[n]];
        PlanesToRGB(k.referencePlanes, k.greyReference, c->greyReferenceStride, k.colourReference,
                    c->colourReferenceStride);
    }
    c->colourLoLength = uint16_t(cd.lo - c->colourLo);
    c->colourHiLength = uint16_t(cd.hi - c->colourHi);
}

void av_VC_DecodeColour(av_VC_DecoderContext* d) {
    if (!d->colourFlag || !d->reconstructionPlanes || d->colourMode == 0 || !d->blockList ||
        !d->colourLo)
        return;
    const VcTables& t = g_vcTables;
    const bool full = d->outputMode == 2;
    const bool fine = full && d->colourMode == 2 && d->colourHi;
    VcDecodeCoder cd{d->colourLo, d->colourLo + d->colourLoCount, nullptr, nullptr, t.colourLo,
                     t.colourHi, kVcColourIndexMask, 0, 0};
    if (fine) {
        cd.hi = d->colourHi;
        cd.hiEnd = d->colourHi + d->colourHiCount;
    }
    const int rows = d->grid.rows;
    const int length = VcListLength(d);
    int complete = length;  // blocks whose three plane records all arrived
    for (int p = 0; p < kVC_Planes; ++p) {
        VcCarry carry{};
        for (int n = 0; n < length; ++n) {
            // If the data ends before the blue record of entry 7, only entries 0 to 6 are
            // converted below and the others keep their old colour. If it ends within red, green
            // finds nothing at entry 0 and no block is converted.
            if (cd.lo >= cd.loEnd && n < complete) complete = n;
            const av_VC_DecoderBlock& k = d->blocks[d->blockList[n]];
            const bool leftDecoded = !k.leftNotDecoded && !k.leftEdge;
            const bool aboveDecoded = !k.aboveNotDecoded && !k.topEdge;
            uint8_t left[8] = {}, w[8][8] = {};
            if (leftDecoded) VcRightColumn((&k)[-rows].planes[p], kVC_PlaneStride, left);
            const uint8_t* l = leftDecoded ? left : nullptr;
            VcCodeMid(cd, kColourRules, w, l, aboveDecoded, carry);
            if (full) VcCodeFine(cd, kColourRules, fine, w, l, aboveDecoded, carry);
            VcPack(w, k.planes[p], kVC_PlaneStride);
        }
    }
    for (int n = 0; n < complete; ++n) {
        const av_VC_DecoderBlock& k = d->blocks[d->blockList[n]];
        if (!k.colourDestination) continue;
        if (full)
            PlanesToRGB(k.planes, k.greyDestination, d->greyStride, k.colourDestination, d->colourStride);
        else
            MidPlanesToRGB(k.planes, k.greyDestination, d->greyStride, k.colourDestination, d->colourStride);
    }
}

void av_VC_RGB555ToGrey(const uint16_t* colour, int colourStride, uint8_t* grey, int greyStride) {
    for (int y = 0; y < 120; ++y, colour += colourStride, grey += greyStride)
        for (int x = 0; x < 160; x += 2) {
            uint8_t v[2];
            for (int i = 0; i < 2; ++i) {
                const uint16_t p = colour[x + i];
                // The result always fits a nibble: white gives (93 + 2) / 6 = 15 and so 0, black
                // gives 2 / 6 = 0 and so 15.
                v[i] = uint8_t(15 - (((p >> 10) & 31) + ((p >> 5) & 31) + (p & 31) + 2) / 6);
            }
            grey[x / 2] = uint8_t(v[0] << 4 | v[1]);
        }
}

void av_VC_RGB555ToGrey(av_VC_Context* c) {
    // Belongs before av_VC_EncodeLuma, which reads the grey source filled here.
    if (c->colourSource && c->greySource)
        av_VC_RGB555ToGrey(c->colourSource, c->colourSourceStride, c->greySource,
                           c->greySourceStride);
}
