// Chat through the media session between two headless copies in a call: lines typed faster than
// the data channel's window of unacknowledged messages wait at the sender and go as
// acknowledgements arrive, so that thousands of lines in one call all arrive, once each and in
// order, with and without loss on the way. A line said before the partner asks for text waits
// for it; one that cannot go before the call ends is reported as not sent.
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

// a calls b, whose user has switched off b's text button for a before accepting: both are in
// the call and b asks a for media, but not for text, until the test switches the button on.
void ConnectedBeforeThePartnerListens(PeerProcess& a, PeerProcess& b) {
    ASSERT_FALSE(a.WaitReady().empty());
    ASSERT_FALSE(b.WaitReady().empty());
    ASSERT_EQ(a.Command("call " + b.Ip()), "ok call " + b.Ip());
    ASSERT_FALSE(b.WaitFor("event asked " + a.Ip(), 10000).empty());
    ASSERT_EQ(b.Command("text_recv " + a.Ip() + " 0"), "ok text_recv 0");
    ASSERT_EQ(b.Command("answer " + a.Ip() + " accept"), "ok answer " + a.Ip() + " accept");
    ASSERT_FALSE(a.WaitFor("event connected " + b.Ip(), 10000).empty());
    ASSERT_FALSE(b.WaitFor("event connected " + a.Ip(), 10000).empty());
    // a has b's request (some of its media go to b), without text.
    ASSERT_TRUE(Test_Until(
        [&] {
            a.Command("session");
            const std::vector<std::string> lines = a.Lines("participant " + b.Ip());
            return !lines.empty() && lines.back().find(" peerwants 0x0 ") == std::string::npos &&
                   lines.back().find(" peerwants ") != std::string::npos;
        },
        20000));
    ASSERT_FALSE(Test_WantsText(a, b, 0));
}

struct Pair {
    Pair()
        : apart(ns.Make(false).empty()),
          a("127.0.0.1", {"--quiet"}, {home.EnvEntry()}, apart ? ns.Wrapper() : std::vector<std::string>{}),
          b("127.0.0.2", {"--quiet"}, {home.EnvEntry()}, apart ? ns.Wrapper() : std::vector<std::string>{}) {}
    TestNamespace ns;
    bool apart;
    TestConfigHome home;
    PeerProcess a;
    PeerProcess b;
};

TEST(ChatE2E, LinesSaidBeforeThePartnerAsksForTextWaitAndArriveOnceItDoes) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(ConnectedBeforeThePartnerListens(p.a, p.b));
    ASSERT_EQ(p.a.Command("chat said at once"), "ok chat code 0");
    ASSERT_EQ(p.a.Command("chat and another"), "ok chat code 0");
    ASSERT_EQ(p.b.Command("text_recv " + p.a.Ip() + " 1"), "ok text_recv 1");
    EXPECT_EQ(p.b.WaitFor("event chat ", 20000), "event chat " + p.a.Ip() + " said at once");
    EXPECT_EQ(p.b.WaitFor("event chat ", 10000), "event chat " + p.a.Ip() + " and another");
    // Once the partner listens, lines go at once, after the waiting ones.
    ASSERT_EQ(p.a.Command("chat later"), "ok chat code 0");
    EXPECT_EQ(p.b.WaitFor("event chat ", 10000), "event chat " + p.a.Ip() + " later");
    EXPECT_TRUE(p.a.Lines("event chat_not_sent").empty());
}

// Lines wait for a partner that never asks for text until the waiting lines are full; the one
// after is not sent, and once the call ends the waiting ones are not sent either, each named.
TEST(ChatE2E, LinesThatCannotGoBeforeTheCallEndsAreReportedNotSent) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(ConnectedBeforeThePartnerListens(p.a, p.b));
    const std::string waiting = p.a.Command("chat_n 256 W");
    ASSERT_EQ(waiting, "ok chat_n 256 waiting 256");
    ASSERT_EQ(p.a.Command("chat one too many"), "ok chat code 65532");
    EXPECT_EQ(p.a.WaitFor("event chat_not_sent", 5000), "event chat_not_sent one too many");
    ASSERT_EQ(p.a.Command("close " + p.b.Ip()), "ok close " + p.b.Ip());
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(p.a.WaitFor("event chat_not_sent", 10000), "event chat_not_sent W-" + std::to_string(i));
    // They stay unsent: the partner, listening now, shows none of them.
    ASSERT_EQ(p.b.Command("text_recv " + p.a.Ip() + " 1"), "ok text_recv 1");
    ASSERT_FALSE(p.b.WaitFor("event closed " + p.a.Ip(), 10000).empty()) << "the partner never saw the call end";
    p.b.Pump(500);
    EXPECT_TRUE(p.b.Lines("event chat ").empty());
}

}  // namespace
