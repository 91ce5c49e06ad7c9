// Video capture: drives the connected capture driver (platform/video_driver.h) and turns each
// grabbed frame into the two working pictures the encoder reads: the grey one (160x120, 4-bit)
// and the colour one (160x120, RGB555). Of a larger format only the top-left 160x120 is used.
// Everything here runs on the user-interface thread.
#pragma once
#include <cstdint>

struct av_VI_Frame;

// Start-up (builds the tables and pictures, connects the driver stored as "capindex", or searches
// the first ten) and shutdown (waits for a grab in progress, disconnects, frees the pictures).
void av_VI_Capture_Initialize();
void av_VI_Capture_Shutdown();

// Connects the current driver (or searches drivers 0..9 when none is stored) and sets capture up
// for its format; also the reconnect after a change of colour, driver or format. colourWanted:
// the frame manager's wish for colour; capture is in colour when the driver delivers 16 bits or
// more and colour is wanted.
void av_VI_Capture_Connect(bool colourWanted);
// Disconnects the driver when connected and frees the decompressor and scratch buffer.
void av_VI_Capture_Disconnect();

// Grabs one frame into the working picture. The frame may arrive later (a camera whose next frame
// is not in yet): until then a grab is in progress (av_VI_Capture_IsIdle is false).
void av_VI_Capture_Grab();
bool av_VI_Capture_IsIdle();
// A grab the driver leaves pending for a few frame periods (a camera that stopped delivering) is
// given up when IsIdle is asked: logged once and the working picture labelled "No picture", until a
// later grab gets a frame again. Whether that is the state now.
bool av_VI_Capture_IsStalled();
// The driver's frame callback: data as the driver delivers it (bottom row first), bytes its real
// length. Decompresses a compressed format; a frame too short for the format, or one that fails to
// decompress, is dropped and the raw picture keeps its previous contents.
void av_VI_Capture_OnFrame(const uint8_t* data, uint32_t bytes);
// Converts the raw picture into the working picture in use (colour or grey).
void av_VI_Capture_Convert();

// Whether a driver is connected, capture is running, and the working picture in use is the colour one.
bool av_VI_Capture_IsConnected();
bool av_VI_Capture_IsRunning();
bool av_VI_Capture_IsColour();

// The working pictures the encoder reads.
av_VI_Frame* av_VI_Capture_GreyPicture();
av_VI_Frame* av_VI_Capture_ColourPicture();

// Settings and dialogs.
void av_VI_Capture_SetFrameRate(int fps);
int av_VI_Capture_GetFrameRate();
// What happens while the program is in the background: 0 capture, 1 pause, 2 disable.
int av_VI_Capture_GetOption();
void av_VI_Capture_SetOption(int mode);
// The driver's capability record (44 bytes: device index, then the flags overlay, source dialog,
// format dialog, display dialog, initialised, supplies palettes, then four reserved words).
struct av_VI_CaptureCaps {
    uint32_t deviceIndex;
    uint32_t hasOverlay;
    uint32_t hasSourceDialog;
    uint32_t hasFormatDialog;
    uint32_t hasDisplayDialog;
    uint32_t captureInitialized;
    uint32_t suppliesPalettes;
    uint32_t reserved[4];
};
static_assert(sizeof(av_VI_CaptureCaps) == 44);
void av_VI_Capture_GetCaps(av_VI_CaptureCaps* out);
// Reconnects in colour or grey, tells the encoder the resulting state, and leaves the pause as the
// user had it.
void av_VI_Capture_SetColour(bool wanted);
// Connects driver index (0..9); on failure says "Unable to connect" and goes back to the previous one.
void av_VI_Capture_SelectDriver(int index);
// The driver's format, source and display dialogs.
void av_VI_Capture_FormatDialog();
void av_VI_Capture_SourceDialog();
void av_VI_Capture_DisplayDialog();
// The decompressor's own configuration: the connect step never keeps a codec index, so it has no effect.
void av_VI_Capture_ConfigureCodec();

// Pause and resume (only while a driver is connected): pausing sets the frame rate to 2 and labels
// the picture "Paused"; resuming restores the rate.
void av_VI_Capture_TogglePause();
void av_VI_Capture_Pause();
bool av_VI_Capture_IsPaused();
// Draws a label into the working picture in use (bottom-right corner).
void av_VI_Capture_Label(const char* text);

// A still picture in place of live video, only while paused: a packed bitmap (40-byte header,
// colour table, pixels) as the clipboard gives it, of any size, depth and row order. Its top-left
// 160x120 becomes the working picture, labelled "Still". False (with a log line) when the picture
// is refused: not paused, malformed, or a kind of bitmap not handled.
bool av_VI_Capture_Still(const uint8_t* picture, uint32_t bytes);
// The local window's "Paste Image From Clipboard": the still from the system clipboard, with the
// messages a user sees when that is not possible.
void av_VI_Capture_PasteFromClipboard();
