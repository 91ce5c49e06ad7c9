// Pitch analysis (open-loop search with lag tracking, local search), the
// three-tap gain search, the adaptive codebook and the common filters.
#include "pitch.h"

#include <cstring>

using namespace qr52;

// Finds the pitch lag of each 60-sample subframe, chooses three gains for the repeated past
// excitation and supplies the filters and dot products used for it. The first subframe gets a
// coarse search on a 4:1 decimated residual, refined at full rate and steered by the lag
// remembered in the context; the second tries a few lags around the first. Both searches advance
// the same decimator and voicing state, so they must run once per subframe, in order.
void QR52_AllZeroFilter(float* out, const float* in, const float a[11], float memory[10]) {
    // Work buffer: 10 past inputs (oldest first) then the 60 new ones.
    float x[70];
    for (int j = 0; j < 10; ++j) x[9 - j] = memory[j];
    std::memcpy(x + 10, in, 60 * sizeof(float));
    for (int n = 0; n < 60; ++n) {
        const float* h = x + 10 + n;
        float acc = h[0];
        for (int j = 1; j <= 10; ++j) acc += a[j] * h[-j];
        out[n] = acc;
    }
    for (int j = 0; j < 10; ++j) memory[j] = x[69 - j];
}

// memory[0] is the newest past output and a[0] is taken as 1. Each input is read before its output
// is written, so in and out may be the same buffer.
void QR52_AllPoleFilter(float* out, const float* in, const float a[11], float memory[10]) {
    float y[70];
    for (int j = 0; j < 10; ++j) y[9 - j] = memory[j];
    for (int n = 0; n < 60; ++n) {
        float* h = y + 10 + n;
        float acc = in[n];
        for (int j = 1; j <= 10; ++j) acc -= a[j] * h[-j];
        h[0] = acc;
        out[n] = acc;
    }
    for (int j = 0; j < 10; ++j) memory[j] = y[69 - j];
}

// Filters silence, so the output is purely the decay of what the memory held.
void QR52_WeightedTarget(float* out, const float a[11], float memory[10]) {
    static constexpr float kZero[60] = {};
    QR52_AllPoleFilter(out, kZero, a, memory);
}

// Sums run in double, where every product of two floats is exact, so the
// result carries far more precision than the single-precision signals. Four
// partial sums break the dependency chain of one accumulator.
float QR52_DotN(const float* x, const float* y, int n) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += static_cast<double>(x[i]) * y[i];
        s1 += static_cast<double>(x[i + 1]) * y[i + 1];
        s2 += static_cast<double>(x[i + 2]) * y[i + 2];
        s3 += static_cast<double>(x[i + 3]) * y[i + 3];
    }
    for (; i < n; ++i) s0 += static_cast<double>(x[i]) * y[i];
    return static_cast<float>((s0 + s1) + (s2 + s3));
}

float QR52_Dot60(const float* x, const float* y) { return QR52_DotN(x, y, 60); }
float QR52_Dot15(const float* x, const float* y) { return QR52_DotN(x, y, 15); }

void QR52_CopyFloats(float* dst, const float* src, int n) {
    // Moves overlapping ranges correctly, which the history shifts depend on.
    std::memmove(dst, src, static_cast<size_t>(n) * sizeof(float));
}

void QR52_Scale60(float* x, float factor) {
    for (int i = 0; i < 60; ++i) x[i] *= factor;
}

namespace {

// Rate 4:1 decimation of 60 samples into 15, through a third-order
// recursive low-pass; the output is taken after every fourth input.
void Decimate(QR52_Context* ctx, const float* x, float* out) {
    float w1 = ctx->decimatorMemory[0];
    float w2 = ctx->decimatorMemory[1];
    float w3 = ctx->decimatorMemory[2];
    for (int n = 0; n < 60; ++n) {
        const float w = x[n] + 2.2875f * w1 - 1.956f * w2 + 0.5959f * w3;
        // The filter runs on every input although one output in four is kept, as its recursion
        // needs all of them.
        if ((n & 3) == 3) out[n >> 2] = w - 0.312f * (w1 + w2) + w3;
        w3 = w2;
        w2 = w1;
        w1 = w;
    }
    ctx->decimatorMemory[0] = w1;
    ctx->decimatorMemory[1] = w2;
    ctx->decimatorMemory[2] = w3;
}

inline float Correlation(const float* residual, int lag) {
    // Compares the current subframe, at offset 120, with the samples lag earlier; lags below 60
    // overlap the subframe itself.
    return QR52_Dot60(residual + 120, residual + 120 - lag);
}

// First lag in lo..hi with the largest correlation.
int BestLag(const float* residual, int lo, int hi, float* best) {
    int lag = lo;
    float max = -1.0e30f;
    for (int t = lo; t <= hi; ++t) {
        const float c = Correlation(residual, t);
        if (c > max) {
            max = c;
            lag = t;
        }
    }
    *best = max;
    return lag;
}

// Voicing update and the move of the decimated buffer, common to both searches.
void FinishSearch(QR52_Context* ctx, const float* residual, float* decimated, int lag,
                  float correlation) {
    const float energy = QR52_Dot60(residual + 120 - lag, residual + 120 - lag);
    // The gain that best predicts the subframe from the lagged one; silence in the lagged part
    // counts as unvoiced.
    float g = energy != 0.0f ? correlation / energy : 0.0f;
    if (g < 0.0f) g = 0.0f;
    if (g > 1.0f) g = 1.0f;
    if (g <= 0.4f) {
        // Weak subframes fade the voicing rather than clear it. From 1.0 it takes five in a row
        // (0.75, 0.56, 0.42, 0.32, 0.24) before the lag is forgotten; openLoopLag 0 means nothing
        // is tracked.
        ctx->voicing = 0.75f * ctx->voicing;
        if (ctx->voicing < 0.3f) ctx->openLoopLag = 0;
    } else {
        ctx->openLoopLag = lag;
        ctx->voicing = g;
    }
    // Keeps the newest 30 decimated samples, leaving room for 15 at offset 30 in the next call.
    std::memmove(decimated, decimated + 15, 30 * sizeof(float));
}

}  // namespace

int QR52_PitchSearch1(QR52_Context* ctx, const float* residual, float* decimated, int minLag,
                      int maxLag, int length) {
    // A nonzero flag makes the first call fix the decimated lag bounds and clear the history;
    // later calls reuse those bounds.
    if (ctx->decimatorReset != 0.0f) {
        ctx->decimatorReset = 0.0f;
        ctx->decimatedBounds[0] = minLag / 4;
        ctx->decimatedBounds[1] = maxLag / 4;
        ctx->decimatedBounds[2] = length / 4;
        std::memset(decimated, 0, 45 * sizeof(float));
    }
    const int dMin = ctx->decimatedBounds[0];
    const int dMax = ctx->decimatedBounds[1];
    Decimate(ctx, residual + 120, decimated + 30);

    // Indexed directly by decimated lag, so maxLag / 4 must not exceed 30.
    float r[31];
    int coarse = dMin;
    float max = -1.0e30f;
    for (int l = dMin; l <= dMax; ++l) {
        r[l] = QR52_DotN(decimated, decimated + l, 45 - l);
        if (r[l] > max) {
            max = r[l];
            coarse = l;
        }
    }

    const int tracked = ctx->openLoopLag;
    // When the coarse peak disagrees with the tracked lag, the neighbourhood of the tracked one is
    // examined as well.
    if (tracked != 0 && (tracked - 4 * coarse > 2 || tracked - 4 * coarse < -2)) {
        int lo = tracked / 4 - 2;
        if (lo < dMin) lo = dMin;
        int hi = lo + 4;
        if (hi > dMax) hi = dMax;
        int near = lo;
        float nearMax = -1.0e30f;
        for (int l = lo; l <= hi; ++l) {
            if (r[l] > nearMax) {
                nearMax = r[l];
                near = l;
            }
        }
        // Prefers the shorter tracked lag, since a multiple of the true period can correlate
        // slightly better. Tracked 40 against coarse 20 (lag 80) searches 8..12 and switches if
        // its peak exceeds 82.5% of the larger.
        if (hi < coarse && 0.825f * r[coarse] < r[near]) coarse = near;
    }

    // One decimated step is four samples, so the fine search covers three either side of the
    // coarse lag.
    int lo = 4 * coarse - 3;
    if (lo < minLag) lo = minLag;
    int hi = 4 * coarse + 3;
    if (hi > maxLag) hi = maxLag;
    float c;
    int lag = BestLag(residual, lo, hi, &c);

    if (tracked != 0) {
        int tlo = tracked - 6;
        if (tlo < minLag) tlo = minLag;
        int thi = tracked + 6;
        if (thi > maxLag) thi = maxLag;
        if (lag < tlo || lag > thi) {
            float c2;
            const int lag2 = BestLag(residual, tlo, thi, &c2);
            // Moving down to the tracked lag needs over 62.5% of the correlation, moving up needs
            // a strictly larger one, which again favours short lags.
            if ((lag > thi && 0.625f * c < c2) || (lag < tlo && c < c2)) {
                lag = lag2;
                c = c2;
            }
        }
    }
    FinishSearch(ctx, residual, decimated, lag, c);
    return lag;
}

int QR52_PitchSearch2(QR52_Context* ctx, const float* residual, float* decimated, int minLag,
                      int maxLag, int length, int lag0) {
    (void)length;
    // The decimated samples are not searched here, but the filter memory and history must advance
    // for the next frame.
    Decimate(ctx, residual + 120, decimated + 30);
    // At most four candidates, which is what the two-bit lag field can express.
    int lo = lag0 - 2;
    if (lo < minLag) lo = minLag;
    int hi = lag0 + 1;
    if (hi > maxLag) hi = maxLag;
    float c;
    const int lag = BestLag(residual, lo, hi, &c);
    FinishSearch(ctx, residual, decimated, lag, c);
    return lag;
}

int QR52_PitchGainSearch(const float* excitation, const float* target, int lag,
                         const float aw[11], const QR52_Tables& tables, float taps[3],
                         float c[9]) {
    float y[62];
    float memory[10] = {};
    // One filtering pass serves all three lags: the result for lag T+1, read one or two samples
    // later, stands for lags T and T-1. The two samples this runs past the end are set to zero.
    QR52_AllPoleFilter(y, excitation - lag - 1, aw, memory);
    y[60] = 0.0f;
    y[61] = 0.0f;
    const float* y0 = y + 2;  // lag T-1
    const float* y1 = y + 1;  // lag T
    const float* y2 = y;      // lag T+1
    c[0] = QR52_Dot60(target, y0);
    c[1] = QR52_Dot60(target, y1);
    c[2] = QR52_Dot60(target, y2);
    c[3] = QR52_Dot60(y0, y1);
    // Shifting by one sample changes a sum only at its ends, so the remaining products are derived
    // by adding one term and removing another.
    c[4] = c[3] + y[1] * y[0] - y[61] * y[60];
    c[5] = QR52_Dot60(y0, y2);
    c[6] = QR52_Dot60(y0, y0);
    c[7] = c[6] - y[61] * y[61] + y[1] * y[1];
    c[8] = c[7] - y[60] * y[60] + y[0] * y[0];

    // Long and short lags have separate tables. Each row weights the nine correlations directly,
    // so scoring an entry is a single dot product.
    const float(*table)[9] = lag >= 60 ? tables.tapsA : tables.tapsB;
    int best = 0;
    float max = -1.0e30f;
    for (int e = 0; e < kTapEntries; ++e) {
        float score = 0.0f;
        for (int j = 0; j < 9; ++j) score += table[e][j] * c[j];
        if (score > max) {
            max = score;
            best = e;
        }
    }
    // The first three entries of a row hold twice the taps, hence the halving.
    for (int j = 0; j < 3; ++j) taps[j] = table[best][j] * 0.5f;
    return best;
}

// taps[0] belongs to lag - 1, the order used in the gain search. With lag 40, e[40] is made from
// e[1], e[0] and e[-1]. The lag must be at least 2, or a sample would depend on itself.
void QR52_AdaptiveVector(float* e, const float taps[3], int lag) {
    // Built in order so that short lags repeat the samples just made.
    for (int k = 0; k < 60; ++k)
        e[k] = taps[0] * e[k - lag + 1] + taps[1] * e[k - lag] + taps[2] * e[k - lag - 1];
}
