#include <gtest/gtest.h>

#include <string>

#include "calls/connection.h"
#include "calls/participants.h"
#include "calls/status.h"
#include "tests/null_ui/null_ui.h"
#include "tests/support/harness.h"
#include "transport/tick.h"

namespace {

// The rate line shows what the participant's meter counted since it was last brought up to date.
TEST(Status, RateLineShowsTheMeterBroughtUpToDate) {
    Test_InitLoop();
    NullUi_Reset();
    TestClock clock;
    clock.Set(3'000'000);
    av_CP_PoolInitialize();
    cP* p = av_CP_New();
    ASSERT_NE(p, nullptr);
    p->cP_Meter = av_BW_Meter{};
    p->cP_Meter.lastUpdate = av_Tick_Now();
    p->cP_Meter.total = 6400;
    p->cP_Meter.events = 30;
    clock.Advance(2000);
    p->cP_Status = 1;
    av_UI_CP_StatusText(p);
    EXPECT_EQ(std::string(p->cP_StatusText), "   25.0 kbps   15.0 fps    ");
    av_CP_PoolShutdown();
    NullUi_Reset();
}

}  // namespace
