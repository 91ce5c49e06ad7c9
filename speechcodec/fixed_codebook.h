// Fixed codebook: six interleaved tracks of ten positions, at most one signed
// pulse per track, one common gain of 25 levels, packed into one index.
#ifndef QR52_FIXED_CODEBOOK_H
#define QR52_FIXED_CODEBOOK_H

#include <cstdint>

inline constexpr uint32_t kQR52_CodebookIndexLimit = 25u * 21u * 21u * 21u * 21u * 21u * 21u;

struct QR52_CodebookFields {
    uint32_t field1;  // 15 bits
    uint32_t field2;  // 15 bits
    uint32_t field3;  // 1 bit
};

// 15 samples of the impulse response of 1/A(z/0.75).
void QR52_ImpulseResponse(float h[15], const float aw[11]);
void QR52_Correlate(float r[15], const float h[15]);
// target: 60 samples in the excitation domain; r: correlations padded with
// zeros to 60. Writes the 60-sample codebook vector.
void QR52_FixedCodebookSearch(const float* target, const float r[60], const float* gainLevels,
                              const float* gainThresholds, float vector[60], float* gain,
                              QR52_CodebookFields* fields);
// Rebuilds the vector from the three fields.
void QR52_DecodeCodebookIndex(const QR52_CodebookFields& fields, const float* gainLevels,
                              float vector[60]);
double QR52_Floor(double x);
int64_t QR52_FloorToInt(double x);

#endif
