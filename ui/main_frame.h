// The main frame: menus, the flat toolbar, the status bar, the program's commands, its rectangle,
// the elapsed-time clock and keyboard push-to-talk.
#pragma once
#include <QMainWindow>
#include <QMap>
#include <ctime>
#include <vector>

#include "ui/controls.h"
#include "ui/ip_select.h"
#include "ui/status_bar.h"

class QAction;
class QMdiArea;

// Command ids.
enum : int {
    ui_ID_CONNECT_IP = 32782,
    ui_ID_PLAY_FILE = 32867,
    ui_ID_PLAY_NETWORK = 32896,
    ui_ID_PREFERENCES = 32787,
    ui_ID_VIEW_TOOLBAR = 59392,
    ui_ID_DIRECTORY = 32851,
    ui_ID_GUEST_LIST = 32929,
    ui_ID_LOCAL_AV = 32772,
    ui_ID_CHAT_WINDOW = 32774,
    ui_ID_NETWORK_STATS = 32823,
    ui_ID_TILE_WINDOW = 32822,
    ui_ID_TILE_DESKTOP = 32946,
    ui_ID_CLOSE_DISCONNECTED = 32849,
    ui_ID_CLOSE_ALL = 32850,
    ui_ID_HELP_FINDER = 57667,
    ui_ID_APP_ABOUT = 57664,
    ui_ID_APP_EXIT = 57665,
};

// The main window rectangle to restore from the four stored edges (-1: not stored), or an empty
// rectangle when they do not make a usable window on a screen of that size.
QRect ui_MainFrame_StoredRect(int left, int top, int right, int bottom, QSize screen);
// Where a window at 'r' goes when the screen becomes 'screen': unchanged when still reachable.
QRect ui_MainFrame_DisplayChangeRect(const QRect& r, QSize screen);
// "%0.2d:%0.2d:%0.2d" of the seconds as a time of day.
QString ui_MainFrame_ElapsedText(long seconds);

class CMainFrame : public QMainWindow {
public:
    CMainFrame();
    ~CMainFrame() override;
    // Window creation; false when the toolbar or the status bar could not be made.
    bool Create();

    void ToggleChatWindow();
    void ToggleDirectoryWindow();
    void SetRunWizard(int flag) { runWizard_ = flag; }
    int RunWizard() const { return runWizard_; }
    void RunSetupWizard();
    int GetToolbarHeight() const;
    void UpdateElapsedTime();
    void RealizeVideoPalette();
    void OnDisplayChange(QSize screen);
    void OnActivateApp(bool active);
    void OnCopyData(const char* text, uint32_t length);
    // Runs a command as its menu item or toolbar button would.
    void OnCommand(int id);
    QAction* Action(int id) const { return actions_.value(id); }

    uint32_t LocalIP() const { return selector_.Address(); }
    CIPSelector& Selector() { return selector_; }
    CMultiPaneStatusBar* StatusBar() const { return status_; }
    CFlatToolBar* ToolBar() const { return toolbar_; }
    // The workspace over which the participants' windows are tiled.
    QWidget* WorkspaceArea() const;
    int ShownFlags() const { return shown_; }
    int DirectoryShown() const { return dirShown_; }
    std::time_t CreationTime() const { return created_; }
    void SetCreationTime(std::time_t t) { created_ = t; }
    // Saves the window rectangle under "MainWinOrigin...".
    void SaveRect();

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    QAction* AddCommand(QMenu* menu, int id, const QString& text, const QString& prompt);
    void ToggleToolbar();
    void ToggleGuestList();
    void ToggleLocalAV();
    void OpenNetworkStats();
    void CloseDisconnected();
    void UpdateChecks();
    void ShowPrompt(const QString& prompt);

    int runWizard_ = 0;
    std::time_t created_ = 0;
    CIPSelector selector_;
    CMultiPaneStatusBar* status_ = nullptr;
    CFlatToolBar* toolbar_ = nullptr;
    QMdiArea* mdi_ = nullptr;
    int shown_ = 2;
    int dirShown_ = 0;
    bool closing_ = false;
    QMap<int, QAction*> actions_;
    QString elapsed_;
};
