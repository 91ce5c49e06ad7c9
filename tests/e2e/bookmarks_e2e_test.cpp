#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "tests/support/config_home.h"
#include "tests/support/harness.h"

namespace {

namespace fs = std::filesystem;
const char* const kA = "127.0.0.1";
const char* const kB = "127.0.0.2";

std::string S(const char* a, const std::string& b) { return std::string(a) + b; }

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    if (!fs::exists(folder)) return names;
    for (auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Two peers, each with a bookmark store in a data folder of its own that outlives the process.
class BookmarksE2E : public ::testing::Test {
protected:
    void SetUp() override {
        a_ = Start(kA, dataA_);
        b_ = Start(kB, dataB_);
    }
    void TearDown() override {
        if (a_) EXPECT_EQ(a_->Quit(), 0);
        if (b_) EXPECT_EQ(b_->Quit(), 0);
    }
    std::unique_ptr<PeerProcess> Start(const char* ip, const TestEnvFolder& data) {
        auto p = std::make_unique<PeerProcess>(ip, std::vector<std::string>{},
                                               std::vector<std::string>{data.EnvEntry()});
        EXPECT_FALSE(p->WaitReady().empty());
        return p;
    }
    fs::path Folder(const TestEnvFolder& data, const char* name) const {
        return fs::path(data.Path()) / "Tessaly" / "Tessaly Bookmarks" / name;
    }
    // The peer's bookmark lines of one folder.
    std::vector<std::string> Listed(PeerProcess& p, const char* folder) {
        const std::string prefix = S("bookmark ", folder) + " ";
        const size_t before = p.Lines(prefix).size();
        EXPECT_EQ(p.Command("bookmarks").rfind("ok bookmarks", 0), 0u);
        std::vector<std::string> lines = p.Lines(prefix);
        return std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end());
    }

    // A calls B, B accepts, A hangs up.
    void CallAcceptedAndClosed() {
        ASSERT_EQ(a_->Command(S("call ", kB)), S("ok call ", kB));
        ASSERT_FALSE(b_->WaitFor("event asked").empty());
        ASSERT_EQ(b_->Command(S("answer ", kA) + " accept"), S("ok answer ", kA) + " accept");
        ASSERT_FALSE(a_->WaitFor("event connected").empty());
        ASSERT_EQ(a_->Command(S("close ", kB)), S("ok close ", kB));
        ASSERT_FALSE(b_->WaitFor("event closed").empty());
    }

    TestEnvFolder dataA_{"XDG_DATA_HOME", "tessaly-data-a"};
    TestEnvFolder dataB_{"XDG_DATA_HOME", "tessaly-data-b"};
    std::unique_ptr<PeerProcess> a_, b_;
};

// After a call both sides have logged it on disk: the callee in Incoming, the caller in Outgoing,
// each with the other's bookmark in Autolog; the callee's store is the same after a restart.
TEST_F(BookmarksE2E, CallsAreLoggedOnDiskAndSurviveARestart) {
    ASSERT_NO_FATAL_FAILURE(CallAcceptedAndClosed());

    // Call events are written behind: what was handed to the disk is on it first.
    ASSERT_EQ(a_->Command("disk_wait"), "ok disk_wait");
    ASSERT_EQ(b_->Command("disk_wait"), "ok disk_wait");
    EXPECT_EQ(Names(Folder(dataB_, "Incoming")), (std::set<std::string>{"New User.TYA"}));
    EXPECT_EQ(Names(Folder(dataB_, "Autolog")), (std::set<std::string>{"New User.TYB"}));
    // The caller named the entry as it dialled: by the address.
    EXPECT_EQ(Names(Folder(dataA_, "Outgoing")), (std::set<std::string>{S(kB, ".TYA")}));
    EXPECT_EQ(Listed(*b_, "Incoming"),
              (std::vector<std::string>{S("bookmark Incoming New User.TYA actions 012 chosen 012 ip ", kA) + " name New User"}));

    ASSERT_EQ(b_->Quit(), 0);
    b_ = Start(kB, dataB_);
    EXPECT_EQ(Listed(*b_, "Incoming"),
              (std::vector<std::string>{S("bookmark Incoming New User.TYA actions 012 chosen 012 ip ", kA) + " name New User"}));
    EXPECT_EQ(Listed(*b_, "Autolog").size(), 1u);
}

// A caller blacklisted by the callee is refused at once on the next call, also after the callee
// restarted, without the user being asked.
TEST_F(BookmarksE2E, BlacklistedCallerIsRefusedOnTheNextCall) {
    ASSERT_EQ(a_->Command(S("call ", kB)), S("ok call ", kB));
    ASSERT_FALSE(b_->WaitFor("event asked").empty());
    ASSERT_EQ(b_->Command(S("answer ", kA) + " blacklist"), S("ok answer ", kA) + " blacklist");
    EXPECT_EQ(a_->WaitNth(S("event status ", kB) + " 6"), S("event status ", kB) + " 6 Blacklisted");
    ASSERT_EQ(b_->Command("disk_wait"), "ok disk_wait");
    EXPECT_EQ(Names(Folder(dataB_, "Blacklist")), (std::set<std::string>{"New User.TYB"}));
    EXPECT_EQ(Listed(*b_, "Blacklist").size(), 1u);

    ASSERT_EQ(b_->Quit(), 0);
    b_ = Start(kB, dataB_);
    ASSERT_EQ(a_->Command(S("call ", kB)), S("ok call ", kB));
    EXPECT_EQ(a_->WaitNth(S("event status ", kB) + " 6", 2), S("event status ", kB) + " 6 Blacklisted");
    EXPECT_TRUE(b_->Lines("event asked").empty());
}

// The access mode selects the screening: in auto-accept a known caller is accepted at once.
TEST_F(BookmarksE2E, AutoAcceptModeTakesAKnownCallerAtOnce) {
    ASSERT_NO_FATAL_FAILURE(CallAcceptedAndClosed());
    ASSERT_EQ(b_->Command("access_mode 0"), "ok access_mode 0");
    ASSERT_EQ(a_->Command(S("call ", kB)), S("ok call ", kB));
    EXPECT_FALSE(a_->WaitNth("event connected", 2).empty());
    EXPECT_EQ(b_->Lines("event asked").size(), 1u);
}

// A bookmark file opened with the open command is kept in Autolog and called.
TEST_F(BookmarksE2E, OpeningABookmarkFileCallsIt) {
    std::string record(156, '\0');
    record[0] = 4;
    record[1] = 1;
    record[2] = 0x05;  // address only
    record.replace(16, 5, "Alice");
    record.replace(40, 9, kA);
    const fs::path file = fs::path(dataB_.Path()) / "Alice.tyb";
    std::ofstream(file, std::ios::binary) << record;
    ASSERT_EQ(b_->Command("open " + file.string()), "ok open " + file.string());
    EXPECT_EQ(a_->WaitFor("event asked"), S("event asked ", kB) + " New User");
    ASSERT_EQ(b_->Command("disk_wait"), "ok disk_wait");
    EXPECT_EQ(Names(Folder(dataB_, "Autolog")), (std::set<std::string>{"Alice.TYB"}));
    EXPECT_EQ(Names(Folder(dataB_, "Outgoing")), (std::set<std::string>{"Alice.TYA"}));
}

}  // namespace
