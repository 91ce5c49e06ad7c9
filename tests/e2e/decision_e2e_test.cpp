// The decision on incoming calls between headless peers A, B and C on 127.0.0.1-.3 with the
// directory server fixture on 127.0.0.9: one row per rule and per rule order, the answer that
// accepts without a window, re-calls, rooms with their password and conferences.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/config_home.h"
#include "tests/support/harness.h"

namespace {

constexpr const char* kA = "127.0.0.1";
constexpr const char* kB = "127.0.0.2";
constexpr const char* kC = "127.0.0.3";
constexpr uint32_t kWait = 15000;

std::string S(const std::string& a, const std::string& b) { return a + b; }

// Three peers, each with its own settings and bookmarks, and the directory server.
class Scene {
public:
    Scene() {
        server_ = std::make_unique<PeerProcess>("127.0.0.9", std::vector<std::string>{}, std::vector<std::string>{},
                                                std::vector<std::string>{}, TESSALY_DIRSERVER_PATH);
        EXPECT_NE(server_->WaitReady(), "");
        for (int i = 0; i < 3; ++i) {
            peers_[i] = std::make_unique<PeerProcess>("127.0.0." + std::to_string(i + 1), std::vector<std::string>{},
                                                      std::vector<std::string>{config_[i].EnvEntry(), data_[i].EnvEntry()});
            EXPECT_NE(peers_[i]->WaitReady(), "");
        }
    }
    // A failed row shows what each peer printed.
    ~Scene() {
        if (!::testing::Test::HasFailure()) return;
        for (auto& p : peers_)
            if (p)
                for (const std::string& line : p->Lines("")) std::fprintf(stderr, "%s| %s\n", p->Ip().c_str(), line.c_str());
    }
    PeerProcess& A() { return *peers_[0]; }
    PeerProcess& B() { return *peers_[1]; }
    PeerProcess& C() { return *peers_[2]; }
    PeerProcess& Server() { return *server_; }

    void Register(PeerProcess& p) {
        ASSERT_EQ(p.Command("ds_set_server 127.0.0.9"), "ok ds_set_server");
        ASSERT_EQ(Test_Field(Test_WaitField(p, "ds_status", "status", "3"), "status"), "3");
    }
    // A room or group made at the server: answers its id.
    std::string Make(const std::string& command) {
        const std::string line = server_->Command(command);
        const size_t at = line.rfind(' ');
        EXPECT_EQ(line.rfind("ok ", 0), 0u) << line;
        return at == std::string::npos ? "" : line.substr(at + 1);
    }
    // A room made at the server, with A and B registered there: answers its id.
    std::string RoomForAB(const std::string& command) {
        const std::string id = Make(command);
        Register(A());
        Register(B());
        return id;
    }
    // The caller calls, the callee is asked and accepts (sharing when share), both connect.
    void Connect(PeerProcess& caller, PeerProcess& callee, bool share = false) {
        ASSERT_EQ(caller.Command(S("call ", callee.Ip())), S("ok call ", callee.Ip()));
        ASSERT_NE(callee.WaitFor(S("event asked ", caller.Ip()), kWait), "");
        ASSERT_EQ(callee.Command(S("answer ", caller.Ip()) + " accept" + (share ? " share" : "")),
                  S("ok answer ", caller.Ip()) + " accept");
        ASSERT_NE(caller.WaitFor(S("event connected ", callee.Ip()), kWait), "");
        ASSERT_NE(callee.WaitFor(S("event connected ", caller.Ip()), kWait), "");
    }
    void Enter(PeerProcess& p, const std::string& room, const std::string& how) {
        ASSERT_EQ(p.Command("room_enter " + room + " " + how), "ok room_enter");
        ASSERT_EQ(Test_Field(Test_WaitField(p, "room_status", "entered", "1"), "entered"), "1");
    }
    // Both sides connect with each other, nobody asked and no window opened.
    void ExpectConnectedQuietly(PeerProcess& a, PeerProcess& b) {
        EXPECT_NE(a.WaitFor(S("event connected ", b.Ip()), kWait), "");
        EXPECT_NE(b.WaitFor(S("event connected ", a.Ip()), kWait), "");
        for (PeerProcess* p : {&a, &b}) {
            EXPECT_TRUE(p->Lines("event window").empty()) << p->Ip();
            EXPECT_TRUE(p->Lines("event asked").empty()) << p->Ip();
        }
    }
    // The line of p's call listing for the call with ip once it starts with "call IP <what>", or "".
    std::string WaitCall(PeerProcess& p, const std::string& ip, const std::string& what) {
        const std::string prefix = "call " + ip + " " + what;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
        do {
            p.Send("calls");
            if (p.WaitFor("ok calls", kWait).empty()) return "";
            const std::vector<std::string> lines = p.Lines(prefix);
            if (!lines.empty()) return lines.back();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return "";
    }
    // Waits until p keeps no record of a call with ip; answers whether it came to that.
    bool WaitForgotten(PeerProcess& p, const std::string& ip) {
        const std::string prefix = "call " + ip + " ";
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
        do {
            const size_t before = p.Lines(prefix).size();
            p.Send("calls");
            if (p.WaitFor("ok calls", kWait).empty()) return false;
            if (p.Lines(prefix).size() == before) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // The call from caller waits at the callee unanswered, then lapses: nobody is asked and nothing
    // connects.
    void ExpectLeftUnanswered(PeerProcess& caller, PeerProcess& callee) {
        EXPECT_NE(callee.WaitFor("log: Incoming expired", kWait), "") << "the call waited, unanswered";
        EXPECT_TRUE(callee.Lines(S("event asked ", caller.Ip())).empty());
        EXPECT_TRUE(callee.Lines(S("event connected ", caller.Ip())).empty());
        EXPECT_TRUE(caller.Lines(S("event connected ", callee.Ip())).empty());
    }

private:
    std::unique_ptr<PeerProcess> server_;
    TestConfigHome config_[3];
    TestDataHome data_[3];
    std::unique_ptr<PeerProcess> peers_[3];
};

struct Row {
    const char* name;
    std::function<void(Scene&)> run;
};

// An Open from A as a peer sends it again (no options: the record has them already).
const char* kOpenFromA = "1405" "1389" "7f000001" "0001" "0014" "7f000001" "ddc0" "0001";

const Row kRows[] = {
    {"AutoAcceptAcceptsWithTheWindowOpen",
     [](Scene& s) {
         ASSERT_EQ(s.B().Command("access_mode 0"), "ok access_mode 0");
         ASSERT_EQ(s.A().Command(S("call ", kB)), S("ok call ", kB));
         EXPECT_NE(s.A().WaitFor(S("event connected ", kB), kWait), "");
         EXPECT_NE(s.B().WaitFor(S("event window ", kA) + " open", kWait), "");
         EXPECT_TRUE(s.B().Lines("event asked").empty());
     }},
    {"DoNotDisturbAnswersBusyAndARecallIsRefusedAtOnce",
     [](Scene& s) {
         ASSERT_EQ(s.B().Command("access_mode 2"), "ok access_mode 2");
         ASSERT_EQ(s.A().Command(S("call ", kB)), S("ok call ", kB));
         EXPECT_EQ(s.A().WaitFor(S("event status ", kB) + " 6", kWait), S("event status ", kB) + " 6 Busy now");
         // Calling again while the refusal holds is refused at once, and the user is not bothered.
         ASSERT_EQ(s.A().Command(S("call ", kB)), S("ok call ", kB));
         EXPECT_EQ(s.A().WaitFor(S("event status ", kB) + " 6", kWait), S("event status ", kB) + " 6 Busy now");
         EXPECT_NE(s.B().WaitFor("log: we have already refused", kWait), "");
         EXPECT_TRUE(s.B().Lines("event asked").empty());
         EXPECT_TRUE(s.A().Lines("event connected").empty());
     }},
    {"CallerIdAsksAndARecallAfterAcceptanceIsAcceptedAgain",
     [](Scene& s) {
         // Caller ID is the access mode of every start.
         s.Connect(s.A(), s.B());
         ASSERT_EQ(s.A().Command(S("rfp_send ", kB) + " " + kOpenFromA).rfind("ok rfp_send", 0), 0u);
         EXPECT_NE(s.B().WaitFor("log: we have already accepted", kWait), "");
         EXPECT_NE(s.B().WaitNth("log: Got Accept Ack", 2, kWait), "") << "the call is connected again";
         EXPECT_EQ(s.B().Lines("event asked").size(), 1u);
         EXPECT_TRUE(s.A().Lines("event closed").empty());
     }},
    {"BookmarkSayingBusyOverridesAutoAccept",
     [](Scene& s) {
         ASSERT_EQ(s.B().Command("access_mode 0"), "ok access_mode 0");
         ASSERT_EQ(s.A().Command(S("call ", kB)), S("ok call ", kB));
         ASSERT_NE(s.A().WaitFor(S("event connected ", kB), kWait), "");
         ASSERT_EQ(s.A().Command(S("close ", kB)), S("ok close ", kB));
         ASSERT_NE(s.B().WaitFor(S("event closed ", kA), kWait), "");
         // The user edits the caller's bookmark: busy under auto-accept, ask and busy otherwise.
         ASSERT_EQ(s.B().Command(S("bm_screen ", kA) + " 2 1 2"), S("ok bm_screen ", kA));
         ASSERT_EQ(s.A().Command(S("call ", kB)), S("ok call ", kB));
         EXPECT_EQ(s.A().WaitFor(S("event status ", kB) + " 6", kWait), S("event status ", kB) + " 6 Busy now");
         EXPECT_TRUE(s.B().Lines("event asked").empty());
     }},
    {"BlacklistedCallerIsRefusedWhateverItsIntroducer",
     [](Scene& s) {
         s.Connect(s.A(), s.B());
         ASSERT_EQ(s.B().Command(S("bm_file ", kA) + " blacklist").rfind("ok bm_file", 0), 0u);
         ASSERT_NE(s.A().WaitFor(S("event closed ", kB), kWait), "");
         // C is connected with B, which shares with it; A claims C introduced it.
         s.Connect(s.C(), s.B(), true);
         ASSERT_EQ(s.A().Command(S("call_intro ", kB) + " " + kC + " 56768"), "ok call_intro");
         EXPECT_EQ(s.A().WaitFor(S("event status ", kB) + " 6", kWait), S("event status ", kB) + " 6 Blacklisted");
         EXPECT_EQ(s.B().Lines(S("event connected ", kA)).size(), 1u);
     }},
    {"CallerIntroducedByASharingPeerIsAccepted",
     [](Scene& s) {
         s.Connect(s.C(), s.B(), true);
         ASSERT_EQ(s.A().Command(S("call_intro ", kB) + " " + kC + " 56768"), "ok call_intro");
         EXPECT_NE(s.A().WaitFor(S("event connected ", kB), kWait), "");
         EXPECT_NE(s.B().WaitFor(S("event window ", kA) + " open", kWait), "");
         EXPECT_TRUE(s.B().Lines(S("event asked ", kA)).empty());
     }},
    {"IntroductionByAHostWithoutACallChangesNothing",
     [](Scene& s) {
         // C has no call with B: A's claim that C introduced it is not believed, and the access
         // mode asks as for any caller.
         ASSERT_EQ(s.A().Command(S("call_intro ", kB) + " " + kC + " 56768"), "ok call_intro");
         EXPECT_NE(s.B().WaitFor(S("event asked ", kA), kWait), "");
         EXPECT_TRUE(s.A().Lines("event connected").empty());
     }},
    {"IntroductionByAConnectedPeerThatDoesNotShareChangesNothing",
     [](Scene& s) {
         s.Connect(s.C(), s.B(), false);
         ASSERT_EQ(s.A().Command(S("call_intro ", kB) + " " + kC + " 56768"), "ok call_intro");
         EXPECT_NE(s.B().WaitFor(S("event asked ", kA), kWait), "");
         EXPECT_TRUE(s.A().Lines("event connected").empty());
     }},
    {"RoomEnteredWithAWrongThenTheRightPasswordConnectsItsMembersWithoutWindows",
     [](Scene& s) {
         const std::string room = s.RoomForAB("add_room Lounge 10 secret");
         // A's first password is wrong: "Incorrect Password!" offers a retry, which takes the right one.
         s.Enter(s.A(), room, "locked wrong secret");
         EXPECT_EQ(Test_Field(s.A().Command("room_status"), "asks"), "2");
         s.Enter(s.B(), room, "locked secret");
         EXPECT_EQ(Test_Field(s.B().Command("room_status"), "asks"), "1");
         EXPECT_EQ(Test_Field(s.B().Command("room_status"), "listed"), "2");
         s.ExpectConnectedQuietly(s.A(), s.B());
     }},
    {"BlacklistedRoomMemberIsRefused",
     [](Scene& s) {
         const std::string room = s.RoomForAB("add_room Lounge 10");
         s.Enter(s.A(), room, "open");
         s.Enter(s.B(), room, "open");
         s.ExpectConnectedQuietly(s.A(), s.B());
         ASSERT_EQ(s.B().Command(S("bm_file ", kA) + " blacklist").rfind("ok bm_file", 0), 0u);
         ASSERT_NE(s.A().WaitFor(S("event closed ", kB), kWait), "");
         // B has forgotten the call, so the next one is looked up afresh by the user ID A sends,
         // which B's bookmark, made when B called A's address, never learnt.
         ASSERT_TRUE(s.WaitForgotten(s.B(), kA));
         // A enters again and so calls every member, B among them: still in the room, still refused.
         s.Enter(s.A(), room, "open");
         EXPECT_NE(s.A().WaitFor("log: Got Refuse message", kWait), "");
         EXPECT_NE(s.WaitCall(s.B(), kA, "state 5"), "") << "refused, and refused again at once for a while";
         EXPECT_EQ(s.B().Lines(S("event connected ", kA)).size(), 1u);
     }},
    {"ServerIntroducedCallerOutsideTheRoomIsLeftUnanswered",
     [](Scene& s) {
         const std::string lounge = s.RoomForAB("add_room Lounge 10");
         const std::string hall = s.Make("add_room Hall 10");
         s.Enter(s.A(), lounge, "open");
         s.Enter(s.B(), hall, "open");
         ASSERT_EQ(s.A().Command(S("call_intro ", kB) + " 127.0.0.9 9945"), "ok call_intro");
         s.ExpectLeftUnanswered(s.A(), s.B());
     }},
    {"ConferenceJoinCallsEveryMemberWithoutWindowsAndAForgedMemberIsLeftUnanswered",
     [](Scene& s) {
         const std::string conf = s.Make("add_group 0 0x50 Circle");
         s.Register(s.A());
         s.Register(s.B());
         s.Register(s.C());
         ASSERT_EQ(s.A().Command("conf_join " + conf + " Circle"), "ok conf_join");
         ASSERT_EQ(Test_Field(Test_WaitField(s.A(), "room_status", "members", "0"), "members"), "0");
         ASSERT_EQ(s.B().Command("conf_join " + conf), "ok conf_join");
         s.ExpectConnectedQuietly(s.A(), s.B());
         const std::string status = Test_WaitField(s.A(), "room_status", "members", "1");
         EXPECT_EQ(Test_Field(status, "members"), "1");
         EXPECT_EQ(Test_Field(status, "guests"), "Circle") << "the guest list is headed by the conference";
         // C is not in the group but claims it and the server's introduction.
         ASSERT_EQ(s.C().Command("claim_room " + conf), "ok claim_room");
         ASSERT_EQ(s.C().Command(S("call_intro ", kA) + " 127.0.0.9 9945"), "ok call_intro");
         s.ExpectLeftUnanswered(s.C(), s.A());
     }},
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class DecisionE2E : public ::testing::TestWithParam<Row> {};

TEST_P(DecisionE2E, Row) {
    Scene scene;
    GetParam().run(scene);
}

INSTANTIATE_TEST_SUITE_P(Rules, DecisionE2E, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
