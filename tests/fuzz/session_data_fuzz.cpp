// A message the data channel delivered in order from the partner: chat lines (public and
// private), icon chunks and error packets.
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Start();
    cP* partner = av_CC_Head ? av_CC_Head->CC_Participant : nullptr;
    // An exact-size copy, so that a read past the message is caught.
    std::vector<uint8_t> message(data, data + (size < av_RFP_kMaxDatagram ? size : av_RFP_kMaxDatagram));
    av_Session_OnDataMessage(message.data(), static_cast<uint16_t>(message.size()), partner);
    fuzz::Done();
    return 0;
}
