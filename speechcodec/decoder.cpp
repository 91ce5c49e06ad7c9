// Decoder: excitation rebuild, concealment of lost frames, postfilters.
#include "decoder.h"

#include <cmath>
#include <cstring>

#include "fixed_codebook.h"
#include "frame_coder.h"
#include "lpc_analysis.h"
#include "lsf_quantiser.h"
#include "pitch.h"

using namespace qr52;

// Turns packed frames into 16-bit samples, two subframes of 60 at a time. Spectrum, lag, taps and
// codebook fields rebuild an excitation, which passes through the harmonic postfilter, the
// synthesis filter and the formant postfilter before it is clipped and rounded. A null frame
// reuses the saved spectrum, lag and taps at a falling level. The context carries filter memories
// and excitation history between calls, so frames must be decoded in stream order.
int16_t QR52_ToSample(float value) {
    if (value > 32767.0f) value = 32767.0f;
    if (value < -32768.0f) value = -32768.0f;
    // NaN fails both comparisons above and is caught by being unequal to itself, before the
    // integer cast.
    if (!(value == value)) value = 0.0f;  // NaN never leaves the decoder
    return static_cast<int16_t>(std::nearbyint(value));
}

namespace {

// First lag in lo..lo+6 whose correlation is above 0 and above all earlier
// ones; fallback when there is none.
int SearchAround(const float* e, int lo, int fallback, float* correlation) {
    float best = 0.0f;
    int lag = fallback;
    for (int tau = lo; tau <= lo + 6; ++tau) {
        const float c = QR52_Dot60(e, e - tau);
        if (c > best) {
            best = c;
            lag = tau;
        }
    }
    *correlation = best;
    return lag;
}

}  // namespace

void QR52_PostfilterLongTerm(float out[60], const float* e, float gain, int minLag, int maxLag,
                             int lag) {
    // Keeps the seven-lag window inside the limits: with limits 15 and 120, lag 16 searches 15..21
    // and lag 119 searches 114..120.
    int lo = lag - 3 < minLag ? minLag : lag - 3;
    if (lag + 3 > maxLag) lo = maxLag - 6;
    float c1;
    const int t1 = SearchAround(e, lo, lag, &c1);
    const float e1 = QR52_Dot60(e - t1, e - t1);

    int lo2 = 2 * lag - 3 < minLag ? minLag : 2 * lag - 3;
    // With a maximum of 120, each lag from 59 up lands on 114..120 here. The fallback of twice the
    // lag may lie outside the limits, but its correlation is 0, so it gets no weight.
    if (2 * lag + 3 > maxLag) lo2 = maxLag - 6;
    float c2;
    const int t2 = SearchAround(e, lo2, 2 * lag, &c2);
    const float e2 = QR52_Dot60(e - t2, e - t2);

    // Correlation over energy is the least-squares gain for predicting e from its delayed copy; a
    // silent copy gets 0 instead of a division by zero. Gains under 0.4 are dropped as too weakly
    // periodic.
    float g1 = e1 != 0.0f ? c1 / e1 : 0.0f;
    float g2 = e2 != 0.0f ? c2 / e2 : 0.0f;
    if (g1 < 0.4f) g1 = 0.0f;
    if (g2 < 0.4f) g2 = 0.0f;
    if (g1 + g2 <= 0.0f) {
        QR52_CopyFloats(out, e, 60);
        return;
    }
    if (g1 > 1.0f) g1 = 1.0f;
    if (g2 > 1.0f) g2 = 1.0f;
    const float w1 = gain * g1;
    const float w2 = gain * g2;
    for (int n = 0; n < 60; ++n) out[n] = e[n] + w1 * e[n - t1] + w2 * e[n - t2];
    const float outEnergy = QR52_Dot60(out, out);
    // Restores the input energy. If e repeats exactly at t1, with g1 = 1, g2 = 0 and gain 0.5, the
    // sum is 1.5e and is scaled by 2/3.
    if (outEnergy != 0.0f) QR52_Scale60(out, std::sqrt(QR52_Dot60(e, e) / outEnergy));
}

void QR52_PostfilterShortTerm(QR52_Context* ctx, const float y[60], const float a[11],
                              float out[60], float numeratorGamma, float denominatorGamma,
                              float tilt) {
    (void)numeratorGamma;
    (void)denominatorGamma;
    float an[11];
    float ad[11];
    QR52_BandwidthExpand(an, a, QR52_Gamma::Postfilter);
    QR52_BandwidthExpand(ad, a, QR52_Gamma::Weighting);

    float r[60];
    QR52_AllZeroFilter(r, y, an, ctx->postNumMemory);

    float k = 0.0f;
    for (int n = 2; n <= 58; ++n) k += y[n] * y[n + 1];
    // Only the sign of the neighbour correlation counts: positive means mostly low frequencies, so
    // the filter below lifts the highs, and negative does the reverse.
    const float mu = k >= 0.0f ? tilt : -tilt;
    float t[60];
    float previous = ctx->tiltMemory;
    for (int n = 0; n < 60; ++n) {
        t[n] = r[n] - mu * previous;
        // Tracks the filter's input r, not its output t, so the tilt stage has no feedback.
        previous = r[n];
    }
    ctx->tiltMemory = r[59];

    float trial[60];
    float memoryCopy[10];
    // The trial run works on a copy, so the real memory advances only once, in the final run
    // below.
    std::memcpy(memoryCopy, ctx->postDenMemory, sizeof memoryCopy);
    QR52_AllPoleFilter(trial, t, ad, memoryCopy);
    float sumIn = 0.0f;
    float sumOut = 0.0f;
    for (int n = 0; n < 60; ++n) {
        sumIn += std::fabs(y[n]);
        sumOut += std::fabs(trial[n]);
    }
    // The gain is applied ahead of the all-pole filter, so its memory follows the levelled signal.
    // A silent trial gives 1.
    const float g = sumOut != 0.0f ? sumIn / sumOut : 1.0f;
    for (int n = 0; n < 60; ++n) t[n] = g * t[n];

    float z[60];
    QR52_AllPoleFilter(z, t, ad, ctx->postDenMemory);
    QR52_HighPass2(z, out, ctx->outputHighPass, 60, 2.0f);
}

void QR52_DecodeFrame(QR52_Context* ctx, const uint8_t* frame, int byteCount,
                      int16_t samples[120], const QR52_Tables& tables) {
    const bool good = frame != nullptr;
    QR52_BitReader reader;
    float current[10];
    if (good) {
        QR52_BitReaderStart(&reader, frame, byteCount);
        // Cleared only for a good frame, because the loop below adds half of each subframe's taps
        // to form their mean; lost frames keep the last one.
        for (float& t : ctx->savedTaps) t = 0.0f;
        // Fields must be read in exactly this order. For 14 bytes: 2 header + 29 spectrum + 43
        // first subframe + 38 second = 112 bits. For 16 bytes, a 3-bit header and 15 redundancy
        // bits make 128.
        QR52_GetBits(&reader, byteCount == 14 ? 2 : 3);
        int indices[10];
        for (int i = 0; i < 9; ++i) indices[i] = static_cast<int>(QR52_GetBits(&reader, 3));
        indices[9] = static_cast<int>(QR52_GetBits(&reader, 2));
        QR52_DecodeLSF(indices, tables.lsfLevels, current);
        if (byteCount == 16) {
            for (int i = 0; i < 5; ++i) QR52_GetBits(&reader, 3);  // redundancy, unused
        }
    } else {
        std::memcpy(current, ctx->decoderPreviousLsf, sizeof current);
    }

    float* excitation = ctx->decoderExcitation;
    // Skips 1 spare and 240 past samples.
    float* now = excitation + 241;
    for (int s = 0; s < 2; ++s) {
        int lag;
        if (good) {
            if (s == 0)
                lag = static_cast<int>(QR52_GetBits(&reader, 7)) + kMinLag;
            else
                lag = ctx->lastLag + static_cast<int>(QR52_GetBits(&reader, 2)) - 2;
            // Seven bits reach 127 + 15 = 142, hence the cap. The second subframe moves -2 to +1
            // from the first: 50 gives 48..51.
            if (lag > kMaxLag) lag = kMaxLag;
        } else {
            lag = ctx->lastLag;
            // Before any good frame there is no lag: a zero lag would build
            // the vector from samples past the end of the buffer.
            if (lag <= 0) lag = kMinLag;
        }
        ctx->lastLag = lag;

        float taps[3];
        if (good) {
            const int index = static_cast<int>(QR52_GetBits(&reader, 5));
            const float(*table)[9] = lag >= 60 ? tables.tapsA : tables.tapsB;
            for (int j = 0; j < 3; ++j) {
                taps[j] = table[index][j] * 0.5f;
                ctx->savedTaps[j] = ctx->savedTaps[j] + taps[j] * 0.5f;
            }
        } else {
            std::memcpy(taps, ctx->savedTaps, sizeof taps);
        }

        float interpolated[10];
        QR52_InterpolateLSF(ctx->decoderPreviousLsf, current, s, interpolated);
        float a[11];
        QR52_LSFToLPC(interpolated, a);

        // Must come first: it fills the subframe from past excitation, and the codebook pulses are
        // then added. A lost frame has only this part.
        QR52_AdaptiveVector(now, taps, lag);
        if (good) {
            QR52_CodebookFields fields;
            fields.field1 = QR52_GetBits(&reader, 15);
            fields.field2 = QR52_GetBits(&reader, 15);
            fields.field3 = QR52_GetBits(&reader, 1);
            float codebook[60];
            QR52_DecodeCodebookIndex(fields, ctx->gainLevels, codebook);
            for (int n = 0; n < 60; ++n) now[n] += codebook[n];
        }
        for (int n = 0; n < 300; ++n) excitation[1 + n] += kQR52_AntiDenormal[n];

        if (good) {
            ctx->attenuation = ctx->attenuation + 0.4f;
            if (ctx->attenuation > 1.0f) ctx->attenuation = 1.0f;
        } else {
            // Scaled before it enters the history, so later lost subframes build on the quieter
            // signal. Starting at 1.0, the first lost frame uses 1.0 and then 0.9.
            QR52_Scale60(now, ctx->attenuation);
            ctx->attenuation = ctx->attenuation - 0.1f;
            if (ctx->attenuation < 0.0f) ctx->attenuation = 0.0f;
        }

        float p[60];
        // The result goes to p, leaving the excitation history without postfiltering for the next
        // adaptive vector.
        QR52_PostfilterLongTerm(p, now, 0.5f, kMinLag, kMaxLag, lag);
        float y[60];
        QR52_AllPoleFilter(y, p, a, ctx->synthesisMemory);
        float out[60];
        QR52_PostfilterShortTerm(ctx, y, a, out, 0.6f, 0.75f, 0.25f);
        for (int n = 0; n < 60; ++n) samples[60 * s + n] = QR52_ToSample(out[n]);

        // Moves the newest 240 samples and the spare down by 60; the ranges overlap, so the copy
        // must run from the low end up.
        QR52_CopyFloats(excitation, excitation + 60, 241);
    }
    // Stored after the loop because both subframes interpolate from the previous frame's spectrum.
    std::memcpy(ctx->decoderPreviousLsf, current, sizeof current);
}
