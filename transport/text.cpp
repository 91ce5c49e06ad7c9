/*
 * Copies, appends and measures text within explicit bounds, and converts it to and from
 * length-prefixed form. The copy and append functions return the resulting length, so a return
 * equal to the destination size means that no terminator was written.
 */
#include "transport/text.h"

#include "platform/host.h"

int16_t av_Str_Copy(char* dst, int16_t dstSize, const char* src, int16_t srcMax) {
    if (!dst || dstSize <= 0) return 0;
    if (!src) {
        dst[0] = 0;
        return 0;
    }
    for (int16_t i = 0; i < dstSize; i++) {
        // The bound is tested before the read, so a source field without a terminator is not
        // overrun. "abcd" with srcMax 4 returns 4 and is terminated only if dstSize exceeds 4.
        if (i >= srcMax || src[i] == 0) {
            dst[i] = 0;
            return i;
        }
        dst[i] = src[i];
    }
    return dstSize;
}

int16_t av_Str_Append(char* dst, int16_t dstSize, const char* src, int16_t srcMax) {
    if (!dst || dstSize <= 0) return 0;
    int16_t end = av_Str_Length(dst, dstSize);
    if (end >= dstSize) return dstSize;
    int16_t n = av_Str_Copy(dst + end, static_cast<int16_t>(dstSize - end), src, srcMax);
    return static_cast<int16_t>(end + n);
}

int16_t av_Str_Length(const char* text, int16_t max) {
    if (!text) return 0;
    int16_t n = 0;
    while (n < max && text[n]) n++;
    return n;
}

int av_Str_ToLengthPrefixed(const char* text, uint8_t* out) {
    if (!out) return 0;
    int n = text ? av_Str_Length(text, 255) : 0;
    out[0] = static_cast<uint8_t>(n);
    for (int i = 0; i < n; i++) out[1 + i] = static_cast<uint8_t>(text[i]);
    return n;
}

int av_Str_FromLengthPrefixed(const uint8_t* lengthPrefixed, char* buf, int max) {
    if (!buf) return 0;
    if (!lengthPrefixed || max < 0) {
        if (max >= 0) buf[0] = 0;
        return 0;
    }
    int n = lengthPrefixed[0];
    // A prefix of 200 with max 31 yields 31 characters and the terminator at buf[31].
    if (n > max) n = max;
    for (int i = 0; i < n; i++) buf[i] = static_cast<char>(lengthPrefixed[1 + i]);
    buf[n] = 0;
    return n;
}

bool av_Str_ParseIP(const char* text, uint32_t* out) {
    uint32_t ip = plat_Net_DottedToAddress(text);
    if (out) *out = ip;
    // On failure *out has still been written, and holds 0xFFFFFFFF.
    return ip != 0xFFFFFFFFu;
}
