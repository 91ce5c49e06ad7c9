#include <gtest/gtest.h>

#include "calls/connection.h"
#include "platform/host.h"
#include "tests/support/harness.h"
#include "tests/support/transport_fixture.h"
#include "transport/datagram.h"
#include "transport/port.h"

namespace {

// Requests are admitted from this copy itself and from neighbours it is in a call with; a call
// being set up that has not been accepted, or one that ended, admits nothing.
class Admission : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Test_OpenPortOnLoopback());
        av_CC_Initialize();
    }
    void TearDown() override {
        for (CC* cc : calls_) av_CC_Free(cc);
        av_RFP_Port_Close();
    }
    bool AllThree(uint32_t ip) {
        const bool source = av_RFP_AcceptSource(ip, plat_Net_HostToNet16(5001));
        EXPECT_EQ(av_RFP_AcceptRequest(ip), source);
        EXPECT_EQ(av_RFP_AcceptSession(ip), source);
        return source;
    }
    std::vector<CC*> calls_;
};

TEST_F(Admission, OnlyLocalAndNeighboursInACall) {
    const uint32_t peer = Test_IP("127.0.0.2");
    EXPECT_TRUE(AllThree(av_Net_LocalIP));
    EXPECT_FALSE(AllThree(peer));
    CC* cc = av_CC_New(peer, plat_Net_HostToNet16(av_RFP_kStreamId));
    ASSERT_NE(cc, nullptr);
    calls_.push_back(cc);
    struct Step {
        int16_t state;
        bool admitted;
    };
    for (Step s : {Step{av_CC_kSentOpen, false}, Step{av_CC_kIncoming, false}, Step{av_CC_kSentAccept, true},
                   Step{av_CC_kConnected, true}, Step{av_CC_kClosing, false}, Step{av_CC_kDead, false}}) {
        SCOPED_TRACE(s.state);
        cc->CC_State = s.state;
        EXPECT_EQ(AllThree(peer), s.admitted);
    }
    EXPECT_FALSE(AllThree(0));
}

}  // namespace
