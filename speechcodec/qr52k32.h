// Public interface of the qr52k32 speech codec library: 8000 Hz mono speech,
// 120-sample (15 ms) frames coded into 16 bytes.
//
// Every buffer passed in belongs to the caller; the library allocates and
// frees only the context that QR52_CodecOpen hands out.
#ifndef QR52K32_H
#define QR52K32_H

#include <stdint.h>

#if defined(__GNUC__)
#define QR52_API __attribute__((visibility("default")))
#else
#define QR52_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QR52_Context QR52_Context;

enum {
    QR52_FRAME_SAMPLES = 120,  // samples per frame, 16-bit signed
    QR52_FRAME_BYTES = 16      // bytes of one encoded frame
};

// Result codes.
enum {
    QR52_OK = 0,
    QR52_NO_MEMORY = 1,
    QR52_BAD_ARGUMENT = 2  // null pointer, invalid or truncated frame
};

// Creates a context (encoder and decoder state side by side) and stores it in
// *handle. Answers QR52_OK, or QR52_NO_MEMORY with *handle set to null.
// A null handle pointer answers QR52_BAD_ARGUMENT.
QR52_API int QR52_CodecOpen(QR52_Context** handle);

// Codes 120 samples into one 16-byte frame. *count is set to 0 first and to
// 16 once the frame is written. Any null pointer answers QR52_BAD_ARGUMENT
// and nothing else is written.
QR52_API int QR52_SpeechEncode(QR52_Context* context, const int16_t* samples,
                               uint8_t* frame, uint8_t* count);

// Decodes one frame into 120 samples. On entry *count holds the number of
// bytes readable at frame; no byte beyond it is read. On return *count holds
// the bytes the frame used. A null frame conceals a lost frame (count 0).
// Answers QR52_BAD_ARGUMENT with the output untouched for a null context,
// output or count (count untouched), for an invalid first byte (count 1) and
// for a frame shorter than its first byte announces (count = bytes given).
QR52_API int QR52_SpeechDecode(QR52_Context* context, const uint8_t* frame,
                               int16_t* samples, uint8_t* count);

// Frees the context (a null context is ignored). Answers QR52_OK.
QR52_API int QR52_CodecClose(QR52_Context* context);

#ifdef __cplusplus
}
#endif

#endif
