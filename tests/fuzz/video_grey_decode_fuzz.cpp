// The grey decoder on any block list, lo-res, hi-res and no-loss data, at both sizes and every level.
#include "tests/fuzz/video_decode_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    video_fuzz::Decode(video_fuzz::Parse(data, size), false);
    return 0;
}
