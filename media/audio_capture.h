// Audio capture and transmit: the wave-input device and its 16 buffers, microphone gain and level,
// mute, voice activation and push-to-talk, and the start and stop of all audio in full or half
// duplex. Also the sample utilities that playout shares.
#pragma once
#include <cstdint>

// Starts and stops all audio (playout and capture); duplex false runs half duplex.
void av_AU_Start(bool duplex);
void av_AU_Stop();
// The user's choice of send codec: audio stops, the codec is selected and stored, audio starts again
// in the stored duplex mode. A codec capture cannot send (it codes only the speech codec and 4-bit
// ADPCM) is refused with a message and a log line, and the codec in use kept; answers whether taken.
bool av_AU_SelectSendCodec(uint16_t code);
// At program close: ends capture as av_AU_Stop does, without touching playout.
void av_AU_Digitizer_Terminate();
// Event code 4: one captured buffer is waiting.
void av_AU_Transmit_ProcessCaptured();

// Microphone controls; each stores its value and re-evaluates whether the user is talking.
void av_AU_Transmit_SetMute(bool muted);
void av_AU_Transmit_SetVoiceActivated(bool on);
bool av_AU_Transmit_GetVoiceActivated();
void av_AU_Transmit_SetTalk(bool on);
void av_AU_Transmit_SetSquelch(int level);
int av_AU_Transmit_GetSquelch();
void av_AU_Transmit_SetGain(int gain);
int av_AU_Transmit_GetGain();
// Peak level of the last captured frame, 0..254.
int av_AU_Transmit_GetLevel();
// Ends a talk spurt with the end marker.
void av_AU_Transmit_StopSending();
// The wave-input device used at the next open (-1: the default device).
void av_AU_Digitizer_SetDevice(int32_t index);

// Sample utilities. Peak level 0..254 of 8- or 16-bit samples (twice the largest high-byte
// magnitude); conversion between 8 and 16 bits in place, length in bytes in and out.
int av_AU_PeakLevel(int bits, const uint8_t* data, uint32_t bytes);
void av_AU_ConvertSampleSize(int bits, uint8_t* buffer, uint32_t* length);

// A limiter for samples scaled past 16 bits (microphone gain, loudspeaker volume, several talkers
// mixed): below its ceiling it passes them unchanged (unity), and a loud stretch is brought under
// the ceiling by a gain held over each crest, falling smoothly before it (looking ahead within the
// block) and recovering over about 100 ms, so that nothing is ever cut flat at full scale.
constexpr int32_t av_AU_kLimitCeiling = 32000;
struct av_AU_Limiter {
    float gain = 1;  // at the end of the last block
};
// Writes the n samples of 'in', limited, to 'out'.
void av_AU_Limit(av_AU_Limiter* limiter, const int32_t* in, int16_t* out, uint32_t n);

// What capture is doing (diagnostics, the headless peer and tests).
struct av_AU_CaptureStatus {
    bool captureOpen;
    bool poolMade;
    bool halfDuplex;
    bool recording;
    bool sending;
    bool mute;
    bool voiceActivated;
    bool talk;
    uint32_t frameCounter;
    uint32_t timeStamp;
    uint32_t freeBuffers;
    uint32_t capturedBuffers;
};
av_AU_CaptureStatus av_AU_Transmit_Status();
// Sees each audio packet capture hands to the session: code, field, payload and, for a coded frame,
// its samples after gain (none for an end marker).
using av_AU_SendTap = void (*)(uint16_t code, uint16_t field, const uint8_t* payload, uint16_t length,
                               const int16_t* pcm, uint32_t pcmBytes);
void av_AU_Transmit_SetSendTap(av_AU_SendTap tap);
