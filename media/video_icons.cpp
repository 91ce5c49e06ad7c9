// Icons: a 40x30 picture subsampled from the local picture, sent on the data channel, and a
// received one made into a frame buffer.
#include <cstdlib>

#include "calls/participants.h"
#include "calls/session.h"
#include "media/frame_manager_internal.h"
#include "media/video_packets.h"
#include "transport/bytes.h"
#include "transport/log.h"

namespace {

constexpr int kRows = 30, kColumns = 40;

void DeleteFrame(av_VI_Frame*& f) {
    av_VI_Frame_Dispose(f);
    std::free(f);
    f = nullptr;
}

}  // namespace

uint16_t av_VI_Icon_Grab(const av_VI_Frame* f, int rows, int columns, uint8_t* out, uint32_t capacity) {
    if (!f || !f->bits || (f->depth != 4 && f->depth != 16) || rows <= 0 || columns <= 0) return 0;
    const uint32_t size = uint32_t(rows) * uint32_t(columns) * uint32_t(f->depth) / 8;
    if (size > capacity || 4 * (rows - 1) >= f->height || 4 * (columns - 1) >= f->width) return 0;
    for (int j = 0; j < rows; ++j) {
        const uint8_t* row = f->bits + 4 * j * f->rowBytes;
        for (int i = 0; i < columns; ++i) {
            if (f->depth == 16) {
                av_Put16(out + 2 * (j * columns + i), uint16_t(row[8 * i] | row[8 * i + 1] << 8));
            } else {
                // Pixel 4i is the high nibble of byte 2i; two icon pixels a byte, left one high.
                const uint8_t v = row[2 * i] >> 4;
                uint8_t& b = out[(j * columns + i) / 2];
                b = (i & 1) ? uint8_t((b & 0xF0) | v) : uint8_t(v << 4);
            }
        }
    }
    return uint16_t(size);
}

void av_VI_Icon_Send(bool grab) {
    if (grab && g_vi.started) {
        const av_VI_Frame* f = g_vi.local.inUse;
        g_vi.iconSize = av_VI_Icon_Grab(f, kRows, kColumns, g_vi.icon, sizeof g_vi.icon);
        g_vi.iconKind = g_vi.iconSize ? (f->depth == 4 ? 1 : 2) : 0;
        av_Log_TextInt(3, "Grab icon size = ", g_vi.iconSize);
    }
    if (!g_vi.iconKind || !g_vi.iconSize) return;
    const uint16_t result = av_Session_SendIcon(g_vi.icon, g_vi.iconKind, g_vi.iconSize, true);
    av_Log_TextInt(3, "Aux Write err = ", result);
}

// A new data-channel session offers the held icon again.
void av_VI_Icon_Resend() { av_VI_Icon_Send(false); }

const uint8_t* av_VI_Icon_Held(uint8_t* kind, uint16_t* size) {
    *kind = g_vi.iconKind;
    *size = g_vi.iconSize;
    return g_vi.icon;
}

void av_VI_Icon_Free(cP* p) {
    if (p && p->cP_IconFrame) DeleteFrame(p->cP_IconFrame);
}

void av_VI_Icon_Build(cP* p, uint8_t kind) {
    if (!p || (kind != 1 && kind != 2)) return;
    const int depth = kind == 1 ? 4 : 16;
    av_VI_Frame*& f = p->cP_IconFrame;
    if (f && (f->height != kRows || f->width != kColumns || f->depth != depth)) DeleteFrame(f);
    if (!f) {
        f = static_cast<av_VI_Frame*>(std::calloc(1, sizeof(av_VI_Frame)));
        if (!f) return;
        av_VI_Frame_Create(f, kRows, kColumns, depth);
        if (!f->bits) {
            DeleteFrame(f);
            return;
        }
    }
    const uint8_t* in = p->cP_IconBits;
    if (depth == 4) {
        for (uint32_t i = 0; i < f->imageSize; ++i) f->bits[i] = in[i];
    } else {
        // Big-endian on the wire, the machine's order in the buffer.
        auto* out = reinterpret_cast<uint16_t*>(f->bits);
        for (int i = 0; i < kColumns * kRows; ++i) out[i] = av_Get16(in + 2 * i);
    }
}
