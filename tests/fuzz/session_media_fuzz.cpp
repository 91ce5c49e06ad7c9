// A media packet as the packet path hands it to the session for the partner: audio header
// (public and private), captions and the other media subtypes.
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Start();
    cP* partner = av_CC_Head ? av_CC_Head->CC_Participant : nullptr;
    av_Net_Delivery* d = av_Net_Delivery_Take();
    if (!d) return 0;
    // An exact-size copy, so that a read past the packet is caught.
    std::vector<uint8_t> packet(data, data + (size < av_RFP_kMaxDatagram ? size : av_RFP_kMaxDatagram));
    if (packet.size() >= 2) av_Put16(packet.data(), av_RFP_Header_Word(av_RFP_kClassMedia, packet.size() / 4));
    d->datagram = nullptr;
    d->packet = packet.data();
    d->length = static_cast<uint16_t>(packet.size());
    d->participant = partner;
    d->arrivalTick = av_Tick_Now();
    d->completesGroup = 1;
    av_Session_OnAudioPacket(d);
    av_Session_ReceiveTick();
    fuzz::Done();
    return 0;
}
