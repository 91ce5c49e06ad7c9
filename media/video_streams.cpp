// Layer payloads: record streams of the codec to bits, most significant bit first, and back.
#include "media/video_streams.h"

#include <bit>

#include "transport/bytes.h"

namespace {

// Put does not check the room, so callers compare against it before writing. A byte is cleared
// when its first bit arrives: the buffer may start out dirty, and the unused low bits of the last
// byte stay zero.
struct BitWriter {
    uint8_t* out;
    uint32_t room;  // bytes
    uint32_t bits = 0;

    uint32_t Bytes() const { return (bits + 7) / 8; }
    uint32_t Free() const { return room - Bytes(); }
    // Sends the lowest count bits of value, highest first; a count of 0 writes nothing.
    void Put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            const uint32_t byte = bits >> 3;
            const uint8_t bit = uint8_t(0x80 >> (bits & 7));
            if (!(bits & 7)) out[byte] = 0;
            if ((value >> i) & 1) out[byte] |= bit;
            ++bits;
        }
    }
};

// Reads bits from a payload; reading past its end sets the sticky error and gives zeros.
struct BitReader {
    const uint8_t* data;
    uint32_t totalBits;
    uint32_t bits = 0;
    bool error = false;

    uint32_t Left() const { return totalBits - bits; }
    uint32_t Get(int count) {
        // A read is all or nothing. Moving to the end on failure makes later reads fail as well,
        // so a caller can read a whole record and test error once.
        if (uint32_t(count) > Left()) {
            error = true;
            bits = totalBits;
            return 0;
        }
        uint32_t v = 0;
        for (int i = 0; i < count; ++i, ++bits) v = v << 1 | ((data[bits >> 3] >> (7 - (bits & 7))) & 1);
        return v;
    }
};

// Grey code words: 4, 8 or 12 bits by the top two bits of the 16-bit code.
void PutGrey(BitWriter& w, uint16_t code) {
    switch (code & 0xC000) {
        case 0x8000: w.Put(0x80 | (code & 0x3F), 8); break;
        case 0xC000: w.Put(0xC00 | (code & 0x3FF), 12); break;
        default: w.Put(code & 7, 4); break;
    }
}
// The result is the code word with its prefix, not the 16-bit code that PutGrey took: 0x8005 is
// sent as 1000 0101 and comes back as 0x0085.
uint16_t GetGrey(BitReader& r) {
    if (!r.Get(1)) return uint16_t(r.Get(3));
    if (!r.Get(1)) return uint16_t(0x80 | r.Get(6));
    return uint16_t(0xC00 | r.Get(10));
}

// Colour code words: 2, 4, 6, 10 or 16 bits.
void PutColour(BitWriter& w, uint16_t code) {
    if ((code & 0xC000) == 0x4000 || (code & 0xC000) == 0)
        w.Put(code & 1, 2);
    else if ((code & 0xC000) == 0x8000)
        w.Put(0x8 | (code & 3), 4);
    else if ((code & 0xE000) == 0xC000)
        w.Put(0x30 | (code & 7), 6);
    else if ((code & 0xF000) == 0xE000)
        w.Put(0x380 | (code & 0x3F), 10);
    else
        w.Put(code, 16);
}
uint16_t GetColour(BitReader& r) {
    if (!r.Get(1)) return uint16_t(r.Get(1));
    if (!r.Get(1)) return uint16_t(8 | r.Get(2));
    if (!r.Get(1)) return uint16_t(0x30 | r.Get(3));
    if (!r.Get(1)) return uint16_t(0x380 | r.Get(6));
    return uint16_t(0x1000 | r.Get(12));
}

using PutCode = void (*)(BitWriter&, uint16_t);
using GetCode = uint16_t (*)(BitReader&);

// Lo records: samples unit, flag word (presence in bits 7..4), codes. Hi records: mask, codes.
struct RecordForm {
    bool lo;
    PutCode put;
    GetCode get;
    // Must cover the longest record of the form, since PutRecords tests the room once per record
    // and not for each code.
    uint32_t minimumRoom;
};

// Length of a record in source units, head included. A lo record whose flag word is 0x0050 has two
// presence bits set, so it takes 2 + 2 = 4 units.
uint32_t RecordUnits(const RecordForm& f, const uint16_t* r) {
    return f.lo ? 2 + uint32_t(std::popcount(unsigned(r[1] >> 4) & 15u)) : 1 + uint32_t(std::popcount(r[0]));
}

// Packs whole records until the source ends or the room may not hold another. The units returned
// tell the caller where the next packet starts; the bytes include a partly filled last byte.
av_VC_PutResult PutRecords(const RecordForm& f, const uint16_t* source, uint32_t units, uint8_t* out,
                           uint32_t room) {
    BitWriter w{out, room};
    uint32_t used = 0;
    while (used < units && w.Free() >= f.minimumRoom) {
        const uint16_t* r = source + used;
        const uint32_t n = RecordUnits(f, r);
        if (used + n > units) break;  // a cut record is never sent
        if (f.lo) {
            w.Put(r[0], 16);
            // Only the presence bits travel; the other bits of the flag word are dropped, and
            // GetRecords gives them back as zero.
            w.Put((r[1] >> 4) & 15, 4);
        } else {
            w.Put(r[0], 16);
        }
        for (uint32_t i = f.lo ? 2 : 1; i < n; ++i) f.put(w, r[i]);
        used += n;
    }
    return {used, w.Bytes()};
}

// Also answers false when the destination has no room for a record. The position moves only after
// a complete record, so on failure it stands after the last good one, though units beyond it may
// have been overwritten.
bool GetRecords(const RecordForm& f, const uint8_t* payload, uint32_t length, av_VC_Sink<uint16_t>& out) {
    BitReader r{payload, length * 8};
    const uint32_t smallest = f.lo ? 20 : 16;  // anything shorter at the end is padding
    while (r.Left() >= smallest) {
        uint16_t head[2];
        int present;
        if (f.lo) {
            head[0] = uint16_t(r.Get(16));
            head[1] = uint16_t(r.Get(4) << 4);
            present = std::popcount(unsigned(head[1]));
        } else {
            head[0] = uint16_t(r.Get(16));
            present = std::popcount(unsigned(head[0]));
        }
        const int headUnits = f.lo ? 2 : 1;
        // The presence bits fix the record's size, so the room is checked before any unit of it is
        // stored.
        if (out.end - out.position < headUnits + present) return false;
        uint16_t* w = out.position;
        for (int i = 0; i < headUnits; ++i) *w++ = head[i];
        for (int i = 0; i < present; ++i) *w++ = f.get(r);
        if (r.error) return false;  // a record cut by the end of the packet
        out.position = w;
    }
    return true;
}

// The room limits cover the fullest records: a hi record has up to 16 codes, so grey takes 16 + 16
// * 12 = 208 bits (26 bytes) and colour 16 + 16 * 16 = 272 bits (34 bytes), within 27 and 35.
constexpr RecordForm kLoRes{true, PutGrey, GetGrey, kVI_RoomLoRes};
constexpr RecordForm kHiRes{false, PutGrey, GetGrey, kVI_RoomHiRes};
constexpr RecordForm kColourLo{true, PutColour, GetColour, kVI_RoomColourLo};
constexpr RecordForm kColourHi{false, PutColour, GetColour, kVI_RoomColourHi};

// No-loss residual bytes and their codes.
struct NoLossCode {
    uint8_t residual;
    uint8_t code;
    uint8_t bits;
};
// No code is the start of another, so the bits need no separators. GetNoLossResidual has the same
// codes built into its branches; a change here must be made there too.
constexpr NoLossCode kNoLoss[] = {{0x00, 0x0, 1},  {0x10, 0x4, 3},  {0x01, 0x5, 3},
                                  {0xFF, 0xC, 4},  {0xF0, 0xD, 4},  {0x11, 0x1C, 5},
                                  {0xEF, 0x1D, 5}, {0x0F, 0x1E, 5}, {0xF1, 0x1F, 5}};

const NoLossCode& NoLossFor(uint8_t residual) {
    for (const NoLossCode& c : kNoLoss)
        if (c.residual == residual) return c;
    return kNoLoss[0];  // the encoder makes no other residual
}

uint8_t GetNoLossResidual(BitReader& r) {
    if (!r.Get(1)) return 0x00;
    if (!r.Get(1)) return r.Get(1) ? 0x01 : 0x10;
    if (!r.Get(1)) return r.Get(1) ? 0xF0 : 0xFF;
    static constexpr uint8_t kLong[] = {0x11, 0xEF, 0x0F, 0xF1};
    // The five-bit codes all start with 111, and their last two bits are the index here: 0x1D ends
    // in 01 and gives 0xEF.
    return kLong[r.Get(2)];
}

// A run-list value: nibbles of 15 and a final nibble below 15. Answers false at the end.
bool GetValue(const uint8_t* nibbles, uint32_t count, uint32_t& at, uint32_t& value) {
    value = 0;
    while (at < count) {
        const uint8_t n = (nibbles[at / 2] >> ((at & 1) ? 0 : 4)) & 15;
        ++at;
        value += n;
        if (n != 15) return true;
        if (value > 300) return true;  // off the grid either way; the caller refuses it
    }
    return false;
}

// Fills the high nibble of each byte first. Once full is set the count stops moving, so later
// nibbles are dropped too and the caller need only test full at the end.
struct NibbleWriter {
    uint8_t* out;
    uint32_t room;
    uint32_t count = 0;
    bool full = false;
    void Put(uint8_t n) {
        if (count / 2 >= room) {
            full = true;
            return;
        }
        if (count & 1)
            out[count / 2] |= n;
        else
            out[count / 2] = uint8_t(n << 4);
        ++count;
    }
    void PutValue(uint32_t v) {
        for (; v >= 15; v -= 15) Put(15);
        Put(uint8_t(v));
    }
};

}  // namespace

// Writes each run as the gap since the previous run and its length less one. The list 3, 4, 5, 9
// gives 3, 2 and 3, 0, so the bytes 0x32 0x30 after the count field. Indices must ascend without
// repeats, or the unsigned gap wraps.
uint32_t av_VC_PutBlockList(const uint16_t* list, uint32_t count, uint8_t* out, uint32_t room) {
    if (room < 2) return 0;
    NibbleWriter w{out + 2, room - 2};
    uint32_t next = 0, i = 0;
    while (i < count && list[i] != 0xFFFF) {
        const uint32_t start = list[i];
        uint32_t end = start;
        while (i + 1 < count && list[i + 1] == end + 1) ++i, ++end;
        ++i;
        w.PutValue(start - next);
        w.PutValue(end - start);
        next = end + 1;
    }
    // Evens out the last byte with a nibble that the reader cannot take for a value.
    if (w.count & 1) w.Put(15);
    if (w.full) return 0;
    // The count field includes its own two bytes, so an empty list is written as 2.
    const uint32_t bytes = 2 + w.count / 2;
    av_Put16(out, uint16_t(bytes));
    return bytes;
}

int av_VC_GetBlockList(const uint8_t* payload, uint32_t length, av_VC_Sink<uint16_t>& list) {
    if (length < 2 || list.end - list.position < 1) return -1;
    const uint32_t bytes = av_Get16(payload);
    if (bytes < 2 || bytes > length) return -1;
    const uint8_t* nibbles = payload + 2;
    const uint32_t count = (bytes - 2) * 2;
    uint32_t at = 0, next = 0, gap, run;
    uint16_t* w = list.position;
    // One entry is kept back for the end mark.
    while (GetValue(nibbles, count, at, gap) && GetValue(nibbles, count, at, run)) {
        const uint32_t start = next + gap;
        // Gap and run are bounded before the sum is used, and the highest index accepted is 299.
        if (gap > 300 || run > 300 || start + run >= 300) return -1;
        // Room for the run + 1 indices and the end mark.
        if (uint32_t(list.end - w) < run + 2) return -1;
        for (uint32_t k = 0; k <= run; ++k) *w++ = uint16_t(start + k);
        next = start + run + 1;
    }
    *w = 0xFFFF;
    // The position stays on the end mark, so the next list read into this sink overwrites it and
    // the lists join up.
    list.position = w;
    return int(bytes);
}

av_VC_PutResult av_VC_PutLoRes(const uint16_t* s, uint32_t units, uint8_t* out, uint32_t room) {
    return PutRecords(kLoRes, s, units, out, room);
}
av_VC_PutResult av_VC_PutHiRes(const uint16_t* s, uint32_t units, uint8_t* out, uint32_t room) {
    return PutRecords(kHiRes, s, units, out, room);
}
av_VC_PutResult av_VC_PutColourLo(const uint16_t* s, uint32_t units, uint8_t* out, uint32_t room) {
    return PutRecords(kColourLo, s, units, out, room);
}
av_VC_PutResult av_VC_PutColourHi(const uint16_t* s, uint32_t units, uint8_t* out, uint32_t room) {
    return PutRecords(kColourHi, s, units, out, room);
}
bool av_VC_GetLoRes(const uint8_t* p, uint32_t length, av_VC_Sink<uint16_t>& out) {
    return GetRecords(kLoRes, p, length, out);
}
bool av_VC_GetHiRes(const uint8_t* p, uint32_t length, av_VC_Sink<uint16_t>& out) {
    return GetRecords(kHiRes, p, length, out);
}
bool av_VC_GetColourLo(const uint8_t* p, uint32_t length, av_VC_Sink<uint16_t>& out) {
    return GetRecords(kColourLo, p, length, out);
}
bool av_VC_GetColourHi(const uint8_t* p, uint32_t length, av_VC_Sink<uint16_t>& out) {
    return GetRecords(kColourHi, p, length, out);
}

// The residuals 0x10, 0x01 make 100 101; two zero bits complete the byte 0x94, and a last byte of
// 2 records the padding. With no residuals taken, the payload is a single 0 byte.
av_VC_PutResult av_VC_PutNoLoss(const uint8_t* source, uint32_t bytes, uint8_t* out, uint32_t room) {
    if (room < 2) return {0, 0};
    BitWriter w{out, room};
    uint32_t used = 0;
    // Two bytes stay free for the partial byte and the pad count.
    while (used < bytes) {
        const NoLossCode& c = NoLossFor(source[used]);
        if ((w.bits + c.bits + 7) / 8 > room - 2) break;
        w.Put(c.code, c.bits);
        ++used;
    }
    // The outer mask turns 8 into 0 when the bits already end on a byte.
    const uint32_t pad = (8 - (w.bits & 7)) & 7;
    w.Put(0, int(pad));
    const uint32_t n = w.Bytes();
    out[n] = uint8_t(pad);
    return {used, n + 1};
}

bool av_VC_GetNoLoss(const uint8_t* payload, uint32_t length, av_VC_Sink<uint8_t>& out) {
    if (length < 1) return false;
    const uint8_t pad = payload[length - 1];
    if (pad > 7) return false;
    // The pad count in the last byte is not part of the bits.
    BitReader r{payload, (length - 1) * 8};
    uint8_t* w = out.position;
    uint32_t decoded = 0;
    while (r.Left() > 0 && w < out.end) {
        const uint8_t v = GetNoLossResidual(r);
        // A code cut off by the end fails the packet, and the sink's position stays where it was.
        if (r.error) return false;
        *w++ = v;
        // Counts this packet's residuals alone, so that taking back the padding cannot reach into
        // those of earlier packets.
        ++decoded;
    }
    // Each padding bit decoded as one residual 0; only this packet's residuals are taken back.
    w -= pad < decoded ? pad : decoded;
    out.position = w;
    return true;
}
