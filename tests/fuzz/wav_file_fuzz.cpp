// WAV files read as a microphone stand-in and as interface sounds.
#include <cstddef>
#include <cstdint>

#include "platform/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat_WavInfo info;
    if (plat_Wav_Parse(data, size, &info)) {
        // Every sample the parser reports lies inside the input.
        volatile uint8_t sink = 0;
        for (uint32_t i = 0; i < info.dataBytes; i++) sink = static_cast<uint8_t>(sink ^ info.data[i]);
        (void)sink;
    }
    return 0;
}
