// The application object: start-up, the idle hook, shutdown and the About box.
#pragma once
#include <QApplication>
#include <QColor>
#include <QString>

#include <cstdint>

#include "calls/startup.h"

class CMainFrame;

// Read once at start-up: the platform (2 for the one this program runs on, which has no
// helper timer library) and the two button colours the windows draw with.
extern int ui_Platform;
extern QColor ui_BtnFace;
extern QColor ui_BtnText;

class CTessalyApp : public QApplication {
public:
    CTessalyApp(int& argc, char** argv);
    // Start-up with the command line (a file to open, or empty). False ends the program.
    bool InitInstance(const QString& commandLine);
    int ExitInstance(int code);
    void OnAppAbout();
};

// Housekeeping is not run from the idle hook while a modal dialog or a menu runs.
void ui_App_SuspendIdle(bool suspended);
// Runs a modal dialog without housekeeping from the idle hook; answers its result.
class QDialog;
int ui_App_RunModal(QDialog* dialog);
// A close is on its way that must not wait for the user: each dialog run modally now ends as its
// Cancel would, and so does every one run from now on, at once.
void ui_App_CancelDialogs();
// Runs a popup menu at a screen point by the same rule; answers the chosen item, or none.
class QAction;
class QMenu;
QAction* ui_App_RunMenu(QMenu* menu, const QPoint& at);
void ui_App_About(QWidget* parent);
// The program's windowed steps of start-up (the main frame, the windows at their places in the
// core's order) and of shutdown (the windows' pictures and rectangles).
av_App_StartSteps ui_App_StartSteps();
av_App_StopSteps ui_App_StopSteps();
// The program's start-up after the single-instance check: installs the program's prompts, then
// starts the core with the windowed steps. False ends the program.
bool ui_App_Start(const av_App_StartSteps& steps = ui_App_StartSteps());
// TESSALY_UNATTENDED=1: a run nobody watches (message boxes are logged and answered at once).
bool ui_App_Unattended();
// The main frame's close handler: the shutdown sequence (the program waits a second after the
// closing flag is set).
void ui_App_Shutdown(CMainFrame* frame, uint32_t closingWaitMs = 1000);
// Saves pictures of the shown windows when the environment asks for them (TESSALY_SNAPSHOTS); with
// a title, of the windows so titled only.
void ui_SaveSnapshots(const char* when, const QString& title = {}, bool inBackground = false);
// Saves them every two seconds of a connected call as well (runs nobody watches).
void ui_SnapshotCalls();
