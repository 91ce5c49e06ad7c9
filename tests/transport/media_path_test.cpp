/*
 * Checks the media path from the packet bytes up: the parser alone first, then sending, receiving
 * and relaying on a routing port opened on loopback. Packets are built byte by byte, so the parser
 * and the receiver are checked against headers they did not write themselves. Raw sockets on other
 * loopback addresses stand for the neighbours. Outgoing packets go through the write call and are
 * read back from such a socket; incoming ones are sent from it and recorded by a delivery tap.
 * Received datagrams are handled by the event loop, so a test has to run it before it looks at
 * deliveries, counters or free records.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/log_sink.h"
#include "tests/null_ui/null_ui.h"
#include "tests/support/harness.h"
#include "tests/support/transport_fixture.h"
#include "transport/buckets.h"
#include "transport/bytes.h"
#include "transport/datagram.h"
#include "transport/media_path.h"
#include "transport/port.h"
#include "transport/routing_db.h"
#include "transport/tick.h"

namespace {


// Takes a port in host order and returns it in network order, the form in which the transport
// calls here expect ports.
uint16_t P(uint16_t host) { return plat_Net_HostToNet16(host); }

// One media packet as it travels: source, mask, byte 12 fields, group, part and group length.
struct Pkt {
    // Both lengths are in bytes but travel as 32-bit words, so they must be multiples of four. A
    // packet needs at least 16 bytes, because the header fields reach up to byte 15.
    uint32_t srcIP;
    uint16_t bytes = 20;
    uint8_t stream = 0;
    uint8_t group = 0;
    uint8_t part = 0;
    uint16_t groupBytes = 20;
    bool dependent = false;
    uint8_t priority = 3;
    uint8_t delayClass = 0;
    uint32_t mask = 0x100;
};

void Append(std::vector<uint8_t>& out, const Pkt& p) {
    const size_t at = out.size();
    // The write pointer is taken after this resize, since growing the vector may move its storage.
    // The fill byte stays visible only in the payload.
    out.resize(at + p.bytes, 0x5A);
    uint8_t* b = out.data() + at;
    av_RFP_Header_Put(b, av_RFP_kClassMedia, p.bytes / 4, P(5001), p.srcIP);
    av_Put32(b + 8, p.mask);
    // Stream in the top three bits, then the dependent bit, two bits of delay class and two of
    // priority. Stream 2, delay class 2, priority 1 gives 0x40 + 0x08 + 0x01 = 0x49.
    b[12] = static_cast<uint8_t>((p.stream << 5) | (p.dependent ? 0x10 : 0) | (p.delayClass << 2) | p.priority);
    b[13] = p.group;
    // The part number takes the top four bits and the group length in words the lower twelve. Part
    // 1 of an 80-byte group gives 0x1000 + 20 = 0x1014.
    av_Put16(b + 14, static_cast<uint16_t>((p.part << 12) | (p.groupBytes / 4)));
}

std::vector<uint8_t> Datagram(std::initializer_list<Pkt> packets) {
    std::vector<uint8_t> out;
    for (const Pkt& p : packets) Append(out, p);
    return out;
}

// ---- Parsing: no port needed ----

TEST(MediaParse, HeaderFieldsAndRuns) {
    const uint32_t ip = Test_IP("127.0.0.9");
    Pkt a{ip, 40, 2, 5, 0, 80, false, 1, 2, 0x4};
    // Differs from the first packet only in its part number, so the two must fall into one run.
    Pkt b = a;
    b.part = 1;
    Pkt c{ip, 24, 3, 9, 0, 24, true, 1, 2, 0x8};
    auto d = Datagram({a, b, c});
    av_RFP_PacketInfo list[av_RFP_kMaxPackets + 1];
    ASSERT_EQ(av_RFP_Data_Parse(d.data(), static_cast<uint32_t>(d.size()), list), 3);
    EXPECT_EQ(list[0].length, 40);
    EXPECT_EQ(list[0].mask, 0x4u);
    EXPECT_EQ(list[0].stream, 2);
    EXPECT_EQ(list[0].priority, 1);
    EXPECT_EQ(list[0].delayClass, 2);
    EXPECT_EQ(list[1].packet, d.data() + 40);
    EXPECT_EQ(list[0].run, list[1].run);
    EXPECT_NE(list[1].run, list[2].run);  // the stream changed
    // The dependent flag is checked in the raw header byte that the entry points to.
    EXPECT_EQ(list[2].packet[12] & 0x10, 0x10);
    // The terminator starts where the last packet ends and nobody wants it.
    EXPECT_EQ(list[3].packet, d.data() + d.size());
    EXPECT_EQ(list[3].mask, 0u);
    EXPECT_EQ(list[3].length, 0);
}

// Each case spoils one property of a datagram. The whole packets before the spoiled spot must
// still be returned, and nothing from it onwards.
TEST(MediaParse, EveryPacketIsBoundedByTheBytesReceived) {
    const uint32_t ip = Test_IP("127.0.0.9");
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t cut;  // bytes handed to the parser (0: all)
        int count;
    };
    std::vector<Case> cases;
    // 80 bytes are built but 60 handed over: the second packet starts at 40 and claims 40 more, so
    // it would end 20 bytes past the data.
    cases.push_back({"second runs past the end", Datagram({Pkt{ip, 40}, Pkt{ip, 40}}), 60, 1});
    cases.push_back({"short tail", Datagram({Pkt{ip, 40}}), 0, 1});
    cases.back().bytes.resize(52, 0);  // 12 stray bytes are not a packet
    {
        auto v = Datagram({Pkt{ip, 40}, Pkt{ip, 40}});
        // The first packet is 40 bytes long, so offset 40 is the header word of the second one.
        // The cases below overwrite the same word.
        av_Put16(v.data() + 40, av_RFP_Header_Word(av_RFP_kClassMedia, 0));
        cases.push_back({"zero length ends the list", v, 0, 1});
    }
    {
        auto v = Datagram({Pkt{ip, 40}, Pkt{ip, 40}});
        // Three words are 12 bytes, less than the 16 a media header takes.
        av_Put16(v.data() + 40, av_RFP_Header_Word(av_RFP_kClassMedia, 3));
        cases.push_back({"shorter than a header", v, 0, 1});
    }
    {
        auto v = Datagram({Pkt{ip, 40}, Pkt{ip, 40}});
        // The length of ten words still matches the 40 bytes, so only the class can stop the
        // parser here.
        av_Put16(v.data() + 40, av_RFP_Header_Word(av_RFP_kClassADT, 10));
        cases.push_back({"another class", v, 0, 1});
    }
    {
        auto v = Datagram({Pkt{ip, 40}});
        // The first packet itself is spoiled, so no whole packet comes before it and the count is
        // 0.
        v[0] |= 0x40;
        cases.push_back({"another version", v, 0, 0});
    }
    cases.push_back({"six packets: five read", Datagram({Pkt{ip}, Pkt{ip}, Pkt{ip}, Pkt{ip}, Pkt{ip}, Pkt{ip}}), 0, 5});
    cases.push_back({"fewer bytes than a header", Datagram({Pkt{ip, 40}}), 15, 0});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One entry more than the packet limit, because the parser writes a terminator after the
        // last packet even when the list is full.
        av_RFP_PacketInfo list[av_RFP_kMaxPackets + 1];
        const uint32_t n = c.cut ? c.cut : static_cast<uint32_t>(c.bytes.size());
        EXPECT_EQ(av_RFP_Data_Parse(c.bytes.data(), n, list), c.count);
        for (int i = 0; i < c.count; i++) EXPECT_LE(list[i].packet + list[i].length, c.bytes.data() + n);
    }
}

// ---- On an open routing port (127.0.0.1) ----

class MediaPath : public ::testing::Test {
protected:
    void SetUp() override {
        clock_.Set(7'000'000);
        ASSERT_TRUE(Test_OpenPortOnLoopback());
        local_ = av_Net_LocalIP;
        remote_ = Test_IP("127.0.0.3");
        // The pool level with the port open and nothing sent. Tests compare against it to see that
        // every send buffer came back.
        sendFree_ = av_Net_SendPool.count;
        g_delivered.clear();
        av_RFP_Data_SetDeliveryTap(Tap);
        // Cleared after the port has opened, so lines logged by the opening do not enter a test's
        // counts.
        Test_Log().clear();
        plat_LogSink_Set(Test_CaptureLog);
    }
    void TearDown() override {
        // The sink and the tap are taken out before the port closes, so what the close logs or
        // delivers no longer reaches the test's captures.
        plat_LogSink_Set(nullptr);
        av_RFP_Data_SetDeliveryTap(nullptr);
        for (int fd : fds_) close(fd);
        av_RFP_Port_Close();
    }
    std::vector<uint8_t> Req(uint32_t ip, uint16_t port) {
        std::vector<uint8_t> r(60, 0);
        // The length of 15 words matches the 60 bytes of the vector; the two must change together.
        av_Put16(r.data(), av_RFP_Header_Word(av_RFP_kClassREQ, 15));
        av_PutNet32(r.data() + 16, ip);
        av_PutNet16(r.data() + 20, port);
        r[28] = 5;
        return r;
    }
    // A destination (ip, port) of the source, with full buckets, wanting every bit.
    dbD* AddDest(dbS* s, uint32_t ip, uint16_t port) {
        auto r = Req(ip, port);
        dbD* d = av_RFP_dbD_Create(s, r.data(), 60, ip, port);
        if (!d) return nullptr;
        d->wanted = 0xFFFFFFFF;
        // Makes the route of this destination the active one of its source. When a test adds
        // several destinations, the last one added decides.
        s->dbS_active_AC = d->dbD_dbAC;
        Fill(d);
        return d;
    }
    void Fill(dbD* d) {
        // Both the destination's own bucket and the one of its dbND are filled, because an empty
        // dbND bucket alone is enough to have a packet refused.
        d->bw.bucket.level = d->bw.bucket.capacity;
        d->dbD_dbND->bw.bucket.level = d->dbD_dbND->bw.bucket.capacity;
    }
    int Socket(uint32_t ip, uint16_t* port) {
        *port = Test_FreePort(ip);
        int fd = Test_RawSocket(ip, *port);
        // Sockets registered here are closed by TearDown, so tests must not close them. On failure
        // the negative descriptor is returned and nothing is registered.
        if (fd >= 0) fds_.push_back(fd);
        return fd;
    }
    // What reached fd, without the bandwidth probes that greet every new neighbour.
    static std::vector<std::vector<uint8_t>> Drain(int fd, int ms = 200) {
        // Waits up to ms for the first datagram and then 50 ms for each further one, so it returns
        // after a quiet gap. It only polls and does not run the event loop.
        std::vector<std::vector<uint8_t>> out;
        pollfd pfd{fd, POLLIN, 0};
        while (poll(&pfd, 1, ms) > 0) {
            std::vector<uint8_t> buf(2000);
            ssize_t n = recv(fd, buf.data(), buf.size(), 0);
            if (n < 0) break;
            buf.resize(static_cast<size_t>(n));
            // The class sits in the two-byte header word, so a shorter datagram has none to read
            // and is left out as well.
            if (n >= 2 && av_RFP_Header_Class(buf.data()) != av_RFP_kClassBWM) out.push_back(buf);
            ms = 50;
        }
        return out;
    }
    // Writes one packet of 'bytes' on a stream of the local source.
    int Write(uint8_t stream, uint16_t bytes, bool last, bool sendNow, bool dependent = false, uint32_t mask = 0x100) {
        uint8_t* h = av_RFP_Data_Allocate(P(5001));
        // A failed allocation gives -2, which keeps it apart from the -1 of a write that was
        // refused.
        if (!h) return -2;
        av_Put32(h + 8, mask);
        // Only the priority is set here; stream, last and dependent are passed to the write call
        // as arguments.
        h[12] = 3;
        // The header takes 16 bytes, so bytes must be at least that. A 20-byte packet carries 4
        // bytes of payload.
        std::memset(h + 16, 0x33, bytes - 16);
        return av_RFP_Data_Write(P(5001), h, bytes, stream, last, dependent, sendNow);
    }
    // A remote source 127.0.0.3 whose next hop is a raw socket there; this node its local destination.
    void RemoteSourceWithLocalDest() {
        hopFd_ = Socket(remote_, &hopPort_);
        ASSERT_GE(hopFd_, 0);
        src_ = av_RFP_dbS_Create(remote_, P(5001));
        ASSERT_NE(src_, nullptr);
        src_->nextHopPort = hopPort_;  // stands for the routing port of 127.0.0.3
        // The node's own address and port make this destination a local one, whose packets go to
        // the application instead of a socket.
        localDest_ = AddDest(src_, local_, av_RFP_PortNet());
        ASSERT_NE(localDest_, nullptr);
        ASSERT_TRUE(localDest_->localDest);
    }
    void SendFromHop(const std::vector<uint8_t>& bytes, int fd = -1) {
        ASSERT_TRUE(Test_RawSend(fd < 0 ? hopFd_ : fd, bytes, local_, av_RFP_Socket.port));
    }
    // The received count runs on from the opening of the port and includes rejected datagrams, so
    // callers pass a running total. The second condition waits until every receive record is back,
    // which cannot happen while an incomplete group still holds a part.
    bool WaitIdle(uint32_t received) {
        return Test_RunUntil(
            [&] { return av_RFP_MediaStats_Get()->received >= received && av_RFP_Socket.freeReceive.count == av_RFP_kReceiveCount; },
            2000);
    }
    // Holds copies of the header fields, because the packet bytes belong to a receive record that
    // goes back to the port after the delivery.
    struct Seen {
        uint8_t stream, group, part, completes;
        uint16_t length;
    };
    static void Tap(const av_Net_Delivery* d) {
        g_delivered.push_back({static_cast<uint8_t>(d->packet[12] >> 5), static_cast<uint8_t>(d->packet[13] & 63),
                               static_cast<uint8_t>(d->packet[14] >> 4), d->completesGroup, d->length});
    }
    // Packs group and part into one number for easy comparison: group 7 part 2 gives 702. Parts
    // stop at 15, so two pairs cannot give the same number.
    std::vector<int> Groups() {
        std::vector<int> g;
        for (auto& s : g_delivered) g.push_back(s.group * 100 + s.part);
        return g;
    }
    // Static because the tap is a plain function without access to the fixture object; SetUp
    // empties it for each test.
    static std::vector<Seen> g_delivered;

    TestClock clock_;
    uint32_t local_ = 0, remote_ = 0;
    uint32_t sendFree_ = 0;
    std::vector<int> fds_;
    int hopFd_ = -1;
    uint16_t hopPort_ = 0;
    dbS* src_ = nullptr;
    dbD* localDest_ = nullptr;
};
std::vector<MediaPath::Seen> MediaPath::g_delivered;

// ---- Sending side ----

class MediaSend : public MediaPath {
protected:
    void SetUp() override {
        // The base part comes first: it opens the port and sets the local address under which the
        // source below is created.
        MediaPath::SetUp();
        rxFd_ = Socket(Test_IP("127.0.0.2"), &rxPort_);
        ASSERT_GE(rxFd_, 0);
        own_ = av_RFP_dbS_Create(local_, P(5001));
        ASSERT_NE(own_, nullptr);
        dest_ = AddDest(own_, Test_IP("127.0.0.2"), rxPort_);
        ASSERT_NE(dest_, nullptr);
    }
    // Packets of the datagrams received: (group, part, group words, bytes) per packet.
    std::vector<std::vector<std::vector<int>>> Received() {
        std::vector<std::vector<std::vector<int>>> out;
        for (auto& d : Drain(rxFd_)) {
            av_RFP_PacketInfo list[av_RFP_kMaxPackets + 1];
            // The parser stops at its packet limit, so a datagram holding more than that would
            // show up here with parts missing.
            int n = av_RFP_Data_Parse(d.data(), static_cast<uint32_t>(d.size()), list);
            std::vector<std::vector<int>> packets;
            for (int i = 0; i < n; i++)
                packets.push_back({list[i].packet[13], list[i].packet[14] >> 4,
                                   av_Get16(list[i].packet + 14) & 0xFFF, list[i].length});
            out.push_back(packets);
        }
        return out;
    }
    int rxFd_ = -1;
    uint16_t rxPort_ = 0;
    dbS* own_ = nullptr;
    dbD* dest_ = nullptr;
};

TEST_F(MediaSend, SendNowPacketIsItsOwnGroupAndNumbersWrap) {
    const uint8_t start = av_RFP_SendStream_Get(1)->nextGroup;
    // Group numbers have six bits, so 65 packets go through all 64 and use the first one again.
    // With a start of 0 the last packet is group 0 and the next number is 1.
    for (int i = 0; i < 65; i++) ASSERT_EQ(Write(1, 40, false, true), 0);
    auto got = Received();
    ASSERT_EQ(got.size(), 65u);
    for (int i = 0; i < 65; i++) EXPECT_EQ(got[i], (std::vector<std::vector<int>>{{(start + i) & 63, 0, 10, 40}})) << i;
    EXPECT_EQ(av_RFP_SendStream_Get(1)->nextGroup, (start + 65) & 63);
    EXPECT_TRUE(Test_RunUntil([&] { return av_Net_SendPool.count == sendFree_; }, 1000));
}

TEST_F(MediaSend, GroupIsNumberedAndPackedUnder1400Bytes) {
    const int g = av_RFP_SendStream_Get(2)->nextGroup;
    // These parts have to wait for the end of the group, because each header carries the total: 5
    // x 300 = 1500 bytes, or 375 words. Four parts make 1200 bytes; a fifth would pass 1400 and
    // gets its own datagram.
    for (int i = 0; i < 4; i++) ASSERT_EQ(Write(2, 300, false, false), 0);
    ASSERT_EQ(Write(2, 300, true, true), 0);
    auto got = Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (std::vector<std::vector<int>>{{g, 0, 375, 300}, {g, 1, 375, 300}, {g, 2, 375, 300}, {g, 3, 375, 300}}));
    EXPECT_EQ(got[1], (std::vector<std::vector<int>>{{g, 4, 375, 300}}));
}

TEST_F(MediaSend, NoDatagramHoldsMorePacketsThanAReceiverReads) {
    // Ten packets of 40 bytes are only 400 bytes, so the size limit plays no part; the split into
    // five and five comes from the packet limit alone.
    for (int i = 0; i < 9; i++) ASSERT_EQ(Write(0, 40, false, false), 0);
    ASSERT_EQ(Write(0, 40, true, true), 0);
    auto got = Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size(), 5u);
    EXPECT_EQ(got[1].size(), 5u);
    EXPECT_EQ(got[1][4][1], 9);  // the last part arrived
}

TEST_F(MediaSend, TwoGroupsQueuedTogetherKeepTheirOwnNumbers) {
    const int g = av_RFP_SendStream_Get(3)->nextGroup;
    ASSERT_EQ(Write(3, 100, false, false), 0);
    ASSERT_EQ(Write(3, 100, true, false), 0);  // group g ends, not yet sent
    ASSERT_EQ(Write(3, 60, true, true), 0);    // group g + 1, then everything leaves
    auto got = Received();
    ASSERT_EQ(got.size(), 1u);
    // Group g has 200 bytes, or 50 words, and the next one 60 bytes, or 15 words. Counting words
    // across the group boundary would give other lengths.
    EXPECT_EQ(got[0], (std::vector<std::vector<int>>{{g, 0, 50, 100}, {g, 1, 50, 100}, {(g + 1) & 63, 0, 15, 60}}));
}

TEST_F(MediaSend, OversizedGroupIsAbortedUntilSendNow) {
    // 14 packets of 1200 bytes pass 4096 words.
    int rc = 0;
    int written = 0;
    // The bound of 20 ends the loop even if no write is ever refused.
    while (rc == 0 && written < 20) {
        rc = Write(4, 1200, false, false);
        written++;
    }
    EXPECT_EQ(rc, -1);
    // Each packet is 300 words: 13 of them make 3900, and the 14th would make 4200, more than the
    // 12-bit length field can hold.
    EXPECT_EQ(written, 14);
    EXPECT_EQ(Test_LogCount("!Aborting group too large on stream "), 1);
    // Ending the group is not enough to open the stream again; that takes a write with sendNow, as
    // the next ones show.
    EXPECT_EQ(Write(4, 40, true, false), -1);
    EXPECT_EQ(Test_LogCount("!Discarding aborted group members on stream "), 1);
    EXPECT_EQ(Write(4, 40, true, true), -1);  // discarded, and the stream opens again
    EXPECT_EQ(Write(4, 40, true, true), 0);
    EXPECT_EQ(Received().size(), 1u);
    EXPECT_TRUE(Test_RunUntil([&] { return av_Net_SendPool.count == sendFree_; }, 1000));
}

TEST_F(MediaSend, SeventeenthPartAbortsTheGroup) {
    // Part numbers have four bits: a seventeenth part would read as part 1.
    for (int i = 0; i < 16; i++) ASSERT_EQ(Write(7, 20, false, false), 0) << i;
    // 17 x 20 bytes are only 85 words, far from the length limit, so the part number alone causes
    // the abort.
    EXPECT_EQ(Write(7, 20, true, true), -1);
    EXPECT_EQ(Test_LogCount("!Aborting group too large on stream "), 1);
    // The 16 parts accepted before must not leave either: a receiver could not complete their
    // group.
    EXPECT_TRUE(Received().empty());
    EXPECT_EQ(av_Net_SendPool.count, sendFree_);
}

TEST_F(MediaSend, AbortResetsMarkerAndWordCount) {
    ASSERT_EQ(Write(5, 200, false, false), 0);
    ASSERT_EQ(Write(5, 200, true, false), 0);
    // The stream now holds a finished group that has not been sent and the first part of another.
    // The abort has to discard both.
    ASSERT_EQ(Write(5, 200, false, false), 0);
    EXPECT_NE(av_RFP_SendStream_Get(5)->previousLast, nullptr);
    av_RFP_Data_AbortGroup(nullptr, 5);
    EXPECT_EQ(av_RFP_SendStream_Get(5)->previousLast, nullptr);
    EXPECT_EQ(av_RFP_SendStream_Get(5)->words, 0);
    EXPECT_EQ(av_Net_SendPool.count, sendFree_);
    // Read after the abort, so the test does not depend on whether the aborted groups used up
    // their numbers.
    const int g = av_RFP_SendStream_Get(5)->nextGroup;
    ASSERT_EQ(Write(5, 80, false, false), 0);
    ASSERT_EQ(Write(5, 80, true, true), 0);
    auto got = Received();
    ASSERT_EQ(got.size(), 1u);
    // 160 bytes are 40 words. The 50 words of the aborted part would raise this length if they
    // were still counted.
    EXPECT_EQ(got[0], (std::vector<std::vector<int>>{{g, 0, 40, 80}, {g, 1, 40, 80}}));
}

TEST_F(MediaSend, RunsAreAdmittedPerPriorityAndUnwantedPacketsAreCut) {
    // A datagram of three runs: p3 wanted, p0 refused by the thresholds, p3 not wanted.
    std::vector<uint8_t> d;
    Append(d, Pkt{local_, 100, 1, 0, 0, 100, false, 3, 0, 0x1});
    Append(d, Pkt{local_, 100, 1, 1, 0, 100, false, 0, 0, 0x1});
    Append(d, Pkt{local_, 100, 1, 2, 0, 100, false, 3, 0, 0x2});
    Append(d, Pkt{local_, 60, 1, 3, 0, 60, false, 3, 0, 0x1});
    dest_->wanted = 0x1;
    dest_->bw.bucket.level = dest_->bw.bucket.threshold[0] + 100;  // below one p0 packet above p0's line
    auto* b = static_cast<av_Net_SendBuffer*>(av_Queue_Get(&av_Net_SendPool));
    b->data = b->area;
    std::memcpy(b->area, d.data(), d.size());
    b->length = static_cast<uint16_t>(d.size());
    // Handed over below the write call, so the group numbers 0 to 3 stay as built and show which
    // packets arrived.
    av_RFP_Data_SendLocal(P(5001), b);
    auto got = Received();
    // The first and the last packet are wanted but not adjacent, so they leave as two datagrams
    // rather than one region.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (std::vector<std::vector<int>>{{0, 0, 25, 100}}));
    EXPECT_EQ(got[1], (std::vector<std::vector<int>>{{3, 0, 15, 60}}));
    // Only the packet refused by the bucket counts here; the one cut out because nobody wants it
    // does not.
    EXPECT_EQ(av_RFP_MediaStats_Get()->droppedRefused, 1u);
    EXPECT_TRUE(Test_RunUntil([&] { return av_Net_SendPool.count == sendFree_; }, 1000));
}

TEST_F(MediaSend, RefusedDelayablePacketWaitsForForwardedRate) {
    dest_->dbD_dbND->bw.bucket.level = 0;
    // Without an increment the bucket stays empty as time passes, so the refusal does not depend
    // on how long the test runs.
    dest_->dbD_dbND->bw.bucket.increment = 0;
    uint8_t* h = av_RFP_Data_Allocate(P(5001));
    av_Put32(h + 8, 0x100);
    h[12] = (1 << 2) | 2;  // delay class 1, priority 2
    // No forwarded rate yet: dropped.
    ASSERT_EQ(av_RFP_Data_Write(P(5001), h, 40, 6, true, false, true), 0);
    EXPECT_EQ(av_Queue_CountItems(&dest_->media[6].delayed), 0u);
    dest_->bw.forwardedRate = 10;
    // The first budget entry belongs to delay class 1. The deadline expected below is 3093 / 10,
    // cut to 309 ticks from now.
    dest_->dbD_dbAC->delayBudget[0] = 3093;
    h = av_RFP_Data_Allocate(P(5001));
    av_Put32(h + 8, 0x100);
    h[12] = (1 << 2) | 2;
    ASSERT_EQ(av_RFP_Data_Write(P(5001), h, 40, 6, true, false, true), 0);
    ASSERT_EQ(av_Queue_CountItems(&dest_->media[6].delayed), 1u);
    auto* e = static_cast<av_BW_DelayData*>(dest_->media[6].delayed.first);
    EXPECT_EQ(e->deadline, av_Tick_Now() + 309);
    EXPECT_EQ(e->state, av_BW_kCharged);
    EXPECT_TRUE(Received().empty());
    Fill(dest_);
    // With full buckets the flush sends the waiting packet at once, so it was held and not lost.
    av_BW_Delayed_FlushData(dest_);
    EXPECT_EQ(Received().size(), 1u);
}

TEST_F(MediaSend, SuccessiveDatagramsStartWithSuccessiveDestinations) {
    uint16_t port2 = 0;
    ASSERT_GE(Socket(Test_IP("127.0.0.2"), &port2), 0);
    dbD* second = AddDest(own_, Test_IP("127.0.0.2"), port2);
    ASSERT_NE(second, nullptr);
    dbAC* route = dest_->dbD_dbAC;
    std::vector<dbD*> starts;
    for (int i = 0; i < 4; i++) {
        // Noted before each write, as sending moves the starting point on. With two destinations
        // the order must be A, B, A, B.
        starts.push_back(route->roundRobin);
        ASSERT_EQ(Write(0, 40, false, true), 0);
    }
    EXPECT_NE(starts[0], starts[1]);
    EXPECT_EQ(starts[0], starts[2]);
    EXPECT_EQ(starts[1], starts[3]);
}

// ---- Receiving side ----

TEST_F(MediaPath, CompleteGroupsAreDeliveredInPartOrder) {
    RemoteSourceWithLocalDest();
    // The group has 100 bytes: 40 + 40 here and the last 20 in the next datagram, which also
    // carries a whole group of another stream.
    SendFromHop(Datagram({Pkt{remote_, 40, 1, 7, 0, 100}, Pkt{remote_, 40, 1, 7, 1, 100}}));
    SendFromHop(Datagram({Pkt{remote_, 20, 1, 7, 2, 100}, Pkt{remote_, 20, 2, 3, 0, 20}}));
    ASSERT_TRUE(WaitIdle(2));
    ASSERT_EQ(g_delivered.size(), 4u);
    EXPECT_EQ(Groups(), (std::vector<int>{700, 701, 702, 300}));
    EXPECT_EQ(g_delivered[0].completes, 0);
    // Only the last part of a group carries the completing mark; the first part above has 0.
    EXPECT_EQ(g_delivered[2].completes, 1);
    EXPECT_EQ(g_delivered[3].stream, 2);
    EXPECT_EQ(g_delivered[3].completes, 1);
}

// Group check cases: what reaches the application of a sequence of packets on one stream.
struct GroupCase {
    const char* name;
    std::vector<Pkt> packets;  // each in its own datagram
    std::vector<int> delivered;  // group * 100 + part
    // Null where no particular log line is expected.
    const char* log;
};

TEST_F(MediaPath, GroupCheckDeliversCompleteGroupsOnly) {
    RemoteSourceWithLocalDest();
    const uint32_t s = remote_;
    auto dep = [&](uint8_t g, uint8_t part = 0, uint16_t gb = 20) {
        Pkt p{s, 20, 0, g, part, gb};
        p.dependent = true;
        return p;
    };
    // In the first case a 60-byte group gets parts 0 and 2 of 20 bytes each, so part 1 is missing
    // and nothing is delivered. A dependent group shares the fate of the group before it, while an
    // independent one, such as 51 after the broken 50, goes through.
    const std::vector<GroupCase> cases = {
        {"missing part: nothing of the group", {{s, 20, 0, 1, 0, 60}, {s, 20, 0, 1, 2, 60}}, {}, "incomplete group S D seq part "},
        {"dependent after a whole base", {{s, 20, 0, 4, 0, 20}, dep(5)}, {400, 500}, nullptr},
        {"dependent after a dropped base", {{s, 20, 0, 8, 0, 40}, {s, 20, 0, 8, 2, 40}, dep(9)}, {}, "dependent dropped S D"},
        {"dependent numbered 0 after a drop", {{s, 20, 0, 62, 0, 40}, {s, 20, 0, 62, 3, 40}, dep(0)}, {}, "dependent dropped S D"},
        {"base lost its last part", {{s, 20, 0, 20, 0, 60}, {s, 20, 0, 20, 1, 60}, dep(21)}, {}, "dependent dropped S D"},
        {"duplicate part", {{s, 20, 0, 30, 0, 40}, {s, 20, 0, 30, 0, 40}, {s, 20, 0, 30, 1, 40}}, {3000, 3001}, "duplicate packet S D seq part "},
        {"new group not starting at part 0", {{s, 20, 0, 40, 1, 40}}, {}, "incomplete new group S D seq part "},
        {"independent group after a drop", {{s, 20, 0, 50, 1, 40}, {s, 20, 0, 51, 0, 20}}, {5100}, nullptr},
    };
    uint32_t received = 0;
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.name);
        localDest_->media[0].group = 255;  // each case starts on a fresh stream state
        localDest_->media[0].complete = 0;
        g_delivered.clear();
        Test_Log().clear();
        for (const Pkt& p : c.packets) SendFromHop(Datagram({p}));
        // The port's counter is not reset between cases, so the total has to run on.
        received += static_cast<uint32_t>(c.packets.size());
        ASSERT_TRUE(WaitIdle(received));
        EXPECT_EQ(Groups(), c.delivered);
        if (c.log) EXPECT_GE(Test_LogCount(c.log), 1);
        // A dropped group must not leave parts waiting, as they would keep their receive records.
        EXPECT_EQ(av_Queue_CountItems(&localDest_->media[0].waiting), 0u);
    }
}

TEST_F(MediaPath, PartWithoutDeliveryRecordDropsItsWholeGroup) {
    RemoteSourceWithLocalDest();
    SendFromHop(Datagram({Pkt{remote_, 20, 0, 1, 0, 40}}));
    // Waits for the count alone: part 0 keeps its receive record until the group is decided, so
    // waiting for an idle port would time out.
    ASSERT_TRUE(Test_RunUntil([&] { return av_RFP_MediaStats_Get()->received >= 1; }, 2000));
    // Part 0 waits; no record is left for part 1.
    std::vector<av_Net_Delivery*> taken;
    while (av_Net_Delivery* d = av_Net_Delivery_Take()) taken.push_back(d);
    SendFromHop(Datagram({Pkt{remote_, 20, 0, 1, 1, 40}}));
    ASSERT_TRUE(Test_RunUntil([&] { return av_RFP_MediaStats_Get()->received >= 2; }, 2000));
    EXPECT_EQ(Test_LogCount("!No localFwd"), 1);
    EXPECT_TRUE(g_delivered.empty());
    // 255 lies outside the group numbers 0 to 63 and means that no group is in progress.
    EXPECT_EQ(localDest_->media[0].group, 255);
    for (av_Net_Delivery* d : taken) av_Queue_Put(&av_Net_DeliveryPool, d);
    // Both datagrams are already counted, so this really waits for the receive record that part 0
    // was holding.
    ASSERT_TRUE(WaitIdle(2));
    // The next group is whole and goes through.
    SendFromHop(Datagram({Pkt{remote_, 20, 0, 2, 0, 20}}));
    ASSERT_TRUE(WaitIdle(3));
    EXPECT_EQ(Groups(), (std::vector<int>{200}));
}

TEST_F(MediaPath, BadOrForeignDatagramsAreDroppedAndTheirRecordsReturned) {
    RemoteSourceWithLocalDest();
    uint16_t otherPort = 0;
    int other = Socket(remote_, &otherPort);
    ASSERT_GE(other, 0);
    // Not from the source's next hop.
    SendFromHop(Datagram({Pkt{remote_, 20, 0, 1, 0, 20}}), other);
    // A second packet that runs past the bytes: only the first is taken.
    auto cut = Datagram({Pkt{remote_, 20, 0, 2, 0, 20}, Pkt{remote_, 40, 0, 3, 0, 40}});
    // Of 60 bytes 52 remain: the first packet is whole, and the second has 32 of the 40 bytes it
    // claims.
    cut.resize(cut.size() - 8);
    SendFromHop(cut);
    // A second packet of another source is not taken as this source's.
    SendFromHop(Datagram({Pkt{remote_, 20, 0, 4, 0, 20}, Pkt{Test_IP("127.0.0.4"), 20, 0, 5, 0, 20}}));
    // An unknown source.
    SendFromHop(Datagram({Pkt{Test_IP("127.0.0.5"), 20, 0, 1, 0, 20}}));
    ASSERT_TRUE(WaitIdle(4));
    // The datagram from the wrong hop and the one of the unknown source. The other two count as
    // accepted, since their first packet is taken.
    EXPECT_EQ(av_RFP_MediaStats_Get()->rejected, 2u);
    EXPECT_EQ(Groups(), (std::vector<int>{200, 400}));
    EXPECT_EQ(Test_LogCount("!Media not from the next hop of S "), 1);
    EXPECT_EQ(Test_LogCount("!Media datagram mixes sources"), 1);
    EXPECT_EQ(av_RFP_Socket.freeReceive.count, av_RFP_kReceiveCount);
}

TEST_F(MediaPath, RelayForwardsWholePacketsOfCheckedGroups) {
    RemoteSourceWithLocalDest();
    uint16_t fwdPort = 0;
    int fwd = Socket(Test_IP("127.0.0.2"), &fwdPort);
    ASSERT_GE(fwd, 0);
    dbD* remoteDest = AddDest(src_, Test_IP("127.0.0.2"), fwdPort);
    ASSERT_NE(remoteDest, nullptr);
    localDest_->wanted = 0x1;    // this node wants only mask 0x1
    remoteDest->wanted = 0x100;  // the next one only 0x100
    SendFromHop(Datagram({Pkt{remote_, 300, 0, 1, 0, 300, false, 3, 0, 0x100}}));
    // Part 1 of group 2 missing: part 2 is not forwarded; a packet for the local destination only
    // is cut out of the forwarded region.
    SendFromHop(Datagram({Pkt{remote_, 40, 0, 2, 0, 120, false, 3, 0, 0x100}, Pkt{remote_, 40, 1, 9, 0, 40, false, 3, 0, 0x1}}));
    SendFromHop(Datagram({Pkt{remote_, 40, 0, 2, 2, 120, false, 3, 0, 0x100}}));
    ASSERT_TRUE(WaitIdle(3));
    auto got = Drain(fwd);
    // Group 1, and part 0 of group 2, which was forwarded before the gap showed. The relay does
    // not wait for a group to be complete, but stops at the first missing part.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size(), 300u);
    EXPECT_EQ(got[0][13], 1);
    EXPECT_EQ(got[1].size(), 40u);
    EXPECT_EQ(got[1][13], 2);
    // Only the packet with mask 0x1, group 9 on stream 1, is wanted here; the forwarded packets do
    // not reach the application.
    EXPECT_EQ(Groups(), (std::vector<int>{900}));
    EXPECT_EQ(av_RFP_Socket.freeReceive.count, av_RFP_kReceiveCount);
}

TEST_F(MediaPath, OwnSourceSubscribedDoesNotLoseReceiveRecords) {
    dbS* own = av_RFP_dbS_Create(local_, P(5001));
    ASSERT_NE(own, nullptr);
    dbD* me = AddDest(own, local_, av_RFP_PortNet());
    ASSERT_NE(me, nullptr);
    me->dbD_dbND->bw.bucket.level = me->dbD_dbND->bw.bucket.capacity;
    // More datagrams than the port has receive records; a few with no part wanted at all.
    const int groups = 3 * av_RFP_kReceiveCount;
    for (int i = 0; i < groups; i++) {
        // Filled again in every round, so that no datagram is held back for lack of bandwidth and
        // the delivery count can be exact.
        Fill(me);
        // Every tenth datagram carries nothing the destination still wants when it comes back.
        me->wanted = i % 10 == 0 ? 0x102 : 0x100;
        ASSERT_EQ(Write(i % 8, 40, false, false, false, i % 10 == 0 ? 0x2 : 0x100), 0);
        ASSERT_EQ(Write(i % 8, 40, true, true, false, i % 10 == 0 ? 0x2 : 0x100), 0);
        // Narrowed after the send and before the event loop reads the datagram back. A packet with
        // mask 0x2 thus leaves while wanted and returns unwanted, and its record must still be
        // freed.
        me->wanted = 0x100;
        // Lets the port catch up after every 20 groups, so the datagrams do not pile up in the
        // socket.
        if (i % 20 == 19) ASSERT_TRUE(WaitIdle(av_RFP_MediaStats_Get()->datagramsSent));
    }
    ASSERT_TRUE(Test_RunUntil([&] { return av_RFP_MediaStats_Get()->received >= uint32_t(groups); }, 5000))
        << av_RFP_MediaStats_Get()->received << " sent " << av_RFP_MediaStats_Get()->datagramsSent << " refused "
        << av_RFP_MediaStats_Get()->droppedRefused << " free " << av_RFP_Socket.freeReceive.count;
    ASSERT_TRUE(WaitIdle(groups));
    // Of every ten groups nine are still wanted on return, each with two parts, which makes 18
    // deliveries.
    EXPECT_EQ(g_delivered.size(), size_t(2 * (groups - groups / 10)));
    EXPECT_EQ(av_RFP_Socket.freeReceive.count, av_RFP_kReceiveCount);
}

}  // namespace
