// Camera frames as a device hands them over: MJPEG or YUYV bytes of any length, turned into
// 24- or 16-bit pictures by the built-in decompressors. The first byte picks the pair.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/log_sink.h"
#include "platform/video_decompress.h"

namespace {
void Quiet(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (plat_LogSink_Set(Quiet), true);
    (void)quiet;
    if (size < 1) return 0;
    plat_VideoFormat in, out;
    in.width = out.width = 160;
    in.height = out.height = 120;
    in.compression = (data[0] & 1) ? plat_kVideoYUYV : plat_kVideoMJPG;
    in.bitCount = 16;
    in.imageSize = plat_Video_ImageBytes(160, 120, 16);
    out.bitCount = (data[0] & 2) ? 16 : 24;
    out.imageSize = plat_Video_ImageBytes(160, 120, out.bitCount);
    plat_VideoDecompressor* d = plat_VideoDecompressor_Locate(in, out);
    if (!d) return 0;
    if (plat_VideoDecompressor_Begin(d, in, out)) {
        static std::vector<uint8_t> picture(plat_Video_ImageBytes(160, 120, 24));
        plat_VideoDecompressor_Decompress(d, data + 1, uint32_t(size - 1), picture.data(), out.imageSize);
    }
    plat_VideoDecompressor_Close(d);
    return 0;
}
