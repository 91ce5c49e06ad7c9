// A video packet as the session hands it to the frame manager for the partner: the first two
// bytes choose the subtype field (layer and pad), the rest is the packet with its media header.
#include "media/frame_manager.h"
#include "media/video_packets.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Start();
    cP* partner = av_CC_Head ? av_CC_Head->CC_Participant : nullptr;
    if (!partner || size < 2) return 0;
    static bool ready = false;
    if (!ready) {
        av_VI_Initialize();
        ready = true;
    }
    if (!partner->cP_Decoder) partner->cP_Decoder = av_VI_Decoder_New(partner);
    if (!partner->cP_Decoder) return 0;
    partner->cP_RecvVideo = 1;
    partner->cP_WantColour = data[0] & 1;
    partner->cP_WantHighGrey = (data[0] >> 1) & 1;
    partner->cP_WantLossless = (data[0] >> 2) & 1;
    partner->cP_WantHighColour = (data[0] >> 3) & 1;
    const uint16_t subtype = static_cast<uint16_t>((data[1] & 0x7C) | (data[1] >> 7) | ((data[0] >> 4) & 2));
    // An exact-size copy, so that a read past the packet is caught.
    std::vector<uint8_t> packet(data + 2, data + (size - 2 < av_RFP_kMaxDatagram ? size : av_RFP_kMaxDatagram + 2));
    av_Net_Delivery d{};
    d.packet = packet.data();
    d.length = static_cast<uint16_t>(packet.size());
    d.participant = partner;
    d.arrivalTick = av_Tick_Now();
    d.completesGroup = 1;
    av_VI_Receive_Depacketize(&d, subtype);
    fuzz::Done();
    return 0;
}
