// Strangers flood a copy in a call with forged Opens (one datagram each, no handshake, from two
// hundred addresses), on a disk made slow as one shared with other work: the copy's event loop
// never waits for the disk on their account, its partner's chat keeps arriving, and the genuine
// contact log made before the flood is all still there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/config_home.h"
#include "tests/support/harness.h"
#include "tests/support/open_flood.h"

namespace {

// Nearly a full store of genuine callers: what strangers' entries would push out first.
constexpr int kGenuine = 690;

unsigned long LoopSyncs(PeerProcess& p) {
    return std::stoul("0" + Test_Field(p.Command("disk_syncs", 60000), "loop"));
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
    const unsigned long before = LoopSyncs(victim);

    // During the flood the copy answers, and its partner keeps talking; every line arrives.
    int lines = 0;
    {
        OpenFlood flood("127.0.0.1", 200, 200, 3.0);
        while (flood.Running()) {
            ASSERT_EQ(victim.Command("ping", 60000), "pong");
            const std::string sent = partner.Command("chat during" + std::to_string(lines++));
            ASSERT_EQ(sent.rfind("ok chat", 0), 0u) << sent;
            usleep(100000);
        }
        EXPECT_GE(flood.Sent(), 200);
    }
    for (int i = 0; i < lines; i++)
        EXPECT_FALSE(victim.WaitFor("event chat 127.0.0.2 during" + std::to_string(i), 60000).empty()) << i;
    EXPECT_EQ(LoopSyncs(victim), before) << "the event loop waited for the disk during the flood";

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

}  // namespace
