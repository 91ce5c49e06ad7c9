#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "transport/bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

int Class(const Bytes& b) { return b.size() >= 2 ? (av_Get16(b.data()) >> 9) & 31 : 0; }

const uint16_t kRoutingPort = htons(56768);
const uint16_t kStream = htons(5001);

// Key=value words of an "ok route ..." line ("dest" values joined by spaces).
std::map<std::string, std::string> Fields(const std::string& line) {
    std::map<std::string, std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) {
        auto eq = w.find('=');
        if (eq == std::string::npos) continue;
        std::string k = w.substr(0, eq);
        if (out.count(k)) out[k] += " ";
        out[k] += w.substr(eq + 1);
    }
    return out;
}

// A (127.0.0.1) is the source, B (127.0.0.2) the node in the middle that also watches A, and C a
// far requester behind B speaking the protocol from a plain socket on 127.0.0.3's routing port,
// in a call with B. A fourth socket, on another port of A's address, forges packets.
class RoutingE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(a_.WaitReady().empty());
        ASSERT_FALSE(b_.WaitReady().empty());
        // Another program holding the routing port on these addresses would make every step fail.
        ASSERT_NE(a_.Command("rfp_stats").find("open=1"), std::string::npos);
        ASSERT_NE(b_.Command("rfp_stats").find("open=1"), std::string::npos);
        // Requests are admitted only between copies in a call.
        ASSERT_EQ(a_.Command("call 127.0.0.2"), "ok call 127.0.0.2");
        ASSERT_FALSE(b_.WaitFor("event asked 127.0.0.1").empty());
        ASSERT_EQ(b_.Command("answer 127.0.0.1 accept"), "ok answer 127.0.0.1 accept");
        ASSERT_FALSE(a_.WaitFor("event connected 127.0.0.2").empty());
        ASSERT_FALSE(b_.WaitFor("event connected 127.0.0.1").empty());
        a1_ = Test_IP("127.0.0.1");
        b2_ = Test_IP("127.0.0.2");
        c3_ = Test_IP("127.0.0.3");
        cPort_ = kRoutingPort;
        c_ = Test_RawSocket(c3_, cPort_);
        forger_ = BindOn(a1_, &forgerPort_);
        ASSERT_GE(c_, 0);
        ASSERT_GE(forger_, 0);
        // The call's media sessions announce and request the very stream these tests drive by
        // hand: their start must be over first, or a late one replaces what a test asked for.
        ASSERT_TRUE(SessionStarted(b_, a_)) << b_.Command("session");
        ASSERT_TRUE(SessionStarted(a_, b_)) << a_.Command("session");
        ASSERT_NO_FATAL_FAILURE(CallFromC());
    }
    // Whether p's session has seen from's announcement and from has p's request for what p's
    // session now wants of it; waits for that.
    bool SessionStarted(PeerProcess& p, PeerProcess& from, uint32_t ms = 20000) {
        const std::string participant = "participant " + from.Ip() + " ";
        const std::string request = "lpacket REQ for " + from.Ip().substr(8) + ":5001 requester " + p.Ip().substr(8) + ":56768";
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            p.Send("session");
            if (p.WaitFor("ok session").empty()) return false;
            const std::vector<std::string> lines = p.Lines(participant);
            const std::string line = lines.empty() ? "" : lines.back();
            const size_t at = line.find(" wants ");
            if (line.find(" seen 1 ") != std::string::npos && at != std::string::npos) {
                const std::string wants = line.substr(at + 7, line.find(' ', at + 7) - at - 7);
                if (LPacketUntil(from, {request, "caps " + wants + " "}, 0, 0)) return true;
            }
            usleep(50000);
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // A bare class-10 message of the given type from C.
    Bytes CControl(uint16_t type) {
        Bytes m(20, 0);
        av_Put16(m.data(), static_cast<uint16_t>((10 << 9) | 5));
        av_PutNet16(m.data() + 2, kStream);
        av_PutNet32(m.data() + 4, c3_);
        av_Put16(m.data() + 8, 1);
        av_Put16(m.data() + 10, 20);
        av_PutNet32(m.data() + 12, c3_);
        av_PutNet16(m.data() + 16, cPort_);
        av_Put16(m.data() + 18, type);
        return m;
    }
    // C calls B and B accepts: C's requests are admitted from then on.
    void CallFromC() {
        ASSERT_TRUE(Test_RawSend(c_, CControl(1), b2_, kRoutingPort));
        ASSERT_FALSE(b_.WaitFor("event asked 127.0.0.3").empty());
        ASSERT_EQ(b_.Command("answer 127.0.0.3 quiet"), "ok answer 127.0.0.3 quiet");
        for (Bytes m; !(m = RecvClass(c_, 10)).empty();)
            if (av_Get16(m.data() + 18) == 5) break;
        ASSERT_TRUE(Test_RawSend(c_, CControl(6), b2_, kRoutingPort));
        ASSERT_FALSE(b_.WaitFor("event connected 127.0.0.3").empty());
    }
    void TearDown() override {
        EXPECT_EQ(a_.Quit(), 0);
        EXPECT_EQ(b_.Quit(), 0);
        close(c_);
        close(forger_);
    }
    static int BindOn(uint32_t ip, uint16_t* port) {
        for (int i = 0; i < 10; i++) {
            *port = Test_FreePort(ip);
            int fd = Test_RawSocket(ip, *port);
            if (fd >= 0) return fd;
        }
        return -1;
    }
    std::map<std::string, std::string> Route(PeerProcess& p, const std::string& args = "127.0.0.1") {
        return Fields(p.Command("route " + args));
    }
    bool RouteUntil(PeerProcess& p, const std::function<bool(std::map<std::string, std::string>&)>& pred,
                    const std::string& args = "127.0.0.1", uint32_t ms = 4000) {
        for (uint32_t waited = 0; waited <= ms; waited += 50) {
            auto f = Route(p, args);
            if (pred(f)) return true;
            usleep(50000);
        }
        return false;
    }
    // Drains the peer's lPackets until one line holding every part has come since 'from' lines.
    bool LPacketUntil(PeerProcess& p, const std::vector<std::string>& parts, size_t from = 0, uint32_t ms = 4000) {
        for (uint32_t waited = 0; waited <= ms; waited += 50) {
            p.Command("lpackets");
            auto lines = p.Lines("lpacket ");
            for (size_t i = from; i < lines.size(); i++) {
                bool all = true;
                for (auto& part : parts) all &= lines[i].find(part) != std::string::npos;
                if (all) return true;
            }
            usleep(50000);
        }
        return false;
    }
    size_t LPacketCount(PeerProcess& p) {
        p.Command("lpackets");
        return p.Lines("lpacket ").size();
    }
    // The next packet of the given class on a plain socket (others skipped), or empty.
    static Bytes RecvClass(int fd, int cls, uint32_t ms = 3000) {
        for (uint32_t waited = 0; waited <= ms; waited += 20) {
            pollfd pfd{fd, POLLIN, 0};
            if (poll(&pfd, 1, 20) <= 0) continue;
            uint8_t buf[2048];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) continue;
            Bytes b(buf, buf + n);
            if (Class(b) == cls) return b;
        }
        return {};
    }
    // A request for source:sourcePort (host order) from requester:requesterPort (network order).
    static Bytes Request(uint32_t source, uint16_t sourcePort, uint32_t requester, uint16_t requesterPort,
                         uint8_t period = 5, uint32_t caps = 0x80000000, uint16_t rate = 32) {
        Bytes r(60, 0);
        av_Put16(r.data(), static_cast<uint16_t>((6 << 9) | 15));
        av_PutNet16(r.data() + 2, htons(sourcePort));
        av_PutNet32(r.data() + 4, source);
        av_Put32(r.data() + 12, caps);
        av_PutNet32(r.data() + 16, requester);
        av_PutNet16(r.data() + 20, requesterPort);
        av_Put16(r.data() + 22, rate);
        av_Put32(r.data() + 24, 1);
        r[28] = period;
        r[29] = 5;
        r[48] = 12;
        av_PutNet32(r.data() + 52, requester);
        av_Put32(r.data() + 56, caps);
        return r;
    }
    // C's request for A's source (or another port of A), sent to B.
    Bytes CRequest(uint8_t period = 5, uint16_t sourcePort = 5001) {
        return Request(a1_, sourcePort, c3_, cPort_, period);
    }
    // A cancellation from C's socket: one entry naming C.
    Bytes CCancel() {
        Bytes r(24, 0);
        av_Put16(r.data(), static_cast<uint16_t>((7 << 9) | 6));
        av_PutNet16(r.data() + 2, kStream);
        av_PutNet32(r.data() + 4, a1_);
        r[12] = 1;
        av_PutNet32(r.data() + 16, c3_);
        av_PutNet16(r.data() + 20, cPort_);
        return r;
    }
    // B watches A; A announces; C joins behind B. Answers the SAA C received.
    Bytes BuildTree(uint8_t cPeriod = 5) {
        a_.Command("saa_local");
        const size_t aSeen = LPacketCount(a_);
        EXPECT_EQ(b_.Command("req_local 127.0.0.1").rfind("ok req_local", 0), 0u);
        EXPECT_TRUE(LPacketUntil(a_, {"lpacket REQ for 1:5001 requester 2:56768", "caps 0x40000100", "count 1"}, aSeen));
        const size_t bSeen = LPacketCount(b_);
        const std::string v = a_.Command("saa_local");
        EXPECT_TRUE(LPacketUntil(b_, {"lpacket SAA from 1:5001 version " + v.substr(v.rfind(' ') + 1) + " ", "route 2:5001"},
                                 bSeen));
        EXPECT_TRUE(Test_RawSend(c_, CRequest(cPeriod), b2_, kRoutingPort));
        return RecvClass(c_, 3);
    }

    PeerProcess a_{"127.0.0.1"};
    PeerProcess b_{"127.0.0.2"};
    uint32_t a1_ = 0, b2_ = 0, c3_ = 0;
    int c_ = -1, forger_ = -1;
    uint16_t cPort_ = 0, forgerPort_ = 0;
};

// C's request at B joins B's own: B sends A one consolidated request (C's wants ORed in, the
// receivers counted) with a cancellation in front until A addresses its announcement to B; the
// announcements flow back to C; the cancellations tear the route down hop by hop.
TEST_F(RoutingE2E, RequestsConsolidateAnnouncementsFlowBackCancellationsTearDown) {
    Bytes saa = BuildTree();
    ASSERT_EQ(saa.size(), 48u) << "C learns the source at once";
    EXPECT_EQ(av_GetNet32(saa.data() + 16), c3_);
    EXPECT_EQ(av_GetNet16(saa.data() + 20), cPort_) << "addressed to C";

    EXPECT_TRUE(LPacketUntil(a_, {"lpacket REQ for 1:5001 requester 2:56768", "caps 0xc0000100", "count 2"}));
    auto b = Route(b_);
    EXPECT_EQ(b["count"], "2");
    EXPECT_EQ(b["cons"], "1");
    EXPECT_EQ(b["own"], "1");
    EXPECT_EQ(b["rca"], "1") << "C's own subscription upstream is cancelled until A confirms";

    // A's next announcement is addressed to B: the change is confirmed and C gets the new version.
    std::string v = a_.Command("saa_local");
    EXPECT_TRUE(RouteUntil(b_, [](auto& f) { return f["rca"] == "0"; }));
    Bytes next = RecvClass(c_, 3);
    ASSERT_EQ(next.size(), 48u);
    EXPECT_EQ("ok saa_local version " + std::to_string(next[23] >> 4), v);
    auto a = Route(a_);
    EXPECT_EQ(a["count"], "1") << "A serves B only";
    EXPECT_EQ(a["direct"], "1");

    // C leaves: B serves itself alone again; then B leaves and the route is gone everywhere.
    ASSERT_TRUE(Test_RawSend(c_, CCancel(), b2_, kRoutingPort));
    EXPECT_TRUE(RouteUntil(b_, [](auto& f) { return f["count"] == "1" && f["cons"] == "0"; }));
    size_t aSeen = LPacketCount(a_);
    EXPECT_EQ(b_.Command("rca_local 127.0.0.1"), "ok rca_local source_left=0");
    EXPECT_EQ(b_.Command("route 127.0.0.1"), "ok route none");
    EXPECT_TRUE(RouteUntil(a_, [](auto& f) { return f.empty(); }));
    EXPECT_EQ(a_.Command("route 127.0.0.1"), "ok route none");
    EXPECT_TRUE(LPacketUntil(a_, {"lpacket RCA for 1:5001"}, aSeen));
}

// A fourth socket forges announcements, errors and cancellations about A's source: nothing moves.
TEST_F(RoutingE2E, ForgedPacketsFromOffTheRouteChangeNothing) {
    ASSERT_EQ(BuildTree().size(), 48u);
    a_.Command("saa_local");
    ASSERT_TRUE(RouteUntil(b_, [](auto& f) { return f["rca"] == "0" && f["count"] == "2"; }));
    const std::string aBefore = a_.Command("route 127.0.0.1");
    const std::string bBefore = b_.Command("route 127.0.0.1");
    const size_t bSeen = LPacketCount(b_);

    Bytes saa(48, 0);
    av_Put16(saa.data(), static_cast<uint16_t>((3 << 9) | 12));
    av_PutNet16(saa.data() + 2, kStream);
    av_PutNet32(saa.data() + 4, a1_);
    av_Put32(saa.data() + 12, 0xFFFFFFFF);
    av_PutNet32(saa.data() + 16, b2_);
    av_PutNet16(saa.data() + 20, kRoutingPort);
    saa[22] = 5;
    saa[23] = 0xF9;
    Bytes err(20, 0);
    av_Put16(err.data(), static_cast<uint16_t>((8 << 9) | 5));
    av_PutNet16(err.data() + 2, kStream);
    av_PutNet32(err.data() + 4, a1_);
    av_PutNet32(err.data() + 12, b2_);
    av_PutNet16(err.data() + 16, kRoutingPort);
    err[18] = 5;
    Bytes cancelB = CCancel();
    av_PutNet32(cancelB.data() + 16, b2_);
    av_PutNet16(cancelB.data() + 20, kRoutingPort);
    for (uint32_t to : {a1_, b2_}) {
        ASSERT_TRUE(Test_RawSend(forger_, saa, to, kRoutingPort));
        ASSERT_TRUE(Test_RawSend(forger_, err, to, kRoutingPort));
        ASSERT_TRUE(Test_RawSend(forger_, CCancel(), to, kRoutingPort));
        ASSERT_TRUE(Test_RawSend(forger_, cancelB, to, kRoutingPort));
    }
    // Let both drain their deferred queues (the routing timer runs every 40 ms).
    usleep(300000);
    a_.Command("ping");
    b_.Command("ping");
    EXPECT_EQ(a_.Command("route 127.0.0.1"), aBefore);
    EXPECT_EQ(b_.Command("route 127.0.0.1"), bBefore);
    EXPECT_FALSE(LPacketUntil(b_, {"lpacket ERR"}, bSeen, 200));
    EXPECT_FALSE(LPacketUntil(b_, {"version 15"}, bSeen, 200));
    for (Bytes got; !(got = RecvClass(c_, 3, 300)).empty();) EXPECT_NE(got[23] >> 4, 15);
    EXPECT_TRUE(RecvClass(c_, 8, 200).empty());
}

// Requests that stop time a destination out; announcements that stop time the route out, and
// every destination downstream hears ERR 5.
TEST_F(RoutingE2E, RoutesTimeOutWhenRequestsOrAnnouncementsStop) {
    ASSERT_EQ(BuildTree(1).size(), 48u);  // C asks every second: B expects it within 8 seconds
    ASSERT_TRUE(RouteUntil(b_, [](auto& f) { return f["count"] == "2"; }));
    b_.Command("clock_advance 10");
    EXPECT_TRUE(RouteUntil(b_, [](auto& f) { return f["count"] == "1"; }));
    EXPECT_FALSE(b_.Lines("log: REQ timeout for D =").empty());

    // B hears no announcement for 41 seconds: the route goes and B's application hears ERR 5.
    // (This goes first: A dropping B would end their call, and B's route with it.)
    size_t bSeen = LPacketCount(b_);
    size_t aSeen = LPacketCount(a_);
    b_.Command("clock_advance 41");
    EXPECT_TRUE(LPacketUntil(b_, {"lpacket ERR code 5 for 1:5001 requester 2:5001"}, bSeen));

    // A hears no request for 41 seconds: it drops B and tells its application.
    a_.Command("clock_advance 41");
    EXPECT_TRUE(LPacketUntil(a_, {"lpacket RCA for 1:5001"}, aSeen));
}

// A request for a source that never announces comes back as ERR 5, to the application on B and to
// C behind it.
TEST_F(RoutingE2E, RequestForAnUnknownSourceComesBackAsError5) {
    ASSERT_EQ(b_.Command("req_local 127.0.0.1 7777").rfind("ok req_local", 0), 0u);
    ASSERT_TRUE(Test_RawSend(c_, CRequest(5, 7777), b2_, kRoutingPort));
    ASSERT_TRUE(RouteUntil(b_, [](auto& f) { return f["count"] == "2"; }, "127.0.0.1 7777"));
    size_t bSeen = LPacketCount(b_);
    b_.Command("clock_advance 161");
    EXPECT_TRUE(LPacketUntil(b_, {"lpacket ERR code 5 for 1:7777 requester 2:5001"}, bSeen));
    Bytes err = RecvClass(c_, 8);
    ASSERT_EQ(err.size(), 20u);
    EXPECT_EQ(err[18], 5);
    EXPECT_EQ(av_GetNet16(err.data() + 2), htons(7777));
    EXPECT_EQ(av_GetNet32(err.data() + 12), c3_);
    EXPECT_EQ(av_GetNet16(err.data() + 16), cPort_);
    EXPECT_EQ(b_.Command("route 127.0.0.1 7777"), "ok route none");
}

// A host on a call partner's address but another port is not that partner: its request for B's
// stream is refused with ERR 2 and B's route keeps serving A alone.
TEST_F(RoutingE2E, RequestFromAnotherPortOfAPartnersHostIsRefused) {
    ASSERT_TRUE(RouteUntil(b_, [](auto& f) { return f["count"] == "1"; }, "127.0.0.2"));
    const std::string before = b_.Command("route 127.0.0.2");
    ASSERT_TRUE(Test_RawSend(forger_, Request(b2_, 5001, a1_, forgerPort_), b2_, kRoutingPort));
    Bytes err = RecvClass(forger_, 8);
    ASSERT_EQ(err.size(), 20u);
    EXPECT_EQ(err[18], 2);
    EXPECT_EQ(b_.Command("route 127.0.0.2"), before);
}

// A request for a played-back recording's port of B's own address, even from a partner in a call,
// is refused with ERR 3 and never reaches B's media session (the 5 kbit/s it asks for is not
// taken as B's send rate).
TEST_F(RoutingE2E, RequestForAPlaybackPortOfThisNodeIsRefused) {
    ASSERT_TRUE(Test_RawSend(c_, Request(b2_, 0xFF01, c3_, cPort_, 5, 0x80000000, 5), b2_, kRoutingPort));
    Bytes err = RecvClass(c_, 8);
    ASSERT_EQ(err.size(), 20u);
    EXPECT_EQ(err[18], 3);
    EXPECT_EQ(b_.Command("route 127.0.0.2 65281"), "ok route none");
    b_.Pump(300);  // a session tick or two
    b_.Command("session");
    const std::string local = b_.Lines("local live").back();
    EXPECT_EQ(local.find("sendrate 5 "), std::string::npos) << local;
}

}  // namespace
