// Audio capture and transmit.
#pragma once
#include <cstdint>

void av_AU_Transmit_ProcessCaptured();

// Microphone controls; each stores its value and re-evaluates whether the user is talking.
void av_AU_Transmit_SetMute(bool muted);
void av_AU_Transmit_SetVoiceActivated(bool on);
void av_AU_Transmit_SetTalk(bool on);
void av_AU_Transmit_SetSquelch(int level);
void av_AU_Transmit_SetGain(int gain);
// The wave-input device used at the next open (-1: not chosen).
void av_AU_Digitizer_SetDevice(int32_t index);
// Starts playout and capture (duplex: both at once); stops capture at shutdown.
void av_AU_Start(bool duplex);
void av_AU_Digitizer_Terminate();
