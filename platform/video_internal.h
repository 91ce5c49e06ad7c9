// Shared by the video capture backends.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/video_driver.h"

// One driver of a backend's list.
struct plat_VideoSource {
    virtual ~plat_VideoSource() = default;
    virtual std::string Name() = 0;
    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual plat_VideoCaps Caps() = 0;
    virtual plat_VideoFormat Format() = 0;
    virtual bool SetFormat(const plat_VideoFormat& format) = 0;
    virtual std::vector<plat_VideoFormat> Formats() = 0;
    // Delivers through plat_Video_Deliver now (Done), later (Pending), or not at all (Failed).
    virtual plat_VideoGrab Grab() = 0;
};
using plat_VideoSourceList = std::vector<std::unique_ptr<plat_VideoSource>>;

// The backends' lists (at most ten each). The file backend takes "PATH" (a Y4M file) or
// "PATH@WIDTHxHEIGHT" (raw 24-bit frames).
plat_VideoSourceList plat_Video_V4L2Sources();
plat_VideoSourceList plat_Video_FileSources(const std::string& source);

// Hands a grabbed frame (or none: data null) to the frame callback and ends the grab; loop thread only.
void plat_Video_Deliver(const uint8_t* data, uint32_t bytes);
// Limited-range (studio swing) colour conversion to blue-green-red, and the 0..255 clamp.
void plat_Video_YUVToBGR(int y, int u, int v, uint8_t* bgr);
uint8_t plat_Video_Clip(int v);
// The format with imageSize filled in for an uncompressed format.
plat_VideoFormat plat_Video_Complete(plat_VideoFormat format);

// A camera buffer of bytes (its real length) in the V4L2 pixel format and row stride, as the frame
// handed over: MJPEG as it is, YUYV without row padding, 24-bit turned bottom row first. Answers
// the bytes written to out, 0 when the buffer is shorter than the format needs or is no frame.
uint32_t plat_V4L2_TakeFrame(uint32_t pixelFormat, int32_t width, int32_t height, uint32_t bytesPerLine,
                             const uint8_t* data, uint32_t bytes, uint8_t* out, uint32_t capacity);
