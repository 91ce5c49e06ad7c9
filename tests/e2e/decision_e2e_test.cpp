// The decision on incoming calls between headless peers on 127.0.0.1-.3 with the directory server
// fixture on 127.0.0.9: the blacklist before every other rule, and an introduction by the server
// that is not believed outside a room.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/config_home.h"
#include "tests/support/harness.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Field(const std::string& line, const std::string& key) {
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return "";
    const size_t begin = at + key.size() + 2;
    return line.substr(begin, line.find(' ', begin) - begin);
}

std::string WaitField(PeerProcess& p, const std::string& command, const std::string& key, const std::string& value,
                      uint32_t ms = 10000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    std::string line;
    do {
        line = p.Command(command);
        if (Field(line, key) == value) return line;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < end);
    return line;
}

class DecisionE2E : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<PeerProcess>("127.0.0.9", std::vector<std::string>{}, std::vector<std::string>{},
                                                std::vector<std::string>{}, TESSALY_DIRSERVER_PATH);
        ASSERT_NE(server_->WaitFor("ready"), "");
        for (int i = 0; i < 3; ++i) {
            peers_[i] = std::make_unique<PeerProcess>("127.0.0." + std::to_string(i + 1),
                                                      std::vector<std::string>{},
                                                      std::vector<std::string>{config_[i].EnvEntry(), data_[i].EnvEntry()});
            ASSERT_NE(peers_[i]->WaitFor("ready"), "");
        }
    }
    PeerProcess& A() { return *peers_[0]; }
    PeerProcess& B() { return *peers_[1]; }
    PeerProcess& C() { return *peers_[2]; }
    void Register(PeerProcess& p) {
        ASSERT_EQ(p.Command("ds_set_server 127.0.0.9"), "ok ds_set_server");
        ASSERT_EQ(Field(WaitField(p, "ds_status", "status", "3"), "status"), "3");
    }
    std::unique_ptr<PeerProcess> server_;
    TestConfigHome config_[3];
    TestDataHome data_[3];
    std::unique_ptr<PeerProcess> peers_[3];
};

// A caller the user blacklisted is refused before any introduction it names is looked at.
TEST_F(DecisionE2E, BlacklistedCallerIsRefusedWhateverItsIntroducer) {
    ASSERT_EQ(A().Command("call 127.0.0.2"), "ok call 127.0.0.2");
    ASSERT_NE(B().WaitFor("event asked 127.0.0.1", 10000), "");
    ASSERT_EQ(B().Command("answer 127.0.0.1 accept share"), "ok answer 127.0.0.1 accept");
    ASSERT_NE(A().WaitFor("event connected 127.0.0.2", 10000), "");
    ASSERT_EQ(B().Command("bm_file 127.0.0.1 blacklist").rfind("ok bm_file", 0), 0u);
    EXPECT_NE(A().WaitFor("event closed 127.0.0.2", 10000), "");
    // C is connected with B and shares; A claims C introduced it.
    ASSERT_EQ(C().Command("call 127.0.0.2"), "ok call 127.0.0.2");
    ASSERT_NE(B().WaitFor("event asked 127.0.0.3", 10000), "");
    ASSERT_EQ(B().Command("answer 127.0.0.3 accept 1"), "ok answer 127.0.0.3 accept");
    ASSERT_NE(C().WaitFor("event connected 127.0.0.2", 10000), "");
    ASSERT_EQ(A().Command("call_intro 127.0.0.2 127.0.0.3 56768"), "ok call_intro");
    EXPECT_EQ(A().WaitFor("event status 127.0.0.2 6", 10000), "event status 127.0.0.2 6 Blacklisted");
    EXPECT_TRUE(B().Lines("event connected 127.0.0.1").size() <= 1u);
}

// A caller claiming the directory server's introduction while no room is entered is left
// unanswered and its call lapses.
TEST_F(DecisionE2E, ServerIntroductionOutsideARoomIsLeftUnanswered) {
    Register(B());
    ASSERT_EQ(A().Command("call_intro 127.0.0.2 127.0.0.9 9945"), "ok call_intro");
    std::string line;
    for (int i = 0; i < 50 && line.empty(); ++i) {
        B().Send("calls");
        line = B().WaitFor("call 127.0.0.1 state 3", 200);
    }
    ASSERT_NE(line, "") << "the call waits, unanswered";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(B().Lines("event asked").empty());
    EXPECT_TRUE(A().Lines("event connected").empty());
}

}  // namespace
