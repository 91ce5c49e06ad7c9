// Received audio payloads: the first input byte picks the codec code, the rest is the payload,
// copied to a buffer of exactly its length so that a read past it is caught. Every decoder must
// decode or refuse without writing past the frame's 1600 bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/audio_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool loaded = av_AU_Speech_Load();
    (void)loaded;
    static av_AU_Decoder decoder;  // one source's history, carried from input to input
    if (size < 1) return 0;
    const uint16_t code = static_cast<uint16_t>(0x2000 + 4 * (data[0] % 16));
    std::vector<uint8_t> payload(data + 1, data + size);
    int16_t pcm[av_AU_kFramePCMBytes / 2];
    uint32_t n = 0;
    if (av_AU_Codec_Decode(code, payload.data(), static_cast<uint32_t>(payload.size()), pcm, &n, &decoder) &&
        n > av_AU_kFramePCMBytes)
        __builtin_trap();
    return 0;
}
