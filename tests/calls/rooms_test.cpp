#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "calls/bookmarks.h"
#include "calls/bookmarks_internal.h"
#include "calls/connection.h"
#include "calls/directory_browser.h"
#include "calls/directory_client.h"
#include "calls/participants.h"
#include "calls/rooms.h"
#include "platform/host.h"
#include "tests/null_ui/null_ui.h"
#include "tests/support/config_home.h"
#include "tests/support/harness.h"
#include "transport/datagram.h"
#include "transport/port.h"
#include "calls/bridge.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

Bytes Option(uint8_t tag, const Bytes& data) {
    Bytes o = {tag, 0, 0, 0};
    Put16(o, 2, static_cast<uint16_t>(data.size()));
    o.insert(o.end(), data.begin(), data.end());
    return o;
}

// An Open from sender whose user block names the room id; with an introducer when intro is set,
// with a user ID ending in idByte when that is not 0.
Bytes Open(uint32_t sender, int32_t roomId, uint32_t intro = 0, uint16_t introPort = 0, uint8_t idByte = 0) {
    Bytes user(48, 0);
    std::memcpy(user.data(), "Caller", 6);
    if (idByte) user[20] = 0x10, user[27] = idByte;
    std::memcpy(&user[28], &sender, 4);
    std::memcpy(&user[36], &roomId, 4);
    Bytes opts = Option(2, user);
    if (intro) {
        Bytes i(8, 0);
        std::memcpy(&i[0], &intro, 4);
        std::memcpy(&i[4], &introPort, 2);
        i[6] = 1;
        Bytes o = Option(4, i);
        opts.insert(opts.end(), o.begin(), o.end());
    }
    Bytes m(20, 0);
    const size_t size = 20 + opts.size();
    Put16(m, 0, static_cast<uint16_t>((10 << 9) | (size / 4)));
    Put16(m, 2, 5001);
    std::memcpy(&m[4], &sender, 4);
    Put16(m, 8, 1);
    Put16(m, 10, static_cast<uint16_t>(size));
    std::memcpy(&m[12], &sender, 4);
    Put16(m, 16, 56768);
    Put16(m, 18, av_CC_kOpen);
    m.insert(m.end(), opts.begin(), opts.end());
    return m;
}

Bytes GroupEntry(int32_t id, uint32_t flags, const char* name) {
    av_DS_GroupEntry g{};
    g.id = id;
    g.flags = flags;
    std::snprintf(g.name, sizeof g.name, "%s", name);
    Bytes b(sizeof g);
    std::memcpy(b.data(), &g, sizeof g);
    return b;
}

// Member records of the given size with the IPv4 address at 4.
Bytes Members(const std::vector<uint32_t>& addrs, size_t size) {
    Bytes b;
    for (uint32_t a : addrs) {
        Bytes e(size, 0);
        std::memcpy(&e[4], &a, 4);
        std::memcpy(&e[size == 36 ? 16 : 28], "Member", 6);
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

Bytes Room(int32_t id, bool password) {
    Bytes r(32, 0);
    std::memcpy(r.data(), &id, 4);
    r[6] = password ? 1 : 0;
    std::memcpy(&r[8], "Lounge", 6);
    return r;
}

class Rooms : public ::testing::Test {
protected:
    void SetUp() override {
        Test_InitLoop();
        NullUi_Reset();
        clock_.Set(1000000);
        av_CP_PoolInitialize();
        av_CC_Initialize();
        av_UI_Room_ResetForTest();
        av_UI_Room_Initialize();
        stream_ = plat_Net_HostToNet16(av_RFP_kStreamId);
    }
    void TearDown() override {
        av_CC_Shutdown();
        av_CP_PoolShutdown();
        av_UI_Room_ResetForTest();
        NullUi_Reset();
    }
    CC* Receive(const Bytes& m, uint32_t from) {
        av_CC_Receive(m.data(), static_cast<int>(m.size()), from, plat_Net_HostToNet16(56768));
        return av_CC_Find(from, stream_);
    }
    // Forgets the calls that joining placed, so that the members' own calls arrive fresh.
    void ForgetCalls() {
        while (av_CC_Head) av_CC_Free(av_CC_Head);
    }
    bool WindowOpened() {
        for (const std::string& c : NullUi_State().calls)
            if (c.rfind("open", 0) == 0) return true;
        return false;
    }
    TestClock clock_;
    uint16_t stream_ = 0;
    const uint32_t a_ = Test_IP("127.0.0.2");
    const uint32_t b_ = Test_IP("127.0.0.3");
};

// A listed member of the joined conference is let in without a window; a caller that only claims
// the conference's id waits unanswered until the server's list names it, and lapses otherwise.
TEST_F(Rooms, ConferenceMemberIsAcceptedQuietlyOnlyWhenListed) {
    const Bytes group = GroupEntry(42, av_DS_kGroupConference, "Team");
    av_CC_SetGroup(group.data());
    const Bytes members = Members({a_}, 48);
    av_CC_OnGroupMembers(42, members.data(), 1);
    EXPECT_EQ(av_UI_Room_GetCount(), 0);
    ASSERT_NE(av_CC_Find(a_, stream_), nullptr) << "joining calls every member";
    ForgetCalls();

    NullUi_State().record = true;
    CC* member = Receive(Open(a_, 42), a_);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->CC_State, av_CC_kSentAccept);
    EXPECT_FALSE(WindowOpened());
    EXPECT_EQ(member->CC_Participant->cP_Notice, nullptr);

    const uint32_t c = Test_IP("127.0.0.4");
    CC* late = Receive(Open(b_, 42), b_);
    CC* forger = Receive(Open(c, 42), c);
    ASSERT_NE(late, nullptr);
    ASSERT_NE(forger, nullptr);
    for (CC* cc : {late, forger}) {
        EXPECT_EQ(cc->CC_State, av_CC_kIncoming);
        EXPECT_EQ(cc->CC_Participant->cP_Notice, nullptr) << "nobody is asked about a claim";
    }
    // A caller outside the conference waits at its notice, without a window; membership counted
    // again (a member connected) leaves its call alone.
    const uint32_t d = Test_IP("127.0.0.5");
    CC* outsider = Receive(Open(d, 0), d);
    ASSERT_NE(outsider, nullptr);
    ASSERT_NE(outsider->CC_Participant->cP_Notice, nullptr);
    av_UI_Room_MarkChanged();
    av_UI_Room_Tick();
    EXPECT_EQ(outsider->CC_State, av_CC_kIncoming);
    EXPECT_NE(outsider->CC_Participant, nullptr);
    // The server lists the members again: the one that joined late is let in, the forger is not.
    const Bytes again = Members({a_, b_}, 48);
    av_CC_OnGroupMembers(42, again.data(), 2);
    EXPECT_EQ(late->CC_State, av_CC_kSentAccept);
    EXPECT_EQ(forger->CC_State, av_CC_kIncoming);
    EXPECT_FALSE(WindowOpened());
}

// Membership follows the connected members; leaving the conference closes their calls.
TEST_F(Rooms, LeavingTheConferenceClosesMemberCalls) {
    const Bytes group = GroupEntry(42, av_DS_kGroupConference, "Team");
    av_CC_SetGroup(group.data());
    const Bytes members = Members({a_}, 48);
    av_CC_OnGroupMembers(42, members.data(), 1);
    ForgetCalls();
    CC* member = Receive(Open(a_, 42), a_);
    ASSERT_EQ(member->CC_State, av_CC_kSentAccept);
    member->CC_State = av_CC_kConnected;
    EXPECT_TRUE(av_CC_IsRoomMember(member));
    av_UI_Room_MarkChanged();
    av_UI_Room_Tick();
    EXPECT_EQ(av_UI_Room_GetCount(), 1);
    EXPECT_STREQ(av_UI_Room_StatusText(), "Team");
    EXPECT_EQ(av_UI_Room_ListedCount(), 1);
    EXPECT_EQ(member->CC_Participant->cP_RoomMember, 1);
    EXPECT_EQ(av_UI_Room_IsSelectedMember(member->CC_Participant), 1);

    // Opening the member's row shows its window and video; opening it again only closes the window.
    cP* p = member->CC_Participant;
    av_UI_Room_OpenMember(p);
    EXPECT_EQ(p->cP_WindowOpen, 1);
    EXPECT_EQ(p->cP_VideoShown, 1);
    av_UI_Room_OpenMember(p);
    EXPECT_EQ(p->cP_WindowOpen, 0);
    EXPECT_EQ(member->CC_State, av_CC_kConnected) << "the call stays";

    NullUi_State().record = true;
    EXPECT_EQ(av_CC_LeaveGroup(group.data()), 0);
    EXPECT_FALSE(av_CC_IsActive(member) && member->CC_State == av_CC_kConnected);
    EXPECT_EQ(av_UI_Room_GetCount(), -1);
    EXPECT_STREQ(av_UI_Room_StatusText(), "Not in a room");
    // The guest list follows: its rows laid out again, its status and count shown.
    const std::vector<std::string>& calls = NullUi_State().calls;
    for (const char* c : {"Guests_Layout", "Guests_SetStatus Not in a room", "Guests_RefreshAll"})
        EXPECT_NE(std::find(calls.begin(), calls.end(), c), calls.end()) << c;
    EXPECT_EQ(av_CC_LeaveGroup(group.data()), -1) << "no group is left twice";
}

// An introduction is believed only from a connected peer that shares connections; any other
// introducer changes nothing.
TEST_F(Rooms, IntroductionNeedsAConnectedSharingPeer) {
    const uint32_t c = Test_IP("127.0.0.4");
    const uint16_t port = plat_Net_HostToNet16(56768);
    CC* forged = Receive(Open(a_, 0, b_, port), a_);
    ASSERT_NE(forged, nullptr);
    EXPECT_EQ(forged->CC_State, av_CC_kIncoming) << "no call with the introducer: the user is asked";
    EXPECT_NE(forged->CC_Participant->cP_Notice, nullptr);

    CC* introducer = av_CC_New(b_, stream_);
    cP* p = av_CP_New();
    introducer->CC_Participant = p;
    p->cP_CC = introducer;
    introducer->CC_ReplyAddr = introducer->CC_PeerAddr = b_;
    introducer->CC_ReplyPort = port;
    introducer->CC_Share = 1;
    introducer->CC_State = av_CC_kConnected;
    CC* introduced = Receive(Open(c, 0, b_, port), c);
    ASSERT_NE(introduced, nullptr);
    EXPECT_EQ(introduced->CC_State, av_CC_kSentAccept);

    introducer->CC_Share = 0;
    CC* unshared = Receive(Open(Test_IP("127.0.0.5"), 0, b_, port), Test_IP("127.0.0.5"));
    EXPECT_EQ(unshared->CC_State, av_CC_kIncoming) << "an introducer that does not share falls through";
}

// The access mode decides for a caller without a bookmark.
TEST_F(Rooms, AccessModeDecidesWithoutABookmark) {
    struct Case {
        uint16_t mode;
        int16_t state;
        bool asked;
    } cases[] = {{0, av_CC_kSentAccept, false}, {1, av_CC_kIncoming, true}, {2, av_CC_kRefused, false}};
    const uint16_t saved = av_UI_Dir_AccessMode;
    for (const Case& k : cases) {
        av_UI_Dir_AccessMode = k.mode;
        CC* cc = Receive(Open(a_, 0), a_);
        ASSERT_NE(cc, nullptr);
        EXPECT_EQ(cc->CC_State, k.state) << "mode " << k.mode;
        EXPECT_EQ(cc->CC_Participant && cc->CC_Participant->cP_Notice != nullptr, k.asked) << "mode " << k.mode;
        ForgetCalls();
    }
    av_UI_Dir_AccessMode = saved;
}

// A bookmark's screening as in force decides, not as chosen in the editor: the directory window's
// cycle changes only what is in force, and the caller is answered by that.
TEST_F(Rooms, DecisionReadsTheScreeningInForce) {
    TestDataHome data;
    av_Bookmark_Initialize();
    av_Bookmark_Node known{};
    known.kind = av_Bookmark_kBookmark;
    known.flags = av_Bookmark_kFlagEntry;
    std::strcpy(known.name, "Known");
    known.ip = a_;
    for (uint8_t m = 0; m < 3; m++) known.chosen[m] = known.inForce[m] = m;
    av_Bookmark_Record record;
    av_Bookmark_PackRecord(&known, &record);
    av_Bookmark_Node* bm = av_Bookmark_Create(av_Bookmark_Folder(av_Bookmark_kSaved), &record);
    ASSERT_NE(bm, nullptr);
    const uint16_t saved = av_UI_Dir_AccessMode;
    av_UI_Dir_AccessMode = 1;
    const struct {
        int cycles;  // of the action in force for Caller ID, which is chosen as "ask"
        int16_t state;
        bool asked;
    } cases[] = {{0, av_CC_kIncoming, true}, {1, av_CC_kRefused, false}, {2, av_CC_kSentAccept, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.cycles);
        std::memcpy(bm->inForce, bm->chosen, 3);
        for (int i = 0; i < k.cycles; i++) av_Bookmark_CycleScreening(bm);
        ASSERT_EQ(bm->chosen[1], av_Bookmark_kAsk);
        CC* cc = Receive(Open(a_, 0), a_);
        ASSERT_NE(cc, nullptr);
        EXPECT_EQ(cc->CC_Bookmark, bm);
        EXPECT_EQ(cc->CC_State, k.state);
        EXPECT_EQ(cc->CC_Participant && cc->CC_Participant->cP_Notice != nullptr, k.asked);
        ForgetCalls();
    }
    av_UI_Dir_AccessMode = saved;
    av_Bookmark_Shutdown();
}

// A party the user blacklisted while it was known only by its address (a call made to an address
// learns no ID for the bookmark) stays refused whatever user ID it sends later, and its call is
// filed under that same entry. A party blacklisted by its ID is that ID only: someone else calling
// from its address is asked as any caller.
TEST_F(Rooms, BlacklistingHoldsForTheAddressOfAPartyKnownWithoutAnId) {
    TestDataHome data;
    av_Bookmark_Initialize();
    const struct {
        const char* name;
        uint8_t blacklistedId;  // the ID the bookmark holds, 0 none
        uint8_t callerId;       // the ID the next call sends, 0 none
        int16_t state;
    } cases[] = {
        {"Known by address, sends an ID", 0, 7, av_CC_kRefused},
        {"Known by address, sends none", 0, 0, av_CC_kRefused},
        {"Known by ID, another ID calls", 9, 7, av_CC_kIncoming},
    };
    uint8_t host = 10;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const uint32_t addr = Test_IP(("127.0.1." + std::to_string(host++)).c_str());
        CC* call = av_CC_New(addr, stream_);
        ASSERT_NE(call, nullptr);
        std::snprintf(call->CC_PeerName, sizeof call->CC_PeerName, "%.20s", k.name);
        if (k.blacklistedId) call->CC_UserId[0] = 0x10, call->CC_UserId[7] = k.blacklistedId;
        ASSERT_TRUE(av_Bookmark_SaveOrBlacklist(call, 1));
        av_Bookmark_Node* bm = call->CC_Bookmark;
        ASSERT_EQ(av_Bookmark_FolderKind(bm), av_Bookmark_kBlacklist);
        ForgetCalls();  // the old record is gone when the party calls again

        CC* cc = Receive(Open(addr, 0, 0, 0, k.callerId), addr);
        ASSERT_NE(cc, nullptr);
        EXPECT_EQ(cc->CC_State, k.state);
        if (k.state == av_CC_kRefused) {
            EXPECT_EQ(cc->CC_Bookmark, bm) << "no second entry for the same party";
            EXPECT_EQ(av_Bookmark_FolderKind(bm), av_Bookmark_kBlacklist);
        } else {
            EXPECT_NE(cc->CC_Participant->cP_Notice, nullptr);
        }
        ForgetCalls();
    }
    av_Bookmark_Shutdown();
}

// Entering a room that needs a password asks for it without waiting for the answer; a second
// enter while the dialog is open does nothing; cancelling sends nothing.
TEST_F(Rooms, LockedRoomAsksForItsPasswordAndCancelSendsNothing) {
    NullUi& ui = NullUi_State();
    const Bytes room = Room(7, true);
    av_CC_EnterRoom(room.data());
    EXPECT_EQ(ui.passwordAsks, 1);
    av_CC_EnterRoom(room.data());
    EXPECT_EQ(ui.passwordAsks, 1) << "one dialog at a time";
    // The cancelled dialog has answered once a new enter asks again.
    EXPECT_TRUE(Test_RunUntil([&] {
        av_CC_EnterRoom(room.data());
        return ui.passwordAsks == 2;
    }));
    EXPECT_EQ(av_CC_RoomRequestStatus(), 0) << "cancelled: nothing sent";

    ui.passwords = {"wrong"};
    EXPECT_TRUE(Test_RunUntil([] { return av_CC_RoomRequestStatus() == av_DS_kNotSent; }))
        << "not registered here: the request was tried with the password given";
}

// The server's member list enters the room: every member but oneself is called and the room
// counts the list plus oneself; leaving clears it.
TEST_F(Rooms, RoomMemberListEntersAndLeavingClears) {
    const Bytes room = Room(7, false);
    av_CC_SetRoom(room.data());
    EXPECT_FALSE(av_CC_GetRoom(nullptr)) << "not entered before the member list";
    const Bytes members = Members({a_, av_Net_LocalIP, b_}, 36);
    av_CC_OnRoomMembers(members.data(), 3, nullptr);
    uint8_t copy[32];
    ASSERT_TRUE(av_CC_GetRoom(copy));
    EXPECT_EQ(copy[4], 4);
    EXPECT_EQ(av_CC_GetGroupId(), 7);
    EXPECT_NE(av_CC_Find(a_, stream_), nullptr);
    EXPECT_NE(av_CC_Find(b_, stream_), nullptr);
    EXPECT_EQ(av_CC_CountInUse(), 2);
    av_CC_CloseRoomCalls(room.data(), 0, 0);
    EXPECT_FALSE(av_CC_GetRoom(nullptr));
    EXPECT_EQ(av_CC_GetGroupId(), 0);
}

}  // namespace
