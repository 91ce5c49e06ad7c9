// Runs of announcements, requests, route cancellations and errors (with valid first words) from a
// partner in a call: the routing control handlers, the routing database and the session's reading
// of announcements, requests, errors and cancellations addressed to it.
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Start();
    fuzz::Sequence(data, size, {av_RFP_kClassSAA, av_RFP_kClassREQ, av_RFP_kClassRCA, av_RFP_kClassERR});
    fuzz::Done();
    return 0;
}
