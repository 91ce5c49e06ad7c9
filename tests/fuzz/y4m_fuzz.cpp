// Y4M files fed to the file capture driver.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/log_sink.h"
#include "platform/video_driver.h"
#include "platform/video_file.h"

namespace {
void Quiet(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat_LogSink_Set(Quiet);
    plat_VideoFile file;
    if (!plat_Y4M_Parse(data, size, &file)) return 0;
    // Every frame the reader reports lies inside the input; turn the first and last into pixels
    // (small pictures only, to keep runs fast).
    const uint32_t bytes = plat_Video_ImageBytes(file.width, file.height, 24);
    if (bytes > (4u << 20)) return 0;
    std::vector<uint8_t> out(bytes);
    plat_VideoFile_Frame(file, data, 0, out.data());
    plat_VideoFile_Frame(file, data, file.frames.size() - 1, out.data());
    return 0;
}
