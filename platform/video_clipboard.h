// The picture on the system clipboard, as a packed bitmap: a 40-byte header, the colour table and
// the pixels (bottom row first, rows padded to 4 bytes), at the depth the picture has (1, 4 or 8
// bits with a palette, 24 bits, or 32 bits for pictures with transparency).
#pragma once
#include <cstdint>
#include <vector>

enum class plat_ClipboardPicture {
    Ok,
    None,        // no picture on the clipboard (or no clipboard: no graphical application)
    Unreadable,  // a picture is offered but cannot be read
};
plat_ClipboardPicture plat_Clipboard_GetPicture(std::vector<uint8_t>* picture);
