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

// The backends' lists (at most ten each).
plat_VideoSourceList plat_Video_V4L2Sources();
plat_VideoSourceList plat_Video_FileSources(const std::string& spec);

// Hands a grabbed frame (or none: data null) to the frame callback and ends the grab; loop thread only.
void plat_Video_Deliver(const uint8_t* data, uint32_t bytes);
// Limited-range (studio swing) colour conversion to blue-green-red, and the 0..255 clamp.
void plat_Video_YUVToBGR(int y, int u, int v, uint8_t* bgr);
uint8_t plat_Video_Clip(int v);
// The format with imageSize filled in for an uncompressed format.
plat_VideoFormat plat_Video_Complete(plat_VideoFormat format);
