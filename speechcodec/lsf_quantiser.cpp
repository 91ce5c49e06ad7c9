// Closed-loop differential scalar quantisation of the LSFs: the first LSF
// absolutely, each further one as the step from the previous quantised value.
#include "lsf_quantiser.h"

#include <cmath>

#include "context.h"

// Turns ten ascending frequencies into table indices and back, coding each as a step from the one
// before. Both directions add up the same table levels in the same order, so encoder and decoder
// reach identical values.
int QR52_QuantizeScalar(float value, const float* levels, int count) {
    int best = 0;
    float bestDistance = std::fabs(value - levels[0]);
    for (int i = 1; i < count; ++i) {
        const float d = std::fabs(value - levels[i]);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

void QR52_QuantizeLSF(const float lsf[10], const float* levels, int indices[10]) {
    float previous = 0.0f;
    for (int i = 0; i < 10; ++i) {
        const float* table = levels + kQR52_LsfTableStart[i];
        // Measuring from the quantised predecessor keeps errors from piling up: if 0.050 was coded
        // as 0.047, a following 0.090 is coded as a step of 0.043.
        indices[i] = QR52_QuantizeScalar(lsf[i] - previous, table, kQR52_LsfTableSize[i]);
        previous = previous + table[indices[i]];
    }
}

void QR52_DecodeLSF(const int indices[10], const float* levels, float lsf[10]) {
    float previous = 0.0f;
    for (int i = 0; i < 10; ++i) {
        int index = indices[i];
        // Clamping keeps a damaged index inside its own table.
        if (index < 0) index = 0;
        if (index >= kQR52_LsfTableSize[i]) index = kQR52_LsfTableSize[i] - 1;
        previous = previous + levels[kQR52_LsfTableStart[i] + index];
        lsf[i] = previous;
    }
}
