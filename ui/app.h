// The application object: start-up, the idle hook, shutdown and the About box.
#pragma once
#include <QApplication>
#include <QColor>
#include <QString>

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
    // One housekeeping round each time the event queue has emptied; always wants more.
    static bool OnIdle();
    int ExitInstance(int code);
    void OnAppAbout();
};

// Housekeeping is not run from the idle hook while a modal dialog or a menu runs.
void ui_App_SuspendIdle(bool suspended);
// Runs a modal dialog without housekeeping from the idle hook; answers its result.
class QDialog;
int ui_App_RunModal(QDialog* dialog);
void ui_App_About(QWidget* parent);
// The main frame's close handler: the shutdown sequence.
void ui_App_Shutdown(CMainFrame* frame);
// Saves pictures of the shown windows when the environment asks for them (TESSALY_SNAPSHOTS).
void ui_SaveSnapshots(const char* when);
// Start-up and shutdown steps go to the debug log, so a run can be followed.
void ui_App_Step(const char* step);
