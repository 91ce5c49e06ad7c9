// Labels drawn into capture pictures ("Paused", "Still"): the text in a bold 12-pixel sans-serif
// face, black on an opaque white box, its bottom-right corner at the picture's bottom-right pixel.
#pragma once
#include <cstdint>

// What each pixel of the mask becomes.
enum : uint8_t { plat_kLabelNone = 0, plat_kLabelBackground = 1, plat_kLabelInk = 2 };

// Fills mask (width x height bytes, top row first). Without a graphical application (the headless
// peer) the text is drawn from a small built-in face. False when there is nothing to draw.
bool plat_Video_DrawLabel(const char* text, int width, int height, uint8_t* mask);
