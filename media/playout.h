// Audio receive and playout mixer.
#pragma once
#include <cstdint>

struct cP;

void av_AU_Receive_Watchdog();
void av_AU_Receive_ProcessFrames();
void av_AU_Receive_Schedule();

// Start makes the pools and opens the wave-output device (a second start only reopens it); stop
// closes the device and frees the pools. CloseDevice and Reopen close and reopen only the device
// (half-duplex switching and audio restarts).
void av_AU_Receive_Start();
void av_AU_Receive_Stop();
void av_AU_Receive_CloseDevice();
void av_AU_Receive_Reopen();

// Playout controls: all incoming audio muted, volume (100 = unity), playback method 0 to 2 (-1:
// not set) and the wave-output device used at the next open (-1: not chosen).
void av_AU_Receive_SetMute(bool muted);
void av_AU_Receive_SetVolume(int volume);
void av_AU_Receive_SetPlaybackMethod(int32_t method);
void av_AU_Receive_SetDevice(int32_t index);
// The per-source playout state of a participant: set up with the record, freed with it.
void av_AU_Receive_InitSource(cP* p);
void av_AU_Receive_FreeSource(cP* p);
// One received audio payload for a participant's playout (code without pad and private flag).
void av_AU_Receive_QueueFrame(cP* p, const uint8_t* payload, uint16_t length, uint16_t code, uint16_t field,
                              bool isPrivate);
// Stops a participant's playout (its media stopped).
void av_AU_Receive_StopSource(cP* p);
