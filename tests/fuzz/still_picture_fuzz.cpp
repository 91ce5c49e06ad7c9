// Packed bitmaps pasted from the clipboard as the still picture.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "media/video_capture.h"
#include "platform/log_sink.h"
#include "platform/prompts.h"
#include "platform/video_driver.h"

namespace {
void Quiet(const char*) {}
int Ok(const char*, plat_PromptIcon, plat_PromptButtons) { return plat_IDOK; }

// Capture without a driver, paused, in a settings folder of its own.
bool Start() {
    char folder[] = "/tmp/tessaly-fuzz-still-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    setenv("XDG_CONFIG_HOME", folder, 1);
    plat_LogSink_Set(Quiet);
    plat_Prompt_SetHandler(Ok);
    plat_Video_UseTestDrivers({});
    av_VI_Capture_Initialize();
    return av_VI_Capture_IsPaused();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = Start();
    if (!started) std::abort();
    av_VI_Capture_Still(data, uint32_t(size));
    return 0;
}
