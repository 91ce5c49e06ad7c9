// The windowed program.
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/log_sink.h"
#include "ui/app.h"
#include "ui/main_frame.h"
#include "ui/test_control.h"
#include "ui/windows.h"

namespace {

void LogToStandardError(const char* line) { std::fprintf(stderr, "%s\n", line); }

// SIGTERM and SIGINT close the main frame as its close box would, so the program shuts down in order.
// One that comes while the program is still starting is kept until it is up: caught from the
// start, it neither ends the program half made nor closes it in the middle of its start-up. Nor
// does it wait for a user who may never come: a start-up dialog that asks (the address, the lock's
// password, the setup wizard) ends as its Cancel would, and so does any asked later.
struct SignalState {
    int pipe[2] = {-1, -1};
    bool started = false;
    bool closeAsked = false;
};
SignalState g_signals;

void OnSignal(int) {
    const char c = 1;
    if (write(g_signals.pipe[1], &c, 1) < 0) return;
}

void CloseMainFrame() {
    if (ui_Windows.mainFrame) ui_Windows.mainFrame->close();
}

void CloseOnSignals() {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, g_signals.pipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signals.pipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char c;
        if (read(g_signals.pipe[0], &c, 1) <= 0) return;
        if (g_signals.started) {
            CloseMainFrame();
        } else {
            g_signals.closeAsked = true;
            ui_App_CancelDialogs();
        }
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // TESSALY_LOG=1 writes the debug log to standard error; TESSALY_UNATTENDED=1 answers every
    // message box with its first button after logging its text (for runs nobody watches).
    const char* log = std::getenv("TESSALY_LOG");
    if ((log && *log && std::strcmp(log, "0")) || ui_App_Unattended()) plat_LogSink_Set(LogToStandardError);
    CTessalyApp app(argc, argv);
    CloseOnSignals();
    // The command line is the name of a file to open, as one text.
    QString commandLine;
    for (int i = 1; i < argc; i++) {
        if (i > 1) commandLine += ' ';
        commandLine += QString::fromLocal8Bit(argv[i]);
    }
    if (!app.InitInstance(commandLine)) return app.ExitInstance(0);
    g_signals.started = true;
    if (g_signals.closeAsked) QTimer::singleShot(0, CloseMainFrame);
    // TESSALY_CONTROL: the control socket of tests that drive this program.
    ui_TestControl_Start();
    QTimer::singleShot(1500, [] { ui_SaveSnapshots("running"); });
    ui_SnapshotCalls();
    const int code = CTessalyApp::exec();
    ui_TestControl_Stop();
    return app.ExitInstance(code);
}
