#include "ui/app.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "calls/bookmarks.h"
#include "calls/connection.h"
#include "calls/directory_browser.h"
#include "calls/directory_client.h"
#include "calls/glue.h"
#include "calls/participants.h"
#include "calls/rooms.h"
#include "calls/session.h"
#include "calls/status.h"
#include "calls/startup.h"
#include "calls/upcalls.h"
#include "media/audio_capture.h"
#include "media/audio_codec.h"
#include "media/file.h"
#include "media/frame_manager.h"
#include "media/playout.h"
#include "media/recording.h"
#include "media/sounds.h"
#include "media/video_capture.h"
#include "platform/event_loop.h"
#include "platform/host.h"
#include "platform/log_sink.h"
#include "platform/single_instance.h"
#include "transport/datagram.h"
#include "transport/port.h"
#include "transport/tick.h"
#include "ui/main_frame.h"
#include "ui/prompts.h"
#include "ui/resources.h"
#include "calls/settings.h"
#include "ui/windows.h"

int ui_Platform = 2;
QColor ui_BtnFace;
QColor ui_BtnText;
ui_WindowSet ui_Windows;

namespace {

// The splash: a topmost popup that goes at its timer's first tick (once a loop runs), or at a
// click or key.
class CSplashWnd : public QLabel {
public:
    CSplashWnd() : QLabel(nullptr, Qt::SplashScreen | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint) {
        setAttribute(Qt::WA_DeleteOnClose);
        QPixmap p;
        if (ui_LoadBitmap(ui_kBmpSplash, &p)) setPixmap(p);
        adjustSize();
        if (QScreen* s = QGuiApplication::primaryScreen()) move(s->geometry().center() - rect().center());
        QTimer::singleShot(100, this, [this] { close(); });
    }

protected:
    void mousePressEvent(QMouseEvent*) override { close(); }
    void keyPressEvent(QKeyEvent*) override { close(); }
};

void OnHandOver(const char* text, uint32_t length) {
    CMainFrame* frame = ui_Windows.mainFrame;
    if (!frame) return;
    // Restore when minimised and bring it to the front.
    if (frame->isMinimized()) frame->showNormal();
    QWidget* front = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : frame;
    front->raise();
    front->activateWindow();
    if (!length) return;
    av_App_Step("command line handed over by another copy");
    frame->OnCopyData(text, length);
}

}  // namespace

namespace {

struct SnapshotJob {
    std::vector<std::pair<QImage, QString>> pictures;  // picture, path
};

// Pictures a worker is still writing: the close waits for them, so none is cut off by the exit.
std::atomic<int> g_snapshotsSaving{0};

void SaveSnapshotJob(void* arg) {
    for (auto& [picture, path] : static_cast<SnapshotJob*>(arg)->pictures) {
        // Written whole under another name first, so a reader of the folder never sees half a file;
        // the system's rename, unlike the toolkit's, replaces a picture taken earlier under the name.
        const QString part = path + ".part";
        if (picture.save(part, "PNG") &&
            std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) == 0) {
            std::printf("snapshot %s\n", path.toLocal8Bit().constData());
            std::fflush(stdout);
        } else {
            QFile::remove(part);
        }
    }
}

void SaveSnapshotJobInBackground(void* arg) {
    SaveSnapshotJob(arg);
    g_snapshotsSaving--;
}

void DeleteSnapshotJob(void* arg) { delete static_cast<SnapshotJob*>(arg); }

}  // namespace

// TESSALY_SNAPSHOTS=folder saves a picture of every shown window there, once start-up is done,
// every two seconds while a call is connected (ten times at most) and when the main frame closes,
// and prints each path. Each picture is named after its window's title. Pictures taken during a
// call are written by a worker: compressing five windows holds the loop for a few hundred
// milliseconds on a busy machine, which the call's sound would not survive.
void ui_SaveSnapshots(const char* when, const QString& title, bool inBackground) {
    const char* folder = std::getenv("TESSALY_SNAPSHOTS");
    if (!folder || !*folder) return;
    QDir().mkpath(folder);
    QStringList taken;
    auto* job = new SnapshotJob;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->windowType() == Qt::SplashScreen) continue;
        if (!title.isEmpty() && w->windowTitle() != title) continue;
        QString name = w == ui_Windows.mainFrame ? QString("main-frame") : "window-" + w->windowTitle().toLower();
        name.replace(QRegularExpression("[^a-z0-9-]+"), "-");
        for (int n = 2; taken.contains(name); n++) name = name.section('~', 0, 0) + "~" + QString::number(n);
        taken << name;
        job->pictures.emplace_back(w->grab().toImage(), QString("%1/%2-%3.png").arg(folder, name, when));
    }
    if (inBackground) {
        g_snapshotsSaving++;
        plat_Loop_RunInBackground(SaveSnapshotJobInBackground, DeleteSnapshotJob, job, DeleteSnapshotJob);
    } else {
        SaveSnapshotJob(job);
        DeleteSnapshotJob(job);
    }
}

void ui_SnapshotCalls() {
    const char* folder = std::getenv("TESSALY_SNAPSHOTS");
    if (!folder || !*folder) return;
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer] {
        static int taken = 0;
        bool connected = false;
        for (cP* p = av_CP_Head; p && !connected; p = p->cP_Next)
            connected = p->cP_CC && p->cP_CC->CC_State == av_CC_kConnected;
        if (!connected) return;
        ui_SaveSnapshots(("call-" + std::to_string(++taken)).c_str(), {}, true);
        if (taken == 10) timer->stop();
    });
    timer->start(2000);
}

void ui_OpenDocument(const char* commandLine) {
    av_File file;
    av_File_Init(&file);
    file.path = commandLine ? commandLine : "";
    av_File_OpenDocument(&file);
    av_File_Dispose(&file);
}

void ui_App_SuspendIdle(bool suspended) { plat_Loop_SuspendIdle(suspended); }

namespace {

struct ModalState {
    int depth = 0;                  // modal loops (dialogs and menus) running, nested
    std::vector<QDialog*> dialogs;  // the dialogs among them, innermost last
    bool cancelling = false;        // a close is on its way: every dialog ends as Cancel would
};
ModalState g_modal;

// Idle housekeeping stops while the outermost modal loop runs.
template <class Run>
auto RunModalLoop(Run run) {
    g_modal.depth++;
    ui_App_SuspendIdle(true);
    const auto result = run();
    if (--g_modal.depth == 0) ui_App_SuspendIdle(false);
    return result;
}

// As the close box or Escape would: the dialog's own Cancel. A message box that has no such
// button ignores that, and is ended without an answer.
void CancelDialog(QDialog* dialog) {
    dialog->close();
    if (dialog->isVisible()) dialog->reject();
}

}  // namespace

int ui_App_RunModal(QDialog* dialog) {
    return RunModalLoop([dialog] {
        if (g_modal.cancelling) {
            QTimer::singleShot(0, dialog, [dialog] { CancelDialog(dialog); });
        } else if (!av_App_Started()) {
            const std::string line = "start-up waits for the user in \"" + dialog->windowTitle().toStdString() + "\"";
            plat_LogSink_Write(line.c_str());
        }
        g_modal.dialogs.push_back(dialog);
        const int result = dialog->exec();
        g_modal.dialogs.pop_back();
        return result;
    });
}

void ui_App_CancelDialogs() {
    g_modal.cancelling = true;
    // Outermost first: an inner one's loop, which runs now, ends last and lets the others return.
    for (QDialog* d : std::vector<QDialog*>(g_modal.dialogs)) CancelDialog(d);
}

QAction* ui_App_RunMenu(QMenu* menu, const QPoint& at) { return RunModalLoop([&] { return menu->exec(at); }); }

CTessalyApp::CTessalyApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName("Tessaly");
    setOrganizationName("Kelmar");
    setStyle(new CProgramStyle(QStringLiteral("Fusion")));
}

namespace {

// The windowed steps of start-up, at their places in the core's order.
QSize g_screen(1024, 768);

bool MakeMainFrame() {
    auto* frame = new CMainFrame;
    ui_Windows.mainFrame = frame;
    if (!frame->Create()) return false;
    if (QScreen* s = QGuiApplication::primaryScreen()) g_screen = s->availableGeometry().size();
    const QRect stored = ui_MainFrame_StoredRect(av_Pref_MainWinOriginLeft_Get(), av_Pref_MainWinOriginTop_Get(),
                                                 av_Pref_MainWinOriginRight_Get(), av_Pref_MainWinOriginBottom_Get(),
                                                 g_screen);
    if (stored.isValid())
        frame->setGeometry(stored);
    else
        frame->resize(720, 480);
    frame->show();
    return true;
}

void RunWizard() { ui_Windows.mainFrame->RunSetupWizard(); }

void ReopenWindows() {
    CMainFrame* frame = ui_Windows.mainFrame;
    if (av_Settings_FirstRun) {
        frame->ToggleDirectoryWindow();
        frame->ToggleChatWindow();
        return;
    }
    const int left = av_Pref_ChatWinOriginLeft_Get(), top = av_Pref_ChatWinOriginTop_Get();
    const int right = av_Pref_ChatWinOriginRight_Get(), bottom = av_Pref_ChatWinOriginBottom_Get();
    if (left != -1 && top != -1 && right != -1 && bottom != -1 && left < g_screen.width() - 40 &&
        top < g_screen.height() - 40 && ui_Windows.chat)
        ui_Windows.chat->setGeometry(left, top, right - left, bottom - top);
    if (av_Pref_ChatOpen_Get() == 1) frame->ToggleChatWindow();
    const int db = av_Pref_DBOpen_Get();
    if (db == -1)
        av_Pref_DBOpen_Set(0);
    else if (db != 0)
        frame->ToggleDirectoryWindow();
}

void FinishStart() {
    av_UI_Call_Initialize();
    ui_Windows.mainFrame->RealizeVideoPalette();
}

void SnapshotAtClose() {
    // The call's pictures still being written come first.
    for (int waited = 0; g_snapshotsSaving > 0 && waited < 5000; waited += 10)
        plat_Sleep(10);
    ui_SaveSnapshots("closing");
}

void SaveWindows() {
    CMainFrame* frame = ui_Windows.mainFrame;
    frame->SaveRect();
    av_Pref_ChatOpen_Set(frame->ShownFlags() & 1 ? 1 : 0);
    av_Pref_DBOpen_Set(frame->DirectoryShown() & 1 ? 1 : 0);
}

}  // namespace

bool ui_App_Unattended() {
    const char* v = std::getenv("TESSALY_UNATTENDED");
    return v && *v && std::strcmp(v, "0") != 0;
}

av_App_StartSteps ui_App_StartSteps() {
    av_App_StartSteps steps;
    steps.mainFrame = MakeMainFrame;
    steps.parentalLock = ui_ParentalLock_Run;
    steps.setupWizard = RunWizard;
    steps.localVideoWindow = av_UI_LocalVideo_Create;
    steps.directoryModes = av_UI_DirWnd_UpdateModeCombo;
    steps.reopenWindows = ReopenWindows;
    steps.finish = FinishStart;
    return steps;
}

av_App_StopSteps ui_App_StopSteps() {
    av_App_StopSteps steps;
    steps.beforeStop = SnapshotAtClose;
    steps.saveWindows = SaveWindows;
    return steps;
}

bool ui_App_Start(const av_App_StartSteps& steps) {
    // The program's prompts go in before anything can ask.
    ui_Prompts_Install(ui_App_Unattended());
    ui_Platform = 2;
    ui_BtnFace = ui_SysColor(ui_COLOR_BTNFACE);
    ui_BtnText = ui_SysColor(ui_COLOR_BTNTEXT);
    int argc = 1;
    char name[] = "tessaly";
    char* argv[] = {name, nullptr};
    return av_App_Start(&argc, argv, steps);
}

bool CTessalyApp::InitInstance(const QString& commandLine) {
    // A copy already running with these settings takes the command line and comes to the front.
    const std::string running = av_Pref_ClassName_Get();
    if (running != "None") {
        const QByteArray text = commandLine.toUtf8();
        if (plat_Instance_HandOver(running, text.constData(), static_cast<uint32_t>(text.size()))) {
            av_App_Step("handed the command line to the running copy");
            return false;
        }
    }
    plat_Instance_Listen(plat_Instance_Name(), OnHandOver);

    QPointer<CSplashWnd> splash = new CSplashWnd;
    splash->show();
    if (!ui_App_Start()) {
        // Start-up ended before the loop could close the splash (the lock's password not given).
        delete splash;
        return false;
    }

    if (!commandLine.isEmpty()) {
        // The other copy that handed us the file may still be going: give it time, serving events.
        plat_Loop_ProcessFor(3000);
        ui_OpenDocument(commandLine.toUtf8().constData());
    }
    return true;
}

void ui_App_Shutdown(CMainFrame*, uint32_t closingWaitMs) {
    av_App_Stop(ui_App_StopSteps(), closingWaitMs);
    plat_Instance_Stop();
}

int CTessalyApp::ExitInstance(int code) {
    delete ui_Windows.mainFrame;
    ui_Windows.mainFrame = nullptr;
    return code;
}

void CTessalyApp::OnAppAbout() { ui_App_About(ui_Windows.mainFrame); }

void ui_App_About(QWidget* parent) {
    QDialog box(parent);
    box.setWindowTitle("About Tessaly");
    auto* layout = new QHBoxLayout(&box);
    auto* icon = new QLabel(&box);
    QPixmap p;
    if (ui_LoadBitmap(ui_kIcoProgram, &p)) icon->setPixmap(p);
    icon->setAlignment(Qt::AlignTop);
    layout->addWidget(icon);
    auto* text = new QVBoxLayout;
    for (const char* line : {"Tessaly (tm)", "Video conferencing between people, peer to peer.",
                             "Every copy talks directly to the others."}) {
        auto* l = new QLabel(line, &box);
        l->setTextFormat(Qt::PlainText);
        text->addWidget(l);
    }
    auto* version = new QLabel("Version 2.1b3\nBuilt for Linux", &box);
    version->setObjectName("1213");
    version->setTextFormat(Qt::PlainText);
    text->addWidget(version);
    auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
    QObject::connect(ok, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    text->addWidget(ok);
    layout->addLayout(text);
    ui_App_RunModal(&box);
}
