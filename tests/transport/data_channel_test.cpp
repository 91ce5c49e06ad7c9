/*
 * Exercises both ends of the ADT data channel inside one process: packets go out to and NAKs come
 * back on real loopback sockets, while time comes from a clock the tests move. The fixture builds
 * one route with a single destination, with this node either as the source or as a receiver.
 * Source tests write messages, feed in acknowledgement words or NAKs and read the socket; receiver
 * tests hand over datagrams and read the local queue or the NAKs sent upstream. A route helper has
 * to run first, because the acknowledgement and NAK helpers go through the destination it leaves
 * behind. Pool levels recorded at the start show whether buffers and entries came back.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/log_sink.h"
#include "tests/null_ui/null_ui.h"
#include "tests/support/harness.h"
#include "tests/support/transport_fixture.h"
#include "transport/buckets.h"
#include "transport/bytes.h"
#include "transport/data_channel.h"
#include "transport/datagram.h"
#include "transport/port.h"
#include "transport/routing.h"
#include "transport/routing_db.h"
#include "transport/tick.h"

namespace {

using Bytes = std::vector<uint8_t>;


// Ports are handed to the routing and ADT calls in network byte order, so a bare 5001 in their
// place would name a different port on a little-endian host.
uint16_t P(uint16_t host) { return plat_Net_HostToNet16(host); }

// Stream n is the bit 0x80000000 >> n, counted from the top, so streams 0 and 1 together are
// 0xC0000000.
constexpr uint32_t kStreams01 = 0xC0000000u;

// A request of 'requester' for 'source':5001, ADT mode 1 (byte 29 = mode | change counter).
Bytes Request(uint32_t source, uint32_t requester, uint16_t requesterPort, uint32_t wanted, uint8_t modeByte,
              const std::vector<std::pair<uint16_t, uint16_t>>& words = {}) {
    // The 48 bytes are the 12 words given to the header, with room for four pairs of stream words
    // from offset 32 (32 + 4 * 4 = 48).
    Bytes r(48, 0);
    av_RFP_Header_Put(r.data(), av_RFP_kClassREQ, 12, P(5001), source);
    av_Put32(r.data() + 12, wanted);
    av_PutNet32(r.data() + 16, requester);
    av_PutNet16(r.data() + 20, requesterPort);
    av_Put16(r.data() + 22, 80);
    av_Put32(r.data() + 24, 1);
    r[28] = 5;
    r[29] = modeByte;
    // Pairs past the fourth are ignored, since a fifth would be written beyond the end of the 48
    // bytes.
    for (size_t i = 0; i < words.size() && i < 4; i++) {
        av_Put16(r.data() + 32 + 4 * i, words[i].first);
        av_Put16(r.data() + 34 + 4 * i, words[i].second);
    }
    return r;
}

// An announcement of 'source':5001 with ADT mode 1 and the given session and stream words.
Bytes Announcement(uint32_t source, uint32_t offered, uint8_t session,
                   const std::vector<std::pair<uint16_t, uint16_t>>& words = {}) {
    // Here the length is 11 words, and the stream words start at offset 28 instead of 32: 28 + 4 *
    // 4 = 44.
    Bytes a(44, 0);
    av_RFP_Header_Put(a.data(), av_RFP_kClassSAA, 11, P(5001), source);
    av_Put32(a.data() + 12, offered);
    a[22] = 5;
    a[23] = 0x11;
    // The receiving code compares this with the session it already has: the same number continues
    // the streams, a different one empties them.
    a[24] = session;
    for (size_t i = 0; i < words.size() && i < 4; i++) {
        // First of the pair is the first available number, second the last written one.
        av_Put16(a.data() + 28 + 4 * i, words[i].first);
        av_Put16(a.data() + 30 + 4 * i, words[i].second);
    }
    return a;
}

// An ADT packet of 'source':5001 carrying 'text'.
Bytes Packet(uint32_t source, uint8_t stream, uint16_t seq, const std::string& text, uint8_t mark = 0) {
    const size_t words = (text.size() + 3) / 4;
    Bytes p(16 + words * 4, 0);
    av_RFP_Header_Put(p.data(), av_RFP_kClassADT, static_cast<uint16_t>(words + 4), P(5001), source);
    // The stream is named twice, as this bit and in the low part of byte 12, and the two have to
    // agree or the receiver drops the packet.
    av_Put32(p.data() + 8, 0x80000000u >> stream);
    p[12] = static_cast<uint8_t>(stream | 0x30);
    // Byte 13 has two meanings: 0 to 3 is the padding at the end of the payload, anything above 3
    // marks an error packet. A mark of 0 therefore means "work out the padding".
    p[13] = mark ? mark : static_cast<uint8_t>(words * 4 - text.size());
    av_Put16(p.data() + 14, seq);
    std::copy(text.begin(), text.end(), p.begin() + 16);
    return p;
}

// Reverses Packet: the padding is cut off again, and an error packet turns into the fixed text
// "<error>" so that tests can compare it like a message.
std::string Text(const uint8_t* p, uint16_t length) {
    if (length < 16 || p[13] > 3) return "<error>";
    return std::string(reinterpret_cast<const char*>(p) + 16, length - 16 - p[13]);
}

// Shared state for both roles. A test calls SourceRoute or ReceiverRoute once, which sets src_ and
// dest_, and then drives the channel through the helpers. Two loopback addresses stand for the two
// hosts, so the local and the remote side stay distinct on one machine.
class DataChannel : public ::testing::Test {
protected:
    void SetUp() override {
        clock_.Set(5'000'000);
        // A failed assertion here ends SetUp and skips the test body, but TearDown still runs,
        // which is why it has to cope with sockets that were not opened.
        ASSERT_TRUE(Test_OpenPortOnLoopback());
        local_ = Test_IP("127.0.0.1");
        far_ = Test_IP("127.0.0.2");
        // Needs far_ to be set already, because Bind uses it as the address of the socket.
        down_ = Bind(&downPort_);
        up_ = Bind(&upPort_);
        ASSERT_GE(down_, 0);
        ASSERT_GE(up_, 0);
        // Taken before a route or packet exists, so that tests can state pool use as a difference,
        // such as freeBuffers_ - 2 for two kept packets.
        freeBuffers_ = av_ADT_FreeBuffers();
        freeEntries_ = av_ADT_FreeEntries();
        // Cleared before the capture starts, so the message counts cover only what the test itself
        // causes.
        Test_Log().clear();
        plat_LogSink_Set(Test_CaptureLog);
    }
    void TearDown() override {
        // The capture is taken off before the port closes, so messages from closing do not reach
        // the test's log.
        plat_LogSink_Set(nullptr);
        av_RFP_Port_Close();
        for (int fd : {down_, up_})
            if (fd >= 0) close(fd);
    }
    int Bind(uint16_t* port) { return Test_BindFree(far_, port); }

    // ---- This node as the source, one remote destination behind the socket 'down' ----
    dbAC* SourceRoute(uint32_t wanted = kStreams01) {
        // Builds the route in the order its parts depend on each other: source, destination made
        // from a request, active route, stored request, then session and window words. Returns
        // null if a record could not be created, and callers assert on that before going on.
        src_ = av_RFP_dbS_Create(local_, P(5001));
        if (!src_) return nullptr;
        Bytes req = Request(local_, far_, downPort_, wanted, 5, {{0, 20}, {0, 20}});
        dest_ = av_RFP_dbD_Create(src_, req.data(), static_cast<uint16_t>(req.size()), far_, downPort_);
        if (!dest_) return nullptr;
        dbAC* r = dest_->dbD_dbAC;
        src_->dbS_active_AC = r;
        av_RFP_REQ_Store(dest_, req.data(), static_cast<uint16_t>(req.size()));
        av_ADT_Dest_Update(r, dest_);
        // Tokens have to be there before the first write, otherwise packets would be held back as
        // delayed sends instead of reaching the socket.
        Fill();
        // Session 9 is the one the tests announce again to keep the streams; announcing 10 starts
        // a new session.
        Announce(r, 9);
        Ack(0, 20);  // the new session cleared the words; its next request brings them
        return r;
    }
    // Tokens for everything the test sends; admission itself is the buckets' business.
    void Fill() {
        // The destination and its dbND each have their own bucket, and both are filled. A shortage
        // in the destination's bucket alone is enough to hold a packet back, which the
        // delayed-send tests use.
        dest_->bw.bucket.level = dest_->bw.bucket.capacity;
        dest_->dbD_dbND->bw.bucket.level = dest_->dbD_dbND->bw.bucket.capacity;
    }
    void Announce(dbAC* r, uint8_t session) {
        // The buffer is a member because the call writes the stream words into it, and tests read
        // them back afterwards. The extra 0x100 bit is offered but not wanted by the destination,
        // whose active mask stays at streams 0 and 1.
        saa_ = Announcement(local_, kStreams01 | 0x100, session);
        av_ADT_SAA_Source(r, saa_.data(), static_cast<uint16_t>(saa_.size()));
    }
    uint16_t Write(const std::string& text, uint8_t stream = 0) {
        uint16_t rc = av_ADT_Packet_Write(P(5001), reinterpret_cast<const uint8_t*>(text.data()),
                                          static_cast<uint16_t>(text.size()), nullptr, 0, &seq_[stream], stream,
                                          0x30);
        // Only an accepted write moves the count on, so after a refusal the next attempt passes
        // the same number again.
        if (rc == 0) seq_[stream]++;
        return rc;
    }
    // The destination's acknowledgement words arriving in its request.
    void Ack(uint16_t next, uint16_t windowEnd) {
        // The first word is the next number the destination needs, the second the end of its
        // window, itself excluded: Ack(0, 2) lets 0 and 1 out, Ack(2, 4) then 2 and 3. Stream 1
        // stays at its starting words.
        Bytes req = Request(local_, far_, downPort_, kStreams01, 5, {{next, windowEnd}, {0, 20}});
        av_ADT_REQ_Acks(dest_, req.data(), static_cast<uint16_t>(req.size()));
        // Sending happens in this step, so it has to follow the new words: it works from what is
        // still unacknowledged and inside the window.
        av_ADT_Dest_Refresh(dest_);
    }
    void Nak(uint16_t first, uint8_t count, uint32_t fromIP, uint16_t fromPort, uint8_t stream = 0) {
        uint8_t nak[16];
        av_RFP_Header_Put(nak, av_RFP_kClassNAK, 4, P(5001), local_);
        // Names the route the NAK is about. Together with the sender's address and port it decides
        // whether the NAK is answered.
        av_PutNet32(nak + 8, dest_->dbD_dbAC->ac);
        nak[12] = stream;
        // Counts the numbers after the first, so Nak(2, 0) asks for 2 alone and Nak(1, 4) for 1 to
        // 5.
        nak[13] = count;
        av_Put16(nak + 14, first);
        av_ADT_NAK_Receive(nak, sizeof nak, fromIP, fromPort);
    }
    // Every ADT or NAK packet that reaches the socket within ms.
    std::vector<Bytes> Drain(int fd, uint32_t ms = 150) {
        std::vector<Bytes> got;
        // The condition never becomes true, so a packet does not end the wait early. Checks that
        // nothing was sent depend on that, and the short 50 ms waits limit what they cost.
        Test_RunUntil(
            [&] {
                uint8_t buf[2048];
                for (;;) {
                    // Non-blocking, so an empty socket ends the inner loop with a negative result
                    // instead of stalling the test.
                    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                    if (n <= 0) return false;
                    // Requests and announcements can reach the same sockets and would upset the
                    // exact packet counts, so only the two data channel classes are kept.
                    const uint8_t cls = av_RFP_Header_Class(buf);
                    if (cls == av_RFP_kClassADT || cls == av_RFP_kClassNAK) got.emplace_back(buf, buf + n);
                }
            },
            ms);
        return got;
    }
    static std::vector<int> Seqs(const std::vector<Bytes>& packets) {
        std::vector<int> out;
        // Error packets are shown as -(number + 1), which keeps an error for 0 apart from packet
        // 0: an error for 0 gives -1, one for 7 gives -8.
        for (auto& p : packets) out.push_back(p[13] > 3 ? -int(av_Get16(p.data() + 14)) - 1 : av_Get16(p.data() + 14));
        return out;
    }

    // ---- This node as a receiver of far:5001 through the socket 'up', one local destination ----
    dbAC* ReceiverRoute(uint16_t firstAvailable = 0) {
        // Mirror image of SourceRoute: the source is the far host, the destination is this node,
        // and the far side's session 3 starts stream 0 at firstAvailable. Returns null if a record
        // could not be created.
        src_ = av_RFP_dbS_Create(far_, P(5001));
        if (!src_) return nullptr;
        // The next hop is replaced by the 'up' socket so that NAKs can be read there. The
        // reference held so far is given back before the new one is acquired, to keep the count
        // balanced.
        av_RFP_dbND_Release(src_->dbS_REQ_ND);
        src_->nextHopIP = far_;
        src_->nextHopPort = upPort_;
        src_->dbS_REQ_ND = av_RFP_dbND_Acquire(far_, upPort_);
        Bytes req = Request(far_, local_, P(5001), kStreams01, 5);
        dest_ = av_RFP_dbD_Create(src_, req.data(), static_cast<uint16_t>(req.size()), local_, P(5001));
        if (!dest_) return nullptr;
        dbAC* r = dest_->dbD_dbAC;
        src_->dbS_active_AC = r;
        av_RFP_REQ_Store(dest_, req.data(), static_cast<uint16_t>(req.size()));
        av_ADT_Dest_Update(r, dest_);
        Remote(r, 3, firstAvailable);
        return r;
    }
    void Remote(dbAC* r, uint8_t session, uint16_t firstAvailable) {
        // First available and last written are the same number for stream 0, and stream 1 starts
        // at 0.
        Bytes saa = Announcement(far_, kStreams01, session, {{firstAvailable, firstAvailable}, {0, 0}});
        av_ADT_SAA_Remote(r, saa.data(), static_cast<uint16_t>(saa.size()));
    }
    void Arrive(const Bytes& packet, uint32_t fromIP = 0, uint16_t fromPort = 0) {
        auto* d = new av_Net_Datagram;
        std::copy(packet.begin(), packet.end(), d->area);
        d->data = d->area;
        d->length = static_cast<int32_t>(packet.size());
        // Zero stands for the route's next hop. A test gives another address or port only to play
        // a host that is not on the route.
        d->srcIP = fromIP ? fromIP : far_;
        d->srcPort = fromPort ? fromPort : upPort_;
        av_ADT_Packet_Receive(d);  // no owner record: the release leaves it to us
        delete d;
    }
    // Takes and releases everything that is waiting, so a call also changes state: released
    // packets no longer hold the receive window back.
    std::vector<std::string> Delivered() {
        std::vector<std::string> out;
        cP* owner = nullptr;
        uint16_t length = 0;
        while (const uint8_t* p = av_ADT_Local_Get(&owner, &length)) {
            // The text is copied before the release, after which the buffer may be reused.
            out.push_back(Text(p, length));
            av_ADT_Local_Release(p);
        }
        return out;
    }

    TestClock clock_;
    uint32_t local_ = 0, far_ = 0;
    // -1 means not open, so TearDown does not close descriptor 0 when SetUp stopped early.
    int down_ = -1, up_ = -1;
    uint16_t downPort_ = 0, upPort_ = 0;
    uint32_t freeBuffers_ = 0, freeEntries_ = 0;
    // The fixture does not free these two records itself; they are reached through the routing
    // code that created them.
    dbS* src_ = nullptr;
    dbD* dest_ = nullptr;
    Bytes saa_;
    // Write's own count for each stream. It has 16 places and no range check, so the stream given
    // to Write has to be below 16.
    uint16_t seq_[16] = {};
};

// Numbers are ordered by the sign of their 16-bit difference, so each has half the number space
// ahead of it. 0xFFF0 comes before 0x0010 because the difference is -32; 0 comes before 0x7FFF,
// but not before 0x8001, which already counts as behind it.
TEST(DataChannelSequence, SignedDifferenceAcrossTheWrap) {
    struct Case {
        uint16_t a, b;
        bool before;
    } cases[] = {
        {0, 1, true},          {1, 0, false},         {5, 5, false},      {0xFFFF, 0, true},
        {0, 0xFFFF, false},    {0xFFF0, 0x0010, true}, {0x0010, 0xFFF0, false},
        {0, 0x7FFF, true},     {0, 0x8001, false},     {0x8001, 0, true},
    };
    for (auto& c : cases) EXPECT_EQ(av_ADT_Before(c.a, c.b), c.before) << c.a << " " << c.b;
}

// ---- Sending side ----

TEST_F(DataChannel, WritesGoToTheDestinationAndTheWindowFillsAtTwenty) {
    dbAC* r = SourceRoute();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(dest_->adt.active, kStreams01);
    // The window is 20 packets per stream: numbers 0 to 19 fit and the next write is refused,
    // while stream 1 still has room.
    for (int i = 0; i < 20; i++) ASSERT_EQ(Write("line " + std::to_string(i)), 0) << i;
    EXPECT_EQ(Write("one too many"), av_ADT_kWindowFull);
    EXPECT_EQ(av_ADT_Stream_Backlog(P(5001), 0), av_ADT_kWindowFull);
    EXPECT_EQ(av_ADT_Stream_Backlog(P(5001), 1), av_ADT_kOK);
    auto got = Drain(down_);
    ASSERT_EQ(got.size(), 20u);
    EXPECT_EQ(Text(got[0].data(), uint16_t(got[0].size())), "line 0");
    EXPECT_EQ(Text(got[19].data(), uint16_t(got[19].size())), "line 19");
    EXPECT_EQ(got[3][12], 0x30);
    EXPECT_EQ(av_Get32(got[3].data() + 8), 0x80000000u);

    // Acknowledged and let go by the application: the next announcement opens the window.
    Ack(20, 40);
    EXPECT_EQ(av_ADT_FreeEntries(), freeEntries_);
    Announce(r, 9);
    EXPECT_EQ(Write("after the window moved"), 0);
    // Everything up to 19 was acknowledged, yet 19, the newest packet, is still offered. The
    // announcement was filled in before the last write, so that write does not show in it.
    EXPECT_EQ(av_Get16(saa_.data() + 28), 19);  // first available
    EXPECT_EQ(av_Get16(saa_.data() + 30), 19);  // last written
}

TEST_F(DataChannel, AcknowledgedMessagesOpenTheWindowAtTheNextWriteAndUnacknowledgedOnesStay) {
    ASSERT_NE(SourceRoute(), nullptr);
    for (int i = 0; i < 20; i++) ASSERT_EQ(Write("line " + std::to_string(i)), 0) << i;
    Drain(down_);
    // Nothing acknowledged: the writer cannot let anything go, and the window stays full.
    EXPECT_EQ(av_ADT_Stream_Unacked(P(5001), 0), 0);
    // Hands the writer's oldest unacknowledged number to the write in place of the running count,
    // so the write may let go only what the destination has confirmed.
    seq_[0] = av_ADT_Stream_Unacked(P(5001), 0);
    EXPECT_EQ(Write("too early"), av_ADT_kWindowFull);
    // Twelve acknowledged: they leave at the next write, without waiting for an announcement.
    Ack(12, 32);
    EXPECT_EQ(av_ADT_Stream_Unacked(P(5001), 0), 12);
    // With 12 acknowledged the window reaches to 12 + 20 = 32, so exactly the twelve writes 20 to
    // 31 fit.
    for (int i = 20; i < 32; i++) {
        seq_[0] = av_ADT_Stream_Unacked(P(5001), 0);
        ASSERT_EQ(Write("line " + std::to_string(i)), 0) << i;
    }
    seq_[0] = av_ADT_Stream_Unacked(P(5001), 0);
    EXPECT_EQ(Write("window full again"), av_ADT_kWindowFull);
    EXPECT_EQ(Seqs(Drain(down_)).size(), 12u);
    // The destination that has not acknowledged 12 on still gets them: nothing it needs went.
    clock_.Advance(2100);
    // Same words as before, but the resend interval has passed, so the unacknowledged packets go
    // out again, starting with 12.
    Ack(12, 32);
    EXPECT_EQ(Seqs(Drain(down_)).front(), 12);
}

TEST_F(DataChannel, ReceiverLetsDeliveredPacketsGoAndRepeatsItsWordsForARepeatedPacket) {
    dbAC* r = ReceiverRoute(0);
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 5; i++) Arrive(Packet(far_, 0, static_cast<uint16_t>(i), "p"));
    Arrive(Packet(far_, 0, 5, "not taken yet"));
    // AcksMoved reports a change once: the second call is false until the words move again or a
    // packet is repeated.
    EXPECT_TRUE(av_ADT_AcksMoved(r));
    EXPECT_EQ(r->adt.streams[0].windowEnd, 20);  // nothing released yet
    EXPECT_FALSE(av_ADT_AcksMoved(r));
    EXPECT_EQ(Delivered().size(), 6u);
    Arrive(Packet(far_, 0, 6, "waiting"));
    // Delivered and released packets go without the source's next announcement; the one the
    // application has not taken stays, and the window moves with the oldest kept.
    EXPECT_TRUE(av_ADT_AcksMoved(r));
    // 0 to 5 were delivered and released while 6 still waits, so 6 is the oldest kept and the
    // window ends at 6 + 20 = 26. One buffer stays in use.
    EXPECT_EQ(r->adt.streams[0].oldestKept, 6);
    EXPECT_EQ(r->adt.streams[0].windowEnd, 26);
    EXPECT_EQ(av_ADT_FreeBuffers(), freeBuffers_ - 1);
    EXPECT_FALSE(av_ADT_AcksMoved(r));
    // A packet sent again says upstream missed the words: they are due once more.
    Arrive(Packet(far_, 0, 3, "again"));
    EXPECT_TRUE(av_ADT_AcksMoved(r));
    EXPECT_EQ(Delivered(), (std::vector<std::string>{"waiting"}));
}

// The two parts of a message count together: at most 1384 bytes, which with the 16-byte header
// makes a 1400-byte packet. 1000 + 384 passes and 1000 + 385 does not. The first call comes before
// the route exists, hence kNoRoute.
TEST_F(DataChannel, WriteAnswersForLengthsStreamsAndMissingRoutes) {
    uint16_t seq = 0;
    const Bytes big(1385, 'x');
    EXPECT_EQ(av_ADT_Packet_Write(P(5001), big.data(), 10, nullptr, 0, &seq, 0, 0x30), av_ADT_kNoRoute);
    ASSERT_NE(SourceRoute(), nullptr);
    struct Case {
        uint16_t length1, length2;
        uint8_t stream;
        uint16_t rc;
    } cases[] = {
        {1384, 0, 0, av_ADT_kOK}, {1385, 0, 0, av_ADT_kTooLong}, {1000, 385, 1, av_ADT_kTooLong},
        {1000, 384, 1, av_ADT_kOK}, {4, 0, 4, av_ADT_kBadStream}, {4, 0, 200, av_ADT_kBadStream},
    };
    for (auto& c : cases) {
        seq = 0;
        EXPECT_EQ(av_ADT_Packet_Write(P(5001), big.data(), c.length1, big.data(), c.length2, &seq, c.stream, 0x30), c.rc)
            << c.length1 << "+" << c.length2 << " stream " << int(c.stream);
    }
    auto got = Drain(down_);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size(), 1400u);
    EXPECT_EQ(got[1].size(), 1400u);
}

// An acknowledgement that confirms nothing new triggers a resend only once the interval is over:
// not after 100 ticks, but after 210. Packet 0 has been confirmed by then, so only 1 is repeated
// and one wait entry stays in use.
TEST_F(DataChannel, LostPacketIsResentAfterTheResendInterval) {
    ASSERT_NE(SourceRoute(), nullptr);
    ASSERT_EQ(Write("a"), 0);
    ASSERT_EQ(Write("b"), 0);
    ASSERT_EQ(Seqs(Drain(down_)), (std::vector<int>{0, 1}));  // both "lost"
    clock_.Advance(1000);  // 100 ticks: too early
    Ack(0, 20);
    EXPECT_TRUE(Drain(down_, 50).empty());
    clock_.Advance(1100);
    Ack(1, 20);  // 0 arrived after all; 1 still missing
    EXPECT_EQ(Seqs(Drain(down_)), (std::vector<int>{1}));
    EXPECT_EQ(av_ADT_FreeEntries(), freeEntries_ - 1);
}

TEST_F(DataChannel, PacketBeyondTheWindowEndWaitsForTheWindow) {
    ASSERT_NE(SourceRoute(), nullptr);
    // The destination's window ends at 2 while the sender's has room for 20, so all four writes
    // succeed but 2 and 3 stay behind until the window moves.
    Ack(0, 2);
    for (const char* t : {"a", "b", "c", "d"}) ASSERT_EQ(Write(t), 0);
    EXPECT_EQ(Seqs(Drain(down_)), (std::vector<int>{0, 1}));
    Ack(2, 4);
    EXPECT_EQ(Seqs(Drain(down_)), (std::vector<int>{2, 3}));
}

TEST_F(DataChannel, NakResendsTheGapAndAnswersLostNumbersWithErrors) {
    dbAC* r = SourceRoute();
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 6; i++) ASSERT_EQ(Write("m" + std::to_string(i)), 0);
    Drain(down_);
    Nak(2, 0, far_, downPort_);
    EXPECT_EQ(Seqs(Drain(down_)), (std::vector<int>{2}));
    EXPECT_EQ(Test_LogCount("Got NAK from"), 1);

    // Numbers 0..3 acknowledged and dropped: a NAK for 1..5 gets errors for 1..3, then 4 and 5.
    Ack(4, 24);
    Announce(r, 9);
    EXPECT_EQ(r->adt.streams[0].oldestKept, 4);
    Nak(1, 4, far_, downPort_);
    // Read through Seqs, -2, -3 and -4 are the error packets for 1, 2 and 3.
    EXPECT_EQ(Seqs(Drain(down_)), (std::vector<int>{-2, -3, -4, 4, 5}));

    // A stranger's NAK, or one for another route, sends nothing.
    Nak(4, 0, far_, upPort_);
    EXPECT_TRUE(Drain(down_, 50).empty());
    EXPECT_TRUE(Drain(up_, 50).empty());
}

TEST_F(DataChannel, OneNakNeverSendsMoreThanAWindow) {
    ASSERT_NE(SourceRoute(), nullptr);
    for (int i = 0; i < 20; i++) ASSERT_EQ(Write("w"), 0);
    Drain(down_);
    // Asks for 255 numbers starting far behind: errors and resends together stay within 20.
    Nak(static_cast<uint16_t>(0 - 200), 255, far_, downPort_);
    auto got = Drain(down_);
    EXPECT_LE(got.size(), size_t(av_ADT_kWindow));
    EXPECT_FALSE(got.empty());
}

TEST_F(DataChannel, NextNeededBeforeTheOldestKeptGetsAnErrorThenPackets) {
    dbAC* r = SourceRoute();
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 12; i++) ASSERT_EQ(Write("x"), 0);
    Drain(down_);
    Ack(9, 29);  // 0..8 acknowledged; the announcement drops them
    Announce(r, 9);
    ASSERT_EQ(r->adt.streams[0].oldestKept, 9);
    clock_.Advance(2100);
    Ack(7, 27);  // the destination went back to 7 (its application restarted)
    auto got = Seqs(Drain(down_));
    // Number 7 is older than the oldest kept packet, 9, so it cannot be resent and an error packet
    // takes its place. Only the first packet is checked exactly.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], -8);  // error packet for 7
    EXPECT_EQ(Test_LogCount("D request Not available "), 1);
}

// A change of session, here from 9 to 10, drops the kept packets of both streams even though they
// were not acknowledged, and numbering starts over. The destination's words are cleared too, so a
// new write waits for the next acknowledgement.
TEST_F(DataChannel, NewSessionEmptiesEveryStreamAndKeepsReferencedBuffersUntilReleased) {
    dbAC* r = SourceRoute();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(Write("one"), 0);
    ASSERT_EQ(Write("two", 1), 0);
    Drain(down_);
    EXPECT_EQ(av_ADT_FreeBuffers(), freeBuffers_ - 2);
    Test_Log().clear();
    Announce(r, 10);
    EXPECT_EQ(Test_LogCount("Writing new ADT session"), 1);
    EXPECT_EQ(r->adt.streams[0].kept.first, nullptr);
    EXPECT_EQ(r->adt.streams[0].next, 0);
    EXPECT_EQ(av_ADT_FreeBuffers(), freeBuffers_);
    EXPECT_EQ(av_ADT_FreeEntries(), freeEntries_);
    // The new session starts at 0 again and reaches the destination once it acknowledges.
    seq_[0] = 0;
    ASSERT_EQ(Write("new"), 0);
    EXPECT_TRUE(Drain(down_, 50).empty());
    Ack(0, 20);
    EXPECT_EQ(Seqs(Drain(down_)), (std::vector<int>{0}));
}

TEST_F(DataChannel, DelayedSendForgetsAnAcknowledgedPacket) {
    ASSERT_NE(SourceRoute(), nullptr);
    dest_->bw.bucket.level = -100000;  // no tokens: the packet waits as a delayed entry
    ASSERT_EQ(Write("late"), 0);
    auto* entry = static_cast<av_ADT_WaitEntry*>(dest_->adt.waitForAck[0].first);
    ASSERT_NE(entry, nullptr);
    // The packet is now listed twice, as waiting for its acknowledgement and as a delayed send.
    // The acknowledgement has to remove both, or the flush below would send a packet whose entry
    // is gone.
    ASSERT_NE(entry->delayed, nullptr);
    Ack(1, 21);
    EXPECT_EQ(av_ADT_FreeEntries(), freeEntries_);
    Fill();
    av_BW_Delayed_FlushADT(dest_);
    EXPECT_TRUE(Drain(down_, 50).empty());
    EXPECT_EQ(av_BW_DelayADT_FreeCount(), uint32_t(av_BW_kDelayEntries));
}

TEST_F(DataChannel, RefusedPacketLeavesWithTheNextAcknowledgementOnceTokensAreBack) {
    ASSERT_NE(SourceRoute(), nullptr);
    dest_->bw.bucket.level = -100000;
    ASSERT_EQ(Write("waits"), 0);
    EXPECT_TRUE(Drain(down_, 50).empty());
    Fill();
    Ack(0, 20);  // nothing acknowledged, but the delayed packet gets its turn
    EXPECT_EQ(Seqs(Drain(down_)), (std::vector<int>{0}));
    EXPECT_EQ(av_BW_DelayADT_FreeCount(), uint32_t(av_BW_kDelayEntries));
}

TEST_F(DataChannel, KeptPacketWithoutAnEntryIsSentOnTheNextAcknowledgement) {
    ASSERT_NE(SourceRoute(), nullptr);
    ASSERT_EQ(Write("a"), 0);
    ASSERT_EQ(Write("b"), 0);
    Drain(down_);
    // As if the entry pool had been empty when they were written: nothing waits for them.
    av_ADT_Remote_Stop(dest_, 0);
    ASSERT_EQ(dest_->adt.waitForAck[0].first, nullptr);
    Ack(1, 21);
    EXPECT_EQ(Seqs(Drain(down_)), (std::vector<int>{1}));
    EXPECT_EQ(av_ADT_FreeEntries(), freeEntries_ - 1);
}

TEST_F(DataChannel, SendFromAKeptBufferHoldsItUntilTheSocketIsDone) {
    dbAC* r = SourceRoute();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(Write("held"), 0);
    Drain(down_);
    auto* kept = static_cast<av_ADT_Buffer*>(r->adt.streams[0].kept.first);
    ASSERT_NE(kept, nullptr);
    // Read while the packet is unacknowledged, so it still includes the reference of its wait
    // entry. That one goes with the acknowledgement, which is why the last check expects one less.
    const uint16_t refs = kept->refs;
    const uint32_t sendFree = av_Net_SendPool.count;
    // While the socket holds the send (its queue is not drained here), the buffer is referenced
    // and so cannot be dropped or reused; when the socket is done, both go back.
    auto* sb = static_cast<av_Net_SendBuffer*>(av_Queue_Get(&av_Net_SendPool));
    ASSERT_NE(sb, nullptr);
    kept->refs++;  // what av_ADT_Buffer_Send takes
    Ack(1, 21);    // acknowledged: only the send's reference is left
    Announce(r, 9);
    Ack(1, 21);
    EXPECT_EQ(r->adt.streams[0].kept.first, kept);
    kept->refs--;
    av_Queue_Put(&av_Net_SendPool, sb);
    // A real send from the kept buffer: the reference is back and the send buffer points at its
    // own area again, so the next taker does not write into the kept packet.
    sb = static_cast<av_Net_SendBuffer*>(av_Queue_Get(&av_Net_SendPool));
    av_ADT_Buffer_Send(kept, sb, far_, downPort_);
    EXPECT_EQ(Seqs(Drain(down_)), (std::vector<int>{0}));
    EXPECT_EQ(kept->refs, refs > 0 ? refs - 1 : 0);
    EXPECT_EQ(av_Net_SendPool.count, sendFree);
    // The send buffer is already back in the pool here, as the count shows, so its data pointer
    // must not lead into the kept packet any more.
    EXPECT_EQ(sb->data, sb->area);
}

// ---- Receiving side ----

struct OrderCase {
    // One arrival order and its expected outcome. Numbers are offsets, so the same pattern can run
    // from any starting number, including one just before the wrap.
    const char* name;
    uint16_t start;
    std::vector<int> arrivals;  // offsets from start
    std::vector<int> delivered;
    std::vector<int> naks;      // first missing numbers named, offsets from start
};

// Found by GoogleTest when it prints a parameter, so a failing case shows its name instead of raw
// bytes.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class DataChannelOrder : public DataChannel, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(DataChannelOrder, DeliversInOrderWithoutGapsOrDuplicates) {
    const OrderCase& c = GetParam();
    ASSERT_NE(ReceiverRoute(c.start), nullptr);
    for (int a : c.arrivals) {
        // Cut to 16 bits on purpose: 0xFFFE + 3 becomes 1, and offset 0xFFF0 from 10 becomes
        // 0xFFFA, which lies 16 before the start and counts as old.
        const uint16_t n = static_cast<uint16_t>(c.start + a);
        Arrive(Packet(far_, 0, n, "n" + std::to_string(a)));
    }
    std::vector<std::string> want;
    for (int d : c.delivered) want.push_back("n" + std::to_string(d));
    EXPECT_EQ(Delivered(), want);
    std::vector<int> naks;
    for (auto& p : Drain(up_, 80)) {
        ASSERT_EQ(av_RFP_Header_Class(p.data()), av_RFP_kClassNAK);
        // The subtraction wraps as well and so recovers the offset: number 0 with start 0xFFFE
        // gives 2.
        naks.push_back(static_cast<uint16_t>(av_Get16(p.data() + 14) - c.start));
        EXPECT_EQ(av_GetNet32(p.data() + 4), far_);
    }
    EXPECT_EQ(naks, c.naks);
}

// A gap is named once. In "reordered", 3 arrives first and brings a NAK from 0, and the later
// arrivals bring none. After 0 is delivered, 16 is still stored and reveals the gap at 1, whereas
// 17 is too far ahead: it is dropped without a NAK.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataChannelOrder,
    ::testing::Values(OrderCase{"in_order", 5, {0, 1, 2}, {0, 1, 2}, {}},
                      OrderCase{"gap_filled", 5, {0, 2, 1}, {0, 1, 2}, {1}},
                      OrderCase{"duplicates", 0, {0, 0, 1, 1, 0}, {0, 1}, {}},
                      OrderCase{"reordered", 0, {3, 1, 0, 2}, {0, 1, 2, 3}, {0}},
                      OrderCase{"across_the_wrap", 0xFFFE, {1, 0, 3, 2}, {0, 1, 2, 3}, {0, 2}},
                      OrderCase{"sixteen_ahead_placed", 0, {0, 16, 1}, {0, 1}, {1}},
                      OrderCase{"seventeen_ahead_dropped", 0, {0, 17, 1, 2}, {0, 1, 2}, {}},
                      OrderCase{"old_number_dropped", 10, {0, 1, 0xFFF0}, {0, 1}, {}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST_F(DataChannel, ErrorPacketIsDeliveredInPlaceOfTheMissingOne) {
    ASSERT_NE(ReceiverRoute(0), nullptr);
    Arrive(Packet(far_, 0, 0, "first"));
    // A mark of 4 is above the largest padding, so this is an error packet. It fills place 1 in
    // the order, which lets "third" through without a NAK being answered.
    Arrive(Packet(far_, 0, 1, "", 4));
    Arrive(Packet(far_, 0, 2, "third"));
    EXPECT_EQ(Delivered(), (std::vector<std::string>{"first", "<error>", "third"}));
    EXPECT_EQ(Test_LogCount("!Got Error Packet = "), 1);
}

TEST_F(DataChannel, ErrorsBeforeFirstAvailableAreSkippedAtTheStart) {
    dbAC* r = ReceiverRoute(3);
    ASSERT_NE(r, nullptr);
    // The application starts late: the stream says 5 is the first available, but 3 and 4
    // come as errors before delivery started.
    Remote(r, 3, 5);
    // Puts the delivery position back to 3 by hand, so that the errors for 3 and 4 are the next
    // numbers due although the stream is available only from 5.
    dest_->adt.acks[0].next = 3;
    Arrive(Packet(far_, 0, 3, "", 4));
    Arrive(Packet(far_, 0, 4, "", 4));
    Arrive(Packet(far_, 0, 5, "five"));
    EXPECT_EQ(Delivered(), (std::vector<std::string>{"five"}));
    EXPECT_EQ(Test_LogCount("skipping error delivery"), 2);
}

TEST_F(DataChannel, MalformedOrForeignPacketsAreDropped) {
    ASSERT_NE(ReceiverRoute(0), nullptr);
    Bytes wrongBit = Packet(far_, 0, 0, "x");
    // This bit means stream 1, while byte 12 of the packet says stream 0.
    av_Put32(wrongBit.data() + 8, 0x40000000u);
    Bytes bigPad = Packet(far_, 0, 0, "abcd");
    bigPad[13] = 3;  // fine
    Bytes shortPad = Packet(far_, 0, 0, "");
    shortPad[13] = 3;  // padding without payload
    Bytes longer = Packet(far_, 0, 0, "abcd");
    // 9 words claim 36 bytes, but the packet has only 20.
    av_Put16(longer.data(), av_RFP_Header_Word(av_RFP_kClassADT, 9));  // length past the bytes
    // Well formed, but stream 2 is not among the streams this destination asked for.
    Bytes unwanted = Packet(far_, 2, 0, "x");
    for (auto* p : {&wrongBit, &shortPad, &longer, &unwanted}) Arrive(*p);
    // The address is right and only the port differs, so the next hop is matched on both.
    Arrive(Packet(far_, 0, 0, "not from the next hop"), far_, downPort_);
    Arrive(Bytes(8, 0));
    EXPECT_TRUE(Delivered().empty());
    EXPECT_EQ(Test_LogCount("!ADT packet malformed"), 4);
    EXPECT_EQ(Test_LogCount("from a host not on its route"), 1);
    // Also number 0, and still delivered: the dropped packets did not use up their place in the
    // order. With 3 bytes of padding, one byte of "abcd" is left.
    Arrive(bigPad);
    EXPECT_EQ(Delivered(), (std::vector<std::string>{"a"}));
}

TEST_F(DataChannel, PurgeDropsOnlyThatOwnersWaitingMessages) {
    dbAC* r = ReceiverRoute(0);
    ASSERT_NE(r, nullptr);
    // Made-up addresses that serve only to tell two owners apart; reading through them would
    // crash.
    cP* a = reinterpret_cast<cP*>(0x1000);
    cP* b = reinterpret_cast<cP*>(0x2000);
    src_->owner = a;
    Arrive(Packet(far_, 0, 0, "a0"));
    src_->owner = b;
    Arrive(Packet(far_, 0, 1, "b1"));
    src_->owner = a;
    Arrive(Packet(far_, 0, 2, "a2"));
    src_->owner = b;
    Arrive(Packet(far_, 0, 3, "b3"));
    // The owner is the one in force when a packet arrived. The source now belongs to b, yet a0 and
    // a2 are removed because a owned it at their arrival.
    av_ADT_Local_Purge(a);
    EXPECT_EQ(Delivered(), (std::vector<std::string>{"b1", "b3"}));
    EXPECT_EQ(av_ADT_FreeEntries(), freeEntries_);
    // Releasing what was never taken changes nothing.
    av_ADT_Local_Release(reinterpret_cast<const uint8_t*>(&freeEntries_));
    EXPECT_EQ(Test_LogCount("!ADT release of a message not taken"), 1);
}

TEST_F(DataChannel, ReleasedBuffersGoWhenTheSourceLetsThemGo) {
    dbAC* r = ReceiverRoute(0);
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 5; i++) Arrive(Packet(far_, 0, static_cast<uint16_t>(i), "p"));
    EXPECT_EQ(av_ADT_FreeBuffers(), freeBuffers_ - 5);
    EXPECT_EQ(r->adt.streams[0].windowEnd, 20);
    EXPECT_EQ(Delivered().size(), 5u);
    // Same session, but offered from 4 on, so the released packets 0 to 3 go and 4 stays. The
    // window end follows the oldest kept: 4 + 20 = 24.
    Remote(r, 3, 4);  // the source now offers from 4 on
    EXPECT_EQ(av_ADT_FreeBuffers(), freeBuffers_ - 1);
    EXPECT_EQ(r->adt.streams[0].oldestKept, 4);
    EXPECT_EQ(r->adt.streams[0].windowEnd, 24);
    // The request upstream carries (next needed, window end) of each stream.
    Bytes req = Request(far_, local_, P(5001), kStreams01, 5);
    av_ADT_REQ_FillAcks(r, req.data(), static_cast<uint16_t>(req.size()));
    // The next number needed, 5, runs ahead of the oldest kept packet, 4, which is the one the
    // window end is counted from.
    EXPECT_EQ(av_Get16(req.data() + 32), 5);
    EXPECT_EQ(av_Get16(req.data() + 34), 24);
    // A new session empties the stream.
    Test_Log().clear();
    Remote(r, 4, 0);
    EXPECT_EQ(Test_LogCount("Receiving new ADT session"), 1);
    EXPECT_EQ(av_ADT_FreeBuffers(), freeBuffers_);
}

TEST_F(DataChannel, LocalRequestCarriesEachStreamsOwnNextNumber) {
    dbAC* r = ReceiverRoute(0);
    ASSERT_NE(r, nullptr);
    Arrive(Packet(far_, 0, 0, "chat"));
    Arrive(Packet(far_, 0, 1, "chat"));
    Arrive(Packet(far_, 1, 0, "icon"));
    Delivered();
    Bytes req = Request(far_, local_, P(5001), kStreams01, 5);
    av_ADT_REQ_FillLocal(dest_, req.data(), static_cast<uint16_t>(req.size()));
    EXPECT_EQ(av_Get16(req.data() + 32), 2);
    // A local destination puts its window end 0x7FFF past the next number, the greatest distance
    // at which a number still compares as later, instead of the 20 used between nodes.
    EXPECT_EQ(av_Get16(req.data() + 34), 2 + 0x7FFF);
    EXPECT_EQ(av_Get16(req.data() + 36), 1);
    EXPECT_EQ(av_Get16(req.data() + 38), 1 + 0x7FFF);
}

}  // namespace
