// The colour decoder after the grey one, on any colour lo and colour hi data, in both colour modes.
#include "tests/fuzz/video_decode_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    video_fuzz::Decode(video_fuzz::Parse(data, size), true);
    return 0;
}
