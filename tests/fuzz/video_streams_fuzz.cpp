// Every layer reader on any payload: the first byte picks the reader, the rest is the payload.
#include <cstddef>
#include <cstdint>

#include "media/video_streams.h"

// Runs the chosen reader into static arrays that are neither cleared between inputs nor read back,
// so only a fault inside a reader can show.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A lone selector byte passes and gives its reader n = 0; the largest input gives 1499.
    if (size < 1 || size > 1500) return 0;
    static uint16_t units[15300];
    static uint8_t bytes[9608];
    const uint8_t* p = data + 1;
    const uint32_t n = uint32_t(size - 1);
    // These sinks overlap in units, which does no harm as the decoded values go unused.
    av_VC_Sink<uint16_t> list{units, units + kVI_BlockListEntries};
    av_VC_Sink<uint16_t> lo{units, units + 1800};
    av_VC_Sink<uint16_t> hi{units, units + 5100};
    av_VC_Sink<uint16_t> colourHi{units, units + 15300};
    av_VC_Sink<uint8_t> noLoss{bytes, bytes + sizeof bytes};
    switch (data[0] % 6) {
        case 0: {
            // Lo-res data starts where the block list ended: 40 bytes used of 100 leave 60. A
            // negative result gives no offset, so lo-res is skipped.
            const int used = av_VC_GetBlockList(p, n, list);
            if (used >= 0) av_VC_GetLoRes(p + used, n - uint32_t(used), lo);
            break;
        }
        case 1: av_VC_GetLoRes(p, n, lo); break;
        case 2: av_VC_GetHiRes(p, n, hi); break;
        case 3: av_VC_GetNoLoss(p, n, noLoss); break;
        case 4: av_VC_GetColourLo(p, n, hi); break;
        // Remainder 5, as from first byte 11.
        default: av_VC_GetColourHi(p, n, colourHi); break;
    }
    return 0;
}
