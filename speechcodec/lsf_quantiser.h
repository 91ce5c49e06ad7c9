// Differential scalar quantiser of the ten LSFs (29 bits).
#ifndef QR52_LSF_QUANTISER_H
#define QR52_LSF_QUANTISER_H

// Index of the level nearest to value; equal distances pick the lower index.
int QR52_QuantizeScalar(float value, const float* levels, int count);
void QR52_QuantizeLSF(const float lsf[10], const float* levels, int indices[10]);
void QR52_DecodeLSF(const int indices[10], const float* levels, float lsf[10]);

#endif
