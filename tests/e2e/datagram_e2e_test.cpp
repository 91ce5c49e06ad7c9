#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "tests/support/harness.h"

namespace {

// Two headless peers exchange datagrams through their datagram layers on 127.0.0.1 and 127.0.0.2
// (on a port beside the routing port, which the peers hold from start-up).
TEST(DatagramE2E, PeersExchangeAndAStarvedPeerCatchesUp) {
    PeerProcess a("127.0.0.1"), b("127.0.0.2");
    ASSERT_FALSE(a.WaitReady().empty());
    ASSERT_FALSE(b.WaitReady().empty());
    ASSERT_EQ(a.Command("udp_open 56770 4"), "ok udp_open 56770");
    ASSERT_EQ(b.Command("udp_open 56770 4"), "ok udp_open 56770");

    ASSERT_EQ(a.Command("udp_send 56770 127.0.0.2 56770 0102030405"), "ok udp_send 1");
    EXPECT_EQ(b.WaitFor("recv"), "recv 56770 127.0.0.1 56770 5 0102030405");

    // B keeps every datagram: with its four records held, two more wait in its socket.
    ASSERT_EQ(b.Command("udp_hold 56770 on"), "ok udp_hold on");
    ASSERT_EQ(b.Command("udp_release 56770"), "ok udp_release 0");
    ASSERT_EQ(a.Command("udp_send 56770 127.0.0.2 56770 aa 6"), "ok udp_send 6");
    for (int i = 0; i < 4; i++) EXPECT_FALSE(b.WaitFor("recv").empty());
    EXPECT_EQ(b.WaitFor("recv", 300), "");
    EXPECT_EQ(b.Command("udp_stats 56770"), "stats received=5 held=4 free=0 sendpool=200");
    // Each release reads one waiting datagram at once.
    ASSERT_EQ(b.Command("udp_release 56770 2"), "ok udp_release 2");
    EXPECT_FALSE(b.WaitFor("recv").empty());
    EXPECT_FALSE(b.WaitFor("recv").empty());
    ASSERT_EQ(b.Command("udp_hold 56770 off"), "ok udp_hold off");
    ASSERT_EQ(b.Command("udp_release 56770"), "ok udp_release 4");
    EXPECT_EQ(b.Command("udp_stats 56770"), "stats received=7 held=0 free=4 sendpool=200");

    // Garbage of every size from a stranger crashes nothing.
    int stranger = Test_RawSocket(Test_IP("127.0.0.3"), 0);
    ASSERT_GE(stranger, 0);
    for (size_t n : {0, 1, 3, 16, 1399, 1400, 1401, 4000})
        Test_RawSend(stranger, std::vector<uint8_t>(n, 0xFF), Test_IP("127.0.0.2"), htons(56770));
    EXPECT_EQ(b.Command("ping"), "pong");
    EXPECT_EQ(a.Quit(), 0);
    EXPECT_EQ(b.Quit(), 0);
}

}  // namespace
