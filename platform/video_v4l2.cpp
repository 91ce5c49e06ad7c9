// Cameras through V4L2.
#include "platform/log_sink.h"
#include "platform/video_internal.h"

plat_VideoSourceList plat_Video_V4L2Sources() {
    plat_LogSink_Write("!Camera capture is not built yet: no camera driver");
    return {};
}
