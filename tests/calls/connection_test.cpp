/*
 * Builds raw call messages byte by byte, hands them to av_CC_Receive as if they came from a peer,
 * and checks the resulting record, its participant and the recorded UI calls. Option makes one
 * tagged field, Message puts the header in front of the joined options, and the fixture's Receive
 * adds the source address and port. Time moves only through the test clock, so time-outs of
 * minutes run at once. Records, participants, the UI recorder and flags such as av_CC_AnyConnected
 * are shared global state, which is why the tests clear or restore them between rounds.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "calls/connection.h"
#include "calls/directory_browser.h"
#include "calls/participants.h"
#include "platform/host.h"
#include "tests/null_ui/null_ui.h"
#include "tests/support/harness.h"
#include "transport/port.h"
#include "calls/bridge.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the high byte first, so 5001 (0x1389) becomes 0x13, 0x89. Both bytes must already exist
// in b, since nothing is grown here.
void Put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

// Four header bytes (tag, flag, 16-bit data length) come before the data, and the length leaves
// those four out. A declared value of zero or more changes only the length field, so a test can
// claim 60 bytes while 48 follow.
Bytes Option(uint8_t tag, uint8_t flag, const Bytes& data, int declared = -1) {
    Bytes o = {tag, flag, 0, 0};
    Put16(o, 2, static_cast<uint16_t>(declared < 0 ? data.size() : declared));
    o.insert(o.end(), data.begin(), data.end());
    return o;
}

// A class-10 message from sender (network order); total overrides the length field.
Bytes Message(uint16_t type, uint32_t sender, const Bytes& options = {}, int total = -1) {
    Bytes m(20, 0);
    const size_t size = 20 + options.size();
    // The low nine bits hold the size in 4-byte units: a 52-byte option gives 72 bytes, so 18, and
    // the word is 0x1412. A message must stay under 2048 bytes, or the count would spill into the
    // class bits.
    Put16(m, 0, static_cast<uint16_t>((10 << 9) | (size / 4)));
    Put16(m, 2, 5001);
    std::memcpy(&m[4], &sender, 4);
    Put16(m, 8, 1);
    // Only this field follows total; the word at offset 0 keeps the real size.
    Put16(m, 10, static_cast<uint16_t>(total < 0 ? size : total));
    // The sender appears twice, here and at offset 4, and both copies come from the same argument.
    std::memcpy(&m[12], &sender, 4);
    Put16(m, 16, 56768);
    Put16(m, 18, type);
    m.insert(m.end(), options.begin(), options.end());
    return m;
}

Bytes UserBlock(const std::string& name, uint8_t flag0Fields) {
    Bytes u(48, 0);
    // Takes at most 20 bytes. A longer name fills the field and leaves no terminator, so the
    // reader has to add one.
    std::memcpy(u.data(), name.data(), std::min<size_t>(name.size(), 20));
    for (int i = 0; i < 8; i++) u[20 + i] = static_cast<uint8_t>(0x11 * (i + 1));
    const uint32_t source = Test_IP("127.0.0.2");
    std::memcpy(&u[28], &source, 4);
    // The word and the room id travel in the sender's (little-endian) order.
    u[32] = 0x78, u[33] = 0x56, u[34] = 0x34, u[35] = 0x12;
    // With the low byte first this reads as 42.
    u[36] = 0x2A, u[37] = 0, u[38] = 0, u[39] = 0;
    for (int i = 40; i < 48; i++) u[i] = flag0Fields;
    return u;
}

// Each test starts with empty pools and the clock at 1000000 ms. The participant pool is set up
// before the call records and shut down after them, so records left over from a test can still
// reach their participants during av_CC_Shutdown.
class Connection : public ::testing::Test {
protected:
    void SetUp() override {
        Test_InitLoop();
        NullUi_Reset();
        clock_.Set(1000000);
        av_CP_PoolInitialize();
        av_CC_Initialize();
        peer_ = Test_IP("127.0.0.2");
        port_ = plat_Net_HostToNet16(56768);
    }
    void TearDown() override {
        av_CC_Shutdown();
        av_CP_PoolShutdown();
        NullUi_Reset();
    }
    // A record of the peer in the given state, with a participant.
    CC* Call(int16_t state) {
        // The address and stream id form the key that av_CC_Find is given in other tests, so tests
        // must free a record before making the next one for the same peer.
        CC* cc = av_CC_New(peer_, plat_Net_HostToNet16(av_RFP_kStreamId));
        cP* p = av_CP_New();
        EXPECT_TRUE(cc && p);
        cc->CC_State = state;
        cc->CC_Participant = p;
        // The link goes both ways; the record and its participant each point to the other.
        p->cP_CC = cc;
        return cc;
    }
    // Zero for from or port means the peer's usual address or port. The source given here is
    // separate from the sender written inside the message, which lets a test make the two
    // disagree.
    void Receive(const Bytes& m, uint32_t from = 0, uint16_t port = 0) {
        av_CC_Receive(m.data(), static_cast<int>(m.size()), from ? from : peer_, port ? port : port_);
    }
    // Takes milliseconds, while call deadlines count ticks of 10 ms. The clock jumps once and
    // av_CC_Tick runs once, however long the step.
    void Tick(uint64_t ms) {
        clock_.Advance(ms);
        av_CC_Tick();
    }
    TestClock clock_;
    uint32_t peer_ = 0;
    uint16_t port_ = 0;
};

// One keep-alive carries three options, and a second one overwrites the same record with overlong
// texts. The record is not connected, so this also shows that options are read in
// av_CC_kSentHello.
TEST_F(Connection, OptionsAreReadAndBoundedByTheirFields) {
    CC* cc = Call(av_CC_kSentHello);
    Bytes version(32, 0);
    version[0] = 1, version[1] = 0x14, version[2] = 0x20, version[3] = 0x11;
    std::memcpy(&version[4], "Win 2.1b3", 9);
    std::memcpy(&version[21], "Web", 3);
    Bytes members;
    // Sends 25 entries of 48 bytes, more than the record keeps; the count must stop at
    // av_CC_kMaxMembers.
    for (int i = 0; i < 25; i++) {
        Bytes e(48, 0);
        e[4] = 127, e[7] = static_cast<uint8_t>(i + 1);
        // The literal has 21 characters, but 20 are copied. They fill the entry to its last byte,
        // so the name arrives unterminated and must still read back as exactly those 20.
        std::memcpy(&e[28], "member-name-of-twenty", 20);
        members.insert(members.end(), e.begin(), e.end());
    }
    Bytes opts = Option(6, 0, version);
    Bytes more = Option(2, 0, UserBlock("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0x5A));
    opts.insert(opts.end(), more.begin(), more.end());
    more = Option(11, 0, members);
    opts.insert(opts.end(), more.begin(), more.end());
    Receive(Message(av_CC_kKeepAlive, peer_, opts));

    EXPECT_STREQ(cc->CC_PeerName, "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(cc->CC_UserId[0], 0x11);
    EXPECT_EQ(cc->CC_PeerSource, Test_IP("127.0.0.2"));
    EXPECT_EQ(cc->CC_PeerWord, 0x12345678u);
    EXPECT_EQ(cc->CC_RoomId, 42);
    EXPECT_EQ(cc->CC_Ticket[7], 0x5A);
    EXPECT_EQ(cc->CC_PeerVersion.protocol, 17);
    EXPECT_STREQ(cc->CC_PeerVersion.platform, "Win 2.1b3");
    EXPECT_STREQ(cc->CC_PeerVersion.edition, "Web");
    EXPECT_EQ(cc->CC_MemberCount, av_CC_kMaxMembers);
    EXPECT_STREQ(cc->CC_Members[19].name, "member-name-of-twent");

    // Texts longer than their fields are cut and stay terminated.
    const Bytes longText(600, 'x');
    opts = Option(3, 0, longText);
    // The flag byte of this option, 2, is what comes back as CC_PeerReasonKind.
    more = Option(8, 2, longText);
    opts.insert(opts.end(), more.begin(), more.end());
    Receive(Message(av_CC_kKeepAlive, peer_, opts));
    // Of 600 characters, 255 remain, with the terminator after them.
    EXPECT_EQ(std::strlen(cc->CC_PeerServer), 255u);
    EXPECT_EQ(std::strlen(cc->CC_PeerReason), 255u);
    EXPECT_EQ(cc->CC_PeerReasonKind, 2);
}

// Bad input is dropped whole: the record is left as it was.
TEST_F(Connection, MalformedOrForgedMessagesAreDropped) {
    CC* cc = Call(av_CC_kSentHello);
    const Bytes user = Option(2, 1, UserBlock("Mallory", 0));
    // Zero in from or port selects the fixture's defaults. In the first row the option claims 60
    // bytes at offset 24 and would end at 84, yet the message has 72.
    struct Case {
        const char* what;
        Bytes message;
        uint32_t from;
        uint16_t port;
    } cases[] = {
        {"option runs past the message", Message(av_CC_kAnswer, peer_, Option(2, 1, Bytes(48, 'm'), 60)), 0, 0},
        {"user block too short", Message(av_CC_kAnswer, peer_, Option(2, 1, Bytes(40, 'm'))), 0, 0},
        {"room of a wrong size", Message(av_CC_kAnswer, peer_, Option(7, 0, Bytes(12, 1))), 0, 0},
        {"length field past the datagram", Message(av_CC_kAnswer, peer_, user, 400), 0, 0},
        {"length field shorter than the header", Message(av_CC_kAnswer, peer_, user, 12), 0, 0},
        {"sender is not the source", Message(av_CC_kAnswer, peer_, user), Test_IP("127.0.0.1"), 0},
        {"another port of the peer", Message(av_CC_kAnswer, peer_, user), 0, plat_Net_HostToNet16(40000)},
        {"sender zero", Message(av_CC_kAnswer, 0, user), 0, 0},
    };
    for (const Case& c : cases) {
        Receive(c.message, c.from, c.port);
        EXPECT_EQ(cc->CC_State, av_CC_kSentHello) << c.what;
        EXPECT_STREQ(cc->CC_PeerName, "") << c.what;
    }
    Receive(Bytes(10, 0));  // shorter than a header
    // The same user block, now well formed and from the right source, is accepted. This shows that
    // the rows above were dropped for their defects and not because of the record's state.
    Receive(Message(av_CC_kAnswer, peer_, user));
    EXPECT_EQ(cc->CC_State, av_CC_kSentOpen);
    EXPECT_STREQ(cc->CC_PeerName, "Mallory");
}

// Accept connects only a call that waits for it; never one the user is still being asked about.
TEST_F(Connection, AcceptActsOnlyWhereExpected) {
    struct Case {
        int16_t state;
        uint16_t type;
        int16_t after;
    } cases[] = {
        {av_CC_kSentOpen, av_CC_kAccept, av_CC_kConnected},    {av_CC_kGotOpenAck, av_CC_kAccept, av_CC_kConnected},
        {av_CC_kSentAccept, av_CC_kAccept, av_CC_kConnected},  {av_CC_kIncoming, av_CC_kAccept, av_CC_kIncoming},
        {av_CC_kSentHello, av_CC_kAccept, av_CC_kSentHello},   {av_CC_kRefused, av_CC_kAccept, av_CC_kRefused},
        {av_CC_kDead, av_CC_kAccept, av_CC_kDead},             {av_CC_kSentAccept, av_CC_kAcceptAck, av_CC_kConnected},
        {av_CC_kIncoming, av_CC_kAcceptAck, av_CC_kIncoming},  {av_CC_kGotOpenAck, av_CC_kAcceptAck, av_CC_kGotOpenAck},
        {av_CC_kRefused, av_CC_kAcceptAck, av_CC_kRefused},
    };
    for (const Case& c : cases) {
        CC* cc = Call(c.state);
        Receive(Message(c.type, peer_));
        EXPECT_EQ(cc->CC_State, c.after) << "state " << c.state << " type " << c.type;
        EXPECT_EQ(av_CC_AnyConnected, c.after == av_CC_kConnected ? 1 : 0);
        av_CC_Free(cc);
        // The flag is global and the next row checks it, so it is recomputed once the record is
        // gone.
        av_CC_UpdateConnected();
    }
}

// A Refuse or Error during a connected call ends it as a remote close would.
TEST_F(Connection, RefuseOrErrorWhileConnectedEndsTheCall) {
    for (uint16_t type : {av_CC_kRefuse, av_CC_kError}) {
        for (bool windowOpen : {true, false}) {
            CC* cc = Call(av_CC_kSentOpen);
            cP* p = cc->CC_Participant;
            // The window must be open before the call ends, because it decides whether the record
            // outlives the call.
            if (windowOpen) av_UI_Video_Open(p);
            Receive(Message(av_CC_kAccept, peer_));
            ASSERT_EQ(cc->CC_State, av_CC_kConnected);
            ASSERT_EQ(av_CC_AnyConnected, 1);
            Receive(Message(type, peer_));
            EXPECT_EQ(av_CC_AnyConnected, 0);
            // With a window, the dead record stays until its participant is dropped, so its status
            // can be read. Without one, the record is already released and cc must not be touched;
            // only the count is checked.
            if (windowOpen) {
                EXPECT_EQ(cc->CC_State, av_CC_kDead);
                EXPECT_EQ(p->cP_Status, type == av_CC_kRefuse ? 6 : 10);
                EXPECT_NE(p->cP_DisconnectTime, 0);
                av_CC_DropParticipant(p);
            }
            EXPECT_EQ(av_CC_CountInUse(), 0) << "type " << type << " window " << windowOpen;
        }
    }
}

// An incoming call waits for the user 7000 ticks, then lapses and its notice goes.
TEST_F(Connection, UnansweredIncomingCallLapses) {
    Receive(Message(av_CC_kOpen, peer_, Option(2, 0, UserBlock("Caller", 0))));
    CC* cc = av_CC_Find(peer_, plat_Net_HostToNet16(av_RFP_kStreamId));
    ASSERT_NE(cc, nullptr);
    EXPECT_EQ(cc->CC_State, av_CC_kIncoming);
    ASSERT_NE(cc->CC_Participant, nullptr);
    EXPECT_NE(cc->CC_Participant->cP_Notice, nullptr);
    // A second Open while the user is asked rings nobody again.
    NullUi_State().record = true;
    Receive(Message(av_CC_kOpen, peer_));
    EXPECT_TRUE(NullUi_State().calls.empty());
    // 69000 ms is 6900 ticks, just short of the 7000 limit; the next step reaches 7100.
    Tick(69000);
    EXPECT_EQ(av_CC_CountInUse(), 1);
    Tick(2000);
    EXPECT_EQ(av_CC_CountInUse(), 0);
    EXPECT_EQ(av_CP_CountInUse(), 0);
    // Recording began after the first ring, so the cancelled notice is the sole entry.
    EXPECT_EQ(NullUi_State().calls, std::vector<std::string>{"cancel"});
}

// A refused caller's record keeps its 30 seconds whatever the caller sends next: its Refuse, Error
// or Close ends nothing, and its Opens meanwhile are answered with Refuse and make no new call.
TEST_F(Connection, ARefusedCallStaysRefusedForItsTimeWhateverTheCallerSends) {
    av_UI_Dir_AccessMode = 2;  // Do Not Disturb: every caller is refused busy
    for (uint16_t type : {av_CC_kRefuse, av_CC_kError, av_CC_kClose}) {
        SCOPED_TRACE(type);
        // The previous round's record has expired by now, so this Open makes a fresh call for the
        // next message type.
        Receive(Message(av_CC_kOpen, peer_, Option(2, 0, UserBlock("Caller", 0))));
        CC* cc = av_CC_Find(peer_, plat_Net_HostToNet16(av_RFP_kStreamId));
        ASSERT_NE(cc, nullptr);
        ASSERT_EQ(cc->CC_State, av_CC_kRefused);
        for (int i = 0; i < 3; i++) {
            Receive(Message(type, peer_));
            EXPECT_EQ(cc->CC_State, av_CC_kRefused);
            Receive(Message(av_CC_kOpen, peer_, Option(2, 0, UserBlock("Caller", 0))));
        }
        // Three more Opens have arrived, and the original record is still the only one.
        EXPECT_EQ(av_CC_CountInUse(), 1);
        Tick(29000);
        EXPECT_EQ(cc->CC_State, av_CC_kRefused);
        Tick(2000);
        EXPECT_EQ(av_CC_CountInUse(), 0);
    }
    // The mode is a global that the fixture does not reset, so it is put back for later tests.
    av_UI_Dir_AccessMode = 1;
}

// Without keep-alives a connected call closes after 19500 ticks, telling the peer why.
// Keep-alives renew a connected call and their absence ends it, also where the deadlines cross
// the wrap of the tick (signed and unsigned).
TEST_F(Connection, KeepAliveTimeout) {
    // In the two later rounds the wrap lies 20000 ticks after the start. The keep-alive at 19000
    // moves the deadline to 38500, beyond the wrap. The call must live at 38000 and be closing at
    // 38600; a plain comparison of tick values would get this wrong.
    for (uint64_t startTick : {100000ull, 0x7FFFFFFFull - 20000, 0xFFFFFFFFull - 20000}) {
        SCOPED_TRACE(startTick);
        clock_.Set(startTick * 10);
        CC* cc = Call(av_CC_kSentAccept);
        av_UI_Video_Open(cc->CC_Participant);
        Receive(Message(av_CC_kAcceptAck, peer_));
        ASSERT_EQ(cc->CC_State, av_CC_kConnected);
        Tick(190000);
        Receive(Message(av_CC_kKeepAlive, peer_));
        Tick(190000);
        EXPECT_EQ(cc->CC_State, av_CC_kConnected);
        Tick(6000);
        EXPECT_EQ(cc->CC_State, av_CC_kClosing);
        EXPECT_EQ(cc->CC_Participant->cP_Status, av_CC_kReasonTimedOut);
        EXPECT_EQ(cc->CC_ReasonKind, 2);
        EXPECT_STREQ(cc->CC_ReasonText, "Remote Time-Out");
        // Frees the peer's record so the next start time begins with a new one.
        av_CC_Free(cc);
    }
}

}  // namespace
