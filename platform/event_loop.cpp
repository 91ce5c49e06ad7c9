#include "platform/event_loop.h"

#include "platform/clock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct SendSync {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
};

const QEvent::Type kCodeEvent = static_cast<QEvent::Type>(QEvent::User + 1);
const QEvent::Type kTaskEvent = static_cast<QEvent::Type>(QEvent::User + 2);

class CodeEvent : public QEvent {
public:
    CodeEvent(uint32_t c, std::shared_ptr<SendSync> s) : QEvent(kCodeEvent), code(c), sync(std::move(s)) {}
    uint32_t code;
    std::shared_ptr<SendSync> sync;
};

class TaskEvent : public QEvent {
public:
    TaskEvent(void (*f)(void*), void* a, void (*d)(void*) = nullptr) : QEvent(kTaskEvent), fn(f), arg(a), dispose(d) {}
    // A task whose loop ended before it ran still frees what it carries.
    ~TaskEvent() override {
        if (dispose) dispose(arg);
    }
    void (*fn)(void*);
    void* arg;
    void (*dispose)(void*);
};

std::atomic<plat_CodeHandler> g_codeHandler{nullptr};
std::atomic<plat_IdleHandler> g_idleHandler{nullptr};
std::atomic<bool> g_stopping{false};
std::atomic<bool> g_abandonSends{false};
bool g_idleSuspended = false;
bool g_inIdle = false;
// Set by every event except the tick's sent codes and timers: only such events restart idle
// processing in full, so an idle program wakes for its tick and goes back to sleep.
bool g_activity = true;
// plat_Loop_WantFullIdleAt: a full round of idle runs is due at this clock time.
constexpr uint64_t kNoFullIdle = ~uint64_t(0);
uint64_t g_fullIdleAt = kNoFullIdle;
QCoreApplication* g_ownApp = nullptr;

class LoopTarget : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == kCodeEvent) {
            auto* ce = static_cast<CodeEvent*>(e);
            if (auto* h = g_codeHandler.load()) h(ce->code);
            if (ce->sync) {
                std::lock_guard<std::mutex> lock(ce->sync->m);
                ce->sync->done = true;
                ce->sync->cv.notify_all();
            }
            return true;
        }
        if (e->type() == kTaskEvent) {
            auto* te = static_cast<TaskEvent*>(e);
            te->dispose = nullptr;  // run: the task takes care of its argument
            te->fn(te->arg);
            return true;
        }
        return QObject::event(e);
    }
};

LoopTarget* g_target = nullptr;

void RunIdle() {
    if (g_inIdle || g_idleSuspended) return;
    auto* h = g_idleHandler.load();
    if (!h) return;
    g_inIdle = true;
    const bool due = g_fullIdleAt != kNoFullIdle && plat_Clock_Ms64() >= g_fullIdleAt;
    if (due) g_fullIdleAt = kNoFullIdle;
    const int runs = g_activity || due ? plat_kIdleRunsPerWake : 1;
    g_activity = false;
    for (int i = 0; i < runs; i++)
        if (!h()) break;
    g_inIdle = false;
}

std::atomic<void (*)()> g_beforeWait{nullptr};

void AboutToBlock() {
    RunIdle();
    if (auto* hook = g_beforeWait.load()) hook();
}

class ActivityFilter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Timer) return false;
        if (e->type() == kCodeEvent && static_cast<CodeEvent*>(e)->sync) return false;
        g_activity = true;
        return false;
    }
};

void EnsureTarget() {
    if (g_target || !QCoreApplication::instance()) return;
    g_target = new LoopTarget;
    g_target->moveToThread(QCoreApplication::instance()->thread());
    if (auto* d = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread()))
        QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, g_target, &AboutToBlock, Qt::DirectConnection);
    // The filter goes with the application object.
    auto* filter = new ActivityFilter;
    filter->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(filter);
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { g_stopping = true; });
}

}  // namespace

void plat_Loop_Init(int* argc, char** argv) {
    if (!QCoreApplication::instance()) g_ownApp = new QCoreApplication(*argc, argv);
    g_stopping = false;
    EnsureTarget();
}

int plat_Loop_Run() {
    EnsureTarget();
    g_stopping = false;
    int rc = QCoreApplication::exec();
    g_stopping = true;
    return rc;
}

void plat_Loop_Quit(int code) {
    g_stopping = true;
    QCoreApplication::exit(code);
}

bool plat_Loop_OnLoopThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

void plat_Loop_SetCodeHandler(plat_CodeHandler handler) { g_codeHandler.store(handler); }

void plat_Loop_Post(uint32_t code) {
    if (!g_target || g_stopping) return;
    QCoreApplication::postEvent(g_target, new CodeEvent(code, nullptr));
}

bool plat_Loop_Send(uint32_t code) {
    if (!g_target || g_stopping) return false;
    if (plat_Loop_OnLoopThread()) {
        if (auto* h = g_codeHandler.load()) h(code);
        return true;
    }
    if (g_abandonSends) return false;
    auto sync = std::make_shared<SendSync>();
    QCoreApplication::postEvent(g_target, new CodeEvent(code, sync));
    std::unique_lock<std::mutex> lock(sync->m);
    // Wake now and then to notice a loop that stopped, or gave up on us, without serving us.
    while (!sync->done) {
        if (g_stopping || g_abandonSends) return false;
        sync->cv.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
}

void plat_Loop_AbandonSends(bool abandon) { g_abandonSends = abandon; }

void plat_Loop_PostTask(void (*fn)(void*), void* arg) {
    if (!g_target || !fn) return;
    QCoreApplication::postEvent(g_target, new TaskEvent(fn, arg));
}

void plat_Loop_RunInBackground(void (*work)(void*), void (*done)(void*), void* arg, void (*dispose)(void*)) {
    if (!work || !done) return;
    std::thread([work, done, arg, dispose] {
        work(arg);
        if (!g_target || g_stopping) {
            if (dispose) dispose(arg);
            return;
        }
        QCoreApplication::postEvent(g_target, new TaskEvent(done, arg, dispose));
    }).detach();
}

void plat_Loop_SetIdleHandler(plat_IdleHandler handler) { g_idleHandler.store(handler); }

void plat_Loop_WantFullIdleAt(uint64_t ms) { g_fullIdleAt = std::min(g_fullIdleAt, ms); }

void plat_Loop_SuspendIdle(bool suspended) { g_idleSuspended = suspended; }

void plat_Loop_SetBeforeWait(void (*hook)()) { g_beforeWait.store(hook); }

void plat_Loop_ProcessFor(uint32_t ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                        static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
}

void plat_Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
