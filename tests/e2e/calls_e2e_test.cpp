#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/config_home.h"
#include "tests/support/harness.h"

namespace {

using Bytes = std::vector<uint8_t>;
const char* const kA = "127.0.0.1";
const char* const kB = "127.0.0.2";
// A connected call's listing once the peer's media announcement came: the rate display.
const char* const kConnectedRates = " state 8 status 1 window 1     0.0 kbps    0.0 fps    ";

// A bare class-10 message of the given type whose sender field names sender.
Bytes Message(uint16_t type, const char* sender) {
    Bytes m(20, 0);
    const uint32_t ip = Test_IP(sender);
    m[0] = 10 << 1, m[1] = 5;
    m[2] = 5001 >> 8, m[3] = 5001 & 255;
    std::memcpy(&m[4], &ip, 4);
    m[9] = 1;
    m[11] = 20;
    std::memcpy(&m[12], &ip, 4);
    m[16] = 56768 >> 8, m[17] = 56768 & 255;
    m[19] = static_cast<uint8_t>(type);
    return m;
}

// Receives one datagram on a raw socket within ms; empty when none came.
Bytes RawReceive(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return {};
    Bytes buf(1500);
    ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
}

std::string Nth(PeerProcess& p, const std::string& prefix, size_t n = 1, uint32_t ms = 5000) {
    return p.WaitNth(prefix, n, ms);
}

std::string S(const char* a, const std::string& b) { return std::string(a) + b; }

// The peer's line "call IP state ..." of a fresh listing, or "" when it has no record for ip.
std::string Listing(PeerProcess& p, const char* ip) {
    const std::string prefix = S("call ", ip) + " state";
    const size_t before = p.Lines(prefix).size();
    if (p.Command("calls").rfind("ok calls", 0) != 0) return "error";
    std::vector<std::string> lines = p.Lines(prefix);
    return lines.size() > before ? lines.back() : "";
}

class CallsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(a_.WaitReady().empty());
        ASSERT_FALSE(b_.WaitReady().empty());
    }
    void TearDown() override {
        EXPECT_EQ(a_.Quit(), 0);
        EXPECT_EQ(b_.Quit(), 0);
    }
    // A calls B, B accepts: both connected.
    void Connect() {
        ASSERT_EQ(a_.Command(S("call ", kB)), S("ok call ", kB));
        ASSERT_EQ(Nth(b_, "event asked"), S("event asked ", kA) + " New User");
        ASSERT_EQ(b_.Command(S("answer ", kA) + " accept"), S("ok answer ", kA) + " accept");
        ASSERT_EQ(Nth(a_, "event connected"), S("event connected ", kB));
        ASSERT_EQ(Nth(b_, "event connected"), S("event connected ", kA));
    }

    TestConfigHome home_;
    PeerProcess a_{kA, {}, {home_.EnvEntry()}};
    PeerProcess b_{kB, {}, {home_.EnvEntry()}};
};

TEST_F(CallsE2E, CallAccepted) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    EXPECT_EQ(Nth(a_, S("event status ", kB) + " 3"), S("event status ", kB) + " 3 Waiting for response...");
    EXPECT_EQ(Nth(a_, S("event status ", kB) + " 7"), S("event status ", kB) + " 7 Connected!");
    EXPECT_EQ(Nth(b_, S("event window ", kA)), S("event window ", kA) + " open");
    // Once the media session has the peer's first announcement, the status line shows the rates.
    ASSERT_FALSE(Nth(a_, S("event status ", kB) + " 1").empty());
    ASSERT_FALSE(Nth(b_, S("event status ", kA) + " 1").empty());
    EXPECT_EQ(Listing(a_, kB), S("call ", kB) + kConnectedRates);
    EXPECT_EQ(Listing(b_, kA), S("call ", kA) + kConnectedRates);
    EXPECT_EQ(a_.Command("calls"), "ok calls 1 participants 1");
}

// Each refusing answer reaches the caller with its reason; while the refusal lasts the caller is
// refused again at once, without the user being asked. Once it lapses the caller's bookmark
// decides: a refusal raised its screening to busy, a blacklisting blacklisted it, busy changed
// nothing and the user is asked again.
struct Refusal {
    const char* answer;
    const char* text;
    const char* afterLapse;  // the caller's status text on the next call, or none when asked
};

class RefusalE2E : public CallsE2E, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalE2E, CallerLearnsWhyAndIsRefusedAgainAtOnce) {
    const Refusal& r = GetParam();
    ASSERT_EQ(a_.Command(S("call ", kB)), S("ok call ", kB));
    ASSERT_FALSE(Nth(b_, "event asked").empty());
    ASSERT_EQ(b_.Command(S("answer ", kA) + " " + r.answer), S("ok answer ", kA) + " " + r.answer);
    EXPECT_EQ(Nth(a_, S("event status ", kB) + " 6"), S("event status ", kB) + " 6 " + r.text);
    EXPECT_EQ(Nth(a_, "event closed"), S("event closed ", kB) + " reason 6");
    EXPECT_EQ(Listing(b_, kA), S("call ", kA) + " state 5 status -1 window 0 ");

    ASSERT_EQ(a_.Command(S("call ", kB)), S("ok call ", kB));
    EXPECT_EQ(Nth(a_, S("event status ", kB) + " 6", 2), S("event status ", kB) + " 6 " + r.text);
    EXPECT_EQ(b_.Lines("event asked").size(), 1u);

    // The refusal lapses after 30 seconds and B forgets the call; the next one is screened.
    ASSERT_EQ(b_.Command("clock_step 31000"), "ok clock_step 31000");
    EXPECT_FALSE(Nth(b_, "log: Refuse ignore has expired").empty());
    EXPECT_EQ(Listing(b_, kA), "");
    ASSERT_EQ(a_.Command(S("call ", kB)), S("ok call ", kB));
    if (r.afterLapse) {
        EXPECT_EQ(Nth(a_, S("event status ", kB) + " 6", 3), S("event status ", kB) + " 6 " + r.afterLapse);
        EXPECT_EQ(b_.Lines("event asked").size(), 1u);
    } else {
        EXPECT_FALSE(Nth(b_, "event asked", 2).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, RefusalE2E,
                         ::testing::Values(Refusal{"refuse", "Connection refused", "Busy now"},
                                           Refusal{"busy", "Busy now", nullptr},
                                           Refusal{"blacklist", "Blacklisted", "Blacklisted"}),
                         [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.answer); });

// Nobody answers: after 60 seconds the caller gives up with "No answer" and the callee's question
// goes away.
TEST_F(CallsE2E, NoAnswer) {
    ASSERT_EQ(a_.Command(S("call ", kB)), S("ok call ", kB));
    ASSERT_FALSE(Nth(b_, "event asked").empty());
    ASSERT_EQ(Nth(a_, S("event status ", kB) + " 3"), S("event status ", kB) + " 3 Waiting for response...");
    ASSERT_EQ(a_.Command("clock_step 61000"), "ok clock_step 61000");
    EXPECT_EQ(Nth(a_, S("event status ", kB) + " 5"), S("event status ", kB) + " 5 No answer");
    EXPECT_EQ(Nth(a_, "event closed"), S("event closed ", kB) + " reason 5");
    EXPECT_EQ(Nth(b_, "event cancelled"), S("event cancelled ", kA));
    EXPECT_EQ(Listing(b_, kA), "");
}

// Without keep-alives for 195 seconds the call times out, and the peer learns why.
TEST_F(CallsE2E, KeepAlivesLostUntilTimedOut) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_EQ(a_.Command("clock_step 200000"), "ok clock_step 200000");
    EXPECT_EQ(Nth(a_, S("event status ", kB) + " 8"), S("event status ", kB) + " 8 Connection timed out");
    EXPECT_EQ(Nth(a_, "event closed"), S("event closed ", kB) + " reason 8");
    EXPECT_EQ(Nth(b_, S("event status ", kA) + " 9"), S("event status ", kA) + " 9 Remote Time-Out");
    EXPECT_EQ(Nth(b_, "event closed"), S("event closed ", kA) + " reason 9");
}

// A remote close leaves the window showing "Disconnected", or, with AutoClose, closes the window
// and frees the call.
class RemoteCloseE2E : public CallsE2E, public ::testing::WithParamInterface<int> {};

TEST_P(RemoteCloseE2E, WindowFollowsAutoClose) {
    const int autoClose = GetParam();
    ASSERT_EQ(b_.Command("cc_policy autoclose " + std::to_string(autoClose)),
              "ok cc_policy autoclose " + std::to_string(autoClose));
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_EQ(a_.Command(S("close ", kB)), S("ok close ", kB));
    EXPECT_EQ(Nth(b_, S("event status ", kA) + " 9"), S("event status ", kA) + " 9 Disconnected");
    EXPECT_EQ(Nth(b_, "event closed"), S("event closed ", kA) + " reason 9");
    EXPECT_EQ(Nth(a_, "event closed"), S("event closed ", kB) + " reason 9");
    if (autoClose) {
        EXPECT_EQ(Nth(b_, S("event window ", kA) + " closed"), S("event window ", kA) + " closed");
        EXPECT_EQ(b_.Command("calls"), "ok calls 0 participants 0");
    } else {
        EXPECT_EQ(Listing(b_, kA), S("call ", kA) + " state 7 status 9 window 1 Disconnected");
        EXPECT_TRUE(b_.Lines(S("event window ", kA) + " closed").empty());
        ASSERT_EQ(b_.Command(S("drop ", kA)), S("ok drop ", kA));
        EXPECT_EQ(b_.Command("calls"), "ok calls 0 participants 0");
    }
    // The closing side keeps its window; its call ends once the close is acknowledged.
    EXPECT_FALSE(Nth(a_, "log: Got Close ACK").empty());
    EXPECT_EQ(Listing(a_, kB), S("call ", kB) + " state 7 status 9 window 1 Disconnected");
}

INSTANTIATE_TEST_SUITE_P(AutoClose, RemoteCloseE2E, ::testing::Values(0, 1));

// Both sides call each other at the same moment: the calls meet and connect without asking.
TEST_F(CallsE2E, CallsThatCross) {
    ASSERT_EQ(a_.Command("net_hold on"), "ok net_hold on");
    ASSERT_EQ(b_.Command("net_hold on"), "ok net_hold on");
    ASSERT_EQ(a_.Command(S("call ", kB)), S("ok call ", kB));
    ASSERT_EQ(b_.Command(S("call ", kA)), S("ok call ", kA));
    ASSERT_EQ(a_.Command("net_hold off"), "ok net_hold off");
    ASSERT_EQ(b_.Command("net_hold off"), "ok net_hold off");
    EXPECT_EQ(Nth(a_, "event connected"), S("event connected ", kB));
    EXPECT_EQ(Nth(b_, "event connected"), S("event connected ", kA));
    EXPECT_TRUE(a_.Lines("event asked").empty());
    EXPECT_TRUE(b_.Lines("event asked").empty());
    // Each side found its own call under way when the other's Open came.
    EXPECT_FALSE(a_.Lines("log: we have already accepted").empty());
    EXPECT_FALSE(b_.Lines("log: we have already accepted").empty());
    EXPECT_EQ(a_.Command("calls"), "ok calls 1 participants 1");
    EXPECT_EQ(b_.Command("calls"), "ok calls 1 participants 1");
}

// "localhost" names 127.0.0.1: B reaches A by name.
TEST_F(CallsE2E, CallByHostName) {
    ASSERT_EQ(b_.Command("call localhost Alice"), "ok call localhost");
    EXPECT_EQ(Nth(a_, "event asked"), S("event asked ", kB) + " New User");
    ASSERT_EQ(a_.Command(S("answer ", kB) + " accept"), S("ok answer ", kB) + " accept");
    EXPECT_EQ(Nth(b_, "event connected"), S("event connected ", kA));
    EXPECT_EQ(Nth(a_, "event connected"), S("event connected ", kB));
    ASSERT_FALSE(Nth(b_, S("event status ", kA) + " 1").empty());
    EXPECT_EQ(Listing(b_, kA), S("call ", kA) + kConnectedRates);
}

// A name that does not resolve starts nothing, and the program answers meanwhile.
TEST_F(CallsE2E, HostNameNotFound) {
    ASSERT_EQ(a_.Command("call no-such-host.invalid"), "ok call no-such-host.invalid");
    EXPECT_EQ(a_.Command("ping"), "pong");
    EXPECT_FALSE(Nth(a_, "log: !av_CC_Initiate: host name not found", 1, 30000).empty());
    EXPECT_EQ(a_.Command("calls"), "ok calls 0 participants 0");
}

// Nobody at the address: Hello goes unanswered for 12 seconds, "Host not found".
TEST(CallsE2ESingle, HostNotFound) {
    TestConfigHome home;
    PeerProcess a(kA, {}, {home.EnvEntry()});
    ASSERT_FALSE(a.WaitReady().empty());
    ASSERT_EQ(a.Command(S("call ", kB)), S("ok call ", kB));
    EXPECT_EQ(Nth(a, S("event window ", kB)), S("event window ", kB) + " open");
    ASSERT_EQ(a.Command("clock_step 13000"), "ok clock_step 13000");
    EXPECT_EQ(Nth(a, S("event status ", kB) + " 4"), S("event status ", kB) + " 4 Host not found");
    EXPECT_EQ(Nth(a, "event closed"), S("event closed ", kB) + " reason 4");
    EXPECT_EQ(a.Quit(), 0);
}

// A third socket forges messages for a live call, naming one party as sender: from the right
// address but another port, or from another address. None of them changes anything, and a Hello
// is answered only to the socket it came from.
TEST_F(CallsE2E, ForgedMessagesChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const uint16_t routing = htons(56768);
    int fromA = Test_RawSocket(Test_IP(kA), 0);
    int fromB = Test_RawSocket(Test_IP(kB), 0);
    ASSERT_GE(fromA, 0);
    ASSERT_GE(fromB, 0);
    const uint16_t types[] = {5, 8, 3, 1, 4, 9, 6};  // Accept, Close, Refuse, Open, Error, CloseAck, AcceptAck
    for (uint16_t t : types) {
        EXPECT_TRUE(Test_RawSend(fromA, Message(t, kA), Test_IP(kB), routing));
        EXPECT_TRUE(Test_RawSend(fromB, Message(t, kA), Test_IP(kB), routing));
        EXPECT_TRUE(Test_RawSend(fromB, Message(t, kB), Test_IP(kA), routing));
        EXPECT_TRUE(Test_RawSend(fromA, Message(t, kB), Test_IP(kA), routing));
    }
    EXPECT_TRUE(Test_RawSend(fromA, Message(10, kB), Test_IP(kB), routing));
    EXPECT_TRUE(RawReceive(fromA, 300).empty());
    EXPECT_TRUE(Test_RawSend(fromA, Message(10, kA), Test_IP(kB), routing));
    Bytes answer = RawReceive(fromA, 2000);
    ASSERT_GE(answer.size(), 20u);
    EXPECT_EQ(answer[19], 11);  // Answer
    EXPECT_TRUE(RawReceive(fromB, 300).empty());

    EXPECT_EQ(a_.Command("ping"), "pong");
    EXPECT_EQ(b_.Command("ping"), "pong");
    EXPECT_FALSE(b_.Lines("log:  !!av_CC_Receive").empty());
    ASSERT_FALSE(Nth(a_, S("event status ", kB) + " 1").empty());
    ASSERT_FALSE(Nth(b_, S("event status ", kA) + " 1").empty());
    EXPECT_EQ(Listing(a_, kB), S("call ", kB) + kConnectedRates);
    EXPECT_EQ(Listing(b_, kA), S("call ", kA) + kConnectedRates);
    EXPECT_TRUE(a_.Lines("event closed").empty());
    EXPECT_TRUE(b_.Lines("event closed").empty());
    EXPECT_EQ(b_.Lines("event asked").size(), 1u);
    close(fromA);
    close(fromB);
}

// Garbage aimed at connection control is dropped; calls work afterwards.
TEST_F(CallsE2E, GarbageIsDropped) {
    int raw = Test_RawSocket(Test_IP(kA), 0);
    ASSERT_GE(raw, 0);
    const uint16_t routing = htons(56768);
    const Bytes open = Message(1, kA);
    Bytes longOption = open;  // a user block said to be 256 bytes long, in a 24-byte message
    longOption.insert(longOption.end(), {2, 0, 0x01, 0x00});
    longOption[1] = 6, longOption[11] = 24;
    Bytes shortTotal = open;
    shortTotal[11] = 4;
    Bytes bigTotal = open;
    bigTotal[10] = 5;
    for (const Bytes& m : {longOption, shortTotal, bigTotal, Bytes(open.begin(), open.begin() + 12)})
        EXPECT_TRUE(Test_RawSend(raw, m, Test_IP(kB), routing));
    EXPECT_EQ(b_.Command("ping"), "pong");
    EXPECT_TRUE(b_.Lines("event asked").empty());
    close(raw);
    ASSERT_NO_FATAL_FAILURE(Connect());
}

// A Hello from another port of a partner's host is answered to that port, but what it says about
// itself (name, version) is not written into the live call's record.
TEST_F(CallsE2E, HelloFromAnotherPortLeavesTheCallAlone) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const std::string before = b_.Command(S("call_peer ", kA));
    ASSERT_EQ(before.rfind("ok call_peer name 'New User'", 0), 0u) << before;
    int fromA = Test_RawSocket(Test_IP(kA), 0);
    ASSERT_GE(fromA, 0);
    Bytes hello = Message(10, kA);
    const uint8_t version[32] = {1, 0x14, 0x20, 0x05};  // protocol version 5
    hello.insert(hello.end(), {6, 0, 0, 32});
    hello.insert(hello.end(), version, version + 32);
    Bytes user(48, 0);
    std::memcpy(user.data(), "Mallory", 7);
    hello.insert(hello.end(), {2, 0, 0, 48});
    hello.insert(hello.end(), user.begin(), user.end());
    hello[1] = static_cast<uint8_t>(hello.size() / 4);
    hello[10] = static_cast<uint8_t>(hello.size() >> 8), hello[11] = static_cast<uint8_t>(hello.size());
    ASSERT_TRUE(Test_RawSend(fromA, hello, Test_IP(kB), htons(56768)));
    Bytes answer = RawReceive(fromA, 2000);
    ASSERT_GE(answer.size(), 20u);
    EXPECT_EQ(answer[19], 11);  // Answer
    EXPECT_EQ(b_.Command(S("call_peer ", kA)), before);
    close(fromA);
}

// Thirty-two Opens from thirty-two forged addresses leave no one locked out: a genuine caller that
// comes right after them is put to the user and can be accepted, and the user can still call out.
TEST_F(CallsE2E, OpenFloodLocksNoCallOut) {
    const uint16_t routing = htons(56768);
    for (int i = 0; i < 32; i++) {
        const std::string ip = "127.0.1." + std::to_string(i + 1);
        int fd = Test_RawSocket(Test_IP(ip.c_str()), 0);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(Test_RawSend(fd, Message(1, ip.c_str()), Test_IP(kB), routing));
        close(fd);
    }
    ASSERT_FALSE(Nth(b_, "event asked", 32).empty());
    ASSERT_EQ(a_.Command(S("call ", kB)), S("ok call ", kB));
    ASSERT_EQ(Nth(b_, S("event asked ", kA)), S("event asked ", kA) + " New User");
    ASSERT_EQ(b_.Command(S("answer ", kA) + " accept"), S("ok answer ", kA) + " accept");
    ASSERT_EQ(Nth(a_, "event connected"), S("event connected ", kB));
    PeerProcess c{"127.0.0.3", {}, {home_.EnvEntry()}};
    ASSERT_FALSE(c.WaitReady().empty());
    ASSERT_EQ(b_.Command("call 127.0.0.3"), "ok call 127.0.0.3");
    ASSERT_FALSE(Nth(c, "event asked").empty());
    ASSERT_EQ(c.Command(S("answer ", kB) + " accept"), S("ok answer ", kB) + " accept");
    EXPECT_FALSE(Nth(b_, "event connected 127.0.0.3").empty());
    EXPECT_EQ(c.Quit(), 0);
}

}  // namespace
