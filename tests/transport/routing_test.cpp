#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "calls/connection.h"
#include "platform/host.h"
#include "platform/log_sink.h"
#include "tests/null_ui/null_ui.h"
#include "tests/support/harness.h"
#include "tests/support/transport_fixture.h"
#include "transport/bytes.h"
#include "transport/datagram.h"
#include "transport/port.h"
#include "transport/routing.h"
#include "transport/routing_db.h"
#include "transport/tick.h"
#include "transport/upcalls.h"

namespace {

using Bytes = std::vector<uint8_t>;


uint16_t P(uint16_t host) { return plat_Net_HostToNet16(host); }

Bytes Hex(std::string text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (c != ' ') digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Requests from the table: source 127.0.0.2:5001, AC 0, requester 127.0.0.2 at the given port,
// ADT mode 1 (four acknowledgement words), then one 12-byte request entry.
const char* kReq1 =
    "0c0f 1389 7f000002 00000000 00000100 7f000002 1771 0014 00000001 05 05 0000"
    "00000000 00000000 00000000 00000000 0c000000 7f000002 00000100";
const char* kReq2 =
    "0c0f 1389 7f000002 00000000 00001000 7f000002 1772 001e 00000002 03 09 0000"
    "00000000 00000000 00000000 00000000 0c000000 7f000002 00001000";
// An announcement of source 127.0.0.2:5001, addressed to 127.0.0.1's routing port, period 5,
// flags: version 2, live, ADT mode 1; session 0x2a; delay codes of 500, 1000 and 20000.
const char* kSaaToUs =
    "060c 1389 7f000002 00000000 40000100 7f000001 ddc0 05 29 2a f4f53a"
    "00000000 00000000 00000000 00000000 01000000";

// One routing node on 127.0.0.1 (a free port), a remote source 127.0.0.2:5001 whose next hop is
// the socket 'up', and two requesters 127.0.0.2:6001 and :6002 behind the sockets 'hop1' and 'hop2'.
class Routing : public ::testing::Test {
protected:
    void SetUp() override {
        clock_.Set(5'000'000);
        ASSERT_TRUE(Test_OpenPortOnLoopback());
        far_ = Test_IP("127.0.0.2");
        // Requests are admitted only from neighbours this copy has a call with.
        av_CC_Initialize();
        call_ = av_CC_New(far_, P(5001));
        ASSERT_NE(call_, nullptr);
        call_->CC_State = av_CC_kConnected;
        // Several neighbours share the test address here, each on a port of its own; the routing
        // database is what is tested, not which ports a call admits.
        savedCallPeer_ = av_Upcalls.isCallPeer;
        av_Upcalls.isCallPeer = [](uint32_t ip, uint16_t) { return ip == Test_IP("127.0.0.2"); };
        up_ = Bind(&upPort_);
        hop1_ = Bind(&hop1Port_);
        hop2_ = Bind(&hop2Port_);
        forger_ = Bind(&forgerPort_);
        ASSERT_GE(up_, 0);
        ASSERT_GE(hop1_, 0);
        ASSERT_GE(hop2_, 0);
        ASSERT_GE(forger_, 0);
        Test_Log().clear();
        plat_LogSink_Set(Test_CaptureLog);
    }
    void TearDown() override {
        plat_LogSink_Set(nullptr);
        av_Upcalls.isCallPeer = savedCallPeer_;
        if (call_) av_CC_Free(call_);
        av_CC_Shutdown();
        av_RFP_Port_Close();
        for (int fd : {up_, hop1_, hop2_, forger_})
            if (fd >= 0) close(fd);
    }
    CC* call_ = nullptr;
    bool (*savedCallPeer_)(uint32_t, uint16_t) = nullptr;
    int Bind(uint16_t* port) { return Test_BindFree(far_, port); }
    // The source record of 127.0.0.2:5001 with its requests sent to the socket 'up'.
    dbS* SourceViaUp() {
        dbS* s = av_RFP_dbS_Create(far_, P(5001));
        if (!s) return nullptr;
        av_RFP_dbND_Release(s->dbS_REQ_ND);
        s->nextHopIP = far_;
        s->nextHopPort = upPort_;
        s->dbS_REQ_ND = av_RFP_dbND_Acquire(far_, upPort_);
        return s;
    }
    void Req(const Bytes& r, uint16_t fromPort) {
        av_RFP_REQ_Receive(r.data(), static_cast<uint16_t>(r.size()), nullptr, far_, fromPort);
    }
    void Saa(const Bytes& a, uint16_t fromPort) {
        av_RFP_SAA_Receive(a.data(), static_cast<uint16_t>(a.size()), far_, fromPort);
    }
    void Rca(const Bytes& c, uint16_t fromPort) {
        av_RFP_RCA_Receive(c.data(), static_cast<uint16_t>(c.size()), far_, fromPort);
    }
    void Err(const Bytes& e, uint16_t fromPort) {
        av_Net_Datagram d;
        d.data = d.area;
        std::copy(e.begin(), e.end(), d.area);
        d.length = static_cast<int32_t>(e.size());
        d.srcIP = far_;
        d.srcPort = fromPort;
        av_RFP_ERR_Receive(&d);
    }
    // The next routing packet the socket receives (bandwidth probes and reports skipped).
    Bytes Recv(int fd, uint32_t ms = 1000) {
        Bytes got;
        Test_RunUntil(
            [&] {
                uint8_t buf[2048];
                for (;;) {
                    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                    if (n <= 0) return false;
                    const uint8_t cls = n >= 2 ? av_RFP_Header_Class(buf) : 0;
                    if (cls == av_RFP_kClassBWM || cls == av_RFP_kClassBWR) continue;
                    got.assign(buf, buf + n);
                    return true;
                }
            },
            ms);
        return got;
    }
    // Sets up the consolidating route: REQ 1 passes through, an announcement makes the route
    // active, REQ 2 makes it consolidate. Leaves the sockets drained.
    dbS* Consolidated() {
        dbS* s = SourceViaUp();
        Req(Hex(kReq1), hop1Port_);
        Recv(up_);
        Saa(Hex(kSaaNotUs), upPort_);
        Recv(hop1_);
        Req(Hex(kReq2), hop2Port_);
        Recv(up_);
        return s;
    }
    static constexpr const char* kSaaNotUs =
        "060c 1389 7f000002 00000000 40000100 7f000002 1771 05 19 2a f4f53a"
        "00000000 00000000 00000000 00000000 01000000";

    TestClock clock_;
    uint32_t far_ = 0;
    int up_ = -1, hop1_ = -1, hop2_ = -1, forger_ = -1;
    uint16_t upPort_ = 0, hop1Port_ = 0, hop2Port_ = 0, forgerPort_ = 0;
};

// A lone requester's REQ goes upstream unchanged; a second one on the same route turns it into a
// consolidated REQ from this node, preceded by the cancellation of the individual subscriptions,
// and the chain's length is written only into the copy sent.
TEST_F(Routing, GoldenRequestChainWhenASecondRequesterJoins) {
    dbS* s = SourceViaUp();
    ASSERT_NE(s, nullptr);
    Req(Hex(kReq1), hop1Port_);
    EXPECT_EQ(Test_Hex(Recv(up_)), Test_Hex(Hex(kReq1)));

    Saa(Hex(kSaaNotUs), upPort_);
    ASSERT_EQ(Test_Hex(Recv(hop1_)), Test_Hex(Hex(kSaaNotUs)));  // not addressed to us: passed on unchanged
    ASSERT_NE(s->dbS_active_AC, nullptr);
    EXPECT_EQ(s->dbS_active_AC->direct, 0);

    Req(Hex(kReq2), hop2Port_);
    // The announcement set the route's ADT mode (1): the consolidated REQ carries it in the low
    // bits of byte 29 (plus 4 for the change) and four acknowledgement words, which the data
    // channel fills; they are blanked here. The second requester's 30 kbit/s is held to 120
    // percent of its new neighbour's 13 kbit/s (15), so the largest stored rate is the first's 20.
    const Bytes rca = Hex(
        "0e1a 1389 7f000002 00000000 02 01 0000"
        "7f000002 1772 0000 7f000002 1771 0000");
    const Bytes cons = Hex(
        "0c12 1389 7f000002 00000000 00001100 7f000001 ddc0 0014 00000003 03 05 0000"
        "00000000 00000000 00000000 00000000"
        "0c000000 7f000002 00001000 0c000000 7f000002 00000100");
    Bytes chain = Recv(up_);
    ASSERT_EQ(chain.size(), rca.size() + cons.size());
    std::fill(chain.begin() + 32 + 32, chain.begin() + 32 + 48, 0);
    EXPECT_EQ(Test_Hex(chain), Test_Hex(Cat(rca, cons)));

    dbAC* r = s->dbS_active_AC;
    ASSERT_NE(r->RCAPtr, nullptr);
    EXPECT_EQ(av_Get16(r->RCAPtr), 0x0E00) << "stored cancellation keeps its own length";
    EXPECT_EQ(r->rcaLength, 32);
    ASSERT_NE(r->REQPtr, nullptr);
    EXPECT_EQ(av_Get16(r->REQPtr), 0x0C12);
    EXPECT_EQ(r->ownRequests, 1);

    // The same REQ again (same mode byte) changes nothing upstream.
    Req(Hex(kReq2), hop2Port_);
    EXPECT_TRUE(Recv(up_, 200).empty());
    // A changed one (mode byte + 4) is consolidated again: the cancellation still rides in front.
    Bytes changed = Hex(kReq2);
    changed[29] += 4;
    Req(changed, hop2Port_);
    Bytes again = Recv(up_);
    ASSERT_EQ(again.size(), rca.size() + cons.size());
    EXPECT_EQ(again[32 + 29], 0x09);
}

// An announcement addressed to this node confirms the route change (the pending cancellation
// goes), and each destination gets a copy addressed to itself.
TEST_F(Routing, GoldenAnnouncementAddressedHereIsForwardedPerDestination) {
    dbS* s = Consolidated();
    dbAC* r = s->dbS_active_AC;
    ASSERT_EQ(av_RFP_RCA_EntryCount(r), 2);

    Saa(Hex(kSaaToUs), upPort_);
    EXPECT_EQ(r->direct, 1);
    EXPECT_EQ(av_RFP_RCA_EntryCount(r), 0);
    EXPECT_EQ(s->version, 2);
    EXPECT_EQ(r->delayBudget[0], 3093u);
    EXPECT_EQ(r->delayBudget[1], 6293u);
    EXPECT_EQ(r->delayBudget[2], 127893u);
    EXPECT_EQ(Test_Hex(Recv(hop1_)), Test_Hex(Hex(
                                      "060c 1389 7f000002 00000000 40000100 7f000002 1771 05 29 2a f4f53a"
                                      "00000000 00000000 00000000 00000000 01000000")));
    EXPECT_EQ(Test_Hex(Recv(hop2_)), Test_Hex(Hex(
                                      "060c 1389 7f000002 00000000 40000100 7f000002 1772 05 29 2a f4f53a"
                                      "00000000 00000000 00000000 00000000 01000000")));
    // The stored copy is the announcement as received.
    EXPECT_EQ(Test_Hex(Bytes(s->announcement, s->announcement + 48)), Test_Hex(Hex(kSaaToUs)));

    // The version is the high nibble of byte 23: bit 3 and the mode bits do not make a new one.
    Bytes same = Hex(kSaaToUs);
    same[23] = 0x21;
    Saa(same, upPort_);
    EXPECT_TRUE(Recv(hop1_, 200).empty());
    Bytes newer = Hex(kSaaToUs);
    newer[23] = 0x39;
    Saa(newer, upPort_);
    EXPECT_EQ(Recv(hop1_).size(), 48u);
    EXPECT_EQ(s->version, 3);
}

// Raw cancellation for an unknown source and the errors, byte for byte.
TEST_F(Routing, GoldenRawCancellationAndErrors) {
    Bytes unknown = Hex(kSaaToUs);
    av_PutNet16(unknown.data() + 2, P(7000));
    Saa(unknown, hop1Port_);
    EXPECT_EQ(Test_Hex(Recv(hop1_)), Test_Hex(Hex("0e06 1b58 7f000002 00000000 01 00 0000 7f000001 ddc0 0000")));

    // A REQ naming this node as requester, from another host: requester mismatch.
    Bytes naming = Hex(kReq1);
    av_PutNet32(naming.data() + 16, Test_IP("127.0.0.1"));
    Req(naming, hop1Port_);
    EXPECT_EQ(Test_Hex(Recv(hop1_)), Test_Hex(Hex("1005 1389 7f000002 00000000 7f000001 1771 02 00")));
    EXPECT_EQ(av_RFP_dbS_Find(far_, P(5001)), nullptr);

    // The loss of the source, from the next hop, goes down every branch as ERR 5.
    dbS* s = Consolidated();
    ASSERT_NE(s, nullptr);
    Err(Hex("1005 1389 7f000002 00000000 7f000001 ddc0 05 00"), upPort_);
    EXPECT_EQ(Test_Hex(Recv(hop1_)), Test_Hex(Hex("1005 1389 7f000002 00000000 7f000002 1771 05 00")));
    EXPECT_EQ(Test_Hex(Recv(hop2_)), Test_Hex(Hex("1005 1389 7f000002 00000000 7f000002 1772 05 00")));
    EXPECT_EQ(av_RFP_dbS_Find(far_, P(5001)), nullptr);
    EXPECT_EQ(av_RFP_DB_FreeCount(2), av_RFP_DB_PoolSize(2));
}

// Hosts off the route: announcements, errors and cancellations about the source from anyone but
// the next hop (or, for a destination, its previous hop) change nothing.
TEST_F(Routing, SendersOffTheRouteChangeNothing) {
    dbS* s = Consolidated();
    dbAC* r = s->dbS_active_AC;
    ASSERT_EQ(r->dbAC_DCount, 2);

    Bytes forged = Hex(kSaaToUs);
    forged[23] = 0x79;
    Saa(forged, forgerPort_);
    Saa(forged, hop1Port_);
    EXPECT_EQ(s->version, 1);
    EXPECT_EQ(r->direct, 0);
    EXPECT_TRUE(Recv(hop1_, 200).empty());

    Err(Hex("1005 1389 7f000002 00000000 7f000001 ddc0 05 00"), forgerPort_);
    Err(Hex("1005 1389 7f000002 00000000 7f000001 ddc0 05 00"), hop2Port_);
    EXPECT_TRUE(av_RFP_dbAC_IsValid(r));
    // A code other than 5 from the next hop is only informational.
    Err(Hex("1005 1389 7f000002 00000000 7f000001 ddc0 03 00"), upPort_);
    EXPECT_TRUE(av_RFP_dbAC_IsValid(r));

    // Requester 6001's cancellation from requester 6002's hop, and a replacement REQ for 6001 with
    // a new mode byte from the forger: refused (ERR 2 to the forger), the stored REQ stays.
    Rca(Hex("0e06 1389 7f000002 00000000 01 00 0000 7f000002 1771 0000"), hop2Port_);
    Bytes replacement = Hex(kReq1);
    replacement[29] = 0x41;
    Bytes chain = Cat(Hex("0e15 1389 7f000002 00000000 01 01 0000 7f000002 1772 0000"), replacement);
    Rca(chain, forgerPort_);
    EXPECT_EQ(r->dbAC_DCount, 2);
    dbD* d1 = av_RFP_dbD_Find(s, far_, P(6001));
    ASSERT_NE(d1, nullptr);
    EXPECT_EQ(d1->req[29], 0x05);
    Bytes err = Recv(forger_);
    ASSERT_EQ(err.size(), 20u);
    EXPECT_EQ(err[18], 2);
    EXPECT_TRUE(Recv(up_, 200).empty()) << "nothing goes upstream for forged packets";

    // The real previous hop withdraws its destination.
    Rca(Hex("0e06 1389 7f000002 00000000 01 00 0000 7f000002 1771 0000"), hop1Port_);
    EXPECT_EQ(av_RFP_dbD_Find(s, far_, P(6001)), nullptr);
    EXPECT_EQ(r->dbAC_DCount, 1);
}

// A neighbour holds no more than a member needs: a source only at a partner's stream port, no route
// of its own beside the source's, and a share of destinations. Each refusal answers ERR 1 or 3 to
// it; a cancellation that withdraws one of its destinations makes room for its replacement.
TEST_F(Routing, ANeighbourHoldsNoMoreThanAMemberNeeds) {
    dbS* s = SourceViaUp();
    ASSERT_NE(s, nullptr);
    auto request = [&](uint16_t sourcePort, uint16_t requesterPort, uint32_t ac) {
        Bytes r = Hex(kReq1);
        av_PutNet16(r.data() + 2, P(sourcePort));
        av_PutNet32(r.data() + 8, ac);
        av_PutNet16(r.data() + 20, P(requesterPort));
        return r;
    };
    auto refusal = [&]() {
        Bytes err = Recv(hop1_);
        return err.size() == av_RFP_kERRSize && av_RFP_Header_Class(err.data()) == av_RFP_kClassERR ? err[18] : 0;
    };
    const int freeSources = av_RFP_DB_FreeCount(0);
    Req(request(6000, 6001, 0), hop1Port_);
    EXPECT_EQ(refusal(), av_RFP_kErrSourceRefused) << "another port of the partner's host";
    EXPECT_EQ(av_RFP_DB_FreeCount(0), freeSources);

    Req(request(5001, 6001, 0), hop1Port_);
    ASSERT_NE(av_RFP_dbD_Find(s, far_, P(6001)), nullptr);
    Req(request(5001, 6002, 7), hop1Port_);
    EXPECT_EQ(refusal(), av_RFP_kErrNoRecord) << "a second route of the source";
    Req(request(5001, 6002, 0), hop1Port_);
    ASSERT_NE(av_RFP_dbD_Find(s, far_, P(6002)), nullptr);
    Req(request(5001, 6001, 7), hop1Port_);
    EXPECT_EQ(refusal(), av_RFP_kErrNoRecord) << "a destination moved to a second route";
    Req(request(5001, 6003, 0), hop1Port_);
    EXPECT_EQ(refusal(), av_RFP_kErrNoRecord) << "beyond its share";
    EXPECT_EQ(av_RFP_dbD_Find(s, far_, P(6003)), nullptr);
    EXPECT_EQ(s->routes->next, nullptr);
    EXPECT_EQ(av_RFP_dbD_CountFrom(far_, hop1Port_), av_RFP_kNeighbourShare);

    // 6001 gives way to 6003 in one cancellation.
    Rca(Cat(Hex("0e15 1389 7f000002 00000000 01 01 0000 7f000002 1771 0000"), request(5001, 6003, 0)), hop1Port_);
    EXPECT_EQ(av_RFP_dbD_Find(s, far_, P(6001)), nullptr);
    EXPECT_NE(av_RFP_dbD_Find(s, far_, P(6003)), nullptr);
    // Another neighbour has a share of its own.
    Req(request(5001, 6004, 0), hop2Port_);
    EXPECT_NE(av_RFP_dbD_Find(s, far_, P(6004)), nullptr);
}

// Lengths and counts in packets are bounded by the bytes received and by the records.
TEST_F(Routing, MalformedPacketsAreLoggedAndDropped) {
    ASSERT_NE(SourceViaUp(), nullptr);
    Bytes bigSaa(2044, 0);
    std::copy_n(Hex(kSaaToUs).begin(), 48, bigSaa.begin());
    av_Put16(bigSaa.data(), av_RFP_Header_Word(av_RFP_kClassSAA, 511));
    Bytes saaMode3 = Hex(kSaaToUs);
    saaMode3[23] = 0x2B;  // sixteen acknowledgement words do not fit in 48 bytes
    Bytes saaLong = Hex(kSaaToUs);
    av_Put16(saaLong.data(), av_RFP_Header_Word(av_RFP_kClassSAA, 13));  // one word past the bytes
    Bytes reqShort = Hex(kReq1);
    av_Put16(reqShort.data(), av_RFP_Header_Word(av_RFP_kClassREQ, 7));
    Bytes reqMode3 = Hex(kReq1);
    reqMode3[29] = 0x07;
    Bytes reqLong = Hex(kReq1);
    av_Put16(reqLong.data(), av_RFP_Header_Word(av_RFP_kClassREQ, 16));

    struct Case {
        const char* name;
        Bytes bytes;
        char kind;
    };
    const std::vector<Case> cases = {
        {"SAA longer than any datagram", bigSaa, 'S'},
        {"SAA mode 3 in 48 bytes", saaMode3, 'S'},
        {"SAA length past the bytes", saaLong, 'S'},
        {"REQ shorter than its header", reqShort, 'Q'},
        {"REQ mode 3 in 60 bytes", reqMode3, 'Q'},
        {"REQ length past the bytes", reqLong, 'Q'},
        {"RCA with six entries", Hex("0e10 1389 7f000002 00000000 06 00 0000" + std::string(6 * 16, '0')), 'C'},
        {"RCA entries past the length", Hex("0e06 1389 7f000002 00000000 02 00 0000 7f000002 1771 0000"), 'C'},
        {"RCA header cut", Hex("0e03 1389 7f000002 00000000"), 'C'},
        {"ERR shorter than 20 bytes", Hex("1004 1389 7f000002 00000000 7f000001"), 'E'},
    };
    for (const Case& c : cases) {
        Test_Log().clear();
        switch (c.kind) {
            case 'S':
                Saa(c.bytes, upPort_);
                break;
            case 'Q':
                Req(c.bytes, hop1Port_);
                break;
            case 'C':
                Rca(c.bytes, hop1Port_);
                break;
            default:
                Err(c.bytes, upPort_);
                break;
        }
        EXPECT_EQ(Test_LogCount("!"), 1) << c.name;
        EXPECT_EQ(av_RFP_DB_FreeCount(2), av_RFP_DB_PoolSize(2)) << c.name;
    }
    dbS* s = av_RFP_dbS_Find(far_, P(5001));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->version, 255);

    // A replacement REQ whose length runs past the chain is not registered.
    Bytes chain = Cat(Hex("0e15 1389 7f000002 00000000 01 01 0000 7f000002 1771 0000"), Hex(kReq1));
    av_Put16(chain.data() + 24, av_RFP_Header_Word(av_RFP_kClassREQ, 40));
    Rca(chain, hop1Port_);
    EXPECT_EQ(av_RFP_dbD_Find(s, far_, P(6001)), nullptr);
}

// The consolidated REQ holds at most 1368 bytes of entries, and a chain too long for one datagram
// sends the cancellation on its own.
TEST_F(Routing, ConsolidatedPayloadIsBoundedByTheBuffer) {
    dbS* s = SourceViaUp();
    auto big = [&](uint16_t port, uint8_t mode) {
        Bytes r(1400, 0xAB);
        Bytes head = Hex(kReq1);
        std::copy_n(head.begin(), 48, r.begin());
        av_Put16(r.data(), av_RFP_Header_Word(av_RFP_kClassREQ, 350));
        av_PutNet16(r.data() + 20, P(port));
        r[29] = mode;
        return r;
    };
    Req(big(6001, 0x05), hop1Port_);
    EXPECT_EQ(Recv(up_).size(), 1400u);
    Saa(Hex(kSaaNotUs), upPort_);
    Recv(hop1_);
    Req(big(6002, 0x09), hop2Port_);
    dbAC* r = s->dbS_active_AC;
    ASSERT_NE(r->REQPtr, nullptr);
    EXPECT_EQ(av_RFP_Header_Words(r->REQPtr), 350);
    Bytes first = Recv(up_);
    Bytes second = Recv(up_);
    ASSERT_EQ(first.size(), 32u);
    EXPECT_EQ(av_RFP_Header_Class(first.data()), av_RFP_kClassRCA);
    EXPECT_EQ(av_RFP_Header_Words(first.data()), 8);
    EXPECT_EQ(first[13], 0) << "sent alone, it carries no replacement";
    ASSERT_EQ(second.size(), 1400u);
    EXPECT_EQ(av_RFP_Header_Class(second.data()), av_RFP_kClassREQ);
}

// This node's own request and the consolidated one that replaces it go upstream under the same
// requester address; upstream must see each switch as a change of request.
TEST_F(Routing, SwitchingBetweenOwnAndConsolidatedRequestIsAChange) {
    dbS* s = SourceViaUp();
    Bytes own = Hex(kReq1);
    av_PutNet32(own.data() + 16, Test_IP("127.0.0.1"));
    av_PutNet16(own.data() + 20, P(5001));
    av_RFP_REQ_WriteLocal(own.data(), static_cast<uint16_t>(own.size()), nullptr, P(5001));
    Bytes first = Recv(up_);
    ASSERT_EQ(first.size(), 60u);
    EXPECT_EQ(av_GetNet16(first.data() + 20), av_RFP_PortNet());
    Saa(Hex(kSaaToUs), upPort_);
    Req(Hex(kReq2), hop2Port_);
    Bytes chain = Recv(up_);
    ASSERT_EQ(av_RFP_Header_Class(chain.data()), av_RFP_kClassRCA);
    const size_t at = 16 + 8 * size_t(chain[12]);
    ASSERT_EQ(chain.size(), at + 72);
    const uint8_t* cons = chain.data() + at;
    ASSERT_EQ(av_RFP_Header_Class(cons), av_RFP_kClassREQ);
    EXPECT_EQ(av_GetNet32(cons + 16), Test_IP("127.0.0.1"));
    EXPECT_NE(cons[29], first[29]) << "the same counter would read as the old request";
    EXPECT_EQ(cons[29] & 3, 1);

    Rca(Hex("0e06 1389 7f000002 00000000 01 00 0000 7f000002 1772 0000"), hop2Port_);
    ASSERT_EQ(s->dbS_active_AC->REQPtr, nullptr);
    Bytes back = Recv(up_);
    ASSERT_GE(back.size(), 60u);
    const uint8_t* q = back.data() + back.size() - 60;
    EXPECT_EQ(av_RFP_Header_Class(q), av_RFP_kClassREQ);
    EXPECT_NE(q[29], cons[29]);
}

// The pending cancellation holds five destinations at most.
TEST_F(Routing, PendingCancellationHoldsFiveEntries) {
    dbS* s = Consolidated();
    dbAC* r = s->dbS_active_AC;
    for (uint16_t port = 7001; port <= 7006; port++) av_RFP_RCA_AddEntry(r, far_, P(port));
    av_RFP_RCA_AddEntry(r, far_, P(6001));  // already present
    EXPECT_EQ(av_RFP_RCA_EntryCount(r), 5);
    EXPECT_EQ(r->rcaLength, 56);
}

// The application's own requests and announcements: the request comes back as an lPacket for a
// local source, the announcement as an lPacket for a local destination; the local cancellation
// removes everything and tells the application.
TEST_F(Routing, LocalSourceAndDestination) {
    const uint32_t self = Test_IP("127.0.0.1");
    Bytes req = Hex(kReq1);
    av_PutNet32(req.data() + 4, self);
    av_PutNet32(req.data() + 16, self);
    av_PutNet16(req.data() + 20, P(5001));
    av_RFP_REQ_WriteLocal(req.data(), static_cast<uint16_t>(req.size()), nullptr, P(5001));
    cP* owner = nullptr;
    uint16_t length = 0;
    uint8_t* m = av_RFP_LPacket_Get(&owner, &length);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(av_RFP_Header_Class(m), av_RFP_kClassREQ);
    EXPECT_EQ(av_GetNet16(m + 20), av_RFP_PortNet()) << "stored with this node's routing port";
    av_RFP_LPacket_Free(m);

    Bytes saa = Hex(kSaaToUs);
    av_PutNet32(saa.data() + 4, self);
    // From the network, an announcement of this node's own source is refused.
    av_RFP_SAA_Receive(saa.data(), 48, self, P(5001));
    dbS* s = av_RFP_dbS_Find(self, P(5001));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->version, 255);
    av_RFP_SAA_WriteLocal(saa.data(), 48);
    EXPECT_EQ(s->version, 2);
    bool sawSaa = false;
    while ((m = av_RFP_LPacket_Get(&owner, &length)) != nullptr) {
        if (av_RFP_Header_Class(m) == av_RFP_kClassSAA) {
            sawSaa = true;
            EXPECT_EQ(av_GetNet16(m + 20), P(5001));
        }
        av_RFP_LPacket_Free(m);
    }
    EXPECT_TRUE(sawSaa);

    EXPECT_EQ(av_RFP_RCA_WriteLocal(req.data(), static_cast<uint16_t>(req.size())), nullptr);
    m = av_RFP_LPacket_Get(&owner, &length);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(av_RFP_Header_Class(m), av_RFP_kClassRCA);
    av_RFP_LPacket_Free(m);
    EXPECT_EQ(av_RFP_dbS_List, nullptr);
}

// A route whose announcements stop is cancelled by the timeout scan; its local destination is
// told with ERR 5 naming the address it requested with.
// Across the wrap of the tick the consolidated request and the stored announcement still go out
// once a period (5 seconds), not at every one-second scan.
TEST_F(Routing, PeriodicSendsKeepTheirPeriodAcrossTheTickWrap) {
    {
        clock_.Set((0x7FFFFFFFull - 600) * 10);
        dbS* s = Consolidated();
        ASSERT_NE(s, nullptr);
        auto drain = [](int fd) {
            int n = 0;
            uint8_t buf[2048];
            for (ssize_t got; (got = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
                const uint8_t cls = av_RFP_Header_Class(buf);
                if (cls != av_RFP_kClassBWM && cls != av_RFP_kClassBWR) n++;
            }
            return n;
        };
        int requests = 0, announcements = 0;
        for (int second = 0; second < 12; second++) {
            clock_.Advance(1000);
            av_RFP_Timeout_Scan();
            Test_RunFor(5);
            requests += drain(up_);
            announcements += drain(hop1_);
        }
        EXPECT_GE(requests, 2);
        EXPECT_LE(requests, 4);
        EXPECT_GE(announcements, 2);
        EXPECT_LE(announcements, 4);
    }
}

// Upstream had no record free for this node's own request: its application hears so (ERR 1 as a
// control message), but only from the source's next hop and only when this node is the requester.
TEST_F(Routing, NoRecordUpstreamReachesTheRequestersApplicationOnly) {
    dbS* s = SourceViaUp();
    ASSERT_NE(s, nullptr);
    auto err = [&](uint32_t requester) {
        Bytes e(20, 0);
        av_RFP_Header_Put(e.data(), av_RFP_kClassERR, 5, P(5001), far_);
        av_PutNet32(e.data() + 12, requester);
        av_PutNet16(e.data() + 16, av_RFP_PortNet());
        e[18] = av_RFP_kErrNoRecord;
        return e;
    };
    struct Case {
        const char* name;
        uint32_t requester;
        uint16_t fromPort;
        bool told;
    } cases[] = {
        {"this node's request, from the next hop", av_Net_LocalIP, upPort_, true},
        {"this node's request, from another host", av_Net_LocalIP, hop1Port_, false},
        {"another requester's, from the next hop", Test_IP("127.0.0.5"), upPort_, false},
    };
    for (const Case& c : cases) {
        Err(err(c.requester), c.fromPort);
        cP* owner = nullptr;
        uint8_t* m = av_RFP_LPacket_Get(&owner, nullptr);
        EXPECT_EQ(m != nullptr, c.told) << c.name;
        if (!m) continue;
        EXPECT_EQ(av_RFP_Header_Class(m), av_RFP_kClassERR) << c.name;
        EXPECT_EQ(m[18], av_RFP_kErrNoRecord) << c.name;
        av_RFP_LPacket_Free(m);
    }
    EXPECT_TRUE(av_RFP_dbS_IsValid(s)) << "the route stands: the request is re-sent later";
}

TEST_F(Routing, AnnouncementTimeoutCancelsTheRoute) {
    dbS* s = SourceViaUp();
    ASSERT_NE(s, nullptr);
    Bytes req = Hex(kReq1);
    av_PutNet32(req.data() + 16, Test_IP("127.0.0.1"));
    av_PutNet16(req.data() + 20, P(5001));
    av_RFP_REQ_WriteLocal(req.data(), static_cast<uint16_t>(req.size()), nullptr, P(5001));
    EXPECT_EQ(Recv(up_).size(), 60u);
    clock_.Advance(161'000);
    av_RFP_Timeout_Scan();
    EXPECT_EQ(av_RFP_dbS_Find(far_, P(5001)), nullptr);
    cP* owner = nullptr;
    uint8_t* m = av_RFP_LPacket_Get(&owner, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(av_RFP_Header_Class(m), av_RFP_kClassERR);
    EXPECT_EQ(m[18], 5);
    EXPECT_EQ(av_GetNet16(m + 16), P(5001));
    av_RFP_LPacket_Free(m);
    EXPECT_EQ(Test_LogCount("SAA timeout for S ="), 1);
}


// Requests for this node's own source from two neighbours, both with the counter 05, come before
// the source's first announcement. Once it announces, the application gets one consolidated request
// naming both, with a counter neither carries, so that it does not take it for the first one.
TEST_F(Routing, RequestsBeforeTheFirstAnnouncementOfTheLocalSourceAreConsolidatedWhenItAnnounces) {
    const uint32_t self = Test_IP("127.0.0.1");
    Bytes req1 = Hex(kReq1), req2 = Hex(kReq2);
    for (Bytes* r : {&req1, &req2}) {
        av_PutNet32(r->data() + 4, self);
        (*r)[29] = 0x05;
    }
    Req(req1, hop1Port_);
    Req(req2, hop2Port_);
    cP* owner = nullptr;
    uint16_t length = 0;
    while (uint8_t* m = av_RFP_LPacket_Get(&owner, &length)) av_RFP_LPacket_Free(m);

    Bytes saa = Hex(kSaaToUs);
    av_PutNet32(saa.data() + 4, self);
    av_RFP_SAA_WriteLocal(saa.data(), 48);
    Bytes cons;
    while (uint8_t* m = av_RFP_LPacket_Get(&owner, &length)) {
        if (av_RFP_Header_Class(m) == av_RFP_kClassREQ) cons.assign(m, m + length);
        av_RFP_LPacket_Free(m);
    }
    ASSERT_GE(cons.size(), 72u) << "no consolidated request reached the application";
    EXPECT_EQ(av_GetNet32(cons.data() + 16), self);
    EXPECT_EQ(av_GetNet16(cons.data() + 20), av_RFP_PortNet());
    EXPECT_NE(cons[29], 0x05);
    EXPECT_EQ(cons[29] & 3, 1) << "the announcement's acknowledgement mode";
    EXPECT_EQ(av_Get32(cons.data() + 12), 0x1100u) << "what both want";
    // Two request entries after the four acknowledgement words: each neighbour's wants.
    const uint8_t* entries = cons.data() + 48;
    EXPECT_EQ(cons.size(), 48u + 24u);
    std::set<uint32_t> wants{av_Get32(entries + 8), av_Get32(entries + 20)};
    EXPECT_EQ(wants, (std::set<uint32_t>{0x100, 0x1000}));
}

}  // namespace

