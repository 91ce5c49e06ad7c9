// The video codec's tables: pair differences, deltas and the grey and colour codebooks, built once
// and shared by the encoder and every decoder.
#include <cstdlib>
#include <vector>

#include "media/video_codec_internal.h"
#include "transport/memory.h"

VcTables g_vcTables;

namespace {

struct Triple {
    int8_t a, b, c;
};

constexpr Triple kGreyCodebook[73] = {
    {0, 0, 0},   {1, 0, 1},   {1, 1, 0},   {0, 1, 1},    {2, 1, 1},   {1, 1, 2},   {0, -1, 1},
    {-1, -1, 0}, {0, -1, -1}, {1, -1, 0},  {1, 2, 1},    {0, 0, 2},   {-1, 0, 1},  {1, 0, -1},
    {2, 0, 0},   {2, 2, 2},   {3, 2, 1},   {2, 2, 0},    {0, 2, 2},   {-2, -2, 0}, {-1, 0, -1},
    {-2, -1, 1}, {0, -2, 0},  {1, 2, 3},   {0, -2, -2},  {-1, -2, -1}, {3, 1, 0},  {2, 0, 2},
    {-2, -1, -1}, {0, 1, -1}, {1, 3, 2},   {1, -2, -1},  {-1, 1, 0},  {4, 2, 0},   {-1, -1, 2},
    {0, 2, 0},   {-1, -2, 1}, {-3, -2, 1}, {1, -1, -2},  {2, 1, -1},  {3, 1, 2},   {0, 3, 3},
    {0, 1, 3},   {-3, -1, 0}, {4, 3, 1},   {2, 3, 1},    {3, 3, 0},   {0, 0, -2},  {-4, -2, 0},
    {-3, -3, 0}, {-1, -1, -2}, {2, 3, 3},  {-1, 1, 2},   {2, -1, -1}, {-2, 0, 0},  {2, 1, 3},
    {3, 3, 2},   {4, 2, 2},   {5, 3, 0},   {1, 3, 4},    {0, -3, -3}, {-3, -2, -1}, {3, 2, 3},
    {1, -1, 2},  {0, -3, -1}, {1, 3, 0},   {3, 2, -1},   {1, 2, -1},  {-1, -3, 0}, {0, 3, 1},
    {-1, -3, -2}, {5, 2, 1},  {2, -1, 1},
};

constexpr Triple kColourCodebook[79] = {
    {0, 0, 0},    {-1, -1, -1}, {1, 1, 1},    {-2, 0, 1},   {0, -2, 1},   {-1, 1, 2},
    {1, -1, 2},   {-1, -3, 0},  {-1, 2, 0},   {0, 1, -2},   {2, -1, 0},   {-3, -1, 0},
    {0, 2, 3},    {-2, -2, -2}, {1, -2, -1},  {2, 1, -1},   {2, 2, 2},    {0, 3, 1},
    {-2, 1, -1},  {0, -1, -3},  {0, -3, -2},  {3, 2, 0},    {3, 0, 1},    {-1, -1, 3},
    {-3, -3, 0},  {-2, -2, 2},  {-1, -4, -3}, {-3, 0, -2},  {2, 0, 3},    {0, 4, 4},
    {1, 3, -1},   {1, 4, 2},    {-3, 2, 1},   {2, 0, -3},   {-2, 3, 2},   {0, 0, 4},
    {2, 2, 4},    {-1, -2, -4}, {-4, -2, -2}, {-3, 0, 3},   {4, 1, 2},    {2, -2, -3},
    {0, -5, -5},  {-1, 3, -2},  {-2, 1, 4},   {4, 3, 1},    {-3, -4, -2}, {2, -3, 1},
    {1, -4, 0},   {2, 4, 0},    {-2, 3, 4},   {-5, -1, 0},  {1, -3, -4},  {-4, -1, 2},
    {4, 0, -1},   {-4, 1, 0},   {2, 4, 4},    {-3, -2, -4}, {0, 1, -4},   {2, 2, -3},
    {0, -3, 3},   {0, -5, -1},  {-1, -4, 2},  {-2, 0, -4},  {-3, -4, -4}, {0, 2, 5},
    {3, -2, 2},   {4, 3, 3},    {3, 3, -2},   {-2, 2, -3},  {0, 6, 6},    {-1, 5, 2},
    {-5, -3, 0},  {-4, -3, 2},  {1, -2, 4},   {-3, 3, -1},  {-2, 4, 0},   {3, -3, -1},
    {-2, -5, 0},
};

int SignExtend5(int v) { return (v & 16) ? (v & 31) - 32 : (v & 31); }

bool Between(int c, int d) { return d >= 0 ? (c >= 0 && c <= d) : (c <= 0 && c >= d); }

bool Representable(const int (&d)[3]) {
    for (int v : d)
        if (v < -16 || v > 15) return false;
    return true;
}

// The entry each of the 32768 difference triples picks, or -1 for an escape. A search walks the
// book in order, keeps the first entry of the least distance among the admissible ones, stops
// early after certain entries, and takes its best only within the acceptable distance. An entry can
// be taken only by triples next to it, so each entry is handed to its neighbours in book order and
// every triple's search sees the few entries that can win it, not the whole book (the tables are
// built at start-up).
struct Search {
    std::vector<int8_t> best = std::vector<int8_t>(32768, -1);
    std::vector<int> distance = std::vector<int>(32768, 1 << 30);
    std::vector<bool> stopped = std::vector<bool>(32768, false);
    void Offer(int i, int entry, int d) {
        if (stopped[i] || d >= distance[i]) return;
        distance[i] = d;
        best[i] = int8_t(entry);
    }
    int Entry(int i, int acceptable) const { return distance[i] <= acceptable ? best[i] : -1; }
};

// Grey: components between 0 and the difference, distance the sum of absolute differences
// (acceptable up to 1), early stop after entry 0 or 9 when admissible and something acceptable was
// found.
std::vector<int8_t> GreyEntries() {
    Search s;
    constexpr int kOffsets[7][3] = {{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int e = 0; e < 73; ++e) {
        const Triple& t = kGreyCodebook[e];
        for (const auto& o : kOffsets) {
            const int d[3] = {t.a + o[0], t.b + o[1], t.c + o[2]};
            if (!Representable(d)) continue;
            if (Between(t.a, d[0]) && Between(t.b, d[1]) && Between(t.c, d[2]))
                s.Offer(VcTripleIndex(d[0], d[1], d[2]), e, std::abs(o[0]) + std::abs(o[1]) + std::abs(o[2]));
        }
        if (e != 0 && e != 9) continue;
        // The early stop looks at admissibility alone, which reaches beyond the neighbours.
        for (int i = 0; i < 32768; ++i) {
            const int d[3] = {SignExtend5(i >> 10), SignExtend5(i >> 5), SignExtend5(i)};
            if (s.distance[i] <= 1 && Between(t.a, d[0]) && Between(t.b, d[1]) && Between(t.c, d[2])) s.stopped[i] = true;
        }
    }
    std::vector<int8_t> out(32768);
    for (int i = 0; i < 32768; ++i) out[size_t(i)] = int8_t(s.Entry(i, 1));
    return out;
}

// Colour: components within 1 of the difference, a weighted distance (acceptable up to 12), early
// stop after the last entry of each code length.
std::vector<int8_t> ColourEntries() {
    Search s;
    for (int e = 0; e < 79; ++e) {
        const Triple& t = kColourCodebook[e];
        const bool stops = e == 0 || e == 2 || e == 6 || e == 14;
        for (int o = 0; o < 27; ++o) {
            const int d1 = o / 9 - 1, d2 = o / 3 % 3 - 1, d3 = o % 3 - 1;
            const int d[3] = {t.a + d1, t.b + d2, t.c + d3};
            if (!Representable(d)) continue;
            const int i = VcTripleIndex(d[0], d[1], d[2]);
            s.Offer(i, e, 2 * d1 * d1 + d2 * d2 + 2 * d3 * d3 + (d1 + d2) * (d1 + d2) + (d2 + d3) * (d2 + d3) +
                              (d1 + d2 + d3) * (d1 + d2 + d3));
            if (stops && s.distance[i] <= 12) s.stopped[i] = true;
        }
    }
    std::vector<int8_t> out(32768);
    for (int i = 0; i < 32768; ++i) out[size_t(i)] = int8_t(s.Entry(i, 12));
    return out;
}

uint16_t GreyCode(int entry, const int (&h)[3]) {
    if (entry < 0) return uint16_t(0xCC00 | (h[0] & 7) << 7 | (h[1] & 7) << 4 | (h[2] & 15));
    if (entry == 0) return 0;
    return entry <= 8 ? uint16_t(0x4000 + entry - 1) : uint16_t(0x8080 + entry - 9);
}

uint16_t ColourCode(int entry, const int (&h)[3]) {
    if (entry < 0) return uint16_t(0xF000 | (h[0] & 15) << 8 | (h[1] & 15) << 4 | (h[2] & 15));
    if (entry == 0) return 0;
    if (entry <= 2) return uint16_t(0x4000 + entry - 1);
    if (entry <= 6) return uint16_t(0x8008 + entry - 3);
    if (entry <= 14) return uint16_t(0xC030 + entry - 7);
    return uint16_t(0xE380 + entry - 15);
}

// Fills the encoder choices for all 32768 triples and the decoder tables by code index. When several
// triples give one escape code, the last in index order fills the decoder entry.
template <class Code>
void BuildCodebook(const Triple* book, const std::vector<int8_t>& entries, Code codeOf, int indexMask,
                   VcChoice* choice, uint16_t* hiTable, uint32_t* loTable) {
    for (int i = 0; i < 32768; ++i) {
        const int d[3] = {SignExtend5(i >> 10), SignExtend5(i >> 5), SignExtend5(i)};
        const int entry = entries[size_t(i)];
        int r[3];
        const int h[3] = {d[0] / 2, d[1] / 2, d[2] / 2};
        if (entry < 0) {
            for (int k = 0; k < 3; ++k) r[k] = 2 * h[k];
        } else {
            r[0] = book[entry].a;
            r[1] = book[entry].b;
            r[2] = book[entry].c;
        }
        const bool zero = r[0] == 0 && r[1] == 0 && r[2] == 0;
        choice[i] = VcMakeChoice(zero ? 0 : codeOf(entry, h), r[0], r[1], r[2]);
        if (choice[i].code) {
            hiTable[choice[i].code & indexMask] = choice[i].hiForm;
            loTable[choice[i].code & indexMask] = choice[i].loForm;
        }
    }
}

template <class T>
bool Alloc(T*& p, size_t count) {
    if (!p) p = static_cast<T*>(av_Mem_AllocZero(count * sizeof(T)));
    return p != nullptr;
}

template <class T>
void Release(T*& p) {
    av_Mem_Free(p);
    p = nullptr;
}

}  // namespace

VcChoice VcMakeChoice(uint16_t code, int first, int second, int third) {
    VcChoice c;
    c.code = code;
    c.hiForm = uint16_t(((first * 16) & 255) << 8 | ((second * 16 + third) & 255));
    c.loForm = uint16_t((first & 15) << 8 | (second & 15) << 4 | (third & 15));
    return c;
}

int VcColourCodeBits(uint16_t code) {
    if ((code & 0xF000) == 0xF000) return 16;
    if ((code & 0xF000) == 0xE000) return 10;
    if ((code & 0xE000) == 0xC000) return 6;
    if ((code & 0xC000) == 0x8000) return 4;
    return 2;
}

bool VcTables_Grey() {
    VcTables& t = g_vcTables;
    if (t.greyChoice) return true;
    if (!Alloc(t.pairDiff, 65536) || !Alloc(t.delta, 65536) || !Alloc(t.greyHi, 4096) ||
        !Alloc(t.greyLo, 4096))
        return false;
    for (int i = 0; i < 65536; ++i) {
        const int a = std::abs((i & 15) - ((i >> 4) & 15));
        const int b = std::abs(((i >> 8) & 15) - ((i >> 12) & 15));
        const int v = a + b + a * b;
        t.pairDiff[i] = uint8_t(v < 16 ? v : 16);
        const int predicted = i >> 8, actual = i & 255;
        t.delta[i] = uint16_t((((actual >> 4) - (predicted >> 4)) & 31) << 5 |
                              (((actual & 15) - (predicted & 15)) & 31));
    }
    VcChoice* choice = static_cast<VcChoice*>(av_Mem_AllocZero(32768 * sizeof(VcChoice)));
    if (!choice) return false;
    BuildCodebook(kGreyCodebook, GreyEntries(), GreyCode, kVcGreyIndexMask, choice, t.greyHi, t.greyLo);
    t.greyChoice = choice;  // set last: it marks the grey tables complete
    return true;
}

bool VcTables_Colour() {
    VcTables& t = g_vcTables;
    if (!Alloc(t.planes, size_t(kVC_PlaneStride) * kVC_PlaneRows)) return false;
    if (t.colourChoice) return true;
    if (!Alloc(t.colourHi, 8192) || !Alloc(t.colourLo, 8192)) return false;
    VcChoice* choice = static_cast<VcChoice*>(av_Mem_AllocZero(32768 * sizeof(VcChoice)));
    if (!choice) return false;
    BuildCodebook(kColourCodebook, ColourEntries(), ColourCode, kVcColourIndexMask, choice, t.colourHi,
                  t.colourLo);
    t.colourChoice = choice;
    return true;
}

void av_VC_FreeTables() {
    VcTables& t = g_vcTables;
    Release(t.pairDiff);
    Release(t.delta);
    Release(t.greyChoice);
    Release(t.greyHi);
    Release(t.greyLo);
    Release(t.colourChoice);
    Release(t.colourHi);
    Release(t.colourLo);
    Release(t.planes);
}
