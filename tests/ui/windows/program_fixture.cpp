#include "tests/ui/windows/program_fixture.h"
#include "tests/ui/windows/window_test.h"

#include <QTest>

#include "calls/bookmarks.h"
#include "calls/connection.h"
#include "calls/participants.h"
#include "calls/session.h"
#include "calls/status.h"
#include "platform/event_loop.h"
#include "platform/host.h"
#include "transport/datagram.h"
#include "transport/port.h"
#include "transport/tick.h"
#include "ui/app.h"
#include "ui/bookmark_editor.h"
#include "ui/bridge.h"
#include "ui/main_frame.h"
#include "ui/settings.h"
#include "ui/windows.h"

WindowedProgram::WindowedProgram() {
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home.Path() + "/data"));
    Test_InitLoop();
    frame = new CMainFrame;
    ui_Windows.mainFrame = frame;
    EXPECT_TRUE(frame->Create());
    frame->Selector().SetCandidates({plat_Net_DottedToAddress("127.0.0.2")});
    frame->resize(640, 420);
    frame->show();
    frame->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(frame));
    tick = new CTimerWnd;
    av_App_Closing = false;
    Test_StartCallCore();
    av_Bookmark_Initialize();
    av_Timer_Start();
    av_UI_Chat_Initialize();
    av_Session_InitQueues();
    av_UI_Call_Initialize();
    plat_Loop_SetIdleHandler(CTessalyApp::OnIdle);
}

WindowedProgram::~WindowedProgram() {
    while (av_UI_BmEdit_List)
        delete static_cast<CEditBookmarkDlg*>(av_UI_BmEdit_List->dialog), av_UI_BmEdit_Unlink(av_UI_BmEdit_List);
    plat_Loop_SetIdleHandler(nullptr);
    av_CC_Shutdown();
    av_Bookmark_Shutdown();
    av_App_Closing = true;
    av_Timer_Stop();
    av_CP_PoolShutdown();
    av_RFP_Port_Close();
    av_Session_Shutdown();
    av_App_Closing = false;
    delete tick;
    delete frame;
    ui_Windows.chat = nullptr;
    ui_Windows.mainFrame = nullptr;
    qunsetenv("XDG_DATA_HOME");
}

// Waiting here never blocks in the event loop, where idle time would run housekeeping: run it.
bool WindowedProgram::RunUntil(const std::function<bool()>& pred, uint32_t ms) {
    return Test_RunUntil([&] {
        CTessalyApp::OnIdle();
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
