// Bounded string helpers for fixed-size text fields of records and packets.
// A field filled to its full width carries no terminator; readers bound by the field width.
#pragma once
#include <cstdint>

int16_t av_Str_Copy(char* dst, int16_t dstSize, const char* src, int16_t srcMax);
int16_t av_Str_Append(char* dst, int16_t dstSize, const char* src, int16_t srcMax);
int16_t av_Str_Length(const char* text, int16_t max);
// Writes 1 + n bytes (n at most 255) to out.
int av_Str_ToLengthPrefixed(const char* text, uint8_t* out);
// buf must hold max + 1 bytes.
int av_Str_FromLengthPrefixed(const uint8_t* lengthPrefixed, char* buf, int max);
bool av_Str_ParseIP(const char* text, uint32_t* out);
