// Any datagram at the routing port, from a partner in a call: the common header, the dispatcher
// and every class's receive path behind it.
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Start();
    fuzz::Arrive(data, size);
    fuzz::Done();
    return 0;
}
