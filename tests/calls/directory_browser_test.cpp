// The directory browser in one process, its directory client talking to a plain socket that
// stands for the server: modes by the server's version, the entry a group listing names, bookmark
// folders without a server, the dialog field checks, and replies that come too late.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "calls/bookmarks.h"
#include "calls/connection.h"
#include "calls/directory_browser_internal.h"
#include "calls/directory_internal.h"
#include "calls/participants.h"
#include "platform/host.h"
#include "platform/log_sink.h"
#include "tests/null_ui/null_ui.h"
#include "tests/support/config_home.h"
#include "tests/support/directory_fixture.h"
#include "tests/support/harness.h"
#include "tests/support/transport_fixture.h"
#include "transport/bytes.h"
#include "transport/timestamp.h"
#include "calls/settings.h"

namespace {

using Bytes = std::vector<uint8_t>;

class DirectoryBrowser : public Test_DirectoryFixture {
protected:
    void SetUp() override {
        StartCore(7000000);
        av_Bookmark_Initialize();
        const uint8_t uid[8] = {0x54, 0x53, 0, 0, 0, 0, 0, 9};
        av_Pref_UserID_Set(uid);
        av_DS_Initialize("127.0.0.1");
        av_UI_Dir_Initialize();
        Test_Log().clear();
        plat_LogSink_Set(Test_CaptureLog);
    }
    void TearDown() override {
        plat_LogSink_Set(nullptr);
        av_UI_Dir_Shutdown();
        av_DS_Shutdown();
        av_Bookmark_Shutdown();
        StopCore();
    }

    // The client registered (a new session) at a server of that version, as the browser's tick sees it.
    void Registered(int16_t version) {
        av_DS.state->state = av_DS_kRegistered;
        av_DS.state->serverVersion = version;
        av_DS.registrations++;
        av_UI_Dir_Tick();
    }
    void Lost() {
        av_DS.state->state = av_DS_kIdle;
        av_UI_Dir_Tick();
    }

    // The last request the client sent (earlier ones are read and dropped).
    Bytes LastSent() {
        uint8_t buf[2048];
        Bytes last;
        ssize_t n;
        while ((n = recv(server_, buf, sizeof buf, MSG_DONTWAIT)) > 0) last.assign(buf, buf + n);
        return last;
    }
    // Answers a request with its type, sequence and subtype, then lets the browser take it.
    void Answer(const Bytes& request, const Bytes& data) {
        ASSERT_GE(request.size(), 3u) << "no request sent";
        Bytes r = {static_cast<uint8_t>(0x10 | request[0]), request[1], request[2], 0};
        r.insert(r.end(), data.begin(), data.end());
        Deliver(r);
    }

    // Answers a request with the server's error code.
    void AnswerError(const Bytes& request, int8_t code) {
        ASSERT_GE(request.size(), 3u) << "no request sent";
        Deliver({static_cast<uint8_t>(0x30 | request[0]), request[1], request[2], static_cast<uint8_t>(code)});
    }
    // Hands a reply to the client as if the server had sent it, and lets the browser see it.
    void Deliver(const Bytes& r) {
        av_Net_Datagram d;
        ASSERT_LE(r.size(), sizeof d.area);
        std::memcpy(d.area, r.data(), r.size());
        d.data = d.area;
        d.length = static_cast<int32_t>(r.size());
        d.srcIP = lo_;
        d.srcPort = serverPort_;
        av_DS_OnReceive(&d);
        av_DS_ProcessReplies();
        av_UI_Dir_Tick();
    }
    // The server stays silent: the request is sent again until it gives up.
    void Silent() {
        for (int i = 0; i < 100 && av_UI_Dir_RunningKind() != 0; i++) {
            clock_.Advance(1000);
            av_DS_CheckRetries();
            av_UI_Dir_Tick();
        }
    }
    // The password dialogs open now are answered from the loop.
    static void AnswerDialogs() {
        Test_RunUntil([] { return NullUi_State().asked.empty(); });
    }

    static av_UI_Dir_View View() {
        av_UI_Dir_View v{};
        av_UI_Dir_GetView(&v);
        return v;
    }
    static std::string Name(int index) {
        av_UI_Dir_Row r{};
        return av_UI_Dir_GetRow(index, &r) ? r.name : "?";
    }
    // Saves 'count' directory users, "Friend0" onwards.
    static void AddFriends(int count) {
        for (int i = 0; i < count; i++) {
            const uint8_t uid[8] = {0x10, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(i + 1)};
            av_Bookmark_AddDirectoryUser(uid, ("Friend" + std::to_string(i)).c_str(), "");
        }
    }
    // Selects and opens the listed folder of that name; answers its row, -1 when it is not listed.
    static int OpenFolder(const std::string& name) {
        for (int i = 0; i < View().count; i++)
            if (Name(i) == name) {
                av_UI_Dir_OnSelect(i);
                av_UI_Dir_OnActivate(i);
                return i;
            }
        return -1;
    }

    TestConfigHome config_;
    TestDataHome data_;
};

// A name listing reply (kind 1) of users named PREFIX0, PREFIX1, ...
Bytes Users(int n, const char* prefix, uint8_t flags = 0) {
    Bytes b = {1, flags, 0, 0};
    for (int i = 0; i < n; i++) {
        Bytes r(28, 0);
        r[7] = static_cast<uint8_t>(i + 1);
        const std::string name = prefix + std::to_string(i);
        std::memcpy(&r[8], name.data(), name.size());
        b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}

// A group listing reply (kind 3) of the named groups with their flags, ids 101, 102, ...
Bytes Groups(const std::vector<std::pair<std::string, uint32_t>>& groups) {
    Bytes b = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    int id = 101;
    for (const auto& [name, flags] : groups) {
        Bytes g(52, 0);
        g[3] = static_cast<uint8_t>(id++);
        av_Put32(&g[4], flags);
        std::memcpy(&g[12], name.data(), name.size());
        b.insert(b.end(), g.begin(), g.end());
    }
    return b;
}

// A conference listing reply (kind 2) of open rooms with ids 1, 2, ...
Bytes Rooms(const std::vector<std::string>& names) {
    Bytes b = {2, 0, 0, 0};
    int id = 1;
    for (const std::string& name : names) {
        Bytes r(32, 0);
        r[3] = static_cast<uint8_t>(id++);
        r[4] = 1;
        r[5] = 8;
        std::memcpy(&r[8], name.data(), name.size());
        b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}

bool Carries(const Bytes& packet, const std::string& text) {
    return std::search(packet.begin(), packet.end(), text.begin(), text.end()) != packet.end();
}

TEST_F(DirectoryBrowser, TheModesOfferedFollowTheServersVersionAndWaitForTheRunningRequest) {
    // Version 0: White Pages in place of Groups; a new session of version 1 turns Rooms into Groups.
    Registered(0);
    EXPECT_EQ(av_UI_Dir_GetMode(), av_Dir_kModeWhitePages);
    const struct {
        int asked, version, mode;
    } cases[] = {
        {av_Dir_kModeGroups, 0, av_Dir_kModeWhitePages}, {av_Dir_kModeRooms, 0, av_Dir_kModeRooms},
        {av_Dir_kModeBookmarks, 0, av_Dir_kModeBookmarks}, {av_Dir_kModeWhitePages, 1, av_Dir_kModeGroups},
        {av_Dir_kModeRooms, 1, av_Dir_kModeGroups},        {av_Dir_kModeBookmarks, 1, av_Dir_kModeBookmarks},
    };
    for (const auto& c : cases) {
        av_DS.state->serverVersion = static_cast<int16_t>(c.version);
        av_Dir.kind = 0;
        av_UI_Dir_SetMode(c.asked);
        EXPECT_EQ(av_UI_Dir_GetMode(), c.mode) << c.asked << " at version " << c.version;
    }
    av_DS.state->serverVersion = 0;
    av_Dir.kind = 0;
    av_UI_Dir_SetMode(av_Dir_kModeRooms);
    av_UI_Dir_Tick();
    ASSERT_EQ(av_UI_Dir_RunningKind(), 1);  // the rooms are being fetched
    av_UI_Dir_SetMode(av_Dir_kModeWhitePages);
    EXPECT_EQ(av_UI_Dir_GetMode(), av_Dir_kModeRooms);
    Registered(1);
    EXPECT_EQ(av_UI_Dir_GetMode(), av_Dir_kModeGroups);
    EXPECT_STREQ(View().path, "Groups");
}

TEST_F(DirectoryBrowser, AGroupListingSelectsTheEntryTheServerNamesAndOpensIt) {
    Registered(1);
    ASSERT_EQ(av_UI_Dir_RunningKind(), 9);
    Answer(LastSent(), {0, 0, 0, 0, 0, 0, 0x5E, 0xED, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    // The groups under the root again, the server naming the 21st of 26 (as many as a datagram holds).
    ASSERT_TRUE(av_Dir_Start(9, 3));
    Bytes reply = {3, 1, 0, 0, 0, 0, 0x5E, 0xED, 0, 0, 0, 0, 0, 0, 0, 21};
    for (int i = 1; i <= 26; i++) {
        Bytes g(52, 0);
        g[3] = static_cast<uint8_t>(i);
        g[7] = av_DS_kGroupHasMembers | av_DS_kGroupListed;
        const std::string name = "G" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        std::memcpy(&g[12], name.data(), name.size());
        reply.insert(reply.end(), g.begin(), g.end());
    }
    Answer(LastSent(), reply);
    // Listed without joining: it is opened at once, its members fetched in a listing of its own.
    EXPECT_EQ(av_UI_Dir_RunningKind(), 10);
    EXPECT_STREQ(View().path, "Groups.G21");
    Answer(LastSent(), {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 21});
    av_Dir_Back();
    const av_UI_Dir_View v = View();
    EXPECT_EQ(v.count, 26);
    EXPECT_EQ(v.selection, 20);
    EXPECT_EQ(v.firstRow, 15);  // moved so that the selected row shows
    EXPECT_EQ(Name(20), "G21");
    EXPECT_EQ(av_UI_Dir_FindGroup(static_cast<int32_t>(plat_Net_HostToNet32(21))), 20);
}

TEST_F(DirectoryBrowser, BookmarkFoldersPageGoBackAndListAgainWithoutAServer) {
    Lost();
    AddFriends(10);
    av_UI_Dir_SetMode(av_Dir_kModeBookmarks);
    av_UI_Dir_Command(av_UI_Dir_kRefresh);
    const int saved = OpenFolder("Saved");
    ASSERT_GE(saved, 0);
    EXPECT_STREQ(View().path, "Bookmarks.Saved");
    ASSERT_EQ(View().count, 10);
    EXPECT_EQ(View().kind, av_Dir_kFolder);

    // Ten entries, six rows: down shows the last six, up the first six.
    av_UI_Dir_Command(av_UI_Dir_kPageDown);
    EXPECT_EQ(View().firstRow, 4);
    av_UI_Dir_Command(av_UI_Dir_kPageUp);
    EXPECT_EQ(View().firstRow, 0);

    // The screening icon steps the action of the current access mode (Caller ID: ask, busy, accept).
    av_UI_Dir_Row row{};
    ASSERT_TRUE(av_UI_Dir_GetRow(0, &row));
    const int before = row.screening;
    EXPECT_TRUE(av_UI_Dir_OnBookmarkRow(0));
    ASSERT_TRUE(av_UI_Dir_GetRow(0, &row));
    EXPECT_EQ(row.screening, (before + 1) % 3);

    // Seven entries removed while scrolled down: the rest fits on one page and shows from row 0.
    av_UI_Dir_Command(av_UI_Dir_kPageDown);
    for (int i = 0; i < 7; i++) {
        av_UI_Dir_OnSelect(View().count - 1);
        av_UI_Dir_Command(av_UI_Dir_kCreateDelete);
    }
    EXPECT_EQ(View().count, 3);
    EXPECT_EQ(View().firstRow, 0);

    // Back: the folder left is the selection of the root.
    av_UI_Dir_Command(av_UI_Dir_kBack);
    EXPECT_STREQ(View().path, "Bookmarks");
    EXPECT_EQ(View().selection, saved);
    EXPECT_EQ(NullUi_State().dir.buttons[3], 0);  // nothing below the root
}

TEST_F(DirectoryBrowser, TheCreateDialogFieldsAreCutCleanedAndClamped) {
    const struct {
        const char* text;
        int (*check)(char*);
        int result;
        const char* after;
    } texts[] = {
        {"", av_UI_Dir_CheckRoomTitle, 2, ""},
        {"Lounge", av_UI_Dir_CheckRoomTitle, 0, "Lounge"},
        {"a.b/c", av_UI_Dir_CheckRoomTitle, 1, "a_b_c"},
        {"seventeen letters", av_UI_Dir_CheckRoomTitle, 1, "seventeen letter"},
        {"twenty-five characters ok", av_UI_Dir_CheckField24, 1, "twenty-five characters o"},
        {"twenty-one characters", av_UI_Dir_CheckField20, 1, "twenty-one character"},
        {"short", av_UI_Dir_CheckField20, 0, "short"},
    };
    for (const auto& t : texts) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s", t.text);
        EXPECT_EQ(t.check(buffer), t.result) << t.text;
        EXPECT_STREQ(buffer, t.after);
    }
    const struct {
        int value;
        bool room;
        int result, after;
    } limits[] = {{17, true, 1, 16}, {16, true, 0, 16}, {300, false, 1, 255}, {-1, false, 1, 0}, {40, false, 0, 40}};
    for (const auto& l : limits) {
        int v = l.value;
        EXPECT_EQ(av_UI_Dir_ClampLimit(&v, l.room), l.result) << l.value;
        EXPECT_EQ(v, l.after);
    }
}

TEST_F(DirectoryBrowser, AReplyToARequestOfAListingThatWentAwayChangesNothing) {
    Registered(0);
    ASSERT_EQ(av_UI_Dir_RunningKind(), 3);
    const Bytes old = LastSent();
    // The server is lost and found again: the old listing and its request are gone.
    Lost();
    EXPECT_EQ(av_UI_Dir_RunningKind(), 0);
    Registered(0);
    ASSERT_EQ(av_UI_Dir_RunningKind(), 3);
    const Bytes fresh = LastSent();
    ASSERT_NE(old[1], fresh[1]);
    Answer(old, Users(5, "Old"));
    EXPECT_EQ(Test_LogCount("No request for reply type"), 1);
    EXPECT_EQ(av_UI_Dir_RunningKind(), 3);
    EXPECT_EQ(View().count, 0);
    Answer(fresh, Users(3, "New", 1));
    EXPECT_EQ(av_UI_Dir_RunningKind(), 0);
    EXPECT_EQ(View().count, 3);
    EXPECT_EQ(Name(0), "New0");
    EXPECT_EQ(NullUi_State().dir.buttons[1], 1);  // more after these
}

TEST_F(DirectoryBrowser, APasswordQuestionReplacedByAnotherIsCancelledAloneAndTheNewOneAnswered) {
    Registered(1);
    Answer(LastSent(), Groups({{"Lobby", 0}}));
    av_UI_Dir_OnSelect(0);
    av_UI_Dir_OnActivate(0);
    ASSERT_EQ(av_UI_Dir_RunningKind(), 9);
    Answer(LastSent(), Groups({{"Vault", av_DS_kGroupPassword}}));
    ASSERT_STREQ(View().path, "Groups.Lobby");

    // While the listing is fetched again, the locked heading is opened: "Enter Password" waits.
    av_UI_Dir_OnSelect(0);
    av_UI_Dir_Command(av_UI_Dir_kRefresh);
    ASSERT_EQ(av_UI_Dir_RunningKind(), 9);
    av_UI_Dir_OnActivate(0);
    ASSERT_EQ(NullUi_State().passwordAsks, 1);
    // The fetch is refused for its password: "Incorrect Password!" replaces the open question,
    // whose cancel leaves the listing where it is.
    AnswerError(LastSent(), -21);
    EXPECT_EQ(NullUi_State().passwordAsks, 2);
    EXPECT_STREQ(View().path, "Groups.Lobby");
    // The answer to the new question fetches the listing again with that password.
    NullUi_State().passwords = {"sesame"};
    AnswerDialogs();
    EXPECT_STREQ(View().path, "Groups.Lobby");
    ASSERT_EQ(av_UI_Dir_RunningKind(), 9);
    EXPECT_TRUE(Carries(LastSent(), "sesame"));
}

TEST_F(DirectoryBrowser, AConferenceCreatedFromARoomsMembersKeepsThatListingAndIsFoundOnGoingBack) {
    Registered(0);
    Answer(LastSent(), Users(1, "U"));
    av_UI_Dir_SetMode(av_Dir_kModeRooms);
    av_UI_Dir_Tick();
    ASSERT_EQ(av_UI_Dir_RunningKind(), 1);
    Answer(LastSent(), Rooms({"Den"}));
    av_UI_Dir_OnSelect(0);
    av_UI_Dir_OnSelect(0);  // the selected room's row again opens it
    ASSERT_EQ(av_UI_Dir_RunningKind(), 2);
    Bytes members = {0, 0, 0, 0};
    const Bytes one = Users(1, "M");
    members.insert(members.end(), one.begin() + 4, one.end());
    Answer(LastSent(), members);
    ASSERT_STREQ(View().path, "Den");
    ASSERT_EQ(View().kind, av_Dir_kUsers);

    av_UI_Dir_CreateRoom("Mine", "", 8);
    ASSERT_EQ(av_UI_Dir_RunningKind(), 7);
    Answer(LastSent(), {0, 0, 0, 0});
    // The room's members are fetched again, as members.
    EXPECT_EQ(av_UI_Dir_RunningKind(), 2);
    Answer(LastSent(), members);
    EXPECT_EQ(View().kind, av_Dir_kUsers);
    EXPECT_EQ(View().count, 1);
    EXPECT_STREQ(View().path, "Den");

    // Back: the rooms are listed again, the new conference among them and known as the own one.
    av_UI_Dir_Command(av_UI_Dir_kBack);
    ASSERT_EQ(av_UI_Dir_RunningKind(), 1);
    const Bytes fetch = LastSent();
    EXPECT_TRUE(Carries(fetch, "c><Mine"));
    Answer(fetch, Rooms({"Den", "Mine"}));
    EXPECT_STREQ(View().path, "Rooms");
    EXPECT_EQ(View().count, 2);
    EXPECT_EQ(NullUi_State().dir.buttons[av_UI_Dir_kCreateDelete], 2);  // delete the own conference
}

TEST_F(DirectoryBrowser, OnlineMarksFollowTheUserIdsWhenTheFolderChangesDuringTheQuery) {
    Registered(1);
    Answer(LastSent(), Groups({}));
    AddFriends(3);
    av_UI_Dir_SetMode(av_Dir_kModeBookmarks);
    ASSERT_GE(OpenFolder("Saved"), 0);
    ASSERT_STREQ(View().path, "Bookmarks.Saved");
    ASSERT_EQ(av_UI_Dir_RunningKind(), 15);
    const Bytes query = LastSent();
    // The first bookmark goes back to Autolog while the server is asked.
    av_UI_Dir_OnSelect(0);
    av_UI_Dir_Command(av_UI_Dir_kCreateDelete);
    ASSERT_EQ(View().count, 2);
    // All three are online, in the order asked.
    Bytes reply = {1, 0, 0, 0};
    for (int i = 0; i < 3; i++) {
        Bytes r(28, 0);
        r[0] = 0x10;
        r[7] = static_cast<uint8_t>(i + 1);
        const std::string name = "Online" + std::to_string(i);
        std::memcpy(&r[8], name.data(), name.size());
        reply.insert(reply.end(), r.begin(), r.end());
    }
    Answer(query, reply);
    ASSERT_EQ(av_UI_Dir_RunningKind(), 0);
    for (int i = 0; i < 2; i++) {
        av_UI_Dir_Row row{};
        ASSERT_TRUE(av_UI_Dir_GetRow(i, &row));
        EXPECT_EQ(row.online, 1) << row.name;
    }
}

TEST_F(DirectoryBrowser, AStatusDropInBookmarksShowsTheSelectionCleared) {
    const uint8_t uid[8] = {0x10, 0, 0, 0, 0, 0, 0, 1};
    av_Bookmark_AddDirectoryUser(uid, "Friend", "");
    Lost();
    av_UI_Dir_SetMode(av_Dir_kModeBookmarks);
    Registered(1);
    ASSERT_GE(OpenFolder("Saved"), 0);
    ASSERT_EQ(av_UI_Dir_RunningKind(), 15);
    Answer(LastSent(), {1, 0, 0, 0});  // nobody online
    av_UI_Dir_OnSelect(0);
    ASSERT_EQ(NullUi_State().dir.buttons[av_UI_Dir_kConnect], 1);
    const int drawn = NullUi_State().dir.showRows;
    Lost();
    EXPECT_EQ(View().selection, -1);
    EXPECT_GT(NullUi_State().dir.showRows, drawn);
    for (int b : {av_UI_Dir_kConnect, av_UI_Dir_kCreateDelete, av_UI_Dir_kBookmark})
        EXPECT_EQ(NullUi_State().dir.buttons[b], 0) << "button " << b;
}

TEST_F(DirectoryBrowser, AnUnansweredFetchEndsWithoutLeavingItsListing) {
    Registered(1);
    Answer(LastSent(), Groups({{"Lobby", 0}}));
    av_UI_Dir_OnSelect(0);
    av_UI_Dir_OnActivate(0);
    Answer(LastSent(), Groups({{"Inner", 0}}));
    ASSERT_STREQ(View().path, "Groups.Lobby");
    av_UI_Dir_Command(av_UI_Dir_kRefresh);
    ASSERT_EQ(av_UI_Dir_RunningKind(), 9);
    Silent();
    EXPECT_EQ(av_UI_Dir_RunningKind(), 0);
    EXPECT_STREQ(View().path, "Groups.Lobby");
    EXPECT_EQ(View().count, 1);
    EXPECT_EQ(Name(0), "Inner");
}

TEST_F(DirectoryBrowser, SwitchingModesOftenReusesTheListings) {
    Registered(0);
    Answer(LastSent(), Users(1, "U"));
    for (int i = 0; i < 20; i++) {
        av_UI_Dir_SetMode(i % 2 ? av_Dir_kModeWhitePages : av_Dir_kModeRooms);
        ASSERT_STREQ(View().path, i % 2 ? "White Pages" : "Rooms") << "switch " << i;
    }
}

}  // namespace
