#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

// Runs a shell command quietly; answers whether it succeeded.
bool Run(const std::string& command) {
    const int rc = std::system((command + " >/dev/null 2>&1").c_str());
    return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// A network namespace of this test's own, with loopback up and lossy, delaying and reordering;
// always deleted again.
class LossyNamespace {
public:
    LossyNamespace() : name_("tessaly-test-" + std::to_string(getpid())) {}
    ~LossyNamespace() {
        if (made_) Run("ip netns delete " + name_);
    }
    // Answers "" when made, else why not (the test is skipped with it). Without 'lossy' the
    // namespace only keeps the peers apart from anything else on this host's loopback.
    std::string Make(bool lossy = true) {
        if (geteuid() != 0) return "not running as root: cannot make a network namespace";
        if (!Run("command -v ip") || (lossy && !Run("command -v tc"))) return "the ip and tc commands are missing";
        if (!Run("ip netns add " + name_)) return "cannot make the network namespace " + name_;
        made_ = true;
        if (!Run("ip netns exec " + name_ + " ip link set lo up")) return "cannot bring loopback up in " + name_;
        if (lossy && !Run("ip netns exec " + name_ + " tc qdisc add dev lo root netem loss 5% delay 10ms 5ms reorder 10%"))
            return "the network emulator (sch_netem) is missing: cannot add loss to loopback";
        return "";
    }
    std::vector<std::string> Wrapper() const { return {"ip", "netns", "exec", name_}; }

private:
    std::string name_;
    bool made_ = false;
};

// A offers its source, B subscribes; A sends 'count' ordered messages on stream 0 and B must
// print every one of them, in order, without a lost line.
void ExpectOrderedTransfer(PeerProcess& a, PeerProcess& b, int count, uint32_t ms) {
    // Requests are admitted only between copies in a call.
    ASSERT_EQ(a.Command("call " + b.Ip()), "ok call " + b.Ip());
    ASSERT_FALSE(b.WaitFor("event asked " + a.Ip()).empty());
    ASSERT_EQ(b.Command("answer " + a.Ip() + " accept"), "ok answer " + a.Ip() + " accept");
    ASSERT_FALSE(a.WaitFor("event connected " + b.Ip()).empty());
    ASSERT_FALSE(b.WaitFor("event connected " + a.Ip()).empty());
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
    LossyNamespace ns;
    const std::string why = ns.Make();
    if (!why.empty()) GTEST_SKIP() << why;
    PeerProcess a("127.0.0.1", {"--quiet"}, {}, ns.Wrapper());
    PeerProcess b("127.0.0.2", {"--quiet"}, {}, ns.Wrapper());
    ASSERT_FALSE(a.WaitFor("ready", 10000).empty());
    ASSERT_FALSE(b.WaitFor("ready", 10000).empty());
    ExpectOrderedTransfer(a, b, 500, 180000);
}

// Where no emulator exists the peers drop a share of what arrives themselves: loss on real
// sockets, recovered by negative acknowledgements and retries.
TEST(DataChannelE2E, FiveHundredMessagesArriveCompleteAndInOrderDespiteDroppedArrivals) {
    LossyNamespace ns;
    const bool apart = ns.Make(false).empty();
    const std::vector<std::string> wrapper = apart ? ns.Wrapper() : std::vector<std::string>{};
    PeerProcess a("127.0.0.1", {"--quiet"}, {}, wrapper);
    PeerProcess b("127.0.0.2", {"--quiet"}, {}, wrapper);
    ASSERT_EQ(a.Command("adt_drop 5", 10000), "ok adt_drop 5");
    ASSERT_EQ(b.Command("adt_drop 5", 10000), "ok adt_drop 5");
    ExpectOrderedTransfer(a, b, 500, 180000);
}

}  // namespace
