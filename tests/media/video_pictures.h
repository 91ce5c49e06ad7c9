// Test pictures for the video codec at 160x120: a gradient, a square moving over it, and noise,
// in 4-bit grey (80-byte rows) and RGB555 (160-pixel rows). Frame n is a function of n alone.
#pragma once
#include <cstdint>
#include <vector>

namespace video_pictures {

constexpr int kWidth = 160, kHeight = 120, kGreyStride = 80, kColourStride = 160;

enum class Scene { Still, Moving, Noise };

inline uint32_t Hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// RGB555 pixel of a scene: a diagonal colour gradient, a square that moves 3 pixels a frame, or
// noise that changes every frame.
inline uint16_t ColourPixel(Scene scene, int frame, int x, int y) {
    int r = (x * 31) / (kWidth - 1), g = (y * 31) / (kHeight - 1), b = ((x + y) * 31) / 279;
    if (scene == Scene::Moving) {
        const int sx = (frame * 3) % (kWidth - 32), sy = 20 + (frame * 2) % (kHeight - 52);
        if (x >= sx && x < sx + 32 && y >= sy && y < sy + 32) {
            r = 28;
            g = 4;
            b = 6;
        }
    } else if (scene == Scene::Noise) {
        const uint32_t h = Hash(uint32_t(frame * 40009 + y * kWidth + x));
        r = h & 31;
        g = (h >> 5) & 31;
        b = (h >> 10) & 31;
    }
    return uint16_t(r << 10 | g << 5 | b);
}

inline std::vector<uint16_t> Colour(Scene scene, int frame) {
    std::vector<uint16_t> p(kColourStride * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) p[y * kColourStride + x] = ColourPixel(scene, frame, x, y);
    return p;
}

inline int GreyOf(uint16_t p) {
    return 15 - (((p >> 10) & 31) + ((p >> 5) & 31) + (p & 31) + 2) / 6;
}

inline std::vector<uint8_t> Grey(Scene scene, int frame) {
    std::vector<uint8_t> p(kGreyStride * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; x += 2)
            p[y * kGreyStride + x / 2] = uint8_t(GreyOf(ColourPixel(scene, frame, x, y)) << 4 |
                                                 GreyOf(ColourPixel(scene, frame, x + 1, y)));
    return p;
}

inline int GreyAt(const uint8_t* p, int stride, int x, int y) {
    const uint8_t v = p[y * stride + x / 2];
    return (x & 1) ? v & 15 : v >> 4;
}

}  // namespace video_pictures
