/*
 * Carries log lines from whatever thread writes them into a read-only window on the user-interface
 * thread. The log sink calls Viewer, which copies the line into a fixed ring under a mutex and
 * posts TakeQueued unless a call is already pending; TakeQueued empties the ring and appends the
 * lines in one go. The constructor sets up the ring before it registers Viewer. Detach undoes
 * both, on closing and again on destruction, and the second call finds nothing to do.
 */
#include "ui/debug_output.h"

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/log_sink.h"
#include "ui/text.h"
#include "ui/windows.h"

namespace {

constexpr int kWidth = 480, kHeight = 300;

// Lines written since the window last took them in: a ring of fixed slots, so that writing never
// allocates and never waits for the window.
struct Queue {
    std::mutex lock;
    CDebugOutputDlg* window = nullptr;  // set while the window takes lines
    std::vector<char> ring;             // kQueuedLines slots of kLineMax bytes
    int head = 0;
    int count = 0;
    unsigned dropped = 0;  // oldest lines given up since the window last took lines in
    bool posted = false;   // the window has been asked to take them in
};
Queue g_queue;

constexpr int kQueued = CDebugOutputDlg::kQueuedLines;
constexpr int kLine = CDebugOutputDlg::kLineMax;

void Viewer(const char* line) {
    std::lock_guard<std::mutex> hold(g_queue.lock);
    if (!g_queue.window) return;
    // With head 0 and 1000 lines waiting, head becomes 1 and the new line goes to (1 + 999) % 1000
    // = slot 0, which held the oldest.
    if (g_queue.count == kQueued) {
        g_queue.head = (g_queue.head + 1) % kQueued;
        g_queue.count--;
        g_queue.dropped++;
    }
    char* slot = &g_queue.ring[size_t((g_queue.head + g_queue.count) % kQueued) * kLine];
    // At most 511 bytes are copied, which leaves the slot's last byte for the terminator.
    const size_t n = strnlen(line, kLine - 1);
    std::memcpy(slot, line, n);
    slot[n] = 0;
    g_queue.count++;
    // posted is cleared under the same lock under which the lines are taken, so a line queued
    // after that posts a new call.
    if (!g_queue.posted) {
        g_queue.posted = true;
        CDebugOutputDlg* w = g_queue.window;
        QMetaObject::invokeMethod(w, [w] { w->TakeQueued(); }, Qt::QueuedConnection);
    }
}

}  // namespace

CDebugOutputDlg::CDebugOutputDlg(QWidget* parent) : CRZFlexDialog(parent, 0, Qt::Tool) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Debug Output");
    edit_ = new QPlainTextEdit(this);
    edit_->setObjectName(QString::number(kTextId));
    edit_->setReadOnly(true);
    edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit_->setMaximumBlockCount(kWindowLines);
    edit_->setGeometry(0, 0, kWidth, kHeight);
    AddControl(kTextId, CFlexHorzAnchor::stretching, CFlexVertAnchor::stretching);
    resize(kWidth, kHeight);
    InitFlex();
    ui_Windows.debugOutput = this;
    {
        std::lock_guard<std::mutex> hold(g_queue.lock);
        g_queue.ring.assign(size_t(kQueued) * kLine, 0);
        g_queue.head = g_queue.count = 0;
        g_queue.dropped = 0;
        g_queue.posted = false;
        g_queue.window = this;
    }
    plat_LogSink_SetViewer(Viewer);
}

CDebugOutputDlg::~CDebugOutputDlg() { Detach(); }

void CDebugOutputDlg::Detach() {
    if (ui_Windows.debugOutput == this) ui_Windows.debugOutput = nullptr;
    std::lock_guard<std::mutex> hold(g_queue.lock);
    if (g_queue.window != this) return;
    plat_LogSink_SetViewer(nullptr);
    g_queue.window = nullptr;
    g_queue.ring.clear();
    // clear() keeps the capacity; this gives back the 512,000 bytes of the ring.
    g_queue.ring.shrink_to_fit();
    g_queue.count = 0;
}

void CDebugOutputDlg::TakeQueued() {
    QStringList lines;
    unsigned dropped;
    {
        std::lock_guard<std::mutex> hold(g_queue.lock);
        // A posted call can still arrive after Detach, when the ring has no slots left to read.
        if (g_queue.window != this) return;
        g_queue.posted = false;
        dropped = g_queue.dropped;
        g_queue.dropped = 0;
        for (int i = 0; i < g_queue.count; i++)
            lines << ui_Text_Decode(&g_queue.ring[size_t((g_queue.head + i) % kQueued) * kLine], kLine - 1);
        g_queue.head = g_queue.count = 0;
    }
    if (dropped) lines.prepend(QString("(%1 earlier lines not shown)").arg(dropped));
    // Runs outside the lock, so writers do not wait for it.
    for (QString& line : lines) line = ui_Text_OneLine(line);
    // One paragraph a line, added at once.
    if (!lines.isEmpty()) Show(lines.join(QLatin1Char('\n')));
}

void CDebugOutputDlg::AppendText(const QString& text) { Show(ui_Text_OneLine(text)); }

void CDebugOutputDlg::Show(const QString& lines) {
    edit_->appendPlainText(lines);
    QScrollBar* bar = edit_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void CDebugOutputDlg::reject() { close(); }

void CDebugOutputDlg::closeEvent(QCloseEvent* e) {
    Detach();
    e->accept();
}

void ui_DebugOutput_Open(QWidget* parent) {
    if (ui_Windows.debugOutput) return;
    (new CDebugOutputDlg(parent))->show();
}

// The destructor detaches the log; with no window this deletes null, which does nothing.
void ui_DebugOutput_Close() { delete ui_Windows.debugOutput; }
