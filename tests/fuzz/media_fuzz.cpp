// Runs of media datagrams (and announcements) from a partner in a call: packet lists, group
// checks, local delivery and the session's audio header, captions and video hand-over.
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Start();
    fuzz::Sequence(data, size, {av_RFP_kClassMedia, av_RFP_kClassSAA});
    fuzz::Done();
    return 0;
}
