// Greedy search of the six-pulse fixed codebook and its joint index.
#include "fixed_codebook.h"

#include <cmath>

// Fits signed pulses and one common gain to a 60-sample target, packs the choice into a number
// below 2^31, and rebuilds the pulse vector from it. The weighting coefficients become a 15-sample
// impulse response, whose autocorrelation drives the search. Search and decoder share one number
// layout, so they must change together: the gain index is the lowest digit, in base 25, with six
// base-21 digits above it, one per track.
double QR52_Floor(double x) { return std::floor(x); }

int64_t QR52_FloorToInt(double x) { return static_cast<int64_t>(std::floor(x)); }

// Runs the all-pole recursion on a unit pulse; aw[0] is taken as 1 and never read.
void QR52_ImpulseResponse(float h[15], const float aw[11]) {
    h[0] = 1.0f;
    for (int n = 1; n < 15; ++n) {
        float acc = 0.0f;
        for (int j = 1; j <= 10 && j <= n; ++j) acc += aw[j] * h[n - j];
        h[n] = -acc;
    }
}

void QR52_Correlate(float r[15], const float h[15]) {
    for (int m = 0; m < 15; ++m) {
        float acc = 0.0f;
        for (int i = 0; i <= 14 - m; ++i) acc += h[i] * h[i + m];
        r[m] = acc;
    }
}

void QR52_FixedCodebookSearch(const float* t, const float r[60], const float* gainLevels,
                              const float* gainThresholds, float vector[60], float* gainOut,
                              QR52_CodebookFields* fields) {
    // Backward correlation of the target with the impulse-response correlation.
    float d[60];
    // r is zero beyond distance 14, so targets further than that from n cannot contribute.
    for (int n = 0; n < 60; ++n) {
        int lo = n - 14;
        if (lo < 0) lo = 0;
        int hi = n + 14;
        if (hi > 59) hi = 59;
        float acc = 0.0f;
        for (int j = lo; j <= hi; ++j) acc += t[j] * r[j > n ? j - n : n - j];
        d[n] = acc;
    }

    int position[6];
    float sign[6];
    bool trackTaken[6] = {};
    int pulses = 0;

    int first = 0;
    float firstMag = std::fabs(d[0]);
    for (int n = 1; n < 60; ++n) {
        if (std::fabs(d[n]) >= firstMag) {
            firstMag = std::fabs(d[n]);
            first = n;
        }
    }
    position[0] = first;
    // The score uses C squared, so the first sign is arbitrary; all signs are flipped together
    // later if C ends up negative.
    sign[0] = 1.0f;
    trackTaken[first % 6] = true;
    pulses = 1;
    float C = d[first];
    float E = r[0];

    for (int stage = 1; stage < 6; ++stage) {
        float bestC = C;
        float bestE = E;
        int bestPosition = -1;
        float bestSign = 0.0f;
        for (int n = 0; n < 60; ++n) {
            if (trackTaken[n % 6]) continue;
            float cross = 0.0f;
            for (int m = 0; m < pulses; ++m) {
                const int dist = position[m] > n ? position[m] - n : n - position[m];
                cross += 2.0f * sign[m] * r[dist];
            }
            for (int s = 0; s < 2; ++s) {
                const float sg = s == 0 ? 1.0f : -1.0f;
                const float c2 = C + sg * d[n];
                const float e2 = E + r[0] + sg * cross;
                // Compares C*C/E by cross-multiplying, which is valid because both energies are
                // positive. From C=4, E=2 a candidate with 6 and 5 fails, as 72 < 80. If no
                // candidate holds the ratio, the search stops early.
                if (c2 * c2 * bestE >= bestC * bestC * e2) {
                    bestC = c2;
                    bestE = e2;
                    bestPosition = n;
                    bestSign = sg;
                }
            }
        }
        if (bestPosition < 0) break;
        position[pulses] = bestPosition;
        sign[pulses] = bestSign;
        ++pulses;
        trackTaken[bestPosition % 6] = true;
        C = bestC;
        E = bestE;
    }

    int k = 0;
    for (int j = 24; j >= 1; --j) {
        // The best gain is C/E; comparing it with the midpoints between levels picks the nearest
        // level without dividing.
        if (gainThresholds[j - 1] * E < std::fabs(C)) {
            k = j;
            break;
        }
    }
    float g = gainLevels[k];
    if (C < 0.0f) {
        for (int m = 0; m < pulses; ++m) sign[m] = -sign[m];
        C = -C;
    }
    // Pulses with gain g change the squared error by g*g*E - 2*g*C. With C=1, E=1, g=3 that is +3,
    // so sending nothing is better.
    if ((g * E - 2.0f * C) * g > 0.0f) {
        // The pulses would raise the error: send none, keep the gain index.
        pulses = 0;
        g = 0.0f;
    }

    int code[6] = {};
    for (int n = 0; n < 60; ++n) vector[n] = 0.0f;
    for (int m = 0; m < pulses; ++m) {
        const int track = position[m] % 6;
        const int slot = position[m] / 6;
        // Digit 0 means an empty track, 1..10 a positive pulse, 11..20 a negative one. A negative
        // pulse at 23 is track 5, slot 3, digit 14.
        code[track] = sign[m] > 0.0f ? 1 + slot : 11 + slot;
        vector[position[m]] = sign[m] * g;
    }
    uint32_t index = 0;
    for (int t = 0; t < 6; ++t) index = index * 21u + static_cast<uint32_t>(code[t]);
    index = static_cast<uint32_t>(k) + 25u * index;

    // Splits the index into 15, 15 and 1 bits; 100000 gives 1696, 3 and 0.
    const int64_t hi = QR52_FloorToInt(static_cast<double>(index) / 32768.0);
    int64_t f1 = static_cast<int64_t>(index) - 32768 * hi;
    if (f1 < 0) f1 = 0;
    fields->field1 = static_cast<uint32_t>(f1);
    fields->field2 = static_cast<uint32_t>(hi % 32768);
    fields->field3 = static_cast<uint32_t>(hi / 32768);
    *gainOut = g;
}

void QR52_DecodeCodebookIndex(const QR52_CodebookFields& fields, const float* gainLevels,
                              float vector[60]) {
    for (int n = 0; n < 60; ++n) vector[n] = 0.0f;
    const double index = static_cast<double>(fields.field1) + 32768.0 * fields.field2 +
                         1073741824.0 * fields.field3;
    double y = index * 0.04;
    // The fraction after dividing by 25 is the remainder over 25; adding 0.5 absorbs rounding.
    // Index 53 gives 2.12, so k is 3 and 2 remains.
    int k = static_cast<int>((y - QR52_Floor(y)) * 25.0 + 0.5);
    if (k > 24) k = 24;  // cannot happen for any 31-bit index; guards the table
    const float g = gainLevels[k];
    y = QR52_Floor(y);
    // Track 0 was packed first and is the most significant digit, so tracks come off from 5 down.
    for (int t = 5; t >= 0; --t) {
        // The constant is slightly above 1/21, which keeps exact multiples of 21 from flooring one
        // too low.
        y = y * 0.04761904761905;
        const int c = static_cast<int>((y - QR52_Floor(y)) * 21.0 + 0.5);
        y = QR52_Floor(y);
        if (c >= 1 && c <= 10)
            vector[t + 6 * (c - 1)] = g;
        else if (c >= 11 && c <= 20)
            vector[t + 6 * (c - 11)] = -g;
    }
}
