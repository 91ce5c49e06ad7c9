// Wave audio devices: sound input and output of 16-bit PCM at a fixed rate, fed and emptied
// through buffers that the caller owns. A device hands each buffer back through a callback on a
// thread of its own (the device thread) when it has filled (input) or played (output) it; reset
// hands every buffer back at once, on the caller's thread, before it returns.
//
// Backends, chosen per direction:
//   "portaudio"  the machine's sound devices (default);
//   "null"       no sound: input delivers silence and output discards, both in real time;
//   "wav:PATH"   input reads the WAV file in real time, every sample (then silence); output writes what it plays
//                to the WAV file on the real-time line, idle stretches as silence.
// The command line chooses with plat_Wave_Use...; otherwise the profile's texts "Audio"/"SoundInput"
// and "Audio"/"SoundOutput" do.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/device_list.h"

// Result codes (0 success).
enum : int {
    plat_kWaveOK = 0,
    plat_kWaveError = 1,          // the device or backend failed
    plat_kWaveBadDevice = 2,      // no device with that index
    plat_kWaveNoDriver = 6,       // the backend cannot run here
    plat_kWaveBadFormat = 32,     // the device cannot take this format
    plat_kWaveStillPlaying = 33,  // buffers are still queued
};

struct plat_WaveFormat {
    uint32_t rate;
    uint16_t channels;
    uint16_t bits;
};

struct plat_WaveBuffer {
    uint8_t* data;        // the caller's bytes
    uint32_t length;      // input: room to fill; output: bytes to play
    uint32_t recorded;    // input: bytes filled when handed back
    void* user;           // the caller's word
    plat_WaveBuffer* next;  // the device's link while it holds the buffer
};

// Called on the device thread (or the thread that resets) for each buffer handed back.
using plat_WaveCallback = void (*)(void* arg, plat_WaveBuffer* buffer);

struct plat_WaveIn;
struct plat_WaveOut;

// Backend choices; an empty choice returns the direction to the profile's.
void plat_Wave_UseInput(const std::string& choice);
void plat_Wave_UseOutput(const std::string& choice);
// The backend in force for each direction.
std::string plat_Wave_InputChoice();
std::string plat_Wave_OutputChoice();

// The devices of the backend in force.
int plat_WaveIn_Count();
int plat_WaveOut_Count();
std::string plat_WaveIn_Name(int index);
std::string plat_WaveOut_Name(int index);

// Every device a user can pick for a direction, whatever the backend in force: the machine's
// sound devices (those without a name left out), then no sound, then the WAV file in force if
// there is one. The default device of the backend in force is marked.
std::vector<plat_DeviceEntry> plat_Wave_Devices(bool input);
// Makes a backend the direction's choice from now on: kept in the profile, and in place of a
// choice the command line made.
void plat_Wave_Choose(bool input, const std::string& choice);

// index -1: the default device.
int plat_WaveIn_Open(plat_WaveIn** device, int index, const plat_WaveFormat& format, plat_WaveCallback callback,
                     void* arg);
int plat_WaveIn_AddBuffer(plat_WaveIn* device, plat_WaveBuffer* buffer);
int plat_WaveIn_Start(plat_WaveIn* device);
// Pauses filling; buffers stay queued.
int plat_WaveIn_Stop(plat_WaveIn* device);
// Stops and hands back every queued buffer, with the bytes filled so far.
int plat_WaveIn_Reset(plat_WaveIn* device);
// Answers plat_kWaveStillPlaying while buffers are queued; otherwise the device is gone and no
// callback runs any more.
int plat_WaveIn_Close(plat_WaveIn* device);

int plat_WaveOut_Open(plat_WaveOut** device, int index, const plat_WaveFormat& format, plat_WaveCallback callback,
                      void* arg);
// Queues a buffer behind those already playing.
int plat_WaveOut_Write(plat_WaveOut* device, plat_WaveBuffer* buffer);
// Stops playing and hands back every queued buffer.
int plat_WaveOut_Reset(plat_WaveOut* device);
// Samples played since the device was opened.
uint64_t plat_WaveOut_Position(plat_WaveOut* device);
// As for input.
int plat_WaveOut_Close(plat_WaveOut* device);
