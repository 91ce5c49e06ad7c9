// Cameras through V4L2.
#include "platform/video_internal.h"

plat_VideoSourceList plat_Video_V4L2Sources() { return {}; }
