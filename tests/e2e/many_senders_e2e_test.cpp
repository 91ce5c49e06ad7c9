// A receiver in calls with many senders at once hears and sees every one of them.
#include <gtest/gtest.h>

#include "tests/support/senders.h"

TEST(ManySendersE2E, FifteenSendersAreAllHeardAndSeenByOneReceiver) {
    TestSenders peers(15);
    ASSERT_EQ(peers.Start(), "");
    EXPECT_TRUE(peers.AwaitAll(120000)) << "heard " << peers.Heard() << " seen " << peers.Seen() << peers.Missing();
}
