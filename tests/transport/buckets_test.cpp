#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/log_sink.h"
#include "tests/null_ui/null_ui.h"
#include "tests/support/harness.h"
#include "tests/support/transport_fixture.h"
#include "transport/buckets.h"
#include "transport/bytes.h"
#include "transport/data_channel.h"
#include "transport/datagram.h"
#include "transport/media_path.h"
#include "transport/port.h"
#include "transport/routing_db.h"
#include "transport/tick.h"

namespace {


// ---- Bucket shapes: pure arithmetic, no port needed ----

struct ShapeCase {
    uint32_t rate;
    uint32_t depthMs;
    bool single;
    int32_t depth, capacity, increment;
    int32_t t0, t1, t2, t3;
};

class BucketShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(BucketShape, RateGivesDepthCapacityThresholdsAndIncrement) {
    const ShapeCase& c = GetParam();
    av_BW_Bucket b;
    av_BW_Bucket_Add(&b, c.rate, c.depthMs, c.single);
    EXPECT_EQ(b.depth, c.depth);
    EXPECT_EQ(b.capacity, c.capacity);
    EXPECT_EQ(b.increment, c.increment);
    EXPECT_EQ(b.threshold[0], c.t0);
    EXPECT_EQ(b.threshold[1], c.t1);
    EXPECT_EQ(b.threshold[2], c.t2);
    EXPECT_EQ(b.threshold[3], c.t3);
    // A four-level bucket starts one depth full, a single-level one empty.
    EXPECT_EQ(b.level, c.single ? 0 : c.depth);
    av_BW_Bucket_Remove(&b);
    EXPECT_FALSE(av_BW_Bucket_IsListed(&b));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BucketShape,
    ::testing::Values(
        // 8000 bit/s over 2000 ms is 16000 bits: the minimum depth of 24000 wins.
        ShapeCase{8000, 2000, false, 24000, 96000, 80, 72000, 48000, 24000, 0},
        ShapeCase{14000, 2000, false, 28000, 112000, 140, 84000, 56000, 28000, 0},
        ShapeCase{14000, 1000, true, 24000, 24000, 140, 0, 0, 0, 0},
        ShapeCase{500000, 1000, true, 500000, 500000, 5000, 0, 0, 0, 0},
        // Rate 0 means the default of 14000.
        ShapeCase{0, 1000, true, 24000, 24000, 140, 0, 0, 0, 0}));

TEST(BucketRate, SetRateKeepsLevelAndIgnoresSameRate) {
    av_BW_Bucket b;
    av_BW_Bucket_Add(&b, 100000, 2000, false);
    b.level = 1234;
    av_BW_Bucket_SetRate(&b, 100000, 1000, true);  // same rate: nothing changes
    EXPECT_EQ(b.capacity, 800000);
    av_BW_Bucket_SetRate(&b, 50000, 2000, false);
    EXPECT_EQ(b.level, 1234);
    EXPECT_EQ(b.depth, 100000);
    EXPECT_EQ(b.threshold[0], 300000);
    EXPECT_EQ(b.increment, 500);
    av_BW_Bucket_Pause(&b);
    EXPECT_EQ(b.level, 0);
    EXPECT_EQ(b.increment, 0);
    av_BW_Bucket_SetRate(&b, 60000, 2000, false);  // paused: no increment until resumed
    EXPECT_EQ(b.increment, 0);
    av_BW_Bucket_Resume(&b);
    EXPECT_EQ(b.increment, 600);
    av_BW_Bucket_Remove(&b);
}

// ---- Everything else on an open routing port with a destination on 127.0.0.2 ----

class Buckets : public ::testing::Test {
protected:
    void SetUp() override {
        clock_.Set(5'000'000);
        ASSERT_TRUE(Test_OpenPortOnLoopback());
        peerIP_ = Test_IP("127.0.0.2");
        peerPort_ = Test_FreePort(peerIP_);
        rx_ = Test_RawSocket(peerIP_, peerPort_);
        ASSERT_GE(rx_, 0);
        src_ = av_RFP_dbS_Create(Test_IP("127.0.0.3"), plat_Net_HostToNet16(5001));
        ASSERT_NE(src_, nullptr);
        std::vector<uint8_t> r(60, 0);
        av_Put16(r.data(), av_RFP_Header_Word(av_RFP_kClassREQ, 15));
        av_PutNet32(r.data() + 16, peerIP_);
        av_PutNet16(r.data() + 20, peerPort_);
        r[28] = 5;
        dest_ = av_RFP_dbD_Create(src_, r.data(), 60, peerIP_, peerPort_);
        ASSERT_NE(dest_, nullptr);
        ASSERT_NE(dest_->dbD_dbND, nullptr);
        nb_ = &dest_->dbD_dbND->bw.bucket;
        db_ = &dest_->bw.bucket;
        ASSERT_TRUE(av_BW_Bucket_IsListed(nb_));
        ASSERT_TRUE(av_BW_Bucket_IsListed(db_));
        // The new neighbour is greeted with a bare probe; what the tests send comes after it.
        ASSERT_EQ(Received(), (std::vector<int>{12}));
        sentBefore_ = dest_->dbD_dbND->bw.bytesSent;
        sendFree_ = av_Net_SendPool.count;
        Test_Log().clear();
        plat_LogSink_Set(Test_CaptureLog);
    }
    void TearDown() override {
        plat_LogSink_Set(nullptr);
        if (rx_ >= 0) close(rx_);
        av_RFP_Port_Close();
        av_BW_AdmitBusy = 0;
    }
    // A media run of 'bytes' bytes: stream s, group g, priority p.
    std::vector<uint8_t> Run(uint16_t bytes, uint8_t s, uint8_t g, uint8_t p) {
        std::vector<uint8_t> v(bytes, 0xAB);
        av_Put16(v.data(), av_RFP_Header_Word(av_RFP_kClassMedia, bytes / 4));
        v[12] = static_cast<uint8_t>((s << 5) | (1 << 2) | p);
        v[13] = g;
        return v;
    }
    bool Delay(uint8_t s, uint8_t g, uint8_t p, uint16_t bytes, int32_t ticks, uint16_t state = av_BW_kUncharged) {
        auto v = Run(bytes, s, g, p);
        return av_BW_Delay_Data(&dest_->media[s], v.data(), bytes, p, ticks, state);
    }
    // Datagrams that reached 127.0.0.2 within ms, as their lengths.
    std::vector<int> Received(int ms = 200) {
        std::vector<int> out;
        pollfd pfd{rx_, POLLIN, 0};
        while (poll(&pfd, 1, ms) > 0) {
            uint8_t buf[2000];
            ssize_t n = recv(rx_, buf, sizeof buf, 0);
            if (n < 0) break;
            out.push_back(static_cast<int>(n));
            lastGroup_ = n >= 14 ? buf[13] : -1;
            ms = 50;
        }
        return out;
    }
    uint32_t Waiting(uint8_t s) { return av_Queue_CountItems(&dest_->media[s].delayed); }

    TestClock clock_;
    uint32_t peerIP_ = 0;
    uint16_t peerPort_ = 0;
    int rx_ = -1;
    dbS* src_ = nullptr;
    dbD* dest_ = nullptr;
    av_BW_Bucket* nb_ = nullptr;
    av_BW_Bucket* db_ = nullptr;
    uint32_t sendFree_ = 0;
    uint32_t sentBefore_ = 0;
    int lastGroup_ = -1;
};

TEST_F(Buckets, RefillAddsElapsedTimeUpToCapacity) {
    av_BW_Bucket_Refill();  // first pass: counts from 1 ms ago
    nb_->level = 0;
    clock_.Advance(100);
    av_BW_Bucket_Refill();
    EXPECT_EQ(nb_->level, 1400);  // 140 bits per 10 ms
    clock_.Advance(60'000);
    av_BW_Bucket_Refill();
    EXPECT_EQ(nb_->level, nb_->capacity);
    EXPECT_EQ(db_->level, db_->capacity);
}

TEST_F(Buckets, RefillSkippedWhileBusyCarriesItsTime) {
    av_BW_Bucket_Refill();
    nb_->level = 0;
    av_BW_AdmitBusy = 1;
    clock_.Advance(40);
    av_BW_Bucket_Refill();
    EXPECT_EQ(nb_->level, 0);
    av_BW_AdmitBusy = 0;
    clock_.Advance(40);
    av_BW_Bucket_Refill();
    EXPECT_EQ(nb_->level, 1120);  // both 40 ms periods
    av_BW_Bucket_Pause(nb_);
    clock_.Advance(1000);
    av_BW_Bucket_Refill();
    EXPECT_EQ(nb_->level, 0);  // a paused bucket gains nothing
}

// Four-level admission: what each priority may take and what each bucket is charged.
struct AdmitCase {
    const char* name;
    int32_t destLevel;
    int32_t nbLevel;
    uint8_t priority;
    uint32_t bytes;
    int answer;
    int32_t destAfter;
    int32_t nbAfter;
};

TEST_F(Buckets, AdmissionByPriorityThresholds) {
    const int32_t d = db_->depth;  // 28000 bits
    const AdmitCase cases[] = {
        {"p3 takes every token", d, 100000, 3, uint32_t(d / 8), av_BW_kAdmitted, 0, 100000 - d},
        {"p2 keeps one depth", d, 100000, 2, 1, av_BW_kRefused, d, 100000},
        {"p2 above one depth", 2 * d, 100000, 2, 100, av_BW_kAdmitted, 2 * d - 800, 100000 - 800},
        {"p0 only above three depths", 3 * d + 799, 100000, 0, 100, av_BW_kRefused, 3 * d + 799, 100000},
        {"p0 with enough", 3 * d + 800, 100000, 0, 100, av_BW_kAdmitted, 3 * d, 100000 - 800},
        {"neighbour short", 4 * d, 799, 3, 100, av_BW_kNeighbourShort, 4 * d - 800, 799},
        {"negative level", -5, 100000, 3, 1, av_BW_kRefused, -5, 100000},
    };
    for (const AdmitCase& c : cases) {
        SCOPED_TRACE(c.name);
        db_->level = c.destLevel;
        nb_->level = c.nbLevel;
        const uint32_t offered = dest_->bw.offeredBytes, admitted = dest_->bw.admittedBytes;
        EXPECT_EQ(av_BW_Admit_Data(dest_, &dest_->media[0], c.priority, c.bytes), c.answer);
        EXPECT_EQ(db_->level, c.destAfter);
        EXPECT_EQ(nb_->level, c.nbAfter);
        EXPECT_EQ(dest_->bw.offeredBytes - offered, c.answer == av_BW_kRefused ? 0u : c.bytes);
        EXPECT_EQ(dest_->bw.admittedBytes - admitted, c.answer == av_BW_kAdmitted ? c.bytes : 0u);
        // Whatever the answer, the busy flag is down again: refill and later admissions go on.
        EXPECT_EQ(av_BW_AdmitBusy, 0);
    }
}

TEST_F(Buckets, ReentryIsRefused) {
    db_->level = db_->capacity;
    nb_->level = nb_->capacity;
    av_BW_AdmitBusy = 1;
    EXPECT_EQ(av_BW_Admit_Data(dest_, &dest_->media[0], 3, 10), av_BW_kRefused);
    EXPECT_EQ(Test_LogCount("!BW_Avail_Inalid"), 1);
    EXPECT_EQ(av_BW_AdmitBusy, 1);  // not ours to clear
    av_BW_AdmitBusy = 0;
    dest_->bw.inUse = 1;
    EXPECT_EQ(av_BW_Admit_Data(dest_, &dest_->media[0], 3, 10), av_BW_kRefused);
    EXPECT_EQ(Test_LogCount("!SDBW_qInUse"), 1);
    dest_->bw.inUse = 0;
    EXPECT_EQ(av_BW_Admit_Data(dest_, &dest_->media[0], 3, 10), av_BW_kAdmitted);
}

TEST_F(Buckets, WaitingEntriesAreNotOvertakenByLowerPriorityAndGiveWayToHigher) {
    db_->level = 0;  // nothing can be sent: entries stay
    nb_->level = 0;
    ASSERT_TRUE(Delay(2, 7, 1, 100, 500, av_BW_kCharged));
    ASSERT_TRUE(Delay(2, 7, 1, 100, 500, av_BW_kCharged));
    EXPECT_EQ(av_Net_SendPool.count, sendFree_ - 2);
    db_->level = db_->capacity;
    // Lower priority than a waiting entry of the same stream: refused, nothing taken.
    EXPECT_EQ(av_BW_Admit_Data(dest_, &dest_->media[2], 0, 10), av_BW_kRefused);
    EXPECT_EQ(db_->level, db_->capacity);
    // Same priority: refused too (it must not overtake).
    EXPECT_EQ(av_BW_Admit_Data(dest_, &dest_->media[2], 1, 10), av_BW_kRefused);
    // Another stream is not held up.
    EXPECT_EQ(av_BW_Admit_Data(dest_, &dest_->media[3], 0, 10), av_BW_kNeighbourShort);
    // Higher priority: the waiting lower ones are marked to be dropped, and the packet goes on.
    dest_->media[2].group = 7;
    nb_->level = nb_->capacity;
    EXPECT_EQ(av_BW_Admit_Data(dest_, &dest_->media[2], 3, 10), av_BW_kAdmitted);
    EXPECT_EQ(dest_->media[2].group, 255);  // its current group lost parts
    // The marked entries are removed at the next service, buffers and entries returned.
    av_BW_Delayed_SendData(dest_, 0);
    EXPECT_EQ(Waiting(2), 0u);
    EXPECT_EQ(av_Net_SendPool.count, sendFree_);
    EXPECT_EQ(av_BW_DelayData_FreeCount(), uint32_t(av_BW_kDelayEntries));
    EXPECT_TRUE(Received(50).empty());
}

TEST_F(Buckets, DelayedEntriesLeaveWhenTokensReturn) {
    db_->level = 0;
    nb_->level = 0;
    ASSERT_TRUE(Delay(1, 3, 2, 200, 500, av_BW_kUncharged));
    ASSERT_TRUE(Delay(1, 4, 2, 120, 500, av_BW_kCharged));  // destination already paid
    av_BW_Delayed_SendData(dest_, 0);
    EXPECT_EQ(Waiting(1), 2u);
    // The destination threshold of priority 2 is one depth: the first needs d + 1600 bits.
    db_->level = db_->depth + 1600;
    nb_->level = 1600 + 960;
    av_BW_Delayed_SendData(dest_, 0);
    EXPECT_EQ(Waiting(1), 0u);
    EXPECT_EQ(db_->level, db_->depth);  // only the uncharged one paid the destination
    EXPECT_EQ(nb_->level, 0);
    EXPECT_EQ(dest_->dbD_dbND->bw.bytesSent - sentBefore_, 320u);
    EXPECT_EQ(av_BW_AdmitBusy, 0);
    EXPECT_EQ(Received(), (std::vector<int>{200, 120}));
    EXPECT_TRUE(Test_RunUntil([&] { return av_Net_SendPool.count == sendFree_; }, 1000));
}

TEST_F(Buckets, DelayedEntryStopsWhenABucketIsShortAndLeavesFlagDown) {
    db_->level = db_->capacity;
    nb_->level = 0;
    ASSERT_TRUE(Delay(0, 1, 3, 100, 500));
    av_BW_Delayed_SendData(dest_, 0);
    EXPECT_EQ(Waiting(0), 1u);
    EXPECT_EQ(av_BW_AdmitBusy, 0);
    // Charged to the destination once; the second try pays only the neighbour.
    const int32_t after = db_->level;
    EXPECT_EQ(after, db_->capacity - 800);
    av_BW_Delayed_SendData(dest_, 0);
    EXPECT_EQ(db_->level, after);
    // Below the lowest priority served it waits; tokens back, it leaves.
    nb_->level = nb_->capacity;
    ASSERT_TRUE(Delay(0, 2, 1, 100, 500, av_BW_kCharged));
    av_BW_Delayed_SendData(dest_, 3);
    EXPECT_EQ(Waiting(0), 1u);
    av_BW_Delayed_SendData(dest_, 0);
    EXPECT_EQ(Waiting(0), 0u);
}

TEST_F(Buckets, LateEntryTakesTheRestOfItsGroup) {
    db_->level = 0;
    nb_->level = 0;
    ASSERT_TRUE(Delay(4, 9, 1, 100, 10));
    ASSERT_TRUE(Delay(4, 9, 1, 100, 500));
    ASSERT_TRUE(Delay(4, 10, 1, 100, 500));
    ASSERT_TRUE(Delay(4, 9, 1, 100, 500));
    dest_->media[4].group = 9;
    clock_.Advance(200);  // 20 ticks: the first is late
    av_BW_Delayed_SendData(dest_, 3);
    EXPECT_EQ(Waiting(4), 1u);  // group 10 remains
    EXPECT_EQ(static_cast<av_BW_DelayData*>(dest_->media[4].delayed.first)->group, 10);
    EXPECT_EQ(dest_->media[4].group, 255);
    EXPECT_EQ(av_Net_SendPool.count, sendFree_ - 1);
}

TEST_F(Buckets, DropGroupMarksOnlyThatGroup) {
    db_->level = 0;
    nb_->level = 0;
    ASSERT_TRUE(Delay(5, 1, 2, 100, 500));
    ASSERT_TRUE(Delay(5, 2, 2, 100, 500));
    av_BW_Delay_DropGroup(&dest_->media[5], 1);
    db_->level = db_->capacity;
    nb_->level = nb_->capacity;
    av_BW_Delayed_SendData(dest_, 0);
    EXPECT_EQ(Received(), (std::vector<int>{100}));
    EXPECT_EQ(lastGroup_, 2);
}

TEST_F(Buckets, RotationChangesWhichStreamIsServedFirst) {
    db_->level = 0;
    nb_->level = 0;
    for (int i = 0; i < 4; i++) {
        ASSERT_TRUE(Delay(0, 0, 3, 100, 5000, av_BW_kCharged));
        ASSERT_TRUE(Delay(1, 1, 3, 100, 5000, av_BW_kCharged));
    }
    // Room for one entry per call: successive calls start at successive streams.
    std::vector<int> served;
    for (int call = 0; call < 4; call++) {
        nb_->level = 800;
        av_BW_Delayed_SendData(dest_, 0);
        Received(100);
        served.push_back(lastGroup_);
    }
    // rotation starts at 0: call 1 serves stream 0, call 2 starts at stream 1, calls 3 and 4
    // start at streams 2 and 3 and so reach stream 0 first again.
    EXPECT_EQ(served, (std::vector<int>{0, 1, 0, 0}));
}

TEST_F(Buckets, DelayPoolExhaustedAnswersFalseAndGivesBackTheBuffer) {
    db_->level = 0;
    nb_->level = 0;
    for (int i = 0; i < av_BW_kDelayEntries; i++) ASSERT_TRUE(Delay(i % 8, 0, 3, 40, 500));
    EXPECT_FALSE(Delay(0, 0, 3, 40, 500));
    EXPECT_EQ(av_Net_SendPool.count, sendFree_ - av_BW_kDelayEntries);
}

TEST_F(Buckets, DestinationReleaseReturnsEverything) {
    db_->level = 0;
    nb_->level = 0;
    ASSERT_TRUE(Delay(0, 0, 3, 40, 500));
    ASSERT_TRUE(Delay(6, 0, 3, 40, 500));
    av_ADT_Buffer kept;
    kept.length = 40;
    av_ADT_WaitEntry wait;
    wait.buffer = &kept;
    ASSERT_TRUE(av_BW_Delay_ADT(dest_, &wait, 2, 40, av_BW_kUncharged));
    EXPECT_NE(wait.delayed, nullptr);
    av_RFP_dbD_Delete(src_, dest_, false);
    dest_ = nullptr;
    EXPECT_EQ(wait.delayed, nullptr);
    EXPECT_EQ(av_Net_SendPool.count, sendFree_);
    EXPECT_EQ(av_BW_DelayData_FreeCount(), uint32_t(av_BW_kDelayEntries));
    EXPECT_EQ(av_BW_DelayADT_FreeCount(), uint32_t(av_BW_kDelayEntries));
    EXPECT_FALSE(av_BW_Bucket_IsListed(db_));
}

TEST_F(Buckets, RefusedADTWaitsAndLeavesFromTheKeptBuffer) {
    av_ADT_Buffer kept;
    kept.length = 48;
    av_Put16(kept.packet, av_RFP_Header_Word(av_RFP_kClassADT, 12));
    kept.packet[12] = 0x20;  // priority 2
    av_Put16(kept.packet + 14, 77);
    av_ADT_WaitEntry wait;
    wait.buffer = &kept;
    db_->level = db_->depth;  // priority 2 must leave one depth
    nb_->level = nb_->capacity;
    EXPECT_EQ(av_BW_Admit_ADT(dest_, kept.packet, 48, &wait), av_BW_kRefused);
    EXPECT_EQ(Test_LogCount("No BW for ADT seqNum = "), 1);
    ASSERT_NE(wait.delayed, nullptr);
    EXPECT_EQ(wait.delayed->state, av_BW_kUncharged);
    db_->level = db_->capacity;
    clock_.Advance(30);
    av_BW_Delayed_FlushADT(dest_);
    EXPECT_EQ(wait.delayed, nullptr);
    EXPECT_EQ(wait.sendTime, av_Tick_Now());
    EXPECT_EQ(Test_LogCount("Writing delayed ADT "), 1);
    EXPECT_EQ(Received(), (std::vector<int>{48}));
    EXPECT_EQ(dest_->bw.inUse, 0);
}

TEST_F(Buckets, LateADTIsForgotten) {
    av_ADT_Buffer kept;
    kept.length = 16;
    av_ADT_WaitEntry wait;
    wait.buffer = &kept;
    ASSERT_TRUE(av_BW_Delay_ADT(dest_, &wait, 3, 16, av_BW_kUncharged));
    clock_.Advance(5010);
    av_BW_Delayed_SendADT(dest_, 0);
    EXPECT_EQ(wait.delayed, nullptr);
    EXPECT_EQ(wait.sendTime, 0);
    EXPECT_EQ(av_BW_DelayADT_FreeCount(), uint32_t(av_BW_kDelayEntries));
    EXPECT_TRUE(Received(50).empty());
}

}  // namespace
