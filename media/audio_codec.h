// Audio codec registry and waveform coders: the table of audio codec codes, the one current
// sending codec, and the coders that turn one PCM frame into a packet payload and back.
#pragma once
#include <cstdint>

#include "media/lpc_vocoder.h"

// Audio codec codes (the 16-bit field's pad count and private flag cleared).
enum : uint16_t {
    av_AU_kLinear8 = 0x2000,
    av_AU_kLinear16 = 0x2004,
    av_AU_kMuLaw = 0x2008,
    av_AU_kADPCM2 = 0x200C,
    av_AU_kADPCM4 = 0x2010,
    av_AU_kLPC = 0x2018,
    av_AU_kParams90 = 0x2020,
    av_AU_kParams64 = 0x2024,
    av_AU_kSpeech = 0x2028,
    av_AU_kSpeechStamped = 0x202C,
    av_AU_kADPCM4Stamped = 0x2030,
    av_AU_kEndOfSpurt = 0x203C,
};

// Room for decoded samples in every received frame: 800 16-bit samples.
constexpr uint32_t av_AU_kFramePCMBytes = 1600;
// The ADPCM header: predictor (2), step index (1), reserved (1).
constexpr uint32_t av_AU_kADPCMHeader = 4;
// The speech codec payload: four 16-byte frames of 120 samples.
constexpr uint32_t av_AU_kSpeechPayload = 64;
constexpr uint32_t av_AU_kSpeechPCMBytes = 960;

// The parameters of the current codec.
struct av_AU_CodecParamsRecord {
    uint16_t code;
    int32_t bitsPerSample;
    int32_t frameMs;
    int32_t samples;
    int32_t pcmBytes;
    int32_t codedBytes;
    int32_t bitRate;
    double ratio;
};
extern av_AU_CodecParamsRecord av_AU_CodecParams;

// Set when the speech encoder failed on the last frame; audio transmit sends the end marker in its
// place and clears it.
extern bool av_AU_Codec_EncoderException;

// Start-up: loads the speech codec library and selects the stored codec. Shutdown: releases it.
void av_AU_Codec_Initialize();
void av_AU_Codec_Shutdown();
void av_AU_Codec_Select(uint16_t code);
uint16_t av_AU_Codec_GetCurrent();
int32_t av_AU_Codec_GetBitsPerSample();

// Per-code answers.
int32_t av_AU_Codec_FrameTicks(uint16_t code);
int32_t av_AU_Codec_BitsPerSample(uint16_t code);
// A coder exists for the code here (the speech codes only while the library is loaded).
bool av_AU_Codec_IsSupported(uint16_t code);
bool av_AU_Codec_IsTimestamped(uint16_t code);

// The speech codec library: loaded once, by name; false when missing or incomplete (reported once).
bool av_AU_Speech_Load();
bool av_AU_Speech_Available();
// Closes the encoder's context (the library stays loaded for the sources' decoders).
void av_AU_Speech_Shutdown();
// Tests: forget the binding; the next av_AU_Speech_Load loads the named library.
void av_AU_Speech_UseLibrary(const char* name);

// One sender's decoder history: each source decodes with its own, so that talkers' histories do not
// mix. The speech context is opened at the first speech frame; both are released with the source.
struct av_AU_Decoder {
    void* speech = nullptr;
    av_AU_LPC_Synthesis lpc;
};
void av_AU_Decoder_Release(av_AU_Decoder* decoder);

// Codes one PCM frame (16-bit samples, or 8-bit bytes for 0x2000) with the current codec into at most
// room bytes. length: PCM bytes in, payload bytes out. False, with length 0, when the frame cannot
// be coded (no coder, a length the codec cannot take, too little room, a failed speech encoder).
bool av_AU_Codec_Encode(const int16_t* pcm, uint8_t* payload, uint32_t* length, uint32_t room);
// Decodes one payload of the code into pcm, which has room for av_AU_kFramePCMBytes; pcmLength
// gets the bytes written (8-bit samples for 0x2000, 16-bit otherwise). False, after a log line,
// for a payload whose length the code cannot have, that would decode past the room (8-bit output
// counts twice, as it is widened in place), or an ADPCM step index outside 0..88.
bool av_AU_Codec_Decode(uint16_t code, const uint8_t* payload, uint32_t payloadLength, int16_t* pcm,
                        uint32_t* pcmLength, av_AU_Decoder* source);

// The coders, one frame each. Samples are 16-bit host order.
uint8_t av_AU_MuLaw_Encode(int16_t sample);
int16_t av_AU_MuLaw_Decode(uint8_t code);
// Encoders answer the payload length including the ADPCM header; decoders the PCM bytes written,
// 0 when the payload is refused.
uint32_t av_AU_ADPCM2_Encode(const int16_t* samples, uint32_t count, uint8_t* payload);
uint32_t av_AU_ADPCM2_Decode(const uint8_t* payload, uint32_t length, int16_t* samples);
uint32_t av_AU_ADPCM4_Encode(const int16_t* samples, uint32_t count, uint8_t* payload);
uint32_t av_AU_ADPCM4_Decode(const uint8_t* payload, uint32_t length, int16_t* samples);
// 480 samples into 64 bytes; 0 on failure (the exception flag is then set).
uint32_t av_AU_Codec_Tarsel_Encode(const int16_t* samples, uint8_t* payload);
// 64 bytes into 480 samples with the source's history; 0 on failure.
uint32_t av_AU_Codec_Tarsel_Decode(const uint8_t* payload, int16_t* samples, av_AU_Decoder* source);

// Both ADPCM encoders start again from predictor 0 and index 0 (tests and benchmarks only; the
// program never resets them).
void av_AU_ADPCM_ResetEncoders();
