// Runs of acknowledged-data packets, NAKs and the announcements that open the data channel's
// streams, from a partner in a call: placing, asking for gaps, in-order delivery to the session.
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Start();
    fuzz::Sequence(data, size, {av_RFP_kClassADT, av_RFP_kClassNAK, av_RFP_kClassSAA});
    fuzz::Done();
    return 0;
}
