// Phase-insensitive measures of coded speech against its input: log-spectral distance and
// mel-cepstral distortion over the telephone band (300-3400 Hz), on speech-active frames, after
// aligning the output in time. Unlike segmental SNR they do not punish a filter's phase shift,
// which a listener does not hear.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace speech_distance {

inline constexpr int kRate = 8000;
inline constexpr int kFrame = 256;  // 32 ms
inline constexpr int kHop = 80;     // 10 ms
inline constexpr double kLowHz = 300.0;
inline constexpr double kHighHz = 3400.0;
inline constexpr int kMelBands = 24;
inline constexpr int kCepstra = 12;            // c1..c12; c0 (loudness) is left out
inline constexpr double kActiveBelowPeakDb = 35.0;  // quieter frames are not speech
inline constexpr double kPowerFloor = 1e-3;    // keeps the logarithm finite in empty bins

inline void Fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * M_PI / static_cast<double>(len);
        const std::complex<double> w(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk(1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                wk *= w;
            }
        }
    }
}

// Power spectrum (bins 0..kFrame/2) of the Hann-windowed frame starting at 'start'.
inline std::vector<double> Power(const std::vector<int16_t>& x, size_t start) {
    std::vector<std::complex<double>> a(kFrame);
    for (int i = 0; i < kFrame; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / (kFrame - 1));
        a[static_cast<size_t>(i)] = start + i < x.size() ? w * x[start + static_cast<size_t>(i)] : 0.0;
    }
    Fft(a);
    std::vector<double> p(kFrame / 2 + 1);
    for (size_t k = 0; k < p.size(); ++k) p[k] = std::norm(a[k]) + kPowerFloor;
    return p;
}

inline int BinOf(double hz) { return static_cast<int>(std::lround(hz * kFrame / kRate)); }

// Log amplitudes (half the natural log of the energy, the scale mel-cepstral distortion is
// defined on) of triangular mel bands spanning the telephone band.
inline std::vector<double> MelLogEnergies(const std::vector<double>& p) {
    auto mel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
    auto hz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
    const double lo = mel(kLowHz), hi = mel(kHighHz);
    std::vector<double> edges(kMelBands + 2);
    for (int i = 0; i < kMelBands + 2; ++i) edges[static_cast<size_t>(i)] = hz(lo + (hi - lo) * i / (kMelBands + 1));
    std::vector<double> out(kMelBands);
    for (int b = 0; b < kMelBands; ++b) {
        const double left = edges[static_cast<size_t>(b)], centre = edges[static_cast<size_t>(b) + 1],
                     right = edges[static_cast<size_t>(b) + 2];
        double e = 0.0;
        for (size_t k = 0; k < p.size(); ++k) {
            const double f = static_cast<double>(k) * kRate / kFrame;
            double w = 0.0;
            if (f > left && f <= centre) w = (f - left) / (centre - left);
            else if (f > centre && f < right) w = (right - f) / (right - centre);
            e += w * p[k];
        }
        out[static_cast<size_t>(b)] = 0.5 * std::log(e + kPowerFloor);
    }
    return out;
}

// Cepstral coefficients c1..c12 of the mel log energies (DCT-II).
inline std::vector<double> MelCepstrum(const std::vector<double>& logE) {
    std::vector<double> c(kCepstra);
    for (int n = 1; n <= kCepstra; ++n) {
        double s = 0.0;
        for (int b = 0; b < kMelBands; ++b) s += logE[static_cast<size_t>(b)] * std::cos(M_PI * n * (b + 0.5) / kMelBands);
        c[static_cast<size_t>(n) - 1] = s * std::sqrt(2.0 / kMelBands);
    }
    return c;
}

// The delay of out behind ref (0..maxDelay samples) with the highest cross-correlation.
inline int AlignDelay(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, int maxDelay) {
    int best = 0;
    double bestCorr = -1e300;
    for (int d = 0; d <= maxDelay; ++d) {
        double c = 0.0;
        for (size_t i = 0; i < ref.size() && i + static_cast<size_t>(d) < out.size(); ++i)
            c += static_cast<double>(ref[i]) * out[i + static_cast<size_t>(d)];
        if (c > bestCorr) {
            bestCorr = c;
            best = d;
        }
    }
    return best;
}

struct Distances {
    double lsdSum = 0.0;  // dB, summed over scored frames
    double mcdSum = 0.0;  // dB
    int frames = 0;
    double Lsd() const { return frames ? lsdSum / frames : 0.0; }
    double Mcd() const { return frames ? mcdSum / frames : 0.0; }
};

// Adds the frames of one file: out is aligned to ref first; frames within kActiveBelowPeakDb of
// the file's loudest reference frame are scored.
inline void Accumulate(const std::vector<int16_t>& ref, const std::vector<int16_t>& outRaw, int maxDelay,
                       Distances* d) {
    const int delay = AlignDelay(ref, outRaw, maxDelay);
    std::vector<int16_t> out(outRaw.begin() + std::min<long>(delay, static_cast<long>(outRaw.size())), outRaw.end());
    const size_t n = std::min(ref.size(), out.size());
    if (n < kFrame) return;
    std::vector<double> energy;
    for (size_t s = 0; s + kFrame <= n; s += kHop) {
        double e = 0.0;
        for (int i = 0; i < kFrame; ++i) e += double(ref[s + static_cast<size_t>(i)]) * ref[s + static_cast<size_t>(i)];
        energy.push_back(e);
    }
    double peak = 0.0;
    for (double e : energy) peak = std::max(peak, e);
    const double threshold = peak * std::pow(10.0, -kActiveBelowPeakDb / 10.0);
    const int lo = BinOf(kLowHz), hi = BinOf(kHighHz);
    const double mcdScale = 10.0 / std::log(10.0) * std::sqrt(2.0);
    size_t f = 0;
    for (size_t s = 0; s + kFrame <= n; s += kHop, ++f) {
        if (energy[f] < threshold || energy[f] <= 0.0) continue;
        const std::vector<double> pr = Power(ref, s), po = Power(out, s);
        double sq = 0.0;
        for (int k = lo; k <= hi; ++k) {
            const double diff = 10.0 * std::log10(pr[static_cast<size_t>(k)] / po[static_cast<size_t>(k)]);
            sq += diff * diff;
        }
        d->lsdSum += std::sqrt(sq / (hi - lo + 1));
        const std::vector<double> cr = MelCepstrum(MelLogEnergies(pr)), co = MelCepstrum(MelLogEnergies(po));
        double cs = 0.0;
        for (int k = 0; k < kCepstra; ++k) cs += (cr[static_cast<size_t>(k)] - co[static_cast<size_t>(k)]) * (cr[static_cast<size_t>(k)] - co[static_cast<size_t>(k)]);
        d->mcdSum += mcdScale * std::sqrt(cs);
        d->frames++;
    }
}

}  // namespace speech_distance
