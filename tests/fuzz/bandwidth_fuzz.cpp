// Runs of bandwidth probes and reports (with valid first words) from a partner in a call: the
// probing and rate-control receive paths.
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Start();
    fuzz::Sequence(data, size, {av_RFP_kClassBWM, av_RFP_kClassBWR});
    fuzz::Done();
    return 0;
}
