// Routing records a copy keeps for its calls, against what other senders ask of them: a program on
// the copy's own machine posing as the copy, and a call partner asking for far more than a member
// needs. The copy's real partners must go on being heard, seen and read.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/senders.h"
#include "transport/bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint16_t kRoutingPort = htons(56768);
const uint16_t kStream = htons(5001);

// A request as the program builds it: source:sourcePort, AC 0, requester:requesterPort (network
// order), ADT mode 1, one request entry.
Bytes Request(uint32_t source, uint16_t sourcePort, uint32_t requester, uint16_t requesterPort, uint32_t caps) {
    Bytes r(60, 0);
    av_Put16(r.data(), static_cast<uint16_t>((6 << 9) | 15));
    av_PutNet16(r.data() + 2, sourcePort);
    av_PutNet32(r.data() + 4, source);
    av_Put32(r.data() + 12, caps);
    av_PutNet32(r.data() + 16, requester);
    av_PutNet16(r.data() + 20, requesterPort);
    av_Put16(r.data() + 22, 64);
    av_Put32(r.data() + 24, 1);
    r[28] = 5;
    r[29] = 5;
    r[48] = 12;
    av_PutNet32(r.data() + 52, requester);
    av_Put32(r.data() + 56, caps);
    return r;
}

// A cancellation of source:5001 (AC 0) with one entry, followed by the replacement requests.
Bytes Cancellation(uint32_t source, uint32_t entryIP, uint16_t entryPort, const std::vector<Bytes>& replacements = {}) {
    Bytes c(24, 0);
    av_PutNet16(c.data() + 2, kStream);
    av_PutNet32(c.data() + 4, source);
    c[12] = 1;
    c[13] = static_cast<uint8_t>(replacements.size());
    av_PutNet32(c.data() + 16, entryIP);
    av_PutNet16(c.data() + 20, entryPort);
    for (const Bytes& r : replacements) c.insert(c.end(), r.begin(), r.end());
    av_Put16(c.data(), static_cast<uint16_t>((7 << 9) | (c.size() / 4)));
    return c;
}

long Counted(PeerProcess& p, const std::string& command, const std::string& key) {
    return Test_Fields(p.Command(command))[key];
}

// Speech frames the receiver decoded of the sender, and pictures it showed.
long Decoded(PeerProcess& receiver, const std::string& ip) {
    receiver.Command("audio_heard");
    const std::vector<std::string> lines = receiver.Lines("heard " + ip + " decoded ");
    return lines.empty() ? 0 : std::stol(lines.back().substr(std::string("heard " + ip + " decoded ").size()));
}
long Shown(PeerProcess& receiver, const std::string& ip) { return Counted(receiver, "video_last " + ip, "count"); }

// Waits until the peer has dispatched and handled 'more' further packets of the class.
bool Handled(PeerProcess& p, int cls, long before, long more) {
    const std::string key = "c" + std::to_string(cls);
    return Test_Until(
        [&] {
            const auto f = Test_Fields(p.Command("rfp_stats"));
            return f.at(key) >= before + more && f.at("waiting") == 0;
        },
        10000);
}

// The sender's user types 'count' chat lines "prefix-i": all reach the receiver, in order.
void ChatArrives(PeerProcess& sender, PeerProcess& receiver, const std::string& prefix, int count) {
    for (int i = 0; i < count; i++)
        ASSERT_EQ(sender.Command("chat " + prefix + "-" + std::to_string(i)), "ok chat code 0");
    for (int i = 0; i < count; i++) {
        const std::string line = "event chat " + sender.Ip() + " " + prefix + "-" + std::to_string(i);
        ASSERT_EQ(receiver.WaitFor("event chat " + sender.Ip() + " " + prefix + "-", 20000), line);
    }
}

// Media from the sender goes on reaching the receiver: more speech decoded, more pictures shown.
bool MediaFlows(PeerProcess& receiver, const std::string& ip) {
    const long heard = Decoded(receiver, ip), shown = Shown(receiver, ip);
    return Test_Until([&] { return Decoded(receiver, ip) > heard + 10 && Shown(receiver, ip) > shown + 3; }, 30000);
}

// A program bound to the copy's own address at the stream port sends the copy a cancellation of its
// subscription to its partner, and one carrying a replacement request for it that asks for nothing:
// the copy keeps its subscription, the partner's media keeps coming and none of its chat is lost.
TEST(RoutingGuard, CancellationFromTheStreamPortOfThisMachineLeavesTheCallFlowing) {
    TestSenders peers(1);
    ASSERT_EQ(peers.Start(), "");
    ASSERT_TRUE(peers.AwaitAll(60000)) << peers.Missing();
    PeerProcess& a = peers.Receiver();
    PeerProcess& b = peers.Sender(0);
    ASSERT_TRUE(Test_WantsText(b, a));
    const uint32_t a1 = Test_IP("127.0.0.1"), b2 = Test_IP("127.0.0.2");
    ASSERT_NE(a.Command("route 127.0.0.2").find(" dest=1:5001/1:5001"), std::string::npos);

    const int fd = Test_RawSocket(a1, kStream);
    ASSERT_GE(fd, 0) << "the stream port is taken on this address";
    const long before = Counted(a, "rfp_stats", "c7");
    ASSERT_TRUE(Test_RawSend(fd, Cancellation(b2, a1, kStream), a1, kRoutingPort));
    ASSERT_TRUE(Test_RawSend(fd, Cancellation(b2, a1, kStream, {Request(b2, kStream, a1, kStream, 0)}), a1, kRoutingPort));
    close(fd);
    ASSERT_TRUE(Handled(a, 7, before, 2));
    EXPECT_NE(a.Command("route 127.0.0.2").find(" dest=1:5001/1:5001"), std::string::npos) << "the subscription went";

    ASSERT_NO_FATAL_FAILURE(ChatArrives(b, a, "kept", 40));
    EXPECT_TRUE(MediaFlows(a, b.Ip()));
}

// A call partner asks for thirty sources at other ports of its own address, each for itself: a
// member who calls next is still heard, seen and read.
TEST(RoutingGuard, PartnerAskingForManySourcesLeavesRoomForTheNextMember) {
    TestSenders peers(1);
    auto crowder = std::make_unique<PeerProcess>("127.0.0.3", std::vector<std::string>{"--quiet"});
    ASSERT_FALSE(crowder->WaitReady().empty());
    PeerProcess& a = peers.Receiver();
    // Started, its "ready" left for the senders' start.
    ASSERT_FALSE(a.WaitNth("ready", 1, kTest_PeerStartMs).empty());
    ASSERT_NO_FATAL_FAILURE(Test_Connect(*crowder, a));
    const uint32_t c3 = Test_IP("127.0.0.3");

    const long before = Counted(a, "rfp_stats", "c6");
    for (int i = 0; i < 30; i++) {
        const Bytes req = Request(c3, htons(static_cast<uint16_t>(6000 + i)), c3, kRoutingPort, 0xC0000100);
        ASSERT_EQ(crowder->Command("rfp_send 127.0.0.1 " + Test_Hex(req)).rfind("ok rfp_send", 0), 0u);
    }
    ASSERT_TRUE(Handled(a, 6, before, 30));

    ASSERT_EQ(peers.Start(), "");
    PeerProcess& member = peers.Sender(0);
    EXPECT_TRUE(peers.AwaitAll(60000)) << peers.Missing() << "\n" << a.Command("rfp_db");
    ASSERT_TRUE(Test_WantsText(member, a));
    ASSERT_NO_FATAL_FAILURE(ChatArrives(member, a, "member", 20));
}

}  // namespace
