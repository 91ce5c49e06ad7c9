// Runs of connection-control messages from the partner: each piece is a message type (first two
// bytes) and its option records, behind a well-formed header, so that every state and option
// reader is reached.
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Start();
    for (auto [p, n] : fuzz::Split(data, size)) {
        if (n < 2) continue;
        fuzz::Arrive(fuzz::Control(av_Get16(p), std::vector<uint8_t>(p + 2, p + n)));
    }
    fuzz::Done();
    return 0;
}
