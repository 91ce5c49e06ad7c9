// Callers a copy in a call does not take flood it (forged Opens from two hundred addresses, a
// blacklisted caller that refuses its own calls, strangers let in by "accept all"), on a disk made
// slow as one shared with other work: the copy's event loop never waits for the disk on their
// account, nor, when a genuine caller is let in meanwhile, for what they queued; its partner's chat
// keeps arriving, and the genuine contact log made before the flood is all still there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "calls/connection.h"
#include "tests/support/config_home.h"
#include "tests/support/harness.h"
#include "tests/support/open_flood.h"

namespace {

// Nearly a full store of genuine callers: what strangers' entries would push out first.
constexpr int kGenuine = 690;

// The flushes the event loop made so far, and its longest single wait for the file writer since
// the last asking.
struct LoopDisk {
    unsigned long flushes = 0;
    unsigned long worstWaitMs = 0;
};

LoopDisk AskDisk(PeerProcess& p) {
    const std::string line = p.Command("disk_syncs", 60000);
    return {std::stoul("0" + Test_Field(line, "loop")), std::stoul("0" + Test_Field(line, "loop_wait_ms"))};
}

// While running() holds, the copy is asked for an answer and its partner says a line, ten times a
// second; then every line must arrive.
void TalkWhile(PeerProcess& victim, PeerProcess& partner, const std::function<bool()>& running) {
    int lines = 0;
    while (running()) {
        ASSERT_EQ(victim.Command("ping", 60000), "pong");
        const std::string sent = partner.Command("chat during" + std::to_string(lines++));
        ASSERT_EQ(sent.rfind("ok chat", 0), 0u) << sent;
        usleep(100000);
    }
    for (int i = 0; i < lines; i++)
        EXPECT_FALSE(victim.WaitFor("event chat 127.0.0.2 during" + std::to_string(i), 60000).empty()) << i;
}

TEST(OpenFlood, StrangersCallsNeitherMakeTheLoopWaitForTheDiskNorEraseTheGenuineContactLog) {
    TestDataHome data;
    Flood_WriteGenuineContacts(data.Path(), kGenuine);
    PeerProcess victim("127.0.0.1", {"--quiet"}, {data.EnvEntry(), "TESSALY_SLOW_SYNC_MS=5"});
    PeerProcess partner("127.0.0.2", {"--quiet"});
    ASSERT_FALSE(victim.WaitReady().empty());
    ASSERT_FALSE(partner.WaitReady().empty());
    ASSERT_NO_FATAL_FAILURE(Test_Connect(partner, victim));
    ASSERT_TRUE(Test_WantsText(partner, victim));
    const LoopDisk before = AskDisk(victim);

    // During the flood the copy answers, and its partner keeps talking; every line arrives.
    {
        OpenFlood flood("127.0.0.1", 200, 200, 3.0);
        ASSERT_NO_FATAL_FAILURE(TalkWhile(victim, partner, [&] { return flood.Running(); }));
        EXPECT_GE(flood.Sent(), 200);
    }
    EXPECT_EQ(AskDisk(victim).flushes, before.flushes) << "the event loop waited for the disk during the flood";

    const size_t listed = victim.Lines("bookmark ").size();
    ASSERT_EQ(victim.Command("bookmarks", 60000).rfind("ok bookmarks", 0), 0u);
    std::vector<std::string> entries = victim.Lines("bookmark ");
    entries.erase(entries.begin(), entries.begin() + static_cast<long>(listed));
    EXPECT_EQ(Flood_GenuineKept(entries), kGenuine);
    // The strangers' calls are still in the log, in what room the genuine entries leave.
    int strangers = 0;
    for (const std::string& e : entries)
        if (e.find(" ip 127.0.1.") != std::string::npos) strangers++;
    EXPECT_GE(strangers, 1);
    EXPECT_EQ(victim.Quit(60000), 0);
    EXPECT_EQ(partner.Quit(), 0);
}

// Calls the copy answers at once, without the user: a blacklisted caller that refuses, fails or
// closes each of its own calls as soon as it made it, strangers let in by the "accept all" access
// mode, and a friend accepted by its bookmark while strangers' unanswered calls wait for the disk
// (every flush 20 ms slower). Their entries are filed without the loop waiting for the disk, or for
// the file writer; the blacklisted caller's record stays refused, whatever it sends.
TEST(OpenFlood, CallsAnsweredWithoutTheUserNeverMakeTheLoopWaitForTheDisk) {
    struct Case {
        const char* what;
        const char* blacklisted;  // the caller's bookmark in Blacklist, when given
        int addresses, perSecond;
        uint16_t thenType;
        const char* accessMode;
        const char* slowSync;
        bool friendCalls;  // 127.0.0.3, accepted by its bookmark, calls during the flood
    } cases[] = {
        {"blacklisted caller, Open then Refuse", "127.0.1.1", 1, 100, av_CC_kRefuse, "1", "5", false},
        {"blacklisted caller, Open then Error", "127.0.1.1", 1, 100, av_CC_kError, "1", "5", false},
        {"blacklisted caller, Open then Close", "127.0.1.1", 1, 100, av_CC_kClose, "1", "5", false},
        {"strangers in accept-all mode", nullptr, 200, 200, 0, "0", "5", false},
        {"a friend among strangers", nullptr, 200, 200, 0, "1", "20", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestDataHome data;
        if (c.blacklisted) Flood_WriteBookmark(data.Path(), "Blacklist", "Pest", c.blacklisted, 3);
        if (c.friendCalls) Flood_WriteBookmark(data.Path(), "Saved", "Friend", "127.0.0.3", 0);
        PeerProcess victim("127.0.0.1", {"--quiet"}, {data.EnvEntry(), std::string("TESSALY_SLOW_SYNC_MS=") + c.slowSync});
        PeerProcess partner("127.0.0.2", {"--quiet"});
        PeerProcess friendly("127.0.0.3", {"--quiet"});
        ASSERT_FALSE(victim.WaitReady().empty());
        ASSERT_FALSE(partner.WaitReady().empty());
        ASSERT_FALSE(friendly.WaitReady().empty());
        ASSERT_NO_FATAL_FAILURE(Test_Connect(partner, victim));
        ASSERT_TRUE(Test_WantsText(partner, victim));
        ASSERT_EQ(victim.Command(std::string("access_mode ") + c.accessMode), std::string("ok access_mode ") + c.accessMode);
        const LoopDisk before = AskDisk(victim);
        {
            OpenFlood flood("127.0.0.1", c.addresses, c.perSecond, 3.0, c.thenType);
            bool called = false;
            ASSERT_NO_FATAL_FAILURE(TalkWhile(victim, partner, [&] {
                // Once the strangers' unanswered calls are queued for the disk.
                if (c.friendCalls && !called && flood.Sent() >= 100) {
                    called = true;
                    EXPECT_EQ(friendly.Command("call 127.0.0.1"), "ok call 127.0.0.1");
                }
                return flood.Running();
            }));
            EXPECT_EQ(called, c.friendCalls);
        }
        if (c.friendCalls) {
            EXPECT_FALSE(friendly.WaitFor("event connected 127.0.0.1", 60000).empty()) << "the friend was not let in";
        }
        const LoopDisk after = AskDisk(victim);
        EXPECT_EQ(after.flushes, before.flushes) << "the event loop waited for the disk";
        EXPECT_LE(after.worstWaitMs, 20u) << "the event loop waited for the file writer";
        if (c.blacklisted) {
            const size_t listed = victim.Lines("call 127.0.1.1 ").size();
            ASSERT_EQ(victim.Command("calls").rfind("ok calls", 0), 0u);
            const std::vector<std::string> lines = victim.Lines("call 127.0.1.1 ");
            EXPECT_TRUE(lines.size() > listed && lines.back().rfind("call 127.0.1.1 state 5 ", 0) == 0)
                << "the refused caller's record did not keep its time";
        }
        EXPECT_EQ(victim.Quit(60000), 0);
        EXPECT_EQ(partner.Quit(), 0);
        EXPECT_EQ(friendly.Quit(), 0);
    }
}

}  // namespace
