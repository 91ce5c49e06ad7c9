#include "tests/ui/windows/program_fixture.h"
#include "tests/ui/windows/window_test.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <cstdlib>

#include "calls/bookmarks.h"
#include "calls/connection.h"
#include "calls/participants.h"
#include "calls/session.h"
#include "calls/startup.h"
#include "calls/status.h"
#include "platform/settings_profile.h"
#include "platform/event_loop.h"
#include "platform/prompts.h"
#include "platform/video_driver.h"
#include "platform/host.h"
#include "transport/datagram.h"
#include "transport/port.h"
#include "transport/tick.h"
#include "ui/app.h"
#include "ui/bookmark_editor.h"
#include "calls/bridge.h"
#include "ui/main_frame.h"
#include "ui/preferences.h"
#include "calls/settings.h"
#include "ui/windows.h"

WindowedProgram::WindowedProgram() {
    dataBefore = qgetenv("XDG_DATA_HOME").toStdString();
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home.Path() + "/data"));
    // This copy's address is the one usable address of the test's network, as a user's would be.
    EXPECT_EQ(std::system("ip addr add 127.0.0.2/8 dev lo 2>/dev/null || ip addr show dev lo | grep -q 127.0.0.2/"), 0);
    // No sound hardware and no camera in a window test.
    plat_Profile_SetText("Audio", "SoundInput", "null");
    plat_Profile_SetText("Audio", "SoundOutput", "null");
    plat_Profile_SetText("Video", "CaptureSource", "none");
    // A first run shows the setup wizard: these tests leave it at once, as a user may.
    QTimer leaveWizard;
    QObject::connect(&leaveWizard, &QTimer::timeout, [] {
        auto* wizard = dynamic_cast<CPrefSheet*>(QApplication::activeModalWidget());
        if (wizard && wizard->IsWizard()) wizard->reject();
    });
    leaveWizard.start(10);
    EXPECT_TRUE(ui_App_Start());
    leaveWizard.stop();
    frame = ui_Windows.mainFrame;
    if (!frame) return;
    EXPECT_EQ(frame->LocalIP(), plat_Net_DottedToAddress("127.0.0.2"));
    // The program's own prompts are in place; the tests answer them by script from here on.
    EXPECT_NE(plat_Prompt_Handler(), nullptr);
    EXPECT_NE(plat_Prompt_FileHandler(), nullptr);
    EXPECT_NE(plat_Video_DialogHandler(), nullptr);
    plat_Prompt_SetHandler(nullptr);
    plat_Prompt_SetFileHandler(nullptr);
    plat_Video_SetDialogHandler(nullptr);
    frame->resize(640, 420);
    frame->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(frame));
}

WindowedProgram::~WindowedProgram() {
    // Open bookmark editors let go of their records when the store stops, and go with the frame.
    if (av_App_Started()) ui_App_Shutdown(frame, 20);
    delete frame;
    ui_Windows.chat = nullptr;
    ui_Windows.mainFrame = nullptr;
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dataBefore));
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
    bool said = false;
    RunUntil([&] {
        peer.Pump(0);
        said = !peer.Lines(prefix).empty();
        return said || peer.Ended();
    }, ms);
    return said;
}
