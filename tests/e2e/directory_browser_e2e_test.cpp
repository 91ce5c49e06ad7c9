// The directory browser against the directory server fixture, driven in headless peers as the
// directory window drives it: paging with the neighbouring page fetched from the server, search,
// rooms with passwords, conferences, calls to listed users, a server that goes away and comes back,
// and how a request's end is taken.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

struct Browser {
    std::unique_ptr<PeerProcess> server;
    std::vector<std::unique_ptr<PeerProcess>> peers;

    // A server of that protocol version and peers on 127.0.0.1, .2, ... published under names.
    Browser(int version, const std::vector<std::string>& names) {
        server = std::make_unique<PeerProcess>("127.0.0.9", std::vector<std::string>{}, std::vector<std::string>{},
                                               std::vector<std::string>{}, TESSALY_DIRSERVER_PATH);
        EXPECT_NE(server->WaitReady(), "");
        EXPECT_EQ(server->Command("version " + std::to_string(version)), "ok version");
        for (size_t i = 0; i < names.size(); i++) {
            auto p = std::make_unique<PeerProcess>("127.0.0." + std::to_string(i + 1));
            EXPECT_NE(p->WaitReady(), "");
            EXPECT_EQ(p->Command("ds_name 1 " + names[i]), "ok ds_name");
            peers.push_back(std::move(p));
        }
    }
    PeerProcess& Peer(size_t i) { return *peers[i]; }

    // Registers the peer and waits until its browser shows the first listing of its mode.
    std::string Connect(size_t i) {
        EXPECT_EQ(Peer(i).Command("ds_set_server 127.0.0.9"), "ok ds_set_server");
        Test_WaitField(Peer(i), "ds_status", "status", "3");
        return Idle(i);
    }

    // The browser's listing once no request runs.
    std::string Idle(size_t i, uint32_t ms = 10000) {
        std::string line = Test_WaitField(Peer(i), "dir_show", "running", "0", ms);
        // A fetch asked for by the tick may start right after.
        for (int k = 0; k < 3; k++) {
            Peer(i).Pump(30);
            line = Test_WaitField(Peer(i), "dir_show", "running", "0", ms);
        }
        return line;
    }

    std::string Command(size_t i, const std::string& command) {
        const std::string word = command.substr(0, command.find(' '));
        EXPECT_EQ(Peer(i).Command(command).substr(0, 3 + word.size()), "ok " + word) << command;
        return Idle(i);
    }

    // The query texts the server has been sent so far.
    size_t Texts() { return server->Lines("text ").size(); }
};

// The first name of the page shown, without its marks.
std::string FirstShown(const std::string& show) {
    const std::string page = Test_Field(show, "page");
    std::string name = page.substr(0, page.find('|'));
    while (!name.empty() && (name.back() == 'c' || name.back() == '*' || name.back() == '!')) name.pop_back();
    return name;
}

TEST(DirectoryBrowserE2E, WhitePagesPageSixRowsAtATimeFetchingTheNeighbouringPageAsTheRuleGives) {
    Browser b(0, {"zed"});
    ASSERT_EQ(b.server->Command("add_users 120 User"), "ok add_users");
    ASSERT_EQ(b.server->Command("page 20"), "ok page");
    std::string show = b.Connect(0);
    // A server of version 0 lists White Pages: the first 20 names, more after them.
    EXPECT_EQ(Test_Field(show, "mode"), "4") << show;
    EXPECT_EQ(Test_Field(show, "count"), "20") << show;
    EXPECT_EQ(Test_Field(show, "path"), "White_Pages") << show;
    EXPECT_EQ(FirstShown(show), "User000") << show;
    EXPECT_EQ(Test_Field(show, "buttons").substr(0, 2), "01") << show;

    // Down by a page less one row; at the end of the 20 held, the next page is asked for keyed on
    // the entry before the last row shown, so that it begins with that row. Up by whole pages; at
    // the start, the page before the first row shown, of which the last page is shown.
    struct Step {
        char op;
        const char* first;  // the first row shown after the step
        const char* key;    // the query text sent for it, if any
    };
    const Step steps[] = {
        {'D', "User005", ""},          {'D', "User010", ""},          {'D', "User015", "n>User014"},
        {'D', "User020", ""},          {'D', "User025", ""},          {'D', "User030", "n>User029"},
        {'D', "User035", ""},          {'D', "User040", ""},          {'D', "User045", "n>User044"},
        {'D', "User050", ""},          {'D', "User055", ""},          {'D', "User060", "n>User059"},
        {'D', "User065", ""},          {'D', "User070", ""},          {'D', "User075", "n>User074"},
        {'D', "User080", ""},          {'D', "User085", ""},          {'D', "User090", "n>User089"},
        {'D', "User095", ""},          {'D', "User100", ""},          {'D', "User105", "n>User104"},
        {'D', "User110", ""},          {'D', "User115", ""},          {'D', "User115", ""},
        {'U', "User109", ""},          {'U', "User103", "n<User109"}, {'U', "User097", ""},
        {'U', "User091", ""},          {'U', "User085", "n<User091"}, {'U', "User079", ""},
        {'U', "User073", ""},          {'U', "User067", "n<User073"}, {'U', "User061", ""},
        {'U', "User055", ""},          {'U', "User049", "n<User055"}, {'U', "User043", ""},
        {'U', "User037", ""},          {'U', "User031", "n<User037"}, {'U', "User025", ""},
        {'U', "User019", ""},          {'U', "User013", "n<User019"}, {'U', "User007", ""},
        {'U', "User001", ""},          {'U', "User000", ""},          {'U', "User000", ""},
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
        const Step& s = steps[i];
        const size_t texts = b.Texts();
        show = b.Command(0, s.op == 'D' ? "dir_cmd 1" : "dir_cmd 0");
        EXPECT_EQ(FirstShown(show), s.first) << "step " << i << ": " << show;
        if (*s.key) {
            EXPECT_EQ(b.server->WaitFor(std::string("text ") + s.key), std::string("text ") + s.key) << "step " << i;
        }
        EXPECT_EQ(b.Texts(), texts + (*s.key ? 1 : 0)) << "step " << i;
        if (i == 22) {
            // The last page: nothing waits after it, and page down is off.
            EXPECT_EQ(Test_Field(show, "page"), "User115c|User116c|User117c|User118c|User119c|zedc") << show;
            EXPECT_EQ(Test_Field(show, "buttons").substr(0, 2), "10") << show;
        }
    }
    EXPECT_EQ(Test_Field(show, "buttons").substr(0, 2), "01") << show;
}

TEST(DirectoryBrowserE2E, ASearchSendsTheTextTrimmedAndResetListsFromTheStart) {
    Browser b(0, {"zed"});
    ASSERT_EQ(b.server->Command("add_users 30 User"), "ok add_users");
    b.Connect(0);
    const struct {
        const char* edit;   // the search edit ('_' a space)
        const char* sent;   // the query text the server gets, "" none
        const char* count;  // entries listed after it
        const char* first;
        const char* empty;
    } cases[] = {
        {"__User02__", "User02", "10", "User020", "No_members_match_search"},
        {"nobody", "nobody", "0", "", "No_members_match_search"},
        {"___", "", "0", "", "No_members_match_search"},  // nothing to search for: nothing sent
    };
    for (const auto& c : cases) {
        const size_t texts = b.Texts();
        ASSERT_EQ(b.Peer(0).Command(std::string("dir_search ") + c.edit), "ok dir_search");
        const std::string show = b.Command(0, "dir_cmd 10");
        if (*c.sent) {
            EXPECT_EQ(b.server->WaitFor(std::string("text ") + c.sent), std::string("text ") + c.sent);
        }
        EXPECT_EQ(b.Texts(), texts + (*c.sent ? 1 : 0)) << c.edit;
        EXPECT_EQ(Test_Field(show, "count"), c.count) << show;
        EXPECT_EQ(FirstShown(show), c.first) << show;
        EXPECT_EQ(Test_Field(show, "empty"), c.empty) << show;
    }
    // Reset empties the edit and lists from the first name again.
    const std::string show = b.Command(0, "dir_cmd 9");
    EXPECT_NE(b.server->WaitFor("text n>"), "");
    EXPECT_EQ(Test_Field(show, "count"), "20") << show;
    EXPECT_EQ(FirstShown(show), "User000") << show;
    EXPECT_EQ(Test_Field(show, "empty"), "No_users") << show;
}

TEST(DirectoryBrowserE2E, APasswordRoomIsEnteredThroughTheDialogsAndItsMembersConnect) {
    Browser b(0, {"alice", "bob"});
    const std::string added = b.server->Command("add_room Vault 8 sesame");
    ASSERT_EQ(added.substr(0, 12), "ok add_room ");
    for (size_t i : {0u, 1u}) {
        b.Connect(i);
        const std::string rooms = b.Command(i, "dir_mode 3");
        EXPECT_EQ(Test_Field(rooms, "page"), "VaultL") << rooms;
        EXPECT_EQ(Test_Field(rooms, "path"), "Rooms") << rooms;
    }
    // Bob is in first.
    ASSERT_EQ(b.Peer(1).Command("dir_passwords sesame"), "ok dir_passwords");
    b.Command(1, "dir_select 0");
    std::string show = b.Command(1, "dir_cmd 7");
    show = Test_WaitField(b.Peer(1), "dir_show", "path", "Vault");
    EXPECT_EQ(Test_Field(b.Idle(1), "page"), "bobc") << show;

    // Alice guesses wrong: "Incorrect Password!" with Retry, the dialog again, then she is in.
    ASSERT_EQ(b.Peer(0).Command("dir_passwords guess sesame"), "ok dir_passwords");
    show = b.Command(0, "dir_select 0");
    EXPECT_EQ(Test_Field(show, "buttons")[7], '2') << show;
    b.Command(0, "dir_cmd 7");
    EXPECT_NE(b.Peer(0).WaitFor("event connected 127.0.0.2", 15000), "");
    EXPECT_NE(b.Peer(1).WaitFor("event connected 127.0.0.1", 15000), "");
    show = Test_WaitField(b.Peer(0), "dir_show", "path", "Vault");
    EXPECT_EQ(Test_Field(show, "asks"), "2") << show;
    EXPECT_EQ(Test_Field(show, "buttons")[7], '4') << show;
    show = Test_WaitField(b.Peer(0), "dir_show", "page", "alicec|bob*c");
    EXPECT_EQ(Test_Field(show, "page"), "alicec|bob*c") << show;
    // Bob's enter, Alice's wrong and right ones, and Bob's asking who is in the room when she called.
    EXPECT_EQ(b.server->Lines("recv 5 ").size(), 4u);

    // Leaving hangs up on the room's members and goes back to the rooms.
    b.Command(0, "dir_cmd 7");
    EXPECT_NE(b.Peer(0).WaitFor("event closed 127.0.0.2", 15000), "");
    show = Test_WaitField(b.Peer(0), "dir_show", "path", "Rooms");
    EXPECT_EQ(Test_Field(show, "buttons")[7], '0') << show;
}

TEST(DirectoryBrowserE2E, AConferenceIsJoinedThroughAPasswordHeadingAndLeftAgain) {
    Browser b(1, {"alice", "bob"});
    // A heading that needs a password and has an information text, a conference in it, and a
    // group whose join needs a password.
    const std::string lobby = b.server->Command("add_group 0 0x25 Lobby secret").substr(13);
    const std::string meet = b.server->Command("add_group " + lobby + " 0xD0 Meet").substr(13);
    ASSERT_EQ(b.server->Command("add_group " + lobby + " 0x91 Club knock").substr(0, 13), "ok add_group ");
    for (size_t i : {0u, 1u}) {
        const std::string root = b.Connect(i);
        EXPECT_EQ(Test_Field(root, "mode"), "1") << root;
        EXPECT_EQ(Test_Field(root, "page"), "LobbyL") << root;
    }
    // The heading's information text, with the heading selected.
    b.Command(0, "dir_select 0");
    const std::string selected = b.Command(0, "dir_show");
    EXPECT_EQ(Test_Field(selected, "buttons")[5], '1') << selected;
    b.Command(0, "dir_cmd 5");
    EXPECT_NE(Test_WaitField(b.Peer(0), "ds_motd", "count", "2").find("[comment of Lobby]"), std::string::npos);

    // Bob opens the heading with its password and joins the conference alone.
    // A double click comes after the click that selects.
    ASSERT_EQ(b.Peer(1).Command("dir_passwords secret"), "ok dir_passwords");
    b.Command(1, "dir_select 0");
    std::string show = b.Command(1, "dir_activate 0");
    show = Test_WaitField(b.Peer(1), "dir_show", "path", "Groups.Lobby");
    show = b.Idle(1);
    EXPECT_EQ(Test_Field(show, "page"), "ClubL|Meet") << show;
    b.Command(1, "dir_select 1");
    b.Command(1, "dir_cmd 7");
    show = Test_WaitField(b.Peer(1), "dir_show", "path", "Groups.Lobby.Meet");
    show = Test_WaitField(b.Peer(1), "dir_show", "page", "bobc");
    EXPECT_EQ(Test_Field(show, "buttons")[7], '4') << show;

    // Alice gives a wrong password first: refused, "Incorrect Password!", then the right one.
    ASSERT_EQ(b.Peer(0).Command("dir_passwords wrong secret"), "ok dir_passwords");
    b.Command(0, "dir_activate 0");  // the heading is still selected
    show = Test_WaitField(b.Peer(0), "dir_show", "page", "ClubL|Meet");
    EXPECT_EQ(Test_Field(show, "asks"), "2") << show;
    EXPECT_EQ(b.server->Lines("text n>").size(), 4u);  // two roots, the refused and the accepted fetch

    // The club refuses a wrong join password; an empty answer to the retry asks for the club's
    // information text and goes back one level.
    ASSERT_EQ(b.Peer(0).Command("dir_passwords bad ~"), "ok dir_passwords");
    b.Command(0, "dir_select 0");
    b.Command(0, "dir_cmd 7");
    EXPECT_NE(Test_WaitField(b.Peer(0), "ds_motd", "count", "3").find("[comment of Club]"), std::string::npos);
    show = Test_WaitField(b.Peer(0), "dir_show", "path", "Groups.Lobby");
    EXPECT_EQ(Test_Field(show, "buttons")[7], '1') << show;

    // Its members may be listed without joining, but not picked: a click only says why.
    b.Command(0, "dir_select 1");
    b.Command(0, "dir_activate 1");
    show = Test_WaitField(b.Peer(0), "dir_show", "page", "bobc");
    EXPECT_EQ(Test_Field(show, "path"), "Groups.Lobby.Meet") << show;
    show = b.Command(0, "dir_select 0");
    EXPECT_EQ(Test_Field(show, "sel"), "-1") << show;
    EXPECT_EQ(b.Peer(0).Command("dir_message"),
              "ok dir_message You_must_join_this_room_in_order_to_connect_to_its_members.__Press_?_button_for_more_info.");
    show = b.Command(0, "dir_cmd 3");
    EXPECT_EQ(Test_Field(show, "path"), "Groups.Lobby") << show;

    // Alice joins the conference: its members are called and listed.
    b.Command(0, "dir_cmd 7");
    EXPECT_NE(b.Peer(0).WaitFor("event connected 127.0.0.2", 15000), "");
    show = Test_WaitField(b.Peer(0), "dir_show", "path", "Groups.Lobby.Meet");
    show = Test_WaitField(b.Peer(0), "dir_show", "page", "alicec|bob*c");
    EXPECT_EQ(Test_Field(show, "page"), "alicec|bob*c") << show;

    // Leaving hangs up on the conference and goes back to the heading, the conference still
    // selected there, to be joined again. A command is refused while a request runs (a refresh
    // of the listing, say): it is given once the browser is idle.
    b.Idle(0);
    b.Command(0, "dir_cmd 7");
    EXPECT_NE(b.Peer(0).WaitFor("event closed 127.0.0.2", 15000), "");
    show = Test_WaitField(b.Peer(0), "dir_show", "path", "Groups.Lobby");
    EXPECT_EQ(Test_Field(show, "sel"), "1") << show;
    EXPECT_EQ(Test_Field(show, "buttons")[7], '2') << show;
}

TEST(DirectoryBrowserE2E, AListedUserIsCalledAndHungUpOnFromTheListing) {
    Browser b(0, {"alice", "bob"});
    b.Connect(1);
    // Bob answers by himself: Caller ID, Do Not Disturb, Auto-accept.
    b.Command(1, "dir_cmd 12");
    EXPECT_EQ(Test_Field(b.Command(1, "dir_cmd 12"), "access"), "0");
    std::string show = b.Connect(0);
    EXPECT_EQ(Test_Field(show, "page"), "alicec|bobc") << show;
    show = b.Command(0, "dir_select 1");
    EXPECT_EQ(Test_Field(show, "buttons")[6], '1') << show;
    b.Command(0, "dir_cmd 6");
    EXPECT_NE(b.Peer(0).WaitFor("event connected 127.0.0.2", 15000), "");
    show = Test_WaitField(b.Peer(0), "dir_show", "page", "alicec|bob*c");
    EXPECT_EQ(Test_Field(show, "buttons")[6], '2') << show;
    b.Command(0, "dir_cmd 6");
    EXPECT_NE(b.Peer(0).WaitFor("event closed 127.0.0.2", 15000), "");
    show = Test_WaitField(b.Peer(0), "dir_show", "page", "alicec|bobc");
    EXPECT_EQ(Test_Field(show, "buttons")[6], '1') << show;

    // A server that answers with its message (-25) shows the message and places no call.
    ASSERT_EQ(b.server->Command("message 0 Bob is away"), "ok message");
    ASSERT_EQ(b.server->Command("error 5 -25"), "ok error");
    b.Command(0, "dir_cmd 6");
    EXPECT_NE(Test_WaitField(b.Peer(0), "ds_motd", "count", "2").find("[Bob is away]"), std::string::npos);
}

TEST(DirectoryBrowserE2E, AServerThatGoesAwayEmptiesTheListingsUntilItIsBack) {
    Browser b(0, {"zed"});
    ASSERT_EQ(b.server->Command("add_users 30 User"), "ok add_users");
    std::string show = b.Connect(0);
    EXPECT_EQ(Test_Field(show, "count"), "20") << show;
    ASSERT_EQ(b.server->Command("away"), "ok away");
    ASSERT_EQ(b.Peer(0).Command("ds_name 1 zed2"), "ok ds_name");  // a name update goes unanswered
    show = Test_WaitField(b.Peer(0), "dir_show", "status", "0", 45000);
    EXPECT_EQ(Test_Field(show, "kind"), "0") << show;
    EXPECT_EQ(Test_Field(show, "text"), "Not_connected") << show;
    EXPECT_EQ(Test_Field(show, "buttons").substr(0, 4), "0000") << show;
    show = Test_WaitField(b.Peer(0), "dir_show", "text", "Looking_for_directory", 15000);
    EXPECT_EQ(Test_Field(show, "status"), "1") << show;
    ASSERT_EQ(b.server->Command("back"), "ok back");
    Test_WaitField(b.Peer(0), "dir_show", "status", "3", 40000);
    show = Test_WaitField(b.Peer(0), "dir_show", "count", "20");
    EXPECT_EQ(FirstShown(show), "User000") << show;
    EXPECT_EQ(Test_Field(show, "path"), "White_Pages") << show;
    EXPECT_FALSE(b.Peer(0).Lines("log: !New Server Session").empty());
}

TEST(DirectoryBrowserE2E, ARequestEndsByItsStatusByteOnlyWhileTheClientIsRegistered) {
    Browser b(0, {"zed"});
    ASSERT_EQ(b.server->Command("add_room Lounge 8"), "ok add_room 100");
    b.Connect(0);
    std::string show = b.Command(0, "dir_mode 3");
    ASSERT_EQ(Test_Field(show, "page"), "Lounge") << show;

    // 255: unanswered twelve times, the fetch ends without its completion; the rows stay.
    ASSERT_EQ(b.server->Command("drop -1 3"), "ok drop");
    ASSERT_EQ(b.Peer(0).Command("dir_cmd 2"), "ok dir_cmd");
    show = b.Peer(0).Command("dir_show");
    EXPECT_EQ(Test_Field(show, "text"), "Fetching_rooms") << show;
    EXPECT_NE(b.Peer(0).WaitFor("log: !No response from server msg addr 3", 45000), "");
    show = b.Idle(0);
    EXPECT_EQ(Test_Field(show, "text"), "") << show;
    EXPECT_EQ(Test_Field(show, "page"), "Lounge") << show;
    ASSERT_EQ(b.server->Command("drop 0"), "ok drop");

    // 254 (the server's -2): completed as an error of its kind, the room's listing is left again.
    ASSERT_EQ(b.server->Command("error 3 -2 1 4"), "ok error");
    b.Command(0, "dir_select 0");
    b.Command(0, "dir_select 0");
    show = Test_WaitField(b.Peer(0), "dir_show", "path", "Rooms");
    EXPECT_EQ(Test_Field(show, "kind"), "3") << show;
    EXPECT_EQ(b.server->Lines("recv 3 ").size(), 12u + 2u + 1u);

    // A reply that comes while the client registers again waits; the listing it was for has gone
    // with the old session, so the new root is not filled with it.
    ASSERT_EQ(b.server->Command("delay 3000 3"), "ok delay");
    ASSERT_EQ(b.server->Command("delay 6000 1"), "ok delay");
    ASSERT_EQ(b.server->Command("error 6 -14"), "ok error");
    ASSERT_EQ(b.Peer(0).Command("dir_select 0"), "ok dir_select");
    ASSERT_EQ(b.Peer(0).Command("dir_select 0"), "ok dir_select");
    EXPECT_EQ(Test_Field(b.Peer(0).Command("dir_show"), "running"), "2");
    ASSERT_EQ(b.Peer(0).Command("ds_name 1 zed2"), "ok ds_name");
    EXPECT_NE(b.Peer(0).WaitFor("log: !Repeat registration"), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    show = b.Peer(0).Command("dir_show");
    EXPECT_EQ(Test_Field(show, "status"), "1") << show;
    EXPECT_EQ(Test_Field(show, "running"), "2") << show;
    show = Test_WaitField(b.Peer(0), "dir_show", "status", "3", 15000);
    show = b.Idle(0);
    EXPECT_EQ(Test_Field(show, "kind"), "3") << show;
    EXPECT_EQ(Test_Field(show, "path"), "Rooms") << show;
}

}  // namespace
