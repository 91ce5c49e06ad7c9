#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "tests/support/config_home.h"
#include "tests/support/harness.h"
#include "tests/support/mountns.h"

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
class BookmarkPeers : public ::testing::Test {
protected:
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

class BookmarksE2E : public BookmarkPeers {
protected:
    void SetUp() override {
        a_ = Start(kA, dataA_);
        b_ = Start(kB, dataB_);
    }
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

// The callee's data folder is on a full disk: saving the caller from the call's window and
// changing its screening in the bookmark listing answer with the message the user was shown, no
// file changes, and the listing stays what the files hold, also after a restart.
class BookmarksFullDiskE2E : public BookmarkPeers {
protected:
    // The bytes of every entry file of the five folders.
    std::map<std::string, std::string> EntryFiles(const TestEnvFolder& data) const {
        std::map<std::string, std::string> files;
        for (const char* f : {"Incoming", "Outgoing", "Saved", "Blacklist", "Autolog"})
            for (auto& e : fs::directory_iterator(Folder(data, f)))
                if (e.is_regular_file()) {
                    std::ifstream in(e.path(), std::ios::binary);
                    files[e.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
                }
        return files;
    }
    std::vector<std::string> AllListed(PeerProcess& p) {
        std::vector<std::string> all;
        for (const char* f : {"Incoming", "Outgoing", "Saved", "Blacklist", "Autolog"})
            for (const std::string& line : Listed(p, f)) all.push_back(line);
        return all;
    }
};

TEST_F(BookmarksFullDiskE2E, SavesThatCannotBeWrittenAnswerAnErrorAndChangeNothing) {
    if (!Test_InOwnMountNamespace()) return;
    TestSmallDisk disk;
    ASSERT_EQ(disk.Mount(dataB_.Path(), 64 * 1024), "");
    a_ = Start(kA, dataA_);
    b_ = Start(kB, dataB_);
    ASSERT_EQ(a_->Command(S("call ", kB)), S("ok call ", kB));
    ASSERT_FALSE(b_->WaitFor("event asked").empty());
    ASSERT_EQ(b_->Command(S("answer ", kA) + " accept"), S("ok answer ", kA) + " accept");
    ASSERT_FALSE(a_->WaitFor("event connected").empty());
    const std::vector<std::string> listed = AllListed(*b_);
    ASSERT_EQ(listed.size(), 2u);  // the caller in Autolog and in Incoming
    const std::map<std::string, std::string> files = EntryFiles(dataB_);
    Test_FillDisk(dataB_.Path());

    const std::string root = (fs::path(dataB_.Path()) / "Tessaly" / "Tessaly Bookmarks").string();
    EXPECT_EQ(b_->Command(S("bm_file ", kA) + " save"), "error Could not write " + root + "/Saved.");
    // The listing's Autolog folder, and a click on its entry's screening icon.
    ASSERT_EQ(b_->Command("dir_mode 2"), "ok dir_mode");
    ASSERT_EQ(b_->Command("dir_activate 4"), "ok dir_activate");
    // The caller's row: in a call, asked for in caller ID mode.
    const std::string shown = "path=Bookmarks.Autolog empty=Empty page=New_Userps1";
    ASSERT_NE(b_->Command("dir_show").find(shown), std::string::npos);
    std::string autologEntry = root + "/Autolog/New User.TYB.";
    for (char& c : autologEntry)
        if (c == ' ') c = '_';
    EXPECT_EQ(b_->Command("dir_bm_row 0"), "error Could_not_write_" + autologEntry);
    EXPECT_NE(b_->Command("dir_show").find(shown), std::string::npos) << "the row shows what is stored";
    EXPECT_EQ(EntryFiles(dataB_), files);
    EXPECT_EQ(AllListed(*b_), listed);

    ASSERT_EQ(a_->Command(S("close ", kB)), S("ok close ", kB));
    ASSERT_FALSE(b_->WaitFor("event closed").empty());
    ASSERT_EQ(b_->Quit(), 0);
    b_ = Start(kB, dataB_);
    EXPECT_EQ(AllListed(*b_), listed);
}

}  // namespace
