// Recording files taken apart and put together by hand, byte by byte, from the file's layout: an
// 8-byte header (the format version as a little-endian word, the recording program's address as it
// travels), header records {type, flag, big-endian length, data} up to the end record (type 6),
// then packet entries {big-endian 16-bit time in ticks, big-endian length, the bytes}. Tests use it
// to check what the recorder wrote and to make the files they play, independently of the program's
// own reader and writer.
#pragma once
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct TyfRecord {
    uint8_t type = 0, flag = 0;
    std::vector<uint8_t> data;
};

struct TyfEntry {
    uint16_t time = 0;
    std::vector<uint8_t> bytes;
};

struct TyfFile {
    bool headerWhole = false;  // the file header and every record to the end record are there
    uint32_t version = 0;
    uint8_t address[4] = {};
    std::vector<TyfRecord> records;  // the end record included
    std::vector<TyfEntry> entries;   // whole entries only
    size_t tail = 0;                 // bytes after the last whole entry
};

inline uint16_t Tyf_Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

inline std::vector<uint8_t> Tyf_ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline TyfFile Tyf_Parse(const std::vector<uint8_t>& b) {
    TyfFile f;
    size_t at = 8;
    if (b.size() < 8) return f;
    f.version = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    for (int i = 0; i < 4; ++i) f.address[i] = b[4 + i];
    for (;;) {
        if (at + 4 > b.size()) return f;
        TyfRecord r;
        r.type = b[at];
        r.flag = b[at + 1];
        const size_t n = Tyf_Be16(&b[at + 2]);
        if (at + 4 + n > b.size()) return f;
        r.data.assign(b.begin() + long(at + 4), b.begin() + long(at + 4 + n));
        at += 4 + n;
        f.records.push_back(r);
        if (r.type == 6) break;
    }
    f.headerWhole = true;
    while (at + 4 <= b.size()) {
        const size_t n = Tyf_Be16(&b[at + 2]);
        if (at + 4 + n > b.size()) break;
        f.entries.push_back({Tyf_Be16(&b[at]), std::vector<uint8_t>(b.begin() + long(at + 4), b.begin() + long(at + 4 + n))});
        at += 4 + n;
    }
    f.tail = b.size() - at;
    return f;
}

inline TyfFile Tyf_Load(const std::string& path) { return Tyf_Parse(Tyf_ReadBytes(path)); }

inline std::vector<uint8_t> Tyf_Bytes(const TyfFile& f) {
    std::vector<uint8_t> out = {uint8_t(f.version), uint8_t(f.version >> 8), uint8_t(f.version >> 16),
                                uint8_t(f.version >> 24)};
    out.insert(out.end(), f.address, f.address + 4);
    for (const TyfRecord& r : f.records) {
        out.insert(out.end(), {r.type, r.flag, uint8_t(r.data.size() >> 8), uint8_t(r.data.size())});
        out.insert(out.end(), r.data.begin(), r.data.end());
    }
    for (const TyfEntry& e : f.entries) {
        out.insert(out.end(), {uint8_t(e.time >> 8), uint8_t(e.time), uint8_t(e.bytes.size() >> 8),
                               uint8_t(e.bytes.size())});
        out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    }
    return out;
}

inline bool Tyf_Save(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// The transport's common header of a packet: class and length in bytes.
inline int Tyf_Class(const std::vector<uint8_t>& p) { return p.size() >= 2 ? (Tyf_Be16(p.data()) >> 9) & 31 : -1; }
inline size_t Tyf_PacketBytes(const uint8_t* p) { return size_t(Tyf_Be16(p) & 0x1FF) * 4; }
