// Video capture drivers: a list of up to ten (indexes 0..9) with their names, one of them connected
// at a time, its capture format, one frame grabbed on request and handed to the frame callback on
// the user-interface thread, and the driver's own dialogs.
//
// Frames are handed over as bitmap pixels: bottom row first, each row padded to 4 bytes, at the
// format's bit count (4 and 8 bits are palette indexes, 16 RGB555, 24 blue-green-red, 32 with a
// fourth unused byte); a compressed format (compression not 0) hands over the driver's own bytes,
// which a decompressor (platform/video_decompress.h) turns into such pixels.
//
// Backends, chosen by plat_Video_Use or else the profile's text "Video"/"CaptureSource":
//   "v4l2"           the machine's cameras (default): the first ten capture devices;
//   "synthetic"      one driver, a moving test picture at any size of at least 16x16 and the bit
//                    counts 4, 8, 16, 24 and 32 (plat_Video_SyntheticFrame gives frame n);
//   "file:PATH"      one driver, the frames of a Y4M file, or of a raw file of 24-bit top-down
//                    red-green-blue frames named as "file:PATH@WIDTHxHEIGHT", looping at the end;
//   "none"           no driver at all.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr uint32_t plat_VideoFourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t plat_kVideoMJPG = plat_VideoFourCC('M', 'J', 'P', 'G');
constexpr uint32_t plat_kVideoYUYV = plat_VideoFourCC('Y', 'U', 'Y', 'V');

struct plat_VideoFormat {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;  // 0: uncompressed bitmap pixels; else a four-character code
    uint32_t imageSize = 0;    // bytes of one uncompressed frame, the most a compressed one may take
};
// Bytes of one row of uncompressed bitmap pixels (padded to 4) and of a whole picture.
uint32_t plat_Video_RowBytes(int32_t width, int bitCount);
uint32_t plat_Video_ImageBytes(int32_t width, int32_t height, int bitCount);

struct plat_VideoCaps {
    uint32_t deviceIndex;
    bool hasOverlay, hasSourceDialog, hasFormatDialog, hasDisplayDialog, initialized, suppliesPalettes;
};

// Backend choice; empty returns to the profile's.
void plat_Video_Use(const std::string& choice);
std::string plat_Video_Choice();

// The driver at index (0..9): false when there is none.
bool plat_Video_DriverName(int index, std::string* name);
// One driver is connected at a time; connecting another disconnects the first.
bool plat_Video_Connect(int index);
void plat_Video_Disconnect();
bool plat_Video_IsConnected();
bool plat_Video_GetCaps(plat_VideoCaps* caps);
bool plat_Video_GetFormat(plat_VideoFormat* format);
// False when the driver cannot take the format (it keeps its own).
bool plat_Video_SetFormat(const plat_VideoFormat& format);
// Every format the driver offers, for its format dialog.
std::vector<plat_VideoFormat> plat_Video_Formats();

// Called on the user-interface thread with each grabbed frame: its bytes and their real count.
using plat_VideoFrameCallback = void (*)(const uint8_t* data, uint32_t bytes);
// Called once a grab is over, frame or not.
using plat_VideoGrabDone = void (*)();
void plat_Video_SetCallbacks(plat_VideoFrameCallback frame, plat_VideoGrabDone done);
enum class plat_VideoGrab {
    Done,     // the callbacks have run before the call returned
    Pending,  // they run later on the user-interface thread (the camera's next frame is not in yet)
    Failed,   // no driver, or it cannot deliver; no callback runs
};
plat_VideoGrab plat_Video_Grab();

// The driver's dialogs, through a handler the windowed program installs (tests script it). The
// format dialog answers true with the chosen format in *format; source and display answer whether
// they ran.
enum class plat_VideoDialog { Format, Source, Display };
using plat_VideoDialogHandler = bool (*)(plat_VideoDialog kind, const std::vector<plat_VideoFormat>& offered,
                                         plat_VideoFormat* format);
void plat_Video_SetDialogHandler(plat_VideoDialogHandler handler);
plat_VideoDialogHandler plat_Video_DialogHandler();
bool plat_Video_FormatDialog(plat_VideoFormat* format);
bool plat_Video_SourceDialog();
bool plat_Video_DisplayDialog();

// Frame n of the synthetic driver in the format (uncompressed): a picture that moves with n.
// Answers the bytes written (0 when out is too small or the format is not one it makes).
uint32_t plat_Video_SyntheticFrame(uint32_t n, const plat_VideoFormat& format, uint8_t* out, uint32_t capacity);
// The synthetic picture's colour at (x, y) of frame n, top row first, 8 bits a component.
void plat_Video_SyntheticPixel(uint32_t n, int x, int y, uint8_t rgb[3]);

// Tests: a driver list of their own in place of the backend's.
struct plat_VideoTestDriver {
    std::string name;
    plat_VideoFormat format;            // at connect
    bool refuseConnect = false;
    std::vector<plat_VideoFormat> offered;  // what SetFormat accepts (empty: any uncompressed format)
    // Fills frame n in the current format into out; answers the byte count (0: no frame).
    std::function<uint32_t(uint32_t n, const plat_VideoFormat& format, std::vector<uint8_t>& out)> frame;
};
void plat_Video_UseTestDrivers(std::vector<plat_VideoTestDriver> drivers);
// Tests: a synthetic or test driver that stops delivering, as a stalled camera does: while set, its
// grabs stay pending; lifting it hands a pending grab its frame at once.
void plat_Video_TestStall(bool stalled);
