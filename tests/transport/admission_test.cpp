#include <gtest/gtest.h>

#include "calls/connection.h"
#include "platform/host.h"
#include "tests/support/harness.h"
#include "tests/support/transport_fixture.h"
#include "transport/datagram.h"
#include "transport/port.h"

namespace {

// Requests are admitted from neighbours this copy is in a call with, at exactly the address and
// routing port of that call; a call being set up that has not been accepted, or one that ended,
// admits nothing, and neither does another port of the partner's host. (Requests this copy makes
// itself come through the local entry point and are not asked about.)
class Admission : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Test_OpenPortOnLoopback());
        av_CC_Initialize();
    }
    void TearDown() override {
        for (CC* cc : calls_) av_CC_Free(cc);
        av_CC_Shutdown();
        av_RFP_Port_Close();
    }
    bool AllThree(uint32_t ip, uint16_t port = av_RFP_PortNet()) {
        const bool source = av_RFP_AcceptSource(ip, av_RFP_StreamNet());
        EXPECT_EQ(av_RFP_AcceptRequest(ip, port), source);
        EXPECT_EQ(av_RFP_AcceptSession(ip, port), source);
        return source;
    }
    std::vector<CC*> calls_;
};

TEST_F(Admission, OnlyNeighboursInACallAtTheirRoutingPort) {
    const uint32_t peer = Test_IP("127.0.0.2");
    EXPECT_TRUE(av_RFP_AcceptSource(av_Net_LocalIP, av_RFP_StreamNet()));
    EXPECT_TRUE(av_RFP_AcceptSession(av_Net_LocalIP, av_RFP_StreamNet()));
    EXPECT_FALSE(AllThree(peer));
    CC* cc = av_CC_New(peer, av_RFP_StreamNet());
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
    cc->CC_State = av_CC_kConnected;
    EXPECT_FALSE(av_RFP_AcceptRequest(peer, plat_Net_HostToNet16(40000)));
    EXPECT_FALSE(av_RFP_AcceptSession(peer, plat_Net_HostToNet16(40000)));
    EXPECT_FALSE(av_RFP_AcceptRequest(av_Net_LocalIP, av_RFP_PortNet()));
    EXPECT_FALSE(AllThree(0));
}

}  // namespace
