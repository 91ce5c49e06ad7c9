#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/log_sink.h"
#include "platform/udp_socket.h"
#include "tests/null_ui/null_ui.h"
#include "tests/support/harness.h"
#include "transport/datagram.h"
#include "transport/upcalls.h"

// After the transport's headers: Qt's keyword macros would rename their fields.
#include <QEventLoop>
#include <QTimer>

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

// ---- Datagrams read together, sends sent together ----

// What the reads did, in order: "r<first byte>" for each datagram handed on, "d" for a session drain.
std::vector<std::string> g_events;
bool g_leftWork = false;  // the last datagram left work for the session drain
av_Net_SocketRecord* g_record = nullptr;
int g_far = -1;
uint16_t g_farPort = 0;
bool g_heldSendLeftInNestedLoop = false;

void Note(av_Net_Datagram* d) {
    g_events.push_back("r" + std::to_string(d->data[0]));
    g_leftWork = d->data[0] % 2 == 1;  // odd datagrams leave work for the drain
    av_Net_Datagram_Release(d);
}
void NoteDrain() {
    g_events.push_back("d");
    g_leftWork = false;
}
bool LeftWork() { return g_leftWork; }
size_t Handed() { return static_cast<size_t>(std::count_if(g_events.begin(), g_events.end(), [](auto& e) { return e[0] == 'r'; })); }

// The upcalls a test replaces come back when it ends.
struct UpcallsScope {
    av_Transport_Upcalls saved = av_Upcalls;
    UpcallsScope() {
        g_events.clear();
        g_leftWork = false;
        av_Upcalls.afterReceive = NoteDrain;
    }
    ~UpcallsScope() { av_Upcalls = saved; }
};

// Datagrams waiting together are read together, yet each is handed on as if read alone: what it left
// for the session drain (or the deferred queue) is done before the next is looked at.
TEST_F(DatagramLayer, DatagramsReadTogetherAreEachHandedOnAsIfReadAlone) {
    struct Case {
        bool (*pending)();
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {LeftWork, {"r0", "r1", "d", "r2", "r3", "d", "r4", "r5", "d", "d"}},
        // A layer above that cannot tell whether it has work is drained after every datagram.
        {nullptr, {"r0", "d", "r1", "d", "r2", "d", "r3", "d", "r4", "d", "r5", "d", "d"}},
    };
    for (const Case& c : cases) {
        UpcallsScope up;
        av_Upcalls.receivePending = c.pending;
        rec_.receive = Note;
        FarSends(6);  // all waiting before the loop looks: one read takes them
        ASSERT_TRUE(Test_RunUntil([] { return Handed() == 6; }));
        Test_RunFor(20);
        EXPECT_EQ(g_events, c.events);
    }
}

TEST_F(DatagramLayer, BurstLongerThanTheRecordsArrivesWholeAndInOrder) {
    UpcallsScope up;
    rec_.receive = Note;
    FarSends(50);
    ASSERT_TRUE(Test_RunUntil([] { return Handed() >= 50; })) << Handed();
    std::vector<std::string> handed;
    for (auto& e : g_events)
        if (e[0] == 'r') handed.push_back(e);
    for (size_t i = 0; i < handed.size(); i++) EXPECT_EQ(handed[i], "r" + std::to_string(i));
    EXPECT_EQ(av_Queue_CountItems(&rec_.freeReceive), kRecords);
}

// The owner disposes of its records right after the close (the routing port does): none may still
// be out with the read.
uint32_t g_freeAfterClose = 0;

TEST_F(DatagramLayer, SocketClosedByAHandlerTakesBackTheDatagramsNotYetHandedOn) {
    UpcallsScope up;
    g_record = &rec_;
    rec_.receive = [](av_Net_Datagram* d) {
        Note(d);
        av_Net_Socket_Close(g_record);
        g_freeAfterClose = av_Queue_CountItems(&g_record->freeReceive);
    };
    FarSends(5);
    ASSERT_TRUE(Test_RunUntil([] { return Handed() == 1; }));
    Test_RunFor(50);
    EXPECT_EQ(Handed(), 1u);
    EXPECT_EQ(rec_.socket, nullptr);
    EXPECT_EQ(g_freeAfterClose, kRecords) << "records still out with the read when the socket closed";
}

// A handler that runs a loop of its own (a modal box) gets no newer datagram before the older ones
// of its read, and what it sent meanwhile does not wait for it to return.
TEST_F(DatagramLayer, LoopRunByAHandlerNeitherReadsAheadNorHoldsItsSends) {
    UpcallsScope up;
    g_record = &rec_;
    g_far = far_;
    g_farPort = farPort_;
    g_heldSendLeftInNestedLoop = false;
    rec_.receive = [](av_Net_Datagram* d) {
        const bool first = d->data[0] == 0;
        Note(d);
        if (!first) return;
        auto* b = static_cast<av_Net_SendBuffer*>(av_Queue_Get(&av_Net_SendPool));
        b->data[0] = 9;
        b->length = 16;
        av_Net_Udp_Send(b, g_record, Test_IP("127.0.0.2"), g_farPort);
        for (uint8_t n : {4, 5}) Test_RawSend(g_far, std::vector<uint8_t>(32, n), Test_IP("127.0.0.1"), g_record->port);
        QEventLoop modal;  // waits for events, as a modal box's loop does
        QTimer::singleShot(100, &modal, &QEventLoop::quit);
        modal.exec();
        uint8_t byte = 0;
        g_heldSendLeftInNestedLoop = recv(g_far, &byte, 1, MSG_DONTWAIT) == 1 && byte == 9;
    };
    FarSends(4);
    ASSERT_TRUE(Test_RunUntil([] { return Handed() == 6; })) << Handed();
    std::vector<std::string> handed;
    for (auto& e : g_events)
        if (e[0] == 'r') handed.push_back(e);
    EXPECT_EQ(handed, (std::vector<std::string>{"r0", "r1", "r2", "r3", "r4", "r5"}));
    EXPECT_TRUE(g_heldSendLeftInNestedLoop);
}

TEST_F(DatagramLayer, SendsHeldByABatchLeaveInOrderWhenItCloses) {
    const uint32_t far = Test_IP("127.0.0.2");
    {
        av_Net_SendBatch batch;
        for (uint8_t i = 1; i <= 3; i++) av_Net_Udp_Send(Buffer(i), &rec_, far, farPort_);
        EXPECT_EQ(av_Queue_CountItems(&rec_.sendQueue), 3u) << "held until the batch closes";
    }
    EXPECT_EQ(FarReceives(3), (std::vector<int>{1, 2, 3}));
    // No more than a call's worth waits...
    std::vector<int> want;
    {
        av_Net_SendBatch batch;
        for (int i = 0; i < 70; i++) {
            av_Net_Udp_Send(Buffer(static_cast<uint8_t>(i)), &rec_, far, farPort_);
            want.push_back(i);
        }
        EXPECT_LE(av_Queue_CountItems(&rec_.sendQueue), 64u);
    }
    EXPECT_EQ(FarReceives(70), want);
    // ...and a socket closed under a batch sends what it held first.
    {
        av_Net_SendBatch batch;
        av_Net_Udp_Send(Buffer(42), &rec_, far, farPort_);
        av_Net_Socket_Close(&rec_);
    }
    EXPECT_EQ(FarReceives(1), (std::vector<int>{42}));
    EXPECT_EQ(FreeSendBuffers(), 200u);
}

std::vector<std::string> g_logLines;

TEST_F(DatagramLayer, SocketBuffersAreSizedForBurstsAndTheKernelsAnswerIsLogged) {
    g_logLines.clear();
    plat_LogSink_Set([](const char* line) { g_logLines.push_back(line); });
    av_Net_SocketRecord other;
    other.port = Test_FreePort(Test_IP("127.0.0.1"));
    ASSERT_TRUE(av_Net_Socket_FillReceive(&other, 2));
    ASSERT_EQ(av_Net_Socket_Open(&other), 0);
    plat_LogSink_Set(nullptr);
    av_Net_Socket_Close(&other);
    av_Queue_Dispose(&other.freeReceive);
    long rmemDefault = 0;
    std::ifstream("/proc/sys/net/core/rmem_default") >> rmemDefault;
    auto line = std::find_if(g_logLines.begin(), g_logLines.end(),
                             [](auto& l) { return l.find("socket buffers receive send") != std::string::npos; });
    ASSERT_NE(line, g_logLines.end());
    std::istringstream in(line->substr(line->find("send") + 4));
    long port = 0, receive = 0, send = 0;
    in >> port >> receive >> send;
    EXPECT_EQ(port, plat_Net_NetToHost16(other.port));
    EXPECT_GT(receive, rmemDefault) << "no larger than a socket gets unasked";
    EXPECT_GT(send, 0);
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
