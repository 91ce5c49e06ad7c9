// The four exported entry points of the library.
#include <new>

#include "context.h"
#include "frame_coder.h"
#include "qr52k32.h"

extern "C" {

// Checks the caller's pointers and routes each call to the frame coder, with a context that
// carries codec state from open until close frees it. Encoding and decoding run through the same
// coder routine under different modes. In decode, count works both ways: it brings in the bytes
// available and takes out the bytes used, while the class of the first byte decides how the
// samples are filled.
QR52_API int QR52_CodecOpen(QR52_Context** handle) {
    if (handle == nullptr) return QR52_BAD_ARGUMENT;
    QR52_Context* ctx = new (std::nothrow) QR52_Context{};
    *handle = ctx;
    if (ctx == nullptr) return QR52_NO_MEMORY;
    QR52_CodeFrame(ctx, QR52_Mode::Initialise, nullptr, nullptr, nullptr, 0, nullptr);
    ctx->decimatorReset = 1.0f;
    return QR52_OK;
}

QR52_API int QR52_SpeechEncode(QR52_Context* ctx, const int16_t* samples, uint8_t* frame,
                               uint8_t* count) {
    if (count != nullptr) *count = 0;
    if (ctx == nullptr || samples == nullptr || frame == nullptr || count == nullptr)
        return QR52_BAD_ARGUMENT;
    QR52_CodeFrame(ctx, QR52_Mode::Encode, samples, frame, nullptr, QR52_FRAME_BYTES, nullptr);
    *count = QR52_FRAME_BYTES;
    return QR52_OK;
}

QR52_API int QR52_SpeechDecode(QR52_Context* ctx, const uint8_t* frame, int16_t* samples,
                               uint8_t* count) {
    if (ctx == nullptr || samples == nullptr || count == nullptr) return QR52_BAD_ARGUMENT;
    // A null frame asks for concealment, so count is not read as a length and comes back 0.
    if (frame == nullptr) {
        QR52_CodeFrame(ctx, QR52_Mode::Decode, nullptr, nullptr, nullptr, 0, samples);
        *count = 0;
        return QR52_OK;
    }
    const int available = *count;
    if (available < 1) return QR52_BAD_ARGUMENT;  // nothing to read; count stays 0
    const QR52_FrameInfo info = QR52_ClassifyFrame(frame[0]);
    // One byte is reported as used, so the caller can step past it and try the next.
    if (info.frameClass == QR52_FrameClass::Invalid) {
        *count = 1;
        return QR52_BAD_ARGUMENT;
    }
    // Count keeps its incoming value: if the class needs 16 bytes and 10 were given, it stays 10.
    if (available < info.bytes) {
        // Truncated: the rest of what was given cannot be used.
        return QR52_BAD_ARGUMENT;
    }
    switch (info.frameClass) {
        case QR52_FrameClass::ShortSpeech:
        case QR52_FrameClass::Speech:
            QR52_CodeFrame(ctx, QR52_Mode::Decode, nullptr, nullptr, frame, info.bytes, samples);
            break;
        case QR52_FrameClass::Tone:
            QR52_ToneFrame(ctx, frame[0] & 0x0F, samples);
            break;
        case QR52_FrameClass::Lost:
            QR52_CodeFrame(ctx, QR52_Mode::Decode, nullptr, nullptr, nullptr, 0, samples);
            break;
        // Writes samples only; the context's filters and excitation history stay as they were.
        case QR52_FrameClass::Silence:
            for (int i = 0; i < QR52_FRAME_SAMPLES; ++i) samples[i] = 0;
            break;
        case QR52_FrameClass::Invalid:
            break;
    }
    *count = static_cast<uint8_t>(info.bytes);
    return QR52_OK;
}

QR52_API int QR52_CodecClose(QR52_Context* ctx) {
    delete ctx;
    return QR52_OK;
}

}  // extern "C"
