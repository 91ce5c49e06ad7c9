// Runs of bandwidth probes and reports from a partner in a call that this node also sends to: the
// probe answers, the receive records they make and delete, and the estimator behind the reports.
// A report whose byte 2 is odd is made to echo a recent probe of ours, so that the fuzzer gets
// past the echo checks into the estimator.
#include "tests/fuzz/fuzz_support.h"
#include "transport/routing_db.h"

namespace {

dbND* Partner() {
    static dbND* partner = av_RFP_dbND_Acquire(fuzz::kPartner, av_RFP_PortNet());
    return partner;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Start();
    dbND* nd = Partner();
    std::vector<uint8_t> bytes;
    for (auto [p, n] : fuzz::Split(data, size)) {
        bytes.assign(p, p + n);
        if (bytes.size() >= 2) {
            const bool report = av_RFP_Header_Class(bytes.data()) & 1;
            av_Put16(bytes.data(), av_RFP_Header_Word(report ? av_RFP_kClassBWR : av_RFP_kClassBWM,
                                                      static_cast<uint16_t>(bytes.size() / 4)));
            if (report && nd && bytes.size() >= 12 && (bytes[2] & 1)) {
                av_Put32(bytes.data() + 4, static_cast<uint32_t>(nd->bw.lastProbe) - av_Get32(bytes.data() + 4) % 256);
                av_Put32(bytes.data() + 8, nd->bw.bytesSent - av_Get32(bytes.data() + 8) % 65536);
            }
        }
        fuzz::Arrive(bytes);
        av_BW_Tick();
    }
    fuzz::Done();
    return 0;
}
