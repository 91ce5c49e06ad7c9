// Two peers in a call, A sending B far more than B asked for: A's rate to B follows what the path
// carries. The cap is a kernel rate limit on B's routing port inside the test's own network
// namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "tests/support/harness.h"
#include "tests/support/netns.h"

namespace {

constexpr long kCap = 8 * 1024 * 8;     // bits per second: "8 kbytes/second"
constexpr long kAsked = 80 * 1024;      // what B's session asks for: the configured maximum
constexpr const char* kLoad = "media_load 1 40000 500 200";  // 320 kbit/s offered, for longer than the test
// How long the capped path may take to settle: the path's own pace, not the machine's. The
// forwarding rate grows by at most 120/95 once per request period (five seconds), from as low as
// 3 kbit/s, and the estimate grows only behind what is sent: twelve periods to reach 70 percent
// of the cap, after the first probes (lost at the cap) were repeated. Alone or beside a load of
// twice the cores it settles after 65 to 100 seconds.
constexpr int kSettleSeconds = 180;

// The cap: "8 kbytes/second" on B's routing port.
std::string Cap(TestNamespace& ns) { return ns.CapRate(8, "127.0.0.2", 56768); }

class BandwidthE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(a_.WaitReady().empty());
        ASSERT_FALSE(b_.WaitReady().empty());
    }
    void TearDown() override {
        EXPECT_EQ(a_.Quit(), 0);
        EXPECT_EQ(b_.Quit(), 0);
    }
    // The call, and A's media going to B as B's session asked for it; then A offers its load.
    void CallAndLoad() {
        ASSERT_EQ(a_.Command("call 127.0.0.2"), "ok call 127.0.0.2");
        ASSERT_FALSE(b_.WaitFor("event asked 127.0.0.1").empty());
        ASSERT_EQ(b_.Command("answer 127.0.0.1 accept"), "ok answer 127.0.0.1 accept");
        ASSERT_FALSE(a_.WaitFor("event connected 127.0.0.2").empty());
        ASSERT_TRUE(Until([&] { return Test_Fields(a_.Command("bw_dest 127.0.0.1 127.0.0.2"))["requested"] == 80; }, 10))
            << a_.Command("bw_dest 127.0.0.1 127.0.0.2");
        ASSERT_EQ(a_.Command(kLoad), "ok media_load 40000");
    }
    long Rate() { return Test_Fields(a_.Command("bw_neighbour 127.0.0.2"))["rate"]; }
    // Bits per second B received from A over the next 'seconds'.
    long Received(int seconds) {
        const long before = Test_Fields(b_.Command("bw_received 127.0.0.1"))["bytes"];
        sleep(static_cast<unsigned>(seconds));
        return (Test_Fields(b_.Command("bw_received 127.0.0.1"))["bytes"] - before) * 8 / seconds;
    }
    static bool Until(const std::function<bool()>& pred, int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) return true;
            usleep(200000);
        }
        return pred();
    }
    PeerProcess a_{"127.0.0.1", {"--quiet"}};
    PeerProcess b_{"127.0.0.2", {"--quiet"}};
};

TEST_F(BandwidthE2E, UncappedPathRisesToTheConfiguredMaximum) {
    ASSERT_NO_FATAL_FAILURE(CallAndLoad());
    ASSERT_TRUE(Until([&] { return Test_Fields(a_.Command("bw_dest 127.0.0.1 127.0.0.2"))["forwarded"] == 80; }, 60))
        << a_.Command("bw_dest 127.0.0.1 127.0.0.2");
    EXPECT_GE(Received(5), kAsked * 9 / 10);
    EXPECT_EQ(Test_Fields(a_.Command("bw_neighbour 127.0.0.2"))["avg_loss"], 0);
}

TEST_F(BandwidthE2E, CappedPathSettlesBelowTheCapAndRisesAgainWhenItIsLifted) {
    TestNamespace ns;
    std::string why = ns.Make(false);
    if (why.empty()) why = Cap(ns);
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(CallAndLoad());
    // Settled: the estimate has come down to the cap and the path is used.
    long got = 0;
    const bool settled = Until(
        [&] {
            if (Rate() > kCap * 5 / 4) return false;
            got = Received(5);
            return got >= kCap * 7 / 10 && Rate() <= kCap * 5 / 4;
        },
        kSettleSeconds);
    ASSERT_TRUE(settled) << a_.Command("bw_neighbour 127.0.0.2") << " received " << got;
    // Sending at a fixed 80 kbit/s into this cap loses a fifth; the estimate settles where the
    // loss is a few percent.
    auto n = Test_Fields(a_.Command("bw_neighbour 127.0.0.2"));
    EXPECT_LE(n["avg_loss"], 100) << "per mille";
    EXPECT_LE(n["rate"], kCap * 5 / 4);

    // Without the cap the estimate grows again, and the forwarding rate follows it.
    ASSERT_TRUE(ns.Lift());
    got = 0;
    EXPECT_TRUE(Until([&] { return Rate() >= kCap * 13 / 10 && (got = Received(5)) >= kCap * 11 / 10; }, 75))
        << a_.Command("bw_neighbour 127.0.0.2") << " received " << got;
}

}  // namespace
