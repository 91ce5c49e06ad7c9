// The LPC vocoder: order-10 analysis with a windowed autocorrelation and Levinson-Durbin, a pitch
// detector on a low-passed, decimated residual, and a lattice synthesiser driven by pulses or
// noise. One analysis state serves the program's sending side; each sender has its own synthesis
// state, so that two talkers' frames are never interpolated into each other.
#include "media/lpc_vocoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

constexpr int kPitchOrder = 4;
constexpr int kDecimate = 5;
constexpr int kMinLag = 5, kMaxLag = 32;  // decimated samples: periods of 25 to 160 samples
constexpr int kMaxDecimated = av_AU_LPC_kMaxBuffer / kDecimate;

struct Analysis {
    int32_t frame = 0;    // N
    int32_t buffer = 0;   // L = 3N/2
    float input[av_AU_LPC_kMaxBuffer] = {};
    float filtered[av_AU_LPC_kMaxBuffer] = {};
    float window[av_AU_LPC_kMaxBuffer] = {};
    // The pitch low-pass filter: its coefficients and its state.
    float r = 0, dc = 0, b1 = 0, b2 = 0;
    float u = 0, y1 = 0, y2 = 0;
    uint32_t voiced = 0;  // the last two frames' voicing, bit 0 the latest
};
Analysis g_lpc;

float LowPass(float x) {
    Analysis& s = g_lpc;
    const float y = s.dc * s.u - s.b1 * s.y1 - s.b2 * s.y2;
    s.u = (1 - s.r) * x + s.r * s.u;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

// Levinson-Durbin on r(0..order): the reflection coefficients into k[0..order-1] and the residual
// energy. Silence (r(0) of 0) gives all coefficients 0 and energy 0; a signal predicted exactly
// before the last order stops there with the remaining coefficients 0.
double Levinson(const double* r, int order, double* k) {
    double a[av_AU_LPC_kOrder + 1] = {}, old[av_AU_LPC_kOrder + 1];
    std::fill(k, k + order, 0.0);
    double e = r[0];
    if (!(e > 0)) return 0;
    for (int m = 1; m <= order; m++) {
        double acc = -r[m];
        for (int j = 1; j < m; j++) acc -= a[j] * r[m - j];
        const double km = acc / e;
        std::copy(a, a + m, old);
        for (int j = 1; j < m; j++) a[j] = old[j] + km * old[m - j];
        a[m] = km;
        k[m - 1] = km;
        e *= 1 - km * km;
        if (!(e > 0)) return 0;
    }
    return e;
}

void Autocorrelate(const double* x, int n, int lags, double* r) {
    for (int m = 0; m <= lags; m++) {
        double s = 0;
        for (int i = m; i < n; i++) s += x[i] * x[i - m];
        r[m] = s;
    }
}

// The pitch of the filtered buffer: its period in samples and its voicing (peak over energy of the
// decimated residual's autocorrelation), 0 and 0 when no lag correlates.
void Pitch(double* period, double* voicing) {
    *period = 0;
    *voicing = 0;
    const int n = g_lpc.buffer / kDecimate;
    double x[kMaxDecimated];
    for (int i = 0; i < n; i++) x[i] = g_lpc.filtered[kDecimate * i];
    double r[kPitchOrder + 1], k[kPitchOrder];
    Autocorrelate(x, n, kPitchOrder, r);
    Levinson(r, kPitchOrder, k);
    // The inverse lattice filter: f and b of each stage, b as of the previous sample.
    double e[kMaxDecimated], before[kPitchOrder] = {};
    for (int i = 0; i < n; i++) {
        double f = x[i], now[kPitchOrder];
        now[0] = x[i];
        for (int q = 1; q <= kPitchOrder; q++) {
            const double fq = f + k[q - 1] * before[q - 1];
            if (q < kPitchOrder) now[q] = before[q - 1] + k[q - 1] * f;
            f = fq;
        }
        e[i] = f;
        std::copy(now, now + kPitchOrder, before);
    }
    double R[kMaxLag + 2];
    Autocorrelate(e, n, kMaxLag + 1, R);
    int T = 0;
    for (int lag = kMinLag; lag <= kMaxLag; lag++)
        if (R[lag] > 0 && (T == 0 || R[lag] > R[T])) T = lag;
    if (T == 0 || !(R[0] > 0)) return;
    // The parabola through R(T-1), R(T), R(T+1), in lags from T. Its vertex is taken only where
    // R(T) is a peak among the three; otherwise (a neighbour outside the searched lags above it,
    // or three in a line) the vertex may lie anywhere, even at a negative lag, and T itself stands.
    const double left = R[T - 1], centre = R[T], right = R[T + 1];
    const double a2 = left / 2 - centre + right / 2, a1 = (right - left) / 2;
    double t = 0, peak = centre;
    if (a2 < 0 && centre >= left && centre >= right) {
        t = -a1 / (2 * a2);
        peak = a2 * t * t + a1 * t + centre;
    }
    *period = kDecimate * (T + t);
    *voicing = peak / R[0];
}

// Truncates toward zero and saturates to lo..hi.
int32_t Quantise(double v, int32_t lo, int32_t hi) {
    return static_cast<int32_t>(std::clamp(std::trunc(v), static_cast<double>(lo), static_cast<double>(hi)));
}

// The next noise sample, 0..32767.
int32_t Noise(av_AU_LPC_Synthesis* st) {
    st->seed = st->seed * 214013u + 2531011u;
    return static_cast<int32_t>((st->seed >> 16) & 0x7FFF);
}

// One output sample of the lattice; saturated, and a lattice driven out of range starts again.
int16_t Lattice(av_AU_LPC_Synthesis* st, const float* k, float excitation) {
    float b = excitation;
    for (int q = av_AU_LPC_kOrder; q >= 1; q--) {
        b = b - k[q - 1] * st->g[q - 1];
        st->g[q] = k[q - 1] * b + st->g[q - 1];
    }
    st->g[0] = b;
    bool finite = std::isfinite(b);
    for (float v : st->g) finite = finite && std::isfinite(v);
    if (!finite) {
        std::fill(std::begin(st->g), std::end(st->g), 0.0f);
        return 0;
    }
    return static_cast<int16_t>(std::clamp(b * 32768.0f, -32768.0f, 32767.0f));
}

}  // namespace

bool av_AU_LPC_Initialize(int32_t frameLength) {
    if (frameLength < 2 || frameLength > 2 * av_AU_LPC_kMaxBuffer / 3) return false;
    g_lpc = Analysis{};
    Analysis& s = g_lpc;
    s.frame = frameLength;
    s.buffer = 3 * frameLength / 2;
    for (int i = 0; i < s.buffer; i++)
        s.window[i] = static_cast<float>((0.54 - 0.46 * std::cos(6.28 * i / (s.buffer - 1))) * 1.5863);
    const float wc = 0.471f;
    s.r = std::exp(-0.36891079f * wc);
    const float c = std::exp(-0.18445539f * wc);
    s.b1 = -2 * c * std::cos(0.92307712f * wc);
    s.b2 = s.r;
    s.dc = 1 + s.b1 + s.b2;
    return true;
}

int32_t av_AU_LPC_FrameLength() { return g_lpc.frame; }

bool av_AU_LPC_IsVoiced(double voicing, uint32_t history) {
    return voicing >= 0.4 || ((history & 3) == 3 && voicing >= 0.3);
}

uint32_t av_AU_LPC_Encode(const int16_t* samples, uint8_t* packet) {
    Analysis& s = g_lpc;
    if (s.frame == 0) return 0;
    const int32_t kept = s.buffer - s.frame;
    for (int32_t i = 0; i < s.frame; i++) {
        const float x = samples[i] / 32768.0f;
        s.input[kept + i] = x;
        s.filtered[kept + i] = LowPass(x);
    }
    double period = 0, voicing = 0;
    Pitch(&period, &voicing);
    const bool voiced = av_AU_LPC_IsVoiced(voicing, s.voiced);
    s.voiced = ((s.voiced << 1) | (voiced ? 1 : 0)) & 3;

    double x[av_AU_LPC_kMaxBuffer];
    for (int32_t i = 0; i < s.buffer; i++) x[i] = double(s.input[i]) * s.window[i];
    double r[av_AU_LPC_kOrder + 1], k[av_AU_LPC_kOrder];
    Autocorrelate(x, s.buffer, av_AU_LPC_kOrder, r);
    const double gain = std::sqrt(Levinson(r, av_AU_LPC_kOrder, k));

    const int32_t p = voiced ? Quantise(period * 256, 0, 0xFFFF) : 0;
    packet[0] = static_cast<uint8_t>(p & 0xFF);  // little-endian, unlike the rest of the protocol
    packet[1] = static_cast<uint8_t>(p >> 8);
    // A gain of 1 or more saturates rather than wrapping to a quiet frame.
    packet[2] = static_cast<uint8_t>(Quantise(gain * 256, 0, 255));
    for (int i = 0; i < av_AU_LPC_kOrder; i++)
        packet[3 + i] = static_cast<uint8_t>(static_cast<int8_t>(Quantise(k[i] * 128, -128, 127)));
    packet[13] = 0;

    std::memmove(s.input, s.input + s.frame, kept * sizeof(float));
    std::memmove(s.filtered, s.filtered + s.frame, kept * sizeof(float));
    return av_AU_LPC_kPacket;
}

uint32_t av_AU_LPC_Decode(const uint8_t* packet, int16_t* samples, av_AU_LPC_Synthesis* st) {
    const int32_t n = g_lpc.frame;
    if (n == 0) return 0;
    const float period = static_cast<float>(packet[0] | packet[1] << 8) / 256;
    float gain = packet[2] / 256.0f;
    float k[av_AU_LPC_kOrder];
    for (int i = 0; i < av_AU_LPC_kOrder; i++) k[i] = static_cast<int8_t>(packet[3 + i]) / 128.0f;
    // The excitation's energy over the frame follows the gain: spread over the pulses a buffer
    // holds, or over noise.
    if (period != 0)
        gain /= std::sqrt(static_cast<float>(std::max(1, static_cast<int>(g_lpc.buffer / period))));
    else
        gain /= std::sqrt(static_cast<float>(n / 2));

    // The frame starts from the previous frame's parameters and moves to the new ones only when
    // both are voiced; across a change of voicing the previous ones hold for the whole frame.
    const bool glide = st->period != 0 && period != 0;
    float p = st->period, g = st->gain, kc[av_AU_LPC_kOrder];
    std::copy(st->k, st->k + av_AU_LPC_kOrder, kc);
    const float steps = static_cast<float>(n);
    const float dp = glide ? (period - p) / steps : 0, dg = glide ? (gain - g) / steps : 0;
    float dk[av_AU_LPC_kOrder];
    for (int i = 0; i < av_AU_LPC_kOrder; i++) dk[i] = glide ? (k[i] - kc[i]) / steps : 0;
    if (p == 0) st->countdown = 0;
    for (int32_t i = 0; i < n; i++) {
        float excitation = 0;
        if (p != 0) {
            if (st->countdown > 0) {
                st->countdown--;
            } else {
                excitation = g;
                // The pulse's own sample counts toward the period, so pulses lie a period apart.
                st->countdown = std::max(0, static_cast<int32_t>(p) - 1);
            }
        } else {
            excitation = Noise(st) / 32767.0f * g;
        }
        samples[i] = Lattice(st, kc, excitation);
        p += dp;
        g += dg;
        for (int j = 0; j < av_AU_LPC_kOrder; j++) kc[j] += dk[j];
    }
    st->period = period;
    st->gain = gain;
    std::copy(k, k + av_AU_LPC_kOrder, st->k);
    return static_cast<uint32_t>(2 * n);
}
