// Input conditioning, LPC analysis and the LPC/LSF conversions.
// Coefficient arrays hold a[0] = 1 followed by a1..a10 of
// A(z) = 1 + a1 z^-1 + ... + a10 z^-10.
#ifndef QR52_LPC_ANALYSIS_H
#define QR52_LPC_ANALYSIS_H

#include <cstdint>

#include "context.h"

enum class QR52_Gamma { Analysis, Weighting, Postfilter };  // 0.985, 0.75, 0.6

// Second-order high-pass; in and out may be the same buffer.
void QR52_HighPass2(const float* in, float* out, float memory[2], int count, float gain);
// DC removal, anti-denormal offsets and high-pass of 120 new samples into
// speech buffer samples 160..279.
void QR52_InputFilter(QR52_Context* ctx, const int16_t* samples);
// r(0..10) of the windowed 240 samples starting at x.
void QR52_Autocorrelate(const float* x, float r[11]);
// Order-10 recursion on lag-windowed r; zeros on a degenerate input.
void QR52_LevinsonDurbin(const float r[11], float a[11], float reflection[10]);
// Window, autocorrelation, lag window, recursion and 0.985 expansion.
void QR52_AnalyseLPC(QR52_Context* ctx, const float* windowStart, float a[11]);
void QR52_BandwidthExpand(float out[11], const float in[11], QR52_Gamma gamma);
void QR52_LPCToLSF(float lsf[10], const float a[11]);
void QR52_InterpolateLSF(const float previous[10], const float current[10], int subframe,
                         float out[10]);
void QR52_LSFToLPC(const float lsf[10], float a[11]);

#endif
