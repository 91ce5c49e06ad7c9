#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

// The key=value pairs of a peer's "ok rfp_stats ..." line.
std::map<std::string, long> Stats(PeerProcess& p) {
    std::map<std::string, long> out;
    std::istringstream in(p.Command("rfp_stats"));
    for (std::string word; in >> word;) {
        auto eq = word.find('=');
        if (eq != std::string::npos) out[word.substr(0, eq)] = std::stol(word.substr(eq + 1));
    }
    return out;
}

// Polls the peer until its statistics satisfy pred.
template <class Pred>
std::map<std::string, long> StatsUntil(PeerProcess& p, Pred pred, uint32_t ms = 3000) {
    std::map<std::string, long> s;
    for (uint32_t waited = 0; waited <= ms; waited += 20) {
        s = Stats(p);
        if (pred(s)) break;
        usleep(20000);
    }
    return s;
}

std::string Body(size_t bytes) { return std::string(bytes * 2, '0'); }

class PortE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(a_.WaitReady().empty());
        ASSERT_FALSE(b_.WaitReady().empty());
        ASSERT_EQ(Stats(a_)["open"], 1);
        ASSERT_EQ(Stats(b_)["open"], 1);
    }
    void TearDown() override {
        EXPECT_EQ(a_.Quit(), 0);
        EXPECT_EQ(b_.Quit(), 0);
    }
    PeerProcess a_{"127.0.0.1"};
    PeerProcess b_{"127.0.0.2"};
};

// Body sizes after the 8-byte common header, so that each class carries at least its header.
const std::map<int, size_t> kBodies = {{1, 8}, {2, 12}, {3, 40}, {4, 4},  {5, 12},
                                        {6, 52}, {7, 16}, {8, 12}, {9, 8}, {10, 12}};

TEST_F(PortE2E, EveryClassCrossesThePortAndIsDispatched) {
    for (auto [cls, body] : kBodies) {
        SCOPED_TRACE(cls);
        const std::string key = "c" + std::to_string(cls);
        ASSERT_EQ(a_.Command("rfp_raw 127.0.0.2 " + std::to_string(cls) + " " + Body(body)).rfind("ok rfp_raw", 0), 0u);
        auto s = StatsUntil(b_, [&](auto& st) { return st[key] == 1; });
        EXPECT_EQ(s[key], 1);
        EXPECT_EQ(s["dropped"], 0);
    }
    // The other way round. Whatever the handlers answer, the deferred classes are drained by the
    // routing timer and every receive record comes back.
    for (int cls : {3, 6, 7, 8, 9})
        ASSERT_EQ(b_.Command("rfp_raw 127.0.0.1 " + std::to_string(cls) + " " + Body(kBodies.at(cls))).rfind("ok", 0), 0u);
    auto drained = [](auto& st) { return st["deferred"] >= 5 && st["waiting"] == 0 && st["free"] == 100; };
    auto s = StatsUntil(a_, drained);
    EXPECT_GE(s["deferred"], 5);
    EXPECT_EQ(s["waiting"], 0);
    EXPECT_EQ(s["free"], 100);
    EXPECT_EQ(s["dropped"], 0);
    s = StatsUntil(b_, drained);
    EXPECT_EQ(s["waiting"], 0);
    EXPECT_EQ(s["free"], 100);
    EXPECT_EQ(s["dropped"], 0);
}

TEST_F(PortE2E, GarbageFromAStrangerChangesNothing) {
    int stranger = Test_RawSocket(Test_IP("127.0.0.3"), 0);
    ASSERT_GE(stranger, 0);
    const uint32_t to = Test_IP("127.0.0.2");
    const uint16_t port = htons(56768);

    // Malformed headers of every kind the dispatcher must refuse.
    const std::vector<std::vector<uint8_t>> bad = {
        {},                                             // empty
        {0x02},                                         // one byte
        {0x42, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // version 01
        {0xC2, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // version 11
        {0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // class 0
        {0x16, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // class 11
        {0x3E, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // class 31
        {0x03, 0x5E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // class 1, 350 words in 16 bytes
        {0x0D, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // class 6, 511 words
        {0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // length 0
        {0x08, 0x02, 0, 0, 0, 0, 0, 0},                 // probe of 8 bytes
        {0x0A, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // report of 16 bytes
        {0x10, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // error of 16 bytes
        {0x0C, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},     // request of 12 bytes
    };
    for (auto& g : bad) ASSERT_TRUE(Test_RawSend(stranger, g, to, port));
    auto s = StatsUntil(b_, [&](auto& st) { return st["dropped"] == long(bad.size()); });
    EXPECT_EQ(s["dropped"], long(bad.size()));
    EXPECT_EQ(s["header"], long(bad.size()));
    for (int c = 1; c <= 10; c++) EXPECT_EQ(s["c" + std::to_string(c)], 0) << c;
    EXPECT_EQ(s["free"], 100);

    // Random bytes of every length, each with a header the port must refuse (bad version, class
    // outside 1..10, or a length past the bytes): all dropped, none lost.
    std::mt19937 rng(4);
    const int kFuzz = 300;
    for (int i = 0; i < kFuzz; i++) {
        std::vector<uint8_t> g(2 + rng() % 1399);
        for (auto& byte : g) byte = static_cast<uint8_t>(rng());
        uint16_t word = static_cast<uint16_t>((g[0] << 8) | g[1]);
        switch (i % 3) {
            case 0:  // version 1..3
                word = static_cast<uint16_t>(word | (0x4000 << (rng() % 2)));
                break;
            case 1:  // version 0, class 11..31
                word = static_cast<uint16_t>((word & 0x01FF) | ((11 + rng() % 21) << 9));
                break;
            default:  // a known class whose length runs past the bytes
                word = static_cast<uint16_t>(((1 + rng() % 10) << 9) | std::min<size_t>(511, g.size() / 4 + 1));
                break;
        }
        g[0] = static_cast<uint8_t>(word >> 8);
        g[1] = static_cast<uint8_t>(word);
        Test_RawSend(stranger, g, to, port);
        if (i % 50 == 49) usleep(20000);  // leave the peer's socket buffer room
    }
    Test_RawSend(stranger, std::vector<uint8_t>(4000, 0x5A), to, port);  // too long for the port
    s = StatsUntil(b_, [&](auto& st) { return st["dropped"] >= long(bad.size()) + kFuzz; });
    EXPECT_GT(s["dropped"], long(bad.size()));
    EXPECT_EQ(s["dropped"], s["header"]);
    for (int c = 1; c <= 10; c++) EXPECT_EQ(s["c" + std::to_string(c)], 0) << c;
    EXPECT_EQ(s["waiting"], 0);
    EXPECT_EQ(s["free"], 100);
    EXPECT_EQ(s["lfree"], 20);
    close(stranger);

    // Both peers still answer and still exchange packets; no record was made for the stranger.
    EXPECT_EQ(b_.Command("ping"), "pong");
    const long before = s["c1"];
    ASSERT_EQ(a_.Command("rfp_raw 127.0.0.2 1 " + Body(8)).rfind("ok", 0), 0u);
    s = StatsUntil(b_, [&](auto& st) { return st["c1"] == before + 1; });
    EXPECT_EQ(s["c1"], before + 1);
    EXPECT_EQ(b_.Command("rfp_db"), "ok rfp_db free=" + Test_RoutingAllFree());  // every record free
    EXPECT_EQ(Stats(a_)["free"], 100);
}

}  // namespace
