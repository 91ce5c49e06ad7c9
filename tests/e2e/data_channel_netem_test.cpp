#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/netns.h"

namespace {

// A offers its source, B subscribes; A sends 'count' ordered messages on stream 0 and B must
// print every one of them, in order, without a lost line.
void ExpectOrderedTransfer(PeerProcess& a, PeerProcess& b, int count, uint32_t ms) {
    // Requests are admitted only between copies in a call. The call's own packets are lost too
    // and sent again on their timers: give the set-up time for a few of those.
    const uint32_t setup = 30000;
    ASSERT_EQ(a.Command("call " + b.Ip()), "ok call " + b.Ip());
    ASSERT_FALSE(b.WaitFor("event asked " + a.Ip(), setup).empty());
    ASSERT_EQ(b.Command("answer " + a.Ip() + " accept"), "ok answer " + a.Ip() + " accept");
    ASSERT_FALSE(a.WaitFor("event connected " + b.Ip(), setup).empty());
    ASSERT_FALSE(b.WaitFor("event connected " + a.Ip(), setup).empty());
    ASSERT_EQ(a.Command("adt_offer 7").rfind("ok adt_offer", 0), 0u);
    ASSERT_EQ(b.Command("adt_want " + a.Ip()).rfind("ok adt_want", 0), 0u);
    ASSERT_EQ(a.Command("adt_send_n 0 " + std::to_string(count)).rfind("ok adt_send_n", 0), 0u);

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int got = 0;
    while (got < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const std::string line = b.WaitFor("adt_recv 0 ", static_cast<uint32_t>(left.count()));
        if (line.empty()) break;
        const std::string want = "adt_recv 0 " + std::to_string(got) + " msg-" + std::to_string(got);
        ASSERT_EQ(line, want) << "after " << got << " in order";
        got++;
    }
    EXPECT_EQ(got, count) << a.Command("adt_status") << " / " << b.Command("adt_status");
    // Nothing more, and nothing twice.
    b.Pump(300);
    EXPECT_EQ(b.Lines("adt_recv 0 ").size(), size_t(count));
}

TEST(DataChannelE2E, FiveHundredMessagesArriveCompleteAndInOrderOverLossyLoopback) {
    TestNamespace ns;
    const std::string why = ns.Make();
    if (!why.empty()) GTEST_SKIP() << why;
    PeerProcess a("127.0.0.1", {"--quiet"}, {}, ns.Wrapper());
    PeerProcess b("127.0.0.2", {"--quiet"}, {}, ns.Wrapper());
    ASSERT_FALSE(a.WaitReady().empty());
    ASSERT_FALSE(b.WaitReady().empty());
    ExpectOrderedTransfer(a, b, 500, 180000);
}

// Where no emulator exists the peers drop a share of what arrives themselves: loss on real
// sockets, recovered by negative acknowledgements and retries.
TEST(DataChannelE2E, FiveHundredMessagesArriveCompleteAndInOrderDespiteDroppedArrivals) {
    TestNamespace ns;
    const bool apart = ns.Make(false).empty();
    const std::vector<std::string> wrapper = apart ? ns.Wrapper() : std::vector<std::string>{};
    PeerProcess a("127.0.0.1", {"--quiet"}, {}, wrapper);
    PeerProcess b("127.0.0.2", {"--quiet"}, {}, wrapper);
    ASSERT_EQ(a.Command("adt_drop 5", 10000), "ok adt_drop 5");
    ASSERT_EQ(b.Command("adt_drop 5", 10000), "ok adt_drop 5");
    ExpectOrderedTransfer(a, b, 500, 180000);
}

}  // namespace
