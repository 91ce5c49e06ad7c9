#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/udp_socket.h"
#include "tests/null_ui/null_ui.h"
#include "tests/support/harness.h"
#include "transport/datagram.h"

namespace {

std::vector<av_Net_Datagram*> g_received;
bool g_releasing = false;    // a release is running
int g_receivedInRelease = 0;  // receive callbacks run from inside it
void Hold(av_Net_Datagram* d) {
    if (g_releasing) g_receivedInRelease++;
    g_received.push_back(d);
}

// One datagram-layer socket on 127.0.0.1 and a plain socket on 127.0.0.2 as the far side.
class DatagramLayer : public ::testing::Test {
protected:
    void SetUp() override {
        Test_InitLoop();
        NullUi_Reset();
        NullUi_State().localIP = Test_IP("127.0.0.1");
        av_Net_Init();
        g_received.clear();
        rec_.port = Test_FreePort(Test_IP("127.0.0.1"));
        rec_.receive = Hold;
        ASSERT_TRUE(av_Net_Socket_FillReceive(&rec_, kRecords));
        ASSERT_EQ(av_Net_Socket_Open(&rec_), 0);
        av_Net_Socket_CheckBuffers(&rec_);
        farPort_ = Test_FreePort(Test_IP("127.0.0.2"));
        far_ = Test_RawSocket(Test_IP("127.0.0.2"), farPort_);
        ASSERT_GE(far_, 0);
        timeval tv{0, 200000};
        setsockopt(far_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    void TearDown() override {
        for (auto* d : g_received) av_Net_Datagram_Release(d);
        g_received.clear();
        av_Net_Socket_Close(&rec_);
        av_Queue_Dispose(&rec_.freeReceive);
        av_Net_Shutdown();
        close(far_);
    }
    void FarSends(int n, size_t size = 32) {
        std::vector<uint8_t> bytes(size, 0x5A);
        for (int i = 0; i < n; i++) {
            bytes[0] = static_cast<uint8_t>(i);
            ASSERT_TRUE(Test_RawSend(far_, bytes, Test_IP("127.0.0.1"), rec_.port));
        }
    }
    // What the far side received, in order (first byte of each).
    std::vector<int> FarReceives(size_t want) {
        std::vector<int> got;
        uint8_t buf[2048];
        while (got.size() < want) {
            Test_RunFor(5);
            ssize_t n = recv(far_, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                got.push_back(buf[0]);
                continue;
            }
            if (!Test_RunUntil([&] { return recv(far_, buf, 1, MSG_PEEK | MSG_DONTWAIT) > 0; }, 1000)) break;
        }
        return got;
    }
    av_Net_SendBuffer* Buffer(uint8_t first, uint16_t length = 16) {
        auto* b = static_cast<av_Net_SendBuffer*>(av_Queue_Get(&av_Net_SendPool));
        EXPECT_NE(b, nullptr);
        std::fill(b->data, b->data + length, 0);
        b->data[0] = first;
        b->length = length;
        return b;
    }
    uint32_t FreeSendBuffers() { return av_Queue_CountItems(&av_Net_SendPool); }

    static constexpr uint32_t kRecords = 8;
    av_Net_SocketRecord rec_;
    uint16_t farPort_ = 0;
    int far_ = -1;
};

TEST_F(DatagramLayer, StarvedSocketReadsFromTheEventLoopNotInsideTheRelease) {
    FarSends(kRecords);
    ASSERT_TRUE(Test_RunUntil([] { return g_received.size() == kRecords; }));
    FarSends(1);
    Test_RunFor(100);
    EXPECT_EQ(g_received.size(), kRecords) << "no record free: the datagram must wait in the socket";
    EXPECT_EQ(rec_.starved, 1);
    av_Net_Datagram* first = g_received.front();
    g_received.erase(g_received.begin());
    // Whoever releases (a group check, a ring walk) must not find a whole receive run inside it.
    g_releasing = true;
    g_receivedInRelease = 0;
    av_Net_Datagram_Release(first);
    g_releasing = false;
    EXPECT_EQ(g_receivedInRelease, 0);
    EXPECT_EQ(g_received.size(), kRecords - 1);
    EXPECT_EQ(rec_.starved, 0);
    // The event loop reads it next.
    ASSERT_TRUE(Test_RunUntil([] { return g_received.size() == kRecords; }));
    EXPECT_EQ(g_received.back()->data[0], 0);
    EXPECT_EQ(g_received.back()->srcIP, Test_IP("127.0.0.2"));
    EXPECT_EQ(g_received.back()->srcPort, farPort_);
}

TEST_F(DatagramLayer, OversizedDatagramIsDroppedNotCut) {
    FarSends(1, 1401);
    FarSends(1, 1400);
    ASSERT_TRUE(Test_RunUntil([] { return !g_received.empty(); }));
    Test_RunFor(50);
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(g_received[0]->length, 1400);
    EXPECT_EQ(av_Queue_CountItems(&rec_.freeReceive), kRecords - 1);
}

TEST_F(DatagramLayer, SendThatWouldBlockLeavesFirstWhenWritable) {
    plat_Udp_TestHoldSends(rec_.socket->Handle(), true);
    av_Net_Udp_Send(Buffer(1), &rec_, Test_IP("127.0.0.2"), farPort_);
    av_Net_Udp_Send(Buffer(2), &rec_, Test_IP("127.0.0.2"), farPort_);
    EXPECT_EQ(av_Queue_CountItems(&rec_.sendQueue), 2u);
    plat_Udp_TestHoldSends(rec_.socket->Handle(), false);
    av_Net_Udp_Send(Buffer(3), &rec_, Test_IP("127.0.0.2"), farPort_);  // queued behind the waiting ones
    EXPECT_EQ(FarReceives(3), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(FreeSendBuffers(), 200u);
}

TEST_F(DatagramLayer, SharedSendReturnsBufferAfterLastCompletion) {
    av_Net_SendBuffer* b = Buffer(7);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(av_Net_Udp_SendShared(b, b->data, 16, &rec_, Test_IP("127.0.0.2"), farPort_), 0);
    EXPECT_EQ(b->sharedRefs, 3);
    EXPECT_EQ(FreeSendBuffers(), 199u);  // nothing leaves before the flush
    plat_Udp_TestHoldSends(rec_.socket->Handle(), true);
    av_Net_Udp_FlushShared();
    // Two of three completions still leave the buffer out.
    auto* n1 = static_cast<av_Net_SendNode*>(av_Queue_Get(&rec_.sendQueue));
    auto* n2 = static_cast<av_Net_SendNode*>(av_Queue_Get(&rec_.sendQueue));
    n1->done(n1);
    n2->done(n2);
    EXPECT_EQ(FreeSendBuffers(), 199u);
    plat_Udp_TestHoldSends(rec_.socket->Handle(), false);
    EXPECT_EQ(FarReceives(1), (std::vector<int>{7}));
    EXPECT_EQ(FreeSendBuffers(), 200u);
}

TEST_F(DatagramLayer, NodeToAddressZeroCompletesAtOnce) {
    av_Net_Udp_Send(Buffer(1), &rec_, 0, farPort_);
    EXPECT_EQ(FreeSendBuffers(), 200u);
    EXPECT_EQ(av_Net_Udp_Send(Buffer(1), nullptr, Test_IP("127.0.0.2"), farPort_), -1);
}

// A closed socket record refuses sends and gives their buffers back; a delivery record released a
// second time is not put in the free list again.
TEST_F(DatagramLayer, ClosedRecordRefusesSendsAndSecondReleasesAreIgnored) {
    av_Net_Socket_Close(&rec_);
    EXPECT_EQ(av_Net_Udp_Send(Buffer(1), &rec_, Test_IP("127.0.0.2"), farPort_), -1);
    av_Net_SendBuffer* b = Buffer(2);
    ASSERT_EQ(av_Net_Udp_SendShared(b, b->data, 16, &rec_, Test_IP("127.0.0.2"), farPort_), 0);
    av_Net_Udp_FlushShared();
    EXPECT_EQ(FreeSendBuffers(), 200u);
    ASSERT_EQ(av_Net_Socket_Open(&rec_), 0);

    const uint32_t deliveries = av_Queue_CountItems(&av_Net_DeliveryPool);
    av_Net_Delivery* del = av_Net_Delivery_Take();
    ASSERT_NE(del, nullptr);
    av_Net_Delivery_Release(del);
    av_Net_Delivery_Release(del);
    EXPECT_EQ(av_Queue_CountItems(&av_Net_DeliveryPool), deliveries);
    av_Net_Delivery* a = av_Net_Delivery_Take();
    av_Net_Delivery* c = av_Net_Delivery_Take();
    EXPECT_NE(a, c) << "one record handed to two owners";
    av_Net_Delivery_Release(a);
    av_Net_Delivery_Release(c);
}

// A datagram forwarded twice and delivered once goes back exactly once, in any order of events.
TEST_F(DatagramLayer, ForwardedAndDeliveredDatagramReturnsOnceInEveryOrder) {
    enum Step { Forward1, Forward2, Deliver, Phase0 };
    std::vector<std::vector<Step>> orders = {
        {Forward1, Forward2, Deliver, Phase0}, {Deliver, Forward1, Forward2, Phase0},
        {Forward1, Deliver, Phase0, Forward2}, {Deliver, Phase0, Forward2, Forward1},
        {Forward2, Deliver, Forward1, Phase0},
    };
    for (const auto& order : orders) {
        FarSends(1);
        ASSERT_TRUE(Test_RunUntil([] { return !g_received.empty(); }));
        av_Net_Datagram* d = g_received.back();
        g_received.pop_back();
        plat_Udp_TestHoldSends(rec_.socket->Handle(), true);
        ASSERT_EQ(av_Net_Udp_Forward(d, d->data, 16, &rec_, Test_IP("127.0.0.2"), farPort_), 0);
        ASSERT_EQ(av_Net_Udp_Forward(d, d->data, 16, &rec_, Test_IP("127.0.0.2"), farPort_), 0);
        av_Net_Udp_FlushForward();
        av_Net_Delivery* del = av_Net_Delivery_Take();
        del->datagram = d;
        d->deliveryCount++;
        auto* f1 = static_cast<av_Net_SendNode*>(av_Queue_Get(&rec_.sendQueue));
        auto* f2 = static_cast<av_Net_SendNode*>(av_Queue_Get(&rec_.sendQueue));
        ASSERT_TRUE(f1 && f2);
        int pending = 3;  // two forwards and one delivery hold the datagram
        for (Step s : order) {
            if (pending > 0)
                EXPECT_EQ(av_Queue_CountItems(&rec_.freeReceive), kRecords - 1) << "returned too early, before step " << s;
            switch (s) {
                case Forward1: f1->done(f1); pending--; break;
                case Forward2: f2->done(f2); pending--; break;
                case Deliver: av_Net_Delivery_Release(del); pending--; break;
                case Phase0: av_Net_Deferred_Release(); break;
            }
        }
        av_Net_Deferred_Release();
        av_Net_Deferred_Release();
        EXPECT_EQ(av_Queue_CountItems(&rec_.freeReceive), kRecords);
        EXPECT_EQ(rec_.freeReceive.count, kRecords);
        plat_Udp_TestHoldSends(rec_.socket->Handle(), false);
    }
}

TEST(DatagramHost, ResolveDottedAndUnknownNames) {
    EXPECT_EQ(av_Net_ResolveHost("127.0.0.5"), Test_IP("127.0.0.5"));
    EXPECT_EQ(av_Net_ResolveHost("localhost"), Test_IP("127.0.0.1"));
    EXPECT_EQ(av_Net_ResolveHost("no-such-host.invalid"), 0u);
    EXPECT_EQ(av_Net_ResolveHost(""), 0u);
}

TEST(DatagramSocket, PortZeroOpensNothing) {
    av_Net_SocketRecord rec;
    rec.port = 0;
    EXPECT_EQ(av_Net_Socket_Open(&rec), -1);
    EXPECT_EQ(rec.socket, nullptr);
    EXPECT_EQ(av_Net_Socket_Open(nullptr), -1);
}

}  // namespace
