// Frame bitmap buffers.
#include "media/video_frame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "transport/bytes.h"

namespace {

// Allocates, copies, edits, rescales and saves packed 4-bit grey and 16-bit colour bitmaps held in
// one plain record. Create makes two heap blocks, the header with its table and the pixels, and
// Dispose frees both; a clone owns its pixels but borrows the header, so it has to go through
// DeleteClone and must not outlive its source. Pixel access goes through bits and rowBytes, which
// SetSize leaves alone, so a smaller shown size covers just the top left of the buffer. Shrink and
// Enlarge move pixels and leave height and width to SetSize. WriteBMP relies on BuildBMP, and both
// take their length from BMPSize.
uint8_t* Grey(const av_VI_Frame* f, int x, int y) { return f->bits + y * f->rowBytes + x / 2; }
int GetGrey(const av_VI_Frame* f, int x, int y) {
    const uint8_t b = *Grey(f, x, y);
    return (x & 1) ? b & 15 : b >> 4;
}
// v must be 0 to 15: at an odd x a larger value would spill into the left neighbour's nibble. With
// byte 0x3A, writing 7 gives 0x37 at an odd x and 0x7A at an even one.
void SetGrey(av_VI_Frame* f, int x, int y, int v) {
    uint8_t* b = Grey(f, x, y);
    *b = (x & 1) ? uint8_t((*b & 0xF0) | v) : uint8_t((*b & 0x0F) | v << 4);
}
uint16_t* Colour(const av_VI_Frame* f, int x, int y) {
    return reinterpret_cast<uint16_t*>(f->bits + y * f->rowBytes) + x;
}

}  // namespace

// The record is cleared without freeing what it held, so a frame in use must be disposed of first.
void av_VI_Frame_Create(av_VI_Frame* f, int height, int width, int depth) {
    *f = av_VI_Frame{};
    f->height = int16_t(height);
    f->width = int16_t(width);
    f->depth = int16_t(depth);
    f->rect[2] = width;
    f->rect[3] = height;
    if (!height || !width || !depth) return;
    f->rowBytes = uint16_t(width * depth / 8);
    f->imageSize = uint32_t(height) * uint32_t(width) * uint32_t(depth) / 8;
    // Depth 4 gives 16 entries and a 104-byte header; depth 16 gives 256 entries and 1064 bytes,
    // with the table left zero by calloc.
    f->colourEntries = depth < 8 ? 1u << depth : 256;
    f->headerSize = 40 + 4 * f->colourEntries;
    f->bitmapInfo = static_cast<uint8_t*>(std::calloc(1, f->headerSize));
    if (!f->bitmapInfo) return;
    uint8_t* h = f->bitmapInfo;
    av_PutLE32(h, 40);
    av_PutLE32(h + 4, uint32_t(width));
    av_PutLE32(h + 8, uint32_t(height));  // positive: bottom-up
    av_PutLE16(h + 12, 1);
    av_PutLE16(h + 14, uint16_t(depth));
    av_PutLE32(h + 20, f->imageSize);
    av_PutLE32(h + 32, f->colourEntries);
    if (depth == 4)
        for (int i = 0; i < 16; ++i) {
            const uint8_t g = uint8_t(255 - 17 * i);
            h[40 + 4 * i] = h[41 + 4 * i] = h[42 + 4 * i] = g;
        }
    f->ownPixels = static_cast<uint8_t*>(std::calloc(1, f->imageSize));
    f->bits = f->ownPixels;
}

av_VI_Frame* av_VI_Frame_Clone(const av_VI_Frame* f) {
    auto* c = static_cast<av_VI_Frame*>(std::malloc(sizeof(av_VI_Frame)));
    if (!c) return nullptr;
    *c = *f;
    // At least one byte is requested, because malloc(0) may return null and null is taken as
    // failure here.
    c->ownPixels = static_cast<uint8_t*>(std::malloc(f->imageSize ? f->imageSize : 1));
    if (!c->ownPixels) {
        std::free(c);
        return nullptr;
    }
    if (f->bits) std::memcpy(c->ownPixels, f->bits, f->imageSize);
    c->bits = c->ownPixels;
    return c;
}

void av_VI_Frame_DeleteClone(av_VI_Frame* f) {
    if (!f) return;
    std::free(f->ownPixels);
    std::free(f);
}

void av_VI_Frame_Dispose(av_VI_Frame* f) {
    std::free(f->bitmapInfo);
    std::free(f->ownPixels);
    f->bitmapInfo = f->ownPixels = f->bits = nullptr;
}

void av_VI_Frame_SetSize(av_VI_Frame* f, int height, int width) {
    f->height = int16_t(height);
    f->width = int16_t(width);
    f->rect[2] = width;
    f->rect[3] = height;
}

void av_VI_Frame_FlipRows(av_VI_Frame* f) {
    if (!f->bits || !f->bitmapInfo) return;
    // The row count comes from the header, which SetSize does not change, so the rows made by
    // Create are all reversed even while a smaller size is shown.
    const int rows = int(av_GetLE32(f->bitmapInfo + 8));
    uint8_t line[640];
    if (f->rowBytes > sizeof line) return;
    for (int a = 0, b = rows - 1; a < b; ++a, --b) {
        uint8_t* ra = f->bits + a * f->rowBytes;
        uint8_t* rb = f->bits + b * f->rowBytes;
        std::memcpy(line, ra, f->rowBytes);
        std::memcpy(ra, rb, f->rowBytes);
        std::memcpy(rb, line, f->rowBytes);
    }
}

void av_VI_Frame_FillRGB(av_VI_Frame* f, int r, int g, int b) {
    if (!f->bits || f->depth != 16) return;
    // Components must be 0 to 31, as nothing is masked: 31, 0, 31 gives 0x7C1F.
    const uint16_t v = uint16_t(r << 10 | g << 5 | b);
    for (int y = 0; y < f->height; ++y)
        for (int x = 0; x < f->width; ++x) *Colour(f, x, y) = v;
}

void av_VI_Frame_FillGrey(av_VI_Frame* f, uint32_t pattern) {
    if (!f->bits || f->depth != 4) return;
    // The pattern goes out highest byte first and restarts on each row: 0x12345678 fills 12 34 56
    // 78 12 and so on.
    for (int y = 0; y < f->height; ++y)
        for (int i = 0; i < f->width / 2; ++i) f->bits[y * f->rowBytes + i] = uint8_t(pattern >> (8 * (3 - (i & 3))));
}

void av_VI_Frame_Shrink(av_VI_Frame* f) {
    if (!f->bits) return;
    // Top-down, left-to-right order lets the result overwrite its source: pixel (x, y) is read
    // only for output (x / 2, y / 2), which is computed no later than this one.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) {
            if (f->depth == 4) {
                const int sum = GetGrey(f, 2 * x, 2 * y) + GetGrey(f, 2 * x + 1, 2 * y) +
                                GetGrey(f, 2 * x, 2 * y + 1) + GetGrey(f, 2 * x + 1, 2 * y + 1);
                SetGrey(f, x, y, sum / 4);
            } else {
                *Colour(f, x, y) = *Colour(f, 2 * x, 2 * y);
            }
        }
}

void av_VI_Frame_Enlarge(av_VI_Frame* f) {
    if (!f->bits) return;
    if (f->depth == 16) {
        // Runs backwards from the last pixel, because the 2 x 2 output block never lies before its
        // source; going forwards would overwrite pixels still to be read.
        for (int y = 59; y >= 0; --y)
            for (int x = 79; x >= 0; --x) {
                const uint16_t v = *Colour(f, x, y);
                *Colour(f, 2 * x, 2 * y) = *Colour(f, 2 * x + 1, 2 * y) = v;
                *Colour(f, 2 * x, 2 * y + 1) = *Colour(f, 2 * x + 1, 2 * y + 1) = v;
            }
        return;
    }
    for (int r = 59; r >= 0; --r) {
        // Odd output columns first from the right, so the source row is read before it is overwritten.
        int row[80];
        for (int x = 0; x < 80; ++x) row[x] = GetGrey(f, x, r);
        // Spreads the source row over odd output row 2r + 1. Source values 4 and 8 become 4, 4, 6,
        // 8: odd columns copy, even columns average their neighbours, and column 0 has no left
        // neighbour, so it uses its own value twice.
        for (int x = 0; x < 80; ++x) {
            SetGrey(f, 2 * x + 1, 2 * r + 1, row[x]);
            SetGrey(f, 2 * x, 2 * r + 1, (row[x > 0 ? x - 1 : 0] + row[x]) / 2);
        }
    }
    // Even rows are interpolated from the odd rows above and below, so this pass can start only
    // when every odd row is written.
    for (int n = 59; n >= 1; --n) {
        const int y = 2 * n;
        for (int k = 0; k < 80; ++k)
            SetGrey(f, 2 * k + 1, y, (GetGrey(f, 2 * k + 1, y - 1) + GetGrey(f, 2 * k + 1, y + 1)) / 2);
        for (int k = 1; k < 80; ++k)
            SetGrey(f, 2 * k, y,
                    (GetGrey(f, 2 * k - 1, y - 1) + GetGrey(f, 2 * k + 1, y - 1) + GetGrey(f, 2 * k - 1, y + 1) +
                     GetGrey(f, 2 * k + 1, y + 1)) / 4);
        SetGrey(f, 0, y, GetGrey(f, 1, y));
    }
    // Row 0 has no row above it to average with, so it repeats row 1.
    std::memcpy(f->bits, f->bits + f->rowBytes, f->rowBytes);
}

uint32_t av_VI_Frame_BMPSize(const av_VI_Frame* f) {
    if (!f->bits || !f->bitmapInfo) return 0;
    // The header follows the size shown, so a stamp-sized picture saves as what is seen.
    return 14 + f->headerSize + uint32_t(f->height) * uint32_t(f->width) * uint32_t(f->depth) / 8;
}

bool av_VI_Frame_BuildBMP(const av_VI_Frame* f, uint8_t* out, uint32_t capacity) {
    const uint32_t size = av_VI_Frame_BMPSize(f);
    if (!size || capacity < size) return false;
    const uint32_t rowOut = uint32_t(f->width) * uint32_t(f->depth) / 8;
    out[0] = 'B';
    out[1] = 'M';
    av_PutLE32(out + 2, size);
    av_PutLE32(out + 6, 0);
    av_PutLE32(out + 10, 14 + f->headerSize);
    uint8_t* h = out + 14;
    // The stored header still describes the size given to Create, so width, height and image size
    // are patched in the copy.
    std::memcpy(h, f->bitmapInfo, f->headerSize);
    av_PutLE32(h + 4, uint32_t(f->width));
    av_PutLE32(h + 8, uint32_t(f->height));
    av_PutLE32(h + 20, uint32_t(f->height) * rowOut);
    uint8_t* p = h + f->headerSize;
    for (int y = f->height - 1; y >= 0; --y, p += rowOut) std::memcpy(p, f->bits + y * f->rowBytes, rowOut);
    return true;
}

bool av_VI_Frame_WriteBMP(const av_VI_Frame* f, const char* path) {
    const uint32_t size = av_VI_Frame_BMPSize(f);
    if (!size) return false;
    uint8_t* image = static_cast<uint8_t*>(std::malloc(size));
    if (!image) return false;
    bool ok = av_VI_Frame_BuildBMP(f, image, size);
    if (ok) {
        FILE* file = std::fopen(path, "wb");
        ok = file && std::fwrite(image, 1, size, file) == size;
        // Buffered data may reach the disk only at fclose, so its result counts too.
        if (file) ok = std::fclose(file) == 0 && ok;
    }
    std::free(image);
    return ok;
}
