// Input conditioning, order-10 LPC analysis and the LPC <-> LSF conversions.
#include "lpc_analysis.h"

#include "pitch.h"

#include <cmath>
#include <cstring>

using namespace qr52;

// Conditions incoming speech, derives order-10 prediction coefficients from a 240-sample window,
// and converts between those coefficients and line spectral frequencies. Samples pass through a DC
// remover and a second-order high-pass into the speech buffer; analysis then windows them,
// autocorrelates, solves by recursion and damps the result. The frequencies are found as sign
// changes of two polynomials on a cosine grid, and the way back multiplies the two polynomials out
// again. The input filters keep state in the context, so frames must arrive in order.
void QR52_HighPass2(const float* in, float* out, float memory[2], int count, float gain) {
    float w1 = memory[0];
    float w2 = memory[1];
    for (int n = 0; n < count; ++n) {
        const float w = 0.8613f * in[n] + 1.8126f * w1 - 0.8357f * w2;
        out[n] = gain * (w - 2.0f * w1 + w2);
        w2 = w1;
        w1 = w;
    }
    memory[0] = w1;
    memory[1] = w2;
}

void QR52_InputFilter(QR52_Context* ctx, const int16_t* samples) {
    float* dst = ctx->speech + 160;
    for (int n = 0; n < kFrameSamples; ++n) {
        // 64-bit intermediate: the sum can come close to the 32-bit limit.
        const int64_t scaledInput = 16383 * static_cast<int64_t>(samples[n]);
        // dcInput holds the previous input already multiplied by 16383, so the difference removes
        // DC while the feedback of 32511/32768 sets a slow decay. The output is about half the
        // input: a step from silence to 1000 gives 499, then 495.
        const int64_t acc = 32511 * static_cast<int64_t>(ctx->dcOutput) - ctx->dcInput + scaledInput;
        const int32_t y = static_cast<int32_t>(acc >> 15);  // floors
        ctx->dcInput = static_cast<int32_t>(scaledInput);
        ctx->dcOutput = y;
        dst[n] = static_cast<float>(y) + kQR52_AntiDenormal[n];
    }
    QR52_HighPass2(dst, dst, ctx->inputHighPass, kFrameSamples, 1.0f);
}

void QR52_Autocorrelate(const float* x, float r[11]) {
    float windowed[240];
    for (int n = 0; n < 240; ++n) windowed[n] = x[n] * kAnalysisWindow[n];
    // Summed in double, like every dot product of the codec.
    for (int k = 0; k <= kOrder; ++k) r[k] = QR52_DotN(windowed, windowed + k, 240 - k);
}

// Solves for the predictor one order at a time. On degenerate input a becomes 1, 0, ..., 0 and the
// residual equals the speech.
void QR52_LevinsonDurbin(const float r[11], float a[11], float reflection[10]) {
    auto clear = [&] {
        for (int i = 0; i <= kOrder; ++i) a[i] = 0.0f;
        for (int i = 0; i < kOrder; ++i) reflection[i] = 0.0f;
        a[0] = 1.0f;
    };
    clear();
    // Written as a negation so that NaN is rejected along with zero and negative energy.
    if (!(r[0] > 0.0f)) return;
    a[1] = -r[1] / r[0];
    reflection[0] = a[1];
    float error = r[0] + r[1] * a[1];
    if (error == 0.0f) {
        clear();
        return;
    }
    for (int m = 2; m <= kOrder; ++m) {
        float acc = r[m];
        for (int j = 1; j < m; ++j) acc += a[j] * r[m - j];
        const float k = -acc / error;
        // Updates in place from both ends, saving both old values because each new one needs the
        // other. For m = 4, positions 1 and 3 form a pair and 2 is updated alone.
        for (int j = 1, l = m - 1; j <= l; ++j, --l) {
            const float aj = a[j];
            const float al = a[l];
            if (j == l) {
                a[j] = aj + k * aj;
            } else {
                a[j] = aj + k * al;
                a[l] = al + k * aj;
            }
        }
        a[m] = k;
        reflection[m - 1] = k;
        // Equals error * (1 - k*k), so a reflection of magnitude 1 or more leaves no positive
        // error and the predictor is dropped.
        error = error + k * acc;
        if (error <= 0.0f) {
            clear();
            return;
        }
    }
}

void QR52_BandwidthExpand(float out[11], const float in[11], QR52_Gamma gamma) {
    const float* g = gamma == QR52_Gamma::Analysis    ? kGammaAnalysis.data()
                     : gamma == QR52_Gamma::Weighting ? kGammaWeighting.data()
                                                      : kGammaPostfilter.data();
    out[0] = 1.0f;
    // Scales the i-th coefficient by the i-th table entry; in[0] is not read.
    for (int i = 1; i <= kOrder; ++i) out[i] = in[i] * g[i];
}

void QR52_AnalyseLPC(QR52_Context* ctx, const float* windowStart, float a[11]) {
    float r[11];
    QR52_Autocorrelate(windowStart, r);
    for (int k = 0; k <= kOrder; ++k) r[k] *= kLagWindow[k];
    float raw[11];
    // The context receives the reflection coefficients of the predictor before bandwidth
    // expansion.
    QR52_LevinsonDurbin(r, raw, ctx->reflection);
    QR52_BandwidthExpand(a, raw, QR52_Gamma::Analysis);
}

namespace {

// Chebyshev-form evaluation of a fifth-order sum or difference polynomial.
inline float EvaluateAt(const float c[5], float x) {
    // Clenshaw recurrence for T5 + c0*T4 + c1*T3 + c2*T2 + c3*T1 + c4 at x, the cosine of the
    // frequency.
    const float y = 2.0f * x;
    const float b1 = y + c[0];
    const float b2 = y * b1 - 1.0f + c[1];
    const float b3 = y * b2 - b1 + c[2];
    return x * (y * b3 - b2 + c[3]) - b3 + c[4];
}

inline float GridCosine(int index) {
    if (index < 0) index = 0;
    if (index > 316) index = 316;
    return kCosineGrid[index];
}

}  // namespace

void QR52_LPCToLSF(float lsf[10], const float a[11]) {
    float poly[2][5];
    float* p = poly[0];
    float* q = poly[1];
    // Sum and difference polynomials of A(z), with their fixed roots at z = -1 and z = 1 divided
    // out by the running subtraction or addition. The last term is halved because the middle
    // coefficient of a symmetric polynomial has no mirror partner.
    p[0] = a[1] + a[10] - 1.0f;
    p[1] = a[2] + a[9] - p[0];
    p[2] = a[3] + a[8] - p[1];
    p[3] = a[4] + a[7] - p[2];
    p[4] = (a[5] + a[6] - p[3]) / 2.0f;
    q[0] = a[1] - a[10] + 1.0f;
    q[1] = a[2] - a[9] + q[0];
    q[2] = a[3] - a[8] + q[1];
    q[3] = a[4] - a[7] + q[2];
    q[4] = (a[5] - a[6] + q[3]) / 2.0f;

    float remembered[2] = {9.0e9f, 9.0e9f};
    int start = 0;
    for (int i = 0; i < kOrder; ++i) {
        // The roots of the two polynomials alternate along the frequency axis, so even LSFs come
        // from p and odd ones from q.
        const int which = i & 1;
        const float* c = poly[which];
        int index = start;
        int step = 4;
        int changes = 0;
        for (;;) {
            const float value = EvaluateAt(c, GridCosine(index));
            // The index limit counts as a crossing, so the loop ends even when the polynomial has
            // no further sign change.
            if (value * remembered[which] > 0.0f && index <= 314) {
                remembered[which] = value;
                index += step;
                continue;
            }
            ++changes;
            if (changes == 1) {
                // A change seen at 40 means the root lies after 36: the search retries from 38 in
                // steps of 2, then in steps of 1. The next LSF starts from this coarse index.
                start = index;
                index -= 2;
                step = 2;
            } else if (changes == 2) {
                index -= 1;
                step = 1;
            } else {
                const int root =
                    std::fabs(remembered[which]) <= std::fabs(value) ? index - 1 : index;
                lsf[i] = static_cast<float>(root) * kGridStep;
                // Past its root the polynomial has the opposite sign, so the remembered sign is
                // flipped for its next search.
                remembered[which] = remembered[which] >= 0.0f ? -9.0e9f : 9.0e9f;
                break;
            }
            // A sign change on the very first point of the first search would
            // step before the grid; hold at its start instead.
            if (index < 0) index = 0;
        }
    }
}

void QR52_InterpolateLSF(const float previous[10], const float current[10], int subframe,
                         float out[10]) {
    const float w = kInterpolationWeight[subframe];
    const float v = 1.0f - w;
    for (int i = 0; i < kOrder; ++i) out[i] = v * previous[i] + w * current[i];
}

void QR52_LSFToLPC(const float lsfIn[10], float a[11]) {
    float lsf[10];
    std::memcpy(lsf, lsfIn, sizeof lsf);
    // If either end is out of range, all ten are respaced evenly. With both ends replaced the
    // spacing is 0.0477 and the last LSF becomes 0.4513, not 0.499.
    if (!(lsf[0] > 0.0f) || lsf[9] >= 0.5f) {
        if (!(lsf[0] > 0.0f)) lsf[0] = 0.022f;
        if (lsf[9] >= 0.5f) lsf[9] = 0.499f;
        const float spacing = (lsf[9] - lsf[0]) / 10.0f;
        for (int i = 1; i < kOrder; ++i) lsf[i] = lsf[i - 1] + spacing;
    }
    float c[10];
    for (int i = 0; i < kOrder; ++i) c[i] = std::cos(6.2832f * lsf[i]);

    // Impulse responses (driven by 0.25) of the two FIR cascades.
    float p[12] = {0.25f};
    float q[12] = {0.25f};
    // (1 + z^-1) and (1 - z^-1)
    for (int k = 11; k >= 1; --k) {
        p[k] = p[k] + p[k - 1];
        q[k] = q[k] - q[k - 1];
    }
    // Multiplies in one second-order factor per LSF, even ones into p and odd ones into q.
    for (int f = 0; f < 5; ++f) {
        const float cp = -2.0f * c[2 * f];
        const float cq = -2.0f * c[2 * f + 1];
        for (int k = 11; k >= 2; --k) {
            p[k] = p[k] + cp * p[k - 1] + p[k - 2];
            q[k] = q[k] + cq * q[k - 1] + q[k - 2];
        }
        p[1] = p[1] + cp * p[0];
        q[1] = q[1] + cq * q[0];
    }
    a[0] = 1.0f;
    // A(z) is half the sum of the two polynomials; the 0.25 start and the factor 2 together give
    // that half.
    for (int k = 1; k <= kOrder; ++k) a[k] = 2.0f * (p[k] + q[k]);
}
