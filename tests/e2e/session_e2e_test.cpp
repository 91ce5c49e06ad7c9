// Two headless peers in a call: requests and announcements cross, and audio, captions and chat
// lines go through the media session from one to the other within the rate the receiver asked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/config_home.h"
#include "tests/support/harness.h"

namespace {

const char* const kA = "127.0.0.1";
const char* const kB = "127.0.0.2";

std::string S(const char* a, const std::string& b) { return std::string(a) + b; }

std::string Nth(PeerProcess& p, const std::string& prefix, size_t n = 1, uint32_t ms = 15000) {
    return p.WaitNth(prefix, n, ms);
}

// Runs a listing command and answers its newest line that starts with prefix ("" when none).
std::string Listed(PeerProcess& p, const std::string& command, const std::string& prefix) {
    const size_t before = p.Lines(prefix).size();
    if (p.Command(command).rfind("ok ", 0) != 0) return "error";
    std::vector<std::string> lines = p.Lines(prefix);
    return lines.size() > before ? lines.back() : "";
}

// Repeats the listing until the line satisfies pred or ms pass; answers the last line seen.
std::string ListedUntil(PeerProcess& p, const std::string& command, const std::string& prefix,
                        const std::function<bool(const std::string&)>& pred, uint32_t ms = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::string line;
    for (;;) {
        line = Listed(p, command, prefix);
        if (pred(line) || std::chrono::steady_clock::now() >= end) return line;
        p.Pump(50);
    }
}

unsigned Field(const std::string& line, const std::string& name) {
    const size_t at = line.find(" " + name + " ");
    if (at == std::string::npos) return ~0u;
    return static_cast<unsigned>(std::stoul(line.substr(at + name.size() + 2), nullptr, 0));
}

long SignedField(const std::string& line, const std::string& name) {
    const size_t at = line.find(" " + name + " ");
    return at == std::string::npos ? 0 : std::stol(line.substr(at + name.size() + 2));
}

bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class SessionE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(a_.WaitReady().empty());
        ASSERT_FALSE(b_.WaitReady().empty());
        ASSERT_EQ(a_.Command(S("call ", kB)), S("ok call ", kB));
        ASSERT_FALSE(Nth(b_, "event asked").empty());
        ASSERT_EQ(b_.Command(S("answer ", kA) + " accept"), S("ok answer ", kA) + " accept");
        ASSERT_EQ(Nth(a_, "event connected"), S("event connected ", kB));
        ASSERT_EQ(Nth(b_, "event connected"), S("event connected ", kA));
        // Each side has seen the other's announcement and the other's request for its media.
        for (auto [self, other] : {std::pair<PeerProcess*, const char*>{&a_, kB}, {&b_, kA}}) {
            const std::string line = ListedUntil(*self, "session", S("participant ", other), [](const std::string& l) {
                return Has(l, "seen 1") && Has(l, "receiver 1") && (Field(l, "peerwants") & 0x300100u) == 0x300100u;
            });
            ASSERT_TRUE(Has(line, "seen 1") && Has(line, "receiver 1")) << line;
            EXPECT_EQ(Field(line, "peerwants") & 0xC0301000u, 0xC0301000u) << line;  // text, audio, caption
            EXPECT_EQ(Field(line, "wants") & 0xC0301000u, 0xC0301000u) << line;
            EXPECT_NE(Field(line, "peeroffers") & 0x100u, 0u) << line;
        }
    }
    void TearDown() override {
        EXPECT_EQ(a_.Quit(), 0);
        EXPECT_EQ(b_.Quit(), 0);
    }
    std::string AudioLine(PeerProcess& p, unsigned code, unsigned count) {
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "audio 0x%04x", code);
        return ListedUntil(p, "audio_stats", prefix, [&](const std::string& l) { return Field(l, "count") >= count; },
                           10000);
    }
    // The path to B is probed first, and the probes are paid from its bucket: waits until that
    // is over.
    std::string ProbedPathToB() {
        std::string path;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            path = a_.Command(S("bw_neighbour ", kB));
            if (Has(path, " fast=0 ") && path.find(" level=-") == std::string::npos && !Has(path, " level=0 ")) break;
            a_.Pump(50);
        }
        return path;
    }

    TestConfigHome home_;
    PeerProcess a_{kA, {"--quiet"}, {home_.EnvEntry()}};
    PeerProcess b_{kB, {"--quiet"}, {home_.EnvEntry()}};
};

TEST_F(SessionE2E, AudioArrivesWithItsCodeAndField) {
    const std::string path = ProbedPathToB();
    ASSERT_TRUE(Has(path, " fast=0 ")) << path;
    // The send budget starts empty: let it fill for the packets below.
    const std::string local = ListedUntil(a_, "session", "local ", [](const std::string& l) {
        return SignedField(l, "budget") >= 20000;
    });
    ASSERT_GE(SignedField(local, "budget"), 20000) << local;
    // Paced as audio transmit paces them, so that no hop has reason to drop any.
    auto send = [&](const std::string& command, int times) {
        for (int i = 0; i < times; i++) {
            ASSERT_EQ(a_.Command(command), "ok audio_send sent 1 held 0 nobuffer 0");
            a_.Pump(60);  // one packet each 60 ms, as speech goes
        }
    };
    ASSERT_NO_FATAL_FAILURE(send("audio_send 0x2010 1", 20));
    ASSERT_NO_FATAL_FAILURE(send("audio_send 0x2028 1 48", 5));
    ASSERT_NO_FATAL_FAILURE(send(S("audio_send 0x202c 1 private ", kB) + " 30", 3));
    EXPECT_EQ(AudioLine(b_, 0x2010, 20), "audio 0x2010 count 20 private 0 bytes 1280 field 19");
    EXPECT_EQ(AudioLine(b_, 0x2028, 5), "audio 0x2028 count 5 private 0 bytes 240 field 4");
    // A payload of 30 bytes goes with 2 pad bytes; the receiver takes exactly the 30.
    EXPECT_EQ(AudioLine(b_, 0x202c, 3), "audio 0x202c count 3 private 3 bytes 90 field 2");
    // Nothing came back the other way.
    EXPECT_EQ(Listed(a_, "audio_stats", "audio "), "");
}

TEST_F(SessionE2E, CaptionAndChatLinesArriveInOrder) {
    // A fresh route admits lower-priority media only once its bucket has filled a little.
    a_.Pump(1000);
    ASSERT_EQ(a_.Command("caption Hello from A").rfind("ok caption sent", 0), 0u);
    // Sooner than the caption tick (every five seconds) would send it.
    EXPECT_EQ(Nth(b_, S("event caption ", kA) + " Hello", 1, 4000), S("event caption ", kA) + " Hello from A");
    for (const char* line : {"first line", "second line", "third line"})
        ASSERT_EQ(a_.Command(S("chat ", line)), "ok chat code 0");
    EXPECT_EQ(Nth(b_, "event chat ", 1), S("event chat ", kA) + " first line");
    EXPECT_EQ(Nth(b_, "event chat ", 2), S("event chat ", kA) + " second line");
    EXPECT_EQ(Nth(b_, "event chat ", 3), S("event chat ", kA) + " third line");
    ASSERT_EQ(a_.Command(S("chat_private ", kB) + " just for you"), "ok chat_private code 0");
    EXPECT_EQ(Nth(b_, "event chat_private"), S("event chat_private ", kA) + " just for you");
    ASSERT_EQ(b_.Command("chat and back"), "ok chat code 0");
    EXPECT_EQ(Nth(a_, "event chat "), S("event chat ", kB) + " and back");
    EXPECT_TRUE(b_.Lines("event chat_lost").empty());
}

// A colour icon goes in two chunks on the data channel and is complete at the receiver (a chunk
// that finds no tokens waits for the channel's next turn, so this may take a few seconds).
TEST_F(SessionE2E, IconArrivesWhole) {
    ASSERT_EQ(a_.Command("icon_send 2 2400"), "ok icon_send code 0");
    std::string line = ListedUntil(b_, "session", S("participant ", kA),
                                   [](const std::string& l) { return Has(l, "complete 1"); }, 15000);
    EXPECT_TRUE(Has(line, "icon 2400/2400 kind 2 complete 1")) << line;
    ASSERT_EQ(a_.Command("icon_send 1 600"), "ok icon_send code 0");
    line = ListedUntil(b_, "session", S("participant ", kA),
                       [](const std::string& l) { return Has(l, "icon 600/600 kind 1 complete 1"); }, 15000);
    EXPECT_TRUE(Has(line, "icon 600/600 kind 1 complete 1")) << line;
}

// The send budget runs at the rate the receiver asked (at least 4 kbit/s): a burst beyond it is
// held back at the sender.
TEST_F(SessionE2E, SendBudgetHoldsToTheAskedRate) {
    // Measure the budget once the path is probed.
    const std::string path = ProbedPathToB();
    ASSERT_TRUE(Has(path, " fast=0 ")) << path;
    ASSERT_EQ(b_.Command("session_rate 4"), "ok session_rate 4");
    std::string local = ListedUntil(a_, "session", "local ", [](const std::string& l) { return Field(l, "sendrate") == 4; });
    ASSERT_EQ(Field(local, "sendrate"), 4u) << local;
    // The budget settles at its new depth.
    local = ListedUntil(a_, "session", "local ", [](const std::string& l) { return SignedField(l, "budget") <= 24000; });
    ASSERT_LE(SignedField(local, "budget"), 24000) << local;
    const std::string slow = a_.Command("audio_send 0x2010 200 200");
    // 24000 bits of depth at most, 1760 bits a packet: no more than 15 leave in a burst.
    EXPECT_LE(Field(slow, "sent"), 15u) << slow;
    EXPECT_GE(Field(slow, "held"), 185u) << slow;
    const unsigned sent = Field(slow, "sent");
    a_.Pump(500);
    const std::string got = Listed(b_, "audio_stats", "audio 0x2010");
    EXPECT_LE(got.empty() ? 0u : Field(got, "count"), sent) << got;  // no line: none arrived yet

    ASSERT_EQ(b_.Command("session_rate 80"), "ok session_rate 80");
    local = ListedUntil(a_, "session", "local ", [](const std::string& l) { return Field(l, "sendrate") == 80; });
    ASSERT_EQ(Field(local, "sendrate"), 80u) << local;
    // The budget fills towards its two seconds, far above the old depth.
    local = ListedUntil(a_, "session", "local ", [](const std::string& l) { return SignedField(l, "budget") >= 70 * 1760; });
    ASSERT_GE(SignedField(local, "budget"), 70 * 1760) << local;
    const std::string fast = a_.Command("audio_send 0x2010 200 200");
    EXPECT_GE(Field(fast, "sent"), 60u) << fast;
}

// Once the last call has ended nothing is sent any more: audio is held and the chat says "Not
// connected", although the local source's live flag is still set.
TEST_F(SessionE2E, NothingIsSentOnceTheLastCallEnded) {
    ASSERT_EQ(a_.Command(S("close ", kB)), S("ok close ", kB));
    ASSERT_FALSE(Nth(a_, "event closed").empty());
    const std::string local =
        ListedUntil(a_, "session", "local ", [](const std::string& l) { return Field(l, "chatstate") == 1; });
    EXPECT_EQ(Field(local, "chatstate"), 1u) << local;
    a_.Pump(300);
    EXPECT_EQ(a_.Command("audio_send 0x2010 3"), "ok audio_send sent 0 held 3 nobuffer 0");
}

}  // namespace
