// Loading of raw 8 kHz speech files and the segmental SNR measure, shared by
// the table generator, the tests and the benchmark.
#ifndef QR52_SPEECH_MEASURE_H
#define QR52_SPEECH_MEASURE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qr52measure {

// Raw 16-bit little-endian mono samples; empty when the file cannot be read.
inline std::vector<int16_t> LoadRaw(const std::string& path) {
    std::vector<int16_t> samples;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return samples;
    unsigned char pair[2];
    while (std::fread(pair, 1, 2, f) == 2)
        samples.push_back(static_cast<int16_t>(static_cast<uint16_t>(pair[0] | (pair[1] << 8))));
    std::fclose(f);
    return samples;
}

inline constexpr int kSegment = 120;            // 15 ms
inline constexpr double kMinSegmentRms = 100.0;  // quieter segments are not scored
inline constexpr double kMinSnr = -10.0;
inline constexpr double kMaxSnr = 35.0;

// Mean over scored segments of the per-segment SNR (dB, clamped to
// -10..35) of out[i + delay] against ref[i].
inline double SegmentalSnr(const std::vector<int16_t>& ref, const std::vector<int16_t>& out,
                           int delay, int* scored = nullptr) {
    double total = 0.0;
    int count = 0;
    for (size_t start = 0; start + kSegment <= ref.size(); start += kSegment) {
        if (start + delay + kSegment > out.size()) break;
        double signal = 0.0;
        double noise = 0.0;
        for (int i = 0; i < kSegment; ++i) {
            const double s = ref[start + i];
            const double e = s - out[start + i + delay];
            signal += s * s;
            noise += e * e;
        }
        if (signal / kSegment < kMinSegmentRms * kMinSegmentRms) continue;
        double snr = noise > 0.0 ? 10.0 * std::log10(signal / noise) : kMaxSnr;
        if (snr < kMinSnr) snr = kMinSnr;
        if (snr > kMaxSnr) snr = kMaxSnr;
        total += snr;
        ++count;
    }
    if (scored != nullptr) *scored = count;
    return count > 0 ? total / count : 0.0;
}

// The delay in 0..maxDelay samples that gives the highest segmental SNR.
inline int BestDelay(const std::vector<int16_t>& ref, const std::vector<int16_t>& out,
                     int maxDelay) {
    int best = 0;
    double bestSnr = -1.0e9;
    for (int d = 0; d <= maxDelay; ++d) {
        const double snr = SegmentalSnr(ref, out, d);
        if (snr > bestSnr) {
            bestSnr = snr;
            best = d;
        }
    }
    return best;
}

}  // namespace qr52measure

#endif
