#include "transport/bandwidth.h"

#include "transport/buckets.h"
#include "transport/tick.h"

namespace {
// Ticks wrap: "never" is the farthest tick ahead, computed without signed overflow.
int32_t Never(int32_t now) { return static_cast<int32_t>(static_cast<uint32_t>(now) + 0x7FFFFFFFu); }
}  // namespace

void av_BW_Neighbour_Init(av_BW_Neighbour* state, uint32_t rate) {
    if (!state) return;
    const int32_t now = av_Tick_Now();
    if (rate == 0) rate = av_BW_kDefaultRate;
    // The bucket is taken out of the refill list before the record is cleared.
    av_BW_Bucket_Remove(&state->bucket);
    *state = av_BW_Neighbour{};
    state->rate = rate;
    state->rateK = static_cast<uint16_t>(rate / 1024);
    state->probeInterval = 500;
    state->reportTimeout = 150;
    state->padding = 0;
    state->triggerSize = 0xFFFFFFFFu;  // no data trigger until the first report
    state->triggerPoint = 0xFFFFFFFFu;
    state->nextTrigger = static_cast<int32_t>(static_cast<uint32_t>(now) + uint32_t(state->probeInterval));
    state->reportDeadline = Never(now);
    state->repeats = 4;
    av_BW_Bucket_Add(&state->bucket, rate, av_BW_kNeighbourDepthMs, true);
}
