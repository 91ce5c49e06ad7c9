// Fixed numeric constants of the speech codec, computed at compile time in
// double precision and held as single-precision values.
#ifndef QR52_CONSTANTS_H
#define QR52_CONSTANTS_H

#include <array>

namespace qr52 {

inline constexpr int kFrameSamples = 120;
inline constexpr int kSubframeSamples = 60;
inline constexpr int kOrder = 10;
inline constexpr int kMinLag = 15;
inline constexpr int kMaxLag = 120;
inline constexpr int kLsfLevelCount = 76;
inline constexpr int kGainLevelCount = 25;
inline constexpr int kTapEntries = 32;
inline constexpr int kAntiDenormalCount = 300;
inline constexpr int kGridPoints = 315;         // cosine grid 0..314
inline constexpr float kGridStep = 0.0015875f;  // normalised frequency per grid point

namespace detail {

inline constexpr double kPi = 3.14159265358979323846;

// Taylor series after reduction to [-pi, pi]; accurate to a few units in the
// last place of a double, far below single-precision rounding.
constexpr double Cos(double x) {
    const double twoPi = 2.0 * kPi;
    const double turns = x / twoPi;
    const long long n = static_cast<long long>(turns >= 0 ? turns + 0.5 : turns - 0.5);
    x -= static_cast<double>(n) * twoPi;
    const double x2 = x * x;
    double term = 1.0;
    double sum = 1.0;
    for (int i = 1; i < 30; ++i) {
        term *= -x2 / static_cast<double>((2 * i - 1) * (2 * i));
        sum += term;
    }
    return sum;
}

// exp for small negative arguments (the lag window), by Taylor series.
constexpr double ExpSmall(double x) {
    double term = 1.0;
    double sum = 1.0;
    for (int i = 1; i < 40; ++i) {
        term *= x / static_cast<double>(i);
        sum += term;
    }
    return sum;
}

constexpr std::array<float, 11> GammaPowers(double gamma) {
    std::array<float, 11> p{};
    double g = 1.0;
    for (int i = 0; i <= 10; ++i) {
        p[i] = static_cast<float>(g);
        g *= gamma;
    }
    return p;
}

}  // namespace detail

// Analysis window over 240 samples: a Hamming half up to 200, a cosine tail.
inline constexpr std::array<float, 240> kAnalysisWindow = [] {
    std::array<float, 240> w{};
    for (int n = 0; n < 200; ++n)
        w[n] = static_cast<float>(0.54 - 0.46 * detail::Cos(2.0 * detail::kPi * n / 399.0));
    for (int n = 200; n < 240; ++n)
        w[n] = static_cast<float>(detail::Cos(2.0 * detail::kPi * (n - 200) / 159.0));
    return w;
}();

// r(0) white-noise correction and a 34 Hz Gaussian lag window.
inline constexpr std::array<float, 11> kLagWindow = [] {
    std::array<float, 11> w{};
    w[0] = 1.0009765625f;
    for (int k = 1; k <= 10; ++k) {
        const double f = 2.0 * detail::kPi * 34.0 * k / 8000.0;
        w[k] = static_cast<float>(detail::ExpSmall(-0.5 * f * f));
    }
    return w;
}();

inline constexpr std::array<float, 11> kGammaAnalysis = detail::GammaPowers(0.985);
inline constexpr std::array<float, 11> kGammaWeighting = detail::GammaPowers(0.75);
inline constexpr std::array<float, 11> kGammaPostfilter = detail::GammaPowers(0.6);

// Cosine grid for the LSF root search. Points 315 and 316 can be reached by
// the search's step-back logic and evaluate the polynomials at x = 0.
inline constexpr std::array<float, 317> kCosineGrid = [] {
    std::array<float, 317> g{};
    for (int k = 0; k < kGridPoints; ++k)
        g[k] = static_cast<float>(detail::Cos(2.0 * detail::kPi * k * 0.0015875));
    g[315] = 0.0f;
    g[316] = 0.0f;
    return g;
}();

// Fixed-codebook gain levels 1.4219085^(k+1).
inline constexpr std::array<float, kGainLevelCount> kGainLevels = [] {
    std::array<float, kGainLevelCount> g{};
    double v = 1.0;
    for (int k = 0; k < kGainLevelCount; ++k) {
        v *= 1.4219085;
        g[k] = static_cast<float>(v);
    }
    return g;
}();

inline constexpr float kInterpolationWeight[2] = {0.4167f, 0.9167f};

}  // namespace qr52

#endif
