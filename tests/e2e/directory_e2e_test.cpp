// Headless peers register at the directory server fixture (its own process on a loopback address,
// port 9945) and send it every kind of request: user IDs, keep-alive, resends and back-off, server
// change, unregistration, listings, connect by directory entry, and forged or malformed replies.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/host.h"
#include "platform/settings_profile.h"
#include "tests/support/config_home.h"
#include "tests/support/harness.h"

namespace {

using Clock = std::chrono::steady_clock;

std::unique_ptr<PeerProcess> StartServer(const std::string& ip) {
    auto s = std::make_unique<PeerProcess>(ip, std::vector<std::string>{}, std::vector<std::string>{},
                                           std::vector<std::string>{}, TESSALY_DIRSERVER_PATH);
    EXPECT_NE(s->WaitReady(), "") << "directory server on " << ip;
    return s;
}

std::unique_ptr<PeerProcess> StartPeer(const std::string& ip, const std::string& configEnv = "") {
    auto p = configEnv.empty() ? std::make_unique<PeerProcess>(ip)
                               : std::make_unique<PeerProcess>(ip, std::vector<std::string>{},
                                                               std::vector<std::string>{configEnv});
    EXPECT_NE(p->WaitReady(), "") << "peer on " << ip;
    return p;
}

struct Recv {
    int type = -1, seq = -1, subtype = -1, length = -1;
    std::string ip;
    Clock::time_point at;
};

// The server's next report of a request of this type.
Recv WaitRecv(PeerProcess& server, int type, uint32_t ms = 10000) {
    Recv r;
    const std::string line = server.WaitFor("recv " + std::to_string(type) + " ", ms);
    r.at = Clock::now();
    if (line.empty()) return r;
    std::istringstream in(line.substr(5));
    in >> r.type >> r.seq >> r.subtype >> r.length >> r.ip;
    return r;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The peer registered at the server: answers its user ID.
std::string Register(PeerProcess& peer, const std::string& server) {
    EXPECT_EQ(peer.Command("ds_set_server " + server), "ok ds_set_server");
    const std::string line = Test_WaitField(peer, "ds_status", "status", "3");
    EXPECT_EQ(Test_Field(line, "status"), "3") << line;
    return Test_Field(line, "uid");
}

TEST(DirectoryE2E, RegistersKeepsItsUserIdAcrossStartsKeepsAliveAndUnregistersAtQuit) {
    TestConfigHome home;
    auto server = StartServer("127.0.0.9");
    std::string uid;
    {
        auto peer = StartPeer("127.0.0.1", home.EnvEntry());
        EXPECT_EQ(peer->Command("set_text App DirServerName 127.0.0.9"), "ok set_text App DirServerName");
        ASSERT_EQ(peer->Command("ds_set_server 127.0.0.9"), "ok ds_set_server");
        // A first start has no user ID: the server assigns one, then the registration follows.
        const Recv uidRequest = WaitRecv(*server, 4);
        EXPECT_EQ(uidRequest.length, 28);
        const std::string assigned = server->WaitFor("assigned ");
        ASSERT_NE(assigned, "");
        const Recv reg = WaitRecv(*server, 1);
        EXPECT_EQ(reg.length, 156);
        const std::string status = Test_WaitField(*peer, "ds_status", "status", "3");
        uid = Test_Field(status, "uid");
        EXPECT_EQ(uid, assigned.substr(9));
        EXPECT_EQ(Test_Field(status, "users"), "1");
        EXPECT_EQ(WaitRecv(*server, 8).length, 20);  // the server message follows the registration
        EXPECT_NE(Test_WaitField(*peer, "ds_motd", "count", "1").find("[Welcome to the test directory]"), std::string::npos);

        // Keep-alive 3000 ticks after the registration reply.
        const Recv ka = WaitRecv(*server, 6, 40000);
        ASSERT_EQ(ka.type, 6);
        EXPECT_EQ(ka.length, 20);
        const double after = Seconds(reg.at, ka.at);
        EXPECT_GT(after, 29.5);
        EXPECT_LT(after, 31.5);
        EXPECT_EQ(peer->Quit(), 0);
        EXPECT_EQ(WaitRecv(*server, 2).length, 20);
    }
    // The ID is kept in the settings as two little-endian words, and the key is never printed.
    const int32_t w1 = plat_Profile_GetInt("App", "UserID_W1", -1);
    char expected[9];
    std::snprintf(expected, sizeof expected, "%02x%02x%02x%02x", w1 & 255, (w1 >> 8) & 255, (w1 >> 16) & 255,
                  (w1 >> 24) & 255);
    EXPECT_EQ(uid.substr(0, 8), expected);
    const int32_t k1 = plat_Profile_GetInt("App", "UserIDPasswd_W1", -1);

    auto again = StartPeer("127.0.0.1", home.EnvEntry());
    const Recv reg = WaitRecv(*server, 1);
    EXPECT_EQ(reg.length, 156);
    EXPECT_EQ(Test_Field(Test_WaitField(*again, "ds_status", "status", "3"), "uid"), uid);
    EXPECT_EQ(server->Lines("assigned ").size(), 1u);
    for (const std::string& line : again->Lines(""))
        EXPECT_EQ(line.find(std::to_string(k1)), std::string::npos) << line;
}

TEST(DirectoryE2E, LostRepliesAreResentTwelveTimesThenBackedOffUntilTheServerAnswers) {
    auto server = StartServer("127.0.0.9");
    auto peer = StartPeer("127.0.0.1");
    ASSERT_EQ(server->Command("drop -1 1"), "ok drop");
    ASSERT_EQ(peer->Command("ds_set_server 127.0.0.9"), "ok ds_set_server");
    ASSERT_EQ(WaitRecv(*server, 4).type, 4);
    std::vector<Recv> first;
    for (int i = 0; i < 12; i++) {
        first.push_back(WaitRecv(*server, 1, 5000));
        ASSERT_EQ(first.back().type, 1) << i;
        EXPECT_EQ(first.back().seq, first[0].seq) << i;
        if (i > 0) {
            const double gap = Seconds(first[i - 1].at, first[i].at);
            EXPECT_GT(gap, 2.3) << i;
            EXPECT_LT(gap, 3.2) << i;
        }
    }
    // Given up: the next attempt, with a new sequence byte, after the timeout and a 500-tick back-off.
    const Recv second = WaitRecv(*server, 1, 15000);
    ASSERT_EQ(second.type, 1);
    EXPECT_NE(second.seq, first[0].seq);
    const double wait = Seconds(first[11].at, second.at);
    EXPECT_GT(wait, 7.0);
    EXPECT_LT(wait, 9.0);
    EXPECT_FALSE(peer->Lines("log: !No response from server msg addr 1 127.0.0.9").empty());
    // The server answers the resend: registered, and the answer to a resent request raises the timeout.
    const int rto = std::stoi(Test_Field(peer->Command("ds_status"), "rto"));
    ASSERT_EQ(server->Command("drop 0"), "ok drop");
    const Recv resend = WaitRecv(*server, 1, 5000);
    EXPECT_EQ(resend.seq, second.seq);
    const std::string status = Test_WaitField(*peer, "ds_status", "status", "3");
    // Raised by a fifth, then (the server message's quick reply) halfway back towards the estimate.
    EXPECT_GT(std::stoi(Test_Field(status, "rto")), rto);
    EXPECT_EQ(Test_Field(status, "backoff"), "500");
}

TEST(DirectoryE2E, AServerThatGoesAwayTimesOutAndIsRegisteredAgainWhenItComesBack) {
    auto server = StartServer("127.0.0.9");
    auto peer = StartPeer("127.0.0.1");
    Register(*peer, "127.0.0.9");
    ASSERT_EQ(server->Command("away"), "ok away");
    // A name update goes as a keep-alive; unanswered, it ends the registration.
    ASSERT_EQ(peer->Command("ds_name 1 Carol"), "ok ds_name");
    EXPECT_NE(peer->WaitFor("log: !Server Timeout!", 45000), "");
    EXPECT_NE(peer->WaitFor("log: !Retry Registration", 10000), "");
    ASSERT_EQ(server->Command("back"), "ok back");
    EXPECT_EQ(Test_Field(Test_WaitField(*peer, "ds_status", "status", "3", 40000), "status"), "3");
    const std::string users = server->Command("users");
    EXPECT_NE(server->Lines("user ").back().find("name=Carol"), std::string::npos);
}

TEST(DirectoryE2E, ChangingTheServerUnregistersAtTheOldAndRegistersAtTheNew) {
    auto oldServer = StartServer("127.0.0.9");
    auto newServer = StartServer("127.0.0.10");
    auto peer = StartPeer("127.0.0.1");
    Register(*peer, "127.0.0.9");
    ASSERT_EQ(peer->Command("ds_set_server 127.0.0.10"), "ok ds_set_server");
    EXPECT_EQ(WaitRecv(*oldServer, 2).length, 20);
    // The new server does not know the user: error -4, a new user ID, then the registration.
    EXPECT_EQ(WaitRecv(*newServer, 1).type, 1);
    EXPECT_EQ(WaitRecv(*newServer, 4).type, 4);
    EXPECT_EQ(WaitRecv(*newServer, 1).type, 1);
    const std::string status = Test_WaitField(*peer, "ds_status", "status", "3");
    EXPECT_EQ(Test_Field(status, "addr"), "127.0.0.10");
    EXPECT_EQ(Test_Field(status, "server"), "127.0.0.10");
    EXPECT_EQ(Test_Field(status, "uid"), newServer->WaitFor("assigned ").substr(9));
    EXPECT_FALSE(peer->Lines("log: !Registration error =").empty());
}

TEST(DirectoryE2E, ListingsRoomsGroupsAndACallByDirectoryEntry) {
    auto server = StartServer("127.0.0.9");
    auto alice = StartPeer("127.0.0.1");
    auto bob = StartPeer("127.0.0.2");
    ASSERT_EQ(alice->Command("ds_name 1 Alice"), "ok ds_name");
    ASSERT_EQ(bob->Command("ds_name 1 Bob"), "ok ds_name");
    Register(*alice, "127.0.0.9");
    const std::string bobUid = Register(*bob, "127.0.0.9");

    // White pages: both users, in name order, in the listing's result buffer.
    ASSERT_EQ(alice->Command("ds_query names n>"), "ok ds_query");
    std::string result = Test_WaitField(*alice, "ds_result", "status", "0");
    EXPECT_EQ(Test_Field(result, "kind"), "1") << result;
    EXPECT_EQ(Test_Field(result, "count"), "2") << result;
    EXPECT_NE(result.find(":Alice " + bobUid + ":Bob"), std::string::npos) << result;
    // Paged: one entry with more after it.
    ASSERT_EQ(server->Command("page 1"), "ok page");
    ASSERT_EQ(alice->Command("ds_query names n>Alice"), "ok ds_query");
    result = Test_WaitField(*alice, "ds_result", "status", "0");
    EXPECT_EQ(Test_Field(result, "count"), "1") << result;
    EXPECT_EQ(Test_Field(result, "before"), "1") << result;
    EXPECT_NE(result.find(bobUid + ":Bob"), std::string::npos) << result;
    ASSERT_EQ(server->Command("page 20"), "ok page");

    // A conference room: Bob enters, Alice lists its members into the result table.
    const std::string added = server->Command("add_room Lounge 8");
    const std::string roomId = added.substr(std::string("ok add_room ").size());
    ASSERT_EQ(bob->Command("ds_room enter " + roomId), "ok ds_room");
    EXPECT_EQ(WaitRecv(*server, 5).subtype, 2);
    ASSERT_EQ(alice->Command("ds_query conferences c>"), "ok ds_query");
    result = Test_WaitField(*alice, "ds_result", "status", "0");
    EXPECT_NE(result.find(roomId + ":Lounge"), std::string::npos) << result;
    ASSERT_EQ(alice->Command("ds_room_members " + roomId), "ok ds_room_members");
    const std::string table = Test_WaitField(*alice, "ds_table", "count", "1");
    EXPECT_NE(table.find(bobUid + ":Bob"), std::string::npos) << table;

    // Groups: made under the root, listed, joined (its members land in the listing).
    ASSERT_EQ(alice->Command("ds_create_group 0 Friends"), "ok ds_create_group");
    const std::string created = Test_WaitField(*alice, "ds_result", "request", "0");
    const std::string groupId = Test_Field(created, "created");
    EXPECT_NE(groupId, "-1");
    ASSERT_EQ(bob->Command("ds_join " + groupId), "ok ds_join");
    EXPECT_EQ(Test_Field(Test_WaitField(*bob, "ds_result", "status", "0"), "kind"), "5");
    ASSERT_EQ(alice->Command("ds_groups 0 - g>"), "ok ds_groups");
    result = Test_WaitField(*alice, "ds_result", "kind", "3");
    EXPECT_NE(result.find(groupId + ":Friends"), std::string::npos) << result;
    ASSERT_EQ(alice->Command("ds_members " + groupId + " n>"), "ok ds_members");
    result = Test_WaitField(*alice, "ds_result", "kind", "1");
    EXPECT_NE(result.find(bobUid + ":Bob"), std::string::npos) << result;
    EXPECT_EQ(Test_Field(result, "group"), groupId);
    ASSERT_EQ(alice->Command("ds_online " + bobUid + " 0000000000000000"), "ok ds_online");
    EXPECT_EQ(WaitRecv(*server, 10).length, 36);
    result = Test_WaitField(*alice, "ds_result", "status", "0");
    EXPECT_EQ(Test_Field(result, "count"), "1") << result;

    // A wrong room password comes back as the server's code in the status byte (-6: 250).
    const std::string locked = server->Command("add_room Vault 4 sesame");
    ASSERT_EQ(alice->Command("ds_room enter " + locked.substr(12) + " guess"), "ok ds_room");
    EXPECT_EQ(Test_Field(Test_WaitField(*alice, "ds_result", "request", "250"), "request"), "250");

    // Calling Bob by his directory entry: the server gives his address, then the call is placed.
    ASSERT_EQ(alice->Command("ds_connect " + bobUid), "ok ds_connect");
    const Recv connect = WaitRecv(*server, 10);
    EXPECT_EQ(connect.subtype, 3);
    EXPECT_EQ(connect.length, 28);
    EXPECT_NE(alice->WaitFor("log: New style user connect reply"), "");
    const auto end = Clock::now() + std::chrono::seconds(5);
    std::string calls;
    while (Clock::now() < end && calls.find("call 127.0.0.2") == std::string::npos) {
        alice->Send("calls");
        calls = alice->WaitFor("call 127.0.0.2", 200);
    }
    EXPECT_NE(calls, "");
}

TEST(DirectoryE2E, AServerNameThatDoesNotResolveIsLookedUpAgainAfterTheBackOffWithoutFreezing) {
    auto peer = StartPeer("127.0.0.1");
    ASSERT_EQ(peer->Command("ds_set_server dir.tessaly.invalid"), "ok ds_set_server");
    // The look-up runs off the loop: the peer answers at once meanwhile.
    const auto asked = Clock::now();
    EXPECT_EQ(peer->Command("ping", 1000), "pong");
    EXPECT_LT(Seconds(asked, Clock::now()), 1.0);
    EXPECT_NE(peer->WaitFor("log: !directory server name not found", 15000), "");
    const auto first = Clock::now();
    EXPECT_NE(peer->WaitFor("log: !Retry Registration", 15000), "");
    EXPECT_NE(peer->WaitFor("log: !directory server name not found", 15000), "");
    EXPECT_GT(Seconds(first, Clock::now()), 4.5);
}

TEST(DirectoryE2E, ForgedAndMalformedRepliesChangeNothing) {
    auto server = StartServer("127.0.0.9");
    auto peer = StartPeer("127.0.0.1");
    ASSERT_EQ(server->Command("drop -1 4"), "ok drop");
    ASSERT_EQ(peer->Command("ds_set_server 127.0.0.9"), "ok ds_set_server");
    const Recv request = WaitRecv(*server, 4);
    ASSERT_EQ(request.type, 4);

    // A user ID reply with the right type and sequence, from another address with the server's port.
    const uint32_t forger = Test_IP("127.0.0.5");
    const int fd = Test_RawSocket(forger, plat_Net_HostToNet16(9945));
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> forged = {0x14, static_cast<uint8_t>(request.seq), 0, 0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_TRUE(Test_RawSend(fd, forged, Test_IP("127.0.0.1"), plat_Net_HostToNet16(9943)));
    EXPECT_NE(peer->WaitFor("log: No request for reply type ="), "");
    close(fd);

    // A user ID reply cut short, from the server itself, to the next resend.
    ASSERT_EQ(server->Command("reply_raw 4 1400000001020304"), "ok reply_raw");
    ASSERT_EQ(server->Command("drop 0"), "ok drop");
    EXPECT_NE(peer->WaitFor("log: !Malformed directory reply dropped, type =", 5000), "");
    std::string status = peer->Command("ds_status");
    EXPECT_EQ(Test_Field(status, "uid"), "0000000000000000") << status;
    EXPECT_EQ(Test_Field(status, "rto"), "250") << status;

    // The resend after it is answered properly.
    status = Test_WaitField(*peer, "ds_status", "status", "3");
    EXPECT_EQ(Test_Field(status, "uid").substr(0, 4), "5453") << status;
}

}  // namespace
