// Shared by the video codec's files: the tables, picture helpers and the block coder that the
// encoder and the decoders run alike, so that both rebuild every pixel the same way.
#pragma once
#include <cstdint>

#include "media/video_codec.h"

// One codebook choice for a triple of 5-bit differences.
struct VcChoice {
    uint16_t code;    // 0 when the reconstruction is (0, 0, 0): nothing is sent
    uint16_t hiForm;  // (first * 16) mod 256 << 8 | (second * 16 + third) mod 256
    uint16_t loForm;  // first, second, third as nibbles in bits 8-11, 4-7, 0-3
};

// Built once, shared by the encoder and every decoder; freed by av_VC_FreeTables.
struct VcTables {
    uint8_t* pairDiff;        // 65536
    uint16_t* delta;          // 65536
    VcChoice* greyChoice;     // 32768
    uint16_t* greyHi;         // 4096, by code index
    uint32_t* greyLo;         // 4096
    VcChoice* colourChoice;   // 32768
    uint16_t* colourHi;       // 8192
    uint32_t* colourLo;       // 8192
    uint8_t* planes;          // reconstruction planes, kVC_PlaneStride x kVC_PlaneRows
};
extern VcTables g_vcTables;

bool VcTables_Grey();    // makes the grey tables when missing; false on an allocation failure
bool VcTables_Colour();  // the colour tables and the shared reconstruction planes

// The value reconstructed for a codebook entry or escape, and its choice record.
VcChoice VcMakeChoice(uint16_t code, int first, int second, int third);

constexpr int kVcGreyIndexMask = 0xFFF;
constexpr int kVcColourIndexMask = 0x1FFF;

inline int VcTripleIndex(int d1, int d2, int d3) {
    return ((d1 & 31) << 10) | ((d2 & 31) << 5) | (d3 & 31);
}

// 4-bit pictures: two pixels a byte, even column in the high nibble.
inline void VcUnpack(const uint8_t* p, int stride, uint8_t (&b)[8][8]) {
    for (int y = 0; y < 8; ++y, p += stride)
        for (int k = 0; k < 4; ++k) {
            b[y][2 * k] = p[k] >> 4;
            b[y][2 * k + 1] = p[k] & 15;
        }
}
inline void VcPack(const uint8_t (&b)[8][8], uint8_t* p, int stride) {
    for (int y = 0; y < 8; ++y, p += stride)
        for (int k = 0; k < 4; ++k) p[k] = uint8_t(b[y][2 * k] << 4 | b[y][2 * k + 1]);
}
// Column 7 of an 8x8 block (the left neighbour's pixels next to this block).
inline void VcRightColumn(const uint8_t* p, int stride, uint8_t (&col)[8]) {
    for (int y = 0; y < 8; ++y, p += stride) col[y] = p[3] & 15;
}

// What the block above passes on when it was coded just before this block.
struct VcCarry {
    int v[4];  // interpolation row for row 1: grey the doubled row, colour twice the mid samples
    int q[4];  // mid samples of row 7
    int r[4];  // even pixels of row 7 after the fine corrections
};

// Rounding and interpolation of a plane: grey, or colour with its rounding unit.
struct VcRules {
    int rnd;      // 0 grey, 1 colour
    bool colour;  // row 1 from the corrected mid samples above (colour) or the doubled row (grey)
};

// Mid samples of a block (rows 1, 3, 5, 7 at columns 1, 3, 5, 7). The coder supplies the base samples
// and a correction per code; left is column 7 of the left block when it was coded, else null.
template <class Coder>
[[gnu::always_inline]] inline void VcCodeMid(Coder& cd, const VcRules& rules, uint8_t (&w)[8][8], const uint8_t* left,
               bool aboveCoded, VcCarry& carry) {
    int smp[2][2];
    cd.BeginLo(smp);
    for (int h = 0; h < 2; ++h) {
        const int r3 = 4 * h + 3, r1 = 4 * h + 1;
        const int s0 = smp[h][0], s1 = smp[h][1];
        const int l = left ? left[r3] : s0;
        const int d[4] = {s0 + l + rules.rnd, 2 * s0 + rules.rnd, s0 + s1 + rules.rnd,
                          2 * s1 + rules.rnd};
        int p3[4], p1[4];
        const bool interpolate = h == 1 || aboveCoded;
        for (int i = 0; i < 4; ++i) {
            p3[i] = d[i] >> 1;
            p1[i] = interpolate ? (d[i] + carry.v[i]) >> 2 : p3[i];
        }
        const uint32_t a = cd.Lo(2 * h, r3, 5, p3[2], r1, 5, p1[2], r1, 7, p1[3]);
        const uint32_t b = cd.Lo(2 * h + 1, r3, 1, p3[0], r1, 1, p1[0], r1, 3, p1[1]);
        w[r3][1] = uint8_t((p3[0] + (b >> 8)) & 15);
        w[r3][3] = uint8_t(p3[1]);
        w[r3][5] = uint8_t((p3[2] + (a >> 8)) & 15);
        w[r3][7] = uint8_t(p3[3]);
        w[r1][1] = uint8_t((p1[0] + (b >> 4)) & 15);
        w[r1][3] = uint8_t((p1[1] + b) & 15);
        w[r1][5] = uint8_t((p1[2] + (a >> 4)) & 15);
        w[r1][7] = uint8_t((p1[3] + a) & 15);
        for (int i = 0; i < 4; ++i) carry.v[i] = rules.colour ? 2 * w[r3][2 * i + 1] : d[i];
    }
    cd.EndLo();
}

// The other 48 pixels, from the mid samples in w. With fine false nothing is read or written and the
// pixels stay as predicted.
template <class Coder>
[[gnu::always_inline]] inline void VcCodeFine(Coder& cd, const VcRules& rules, bool fine, uint8_t (&w)[8][8],
                const uint8_t* left, bool aboveCoded, VcCarry& carry) {
    if (fine) cd.BeginHi();
    int group = 0;
    for (int pair = 0; pair < 4; ++pair) {
        const int a = 2 * pair, b = a + 1;
        int o[5];  // o[0] is o(-1), o[i + 1] is column 2i + 1
        for (int i = 0; i < 4; ++i) o[i + 1] = w[b][2 * i + 1];
        o[0] = left ? left[b] : o[1];
        int pb[8], pa[8];
        for (int i = 0; i < 4; ++i) {
            pb[2 * i + 1] = o[i + 1];
            pb[2 * i] = (o[i] + o[i + 1] + rules.rnd) >> 1;
        }
        if (pair == 0 && !aboveCoded) {
            for (int x = 0; x < 8; ++x) pa[x] = pb[x];
        } else {
            for (int i = 0; i < 4; ++i) {
                pa[2 * i + 1] = (o[i + 1] + carry.q[i]) >> 1;
                pa[2 * i] = (o[i] + o[i + 1] + rules.rnd + 2 * carry.r[i]) >> 2;
            }
        }
        for (int k = 3; k >= 0; --k, ++group) {
            const uint16_t f = fine ? cd.Hi(group, a, b, k, pb[2 * k], pa[2 * k], pa[2 * k + 1]) : 0;
            w[b][2 * k] = uint8_t((pb[2 * k] + (f >> 12)) & 15);
            const int ab = ((pa[2 * k] << 4) | pa[2 * k + 1]) + (f & 0xFF);
            w[a][2 * k] = uint8_t((ab >> 4) & 15);
            w[a][2 * k + 1] = uint8_t(ab & 15);
        }
        for (int i = 0; i < 4; ++i) {
            carry.q[i] = o[i + 1];
            carry.r[i] = w[b][2 * i];
        }
    }
    if (fine) cd.EndHi();
}

// Encoder side: corrections chosen from the source block s, codes appended to the records.
struct VcEncodeCoder {
    const uint8_t (*s)[8];
    const VcChoice* choice;
    uint16_t* lo;  // next free unit of the lo record stream
    uint16_t* hi;  // next free unit of the hi record stream
    uint16_t* slot;
    uint16_t flags;
    uint32_t hiBits;     // wire bits of the hi records written (colour cap)
    bool colourCodes;
    bool muted;          // fine corrections left out: the record carries an empty mask

    void BeginLo(int (&smp)[2][2]) {
        smp[0][0] = s[3][3];
        smp[0][1] = s[3][7];
        smp[1][0] = s[7][3];
        smp[1][1] = s[7][7];
        lo[0] = uint16_t(s[3][3] << 12 | s[3][7] << 8 | s[7][3] << 4 | s[7][7]);
        slot = lo + 1;
        lo += 2;
        flags = 0;
    }
    uint32_t Lo(int n, int y1, int x1, int p1, int y2, int x2, int p2, int y3, int x3, int p3) {
        const VcChoice& c =
            choice[VcTripleIndex(s[y1][x1] - p1, s[y2][x2] - p2, s[y3][x3] - p3)];
        if (!c.code) return 0;
        *lo++ = c.code;
        flags |= uint16_t(0x80 >> n);
        return c.loForm;
    }
    void EndLo() { *slot = flags; }
    void BeginHi() {
        slot = hi++;
        flags = 0;
        hiBits += 16;
    }
    uint16_t Hi(int group, int a, int b, int k, int pb, int pa0, int pa1);
    void EndHi() { *slot = flags; }
};

// Decoder side: corrections read from the records, each read bounded by its stream's end.
struct VcDecodeCoder {
    const uint16_t* lo;
    const uint16_t* loEnd;
    const uint16_t* hi;
    const uint16_t* hiEnd;
    const uint32_t* loTable;
    const uint16_t* hiTable;
    int indexMask;
    uint16_t flags;
    uint16_t mask;

    uint16_t NextLo() { return lo < loEnd ? *lo++ : 0; }
    uint16_t NextHi() { return hi < hiEnd ? *hi++ : 0; }
    void BeginLo(int (&smp)[2][2]) {
        const uint16_t u = NextLo();
        smp[0][0] = u >> 12;
        smp[0][1] = (u >> 8) & 15;
        smp[1][0] = (u >> 4) & 15;
        smp[1][1] = u & 15;
        flags = NextLo();
    }
    uint32_t Lo(int n, int, int, int, int, int, int, int, int, int) {
        return (flags & (0x80 >> n)) ? loTable[NextLo() & indexMask] : 0;
    }
    void EndLo() {}
    void BeginHi() { mask = NextHi(); }
    uint16_t Hi(int group, int, int, int, int, int, int) {
        return (mask & (0x8000 >> group)) ? hiTable[NextHi() & indexMask] : 0;
    }
    void EndHi() {}
};

// (Re)builds the encoder descriptors: every block is coded in the next frame.
void VcBuildBlocks(av_VC_Context* c);

// Chroma plane value of a 5-bit component against the grey level, and the component back.
uint8_t VcToPlane(int component, int grey);
int VcFromPlane(int plane, int grey);

// Wire bits of a colour code (2, 4, 6, 10 or 16).
int VcColourCodeBits(uint16_t code);

// The picture position of block index b: column b / rows, row b % rows.
inline void VcBlockPlace(int b, int rows, int& column, int& row) {
    column = b / rows;
    row = b % rows;
}

// Reads the block list into the decoder's walk: the number of entries before the end mark, an
// index outside the grid, or the end of the stream.
int VcListLength(const av_VC_DecoderContext* d);
