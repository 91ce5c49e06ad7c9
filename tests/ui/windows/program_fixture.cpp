#include "tests/ui/windows/program_fixture.h"
#include "tests/ui/windows/window_test.h"

#include <QTest>

#include "calls/bookmarks.h"
#include "calls/connection.h"
#include "calls/participants.h"
#include "calls/session.h"
#include "calls/startup.h"
#include "calls/status.h"
#include "platform/settings_profile.h"
#include "platform/event_loop.h"
#include "platform/host.h"
#include "transport/datagram.h"
#include "transport/port.h"
#include "transport/tick.h"
#include "ui/app.h"
#include "ui/bookmark_editor.h"
#include "calls/bridge.h"
#include "ui/main_frame.h"
#include "calls/settings.h"
#include "ui/windows.h"

namespace {

bool MakeFrame() {
    auto* frame = new CMainFrame;
    ui_Windows.mainFrame = frame;
    if (!frame->Create()) return false;
    frame->Selector().SetCandidates({plat_Net_DottedToAddress("127.0.0.2")});
    frame->resize(640, 420);
    frame->show();
    frame->activateWindow();
    return QTest::qWaitForWindowActive(frame);
}

}  // namespace

WindowedProgram::WindowedProgram() {
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home.Path() + "/data"));
    // No sound hardware and no camera in a window test.
    plat_Profile_SetText("Audio", "SoundInput", "null");
    plat_Profile_SetText("Audio", "SoundOutput", "null");
    plat_Profile_SetText("Video", "CaptureSource", "none");
    av_App_StartSteps steps;
    steps.mainFrame = MakeFrame;
    steps.finish = av_UI_Call_Initialize;
    int argc = 1;
    char name[] = "tessaly_windows_tests";
    char* argv[] = {name, nullptr};
    EXPECT_TRUE(av_App_Start(&argc, argv, steps));
    frame = ui_Windows.mainFrame;
}

WindowedProgram::~WindowedProgram() {
    // Open bookmark editors let go of their records when the store stops, and go with the frame.
    av_App_Stop(av_App_StopSteps{}, 20);
    delete frame;
    ui_Windows.chat = nullptr;
    ui_Windows.mainFrame = nullptr;
    qunsetenv("XDG_DATA_HOME");
}

// Waiting here never blocks in the event loop, where idle time would run housekeeping: run it.
bool WindowedProgram::RunUntil(const std::function<bool()>& pred, uint32_t ms) {
    return Test_RunUntil([&] {
        av_App_Housekeeping();
        return pred();
    }, ms);
}

void WindowedProgram::RunFor(uint32_t ms) { RunUntil([] { return false; }, ms); }

bool WindowedProgram::PeerSays(PeerProcess& peer, const std::string& prefix, uint32_t ms) {
    return RunUntil([&] {
        peer.Pump(0);
        return !peer.Lines(prefix).empty();
    }, ms);
}
