// The program's single windows, reached through one value, and the windows the main frame opens
// that are built elsewhere in ui/.
#pragma once
#include <QList>
#include <QWidget>
#include <cstdint>

class CMainFrame;

// The children of 'parent' that are of one of our window classes. Ours carry no meta-object, so
// findChildren<T*> would answer every child of T's nearest Qt base as a T.
template <class T>
QList<T*> ui_ChildrenOf(const QObject* parent) {
    QList<T*> out;
    for (QWidget* w : parent->findChildren<QWidget*>())
        if (T* t = dynamic_cast<T*>(w)) out.push_back(t);
    return out;
}

// Each exists at most once; the modeless ones clear their pointer when they are destroyed.
struct ui_WindowSet {
    CMainFrame* mainFrame = nullptr;
    QWidget* localVideo = nullptr;
    QWidget* chat = nullptr;
    QWidget* directory = nullptr;
    QWidget* netStats = nullptr;
    QWidget* debugOutput = nullptr;
};
extern ui_WindowSet ui_Windows;

// ---- Windows of their own modules (ui/scaffolding.cpp until they are written) ----
// The local audio/video window: made at start-up, shown and hidden by the main frame; its talk
// button (push-to-talk buttons call it first) and its palette.
void av_UI_LocalVideo_Create();
void av_UI_LocalVideo_Show();
void av_UI_LocalVideo_Hide();
void ui_LocalVideo_OnTalkButton();
void ui_LocalVideo_RealizePalette();
// The directory and chat windows, made hidden when the main frame is created (none: not there).
QWidget* ui_DirWnd_Create(QWidget* owner);
void av_UI_DirWnd_UpdateModeCombo();
QWidget* ui_ChatWnd_Create(QWidget* owner);
// The window tiler (mode 0 over the main window, 1 over the desktop), the preference sheet (on its
// first page unless told which, ui/preferences.h) and the network statistics window.
void av_UI_TileWindows(int mode);
void ui_Preferences_Run(QWidget* parent, int firstPage = 0);
QWidget* ui_NetStats_Create(QWidget* parent);
// The setup wizard (first run) and the parental lock's password dialog (true: the password was given).
void ui_SetupWizard_Run(CMainFrame* frame);
bool ui_ParentalLock_Run();
// The incoming-call notices' list is emptied at start-up.
void av_UI_Call_Initialize();
// The open command for a file named on the command line or handed over by a second copy.
void ui_OpenDocument(const char* commandLine);
// The help file, opened at its contents, or at a topic (1 the directory, 2 bookmarks).
void ui_Help_Finder();
void ui_Help_Context(int context);
