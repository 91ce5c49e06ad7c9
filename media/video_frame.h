// Frame bitmap buffers: pixels with a ready-made bitmap header and colour table, so a picture can
// be drawn, copied or saved as a .bmp without conversion. Pixels are top row first; the header
// says bottom-up, so whoever hands the pixels out reverses the rows first.
#pragma once
#include <cstdint>

struct av_VI_Frame {
    uint8_t* bits;       // the pixels shown (normally the own pixels)
    uint16_t rowBytes;   // width x depth / 8
    int16_t height;
    int16_t width;
    int16_t depth;       // 4 grey (0 white .. 15 black, left pixel in the high nibble), 16 RGB555
    int32_t rect[4];     // 0, 0, width, height
    uint8_t* bitmapInfo;  // owned: 40-byte header and the colour table
    uint8_t* ownPixels;
    uint32_t imageSize;
    uint32_t headerSize;
    uint32_t colourEntries;
};

// Clears the record and sets its sizes; unless a size is 0, makes header, colour table and
// pixels. Callers test bits for success.
void av_VI_Frame_Create(av_VI_Frame* f, int height, int width, int depth);
// A new record with its own copy of the pixels, sharing the header (none when out of memory).
av_VI_Frame* av_VI_Frame_Clone(const av_VI_Frame* f);
void av_VI_Frame_Dispose(av_VI_Frame* f);
// Frees a clone (its header belongs to the frame it was made from).
void av_VI_Frame_DeleteClone(av_VI_Frame* f);
void av_VI_Frame_SetSize(av_VI_Frame* f, int height, int width);
void av_VI_Frame_FlipRows(av_VI_Frame* f);
void av_VI_Frame_FillRGB(av_VI_Frame* f, int r, int g, int b);
void av_VI_Frame_FillGrey(av_VI_Frame* f, uint32_t pattern);
// In-place 160x120 <-> 80x60 changes; the row stride stays that of 160 pixels.
void av_VI_Frame_Shrink(av_VI_Frame* f);
void av_VI_Frame_Enlarge(av_VI_Frame* f);
// Size of the .bmp image of the frame, and the image itself (bottom row first) into out.
uint32_t av_VI_Frame_BMPSize(const av_VI_Frame* f);
bool av_VI_Frame_BuildBMP(const av_VI_Frame* f, uint8_t* out, uint32_t capacity);
// Writes the .bmp file; false when the frame is empty or the file cannot be written.
bool av_VI_Frame_WriteBMP(const av_VI_Frame* f, const char* path);
