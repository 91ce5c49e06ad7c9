#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "calls/connection.h"
#include "calls/participants.h"
#include "calls/session.h"
#include "platform/host.h"
#include "tests/null_ui/null_ui.h"
#include "tests/support/harness.h"
#include "transport/datagram.h"
#include "transport/port.h"
#include "transport/queue.h"
#include "transport/tick.h"

namespace {

// Connection-control deliveries wait on the session receive queue until the drain hands them on;
// media deliveries never wait there until the media path takes them.
class SessionQueue : public ::testing::Test {
protected:
    void SetUp() override {
        Test_InitLoop();
        NullUi_Reset();
        NullUi_State().localIP = Test_IP("127.0.0.1");
        clock_.Set(5000000);
        av_Net_Init();
        av_CP_PoolInitialize();
        av_CC_Initialize();
        av_Session_InitQueues();
        peer_ = Test_IP("127.0.0.2");
        freeDeliveries_ = av_Queue_CountItems(&av_Net_DeliveryPool);
    }
    void TearDown() override {
        av_Session_TossStale(0);
        av_CC_Shutdown();
        av_CP_PoolShutdown();
        av_Net_Shutdown();
        NullUi_Reset();
    }
    // A datagram from the peer's routing port carrying a class-10 message of the given type
    // (or a packet of another class), handed to the session layer as the port would.
    av_Net_Datagram* Arrive(uint16_t type, uint8_t cls = 10, uint16_t marker = 1, int32_t age = 0) {
        auto* d = new av_Net_Datagram;
        datagrams_.push_back(d);
        std::memset(d->area, 0, 20);
        d->data = d->area;
        d->length = 20;
        d->srcIP = peer_;
        d->srcPort = plat_Net_HostToNet16(56768);
        d->arrivalTick = av_Tick_Now() - age;
        d->area[0] = static_cast<uint8_t>(cls << 1), d->area[1] = 5;
        std::memcpy(d->area + 4, &peer_, 4);
        d->area[8] = static_cast<uint8_t>(marker >> 8), d->area[9] = static_cast<uint8_t>(marker);
        d->area[11] = 20;
        d->area[19] = static_cast<uint8_t>(type);
        av_Net_Delivery* delivery = av_Net_Delivery_Take();
        EXPECT_NE(delivery, nullptr);
        d->deliveryCount = 1;
        delivery->datagram = d;
        delivery->packet = d->data;
        delivery->length = static_cast<uint16_t>(d->length);
        delivery->arrivalTick = d->arrivalTick;
        av_Session_OnAudioPacket(delivery);
        return d;
    }
    CC* CallInState(int16_t state) {
        CC* cc = av_CC_New(peer_, plat_Net_HostToNet16(av_RFP_kStreamId));
        cc->CC_State = state;
        return cc;
    }
    ~SessionQueue() override {
        for (auto* d : datagrams_) delete d;
    }
    TestClock clock_;
    uint32_t peer_ = 0;
    uint32_t freeDeliveries_ = 0;
    std::vector<av_Net_Datagram*> datagrams_;
};

TEST_F(SessionQueue, ControlMessagesWaitForTheDrain) {
    CC* cc = CallInState(av_CC_kSentHello);
    Arrive(av_CC_kAnswer);
    Arrive(av_CC_kAnswer, 1);  // a media packet: not queued, returned at once
    EXPECT_EQ(av_Session_QueuedCount(), 1u);
    EXPECT_EQ(cc->CC_State, av_CC_kSentHello);
    av_Session_ReceiveTick();
    EXPECT_EQ(av_Session_QueuedCount(), 0u);
    EXPECT_EQ(cc->CC_State, av_CC_kSentOpen);
    EXPECT_EQ(av_Queue_CountItems(&av_Net_DeliveryPool), freeDeliveries_);
}

TEST_F(SessionQueue, MessagesNotMarkedForConnectionControlAreDropped) {
    CC* cc = CallInState(av_CC_kSentHello);
    Arrive(av_CC_kAnswer, 10, 2);
    av_Session_ReceiveTick();
    EXPECT_EQ(cc->CC_State, av_CC_kSentHello);
    EXPECT_EQ(av_Queue_CountItems(&av_Net_DeliveryPool), freeDeliveries_);
}

// Stale deliveries go oldest first; the first younger one ends the pass.
TEST_F(SessionQueue, TossStaleDropsOnlyTheOldHead) {
    CC* cc = CallInState(av_CC_kSentHello);
    Arrive(av_CC_kKeepAlive, 10, 1, 300);
    Arrive(av_CC_kKeepAlive, 10, 1, 200);
    Arrive(av_CC_kAnswer, 10, 1, 50);
    Arrive(av_CC_kKeepAlive, 10, 1, 250);  // older, but behind a younger one
    av_Session_TossStale(200);
    EXPECT_EQ(av_Session_QueuedCount(), 2u);
    av_Session_ReceiveTick();
    EXPECT_EQ(cc->CC_State, av_CC_kSentOpen);
    EXPECT_EQ(av_Queue_CountItems(&av_Net_DeliveryPool), freeDeliveries_);
}

}  // namespace
