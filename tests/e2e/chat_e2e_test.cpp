// Chat through the media session between two headless copies in a call: lines typed faster than
// the data channel's window of unacknowledged messages wait at the sender and go as
// acknowledgements arrive, so that thousands of lines in one call all arrive, once each and in
// order, with and without loss on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/config_home.h"
#include "tests/support/harness.h"
#include "tests/support/netns.h"

namespace {

// Places a call from a to b and waits until b asks for a's text. The call's own
// packets may be lost too and go again on their timers: the set-up gets time for a few of those.
void Connect(PeerProcess& a, PeerProcess& b) {
    const uint32_t setup = 30000;
    ASSERT_FALSE(a.WaitReady().empty());
    ASSERT_FALSE(b.WaitReady().empty());
    ASSERT_EQ(a.Command("call " + b.Ip()), "ok call " + b.Ip());
    ASSERT_FALSE(b.WaitFor("event asked " + a.Ip(), setup).empty());
    ASSERT_EQ(b.Command("answer " + a.Ip() + " accept"), "ok answer " + a.Ip() + " accept");
    ASSERT_FALSE(a.WaitFor("event connected " + b.Ip(), setup).empty());
    ASSERT_FALSE(b.WaitFor("event connected " + a.Ip(), setup).empty());
    ASSERT_TRUE(Test_WantsText(a, b, setup)) << "no request for text";
}

// a sends count lines at once; b must show every one, in order, nothing twice, nothing lost.
void ExpectEveryLineOnceInOrder(PeerProcess& a, PeerProcess& b, int count, uint32_t ms) {
    ASSERT_EQ(a.Command("chat_n " + std::to_string(count) + " L").rfind("ok chat_n", 0), 0u);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const std::string prefix = "event chat " + a.Ip() + " ";
    int got = 0;
    while (got < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const std::string line = b.WaitFor(prefix, static_cast<uint32_t>(left.count()));
        if (line.empty()) break;
        ASSERT_EQ(line, prefix + "L-" + std::to_string(got)) << "after " << got << " in order";
        got++;
    }
    EXPECT_EQ(got, count) << a.Command("session");
    b.Pump(300);
    EXPECT_EQ(b.Lines(prefix).size(), size_t(count));
    EXPECT_TRUE(b.Lines("event chat_lost").empty());
}

TEST(ChatE2E, TwoThousandLinesInOneCallArriveOnceEachAndInOrder) {
    TestNamespace ns;
    const bool apart = ns.Make(false).empty();
    TestConfigHome home;
    PeerProcess a("127.0.0.1", {"--quiet"}, {home.EnvEntry()}, apart ? ns.Wrapper() : std::vector<std::string>{});
    PeerProcess b("127.0.0.2", {"--quiet"}, {home.EnvEntry()}, apart ? ns.Wrapper() : std::vector<std::string>{});
    ASSERT_NO_FATAL_FAILURE(Connect(a, b));
    ExpectEveryLineOnceInOrder(a, b, 2000, 60000);
    // And the other way in the same call, after the first burst.
    ASSERT_EQ(b.Command("chat_n 30 R").rfind("ok chat_n", 0), 0u);
    for (int i = 0; i < 30; i++) ASSERT_EQ(a.WaitFor("event chat " + b.Ip(), 10000), "event chat " + b.Ip() + " R-" + std::to_string(i));
}

TEST(ChatE2E, TwoThousandLinesArriveOnceEachAndInOrderDespiteFivePercentLoss) {
    TestNamespace ns;
    const std::string why = ns.Make();
    if (!why.empty()) GTEST_SKIP() << why;
    TestConfigHome home;
    PeerProcess a("127.0.0.1", {"--quiet"}, {home.EnvEntry()}, ns.Wrapper());
    PeerProcess b("127.0.0.2", {"--quiet"}, {home.EnvEntry()}, ns.Wrapper());
    ASSERT_NO_FATAL_FAILURE(Connect(a, b));
    ExpectEveryLineOnceInOrder(a, b, 2000, 120000);
}

}  // namespace
