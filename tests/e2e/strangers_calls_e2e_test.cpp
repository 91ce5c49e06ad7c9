// Calls from strangers, forged one datagram each, never cost the user a genuine call or genuine
// history: refused callers' records give way to a new call, a contact the user knows keeps its
// place and its missed call in a flood, and a quit soon after a flood keeps every genuine party.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/config_home.h"
#include "tests/support/harness.h"
#include "tests/support/open_flood.h"

namespace {

const uint16_t kRoutingPort = htons(56768);

// The type of the first connection-control message of one of the two types that comes to fd within
// ms; 0 when none came.
uint16_t AwaitEither(int fd, uint16_t a, uint16_t b, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    uint8_t buf[1500];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 20 || ((buf[0] >> 1) & 31) != 10) continue;
        const uint16_t type = static_cast<uint16_t>(buf[18] << 8 | buf[19]);
        if (type == a || type == b) return type;
    }
    return 0;
}

// Waits until the flood has sent n more Opens (or ended), pinging the copy meanwhile.
void AwaitOpensSent(const OpenFlood& flood, PeerProcess& copy, int n) {
    const int until = flood.Sent() + n;
    while (flood.Running() && flood.Sent() < until) ASSERT_EQ(copy.Command("ping", 60000), "pong");
}

// A wave of Opens naming a blacklisted user, from more addresses than the copy has records: each is
// refused, and the refusals, each held for a while, still let a genuine caller in and the user's
// own call out.
TEST(StrangersCalls, RefusedCallersGiveWayToAGenuineCallerAndToTheUsersOwnCall) {
    PeerProcess victim("127.0.0.1", {"--quiet"});
    PeerProcess caller("127.0.0.3", {"--quiet"});
    PeerProcess callee("127.0.0.4", {"--quiet"});
    ASSERT_FALSE(victim.WaitReady().empty());
    ASSERT_FALSE(caller.WaitReady().empty());
    ASSERT_FALSE(callee.WaitReady().empty());
    const uint32_t victimIP = Test_IP("127.0.0.1");
    constexpr uint32_t kBlacklistedId = 0x4242;

    const uint32_t firstIP = Test_IP("127.0.0.9");
    const int first = Test_RawSocket(firstIP, kRoutingPort);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(Test_RawSend(first, Test_ControlMessage(firstIP, 1, kBlacklistedId), victimIP, kRoutingPort));
    ASSERT_FALSE(victim.WaitFor("event asked 127.0.0.9", 20000).empty());
    ASSERT_EQ(victim.Command("answer 127.0.0.9 blacklist"), "ok answer 127.0.0.9 blacklist");
    close(first);

    std::vector<int> wave;
    for (int i = 1; i <= 64; i++) {
        const std::string ip = "127.0.1." + std::to_string(i);
        const int fd = Test_RawSocket(Test_IP(ip.c_str()), kRoutingPort);
        ASSERT_GE(fd, 0);
        wave.push_back(fd);
        ASSERT_TRUE(Test_RawSend(fd, Test_ControlMessage(Test_IP(ip.c_str()), 1, kBlacklistedId), victimIP, kRoutingPort));
    }
    for (size_t i = 0; i < wave.size(); i++) EXPECT_EQ(AwaitEither(wave[i], 3, 4), 3) << "Refuse, not Error, to 127.0.1." << i + 1;

    ASSERT_EQ(caller.Command("call 127.0.0.1"), "ok call 127.0.0.1");
    EXPECT_FALSE(victim.WaitFor("event asked 127.0.0.3", 20000).empty());
    EXPECT_TRUE(caller.Lines("event closed 127.0.0.1").empty());
    ASSERT_EQ(victim.Command("call 127.0.0.4"), "ok call 127.0.0.4");
    EXPECT_FALSE(callee.WaitFor("event asked 127.0.0.1", 20000).empty());
    for (int fd : wave) close(fd);
    EXPECT_EQ(victim.Quit(60000), 0);
    EXPECT_EQ(caller.Quit(), 0);
    EXPECT_EQ(callee.Quit(), 0);
}

// During a flood of strangers' Opens, a contact in the Saved folder calls and hangs up: its call is
// put to the user until then, whatever the strangers send, and its missed call is in the contact log.
TEST(StrangersCalls, AKnownContactsMissedCallKeepsItsPlaceAndIsLoggedInAFlood) {
    TestDataHome data;
    Flood_WriteBookmark(data.Path(), "Saved", "Friend", "127.0.0.3", 1);  // asked in every mode
    PeerProcess victim("127.0.0.1", {"--quiet"}, {data.EnvEntry()});
    PeerProcess contact("127.0.0.3", {"--quiet"});
    ASSERT_FALSE(victim.WaitReady().empty());
    ASSERT_FALSE(contact.WaitReady().empty());

    OpenFlood flood("127.0.0.1", 200, 200, 6.0);
    // The strangers' share of unanswered calls and of the log's minute is taken before the contact calls.
    ASSERT_NO_FATAL_FAILURE(AwaitOpensSent(flood, victim, 100));
    ASSERT_EQ(contact.Command("call 127.0.0.1"), "ok call 127.0.0.1");
    ASSERT_FALSE(victim.WaitFor("event asked 127.0.0.3", 20000).empty());
    ASSERT_NO_FATAL_FAILURE(AwaitOpensSent(flood, victim, 100));
    EXPECT_TRUE(victim.Lines("event cancelled 127.0.0.3").empty()) << "strangers pushed the contact's call out";

    ASSERT_EQ(contact.Command("close 127.0.0.1"), "ok close 127.0.0.1");
    ASSERT_FALSE(victim.WaitFor("event closed 127.0.0.3", 20000).empty());
    ASSERT_EQ(victim.Command("bookmarks", 60000).rfind("ok bookmarks", 0), 0u);
    int logged = 0;
    for (const std::string& l : victim.Lines("bookmark Incoming "))
        if (l.find(" ip 127.0.0.3 ") != std::string::npos) logged++;
    EXPECT_EQ(logged, 1);
    flood.Join();
    EXPECT_EQ(victim.Quit(60000), 0);
    EXPECT_EQ(contact.Quit(), 0);
}

// Nearly a full store of genuine callers, a flood of strangers, and a clean quit while their calls
// still wait: after a restart every genuine party is still there (archived by the quit).
TEST(StrangersCalls, AQuitSoonAfterAFloodKeepsEveryGenuineParty) {
    constexpr int kGenuine = 690;
    TestDataHome data;
    Flood_WriteGenuineContacts(data.Path(), kGenuine);
    {
        PeerProcess victim("127.0.0.1", {"--quiet"}, {data.EnvEntry()});
        ASSERT_FALSE(victim.WaitReady().empty());
        OpenFlood flood("127.0.0.1", 200, 200, 3.0);
        flood.Join();
        EXPECT_GE(flood.Sent(), 200);
        ASSERT_EQ(victim.Command("calls", 60000).rfind("ok calls", 0), 0u);
        int waiting = 0;
        for (const std::string& l : victim.Lines("call 127.0.1."))
            if (l.find(" state 3 ") != std::string::npos) waiting++;
        ASSERT_GT(waiting, 0) << "no stranger's call is waiting at the quit";
        EXPECT_EQ(victim.Quit(60000), 0);
    }
    PeerProcess again("127.0.0.1", {"--quiet"}, {data.EnvEntry()});
    ASSERT_FALSE(again.WaitReady().empty());
    ASSERT_EQ(again.Command("archive", 60000).rfind("ok archive", 0), 0u);
    ASSERT_EQ(again.Command("bookmarks", 60000).rfind("ok bookmarks", 0), 0u);
    EXPECT_EQ(Flood_GenuineArchived(again.Lines("archived ")) + Flood_GenuineKept(again.Lines("bookmark ")), kGenuine);
    EXPECT_EQ(again.Quit(60000), 0);
}

}  // namespace
