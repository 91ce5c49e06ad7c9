// WAV files: the RIFF layout of 16-bit PCM sound, read from memory with every chunk bounded by the
// bytes really there, and written with sizes that are kept right while the file grows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct plat_WavInfo {
    uint16_t format = 0;      // 1: PCM
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    const uint8_t* data = nullptr;  // first sample byte, inside the parsed bytes
    uint32_t dataBytes = 0;         // whole frames only
};

// Finds the format and data chunks. Answers false (and fills nothing useful) for anything that is
// not a RIFF/WAVE file with both chunks; a data chunk whose stated size runs past the end is cut to
// the bytes present, as a file whose writer stopped early would be.
bool plat_Wav_Parse(const uint8_t* bytes, size_t size, plat_WavInfo* info);

// Reads a whole file of at most maxBytes; false when missing, unreadable or larger.
bool plat_File_ReadAll(const std::string& path, size_t maxBytes, std::vector<uint8_t>* out);

// Reads a file of 8000 Hz mono 16-bit PCM into samples; false with a reason for anything else.
bool plat_Wav_Load8k(const std::string& path, std::vector<int16_t>* samples, std::string* why);

// A WAV file being written: 16-bit PCM of the given rate and channels.
struct plat_WavWriter {
    std::FILE* file = nullptr;
    uint32_t dataBytes = 0;
};
bool plat_WavWriter_Open(plat_WavWriter* w, const std::string& path, uint32_t rate, uint16_t channels);
// Appends samples (host order) and brings the header's sizes up to date.
bool plat_WavWriter_Append(plat_WavWriter* w, const int16_t* samples, uint32_t count);
// Appends count zero samples.
bool plat_WavWriter_AppendSilence(plat_WavWriter* w, uint32_t count);
void plat_WavWriter_Close(plat_WavWriter* w);
