// The frame coder: initialise, encode one frame, decode one frame; the bit
// packing of frames, first-byte classes and the keypad tone generator.
#ifndef QR52_FRAME_CODER_H
#define QR52_FRAME_CODER_H

#include <cstdint>

#include "context.h"

enum class QR52_Mode { Initialise, Encode, Decode };

enum class QR52_FrameClass { ShortSpeech, Speech, Tone, Lost, Silence, Invalid };

struct QR52_FrameInfo {
    QR52_FrameClass frameClass;
    int bytes;  // bytes the frame occupies
};

QR52_FrameInfo QR52_ClassifyFrame(uint8_t firstByte);

// Writes fields most significant bit first into 16-bit words, filled from
// the top; 8 words make a 16-byte frame.
struct QR52_BitWriter {
    uint16_t words[8];
    int freeBits;
    int wordIndex;
};
void QR52_BitWriterStart(QR52_BitWriter* writer);
void QR52_PutBits(QR52_BitWriter* writer, uint32_t value, int bits);
// Stores the words high byte first.
void QR52_BitWriterStore(const QR52_BitWriter& writer, uint8_t* bytes, int byteCount);

// Reads fields back; never reads beyond the words it was given (missing
// bits read as zero).
struct QR52_BitReader {
    uint16_t words[8];
    int wordCount;
    int bitPosition;
};
void QR52_BitReaderStart(QR52_BitReader* reader, const uint8_t* bytes, int byteCount);
uint32_t QR52_GetBits(QR52_BitReader* reader, int bits);

// What the encoder decided for one frame; the table generator trains on it.
struct QR52_EncodeTrace {
    float lsf[10];        // LSFs of the analysis, before quantisation
    int lsfIndex[10];
    float frameEnergy;    // sum of squares of the conditioned frame
    struct Subframe {
        int lag;
        int tapIndex;
        bool tableA;
        float correlations[9];  // the tap search's c0..c8
        float targetEnergy;     // <x, x>
    } subframe[2];
};

void QR52_InitialiseCoder(QR52_Context* ctx);
void QR52_EncodeFrame(QR52_Context* ctx, const int16_t samples[120], uint8_t frame[16],
                      const QR52_Tables& tables, QR52_EncodeTrace* trace);
// frame null: a lost frame. byteCount 14 or 16 otherwise.
void QR52_DecodeFrame(QR52_Context* ctx, const uint8_t* frame, int byteCount,
                      int16_t samples[120], const QR52_Tables& tables);
void QR52_ToneFrame(QR52_Context* ctx, int digit, int16_t samples[120]);

// One entry for the three modes, with the built-in tables.
void QR52_CodeFrame(QR52_Context* ctx, QR52_Mode mode, const int16_t* samplesIn,
                    uint8_t* frameOut, const uint8_t* frameIn, int byteCount,
                    int16_t* samplesOut);

#endif
