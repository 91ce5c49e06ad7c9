// The speech decoder takes frames straight from the network: any bytes, any count, in any order,
// must decode or be refused without reading past the count.
#include <cstdint>
#include <cstring>
#include <vector>

#include "qr52k32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QR52_Context* context = nullptr;
    if (QR52_CodecOpen(&context) != QR52_OK) return 0;
    int16_t samples[QR52_FRAME_SAMPLES];
    // The input is a run of frames, each preceded by the count the caller claims for it; every
    // frame is copied to a buffer of exactly that count so that an over-read is caught.
    size_t at = 0;
    while (at < size) {
        uint8_t claimed = data[at++];
        size_t available = size - at;
        size_t n = claimed < available ? claimed : available;
        std::vector<uint8_t> frame(data + at, data + at + n);
        uint8_t count = static_cast<uint8_t>(n);
        // An empty count stands for a lost frame, concealed from the decoder's history.
        QR52_SpeechDecode(context, n == 0 ? nullptr : frame.data(), samples, &count);
        at += n;
    }
    QR52_CodecClose(context);
    return 0;
}
