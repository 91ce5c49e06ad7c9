// Shared by the wave audio backends.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/wave_audio.h"

// A FIFO of buffers through their next links; the owner guards it.
struct plat_WaveList {
    plat_WaveBuffer* first = nullptr;
    plat_WaveBuffer* last = nullptr;
    void Push(plat_WaveBuffer* b) {
        b->next = nullptr;
        if (last)
            last->next = b;
        else
            first = b;
        last = b;
    }
    plat_WaveBuffer* Pop() {
        plat_WaveBuffer* b = first;
        if (b) {
            first = b->next;
            if (!first) last = nullptr;
            b->next = nullptr;
        }
        return b;
    }
    plat_WaveBuffer* TakeAll() {
        plat_WaveBuffer* b = first;
        first = last = nullptr;
        return b;
    }
};

// Hands each buffer of a chain back through the callback.
void plat_Wave_HandBack(plat_WaveBuffer* chain, plat_WaveCallback callback, void* arg);

struct plat_WaveIn {
    plat_WaveCallback callback = nullptr;
    void* arg = nullptr;
    virtual ~plat_WaveIn() = default;
    virtual int AddBuffer(plat_WaveBuffer* b) = 0;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual int Reset() = 0;
    virtual bool Pending() = 0;
};

struct plat_WaveOut {
    plat_WaveCallback callback = nullptr;
    void* arg = nullptr;
    virtual ~plat_WaveOut() = default;
    virtual int Write(plat_WaveBuffer* b) = 0;
    virtual int Reset() = 0;
    virtual uint64_t Position() = 0;
    virtual bool Pending() = 0;
};

// Real-time stand-ins: samples to deliver (none: silence), a file to write (empty: discard).
plat_WaveIn* plat_Wave_OpenPacedIn(std::vector<int16_t> samples, uint32_t rate);
plat_WaveOut* plat_Wave_OpenPacedOut(const std::string& path, uint32_t rate, int* result);

// The machine's devices through PortAudio.
int plat_Wave_PortAudioCount(bool input);
std::string plat_Wave_PortAudioName(bool input, int index);
// Every device's name in index order (empty when it has none), and the default device's index (-1: none).
std::vector<std::string> plat_Wave_PortAudioNames(bool input, int* defaultIndex);
plat_WaveIn* plat_Wave_OpenPortAudioIn(int index, const plat_WaveFormat& format, int* result);
plat_WaveOut* plat_Wave_OpenPortAudioOut(int index, const plat_WaveFormat& format, int* result);
