// Vocoder packets from the network: the input is a run of payloads, each preceded by the length a
// packet claimed, decoded in order by one sender's synthesis state, so that hostile coefficients
// and gains act on the state that the frames before them left. Each payload is copied to a buffer
// of exactly its length; the decoder must decode or refuse it without reading past it, write no
// sample past the frame, and never turn a runaway lattice into undefined conversions.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/audio_codec.h"
#include "platform/log_sink.h"

namespace {
void Quiet(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        plat_LogSink_Set(Quiet);
        return av_AU_LPC_Initialize(av_AU_LPC_kFrame);
    }();
    if (!ready) __builtin_trap();
    av_AU_Decoder decoder;
    size_t at = 0;
    while (at < size) {
        const size_t claimed = data[at++] % 32;
        const size_t n = claimed < size - at ? claimed : size - at;
        std::vector<uint8_t> payload(data + at, data + at + n);
        at += n;
        int16_t pcm[av_AU_kFramePCMBytes / 2 + 1];
        pcm[av_AU_kFramePCMBytes / 2] = 0x5A5A;
        uint32_t out = 0;
        const bool ok = av_AU_Codec_Decode(av_AU_kLPC, payload.data(), static_cast<uint32_t>(n), pcm, &out, &decoder);
        if (ok != (n == av_AU_LPC_kPacket) || (ok && out != 2 * av_AU_LPC_kFrame) ||
            pcm[av_AU_kFramePCMBytes / 2] != 0x5A5A)
            __builtin_trap();
    }
    av_AU_Decoder_Release(&decoder);
    return 0;
}
