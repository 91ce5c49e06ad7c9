// The codec state record behind a QR52_Context handle, and the tables the
// coder works from.
#ifndef QR52_CONTEXT_H
#define QR52_CONTEXT_H

#include <cstdint>

#include "constants.h"
#include "qr52k32.h"

// One record holds the encoder and the decoder side by side; they share
// nothing but the record. Zeroed at open, then set up by the initialise mode.
struct QR52_Context {
    int32_t tonePhase;              // tone generator sample counter, mod 8000
    float postNumMemory[10];        // short-term postfilter A(z/0.6)
    float postDenMemory[10];        // short-term postfilter 1/A(z/0.75)
    float tiltMemory;               // last numerator-stage output
    int32_t dcInput;                // previous input sample times 16383
    int32_t dcOutput;               // previous DC filter output
    float outputHighPass[2];        // decoder output filter
    float inputHighPass[2];         // encoder input filter
    float decimatorReset;           // 1.0 until the pitch decimator is set up
    float decimatorMemory[3];
    int32_t openLoopLag;            // lag the tracker trusts, 0 for none
    float voicing;                  // last normalised pitch correlation
    int32_t decimatedBounds[3];     // min lag, max lag, subframe length, / 4
    float speech[280];              // encoder input history
    float residual[181];            // 1 spare, 120 past, 60 current
    float encoderExcitation[181];   // 1 spare, 120 past, 60 current
    float decoderExcitation[301];   // 1 spare, 240 past, 60 current
    float decimated[45];            // 30 past, 15 current
    float analysisMemory[10];       // encoder A(z)
    float reflection[10];           // last LPC analysis
    float encoderPreviousLsf[10];
    float decoderPreviousLsf[10];
    float synthesisMemory[10];      // decoder 1/A(z)
    float weightingMemory[10];      // encoder 1/A(z/0.75) on the residual
    float weightedSynthMemory[10];  // encoder 1/A(z/0.75) on the excitation
    float gainLevels[25];
    float gainThresholds[24];
    int32_t lastLag;                // decoder
    float attenuation;              // decoder concealment level
    float savedTaps[3];             // decoder: mean taps of the last good frame
    float* frameStart;              // first sample of the frame being coded
};

// The quantiser tables the coder works from. The library always uses the
// built-in set; the table generator runs the coder with candidate sets.
struct QR52_Tables {
    const float* lsfLevels;   // 76 levels: ten sub-tables end to end
    const float (*tapsA)[9];  // 32 entries, lags of 60 and above
    const float (*tapsB)[9];  // 32 entries, lags below 60
};

// Trained tables (tables.cpp, written by the table generator).
extern const float kQR52_LsfLevels[qr52::kLsfLevelCount];
extern const float kQR52_TapsA[qr52::kTapEntries][9];
extern const float kQR52_TapsB[qr52::kTapEntries][9];
// Tiny offsets added to signals so that filters never run into denormals.
extern const float kQR52_AntiDenormal[qr52::kAntiDenormalCount];

const QR52_Tables& QR52_BuiltinTables();

// Start of each LSF sub-table within the 76 levels, and its size.
inline constexpr int kQR52_LsfTableStart[10] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 72};
inline constexpr int kQR52_LsfTableSize[10] = {8, 8, 8, 8, 8, 8, 8, 8, 8, 4};

#endif
