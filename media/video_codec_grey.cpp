// The grey layers: conditional replenishment over 8x8 blocks into lo-res, hi-res and no-loss data,
// and the decoders at 160x120 and 80x60.
#include <cstring>

#include "media/video_codec_internal.h"
#include "transport/memory.h"

namespace {

// Decides which blocks of the grey picture to send, codes them in up to three layers, and rebuilds
// them on the receiving side. The encoder walks the descriptors column by column, compares each
// block with its stored means, and codes it when it changed or when the tier and refresh schedule
// calls for it. Each coded block is written to the reference picture, from which its right
// neighbour is predicted; the decoder predicts from its own output in the same way. Flags left in
// neighbouring descriptors tell both sides, and the colour pass that follows, which neighbours
// belong to this frame.
constexpr VcRules kGreyRules{0, false};

// Keeps a buffer that already exists; otherwise allocates it zeroed. False means the allocation
// failed and p is still null.
template <class T>
bool Alloc(T*& p, size_t count) {
    if (!p) p = static_cast<T*>(av_Mem_AllocZero(count * sizeof(T)));
    return p != nullptr;
}

int BlockCount(const av_VC_Grid& g) { return g.rows * g.columns; }

// The grids the buffers are sized for: at most 300 blocks and a spare column.
bool GridFits(const av_VC_Grid& g) {
    // The spare column is as tall as the grid, so shape matters as well as block count: 15 rows by
    // 20 columns needs 315 descriptors and fits, 20 rows by 15 columns needs 320 and is refused.
    return g.rows > 0 && g.columns > 0 && BlockCount(g) <= kVC_Blocks &&
           BlockCount(g) + g.rows <= kVC_Descriptors && (g.blockSize == 8 || g.blockSize == 4);
}

// The tier counters: s counts frames, m counts rounds of P1 frames.
void AdvanceTiers(av_VC_Context* c) {
    // With P1 = 2 and P2 = 3, (s, m) runs (0,0) (1,0) (0,1) (1,1) (0,2) (1,2) and starts again, so
    // every sixth frame is an all-tier frame. Counters preset to P1 and P2 both wrap to 0 on the
    // next call.
    if (++c->s >= c->p1) {
        c->s = 0;
        if (++c->m >= c->p2) c->m = 0;
    }
}

// The 4x4 grid of 2x2 means of the source block against the stored means: the block changed when
// the summed pair differences exceed the threshold.
bool Changed(const av_VC_Block& k, const uint8_t (&s)[8][8], int threshold, uint8_t (&means)[16]) {
    const uint8_t* pairDiff = g_vcTables.pairDiff;
    int sum = 0;
    for (int r = 0; r < 4; ++r) {
        uint8_t v[4];
        for (int col = 0; col < 4; ++col) {
            const int total = s[2 * r][2 * col] + s[2 * r][2 * col + 1] + s[2 * r + 1][2 * col] +
                              s[2 * r + 1][2 * col + 1];
            means[r * 4 + col] = uint8_t((total + 2) >> 2);
            // The stored mean is in the high nibble and the new one in the low nibble, so one byte
            // holds both sides of the comparison and two bytes index the pair table.
            v[col] = k.means[r * 4 + col] | means[r * 4 + col];
        }
        sum += pairDiff[v[1] << 8 | v[0]] + pairDiff[v[3] << 8 | v[2]];
    }
    return sum > threshold;
}

// Whether to code a block this frame, updating its tier and refresh state.
bool Decide(av_VC_Context* c, av_VC_Block& k, bool changed, const uint8_t (&means)[16],
            int& changedCount) {
    if (changed) {
        // Means are stored only here, when a change is detected. A slow drift is thus measured
        // against the last detected change and adds up until it passes the threshold.
        for (int i = 0; i < 16; ++i) k.means[i] = uint8_t(means[i] << 4);
        // A change caught between tier frames is coded now and once more at the next frame of each
        // pending tier. Caught at s = 0 and m = 0, it leaves nothing pending.
        k.tier2Pending = c->s != 0;
        k.tier3Pending = c->s != 0 || c->m != 0;
        ++changedCount;
        // The extra 0 to 2 spreads the later refreshes of a large change: the first 127 changed
        // blocks get none, the next 128 get one, the rest two.
        k.refresh = int16_t(c->intervals[0] + ((changedCount >> 7) & 3));
        k.age = 0;
        return true;
    }
    if (c->s != 0) return false;
    if (c->m != 0) {
        if (!k.tier2Pending) return false;
        k.tier2Pending = 0;
        return true;
    }
    // An all-tier frame settles both tiers with one coding, so both flags are cleared together.
    if (k.tier2Pending || k.tier3Pending) {
        k.tier2Pending = k.tier3Pending = 0;
        return true;
    }
    // The countdown moves only on all-tier frames with nothing pending. Each refresh of a still
    // block moves it to the next, longer interval until it stays at the last one.
    if (--k.refresh > 0) return false;
    if (k.age < 7) {
        ++k.age;
        k.refresh = c->intervals[k.age];
    } else {
        k.refresh = c->intervals[7];
    }
    return true;
}

// Residuals that bring every pixel but column 7 to the source: per row pair, k = 3 to 0, row A's
// byte then row B's; k = 3 carries column 6 only.
void CodeNoLoss(const uint8_t (&s)[8][8], uint8_t (&w)[8][8], uint8_t* out) {
    for (int pair = 0; pair < 4; ++pair)
        for (int k = 3; k >= 0; --k)
            for (int y = 2 * pair; y < 2 * pair + 2; ++y) {
                uint8_t residual;
                if (k == 3) {
                    // The low nibble stays 0, so adding this byte in ApplyNoLoss changes column 6
                    // and leaves column 7 alone.
                    residual = uint8_t(((s[y][6] - w[y][6]) & 15) << 4);
                    w[y][6] = s[y][6];
                } else {
                    // The difference of two packed pixels wraps at 256, which the decoder's
                    // addition undoes: source 0x39 against 0x41 gives 0xF8, and 0x41 + 0xF8 =
                    // 0x139 keeps 0x39.
                    residual = uint8_t(((s[y][2 * k] << 4 | s[y][2 * k + 1]) -
                                        (w[y][2 * k] << 4 | w[y][2 * k + 1])) & 255);
                    w[y][2 * k] = s[y][2 * k];
                    w[y][2 * k + 1] = s[y][2 * k + 1];
                }
                *out++ = residual;
            }
}

// The residuals at offset of the no-loss data, as far as the data reaches.
void ApplyNoLoss(const uint8_t* data, uint32_t count, uint32_t offset, uint8_t (&w)[8][8]) {
    for (int pair = 0; pair < 4; ++pair)
        for (int k = 3; k >= 0; --k)
            for (int y = 2 * pair; y < 2 * pair + 2; ++y) {
                // Residuals already applied stay; the remaining pixels keep the lower layers'
                // values.
                if (offset >= count) return;
                // Column 7 keeps what the lower layers gave: it predicts the next block.
                const int residual = k == 3 ? (data[offset++] & 0xF0) : data[offset++];
                const int v = ((w[y][2 * k] << 4 | w[y][2 * k + 1]) + residual) & 255;
                w[y][2 * k] = uint8_t(v >> 4);
                w[y][2 * k + 1] = uint8_t(v & 15);
            }
}

void DisposeContext(av_VC_Context* c) {
    // Only the context's own buffers are freed. The pictures belong to the caller and the
    // reconstruction planes to the shared tables.
    av_Mem_Free(c->blockList);
    av_Mem_Free(c->loRes);
    av_Mem_Free(c->hiRes);
    av_Mem_Free(c->noLoss);
    av_Mem_Free(c->blocks);
    av_Mem_Free(c->colourLo);
    av_Mem_Free(c->colourHi);
    av_Mem_Free(c->sourcePlanes);
    *c = av_VC_Context{};
}

void BuildDecoderBlocks(av_VC_DecoderContext* d, uint8_t* output, uint16_t* colourOutput) {
    const av_VC_Grid& g = d->grid;
    const int n = BlockCount(g) + g.rows;
    for (int b = 0; b < n; ++b) {
        int i, j;
        VcBlockPlace(b, g.rows, i, j);
        av_VC_DecoderBlock& k = d->blocks[b];
        k = av_VC_DecoderBlock{};
        k.leftEdge = i == 0;
        k.topEdge = j == 0;
        k.leftNotDecoded = k.aboveNotDecoded = 1;
        if (b >= BlockCount(g)) continue;
        const int size = g.blockSize;
        k.greyDestination = output + j * size * d->greyStride + i * size / 2;
        if (colourOutput) k.colourDestination = colourOutput + j * size * d->colourStride + i * size;
        // The planes keep the 160x120 layout even for an 80x60 output, hence 8 instead of the
        // block size. Block 17 of a 15-row grid is column 1, row 2; its green plane starts at 2 *
        // 8 * 240 + 80 + 4 = 3924.
        if (d->reconstructionPlanes)
            for (int p = 0; p < kVC_Planes; ++p)
                k.planes[p] = d->reconstructionPlanes + j * 8 * kVC_PlaneStride +
                              p * (kVC_PlaneStride / 3) + i * 4;
    }
    d->blocks[n] = av_VC_DecoderBlock{};
}

// Column 7 of the left block at the odd rows, from the output picture at either size.
void DecodedLeftColumn(const av_VC_DecoderContext* d, const av_VC_DecoderBlock& left,
                       uint8_t (&col)[8]) {
    const uint8_t* p = left.greyDestination;
    if (d->outputMode == 1) {
        // Small column 3 holds sample column 7, in the low nibble of byte 1. Even rows are not
        // available at this size and keep the caller's zeros.
        for (int y = 0; y < 4; ++y) col[2 * y + 1] = p[y * d->greyStride + 1] & 15;
    } else {
        VcRightColumn(p, d->greyStride, col);
    }
}

// The mid samples as the 80x60 picture: small rows 2h and 2h + 1 are rows 4h + 1 and 4h + 3.
void PackSmall(const uint8_t (&w)[8][8], uint8_t* p, int stride) {
    for (int y = 0; y < 4; ++y, p += stride) {
        p[0] = uint8_t(w[2 * y + 1][1] << 4 | w[2 * y + 1][3]);
        p[1] = uint8_t(w[2 * y + 1][5] << 4 | w[2 * y + 1][7]);
    }
}

}  // namespace

// Descriptors for column i and row j; the colour pointers only once colour is initialised.
void VcBuildBlocks(av_VC_Context* c) {
    const av_VC_Grid& g = c->grid;
    const int n = BlockCount(g) + g.rows;
    for (int b = 0; b < n; ++b) {
        int i, j;
        VcBlockPlace(b, g.rows, i, j);
        av_VC_Block& k = c->blocks[b];
        k = av_VC_Block{};
        k.index = int16_t(b);
        k.topEdge = j == 0;
        k.leftEdge = i == 0;
        k.aboveSkipped = k.leftSkipped = 1;
        // The high nibble says 0 and the low bits survive the OR in Changed, so each new mean
        // appears as 7 or more against 0. This makes a rebuilt block count as changed whatever the
        // picture shows.
        std::memset(k.means, 0x07, sizeof k.means);
        if (b >= BlockCount(g)) continue;  // the spare column takes flags only
        const int size = g.blockSize;
        k.greySource = c->greySource + j * size * c->greySourceStride + i * size / 2;
        k.greyReference = c->greyReference + j * size * c->greyReferenceStride + i * size / 2;
        if (c->colourInitialized) {
            k.colourSource = c->colourSource + j * size * c->colourSourceStride + i * size;
            k.colourReference = c->colourReference + j * size * c->colourReferenceStride + i * size;
            for (int p = 0; p < kVC_Planes; ++p) {
                const int offset = j * size * c->planeStride + p * (kVC_PlaneStride / 3) + i * size / 2;
                k.sourcePlanes[p] = c->sourcePlanes + offset;
                k.referencePlanes[p] = c->reconstructionPlanes + offset;
            }
        }
    }
    c->blocks[n] = av_VC_Block{};  // null grey source: the end of every walk
}

uint16_t VcEncodeCoder::Hi(int group, int a, int b, int k, int pb, int pa0, int pa1) {
    const int predicted = pa0 << 4 | pa1, actual = s[a][2 * k] << 4 | s[a][2 * k + 1];
    // The row b difference is kept in five bits, so -2 becomes 30, and sits above the delta value
    // of the row a pair; together they select the precomputed choice.
    const int index = ((s[b][2 * k] - pb) & 31) << 10 | g_vcTables.delta[predicted << 8 | actual];
    const VcChoice& c = choice[index];
    // No code is written and the mask bit stays clear, which is how a decoder knows that this
    // group has none. The muted case serves the colour layer's bit cap.
    if (!c.code || muted) return 0;
    *hi++ = c.code;
    flags |= uint16_t(0x8000 >> group);
    if (colourCodes) hiBits += VcColourCodeBits(c.code);
    return c.hiForm;
}

int VcListLength(const av_VC_DecoderContext* d) {
    const int blocks = BlockCount(d->grid);
    // The cap and the index test keep each listed block, its right neighbour and the one below it
    // inside the descriptor array.
    const uint32_t limit = d->blockListCount < uint32_t(kVC_Blocks) ? d->blockListCount : kVC_Blocks;
    uint32_t n = 0;
    while (n < limit && d->blockList[n] < blocks) ++n;  // bit 15 or an index off the grid ends it
    return int(n);
}

bool av_VC_Encoder_Initialize(av_VC_Context* c, const av_VC_Grid& grid, const av_VC_Params& params,
                              uint8_t* greySource, int greySourceStride, uint8_t* greyReference,
                              int greyReferenceStride) {
    *c = av_VC_Context{};
    // The context was cleared just above without freeing anything, so one already in use must be
    // disposed before it is initialised again.
    if (!GridFits(grid) || !VcTables_Grey() ||
        !Alloc(c->blockList, kVC_Blocks + 1) || !Alloc(c->loRes, kVC_Blocks * kVC_LoResUnits) ||
        !Alloc(c->hiRes, kVC_Blocks * kVC_HiResUnits) ||
        !Alloc(c->noLoss, kVC_Blocks * kVC_NoLossBytes) || !Alloc(c->blocks, kVC_Descriptors + 1)) {
        DisposeContext(c);
        return false;
    }
    c->blockList[0] = 0xFFFF;
    c->grid = grid;
    c->blockRows = grid.rows;
    c->greySource = greySource;
    c->greySourceStride = greySourceStride;
    c->greyReference = greyReference;
    c->greyReferenceStride = greyReferenceStride;
    c->codebookTolerance = 1;
    c->fourth = params.fourth;
    c->last = params.last;
    VcBuildBlocks(c);
    av_VC_SetRate(c, params, 1);
    return true;
}

void av_VC_RebindSources(av_VC_Context* c, const av_VC_Grid& grid, uint8_t* greySource,
                         int greySourceStride, const uint16_t* colourSource, int colourSourceStride) {
    // A grid that does not fit is ignored, and the old sources and descriptors stay in force.
    if (!GridFits(grid)) return;
    c->grid = grid;
    c->blockRows = grid.rows;
    c->greySource = greySource;
    c->greySourceStride = greySourceStride;
    c->colourSource = colourSource;
    c->colourSourceStride = colourSourceStride;
    VcBuildBlocks(c);
}

void av_VC_SetRate(av_VC_Context* c, const av_VC_Params& params, int mode) {
    // These three settings take effect in either mode; the tier counters and refresh intervals
    // change only below.
    c->deltaTolerance = params.deltaTolerance;
    c->noLossEnable = params.noLoss;
    c->colourHighEnable = params.colourHigh;
    if (mode == 1) {
        static constexpr int kBase[8] = {18, 100, 200, 500, 1000, 2000, 5000, 10000};
        c->p1 = params.p1;
        c->p2 = params.p2;
        // Presetting the counters to their periods makes the next AdvanceTiers wrap both, so the
        // first frame is an all-tier one.
        c->s = c->p1;
        c->m = c->p2;
        // The table is in frames, but refresh counts all-tier frames, which come once in P1 * P2.
        // With P1 = 2 and P2 = 3 the divisor is 6, so 18 frames become 3 counts.
        const int divisor = (c->p1 > 1 ? c->p1 : 1) * (c->p2 != 0 ? c->p2 : 1);
        for (int i = 0; i < 8; ++i) c->intervals[i] = int16_t(kBase[i] / divisor);
    } else if (mode == 2) {
        // With periods of 0 each AdvanceTiers call wraps both counters to 0, so every frame is an
        // all-tier frame.
        c->p1 = c->p2 = c->s = c->m = 0;
        for (int16_t& v : c->intervals) v = 0x7FFF;
    }
}

void av_VC_SeedRefresh(av_VC_Context* c, int mask) {
    c->s = c->p1;
    c->m = c->p2;
    for (int b = 0; b < BlockCount(c->grid); ++b) {
        // With mask 7 the counts are 0 to 7, which spreads the blocks over the coming all-tier
        // frames; 0 and 1 both fall due on the first. Age -1 makes that refresh start at interval
        // 0.
        c->blocks[b].refresh = int16_t(av_Util_Random() & mask);
        c->blocks[b].age = -1;
    }
}

void av_VC_EncodeLuma(av_VC_Context* c) {
    AdvanceTiers(c);
    const VcTables& t = g_vcTables;
    VcEncodeCoder cd{};
    cd.choice = t.greyChoice;
    cd.lo = c->loRes;
    cd.hi = c->hiRes;
    uint8_t* noLoss = c->noLoss;
    uint16_t* list = c->blockList;
    const int rows = c->grid.rows;
    VcCarry carry{};
    int changedCount = 0;
    for (av_VC_Block* k = c->blocks; k->greySource; ++k) {
        uint8_t s[8][8], w[8][8], means[16];
        VcUnpack(k->greySource, c->greySourceStride, s);
        const bool leftCoded = !k->leftSkipped && !k->leftEdge;
        const bool aboveCoded = !k->aboveSkipped && !k->topEdge;
        // Each neighbour coded this frame lowers the bar by 4, so changes spread to adjoining
        // blocks. A tolerance of 6 gives 10, 6 or 2 for none, one or two such neighbours; below 4,
        // two of them make the block count as changed outright.
        const int threshold = c->deltaTolerance + 4 - (leftCoded ? 4 : 0) - (aboveCoded ? 4 : 0);
        const bool code = Decide(c, *k, Changed(*k, s, threshold, means), means, changedCount);
        // Written for skipped blocks too, so flags from the previous frame never survive to be
        // read. The spare column absorbs the writes of the last column, and topEdge overrides a
        // flag that runs from a column's bottom into the next one's top.
        k[rows].leftSkipped = k[1].aboveSkipped = code ? 0 : 1;
        if (!code) continue;
        *list++ = uint16_t(k->index);
        uint8_t left[8];
        if (leftCoded) VcRightColumn(k[-rows].greyReference, c->greyReferenceStride, left);
        cd.s = s;
        VcCodeMid(cd, kGreyRules, w, leftCoded ? left : nullptr, aboveCoded, carry);
        VcCodeFine(cd, kGreyRules, true, w, leftCoded ? left : nullptr, aboveCoded, carry);
        if (c->noLossEnable) {
            // Must follow the fine step, whose result it corrects, and precede the pack, so that
            // the reference holds the corrected pixels. The carry is not touched, so prediction
            // downwards is the same with or without this layer.
            CodeNoLoss(s, w, noLoss);
            noLoss += kVC_NoLossBytes;
        }
        VcPack(w, k->greyReference, c->greyReferenceStride);
    }
    *list = 0xFFFF;
    c->blockCount = uint16_t(list - c->blockList);
    c->loResLength = uint16_t(cd.lo - c->loRes);
    c->hiResLength = uint16_t(cd.hi - c->hiRes);
    c->noLossLength = uint16_t(noLoss - c->noLoss);
    // Keeps the previous frame's colour lengths from being taken for this one's when
    // av_VC_EncodeColour is not run.
    c->colourLoLength = c->colourHiLength = 0;
}

void av_VC_Dispose(av_VC_Context* c) { DisposeContext(c); }

bool av_VC_Decoder_Initialize(av_VC_DecoderContext* d, const av_VC_Grid& grid, uint8_t outputMode,
                              uint8_t colourFlag, uint8_t* output, int outputStride,
                              uint16_t* colourOutput, int colourStride) {
    *d = av_VC_DecoderContext{};
    if (!GridFits(grid) || !VcTables_Grey() ||
        (colourFlag && !VcTables_Colour()) || !Alloc(d->blocks, kVC_Descriptors + 1)) {
        av_VC_Decoder_Dispose(d);
        return false;
    }
    d->outputMode = outputMode;
    d->colourFlag = colourFlag;
    d->lineStride = kVC_PlaneStride;
    // Set before the rebind, because BuildDecoderBlocks gives the blocks plane pointers only when
    // this is not null.
    d->reconstructionPlanes = colourFlag ? g_vcTables.planes : nullptr;
    d->greyLevel = 1;
    av_VC_Decoder_Rebind(d, grid, output, outputStride, colourOutput, colourStride);
    return true;
}

void av_VC_Decoder_Rebind(av_VC_DecoderContext* d, const av_VC_Grid& grid, uint8_t* output,
                          int outputStride, uint16_t* colourOutput, int colourStride) {
    if (!GridFits(grid)) return;
    d->grid = grid;
    d->blockRows = grid.rows;
    d->greyStride = outputStride;
    d->colourStride = colourStride;
    BuildDecoderBlocks(d, output, colourOutput);
}

void av_VC_DecodeLuma(av_VC_DecoderContext* d) {
    const int rows = d->grid.rows;
    const int n = BlockCount(d->grid) + rows;
    // Covers the spare column too. A block counts as a neighbour only once this frame has decoded
    // it, so older output is never used for prediction.
    for (int b = 0; b < n; ++b) d->blocks[b].leftNotDecoded = d->blocks[b].aboveNotDecoded = 1;
    d->decodedCount = 0;
    if (!d->blockList || !d->loRes) return;
    const VcTables& t = g_vcTables;
    VcDecodeCoder cd{d->loRes, d->loRes + d->loResCount, nullptr, nullptr, t.greyLo, t.greyHi,
                     kVcGreyIndexMask, 0, 0};
    const bool full = d->outputMode == 2;
    // The hi-res layer refines only the full-size picture, and no-loss in turn needs hi-res,
    // because its residuals were taken against the refined block.
    const bool fine = full && d->greyLevel >= 2 && d->hiRes;
    if (fine) {
        cd.hi = d->hiRes;
        cd.hiEnd = d->hiRes + d->hiResCount;
    }
    const bool noLoss = fine && d->greyLevel >= 3 && d->noLoss;
    uint32_t noLossOffset = 0;
    const int length = VcListLength(d);
    VcCarry carry{};
    for (int n = 0; n < length; ++n) {
        if (cd.lo >= cd.loEnd) break;  // a short lo-res layer: the rest keep their old picture
        const int b = d->blockList[n];
        av_VC_DecoderBlock& k = d->blocks[b];
        const bool leftDecoded = !k.leftNotDecoded && !k.leftEdge;
        const bool aboveDecoded = !k.aboveNotDecoded && !k.topEdge;
        // Set only after the check for remaining data, so blocks that are not rebuilt stay marked
        // as not decoded for av_VC_DecodeColour as well.
        d->blocks[b + rows].leftNotDecoded = 0;
        d->blocks[b + 1].aboveNotDecoded = 0;
        uint8_t left[8] = {}, w[8][8];
        if (leftDecoded) DecodedLeftColumn(d, d->blocks[b - rows], left);
        const uint8_t* l = leftDecoded ? left : nullptr;
        VcCodeMid(cd, kGreyRules, w, l, aboveDecoded, carry);
        if (full) {
            VcCodeFine(cd, kGreyRules, fine, w, l, aboveDecoded, carry);
            if (noLoss) {
                ApplyNoLoss(d->noLoss, d->noLossCount, noLossOffset, w);
                // Each listed block owns 32 bytes by its position in the list, so a short no-loss
                // layer affects only the blocks at its end.
                noLossOffset += kVC_NoLossBytes;
            }
            VcPack(w, k.greyDestination, d->greyStride);
        } else {
            PackSmall(w, k.greyDestination, d->greyStride);
        }
        d->decodedCount = uint16_t(n + 1);
    }
}

void av_VC_Decoder_Dispose(av_VC_DecoderContext* d) {
    // The streams and output pictures belong to the caller; only the descriptors are the decoder's
    // own.
    av_Mem_Free(d->blocks);
    *d = av_VC_DecoderContext{};
}
