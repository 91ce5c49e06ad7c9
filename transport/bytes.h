// Big-endian field access for packets and files. Values are host order; callers bound the
// offsets by the real length before calling.
#pragma once
#include <cstdint>

inline uint16_t av_Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t av_Get32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline void av_Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void av_Put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Little-endian field access, for the few file fields stored that way.
inline uint16_t av_GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t av_GetLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline void av_PutLE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void av_PutLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Addresses and ports are kept as they travel (network order) in memory: these move the bytes
// unchanged, so a value read here compares equal to av_Net_LocalIP or a socket's port.
inline uint16_t av_GetNet16(const uint8_t* p) {
    uint16_t v;
    uint8_t* d = reinterpret_cast<uint8_t*>(&v);
    d[0] = p[0];
    d[1] = p[1];
    return v;
}
inline uint32_t av_GetNet32(const uint8_t* p) {
    uint32_t v;
    uint8_t* d = reinterpret_cast<uint8_t*>(&v);
    d[0] = p[0];
    d[1] = p[1];
    d[2] = p[2];
    d[3] = p[3];
    return v;
}
inline void av_PutNet16(uint8_t* p, uint16_t v) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(&v);
    p[0] = s[0];
    p[1] = s[1];
}
inline void av_PutNet32(uint8_t* p, uint32_t v) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(&v);
    p[0] = s[0];
    p[1] = s[1];
    p[2] = s[2];
    p[3] = s[3];
}
