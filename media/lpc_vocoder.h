// The LPC vocoder behind audio codec 0x2018: each 20 ms frame of 160 samples becomes a 14-byte
// packet holding a pitch period, a gain and ten reflection coefficients; the decoder resynthesises
// speech from a pulse train or noise through a lattice filter.
//
// Packet: period x 256 (16 bits, little-endian, 0 for an unvoiced frame), gain x 256 (1 byte),
// k1..k10 x 128 (signed bytes), one reserved byte (sent as 0).
#pragma once
#include <cstdint>

constexpr uint32_t av_AU_LPC_kPacket = 14;
constexpr int av_AU_LPC_kOrder = 10;
// The frame length the program codes with, and the longest analysis buffer the set-up takes
// (3/2 of a frame, so frames up to 666 samples).
constexpr int32_t av_AU_LPC_kFrame = 160;
constexpr int32_t av_AU_LPC_kMaxBuffer = 1000;

// One sender's synthesis state: the previous frame's parameters (the gain already scaled for the
// excitation), the pulse countdown, the lattice's backward values and the noise generator.
struct av_AU_LPC_Synthesis {
    float period = 0;
    float gain = 0;
    float k[av_AU_LPC_kOrder] = {};
    int32_t countdown = 0;
    float g[av_AU_LPC_kOrder + 1] = {};
    uint32_t seed = 1;
};

// Sets the vocoder up for frames of frameLength samples: clears the analysis state, builds the
// window and the pitch low-pass filter. False, with the set-up unchanged, for a frame length of 0
// or less or one whose buffer would pass av_AU_LPC_kMaxBuffer.
bool av_AU_LPC_Initialize(int32_t frameLength);
// Samples per frame; 0 until the vocoder has been set up.
int32_t av_AU_LPC_FrameLength();

// The voicing decision with its hysteresis: a frame is voiced from a voicing of 0.4 on, or from
// 0.3 on while the two frames before it were voiced (history: bit 0 the latest frame, bit 1 the
// one before).
bool av_AU_LPC_IsVoiced(double voicing, uint32_t history);

// Analyses one frame of av_AU_LPC_FrameLength() samples into a packet; answers the payload length
// (14), or 0 when the vocoder is not set up.
uint32_t av_AU_LPC_Encode(const int16_t* samples, uint8_t* packet);
// Synthesises one frame from a 14-byte packet with the sender's state; answers the PCM bytes
// written (2 x av_AU_LPC_FrameLength(), 0 when the vocoder is not set up).
uint32_t av_AU_LPC_Decode(const uint8_t* packet, int16_t* samples, av_AU_LPC_Synthesis* state);
