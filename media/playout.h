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
int av_AU_Receive_GetVolume();
// The largest source level in the last fragment written, 0..254, and one participant's level.
int av_AU_Receive_GetLevel();
int av_AU_Receive_SourceLevel(const cP* p);
// What a participant's level meter shows of its playout: the level, whether the last frame was
// private to us, whether a talk spurt plays, and when the last frame came (heard: any so far).
struct av_AU_SourceMeter {
    int16_t level;
    bool isPrivate;
    bool playing;
    bool heard;
    int32_t lastArrival;  // tick
};
av_AU_SourceMeter av_AU_Receive_SourceMeter(const cP* p);
int32_t av_AU_Receive_GetPlaybackMethod();
// Plays a caller's 16-bit buffer once, unmixed and without volume; the caller keeps the buffer
// until the program closes the device.
void av_AU_Receive_PlayBuffer(const int16_t* samples, uint32_t bytes);

// What playout is doing (the headless peer and tests).
struct av_AU_PlayoutStatus {
    bool started;
    bool running;
    bool outputOpen;
    int32_t queued;
    int32_t target;
    int32_t clock;
    int32_t freeFrames;
};
av_AU_PlayoutStatus av_AU_Receive_Status();

// The output device operations; tests put a device of their own in place of the sound device layer
// (nullptr restores it). Used at the next open.
#include "platform/wave_audio.h"
struct av_AU_OutputDevice {
    int (*open)(plat_WaveOut** device, int index, const plat_WaveFormat& format, plat_WaveCallback callback,
                void* arg);
    int (*write)(plat_WaveOut* device, plat_WaveBuffer* buffer);
    int (*reset)(plat_WaveOut* device);
    int (*close)(plat_WaveOut* device);
};
void av_AU_Receive_UseDevice(const av_AU_OutputDevice* device);
