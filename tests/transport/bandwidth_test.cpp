// Probes and reports on a real socket (the neighbour is a plain socket on 127.0.0.2), the estimator
// driven by reports under a clock the test moves, destination rates, charges and meters.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/log_sink.h"
#include "tests/support/harness.h"
#include "tests/support/port_arrival.h"
#include "tests/support/transport_fixture.h"
#include "transport/bandwidth.h"
#include "transport/bytes.h"
#include "transport/datagram.h"
#include "transport/port.h"
#include "transport/routing.h"
#include "transport/routing_db.h"
#include "transport/tick.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Report(int32_t sendTime, uint32_t echoed, uint32_t time, uint32_t received) {
    Bytes r(20, 0);
    av_Put16(r.data(), 0x0A05);
    av_Put32(r.data() + 4, static_cast<uint32_t>(sendTime));
    av_Put32(r.data() + 8, echoed);
    av_Put32(r.data() + 12, time);
    av_Put32(r.data() + 16, received);
    return r;
}

Bytes Probe(uint16_t rate, uint32_t sendTime, uint32_t count, uint16_t padding = 0) {
    Bytes p(12u + padding, 0);
    av_Put16(p.data(), av_RFP_Header_Word(av_RFP_kClassBWM, static_cast<uint16_t>(p.size() / 4)));
    av_Put16(p.data() + 2, rate);
    av_Put32(p.data() + 4, sendTime);
    av_Put32(p.data() + 8, count);
    return p;
}

class Bandwidth : public ::testing::Test {
protected:
    void SetUp() override {
        clock_.Set(9'000'000);  // tick 900000 = 0x000DBBA0
        ASSERT_TRUE(Test_OpenPortOnLoopback());
        peerIP_ = Test_IP("127.0.0.2");
        rx_ = Test_BindFree(peerIP_, &peerPort_);
        ASSERT_GE(rx_, 0);
        Test_Log().clear();
        plat_LogSink_Set(Test_CaptureLog);
    }
    void TearDown() override {
        plat_LogSink_Set(nullptr);
        if (rx_ >= 0) close(rx_);
        av_RFP_Port_Close();
    }
    // A neighbour-send record for the socket, created as a route would create it.
    dbND* Neighbour() {
        nd_ = av_RFP_dbND_Acquire(peerIP_, peerPort_);
        return nd_;
    }
    // Datagrams that reached the neighbour's socket.
    std::vector<Bytes> Got(int ms = 200) {
        std::vector<Bytes> out;
        pollfd pfd{rx_, POLLIN, 0};
        while (poll(&pfd, 1, ms) > 0) {
            Bytes b(2000);
            ssize_t n = recv(rx_, b.data(), b.size(), 0);
            if (n < 0) break;
            b.resize(static_cast<size_t>(n));
            out.push_back(b);
            ms = 30;
        }
        return out;
    }
    std::vector<size_t> Sizes(int ms = 200) {
        std::vector<size_t> out;
        for (auto& b : Got(ms)) out.push_back(b.size());
        return out;
    }
    // Hands bytes to the routing port as a datagram from the neighbour (or another port of it).
    void Arrive(const Bytes& bytes, uint16_t port = 0) {
        ASSERT_TRUE(Test_ArriveAtPort(bytes.data(), bytes.size(), peerIP_, port ? port : peerPort_));
        av_RFP_Deferred_Process();
    }
    // Out of fast start with the reference report (12 bytes echoed and received at the
    // reporter's tick 1000), the round trip and one-way time measured once at 0.
    void Settled() {
        ASSERT_NE(Neighbour(), nullptr);
        const int32_t t0 = nd_->bw.lastProbe;
        Arrive(Report(t0, 12, 1000, 12));
        ASSERT_EQ(nd_->bw.fastStart, 1);
        // The fast-start probe went missing: fast start ends.
        Arrive(Report(nd_->bw.lastProbe, nd_->bw.bytesSent, 1000, 12));
        ASSERT_EQ(nd_->bw.fastStart, 0);
        ASSERT_EQ(nd_->bw.bytesSent, 524u);
        ASSERT_EQ(Test_LogCount("!!!Lost Bytes S R "), 1);
        Got(20);
    }
    // After 'df' ticks a probe leaves with 'de' bytes sent since the reference; the report of it
    // comes back 20 ms later with 'dg' bytes received, 'late' ticks later than the clocks say.
    void Sample(uint32_t de, uint32_t dg, int32_t df, uint32_t inFlight = 0, int32_t late = 0) {
        clock_.Advance(uint64_t(df) * 10);
        av_BW_Charge_Neighbour(nd_, de - nd_->bw.padding - nd_->bw.bytesSent);
        av_BW_BWM_Write(nd_);
        const int32_t sent = nd_->bw.lastProbe;
        const uint32_t echoed = nd_->bw.bytesSent;
        av_BW_Charge_Neighbour(nd_, inFlight);
        clock_.Advance(20);
        Arrive(Report(sent, echoed, uint32_t(1000 + df + late), 12 + dg));
    }

    TestClock clock_;
    uint32_t peerIP_ = 0;
    uint16_t peerPort_ = 0;
    int rx_ = -1;
    dbND* nd_ = nullptr;
};

TEST_F(Bandwidth, NewNeighbourIsGreetedWithAProbeAndProbesAreAnsweredWithReports) {
    ASSERT_NE(Neighbour(), nullptr);
    // Class 4, 3 words, 13 kbit/s, sent at tick 900000, 12 bytes so far.
    EXPECT_EQ(Test_Hex(Got()[0]), "0803000d000dbba00000000c");

    // A probe from a sender not yet known makes its receive record, counted with the probe.
    clock_.Advance(50);
    Arrive(Probe(64, 0x11223344, 512, 500));
    auto got = Got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Test_Hex(got[0]), "0a050000" "11223344" "00000200" "000dbba5" "00000200");
    ASSERT_NE(av_RFP_dbNS_Find(peerIP_, peerPort_), nullptr);
    // Known now: answered at once, with the count that includes it.
    Arrive(Probe(64, 0x11223345, 524));
    got = Got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Test_Hex(got[0]), "0a050000" "11223345" "0000020c" "000dbba5" "0000020c");
    // The sender deleted its record of us: so does this node.
    Arrive(Probe(0xFFFF, 0x11223346, 536));
    EXPECT_EQ(av_RFP_dbNS_Find(peerIP_, peerPort_), nullptr);
    EXPECT_TRUE(Got(50).empty());
}

TEST_F(Bandwidth, StrangersProbesAreNeitherCountedNorAnsweredAndTheirRecordsGiveWayToAPartner) {
    // Every receive record held by hosts this node neither sends to nor has a call with.
    for (uint32_t i = 0; i < uint32_t(av_RFP_DB_PoolSize(4)); i++)
        ASSERT_NE(av_RFP_dbNS_Create(Test_IP("127.0.1.1") + (i << 24), 4000), nullptr);
    // A stranger's probe: no record, no report.
    Arrive(Probe(64, 7, 12));
    EXPECT_TRUE(Got(50).empty());
    EXPECT_EQ(av_RFP_dbNS_Find(peerIP_, peerPort_), nullptr);
    // Once this node sends to it, the same host is a partner: a stranger's record gives way.
    ASSERT_NE(Neighbour(), nullptr);
    Got(50);  // the greeting probe
    Arrive(Probe(64, 8, 24));
    auto got = Got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Test_Hex(got[0]), "0a05000000000008" "00000018" "000dbba0" "0000000c");
    EXPECT_NE(av_RFP_dbNS_Find(peerIP_, peerPort_), nullptr);
    EXPECT_EQ(av_RFP_DB_FreeCount(4), 0);
    // Another port of the partner's host is a stranger still.
    Arrive(Probe(64, 9, 36), plat_Net_HostToNet16(9943));
    EXPECT_TRUE(Got(50).empty());
}

TEST_F(Bandwidth, SmallProbesGetTwentyReportsAtOnceThenFiveASecondWhilePaddedProbesPayForTheirOwn) {
    ASSERT_NE(Neighbour(), nullptr);
    Got(50);
    for (uint32_t i = 0; i < 30; i++) Arrive(Probe(64, i, 12 * (i + 1)));
    EXPECT_EQ(Got().size(), 20u);
    clock_.Advance(190);  // 19 ticks: 19 bytes, not yet a report
    Arrive(Probe(64, 100, 1000));
    EXPECT_TRUE(Got(50).empty());
    clock_.Advance(10);
    Arrive(Probe(64, 101, 1012));
    Arrive(Probe(64, 102, 1024));
    EXPECT_EQ(Got().size(), 1u);
    // A fast start's padded probes are answered one after another, however fast they come.
    for (uint32_t i = 0; i < 200; i++) Arrive(Probe(64, 200 + i, 2000 + 512 * i, 500));
    EXPECT_EQ(Got().size(), 200u);
    EXPECT_EQ(Test_LogCount("BWM answers to the host spent"), 1);  // at most one line a second
}

TEST_F(Bandwidth, ReportsCountOnlyFromTheNeighbourTheyBelongTo) {
    ASSERT_NE(Neighbour(), nullptr);
    const int32_t t0 = nd_->bw.lastProbe;
    Arrive(Report(t0, 12, 1000, 12), plat_Net_HostToNet16(9943));  // the right address, another port
    Arrive(Report(t0, 13, 1000, 12));                               // more bytes than were sent
    Arrive(Report(t0 + 5, 12, 1000, 12));                           // a probe that never left
    EXPECT_EQ(nd_->bw.firstReport, 0);
    EXPECT_EQ(Test_LogCount("!BWR echoes no probe of ours"), 2);
    Arrive(Report(t0, 12, 1000, 12));
    EXPECT_EQ(nd_->bw.firstReport, 1);
}

TEST_F(Bandwidth, FastStartProbesWithPaddingAndEndsWhenBytesGoMissing) {
    ASSERT_NE(Neighbour(), nullptr);
    Got();
    Arrive(Report(nd_->bw.lastProbe, 12, 1000, 12));
    EXPECT_EQ(nd_->bw.fastStart, 1);
    EXPECT_EQ(Sizes(), std::vector<size_t>{512});  // the first report asks for a padded probe
    // Too short a sample, nothing lost: probe again.
    Arrive(Report(nd_->bw.lastProbe, 524, 1001, 524));
    EXPECT_EQ(Sizes(), std::vector<size_t>{512});
    EXPECT_EQ(nd_->bw.rate, 14000u);
    // 40000 bytes in 100 ticks arrived whole: 320 kbit/s received, the rate goes half way there.
    Sample(40000, 40000, 100);
    EXPECT_EQ(nd_->bw.rate, 14000u + (320000u - 14000u) / 2);
    EXPECT_EQ(nd_->bw.rateK, 163);
    EXPECT_EQ(nd_->bw.fastStart, 1);
    EXPECT_EQ(Sizes().back(), 1012u);
    // Bytes went missing: fast start ends at the rate reached.
    Arrive(Report(nd_->bw.lastProbe, nd_->bw.bytesSent, 1101, 40012));
    EXPECT_EQ(nd_->bw.fastStart, 0);
    EXPECT_EQ(nd_->bw.padding, 0u);
    EXPECT_EQ(nd_->bw.probeInterval, 500);
    EXPECT_EQ(nd_->bw.rate, 167000u);
    EXPECT_EQ(Test_LogCount("!!!Lost Bytes S R "), 1);
}

// On a path whose round trip is shorter than a tick, a fast start's padded probes follow each
// other as fast as their reports come back, far beyond the rate a new neighbour starts with. One
// probe is out at a time, so they cannot have filled the path: when the fast start ends before a
// sample could measure the path, what they cost does not keep the node's own data waiting.
TEST_F(Bandwidth, AFastStartThatEndsBeforeASampleLeavesNoDebtOfItsProbes) {
    ASSERT_NE(Neighbour(), nullptr);
    Arrive(Report(nd_->bw.lastProbe, 12, 1000, 12));
    ASSERT_EQ(nd_->bw.fastStart, 1);
    // Forty reports within the same tick: each too small a sample, each answered by a probe.
    for (int i = 0; i < 40; i++) Arrive(Report(nd_->bw.lastProbe, nd_->bw.bytesSent, 1000, nd_->bw.bytesSent));
    ASSERT_EQ(nd_->bw.fastStart, 1);
    ASSERT_LT(nd_->bw.bucket.level, -100000) << "the probes are paid for while they go";
    // One probe goes missing: fast start ends at the rate it started with.
    Arrive(Report(nd_->bw.lastProbe, nd_->bw.bytesSent, 1000, nd_->bw.bytesSent - 512));
    ASSERT_EQ(nd_->bw.fastStart, 0);
    EXPECT_EQ(nd_->bw.rate, 14000u);
    EXPECT_GE(nd_->bw.bucket.level, 0) << "seconds of debt at 14 kbit/s";
    Got(20);
}

// Bytes lost in a sample that measured the path end a fast start because it went past what the
// path carries: the path is given a round trip plus a second of the rate reached, as for a report
// gone missing, so the debt of what was sent stays up to that.
TEST_F(Bandwidth, AFastStartEndedByLossInAMeasuredSampleKeepsItsDebt) {
    ASSERT_NE(Neighbour(), nullptr);
    Arrive(Report(nd_->bw.lastProbe, 12, 1000, 12));
    Sample(40000, 40000, 100);  // arrived whole: fast start goes on
    ASSERT_EQ(nd_->bw.fastStart, 1);
    ASSERT_EQ(nd_->bw.rate, 167000u);
    // The next second 40000 bytes more go out, a quarter of them is lost.
    clock_.Advance(1000);
    av_BW_Charge_Neighbour(nd_, 40000);
    av_BW_BWM_Write(nd_);
    const uint32_t echoed = nd_->bw.bytesSent;
    clock_.Advance(20);
    Arrive(Report(nd_->bw.lastProbe, echoed, 1200, 40012 + 30000));
    ASSERT_EQ(nd_->bw.fastStart, 0);
    EXPECT_EQ(nd_->bw.rate, 203500u);
    ASSERT_EQ(nd_->bw.rttAvg, 200) << "answered 20 ms later";
    EXPECT_EQ(nd_->bw.bucket.level, -(2 + 100) * int32_t(nd_->bw.bucket.increment))
        << "a round trip plus a second of 203.5 kbit/s";
    Got(20);
}

struct AdjustCase {
    const char* name;
    uint32_t rate;  // bits per second before the report
    uint32_t de, dg;
    int32_t df;
    uint32_t inFlight;
    int32_t late;  // ticks of one-way delay gained
    uint32_t want;
    uint32_t bucket;
};

TEST_F(Bandwidth, NormalAdjustmentFollowsLossDelayAndUse) {
    // After each report the bucket's rate pays for the bytes in flight until the next probe,
    // 500 ticks after the one reported on: ((500 x rate) - in flight x 800) / 498.
    const std::vector<AdjustCase> cases = {
        {"10 percent loss", 100000, 10000, 9000, 50, 0, 0, 94657, 95037},
        {"loss holds the rate to the peak received", 100000, 10000, 9000, 100, 0, 0, 72000, 72289},
        {"heavy loss counts as half, then the peak", 20000, 10000, 1000, 100, 0, 0, 8000, 8032},
        {"never below 5120", 5200, 10000, 5000, 1000, 0, 0, 5120, 5140},
        {"used in full, no loss: a fifth more", 30000, 10000, 10000, 100, 0, 0, 39686, 39845},
        {"near the peak: two percent more", 50000, 10000, 10000, 100, 0, 0, 54133, 54350},
        {"little used: held", 50000, 2000, 2000, 100, 0, 0, 50000, 50200},
        {"bytes in flight are paid first", 50000, 2000, 2000, 100, 3000, 0, 50000, 45381},
        {"one-way delay grows: a fifth less", 100000, 10000, 10000, 100, 0, 50, 80000, 80321},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Test_Log().clear();
        ASSERT_NO_FATAL_FAILURE(Settled());
        nd_->bw.rate = c.rate;
        Sample(c.de, c.dg, c.df, c.inFlight, c.late);
        EXPECT_EQ(nd_->bw.rate, c.want);
        EXPECT_EQ(nd_->bw.rateK, c.want / 1024);
        EXPECT_EQ(nd_->bw.bucket.rate, c.bucket);
        EXPECT_EQ(nd_->bw.loss, int16_t(1000 - int64_t(c.dg) * 1000 / c.de));
        EXPECT_EQ(nd_->bw.triggerSize, c.rate * 3 / 8);
        av_RFP_dbND_Release(nd_);
        nd_ = nullptr;
    }
}

TEST_F(Bandwidth, RoundTripIsMeasuredInTenthsOfAMillisecond) {
    ASSERT_NO_FATAL_FAILURE(Settled());
    EXPECT_EQ(nd_->bw.rttAvg, 0);
    Sample(10000, 10000, 100);  // answered 20 ms later
    EXPECT_EQ(nd_->bw.rttMax, 200);
    EXPECT_EQ(nd_->bw.rttAvg, (200 + 16) / 32);
    EXPECT_EQ(nd_->bw.reportTimeout, 2 + 5);
}

TEST_F(Bandwidth, UnansweredNeighbourIsProbedFourTimesMoreThenPausedUntilAnAnswer) {
    ASSERT_NE(Neighbour(), nullptr);
    EXPECT_EQ(Got().size(), 1u);
    for (int i = 0; i < 4; i++) {
        clock_.Advance(1510);  // past the report timeout of 150 ticks
        av_BW_Tick();
        EXPECT_EQ(Got().size(), 1u) << "repeat " << i;
    }
    EXPECT_EQ(nd_->bw.bucket.paused, 0);
    clock_.Advance(1510);
    av_BW_Tick();
    EXPECT_EQ(nd_->bw.bucket.paused, 1);
    EXPECT_EQ(nd_->bw.bucket.level, 0);
    EXPECT_EQ(Test_LogCount("!!!Pausing outgoing data to "), 1);
    EXPECT_TRUE(Got(50).empty());
    // The probe interval later the path is tried once more; its answer resumes the bucket.
    clock_.Advance(5000);
    av_BW_Tick();
    EXPECT_EQ(Got().size(), 1u);
    Arrive(Report(nd_->bw.lastProbe, nd_->bw.bytesSent, 5000, nd_->bw.bytesSent));
    EXPECT_EQ(nd_->bw.bucket.paused, 0);
    EXPECT_EQ(nd_->bw.repeats, 4);
    EXPECT_EQ(Test_LogCount("!!!Resuming outgoing data to "), 1);
}

// A neighbour that stalled for a moment (its reports late, not lost) is paused after four repeats;
// the first late report of any of those probes resumes it, not the next probe seconds later.
TEST_F(Bandwidth, AReportThatComesLateEndsAPause) {
    ASSERT_NO_FATAL_FAILURE(Settled());
    av_BW_BWM_Write(nd_);
    const int32_t first = nd_->bw.lastProbe;
    const uint32_t echoed = nd_->bw.bytesSent;
    for (int i = 0; i < 5; i++) {
        clock_.Advance(uint64_t(nd_->bw.reportTimeout + 1) * 10);
        av_BW_Tick();
    }
    ASSERT_EQ(nd_->bw.bucket.paused, 1);
    Got(20);
    clock_.Advance(100);
    Arrive(Report(first, echoed, 1200, 12 + echoed));
    EXPECT_EQ(nd_->bw.bucket.paused, 0);
    EXPECT_EQ(nd_->bw.repeats, 4);
    EXPECT_EQ(Test_LogCount("!!!Resuming outgoing data to "), 1);
}

// A missing report empties the neighbour's bucket for about a round trip plus a second only with
// evidence of congestion: more reports missing in a row than the measured loss explains (at least
// the repeated probe's as well), or the last report finding the one-way delay rising. Probes and
// reports lost at random are only repeated.
TEST_F(Bandwidth, AMissingReportStopsSendingOnlyWithEvidenceOfCongestion) {
    struct Case {
        const char* name;
        int32_t late;     // ticks the last report came later than the clocks say
        int missing;      // reports in a row that never come
        int16_t avgLoss;  // per mille, as the reports measured it on average
        int16_t loss;     // and the last one
        bool stopped;
    } cases[] = {
        {"one lost on a quiet path", 0, 1, 0, 0, false},
        {"the repeat's report lost too", 0, 2, 0, 0, true},
        {"one lost while the delay rises", 50, 1, 0, 0, true},
        {"three lost where one in ten datagrams is lost anyway", 0, 3, 100, 100, false},
        {"four lost where one in ten is lost: all that can go missing before the pause", 0, 4, 100, 100, true},
        {"one lost where two in five are lost", 0, 1, 400, 400, false},
        {"two lost where two in five are lost: the path is full", 0, 2, 400, 400, true},
        {"two lost soon after a quarter began to be lost", 0, 2, 30, 250, true},
        {"two lost where one in thirty is lost anyway", 0, 2, 30, 30, false},
        {"three lost where one in thirty is lost anyway", 0, 3, 30, 30, true},
        {"three lost soon after one in ten began to be lost", 0, 3, 12, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Test_Log().clear();
        ASSERT_NO_FATAL_FAILURE(Settled());
        nd_->bw.rate = 50000;
        Sample(10000, 10000, 100, 0, c.late);
        nd_->bw.avgLoss = c.avgLoss;
        nd_->bw.loss = c.loss;
        nd_->bw.probeCount = 20;  // long past the start
        av_BW_BWM_Write(nd_);
        Got(20);
        nd_->bw.bucket.level = 1000;
        int32_t charged = 0;  // bits
        for (int i = 0; i < c.missing; i++) {
            // The node goes on sending its 10000 bytes a second.
            const int32_t wait = nd_->bw.reportTimeout + 1;
            av_BW_Charge_Neighbour(nd_, uint32_t(100 * wait));
            charged += 800 * wait;
            clock_.Advance(uint64_t(wait) * 10);
            av_BW_Tick();
            EXPECT_EQ(Got().size(), 1u) << "the probe is repeated";
        }
        const int32_t stopped = -(nd_->bw.rttAvg / 100 + 100) * nd_->bw.bucket.increment;
        // Each repeated probe is charged its 12 bytes, after the level was set.
        EXPECT_EQ(nd_->bw.bucket.level, c.stopped ? stopped - 12 * 8 : 1000 - charged - 12 * 8 * c.missing);
        EXPECT_EQ(nd_->bw.overdue, uint32_t(c.missing));
        av_RFP_dbND_Release(nd_);
        nd_ = nullptr;
    }
}

// The debt of a missing report: a node sending less than a quarter of its rate while it waits for
// the report pays a round trip plus a second of what it sends, so speech at 12 kbit/s on a path
// measured at a megabit goes out again within one refill, also when the last report measured the
// padded probes of a fast start; a node sending half its rate pays the whole second of its rate.
TEST_F(Bandwidth, AMissingReportCostsASlowSenderOnlyASecondOfItsOwnTraffic) {
    struct Case {
        const char* name;
        uint32_t rate;     // bits per second
        uint32_t before;   // bytes in the second before the probe, as the last report measured
        uint32_t sending;  // bytes a second while the report is awaited
        bool wholeSecond;
    } cases[] = {
        {"speech on a fast path", 1000000, 1500, 1500, false},
        {"speech after the last report measured a fast start's probes", 1000000, 200000, 1500, false},
        {"half its rate", 50000, 3200, 3200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Test_Log().clear();
        ASSERT_NO_FATAL_FAILURE(Settled());
        nd_->bw.rate = c.rate;
        Sample(c.before, c.before, 100);
        ASSERT_EQ(nd_->bw.sendRateK, c.before * 8 / 1024);
        nd_->bw.rate = c.rate;
        nd_->bw.probeCount = 20;
        av_BW_BWM_Write(nd_);
        Got(20);
        nd_->bw.bucket.level = 1000;
        for (int i = 0; i < 2; i++) {  // the repeat's report is missing too
            const int32_t wait = nd_->bw.reportTimeout + 1;
            av_BW_Charge_Neighbour(nd_, c.sending * uint32_t(wait) / 100);
            clock_.Advance(uint64_t(wait) * 10);
            av_BW_Tick();
        }
        const int32_t second = -(nd_->bw.rttAvg / 100 + 100) * nd_->bw.bucket.increment;
        if (c.wholeSecond) {
            // The repeated probe is charged its 12 bytes after the level was set.
            EXPECT_EQ(nd_->bw.bucket.level, second - 12 * 8);
        } else {
            EXPECT_GT(nd_->bw.bucket.level, second / 20) << "about a second of 12 kbit/s, not of a megabit";
            av_BW_Bucket_Refill();
            clock_.Advance(40);
            av_BW_Bucket_Refill();
            EXPECT_GE(nd_->bw.bucket.level, 100 * 8) << "a 100-byte speech datagram fits again";
        }
        av_RFP_dbND_Release(nd_);
        nd_ = nullptr;
        Got(20);
    }
}

TEST_F(Bandwidth, DataSentPastTheTriggerBringsTheNextProbe) {
    ASSERT_NO_FATAL_FAILURE(Settled());
    nd_->bw.rate = 50000;
    Sample(2000, 2000, 100);
    ASSERT_EQ(nd_->bw.triggerSize, 50000u * 3 / 8);
    // The report sets the size; the probe after it sets the point.
    av_BW_Charge_Neighbour(nd_, 100000);
    av_BW_Tick();
    clock_.Advance(5000);
    av_BW_Tick();
    EXPECT_EQ(Sizes(), (std::vector<size_t>{12, 12}));
    av_BW_Charge_Neighbour(nd_, 50000 * 3 / 8);
    av_BW_Tick();
    EXPECT_TRUE(Got(50).empty());
    av_BW_Charge_Neighbour(nd_, 1);
    av_BW_Tick();
    EXPECT_EQ(Sizes(), std::vector<size_t>{12});
}

// ---- Destinations ----

class BandwidthDest : public Bandwidth {
protected:
    void SetUp() override {
        Bandwidth::SetUp();
        src_ = av_RFP_dbS_Create(Test_IP("127.0.0.3"), plat_Net_HostToNet16(5001));
        ASSERT_NE(src_, nullptr);
        Bytes r(60, 0);
        av_Put16(r.data(), av_RFP_Header_Word(av_RFP_kClassREQ, 15));
        av_PutNet32(r.data() + 16, peerIP_);
        av_PutNet16(r.data() + 20, peerPort_);
        av_Put16(r.data() + 22, 200);
        r[28] = 5;
        dest_ = av_RFP_dbD_Create(src_, r.data(), 60, peerIP_, peerPort_);
        ASSERT_NE(dest_, nullptr);
        av_RFP_REQ_Store(dest_, r.data(), 60);
        nd_ = dest_->dbD_dbND;
        ASSERT_NE(nd_, nullptr);
        // The path to the destination carries 64 kbit/s.
        nd_->bw.rate = 65536;
        nd_->bw.rateK = 64;
    }
    uint16_t Stored() { return av_Get16(dest_->req + 22); }
    dbS* src_ = nullptr;
    dbD* dest_ = nullptr;
};

TEST_F(BandwidthDest, RequestIsGrantedUpToTheNeighboursRateAndFollowsWhatGetsThrough) {
    EXPECT_TRUE(av_BW_Rate_Request(dest_));
    EXPECT_EQ(dest_->bw.requestedRate, 200);
    EXPECT_EQ(dest_->bw.forwardedRate, 76);  // 120 percent of 64
    EXPECT_EQ(Stored(), 76);
    EXPECT_EQ(dest_->bw.bucket.rate, 76u * 1024);
    EXPECT_EQ(dest_->bw.bucket.threshold[0], 3 * dest_->bw.bucket.depth);

    // The request repeats after a second in which 20000 bytes were offered and all got through:
    // the rate would double, but stays within 110 percent of the neighbour's 65536 bits.
    av_Put16(dest_->req + 22, 200);
    clock_.Advance(1010);
    dest_->bw.offeredBytes = dest_->bw.admittedBytes = 20000;
    EXPECT_TRUE(av_BW_Rate_Request(dest_));
    EXPECT_EQ(dest_->bw.bucket.rate, 65536u * 110 / 100);
    EXPECT_EQ(dest_->bw.forwardedRate, 70);
    EXPECT_EQ(Stored(), 70);
    EXPECT_EQ(dest_->bw.admittedRate, 20000u * 8 / 1010);

    // Offered far above the rate and a third refused: the rate falls to 75/95 of itself.
    nd_->bw.rate = 1000000;
    clock_.Advance(1010);
    dest_->bw.offeredBytes = 30000;
    dest_->bw.admittedBytes = 10000;
    EXPECT_TRUE(av_BW_Rate_Adjust(dest_));
    EXPECT_EQ(dest_->bw.bucket.rate, 72089u * 75 / 95);
    EXPECT_EQ(dest_->bw.refusedBytes, 20000u - 20000u / 64);
    // Nothing offered: held, answered as no change.
    clock_.Advance(1010);
    EXPECT_FALSE(av_BW_Rate_Adjust(dest_));
    EXPECT_EQ(dest_->bw.bucket.rate, 72089u * 75 / 95);
}

TEST_F(BandwidthDest, FastStartStepsEverySecondUntilTheRequestIsReached) {
    ASSERT_TRUE(av_BW_Rate_Request(dest_));
    EXPECT_EQ(dest_->bw.fastStartArmed, 0u);
    EXPECT_EQ(av_Tick_Diff(dest_->bw.fastStartNext, av_Tick_Now()), 100);
    clock_.Advance(500);
    EXPECT_FALSE(av_BW_FastStart_Step(dest_));
    EXPECT_EQ(Test_LogCount("SD fast Start too soon"), 1);
    EXPECT_EQ(av_Tick_Diff(dest_->bw.fastStartNext, dest_->bw.periodStart), 100);
    // A second of traffic that all got through doubles the rate (200/95) within the neighbour's.
    nd_->bw.rate = 1000000;
    clock_.Advance(510);
    dest_->bw.offeredBytes = dest_->bw.admittedBytes = 20000;
    EXPECT_TRUE(av_BW_FastStart_Step(dest_));
    EXPECT_EQ(dest_->bw.bucket.rate, 76u * 1024 * 200 / 95);
    EXPECT_EQ(av_Tick_Diff(dest_->bw.fastStartNext, av_Tick_Now()), 100);
    // Ten seconds after the destination was made, fast start is over.
    clock_.Advance(10000);
    EXPECT_FALSE(av_BW_FastStart_Step(dest_));
    EXPECT_EQ(Test_LogCount("SD fast Start complete"), 1);
    EXPECT_GT(av_Tick_Diff(dest_->bw.fastStartNext, av_Tick_Now()), 0x7FFFFF00);
}

TEST_F(BandwidthDest, LocalDestinationOfARemoteSourceOnlyNotesTheRate) {
    Bytes r(60, 0);
    av_Put16(r.data(), av_RFP_Header_Word(av_RFP_kClassREQ, 15));
    av_PutNet32(r.data() + 16, av_Net_LocalIP);
    av_PutNet16(r.data() + 20, av_RFP_PortNet());
    av_Put16(r.data() + 22, 300);
    r[28] = 5;
    dbD* local = av_RFP_dbD_Create(src_, r.data(), 60, av_Net_LocalIP, av_RFP_PortNet());
    ASSERT_NE(local, nullptr);
    av_RFP_REQ_Store(local, r.data(), 60);
    const uint32_t bucket = local->bw.bucket.rate;
    EXPECT_TRUE(av_BW_Rate_Request(local));
    EXPECT_FALSE(av_BW_Rate_Request(local));
    EXPECT_EQ(local->bw.requestedRate, 300);
    EXPECT_EQ(local->bw.forwardedRate, 0);
    EXPECT_EQ(local->bw.bucket.rate, bucket);
}

// ---- Charges and rates ----

TEST_F(Bandwidth, ChargesFallOnTheAddressesOwnNeighbourRecordOnly) {
    // No neighbour at all (the first message of a call): nothing to charge, nothing breaks.
    av_BW_Charge_Address(peerIP_, peerPort_, 100);
    ASSERT_NE(Neighbour(), nullptr);
    dbND* other = av_RFP_dbND_Acquire(Test_IP("127.0.0.4"), peerPort_);
    ASSERT_NE(other, nullptr);
    av_BW_Charge_Neighbour(nd_, 500);
    const int32_t level = nd_->bw.bucket.level, otherLevel = other->bw.bucket.level;
    const uint32_t sent = nd_->bw.bytesSent;
    av_BW_Charge_Address(other->ip, other->port, 10);
    EXPECT_EQ(other->bw.bucket.level, otherLevel - 80);
    // No record: nobody pays, least of all the busiest partner.
    av_BW_Charge_Address(Test_IP("127.0.0.9"), peerPort_, 10);
    EXPECT_EQ(nd_->bw.bucket.level, level);
    EXPECT_EQ(other->bw.bucket.level, otherLevel - 80);
    EXPECT_EQ(nd_->bw.bytesSent, sent);
    av_RFP_dbND_Release(other);
}

TEST_F(Bandwidth, TotalRatesAreRecomputedAtMostOnceASecond) {
    ASSERT_NE(Neighbour(), nullptr);
    uint32_t send = 1, receive = 1;
    av_BW_Rates_Get(&send, &receive);
    clock_.Advance(1000);
    av_BW_Charge_Neighbour(nd_, 12800);
    Arrive(Probe(64, 1, 1280, 1268));  // 1280 bytes received from the neighbour
    av_BW_Rates_Get(&send, &receive);
    EXPECT_EQ(send, 1000u);  // 12800 bytes in a second: 100.0 kbit/s of 1024 bits
    EXPECT_EQ(receive, 100u);
    av_BW_Charge_Neighbour(nd_, 12800);
    clock_.Advance(990);
    uint32_t again = 0, againReceive = 0;
    av_BW_Rates_Get(&again, &againReceive);
    EXPECT_EQ(again, send);
    EXPECT_EQ(againReceive, receive);
}

TEST_F(Bandwidth, MeterGivesRateAndEventRateOncePerSecondAtMost) {
    av_BW_Meter m;
    m.lastUpdate = av_Tick_Now();
    m.total = 6400;
    m.events = 10;
    clock_.Advance(990);
    av_BW_Meter_Update(&m);
    EXPECT_EQ(m.rate, 0u);
    clock_.Advance(1010);
    av_BW_Meter_Update(&m);
    EXPECT_EQ(m.rate, 250u);      // 6400 bytes in 2 s: 25.0 kbit/s
    EXPECT_EQ(m.eventRate, 50u);  // 5.0 a second
    EXPECT_EQ(m.snapshot, 6400u);
    EXPECT_EQ(m.events, 0u);
}

}  // namespace
