// The waveform coders: G.711 mu-law and the two ADPCM variants. The ADPCM encoders keep their
// predictor and step index from frame to frame; each frame carries them in its header, so a
// decoder needs no history and a lost frame does not disturb the next.
#include <algorithm>
#include <cstring>

#include "media/audio_codec.h"
#include "transport/bytes.h"

namespace {

constexpr int16_t kStep[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int8_t kIndex4[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
constexpr int16_t kMuBase[8] = {0, 132, 396, 924, 1980, 4092, 8316, 16764};

struct AdpcmState {
    int32_t predictor = 0;
    int32_t index = 0;
};
struct WaveformState {
    AdpcmState two;
    AdpcmState four;
};
WaveformState g_wave;

int32_t Clamp16(int32_t v) { return std::clamp(v, -32768, 32767); }
int32_t ClampIndex(int32_t i) { return std::clamp(i, 0, 88); }

void PutHeader(uint8_t* payload, const AdpcmState& s) {
    av_Put16(payload, static_cast<uint16_t>(static_cast<int16_t>(s.predictor)));
    payload[2] = static_cast<uint8_t>(s.index);
    payload[3] = 0;
}

// Reads the frame's starting state; false for a step index outside the table.
bool GetHeader(const uint8_t* payload, AdpcmState* s) {
    s->predictor = static_cast<int16_t>(av_Get16(payload));
    s->index = payload[2];
    return s->index <= 88;
}

// One 2-bit code: bit 1 the sign, bit 0 a whole step more.
int32_t Step2(AdpcmState& s, uint32_t code) {
    const int32_t step = kStep[s.index];
    int32_t delta = step >> 1;
    if (code & 1) delta += step;
    s.predictor = Clamp16(code & 2 ? s.predictor - delta : s.predictor + delta);
    s.index = ClampIndex(s.index + (code & 1 ? 8 : -1));
    return s.predictor;
}

int32_t Step4(AdpcmState& s, uint32_t code) {
    const int32_t step = kStep[s.index];
    int32_t delta = step >> 3;
    if (code & 4) delta += step;
    if (code & 2) delta += step >> 1;
    if (code & 1) delta += step >> 2;
    s.predictor = Clamp16(code & 8 ? s.predictor - delta : s.predictor + delta);
    s.index = ClampIndex(s.index + kIndex4[code & 15]);
    return s.predictor;
}

// The 2-bit code of a difference from the prediction: the sign, and whether it reaches a step.
uint32_t Quantise2(int32_t d, int32_t step) {
    uint32_t code = 0;
    if (d < 0) {
        code = 2;
        d = -d;
    }
    if (d >= step) code |= 1;
    return code;
}

// The 4-bit code: the sign, then whole, half and quarter steps taken off in turn.
uint32_t Quantise4(int32_t d, int32_t step) {
    uint32_t code = 0;
    if (d < 0) {
        code = 8;
        d = -d;
    }
    if (d >= step) {
        code |= 4;
        d -= step;
    }
    if (d >= step >> 1) {
        code |= 2;
        d -= step >> 1;
    }
    if (d >= step >> 2) code |= 1;
    return code;
}

using Quantiser = uint32_t (*)(int32_t, int32_t);
using Stepper = int32_t (*)(AdpcmState&, uint32_t);

// Where sample j's code sits in its byte: the first sample in the highest bits.
template <uint32_t Bits>
uint32_t ShiftOf(uint32_t j) {
    return 8 - Bits * (1 + j % (8 / Bits));
}

// One frame: the encoder's state as it starts, then the codes, carrying the state on to the next.
template <uint32_t Bits, Quantiser Quantise, Stepper Step>
uint32_t EncodeFrame(AdpcmState& s, const int16_t* samples, uint32_t count, uint8_t* payload) {
    constexpr uint32_t kPerByte = 8 / Bits;
    PutHeader(payload, s);
    uint8_t* codes = payload + av_AU_kADPCMHeader;
    const uint32_t bytes = (count + kPerByte - 1) / kPerByte;
    std::memset(codes, 0, bytes);
    for (uint32_t j = 0; j < count; j++) {
        const uint32_t code = Quantise(samples[j] - s.predictor, kStep[s.index]);
        Step(s, code);
        codes[j / kPerByte] |= static_cast<uint8_t>(code << ShiftOf<Bits>(j));
    }
    return av_AU_kADPCMHeader + bytes;
}

// Decodes a frame from its own header; 0 for a frame too short or with a bad header.
template <uint32_t Bits, Stepper Step>
uint32_t DecodeFrame(const uint8_t* payload, uint32_t length, int16_t* samples) {
    constexpr uint32_t kPerByte = 8 / Bits;
    AdpcmState s;
    if (length <= av_AU_kADPCMHeader || !GetHeader(payload, &s)) return 0;
    const uint32_t count = (length - av_AU_kADPCMHeader) * kPerByte;
    const uint8_t* codes = payload + av_AU_kADPCMHeader;
    for (uint32_t j = 0; j < count; j++)
        samples[j] = static_cast<int16_t>(Step(s, (codes[j / kPerByte] >> ShiftOf<Bits>(j)) & ((1u << Bits) - 1)));
    return count * 2;
}

}  // namespace

uint8_t av_AU_MuLaw_Encode(int16_t sample) {
    int32_t magnitude = sample;
    uint8_t sign = 0;
    if (magnitude < 0) {
        magnitude = -magnitude;
        sign = 0x80;
    }
    magnitude = std::min(magnitude, 32635) + 132;
    int exponent = 7;
    while (exponent > 0 && !(magnitude & (0x80 << exponent))) exponent--;
    const int mantissa = (magnitude >> (exponent + 3)) & 15;
    return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

int16_t av_AU_MuLaw_Decode(uint8_t code) {
    const uint8_t b = static_cast<uint8_t>(~code);
    const int exponent = (b >> 4) & 7;
    const int32_t magnitude = kMuBase[exponent] + ((b & 15) << (exponent + 3));
    return static_cast<int16_t>(b & 0x80 ? -magnitude : magnitude);
}

uint32_t av_AU_ADPCM2_Encode(const int16_t* samples, uint32_t count, uint8_t* payload) {
    return EncodeFrame<2, Quantise2, Step2>(g_wave.two, samples, count, payload);
}

uint32_t av_AU_ADPCM2_Decode(const uint8_t* payload, uint32_t length, int16_t* samples) {
    return DecodeFrame<2, Step2>(payload, length, samples);
}

uint32_t av_AU_ADPCM4_Encode(const int16_t* samples, uint32_t count, uint8_t* payload) {
    return EncodeFrame<4, Quantise4, Step4>(g_wave.four, samples, count, payload);
}

uint32_t av_AU_ADPCM4_Decode(const uint8_t* payload, uint32_t length, int16_t* samples) {
    return DecodeFrame<4, Step4>(payload, length, samples);
}

void av_AU_ADPCM_ResetEncoders() { g_wave = WaveformState{}; }
