// Video files for the file-fed capture driver: Y4M (8-bit 4:2:0, 4:2:2, 4:4:4 and mono) and raw
// 24-bit red-green-blue frames, top row first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

enum class plat_Y4MChroma { C420, C422, C444, Mono };

struct plat_VideoFile {
    int32_t width = 0;
    int32_t height = 0;
    bool raw = false;
    plat_Y4MChroma chroma = plat_Y4MChroma::C420;
    bool fullRange = false;
    std::vector<size_t> frames;  // offset of each frame's pixels
    size_t frameBytes = 0;
};

// Reads a Y4M stream's header and finds its frames; false (with a log line) when it is not one
// this reads. A frame cut short at the end is left out.
bool plat_Y4M_Parse(const uint8_t* data, size_t size, plat_VideoFile* file);
// Raw frames of the given size; false when not even one frame is there.
bool plat_RawVideo_Parse(size_t size, int32_t width, int32_t height, plat_VideoFile* file);
// Frame index as uncompressed 24-bit bitmap pixels (bottom row first, rows padded to 4) into out,
// which holds plat_Video_ImageBytes(width, height, 24) bytes.
void plat_VideoFile_Frame(const plat_VideoFile& file, const uint8_t* data, size_t index, uint8_t* out);
