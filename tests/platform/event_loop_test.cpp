// The loop's idle hook: a wake that only delivers the tick runs it once, so an idle program
// sleeps, unless the hook asked for a full round by a time that has come.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "tests/support/harness.h"

namespace {

std::atomic<int> g_runs{0};
int64_t g_askFullIn = -1;  // ms from now, or none
std::vector<int> g_seen;  // idle runs between one sent code and the next

bool CountRuns() {
    if (++g_runs == 1 && g_askFullIn >= 0) plat_Loop_WantFullIdleAt(plat_Clock_Ms64() + uint64_t(g_askFullIn));
    return true;
}

// Each code sent from another thread notes the idle runs since the one before;
// code 1 makes the first idle run after it ask for a full round at once, code 2 for one an hour on.
void OnCode(uint32_t code) {
    g_seen.push_back(g_runs.exchange(0));
    g_askFullIn = code == 1 ? 0 : code == 2 ? 3600 * 1000 : -1;
}

}  // namespace

TEST(EventLoop, ATickOnlyWakeRunsTheIdleHookOnceUnlessTheHookAskedForAFullRound) {
    Test_InitLoop();
    plat_Loop_SetCodeHandler(OnCode);
    plat_Loop_SetIdleHandler(CountRuns);
    g_seen.clear();
    std::thread ticks([] {
        for (uint32_t code : {0u, 0u, 1u, 0u, 0u, 2u, 0u}) {
            plat_Loop_Send(code);
            // The loop is about to wait again once the wake's idle runs began.
            while (g_runs == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        plat_Loop_Send(0);
        plat_Loop_PostTask([](void*) { plat_Loop_Quit(0); }, nullptr);
    });
    plat_Loop_Run();
    ticks.join();
    plat_Loop_SetIdleHandler(nullptr);
    plat_Loop_SetCodeHandler(nullptr);
    // g_seen[0] counts what came before the first tick; then one run a tick, the run after code 1
    // asks, the next tick's wake runs a full round, and the one after that one run again; what
    // code 2 asks for an hour on changes nothing now.
    ASSERT_EQ(g_seen.size(), 8u);
    const std::vector<int> after(g_seen.begin() + 1, g_seen.end());
    EXPECT_EQ(after, (std::vector<int>{1, 1, 1, plat_kIdleRunsPerWake, 1, 1, 1}));
}

namespace {

struct Job {
    std::atomic<bool> release{false};
    std::atomic<int> done{0}, disposed{0};
};

void Wait(void* arg) {
    auto* j = static_cast<Job*>(arg);
    while (!j->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
void Done(void* arg) { static_cast<Job*>(arg)->done++; }
void Dispose(void* arg) { static_cast<Job*>(arg)->disposed++; }

}  // namespace

// A background job's result reaches the loop as done(); one that finishes after the loop ended is
// disposed of instead, so what it carries is never lost (a name look-up pending at shutdown).
TEST(EventLoop, ABackgroundJobIsDoneOnTheLoopOrDisposedOfOnceTheLoopEnded) {
    Test_InitLoop();
    Job delivered;
    plat_Loop_RunInBackground(Wait, Done, &delivered, Dispose);
    delivered.release = true;
    EXPECT_TRUE(Test_RunUntil([&] { return delivered.done == 1; }, 5000));
    EXPECT_EQ(delivered.disposed, 0);

    Job late;
    plat_Loop_RunInBackground(Wait, Done, &late, Dispose);
    plat_Loop_PostTask([](void*) { plat_Loop_Quit(0); }, nullptr);
    plat_Loop_Run();
    late.release = true;
    for (int i = 0; i < 5000 && late.disposed == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(late.disposed, 1);
    EXPECT_EQ(late.done, 0);
}

// Waiting while serving events (the start-up's wait for the copy that handed over a file) serves
// what arrives and sleeps in between: it does not ask the loop again and again whether anything
// came, which spins a core for the whole wait.
TEST(EventLoop, ProcessForServesEventsAndSleepsBetweenThem) {
    Test_InitLoop();
    int wakes = 0;
    auto* dispatcher = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread());
    ASSERT_NE(dispatcher, nullptr);
    const auto counting = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&] { wakes++; });
    static bool served;
    served = false;
    plat_Loop_PostTask([](void*) { served = true; }, nullptr);
    const auto start = std::chrono::steady_clock::now();
    plat_Loop_ProcessFor(300);
    const auto waited = std::chrono::steady_clock::now() - start;
    QObject::disconnect(counting);
    EXPECT_TRUE(served);
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    // Nothing else arrives here, so a handful of wake-ups at most; polling makes thousands.
    EXPECT_LE(wakes, 30);
}
