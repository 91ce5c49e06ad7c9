// Decoder postfilters and sample output.
#ifndef QR52_DECODER_H
#define QR52_DECODER_H

#include <cstdint>

#include "context.h"

// Harmonic postfilter on the excitation around the decoded lag and twice it.
// excitation points at the current subframe; up to 240 samples of history.
void QR52_PostfilterLongTerm(float out[60], const float* excitation, float gain, int minLag,
                             int maxLag, int lag);
// Formant postfilter with tilt correction and gain control, then the output
// high-pass that also doubles the level.
void QR52_PostfilterShortTerm(QR52_Context* ctx, const float speech[60], const float a[11],
                              float out[60], float numeratorGamma, float denominatorGamma,
                              float tilt);
// Clip to 16 bits and round to nearest, ties to even.
int16_t QR52_ToSample(float value);

#endif
