#include "platform/event_loop.h"

#include "platform/clock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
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
bool g_idleSuspended = false;
bool g_inIdle = false;
// Set by every event except the tick's sent codes and timers: only such events restart idle
// processing in full, so an idle program wakes for its tick and goes back to sleep.
bool g_activity = true;
// The loop timers' notifiers: their wake-ups are ticks, not activity.
std::set<const QObject*> g_tickSources;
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
    bool eventFilter(QObject* obj, QEvent* e) override {
        if (e->type() == QEvent::Timer) return false;
        if (e->type() == QEvent::SockAct && g_tickSources.count(obj)) return false;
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
    auto sync = std::make_shared<SendSync>();
    QCoreApplication::postEvent(g_target, new CodeEvent(code, sync));
    std::unique_lock<std::mutex> lock(sync->m);
    // Wake now and then to notice a loop that stopped without serving us.
    while (!sync->done) {
        if (g_stopping) return false;
        sync->cv.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
}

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

struct plat_LoopTimer {
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    ~plat_LoopTimer() {
        if (notifier) g_tickSources.erase(notifier);
        delete notifier;
        if (fd >= 0) close(fd);
    }
};

plat_LoopTimer* plat_LoopTimer_Start(uint32_t periodMs, void (*callback)(void*), void* arg) {
    if (!callback || periodMs == 0 || !QCoreApplication::instance()) return nullptr;
    // A timer file the loop waits on beside its sockets, not a toolkit timer: the toolkit lets its
    // timers wait while other events keep coming, so a busy copy would lose its tick just when the
    // call needs it most. Each period is due on the schedule of the first; periods that passed
    // while the loop was busy are counted by the file and run as one.
    auto* t = new plat_LoopTimer;
    t->fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    itimerspec period{};
    period.it_interval.tv_sec = periodMs / 1000;
    period.it_interval.tv_nsec = static_cast<long>(periodMs % 1000) * 1000000L;
    period.it_value = period.it_interval;
    if (t->fd < 0 || timerfd_settime(t->fd, 0, &period, nullptr) != 0) {
        delete t;
        return nullptr;
    }
    t->notifier = new QSocketNotifier(t->fd, QSocketNotifier::Read);
    g_tickSources.insert(t->notifier);
    const int fd = t->fd;
    QObject::connect(t->notifier, &QSocketNotifier::activated, [fd, callback, arg] {
        uint64_t periods = 0;
        if (read(fd, &periods, sizeof periods) != static_cast<ssize_t>(sizeof periods) || periods == 0) return;
        callback(arg);
    });
    return t;
}

void plat_LoopTimer_Stop(plat_LoopTimer* timer) { delete timer; }

void plat_Loop_ProcessFor(uint32_t ms) {
    // processEvents with a time limit only polls (it drops the wait for more events), so it would
    // spin a core for the whole wait: wait for events instead, with a timer to end the wait.
    QDeadlineTimer deadline(ms);
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    while (!deadline.hasExpired()) {
        wake.start(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void plat_Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
