// Transport entry points whose modules are not written yet. Each body does nothing; the change
// that writes a module deletes its bodies here.
#include "transport/bandwidth.h"
#include "transport/buckets.h"
#include "transport/glue.h"
#include "transport/port.h"

void av_RFP_Deferred_Process() {}
void av_RFP_Timer_Tick() {}
void av_BW_Bucket_Refill() {}
void av_BW_Tick() {}
void av_UI_Record_Status() {}
void av_UI_LocalVideo_DrawLevel() {}
