#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/null_ui/null_ui.h"
#include "platform/event_loop.h"
#include "platform/log_sink.h"
#include "tests/support/harness.h"
#include "tests/support/transport_fixture.h"
#include "transport/datagram.h"
#include "transport/tick.h"
#include "transport/upcalls.h"

namespace {

class Tick : public ::testing::Test {
protected:
    void SetUp() override {
        Test_InitLoop();
        NullUi_Reset();
        NullUi_State().record = true;
        clock_.Set(10'000'000);
        // Bring the round robin to slot 0.
        while (av_App_HousekeepingSlot() != 0) av_App_Housekeeping();
        NullUi_State().calls.clear();
    }
    // Runs n housekeeping rounds, the clock moving by stepMs before each; answers the bridge calls
    // each run made.
    std::vector<std::vector<std::string>> Runs(int n, uint64_t stepMs) {
        std::vector<std::vector<std::string>> out;
        for (int i = 0; i < n; i++) {
            clock_.Advance(stepMs);
            NullUi_State().calls.clear();
            av_App_Housekeeping();
            out.push_back(NullUi_State().calls);
        }
        return out;
    }
    TestClock clock_;
};

TEST_F(Tick, HousekeepingServesFifteenSlotsInTurn) {
    NullUi_State().netStatsOpen = true;
    auto runs = Runs(30, 2000);
    std::vector<int> status, stats, elapsed;
    for (int i = 0; i < 30; i++)
        for (const auto& c : runs[i]) {
            if (c == "LocalVideo_SetStatus") status.push_back(i);
            if (c == "NetStats_Refresh") stats.push_back(i);
            if (c == "UpdateElapsedTime") elapsed.push_back(i);
        }
    EXPECT_EQ(status, (std::vector<int>{6, 21}));
    EXPECT_EQ(stats, (std::vector<int>{9, 24}));
    EXPECT_EQ(elapsed, (std::vector<int>{13, 28}));
    // Video is not sent, and the disabled text is not a frame-rate text, so it shows on every pass.
    EXPECT_EQ(NullUi_State().lastLocalVideoStatus, " Video Disabled");
}

TEST_F(Tick, OnceASecondSlotsWaitForTheirSecond) {
    NullUi_State().netStatsOpen = true;
    Runs(10, 2000);            // slots 0..9: the statistics refresh has just run
    auto fast = Runs(15, 10);  // back at slot 9 a whole round, 150 ms, later
    for (const auto& calls : fast)
        for (const auto& c : calls) EXPECT_NE(c, "NetStats_Refresh");
    NullUi_State().netStatsOpen = false;
    auto closed = Runs(15, 2000);
    for (const auto& calls : closed)
        for (const auto& c : calls) EXPECT_NE(c, "NetStats_Refresh");
}

TEST_F(Tick, TickRunsHousekeepingEveryFourthTickAtMostEvery200ms) {
    CTimerWnd wnd;
    av_App_Housekeeping();  // starts at the current clock
    int slot = av_App_HousekeepingSlot();
    // Ticks every 10 ms: housekeeping only once more than 200 ms have passed since it last ran.
    int runs = 0;
    for (int i = 0; i < 100; i++) {
        clock_.Advance(10);
        wnd.TickWork();
        if (av_App_HousekeepingSlot() != slot) {
            runs++;
            slot = av_App_HousekeepingSlot();
        }
    }
    EXPECT_EQ(runs, 4);  // at 240, 480, 720 and 960 ms: the first phase-3 tick past each 200 ms
    // With the clock standing far ahead, housekeeping runs on every fourth tick and no other.
    std::vector<int> ranAt;
    for (int i = 0; i < 12; i++) {
        clock_.Advance(300);
        wnd.TickWork();
        if (av_App_HousekeepingSlot() != slot) {
            ranAt.push_back(i);
            slot = av_App_HousekeepingSlot();
        }
    }
    ASSERT_EQ(ranAt.size(), 3u);
    EXPECT_EQ(ranAt[1] - ranAt[0], 4);
    EXPECT_EQ(ranAt[2] - ranAt[1], 4);
}

// The tick calls the layers above only through what they registered, in the tick's own order; a
// delivery of a class nobody took is given back.
std::vector<std::string> g_order;
TEST_F(Tick, TickCallsRegisteredLayersInItsOrder) {
    av_Transport_Upcalls up;
    up.tickFirst = [] { g_order.push_back("first"); };
    up.tickPlayback = [] { g_order.push_back("playback"); };
    up.tickLast = [] { g_order.push_back("last"); };
    up.events[av_TimerEvent_Playout] = [] { g_order.push_back("playout"); };
    up.housekeepingFirst = [] { g_order.push_back("idle turn"); };
    for (int i = 0; i < av_Up_kSlots; i++) up.slots[i] = [] { g_order.push_back("slot"); };
    av_Upcalls = up;
    CTimerWnd wnd;
    g_order.clear();
    wnd.OnTimerEvent(av_TimerEvent_Playout);
    EXPECT_EQ(g_order, (std::vector<std::string>{"playout"}));
    while (av_Tick_Phase() != 3) wnd.OnTimerEvent(av_TimerEvent_Tick);
    g_order.clear();
    clock_.Advance(1000);
    wnd.OnTimerEvent(av_TimerEvent_Tick);  // phase 3, more than 200 ms on: housekeeping runs
    EXPECT_EQ(g_order, (std::vector<std::string>{"first", "playback", "idle turn", "slot", "last"}));

    av_Upcalls = {};
    av_Net_Init();
    av_Net_Delivery* d = av_Net_Delivery_Take();
    ASSERT_NE(d, nullptr);
    const auto before = av_Net_DeliveryPool.count;
    av_Up_Deliver(10, d);
    EXPECT_EQ(av_Net_DeliveryPool.count, before + 1);
    wnd.OnTimerEvent(av_TimerEvent_Tick);  // nothing registered: nothing to call, nothing breaks
    av_Net_Shutdown();
    Test_InitLoop();
}

// A slot that runs a dialog serves events meanwhile; ticks and idle time that arrive then do not
// run the tick or housekeeping inside themselves.
int g_slotDepth = 0, g_slotRuns = 0, g_maxDepth = 0;
CTimerWnd* g_wnd = nullptr;
TEST_F(Tick, DialogFromASlotNeverReentersTickOrHousekeeping) {
    av_Transport_Upcalls up;
    for (int i = 0; i < av_Up_kSlots; i++)
        up.slots[i] = [] {
            g_slotRuns++;
            g_maxDepth = std::max(g_maxDepth, ++g_slotDepth);
            // What a modal loop would deliver while it runs.
            g_wnd->OnTimerEvent(av_TimerEvent_Tick);
            av_App_Housekeeping();
            g_slotDepth--;
        };
    av_Upcalls = up;
    CTimerWnd wnd;
    g_wnd = &wnd;
    for (int i = 0; i < 40; i++) {
        clock_.Advance(300);
        wnd.OnTimerEvent(av_TimerEvent_Tick);
        av_App_Housekeeping();
    }
    EXPECT_EQ(g_maxDepth, 1);
    EXPECT_GE(g_slotRuns, 40);  // every idle run still serves its slot
    Test_InitLoop();
}

TEST_F(Tick, TicksKeepCountingPastTheThirtyTwoBitMillisecondWrap) {
    clock_.Set((uint64_t{1} << 32) - 10);
    int32_t before = av_Tick_Now();
    clock_.Set((uint64_t{1} << 32) + 10);
    int32_t after = av_Tick_Now();
    EXPECT_EQ(after - before, 2);
    // Far later the signed 32-bit tick wraps, and signed differences still order it.
    clock_.Set(uint64_t{21474836470});
    int32_t a = av_Tick_Now();
    clock_.Advance(100);
    int32_t b = av_Tick_Now();
    EXPECT_GT(static_cast<int32_t>(static_cast<uint32_t>(b) - static_cast<uint32_t>(a)), 0);
}

TEST(TickTimer, RealTimerDeliversTicksAndClosingSilencesThem) {
    Test_InitLoop();
    CTimerWnd wnd;
    int start = av_App_HousekeepingSlot();
    av_App_Closing = false;
    av_Timer_Start();
    // Phase 3 runs housekeeping once 200 ms have passed: the slot moves only if ticks arrive.
    EXPECT_TRUE(Test_RunUntil([&] { return av_App_HousekeepingSlot() != start; }, 5000));
    av_App_Closing = true;
    Test_RunFor(50);
    int frozen = av_App_HousekeepingSlot();
    Test_RunFor(600);
    EXPECT_EQ(av_App_HousekeepingSlot(), frozen);
    av_Timer_Stop();
    av_App_Closing = false;
}

// A loop timer the system cannot make (no descriptor left for it): the tick says so and does not
// run; started again once the system can, it runs.
TEST(TickTimer, ATimerThatCannotBeMadeIsLoggedAndALaterStartRuns) {
    Test_InitLoop();
    CTimerWnd wnd;
    av_App_Closing = false;
    const int start = av_App_HousekeepingSlot();
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit low = limit;
    low.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 1024);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    Test_Log().clear();
    plat_LogSink_Set(Test_CaptureLog);
    av_Timer_Start();
    plat_LogSink_Set(nullptr);
    for (int fd : taken) close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(Test_LogCount("!can't start the tick"), 1);
    Test_RunFor(600);
    EXPECT_EQ(av_App_HousekeepingSlot(), start) << "no tick ran";

    av_Timer_Start();
    EXPECT_TRUE(Test_RunUntil([&] { return av_App_HousekeepingSlot() != start; }, 5000));
    av_Timer_Stop();
}

// How many times this process's threads have gone to sleep so far: each sleep ends in a wake-up.
long ProcessSleeps() {
    long total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream f(task.path() / "status");
        for (std::string line; std::getline(f, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
    }
    return total;
}

constexpr int kCountedTicks = 60;
int g_ticks = 0, g_idleRuns = 0;
long g_sleepsAtFirstTick = 0, g_sleepsAtLastTick = 0;
bool g_tickOnLoopThread = true;

// An idle program's tick costs one wake-up, the loop's own, whatever the machine's load: no thread
// hands the tick over, and the idle hook, which asks for idle time again and again as the
// program's does, runs once for it rather than spinning.
TEST(TickTimer, AnIdleLoopWakesOncePerTick) {
    Test_InitLoop();
    CTimerWnd wnd;
    const av_Transport_Upcalls saved = av_Upcalls;
    av_Upcalls = {};
    av_Upcalls.tickLast = [] {
        g_tickOnLoopThread = g_tickOnLoopThread && plat_Loop_OnLoopThread();
        if (++g_ticks == 1) {
            g_sleepsAtFirstTick = ProcessSleeps();
            g_idleRuns = 0;
        }
        if (g_ticks == 1 + kCountedTicks) {
            g_sleepsAtLastTick = ProcessSleeps();
            plat_Loop_Quit(0);
        }
    };
    plat_Loop_SetIdleHandler([] {
        g_idleRuns++;
        return true;
    });
    av_App_Closing = false;
    av_Timer_Start();
    plat_Loop_Run();
    av_Timer_Stop();
    plat_Loop_SetIdleHandler(nullptr);
    av_Upcalls = saved;
    EXPECT_TRUE(g_tickOnLoopThread);
    ASSERT_EQ(g_ticks, 1 + kCountedTicks);
    // Every tick a wake-up of the loop thread; a few more for whatever else the system does.
    EXPECT_LE(g_sleepsAtLastTick - g_sleepsAtFirstTick, kCountedTicks + kCountedTicks / 4);
    EXPECT_LE(g_idleRuns, kCountedTicks + kCountedTicks / 4);
    Test_InitLoop();
}

}  // namespace
