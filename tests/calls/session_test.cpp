#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "calls/connection.h"
#include "calls/participants.h"
#include "calls/session.h"
#include "tests/null_ui/null_ui.h"
#include "tests/support/config_home.h"
#include "tests/support/harness.h"
#include "tests/support/transport_fixture.h"
#include "transport/bytes.h"
#include "transport/datagram.h"
#include "transport/port.h"
#include "transport/queue.h"
#include "platform/host.h"
#include "calls/settings.h"

namespace {

constexpr uint32_t kAlways = av_Session_kAlwaysBit;

// Participants with no transport behind them: requests are built but never sent.
class SessionWants : public ::testing::Test {
protected:
    void SetUp() override {
        NullUi_Reset();
        av_CP_PoolInitialize();
        p_ = av_CP_New();
        ASSERT_NE(p_, nullptr);
        av_Session_OpenConnection(p_, Test_IP("127.0.0.2"), "Peer", Test_IP("127.0.0.2"), 0);
    }
    void TearDown() override {
        av_Session_ClearPrivateTarget();
        av_CP_PoolShutdown();
        NullUi_Reset();
    }
    uint32_t Wanted() const { return av_Get32(p_->cP_Request + 12); }
    cP* p_ = nullptr;
};

struct WantCase {
    const char* name;
    uint8_t video, colour, highGrey, highColour, lossless, videoMode;
    uint32_t bits;  // video bits wanted
};

const WantCase kWantCases[] = {
    {"grey, mode 1", 1, 0, 1, 0, 0, 1, 0x40 | 0x80},
    {"grey, mode 2", 1, 0, 1, 0, 0, 2, 0x40 | 0x80 | 0x04 | 0x08},
    {"grey, mode 3", 1, 0, 1, 0, 0, 3, 0xCF},
    {"low grey only, mode 3", 1, 0, 0, 0, 0, 3, 0x45},
    {"lossless, mode 3", 1, 0, 1, 0, 1, 3, 0xCF | 0x230},
    {"lossless, mode 1", 1, 0, 1, 0, 1, 1, 0xC0 | 0x200},
    {"colour, mode 3", 1, 1, 1, 0, 0, 3, 0xCF | 0x2C00},
    {"colour without high grey, mode 2", 1, 1, 0, 0, 0, 2, 0x44 | 0x2800},
    {"high colour, mode 3", 1, 1, 1, 1, 0, 3, 0xCF | 0x2C00 | 0x1C000},
    {"high colour, mode 1", 1, 1, 1, 1, 0, 1, 0xC0 | 0x2000 | 0x10000},
    {"no video", 0, 1, 1, 1, 1, 3, 0},
};

TEST_F(SessionWants, VideoWantsByModeBecomeLayerAndTierBits) {
    for (const WantCase& c : kWantCases) {
        SCOPED_TRACE(c.name);
        p_->cP_WantVideo = c.video;
        p_->cP_WantColour = c.colour;
        p_->cP_WantHighGrey = c.highGrey;
        p_->cP_WantHighColour = c.highColour;
        p_->cP_WantLossless = c.lossless;
        p_->cP_WantTier2 = c.videoMode >= 2;
        p_->cP_WantTier3 = c.videoMode >= 3;
        p_->cP_WantAudio = p_->cP_WantText = p_->cP_WantCaption = 0;
        av_Session_ApplyWants(p_);
        EXPECT_EQ(Wanted(), c.bits | kAlways);
        EXPECT_EQ(av_Get32(p_->cP_Request + 56), Wanted());  // the request entry carries them too
    }
}

TEST_F(SessionWants, OtherMediaAndTheOfferMask) {
    p_->cP_WantVideo = 0;
    p_->cP_WantAudio = p_->cP_WantText = p_->cP_WantCaption = 1;
    const uint8_t mode = p_->cP_Request[29];
    av_Session_ApplyWants(p_);
    EXPECT_EQ(Wanted(), 0x300100u | 0x80000000u | 0x1000u | kAlways);
    EXPECT_EQ(p_->cP_Request[29], mode + 4);  // each change steps the change counter
    av_Session_ApplyWants(p_);
    EXPECT_EQ(p_->cP_Request[29], mode + 4);  // no change, no step
    // The sender offers us everything but its second private channel.
    p_->cP_OfferedToUs = static_cast<int32_t>(~0x200000u);
    av_Session_ApplyWants(p_);
    EXPECT_EQ(Wanted(), 0x100100u | 0x80000000u | 0x1000u | kAlways);
    p_->cP_WantAudio = 0;
    av_Session_ApplyWants(p_);
    EXPECT_EQ(Wanted(), 0x80000000u | 0x1000u | kAlways);
}

TEST_F(SessionWants, ClosedWindowWantsNoVideo) {
    p_->cP_RecvVideo = 1;
    p_->cP_VideoShown = 1;
    p_->cP_Decoder = reinterpret_cast<av_VI_Decoder*>(p_);  // stands for a decoder; never used
    p_->cP_WindowOpen = 1;
    av_Session_DeriveWants(p_);
    EXPECT_EQ(p_->cP_WantVideo, 1);
    p_->cP_WindowOpen = 0;
    av_Session_DeriveWants(p_);
    av_Session_ApplyWants(p_);
    EXPECT_EQ(p_->cP_WantVideo, 0);
    EXPECT_EQ(Wanted() & av_Session_kVideoBits, 0u);
    p_->cP_Decoder = nullptr;
}

// The target keeps a channel of its own where it can.
struct PrivateCase {
    uint32_t target, others, bit;
};
const PrivateCase kPrivateCases[] = {
    {0x000000, 0x000000, 0x100000},  // nobody wants a channel: the first
    {0x200000, 0x000000, 0x200000},  // the target wants only the second
    {0x300000, 0x100000, 0x200000},  // the target has a channel others lack
    {0x300000, 0x200000, 0x100000},
    {0x000000, 0x100000, 0x200000},  // others hold the first: the second is free
    {0x000000, 0x300000, 0x100000},  // both held, the target wants none: the first
    {0x200000, 0x300000, 0x200000},  // both held: what the target wants
    {0x300000, 0x300000, 0x100000},
};

TEST(SessionPrivate, ChannelChoice) {
    for (const PrivateCase& c : kPrivateCases) {
        SCOPED_TRACE(c.target);
        SCOPED_TRACE(c.others);
        EXPECT_EQ(av_Session_ChoosePrivateBit(c.target, c.others), c.bit);
    }
}

TEST_F(SessionWants, PrivateTargetNeedsProtocolThreeAndTakesItsBitFromOthers) {
    cP* other = av_CP_New();
    ASSERT_NE(other, nullptr);
    av_Session_OpenConnection(other, Test_IP("127.0.0.1"), "Other", Test_IP("127.0.0.1"), 0);
    CC old{}, current{};
    old.CC_PeerVersion.protocol = 2;
    current.CC_PeerVersion.protocol = 17;
    p_->cP_CC = &old;
    other->cP_PeerWants = 0x100100;
    EXPECT_FALSE(av_Session_SetPrivateTarget(p_));
    EXPECT_EQ(av_Session_PrivateTarget(), nullptr);
    p_->cP_CC = &current;
    ASSERT_TRUE(av_Session_SetPrivateTarget(p_));
    EXPECT_EQ(av_Session_PrivateTarget(), p_);
    EXPECT_EQ(p_->cP_PrivateBit, 0x200000u);
    EXPECT_EQ(static_cast<uint32_t>(p_->cP_OfferTo) & 0x200000u, 0x200000u);
    EXPECT_EQ(static_cast<uint32_t>(other->cP_OfferTo) & 0x200000u, 0u);
    av_Session_ClearPrivateTarget();
    EXPECT_EQ(p_->cP_PrivateBit, 0u);
    EXPECT_EQ(other->cP_OfferTo, -1);
    p_->cP_CC = nullptr;
}

struct RateCase {
    uint32_t asked;
    bool recording;
    uint32_t max, record, rate;
};
const RateCase kRateCases[] = {
    {0, false, 80, 120, 4},      {3, false, 80, 120, 4},     {4, false, 80, 120, 4},
    {50, false, 80, 120, 50},    {80, false, 80, 120, 80},   {500, false, 80, 120, 80},
    {500, true, 80, 120, 120},   {100, true, 80, 60, 60},    {2, true, 80, 60, 4},
    {70000, false, 200, 120, 200}, {10, true, 80, 0, 4},  // a recording rate of 0 never stops sending
};

TEST(SessionRate, Clamp) {
    for (const RateCase& c : kRateCases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(av_Session_ClampRate(c.asked, c.recording, c.max, c.record), c.rate);
    }
}

// The send rate follows the requests within the "SendBWCap" setting; the budget charges 8 bits a byte.
TEST(SessionRate, SendRateFollowsRequestsWithinTheSetting) {
    TestConfigHome home;
    av_Pref_SendBWCap_Set(64);
    av_Pref_RecvBWCap_Set(32);
    av_Session_Initialize();
    EXPECT_EQ(av_Session_MaxRate(), 64);
    EXPECT_EQ(av_Session_WantedRate(), 32);
    av_Session_SetSendRate(1);
    EXPECT_EQ(av_Session_SendRate(), 4);
    av_Session_SetSendRate(1000);
    EXPECT_EQ(av_Session_SendRate(), 64);
    const int32_t level = av_Session_Budget_Level();
    EXPECT_EQ(av_Session_Budget_Charge(100), 800u);
    EXPECT_EQ(av_Session_Budget_Level(), level - 800);
    av_Session_Shutdown();
}

// Each start announces a data-channel session number of its own, so partners of a copy that started
// again never take its new messages for the old session's.
TEST(SessionRate, EachStartAnnouncesAnotherDataSession) {
    TestConfigHome home;
    std::vector<uint8_t> seen;
    for (int i = 0; i < 4; i++) {
        std::srand(1);  // the C library's generator as every new process finds it
        av_Session_Initialize();
        seen.push_back(av_Session_DataSession());
        av_Session_Shutdown();
    }
    for (uint8_t s : seen) EXPECT_NE(s, 0);
    EXPECT_FALSE(seen[0] == seen[1] && seen[1] == seen[2] && seen[2] == seen[3]) << int(seen[0]);
}

// ---- Audio header ----

// Public, private, and private to a receiver whose address is 0 (a target that gave none): the
// header always has the length it was given room for, so no stale byte goes out and no payload
// byte is lost.
TEST(SessionAudioHeader, RoundTripWithPadAndPrivateAudio) {
    struct Case {
        bool isPrivate;
        uint32_t receiver;
    };
    for (const Case c : {Case{false, 0}, Case{true, Test_IP("127.0.0.2")}, Case{true, 0}}) {
        for (uint16_t payload = 0; payload < 9; payload++) {
            SCOPED_TRACE(testing::Message() << c.isPrivate << " " << c.receiver << " " << payload);
            uint8_t packet[64];
            std::memset(packet, 0xEE, sizeof packet);  // stale bytes
            const uint16_t header = c.isPrivate ? 24 : 20;
            for (uint16_t i = 0; i < payload; i++) packet[header + i] = static_cast<uint8_t>(0xA0 + i);
            const uint16_t length =
                av_Session_AudioHeader_Write(packet, payload, 0x2028, 0xBEEF, 0x100, c.isPrivate, c.receiver);
            EXPECT_EQ(length % 4, 0);
            EXPECT_EQ(length, header + payload + ((4 - (header + payload) % 4) % 4));
            EXPECT_EQ(av_Get16(packet + 16) & 0x1003, (c.isPrivate ? 0x1000 : 0) | (length - header - payload));
            if (c.isPrivate) EXPECT_EQ(av_GetNet32(packet + 20), c.receiver);
            av_Session_AudioInfo info{};
            ASSERT_EQ(av_Session_AudioHeader_Read(packet, length, c.receiver ? c.receiver : Test_IP("127.0.0.2"), &info),
                      c.isPrivate && !c.receiver ? av_Session_kAudioOtherReceiver : av_Session_kAudioOK);
            if (c.isPrivate && !c.receiver) continue;
            EXPECT_EQ(info.code, 0x2028);
            EXPECT_EQ(info.field, 0xBEEF);
            EXPECT_EQ(info.isPrivate, c.isPrivate);
            EXPECT_EQ(info.header, header);
            EXPECT_EQ(info.payloadLength, payload);
            for (uint16_t i = 0; i < payload; i++) EXPECT_EQ(packet[header + i], 0xA0 + i);
            for (uint16_t i = header + payload; i < length; i++) EXPECT_EQ(packet[i], 0);
        }
    }
}

TEST(SessionAudioHeader, BadPacketsAreTold) {
    const uint32_t local = Test_IP("127.0.0.2");
    uint8_t packet[64] = {};
    av_Session_AudioHeader_Write(packet, 4, 0x2010, 1, 0x100000, true, Test_IP("127.0.0.1"));
    av_Session_AudioInfo info{};
    EXPECT_EQ(av_Session_AudioHeader_Read(packet, 28, local, &info), av_Session_kAudioOtherReceiver);
    // Pad 3 after a bare 20-byte header: more pad than bytes.
    std::memset(packet, 0, sizeof packet);
    av_Put16(packet + 16, 0x2010 | 3);
    EXPECT_EQ(av_Session_AudioHeader_Read(packet, 20, local, &info), av_Session_kAudioShort);
    EXPECT_EQ(av_Session_AudioHeader_Read(packet, 24, local, &info), av_Session_kAudioOK);
    EXPECT_EQ(info.payloadLength, 1);
    // Private audio too short for its receiver address.
    av_Put16(packet + 16, 0x2010 | 0x1000);
    EXPECT_EQ(av_Session_AudioHeader_Read(packet, 20, local, &info), av_Session_kAudioShort);
    EXPECT_EQ(av_Session_AudioHeader_Read(packet, 19, local, &info), av_Session_kAudioShort);
    // Video and captions are not audio; a packet too short for a codec word is not either.
    av_Put16(packet + 16, 0x0104);
    EXPECT_EQ(av_Session_AudioHeader_Read(packet, 40, local, &info), av_Session_kNotAudio);
    av_Put16(packet + 16, 0x1000);
    EXPECT_EQ(av_Session_AudioHeader_Read(packet, 40, local, &info), av_Session_kNotAudio);
    EXPECT_EQ(av_Session_AudioHeader_Read(packet, 17, local, &info), av_Session_kNotAudio);
}

// ---- Receiving through the packet entry and the drain ----

struct Seen {
    int audio = 0;
    uint16_t code = 0;
    uint16_t length = 0;
    int captions = 0;
};
Seen g_seen;

class SessionReceive : public ::testing::Test {
protected:
    void SetUp() override {
        Test_InitLoop();
        NullUi_Reset();
        NullUi_State().localIP = Test_IP("127.0.0.2");
        av_Net_Init();
        av_CP_PoolInitialize();
        av_Session_InitQueues();
        p_ = av_CP_New();
        ASSERT_NE(p_, nullptr);
        g_seen = Seen{};
        av_Session_Taps taps;
        taps.audio = [](cP*, uint16_t code, uint16_t, bool, uint16_t length) {
            g_seen.audio++;
            g_seen.code = code;
            g_seen.length = length;
        };
        taps.caption = [](cP*, const uint8_t*) { g_seen.captions++; };
        av_Session_SetTaps(taps);
        freeDeliveries_ = av_Queue_CountItems(&av_Net_DeliveryPool);
    }
    void TearDown() override {
        av_Session_SetTaps(av_Session_Taps{});
        av_Session_TossStale(0);
        EXPECT_EQ(av_Queue_CountItems(&av_Net_DeliveryPool), freeDeliveries_);
        av_CP_PoolShutdown();
        av_Net_Shutdown();
        NullUi_Reset();
    }
    // A media packet of 'length' bytes (the first 'bytes' given) from the participant.
    void Arrive(std::vector<uint8_t> bytes, uint16_t length) {
        bytes.resize(1400, 0);
        packets_.push_back(bytes);
        std::vector<uint8_t>& b = packets_.back();
        b[0] = 1 << 1;
        b[1] = static_cast<uint8_t>(length / 4);
        av_Net_Delivery* d = av_Net_Delivery_Take();
        ASSERT_NE(d, nullptr);
        d->datagram = nullptr;
        d->packet = b.data();
        d->length = length;
        d->participant = p_;
        av_Session_OnAudioPacket(d);
    }
    std::vector<uint8_t> Media(uint16_t word) {
        std::vector<uint8_t> b(24, 0);
        av_Put16(b.data() + 16, word);
        return b;
    }
    cP* p_ = nullptr;
    uint32_t freeDeliveries_ = 0;
    std::vector<std::vector<uint8_t>> packets_;
};

TEST_F(SessionReceive, AudioIsPlayedAtOnceUnlessItIsNotOurs) {
    Arrive(Media(0x2010 | 2), 28);  // 6 bytes of payload, 2 of pad
    EXPECT_EQ(g_seen.audio, 1);
    EXPECT_EQ(g_seen.code, 0x2010);
    EXPECT_EQ(g_seen.length, 6);
    std::vector<uint8_t> other = Media(0x2010 | 0x1000);
    av_PutNet32(other.data() + 20, Test_IP("127.0.0.1"));
    Arrive(other, 32);
    std::vector<uint8_t> ours = Media(0x2010 | 0x1000);
    av_PutNet32(ours.data() + 20, Test_IP("127.0.0.2"));
    Arrive(ours, 32);
    Arrive(Media(0x2010 | 3), 20);  // pad past the end
    EXPECT_EQ(g_seen.audio, 2);
    EXPECT_EQ(g_seen.length, 8);
    EXPECT_EQ(av_Session_QueuedCount(), 0u);
}

TEST_F(SessionReceive, CaptionsAreBoundedByPacketAndField) {
    std::vector<uint8_t> c = Media(4096);
    c.resize(21 + 100);
    c[20] = 100;
    for (int i = 0; i < 100; i++) c[21 + i] = static_cast<uint8_t>('a' + i % 26);
    Arrive(c, 124);  // a long caption: cut to the field
    EXPECT_EQ(av_Session_QueuedCount(), 1u);
    av_Session_ReceiveTick();
    EXPECT_EQ(g_seen.captions, 1);
    EXPECT_EQ(p_->cP_Caption[0], av_CP_kCaptionSize - 1);
    EXPECT_EQ(p_->cP_Caption[1], 'a');
    c[20] = 200;  // its length byte runs past the packet
    Arrive(c, 124);
    Arrive(Media(4097), 20);  // no room for a length byte
    av_Session_ReceiveTick();
    EXPECT_EQ(g_seen.captions, 1);
    EXPECT_EQ(p_->cP_Caption[0], av_CP_kCaptionSize - 1);
}

// ---- Announcements from a peer (through the session tick) ----

class SessionAnnouncements : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Test_OpenPortOnLoopback());
        av_CP_PoolInitialize();
        av_CC_Initialize();
        av_Session_Initialize();
        peer_ = Test_IP("127.0.0.2");
        cc_ = av_CC_New(peer_, plat_Net_HostToNet16(av_RFP_kStreamId));
        ASSERT_NE(cc_, nullptr);
        cc_->CC_State = av_CC_kConnected;
        p_ = av_CP_New();
        ASSERT_NE(p_, nullptr);
        cc_->CC_Participant = p_;
        p_->cP_CC = cc_;
        av_Session_OpenConnection(p_, peer_, "Peer", peer_, cc_->CC_StreamId);
    }
    void TearDown() override {
        av_CC_Shutdown();
        av_Session_Shutdown();
        av_CP_PoolShutdown();
        av_RFP_Port_Close();
        av_Net_Shutdown();
        NullUi_Reset();
    }
    // The peer's announcement with these options after the fixed 44 bytes, handled by a session tick.
    void Announce(uint8_t flags, uint32_t bits, const std::vector<uint8_t>& options) {
        std::vector<uint8_t> m(44, 0);
        m.insert(m.end(), options.begin(), options.end());
        m.resize((m.size() + 3) & ~size_t(3), 0);
        av_RFP_Header_Put(m.data(), av_RFP_kClassSAA, static_cast<uint16_t>(m.size() / 4),
                          plat_Net_HostToNet16(av_RFP_kStreamId), peer_);
        av_Put32(m.data() + 12, bits);
        m[22] = 5;
        m[23] = flags;
        av_RFP_LPacket_Queue(m.data(), static_cast<uint16_t>(m.size()), p_);
        av_Session_Tick();
    }
    static std::vector<uint8_t> Option2(uint32_t def, const std::vector<std::pair<uint32_t, uint32_t>>& entries,
                                        int claimed = -1, int lengthExtra = 0) {
        std::vector<uint8_t> o(8, 0);
        o[0] = 2;
        o[1] = static_cast<uint8_t>(claimed >= 0 ? claimed : static_cast<int>(entries.size()));
        av_Put16(o.data() + 2, static_cast<uint16_t>(4 + 8 * entries.size() + lengthExtra));
        av_Put32(o.data() + 4, def);
        for (auto [ip, mask] : entries) {
            o.resize(o.size() + 8);
            av_PutNet32(o.data() + o.size() - 8, ip);
            av_Put32(o.data() + o.size() - 4, mask);
        }
        return o;
    }
    TestConfigHome home_;  // the session writes its rate settings when they are missing
    uint32_t peer_ = 0;
    CC* cc_ = nullptr;
    cP* p_ = nullptr;
};

TEST_F(SessionAnnouncements, FirstLiveAnnouncementAndOurOwnOfferMask) {
    std::vector<uint8_t> options = {1, 0, 0, 0};  // option 1: nothing for us
    const std::vector<uint8_t> o2 = Option2(0xFFEFFFFF, {{Test_IP("127.0.0.3"), 0x40000100},
                                                        {Test_IP("127.0.0.1"), 0x40100100}});
    options.insert(options.end(), o2.begin(), o2.end());
    Announce(0x19, 0xC03011CF, options);
    EXPECT_EQ(p_->cP_OfferedToUs, 0x40100100);
    EXPECT_EQ(p_->cP_AnnounceSeen, 1);
    EXPECT_EQ(p_->cP_Status, 1);
    EXPECT_EQ(p_->cP_PeerOffers, 0xC03011CFu);
    EXPECT_EQ(p_->cP_PeerOffersVideo, 1);
    EXPECT_EQ(p_->cP_PeerOffersColour, 0);
    // Nothing we are not offered is asked for.
    EXPECT_EQ(av_Get32(p_->cP_Request + 12) & ~0x40100100u, 0u);
}

TEST_F(SessionAnnouncements, OptionsAreReadOnlyWithinTheirBytes) {
    // An entry count beyond the option's length: only the entries the length holds are read.
    Announce(0x19, 0x40000100, Option2(0x40000100, {{Test_IP("127.0.0.3"), 0x1}}, 200));
    EXPECT_EQ(p_->cP_OfferedToUs, 0x40000100);
    // An option whose length runs past the announcement is not taken.
    Announce(0x29, 0x40000100, Option2(0x1000, {{Test_IP("127.0.0.1"), 0x2}}, -1, 64));
    EXPECT_EQ(p_->cP_OfferedToUs, -1);
}

TEST_F(SessionAnnouncements, SourceGoneStopsTheParticipantsMedia) {
    av_Session_Start(p_);
    ASSERT_EQ(p_->cP_RequestsActive, 1);
    Announce(0x19, 0x40000100, {});
    ASSERT_EQ(p_->cP_AnnounceSeen, 1);
    Announce(0x21, 0x40000100, {});  // no longer live
    EXPECT_EQ(p_->cP_RequestsActive, 0);
    EXPECT_EQ(p_->cP_AnnounceSeen, 0);
    EXPECT_EQ(p_->cP_WantCaption, 0);
}

// A participant whose media stop leaves nothing of its own on the receive queue; others keep theirs.
TEST_F(SessionReceive, StopDropsOnlyThatParticipantsQueuedPackets) {
    cP* other = av_CP_New();
    ASSERT_NE(other, nullptr);
    std::vector<uint8_t> c = Media(4096);
    c.resize(24);
    c[20] = 2, c[21] = 'h', c[22] = 'i';
    Arrive(c, 24);
    cP* mine = p_;
    p_ = other;
    Arrive(c, 24);
    p_ = mine;
    Arrive(c, 24);
    EXPECT_EQ(av_Session_QueuedCount(), 3u);
    other->cP_Caption[0] = mine->cP_Caption[0] = 0;
    av_Session_Stop(mine);
    EXPECT_EQ(av_Session_QueuedCount(), 1u);
    av_Session_ReceiveTick();
    EXPECT_EQ(g_seen.captions, 1);
    EXPECT_EQ(other->cP_Caption[0], 2);
    EXPECT_EQ(mine->cP_Caption[0], 0);
}

}  // namespace
