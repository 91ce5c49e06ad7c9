// Long-term (pitch) analysis, the adaptive codebook and the filters and dot
// products shared by the whole codec. Filters run on exactly 60 samples.
#ifndef QR52_PITCH_H
#define QR52_PITCH_H

#include "context.h"

// y(n) = x(n) + sum a_j x(n-j); memory[0] is the newest past input.
void QR52_AllZeroFilter(float* out, const float* in, const float a[11], float memory[10]);
// y(n) = x(n) - sum a_j y(n-j); memory[0] is the newest past output.
// in and out may be the same buffer.
void QR52_AllPoleFilter(float* out, const float* in, const float a[11], float memory[10]);
// Zero-input response of the all-pole filter; advances the memory.
void QR52_WeightedTarget(float* out, const float a[11], float memory[10]);

float QR52_Dot60(const float* x, const float* y);
float QR52_Dot15(const float* x, const float* y);
float QR52_DotN(const float* x, const float* y, int n);
void QR52_CopyFloats(float* dst, const float* src, int n);
void QR52_Scale60(float* x, float factor);

// Open-loop lag of subframe 0. residual: 180 samples, current at 120..179.
int QR52_PitchSearch1(QR52_Context* ctx, const float* residual, float* decimated, int minLag,
                      int maxLag, int length);
// Lag of subframe 1 near the subframe 0 lag.
int QR52_PitchSearch2(QR52_Context* ctx, const float* residual, float* decimated, int minLag,
                      int maxLag, int length, int lag0);
// Three-tap gain search. excitation points at the current subframe (history
// before it). Returns the 5-bit index and the taps.
int QR52_PitchGainSearch(const float* excitation, const float* target, int lag,
                         const float aw[11], const QR52_Tables& tables, float taps[3],
                         float correlations[9]);
// Builds the adaptive vector in place over current[0..59].
void QR52_AdaptiveVector(float* current, const float taps[3], int lag);

#endif
