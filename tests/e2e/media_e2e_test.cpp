#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

// The "stream:group" items after "list=" of a media_delivered answer.
std::vector<std::string> Groups(const std::string& line) {
    std::vector<std::string> out;
    auto at = line.find("list=");
    if (at == std::string::npos) return out;
    std::istringstream in(line.substr(at + 5));
    for (std::string item; in >> item;) out.push_back(item);
    return out;
}

std::vector<int> GroupsOf(const std::vector<std::string>& items, int stream) {
    std::vector<int> out;
    const std::string prefix = std::to_string(stream) + ":";
    for (auto& i : items)
        if (i.rfind(prefix, 0) == 0) out.push_back(std::stoi(i.substr(prefix.size())));
    return out;
}

template <class Pred>
bool Until(Pred pred, uint32_t ms) {
    for (uint32_t waited = 0; waited <= ms; waited += 50) {
        if (pred()) return true;
        usleep(50000);
    }
    return false;
}

bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A (127.0.0.1) is the source; B (127.0.0.2) subscribes to it, and C (127.0.0.3) subscribes through
// B, so that B consolidates both and relays A's media to C.
class MediaE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(a_.WaitReady().empty());
        ASSERT_FALSE(b_.WaitReady().empty());
        ASSERT_FALSE(c_.WaitReady().empty());
        // Requests are admitted only between copies in a call: A with B, B with C.
        ASSERT_NO_FATAL_FAILURE(Connect(a_, b_));
        ASSERT_NO_FATAL_FAILURE(Connect(b_, c_));
    }
    static void Connect(PeerProcess& caller, PeerProcess& callee) {
        ASSERT_EQ(caller.Command("call " + callee.Ip()), "ok call " + callee.Ip());
        ASSERT_FALSE(callee.WaitFor("event asked " + caller.Ip()).empty());
        ASSERT_EQ(callee.Command("answer " + caller.Ip() + " accept"), "ok answer " + caller.Ip() + " accept");
        ASSERT_FALSE(caller.WaitFor("event connected " + callee.Ip()).empty());
        ASSERT_FALSE(callee.WaitFor("event connected " + caller.Ip()).empty());
    }
    void TearDown() override {
        EXPECT_EQ(a_.Quit(), 0);
        EXPECT_EQ(b_.Quit(), 0);
        EXPECT_EQ(c_.Quit(), 0);
    }
    // B asks A for 'rateB' kbit/s, C asks B for 'rateC'.
    void Relay(int rateB = 64, int rateC = 64) {
        ASSERT_TRUE(Contains(b_.Command("req_local 127.0.0.1 5001 0x40000100 " + std::to_string(rateB)), "ok"));
        ASSERT_TRUE(Until([&] { return Contains(a_.Command("route 127.0.0.1"), "count=1"); }, 15000))
            << a_.Command("route 127.0.0.1") << " / " << b_.Command("route 127.0.0.1");
        ASSERT_TRUE(Contains(a_.Command("saa_local"), "ok"));
        ASSERT_TRUE(Until([&] { return Contains(b_.Command("route 127.0.0.1"), "active=1"); }, 15000));
        ASSERT_TRUE(Contains(c_.Command("media_via 127.0.0.1 127.0.0.2"), "ok"));
        ASSERT_TRUE(Contains(c_.Command("req_local 127.0.0.1 5001 0x40000100 " + std::to_string(rateC)), "ok"));
        ASSERT_TRUE(Until([&] { return Contains(c_.Command("route 127.0.0.1"), "active=1"); }, 15000))
            << c_.Command("route 127.0.0.1");
        ASSERT_TRUE(Until([&] { return Contains(b_.Command("route 127.0.0.1"), "count=2"); }, 15000));
        // A serves B alone: B's consolidated request stands for C as well.
        ASSERT_TRUE(Until([&] {
            auto r = a_.Command("route 127.0.0.1");
            return Contains(r, "count=1") && Contains(r, "dest=2:");
        }, 15000)) << a_.Command("route 127.0.0.1");
    }
    // What arrived of A's stream (each peer in a call also sends its own caption).
    std::string Delivered(PeerProcess& p) { return p.Command("media_delivered 127.0.0.1"); }
    PeerProcess a_{"127.0.0.1"};
    PeerProcess b_{"127.0.0.2"};
    PeerProcess c_{"127.0.0.3"};
};

TEST_F(MediaE2E, RelayedGroupsArriveCompleteAndInOrder) {
    ASSERT_NO_FATAL_FAILURE(Relay());
    // New neighbour buckets start empty at 14 kbit/s: let them fill, then send at a pace they carry.
    sleep(2);
    for (int i = 0; i < 10; i++) {
        ASSERT_TRUE(Contains(a_.Command("media_send 1 1 3 40 3"), "packets=3"));
        ASSERT_TRUE(Contains(a_.Command("media_send 2 1 2 40 3"), "packets=2"));
        usleep(150000);
    }
    std::string c;
    ASSERT_TRUE(Until([&] { return Test_Fields(c = Delivered(c_))["groups"] >= 20; }, 15000)) << c;
    auto f = Test_Fields(c);
    EXPECT_EQ(f["groups"], 20);
    EXPECT_EQ(f["packets"], 50);  // complete groups only
    EXPECT_EQ(f["out_of_order"], 0);
    auto items = Groups(c);
    for (int stream : {1, 2}) {
        auto g = GroupsOf(items, stream);
        ASSERT_EQ(g.size(), 10u) << stream;
        for (size_t i = 1; i < g.size(); i++) EXPECT_EQ(g[i], (g[i - 1] + 1) % 64) << stream;
    }
    EXPECT_EQ(Test_Fields(Delivered(b_))["groups"], 20);
    // C's copies came from B, A sent each datagram once.
    EXPECT_GE(Test_Fields(b_.Command("media_stats"))["forwarded"], 20);
    EXPECT_EQ(Test_Fields(c_.Command("media_stats"))["rejected"], 0);
}

TEST_F(MediaE2E, RelayBucketLimitsTheRateAndDropsLowPrioritiesFirst) {
    // C asks B for 8 kbit/s, so B's bucket for C is 12000 bytes deep, of which priority 0 may use
    // only the top 3000.
    ASSERT_NO_FATAL_FAILURE(Relay(399, 8));
    ASSERT_TRUE(Until([&] { return Contains(b_.Command("bw_dest 127.0.0.1 127.0.0.3"), "forwarded=8 "); }, 15000))
        << b_.Command("bw_dest 127.0.0.1 127.0.0.3");
    // A grants a rate at most 120 percent of what it knows of the path to B, which may still be
    // the 13 kbit/s a new neighbour starts with; once the path is probed wide open on loopback,
    // B's next rate is granted in full.
    ASSERT_TRUE(Until([&] { return Contains(a_.Command("bw_neighbour 127.0.0.2"), " fast=0 "); }, 15000));
    ASSERT_TRUE(Contains(b_.Command("req_local 127.0.0.1 5001 0x40000100 400"), "ok"));
    ASSERT_TRUE(Until([&] { return Contains(a_.Command("bw_dest 127.0.0.1 127.0.0.2"), "forwarded=400 "); }, 15000))
        << a_.Command("bw_dest 127.0.0.1 127.0.0.2");
    // A four-level bucket lets priority 0 use only what lies above three depths: give the buckets
    // time to fill at their rates.
    sleep(8);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; i++) {
        ASSERT_TRUE(Contains(a_.Command("media_send 3 1 1 200 0"), "packets=1"));
        ASSERT_TRUE(Contains(a_.Command("media_send 4 1 1 200 3"), "packets=1"));
    }
    const double burst = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(Until([&] { return Test_Fields(Delivered(b_))["groups"] >= 60; }, 15000)) << Delivered(b_);
    std::vector<std::string> items;
    Until([&] { return GroupsOf(items = Groups(Delivered(c_)), 4).size() >= 30; }, 5000);
    usleep(300000);  // and any low one still on its way
    items = Groups(Delivered(c_));
    const size_t low = GroupsOf(items, 3).size();
    const size_t high = GroupsOf(items, 4).size();
    EXPECT_EQ(high, 30u);
    // 8000 bits of priority 0 above the line of three depths: about 8 of 30, with what the bucket
    // refills while the burst is written (1000 bytes a second, five of these a second; a loaded
    // machine writes the burst slowly).
    EXPECT_GE(low, 5u);
    EXPECT_LE(low, 15u + static_cast<size_t>(burst * 5)) << "burst took " << burst << " s";
    EXPECT_LT(low, 30u);
    auto stats = Test_Fields(b_.Command("media_stats"));
    EXPECT_GE(stats["refused"], 10);
}

TEST_F(MediaE2E, LongRunWithOwnSourceSubscribedKeepsReceiveRecords) {
    // Asked for far more than its own neighbour record carries, the local destination gets 120
    // percent of that record's 488 kbit/s.
    ASSERT_TRUE(Contains(a_.Command("req_local 127.0.0.1 5001 0x40000100 4000"), "ok"));
    ASSERT_TRUE(Contains(a_.Command("saa_local"), "ok"));
    ASSERT_TRUE(Until([&] { return Contains(a_.Command("route 127.0.0.1"), "active=1"); }, 15000));
    ASSERT_TRUE(Contains(a_.Command("bw_dest 127.0.0.1 127.0.0.1"), "forwarded=585 ")) << a_.Command("bw_dest 127.0.0.1 127.0.0.1");
    sleep(1);
    // Three times the port's receive records, in batches the socket buffer holds; one datagram in
    // five is a dependent group without a base, which comes back and delivers nothing.
    for (int batch = 0; batch < 6; batch++) {
        ASSERT_TRUE(Contains(a_.Command("media_send 0 40 2 60 3"), "packets=80"));
        ASSERT_TRUE(Contains(a_.Command("media_send 6 10 1 60 3 0x100 0 1"), "packets=10"));
        ASSERT_TRUE(Until([&] { return Test_Fields(a_.Command("media_stats"))["received"] >= (batch + 1) * 50; }, 15000));
    }
    std::map<std::string, long> s;
    ASSERT_TRUE(Until([&] { return (s = Test_Fields(a_.Command("media_stats")))["free_receive"] == 100; }, 15000))
        << s["free_receive"];
    EXPECT_EQ(Test_Fields(Delivered(a_))["groups"], 240);
}

}  // namespace
