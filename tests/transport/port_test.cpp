/*
 * Feeds hand-made datagrams to the routing port's dispatcher and checks what becomes of them:
 * handled at once, held on the deferred queue, or dropped with a counter and a log line. The tests
 * share global state, namely the record pools, the statistics, the captured log and the flags
 * av_RFP_dbInvalid and av_RFP_Busy, which the fixture resets around its tests. Expiry can be
 * tested to the tick because the tests advance the clock themselves. The last two tests do without
 * the fixture: one runs with the port refused, the other looks at header packing alone.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/log_sink.h"
#include "tests/null_ui/null_ui.h"
#include "tests/support/harness.h"
#include "tests/support/port_arrival.h"
#include "tests/support/transport_fixture.h"
#include "transport/bytes.h"
#include "transport/datagram.h"
#include "transport/port.h"
#include "transport/routing_db.h"
#include "transport/tick.h"

namespace {

bool Logged(const std::string& part) { return Test_LogCount(part) > 0; }

// Packs version into the top 2 bits, class into the next 5 and the length in 4-byte words into the
// low 9: Packet(10, 40) gives 10 << 9 | 10 = 0x140A. The default 0xFFFF cannot fit 9 bits and
// means that the length follows from bytes; passing words lets the header disagree with the real
// size.
std::vector<uint8_t> Packet(uint8_t cls, size_t bytes, uint16_t words = 0xFFFF, uint8_t version = 0) {
    std::vector<uint8_t> p(bytes, 0);
    if (words == 0xFFFF) words = static_cast<uint16_t>(bytes / 4);
    uint16_t w = static_cast<uint16_t>((version << 14) | ((cls & 0x1F) << 9) | (words & 0x1FF));
    if (bytes >= 2) av_Put16(p.data(), w);
    return p;
}

// The routing port on a free port of 127.0.0.1, under a clock the test moves.
class Port : public ::testing::Test {
protected:
    void SetUp() override {
        clock_.Set(5'000'000);
        ASSERT_TRUE(Test_OpenPortOnLoopback());
        av_RFP_Stats_Reset();
        Test_Log().clear();
        plat_LogSink_Set(Test_CaptureLog);
        from_ = Test_IP("127.0.0.2");
        fromPort_ = plat_Net_HostToNet16(40000);
    }
    void TearDown() override {
        plat_LogSink_Set(nullptr);
        // Both flags are globals that outlive the fixture. The relinking test ends with this one
        // at 1, which would make the next test's datagrams be dropped.
        av_RFP_dbInvalid = 0;
        av_RFP_Busy = 0;
        av_RFP_Port_Close();
        EXPECT_FALSE(av_RFP_Port_IsOpen());
    }
    // Hands bytes to the dispatcher as a datagram of the port would arrive.
    void Arrive(const std::vector<uint8_t>& bytes, int32_t length = -1) {
        // A failed ASSERT leaves only this helper, and the calling test runs on.
        ASSERT_TRUE(Test_ArriveAtPort(bytes.data(), bytes.size(), from_, fromPort_, length));
    }
    uint32_t FreeRecords() { return av_RFP_Socket.freeReceive.count; }

    // Set and advanced in milliseconds, while a tick is 10 ms: the 3000 ticks expected below are
    // 30 s.
    TestClock clock_;
    uint32_t from_ = 0;
    uint16_t fromPort_ = 0;
};

// cls doubles as the index into the received counters; deferred matters only when cls is not 0.
struct DispatchCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t length;  // -1: the bytes' size
    int cls;         // class counted as dispatched, 0: dropped
    bool deferred;
};

// Each row starts with fresh counters and must leave the record pool full, so that rows cannot
// affect each other. The length rows set words against bytes: 5 words claim 20 of the 16 bytes
// that came and are dropped, while 4 words in a 64-byte datagram are accepted, since more packets
// may fill the rest.
TEST_F(Port, DispatchTable) {
    const std::vector<DispatchCase> cases = {
        {"media", Packet(1, 16), -1, 1, false},
        {"acknowledged data", Packet(2, 20), -1, 2, false},
        {"announcement", Packet(3, 48), -1, 3, true},
        {"probe from a sender not yet known, 12-byte header", Packet(4, 12), -1, 4, true},
        {"report, 20-byte header", Packet(5, 20), -1, 5, false},
        {"request", Packet(6, 60), -1, 6, true},
        {"route cancellation", Packet(7, 24), -1, 7, true},
        {"error, 20-byte header", Packet(8, 20), -1, 8, true},
        {"negative acknowledgement", Packet(9, 16), -1, 9, true},
        {"connection control", Packet(10, 20), -1, 10, false},
        {"exactly 1400 bytes", Packet(1, 1400), -1, 1, false},
        {"first of several packets", Packet(1, 64, 4), -1, 1, false},
        {"1401 bytes", Packet(1, 1400, 350), 1401, 0, false},
        {"version 01", Packet(1, 16, 4, 1), -1, 0, false},
        {"version 11", Packet(3, 16, 4, 3), -1, 0, false},
        {"class 0", Packet(0, 16), -1, 0, false},
        {"class 11", Packet(11, 16), -1, 0, false},
        {"class 12", Packet(12, 16), -1, 0, false},
        {"class 31", Packet(31, 16), -1, 0, false},
        {"length past the bytes received", Packet(1, 16, 5), -1, 0, false},
        {"length of the largest field", Packet(6, 64, 511), -1, 0, false},
        {"length 0", Packet(1, 16, 0), -1, 0, false},
        {"length shorter than the header", Packet(6, 16, 3), -1, 0, false},
        {"probe shorter than 12 bytes", Packet(4, 8), -1, 0, false},
        {"report shorter than 20 bytes", Packet(5, 16), -1, 0, false},
        {"error shorter than 20 bytes", Packet(8, 16), -1, 0, false},
        {"announcement of 12 bytes", Packet(3, 12), -1, 0, false},
        {"one byte", {0x02}, -1, 0, false},
        {"empty", {}, -1, 0, false},
    };
    const uint32_t full = FreeRecords();
    ASSERT_EQ(full, av_RFP_kReceiveCount);
    const uint32_t deliveries = av_Queue_CountItems(&av_Net_DeliveryPool);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        av_RFP_Stats_Reset();
        Test_Log().clear();
        Arrive(c.bytes, c.length);
        const av_RFP_Stats* s = av_RFP_Stats_Get();
        if (c.cls == 0) {
            EXPECT_EQ(s->dropped, 1u);
            EXPECT_EQ(s->droppedHeader, 1u);
            EXPECT_FALSE(Test_Log().empty()) << "a dropped datagram leaves a log line";
            EXPECT_EQ(FreeRecords(), full);
            EXPECT_EQ(av_RFP_Deferred_Count(), 0u);
            continue;
        }
        EXPECT_EQ(s->dropped, 0u);
        EXPECT_EQ(s->received[c.cls], 1u);
        EXPECT_EQ(s->deferred, c.deferred ? 1u : 0u);
        // Immediate handlers own the datagram and drop it; deferred ones wait for the processing.
        EXPECT_EQ(av_RFP_Deferred_Count(), c.deferred ? 1u : 0u);
        // A waiting datagram holds its record, so the pool is one short until the deferred
        // processing runs.
        EXPECT_EQ(FreeRecords(), c.deferred ? full - 1 : full);
        av_RFP_Deferred_Process();
        EXPECT_EQ(av_RFP_Deferred_Count(), 0u);
        EXPECT_EQ(FreeRecords(), full) << "released exactly once";
        EXPECT_EQ(av_Queue_CountItems(&av_Net_DeliveryPool), deliveries);
    }
}

// The flag alone must turn the datagram away before it is queued, and its record goes back to the
// pool at once.
TEST_F(Port, DatagramsWhileRelinkingAreDroppedWithALogLine) {
    av_RFP_dbInvalid = 1;
    Arrive(Packet(3, 16));
    EXPECT_TRUE(Logged("!!!Packet rejected, dbInvalid!"));
    EXPECT_EQ(av_RFP_Stats_Get()->droppedRelinking, 1u);
    EXPECT_EQ(av_RFP_Deferred_Count(), 0u);
    EXPECT_EQ(FreeRecords(), av_RFP_kReceiveCount);
}

// Of the classes tried, 5 and 10 leave a known neighbour's meter and expiry alone, while 1, 3 and
// 4 add the datagram's size and push the expiry 3000 ticks ahead.
TEST_F(Port, NeighbourCreditByClass) {
    dbNS* ns = av_RFP_dbNS_Create(from_, fromPort_);
    ASSERT_NE(ns, nullptr);
    struct Case {
        uint8_t cls;
        size_t bytes;
        bool credited;
    };
    for (const Case& c : {Case{1, 32, true}, Case{5, 20, false}, Case{10, 20, false}, Case{3, 48, true}, Case{4, 12, true}}) {
        SCOPED_TRACE(int(c.cls));
        const uint32_t before = ns->meter.total;
        // Zero is a marker: if it is still there after the arrival, nothing renewed the expiry.
        ns->expiry = 0;
        clock_.Advance(10);
        Arrive(Packet(c.cls, c.bytes));
        EXPECT_EQ(ns->meter.total, before + (c.credited ? c.bytes : 0));
        if (c.credited) {
            EXPECT_EQ(ns->expiry, av_Tick_Now() + 3000);
            EXPECT_EQ(ns->lastReceive, av_Tick_Now());
        } else {
            EXPECT_EQ(ns->expiry, 0);
        }
        // Classes 3 and 4 are still queued here, already credited at arrival; processing them must
        // not add the bytes again.
        av_RFP_Deferred_Process();
        EXPECT_EQ(ns->meter.total, before + (c.credited ? c.bytes : 0)) << "credited once";
    }
}

// At arrival there is no neighbour to credit, so the 60 bytes must be counted during processing.
// With the test above this gives the rule: one credit, at whichever of the two points first finds
// the neighbour.
TEST_F(Port, DeferredDatagramCreditsANeighbourMadeMeanwhile) {
    Arrive(Packet(6, 60));
    dbNS* ns = av_RFP_dbNS_Create(from_, fromPort_);
    ASSERT_NE(ns, nullptr);
    av_RFP_Deferred_Process();
    EXPECT_EQ(ns->meter.total, 60u);
}

// A neighbour already one tick past its expiry survives until the next scan is due: 24 steps of 40
// ms make 960 ms, and the 25th reaches 1000 ms and removes it.
TEST_F(Port, TimeoutScanRunsAtMostOnceASecond) {
    av_RFP_Timer_Tick();  // the first scan stamps the next one second ahead
    dbNS* ns = av_RFP_dbNS_Create(from_, fromPort_);
    ASSERT_NE(ns, nullptr);
    ns->expiry = av_Tick_Now() - 1;
    for (int i = 0; i < 24; i++) {
        clock_.Advance(40);
        av_RFP_Timer_Tick();
    }
    EXPECT_NE(av_RFP_dbNS_Find(from_, fromPort_), nullptr) << "960 ms: no second scan yet";
    clock_.Advance(40);
    av_RFP_Timer_Tick();
    EXPECT_EQ(av_RFP_dbNS_Find(from_, fromPort_), nullptr);
}

// The datagram arrives before the flag is raised, so only the timer is held back. The first tick
// after the flag clears does the work that waited.
TEST_F(Port, RoutingTimerWaitsWhileBusyAndDrainsTheDeferredQueue) {
    Arrive(Packet(7, 24));
    av_RFP_Busy = 1;
    av_RFP_Timer_Tick();
    EXPECT_EQ(av_RFP_Deferred_Count(), 1u);
    av_RFP_Busy = 0;
    av_RFP_Timer_Tick();
    EXPECT_EQ(av_RFP_Deferred_Count(), 0u);
    EXPECT_EQ(FreeRecords(), av_RFP_kReceiveCount);
}

// Counted from the start, the neighbour is made at 1 s and renewed at 21 s, so it expires at 51 s.
// The scan at 41 s keeps it, the one at 51.01 s deletes it. In the second round the tick passes
// 2^31 at 25 s, between renewal and expiry, where a plain comparison of signed ticks would get the
// order wrong.
TEST_F(Port, NeighbourReceiveRecordsExpireAfterThirtySilentSeconds) {
    // Also across the point where the 32-bit tick wraps.
    for (uint64_t startMs : {uint64_t(5'000'000), (uint64_t(1) << 31) * 10 - 25'000}) {
        SCOPED_TRACE(startMs);
        clock_.Set(startMs);
        av_RFP_Timer_Tick();
        clock_.Advance(1'000);
        dbNS* ns = av_RFP_dbNS_Create(from_, fromPort_);
        ASSERT_NE(ns, nullptr);
        clock_.Advance(20'000);
        Arrive(Packet(1, 16));  // renews the expiry
        clock_.Advance(20'000);
        av_RFP_Timer_Tick();
        EXPECT_NE(av_RFP_dbNS_Find(from_, fromPort_), nullptr);
        // One tick more than ten seconds, so the result does not hang on how equality is treated.
        clock_.Advance(10'010);
        av_RFP_Timer_Tick();
        EXPECT_EQ(av_RFP_dbNS_Find(from_, fromPort_), nullptr);
        EXPECT_TRUE(Logged("deleting dbNS for S ="));
    }
}

// The pool holds 20 copies, so the 21st message takes the buffer of message 0. Byte 8 carries the
// number by which the order is checked.
TEST_F(Port, LPacketsKeepArrivalOrderAndReuseTheOldestWhenFull) {
    cP* owner = reinterpret_cast<cP*>(0x1000);
    for (int i = 0; i < 21; i++) {
        auto m = Packet(6, 60);
        m[8] = static_cast<uint8_t>(i);
        av_RFP_LPacket_Queue(m.data(), static_cast<uint16_t>(m.size()), i == 20 ? owner : nullptr);
    }
    EXPECT_EQ(av_RFP_LPacket_ReadyCount(), 20u);
    EXPECT_EQ(av_RFP_LPacket_FreeCount(), 0u);
    std::vector<uint8_t*> taken;
    for (int i = 1; i <= 20; i++) {
        // Starts non-null, so the null owner of messages 1 to 19 has to be written by the call.
        cP* who = reinterpret_cast<cP*>(0x1);
        uint16_t length = 0;
        uint8_t* m = av_RFP_LPacket_Get(&who, &length);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m[8], i) << "message 0 was overwritten, the rest in order";
        EXPECT_EQ(length, 60);
        EXPECT_EQ(who, i == 20 ? owner : nullptr);
        taken.push_back(m);
    }
    cP* who = nullptr;
    EXPECT_EQ(av_RFP_LPacket_Get(&who), nullptr);
    for (auto* m : taken) av_RFP_LPacket_Free(m);
    EXPECT_EQ(av_RFP_LPacket_FreeCount(), 20u);

    // A buffer that is no lPacket is not taken into the pool.
    uint8_t foreign[1412] = {};
    av_RFP_LPacket_Free(foreign + 12);
    // Points inside a real copy but not at its start: lying within the pool's memory is not
    // enough.
    av_RFP_LPacket_Free(taken[0] + 1);
    EXPECT_EQ(av_RFP_LPacket_FreeCount(), 20u);
    // A second free of the same copy would put it in the pool twice.
    av_RFP_LPacket_Free(taken[0]);
    EXPECT_EQ(av_RFP_LPacket_FreeCount(), 20u);
}

// A word count that runs past the bytes at hand, or is too small for a header, must queue nothing.
// At the upper end 350 words are 1400 bytes and must still be accepted.
TEST_F(Port, LPacketCopiesAreBoundedByTheirBytes) {
    for (uint16_t words : {40, 0, 1}) {  // 160 bytes claimed of 16; no header
        auto m = Packet(3, 16, words);
        Test_Log().clear();
        av_RFP_LPacket_Queue(m.data(), static_cast<uint16_t>(m.size()), nullptr);
        EXPECT_EQ(av_RFP_LPacket_ReadyCount(), 0u) << words;
        EXPECT_TRUE(Logged("!lPacket")) << words;
    }
    auto big = Packet(3, 1400, 350);
    av_RFP_LPacket_Queue(big.data(), 1400, nullptr);
    uint16_t length = 0;
    cP* who = nullptr;
    uint8_t* got = av_RFP_LPacket_Get(&who, &length);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(length, 1400);
    av_RFP_LPacket_Free(got);
}

// The result tells the cases apart: 0 when sent, 0xFFFF when the length rules it out, 0xFFFE when
// no send buffer is free.
TEST_F(Port, RawWriteSendsTheBytesAndRefusesWhatItCannotSend) {
    const uint32_t farIP = Test_IP("127.0.0.2");
    const uint16_t farPort = Test_FreePort(farIP);
    int far = Test_RawSocket(farIP, farPort);
    ASSERT_GE(far, 0);
    auto m = Packet(10, 40);
    m[39] = 0x77;
    EXPECT_EQ(av_RFP_Raw_Write(m.data(), 40, farIP, farPort), 0);
    uint8_t buf[2048];
    ssize_t n = -1;
    // MSG_DONTWAIT makes recv return -1 at once while nothing has arrived, so the condition can be
    // tried repeatedly without blocking.
    Test_RunUntil([&] { return (n = recv(far, buf, sizeof buf, MSG_DONTWAIT)) > 0; });
    ASSERT_EQ(n, 40);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 40), m);

    std::vector<uint8_t> big(1401, 0);
    EXPECT_EQ(av_RFP_Raw_Write(big.data(), 1401, farIP, farPort), 0xFFFF);
    EXPECT_EQ(av_RFP_Raw_Write(m.data(), 0, farIP, farPort), 0xFFFF);

    // Without a send buffer nothing goes out and nothing is lost.
    std::vector<void*> held;
    while (void* b = av_Queue_Get(&av_Net_SendPool)) held.push_back(b);
    EXPECT_EQ(av_RFP_Raw_Write(m.data(), 40, farIP, farPort), 0xFFFE);
    // The pool is global, so the buffers taken to empty it have to go back for later tests.
    for (void* b : held) av_Queue_Put(&av_Net_SendPool, b);
    EXPECT_EQ(av_RFP_Busy, 0) << "the busy flag is put back";
    close(far);
}

// The request names the source, with the port at offset 2 and the address at offset 4. The call
// clears the owner of the matching dbS and returns that dbS; it returns null for a message cut to
// 21 bytes or an address with no dbS.
TEST_F(Port, LocalCancellationForgetsTheOwnerAndAnswersTheSource) {
    const uint32_t srcIP = Test_IP("127.0.0.2");
    const uint16_t srcPort = plat_Net_HostToNet16(av_RFP_kStreamId);
    dbS* s = av_RFP_dbS_Create(srcIP, srcPort);
    ASSERT_NE(s, nullptr);
    s->owner = reinterpret_cast<cP*>(0x2000);
    auto req = Packet(6, 60);
    av_PutNet16(req.data() + 2, srcPort);
    av_PutNet32(req.data() + 4, srcIP);
    EXPECT_EQ(av_RFP_RCA_WriteLocal(req.data(), 60), s);
    EXPECT_EQ(s->owner, nullptr);
    EXPECT_EQ(av_RFP_RCA_WriteLocal(req.data(), 21), nullptr) << "too short to name the requester";
    av_PutNet32(req.data() + 4, Test_IP("127.0.0.1"));
    EXPECT_EQ(av_RFP_RCA_WriteLocal(req.data(), 60), nullptr);
}

// The Port fixture insists on an open port, so this test sets up the loop, the UI state and the
// network itself. After the refused open, the calls must return null or 0xFFFF, or do nothing.
TEST(PortClosed, EveryEntryPointToleratesAMissingPort) {
    Test_InitLoop();
    NullUi_Reset();
    NullUi_State().localIP = Test_IP("127.0.0.1");
    av_Net_Init();
    // Another program holds the port: the program goes on without transport.
    const uint16_t port = Test_FreePort(Test_IP("127.0.0.1"));
    // Keeps the port occupied until close(holder), which has to come before the second
    // av_RFP_Port_OpenAt.
    int holder = Test_RawSocket(Test_IP("127.0.0.1"), port);
    ASSERT_GE(holder, 0);
    Test_Log().clear();
    plat_LogSink_Set(Test_CaptureLog);
    av_RFP_Port_OpenAt(port);
    plat_LogSink_Set(nullptr);
    EXPECT_FALSE(av_RFP_Port_IsOpen());
    EXPECT_TRUE(Logged("!can't open udp stream"));
    EXPECT_FALSE(av_RFP_DB_Exists());
    EXPECT_EQ(av_RFP_Busy, 0);

    auto p = Packet(3, 48);
    av_Net_Datagram d;
    std::memcpy(d.area, p.data(), p.size());
    d.length = 48;
    av_RFP_Packet_Receive(&d);
    av_RFP_Deferred_Process();
    av_RFP_Timer_Tick();
    av_RFP_Timeout_Scan();
    EXPECT_EQ(av_RFP_Raw_Write(p.data(), 48, Test_IP("127.0.0.2"), port), 0xFFFF);
    av_RFP_SAA_WriteLocal(p.data(), 48);
    av_RFP_REQ_WriteLocal(p.data(), 48, nullptr, plat_Net_HostToNet16(av_RFP_kStreamId));
    EXPECT_EQ(av_RFP_RCA_WriteLocal(p.data(), 48), nullptr);
    av_RFP_LPacket_Queue(p.data(), 48, nullptr);
    cP* who = nullptr;
    EXPECT_EQ(av_RFP_LPacket_Get(&who), nullptr);
    av_RFP_LPacket_Free(p.data());
    EXPECT_EQ(av_RFP_dbS_Create(Test_IP("127.0.0.2"), port), nullptr);
    EXPECT_EQ(av_RFP_dbNS_Find(Test_IP("127.0.0.2"), port), nullptr);
    av_RFP_Port_Close();
    close(holder);

    // Once the other copy is gone, the port opens again.
    av_Net_Init();
    av_RFP_Port_OpenAt(port);
    EXPECT_TRUE(av_RFP_Port_IsOpen());
    av_RFP_Port_Close();
}

// Class 8 with 5 words gives 8 << 9 | 5 = 0x1005; likewise 5 << 9 | 5 = 0x0A05 and 9 << 9 | 4 =
// 0x1204. The port goes in and comes out in network byte order. With 19 bytes the check must fail,
// since 5 words claim 20.
TEST(PortHeader, PutAndCheckAgree) {
    uint8_t p[20] = {};
    av_RFP_Header_Put(p, av_RFP_kClassERR, 5, plat_Net_HostToNet16(5001), Test_IP("127.0.0.2"));
    EXPECT_EQ(av_Get16(p), 0x1005);
    EXPECT_EQ(av_Get16(p + 2), 5001);
    EXPECT_EQ(p[4], 127);
    EXPECT_EQ(p[7], 2);
    av_RFP_Header h;
    EXPECT_EQ(av_RFP_Header_Check(p, 20, &h), av_RFP_kHeaderOK);
    EXPECT_EQ(h.cls, 8);
    EXPECT_EQ(h.words, 5);
    EXPECT_EQ(h.srcPort, plat_Net_HostToNet16(5001));
    EXPECT_EQ(h.srcIP, Test_IP("127.0.0.2"));
    EXPECT_EQ(av_RFP_Header_Check(p, 19, &h), av_RFP_kHeaderShort);
    EXPECT_EQ(av_RFP_Header_Word(av_RFP_kClassBWR, 5), 0x0A05);
    EXPECT_EQ(av_RFP_Header_Word(av_RFP_kClassNAK, 4), 0x1204);
}

}  // namespace
