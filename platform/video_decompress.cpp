// Decompressors for compressed capture formats.
#include "platform/video_decompress.h"

#include <turbojpeg.h>

#include <cstring>
#include <vector>

#include "platform/video_internal.h"

namespace {

// Turns a captured frame into bottom-up 24-bit or RGB555 rows, using an installed table of
// functions, libjpeg-turbo or the YUYV arithmetic here. Locate picks the kind, which then stays
// with the object. Begin has to come before Decompress, since it makes the JPEG handle and the
// buffer that 16-bit output is packed from. Decompress writes 24-bit output straight to the
// caller's memory, and Close releases what the object holds. The installed table is one pointer
// shared by all objects and read again at each call, so replacing it affects objects already
// located.
enum class Kind { Installed, MJPEG, YUYV };

// Borrowed, so the table must outlive its use; null leaves only the built-in kinds.
const plat_VideoDecompressorOps* g_installed = nullptr;


// Packs top-down-or-bottom-up 24-bit rows into 16-bit RGB555 rows of the same order.
void PackRGB555(const uint8_t* bgr, uint32_t bgrRow, uint8_t* out, uint32_t outRow, int width, int height) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = bgr + uint32_t(y) * bgrRow;
        uint8_t* d = out + uint32_t(y) * outRow;
        for (int x = 0; x < width; ++x, s += 3) {
            // Keeps the top five bits of each component, red highest: pure red gives 31 << 10 =
            // 0x7C00, stored as 00 7C.
            const uint16_t v = uint16_t((s[2] >> 3) << 10 | (s[1] >> 3) << 5 | (s[0] >> 3));
            d[2 * x] = uint8_t(v);
            d[2 * x + 1] = uint8_t(v >> 8);
        }
    }
}

// Nothing here scales, so the sizes must match. The 8192 limit also keeps the 32-bit byte counts
// from overflowing: 8192 x 8192 x 3 is about 201 million.
bool SameSize(const plat_VideoFormat& in, const plat_VideoFormat& out) {
    return in.width == out.width && in.height == out.height && in.width > 0 && in.height > 0 && in.width <= 8192 &&
           in.height <= 8192;
}

bool OutputOK(const plat_VideoFormat& out) {
    return out.compression == 0 && (out.bitCount == 24 || out.bitCount == 16);
}

}  // namespace

struct plat_VideoDecompressor {
    Kind kind;
    plat_VideoFormat in, out;
    // Made by the first Begin of an MJPEG object, kept across later ones and freed by Close.
    tjhandle jpeg = nullptr;
    std::vector<uint8_t> bgr;  // 24-bit rows before packing to 16 bits
};

uint8_t plat_Video_Clip(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Video-range YUV to BGR in fixed point with 8 fraction bits, where adding 128 rounds. With u and
// v at 128, y = 16 gives 0 and y = 235 gives (298 * 219 + 128) >> 8 = 255.
void plat_Video_YUVToBGR(int y, int u, int v, uint8_t* bgr) {
    const int c = 298 * (y - 16), d = u - 128, e = v - 128;
    bgr[0] = plat_Video_Clip((c + 516 * d + 128) >> 8);
    bgr[1] = plat_Video_Clip((c - 100 * d - 208 * e + 128) >> 8);
    bgr[2] = plat_Video_Clip((c + 409 * e + 128) >> 8);
}

void plat_VideoDecompressor_Install(const plat_VideoDecompressorOps* ops) { g_installed = ops; }

// The installed table is asked first, so it can take over formats the built-in kinds handle. YUYV
// needs an even width because two neighbouring pixels share one u and v. The caller owns the
// result.
plat_VideoDecompressor* plat_VideoDecompressor_Locate(const plat_VideoFormat& in, const plat_VideoFormat& out) {
    Kind kind;
    if (g_installed && g_installed->handles(in, out))
        kind = Kind::Installed;
    else if (in.compression == plat_kVideoMJPG && SameSize(in, out) && OutputOK(out))
        kind = Kind::MJPEG;
    else if (in.compression == plat_kVideoYUYV && SameSize(in, out) && OutputOK(out) && in.width % 2 == 0)
        kind = Kind::YUYV;
    else
        return nullptr;
    auto* d = new plat_VideoDecompressor{kind, in, out, nullptr, {}};
    return d;
}

// May be called again for another pair, which resizes the packing buffer, but the kind is not
// chosen anew.
bool plat_VideoDecompressor_Begin(plat_VideoDecompressor* d, const plat_VideoFormat& in,
                                  const plat_VideoFormat& out) {
    d->in = in;
    d->out = out;
    switch (d->kind) {
    case Kind::Installed: return g_installed && g_installed->begin(in, out);
    case Kind::MJPEG:
        if (!d->jpeg) d->jpeg = tjInitDecompress();
        if (!d->jpeg) return false;
        [[fallthrough]];
    case Kind::YUYV:
        if (out.bitCount == 16) d->bgr.assign(plat_Video_ImageBytes(out.width, out.height, 24), 0);
        return true;
    }
    return false;
}

bool plat_VideoDecompressor_Decompress(plat_VideoDecompressor* d, const uint8_t* data, uint32_t bytes, uint8_t* out,
                                       uint32_t outBytes) {
    const int w = d->out.width, h = d->out.height;
    // Checked before anything is written, for installed decompressors too.
    if (!data || outBytes < plat_Video_ImageBytes(w, h, d->out.bitCount)) return false;
    if (d->kind == Kind::Installed) return g_installed && g_installed->decompress(data, bytes, out, outBytes);
    // 24-bit rows, bottom row first, straight into the output or into the packing buffer.
    const bool pack = d->out.bitCount == 16;
    uint8_t* bgr = pack ? d->bgr.data() : out;
    const uint32_t bgrRow = plat_Video_RowBytes(w, 24);
    if (d->kind == Kind::MJPEG) {
        int jw = 0, jh = 0, sub = 0, space = 0;
        if (!d->jpeg || bytes < 4 || tjDecompressHeader3(d->jpeg, data, bytes, &jw, &jh, &sub, &space) != 0) return false;
        // The destination was sized for w by h, so a JPEG of another size has to be turned away
        // before decoding.
        if (jw != w || jh != h) return false;
        if (tjDecompress2(d->jpeg, data, bytes, bgr, w, int(bgrRow), h, TJPF_BGR, TJFLAG_BOTTOMUP) != 0) return false;
    } else {
        // Two bytes a pixel: 160x120 needs 38400. Extra bytes at the end are ignored.
        if (bytes < uint32_t(w) * uint32_t(h) * 2) return false;
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = data + uint32_t(y) * uint32_t(w) * 2;
            // The input is top row first, so row 0 lands in the last output row.
            uint8_t* o = bgr + uint32_t(h - 1 - y) * bgrRow;
            // Four bytes hold two pixels as y0 u y1 v; each step converts both with the same u and
            // v.
            for (int x = 0; x < w; x += 2, s += 4) {
                plat_Video_YUVToBGR(s[0], s[1], s[3], o + 3 * x);
                plat_Video_YUVToBGR(s[2], s[1], s[3], o + 3 * x + 3);
            }
        }
    }
    if (pack) PackRGB555(bgr, bgrRow, out, plat_Video_RowBytes(w, 16), w, h);
    return true;
}

void plat_VideoDecompressor_Close(plat_VideoDecompressor* d) {
    if (!d) return;
    // Unlike the table's other functions, end may be null.
    if (d->kind == Kind::Installed && g_installed && g_installed->end) g_installed->end();
    if (d->jpeg) tjDestroy(d->jpeg);
    delete d;
}

// Input rows are width * 3 bytes with no padding, unlike bitmap rows.
std::vector<uint8_t> plat_Video_EncodeJPEG(const uint8_t* rgb, int width, int height, int quality) {
    std::vector<uint8_t> result;
    tjhandle t = tjInitCompress();
    if (!t) return result;
    // Starting from null lets the library allocate the output, which is why tjFree releases it
    // once the bytes are copied.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(t, rgb, width, width * 3, height, TJPF_RGB, &jpeg, &size, TJSAMP_422, quality, 0) == 0)
        result.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(t);
    return result;
}
