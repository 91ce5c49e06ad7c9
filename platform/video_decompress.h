// Decompressors for compressed capture formats: each turns one frame of its input format into
// uncompressed bitmap pixels (bottom row first, rows padded to 4 bytes) at 24 or 16 bits.
// Built in: MJPEG (through libjpeg-turbo) and YUYV. Tests may install their own ahead of them.
#pragma once
#include <cstdint>

#include "platform/video_driver.h"

struct plat_VideoDecompressor;

// An installed decompressor able to turn in into out, or none.
plat_VideoDecompressor* plat_VideoDecompressor_Locate(const plat_VideoFormat& in, const plat_VideoFormat& out);
// Prepares it for the pair; false when it refuses (close it then).
bool plat_VideoDecompressor_Begin(plat_VideoDecompressor* d, const plat_VideoFormat& in, const plat_VideoFormat& out);
// One frame: data of bytes into out (the output format's image size). False when the frame is bad.
bool plat_VideoDecompressor_Decompress(plat_VideoDecompressor* d, const uint8_t* data, uint32_t bytes, uint8_t* out,
                                       uint32_t outBytes);
void plat_VideoDecompressor_Close(plat_VideoDecompressor* d);

// Tests: a decompressor of their own, tried before the built-in ones (none removes it).
struct plat_VideoDecompressorOps {
    bool (*handles)(const plat_VideoFormat& in, const plat_VideoFormat& out);
    bool (*begin)(const plat_VideoFormat& in, const plat_VideoFormat& out);
    bool (*decompress)(const uint8_t* data, uint32_t bytes, uint8_t* out, uint32_t outBytes);
    void (*end)();  // the decompressor is closed
};
void plat_VideoDecompressor_Install(const plat_VideoDecompressorOps* ops);

// Tests: makes a baseline JPEG of a top-down 24-bit red-green-blue picture; empty on failure.
#include <vector>
std::vector<uint8_t> plat_Video_EncodeJPEG(const uint8_t* rgb, int width, int height, int quality);
