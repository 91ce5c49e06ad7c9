/*
 * Brings the subsystems up in one fixed order and takes them down again, running the caller's
 * optional window steps in between; a null step is skipped. Settings load early because later
 * steps depend on them: the parental lock, the directory server name and the duplex mode. Start-up
 * lines are logged ahead of the work they name, so the last one shows where a start got stuck.
 */
#include "calls/startup.h"

#include <cstdio>

#include "calls/bookmarks.h"
#include "calls/connection.h"
#include "calls/directory_browser.h"
#include "calls/directory_client.h"
#include "calls/participants.h"
#include "calls/rooms.h"
#include "calls/session.h"
#include "calls/settings.h"
#include "calls/status.h"
#include "calls/upcalls.h"
#include "media/audio_capture.h"
#include "media/audio_codec.h"
#include "media/frame_manager.h"
#include "media/playout.h"
#include "media/recording.h"
#include "media/sounds.h"
#include "media/video_capture.h"
#include "platform/event_loop.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/log_sink.h"
#include "transport/datagram.h"
#include "transport/port.h"
#include "transport/tick.h"

namespace {

// Turns true only at the end of a complete start and stays true until av_App_Stop has nearly
// finished, so it is still set while subsystems are being closed.
bool g_started = false;

// While the event queue is empty the housekeeping round robin runs again and again.
bool OnIdle() {
    av_App_Housekeeping();
    return true;
}

}  // namespace

void av_App_Step(const char* step) {
    char line[160];
    std::snprintf(line, sizeof line, "Tessaly: %s", step);
    plat_LogSink_Write(line);
}

bool av_App_Started() { return g_started; }

bool av_App_Start(int* argc, char** argv, const av_App_StartSteps& steps) {
    // Without the loop's target nothing posted or sent to the loop (the tick among it) is served.
    plat_Loop_Init(argc, argv);
    // av_App_Stop leaves this flag true; without the reset a second start in the same process
    // would begin as if closing.
    av_App_Closing = false;
    av_App_RegisterUpcalls();
    if (!av_TimerWnd) new CTimerWnd;
    if (steps.mainFrame) {
        av_App_Step("main frame");
        // Returns at once without undoing the steps above, and g_started stays false.
        if (!steps.mainFrame()) return false;
    }
    av_App_Step("video defaults");
    // Comes before the settings so that the stored encoder values, applied by
    // av_Settings_LoadVideo, have the last word.
    av_VI_Defaults();
    av_App_Step("settings");
    av_Settings_LoadUser();
    // An unset AutoOpen reads as -1 and asks nothing. The question comes before the network and
    // media steps, so a refusal ends start-up with none of them begun.
    if (steps.parentalLock && av_Pref_AutoOpen_Get() == 1) {
        av_App_Step("parental lock");
        if (!steps.parentalLock()) return false;
    }
    av_App_Step("participant pool");
    av_CP_PoolInitialize();
    av_App_Step("network");
    av_Net_Init();
    {
        char line[64], dotted[32];
        plat_Net_AddressToDotted(av_Net_LocalIP, dotted, sizeof dotted);
        std::snprintf(line, sizeof line, "local address %s", dotted);
        av_App_Step(line);
    }
    av_App_Step("routing port");
    av_RFP_Port_Open();
    av_App_Step("media session");
    av_Session_Initialize();
    av_App_Step("connection control");
    av_CC_Initialize();
    av_App_Step("directory client");
    // Needs the profile that av_Settings_LoadUser filled; before that the server name is still
    // empty.
    av_DS_Initialize(av_UserProfile.dirServerName);
    if (steps.setupWizard) steps.setupWizard();
    av_App_Step("video capture");
    av_VI_Capture_Initialize();
    if (steps.localVideoWindow) steps.localVideoWindow();
    av_App_Step("frame manager");
    av_VI_Initialize();
    av_App_Step("bookmark store");
    // The writer starts ahead of the bookmark store and, in av_App_Stop, is stopped after it.
    plat_FileWriter_Start();
    av_Bookmark_Initialize();
    av_App_Step("directory browser");
    av_UI_Dir_Initialize();
    if (steps.directoryModes) steps.directoryModes();
    av_App_Step("tick");
    av_Timer_Start();
    av_App_Step("recorder");
    av_Record_Initialize();
    av_App_Step("rooms");
    av_UI_Room_Initialize();
    if (steps.reopenWindows) steps.reopenWindows();
    av_App_Step("chat link");
    av_UI_Chat_Initialize();
    av_Session_InitQueues();
    av_App_Step("audio");
    const int duplex = av_Pref_AudioDuplexMode_Get();
    av_AU_Codec_Initialize();
    // Only a stored 1 passes true; 0 and the unset -1 both pass false.
    av_AU_Start(duplex == 1);
    av_App_Step("sounds");
    av_UI_Sound_Initialize();
    if (steps.finish) steps.finish();
    // Installed after all the steps, so idle housekeeping does not run over subsystems that are
    // not up yet.
    plat_Loop_SetIdleHandler(OnIdle);
    g_started = true;
    av_App_Step("running");
    return true;
}

void av_App_Stop(const av_App_StopSteps& steps, uint32_t closingWaitMs) {
    if (steps.beforeStop) steps.beforeStop();
    av_App_Step("shutting down");
    // Runs while the routing port and the session are still open; av_DS_Shutdown follows only
    // after both are closed.
    av_DS_Unregister();
    av_App_Step("connections closed");
    av_CC_Shutdown();
    av_App_Step("bookmark store closed");
    av_Bookmark_Shutdown();
    plat_FileWriter_Stop();  // the contact log's last entries are on the disk before anything else stops
    // Raised before the wait, so work done during it already sees the closing state; the audio
    // calls come after the wait.
    av_App_Closing = true;
    plat_Sleep(closingWaitMs);
    av_App_Step("audio stopped");
    av_AU_Receive_Stop();
    av_AU_Digitizer_Terminate();
    av_AU_Codec_Shutdown();
    av_App_Step("tick stopped");
    av_Timer_Stop();
    av_Record_Shutdown();
    av_CP_PoolShutdown();
    av_UI_Sound_Shutdown();
    av_VI_Shutdown();
    av_VI_Capture_Shutdown();
    av_App_Step("routing port closed");
    av_RFP_Port_Close();
    av_Session_Shutdown();
    av_DS_Shutdown();
    av_UI_Dir_Shutdown();
    if (steps.saveWindows) {
        av_App_Step("window positions saved");
        steps.saveWindows();
    }
    // Removed so that a later turn of the event loop cannot run housekeeping on closed subsystems.
    plat_Loop_SetIdleHandler(nullptr);
    delete av_TimerWnd;
    g_started = false;
    av_App_Step("closed");
}
