// The plain functions through which transport, calls and media reach the user interface.
// The windowed program implements them with its windows; tests and the headless peer link
// recording doubles instead. Each answers sensibly while its window does not exist.
#pragma once
#include <cstdint>

// The local address chosen by the main frame's address selection (network order), 0 when none.
uint32_t av_UI_MainFrame_LocalIP();
// The status-bar elapsed-time pane.
void av_UI_MainFrame_UpdateElapsedTime();
// The local video window's status text.
void av_UI_LocalVideo_SetStatus(const char* text);
// The network statistics window: open or not, and its once-a-second refresh.
bool av_UI_NetStats_IsOpen();
void av_UI_NetStats_Refresh();

// ---- Participant windows and call notices ----
struct cP;
struct av_UI_CallNotice;

// The participant's remote window: open (or show a hidden one), close (destroy: the window closes
// itself later; else it is hidden), caption, status line, and whether its context menu (or a
// command that may close the call) is running.
void av_UI_Video_Open(cP* p);
void av_UI_Video_Close(cP* p, bool destroy);
void av_UI_Video_SetTitle(cP* p);
void av_UI_Video_ShowStatus(cP* p);
bool av_UI_Video_IsMenuOpen(cP* p);
// The window's three send indicators and four receive buttons (states as the status code gives).
void av_UI_Video_SetSendIndicators(cP* p, const int states[3]);
void av_UI_Video_SetRecvButtons(cP* p, const int states[4]);
// The window's picture rectangle (cP_VideoRect) from its size mode, or 80x60 while minimised.
void av_UI_Video_GetSize(cP* p);
// Redraws the window: status line, picture, banner, buttons and indicators.
void av_UI_Video_Refresh(cP* p);
// The window's level meter: the playout level, whether it was private, and cP_AudioActivity.
void av_UI_Video_SetStats(cP* p);
// Raises the call notice of an incoming call (bookmarkName: the caller's bookmark, or none); the
// notice sets cP_Notice. Cancel closes it without an answer and clears cP_Notice; detaching leaves
// the notice open without a participant.
void av_UI_Call_Notify(cP* p, const char* bookmarkName);
void av_UI_Call_Cancel(av_UI_CallNotice* notice);
void av_UI_Call_DetachParticipant(av_UI_CallNotice* notice);

// ---- Local video window and main frame: settings and glue ----
// Whether the local video window exists; its level meter redraw, push-to-talk indicator and the
// three recording statistics (elapsed time, size in kilobytes, time on a 28 kbit/s link).
bool av_UI_LocalVideo_Exists();
void av_UI_LocalVideo_RedrawLevel();
void av_UI_LocalVideo_SetTalkIndicator(bool on);
void av_UI_LocalVideo_SetRecordStats(const char* elapsed, const char* size, const char* downloadTime);
// The recorder's state changed (a recording started, stopped by itself, paused or resumed): the
// local window's record buttons show it.
void av_UI_LocalVideo_SyncRecordButtons();
// The main frame's run-wizard flag: 1 runs the setup wizard during start-up.
void av_UI_MainFrame_SetRunWizard(int flag);

// ---- Captions, guest list and chat window ----
// The participant's caption banner (cP_Caption) changed.
void av_UI_Video_SetCaption(cP* p);
// The guest list of the joined conference: made at start-up (shown unless the user closed it last
// time), shown (false when it does not exist) and hidden; each switches room membership's
// guest-list-shown switch.
void av_UI_Guests_Initialize();
bool av_UI_Guests_Show();
void av_UI_Guests_Hide();
// Rows for the members (cP_RoomMember) in list order, each 55 pixels high expanded
// (cP_RoomSelected) or 17 collapsed, and the list's height fitted to them.
void av_UI_Guests_Layout();
// Destroys the participant's row, when it has one, and gives its row id back.
void av_UI_Guests_ReleaseRow(cP* p);
// Redraws every member's row, then the count.
void av_UI_Guests_RefreshAll();
// Redraws the participant's expanded row (its icon arrived), or only its thumbnail.
void av_UI_Guests_RefreshRow(cP* p);
void av_UI_Guests_RefreshImage(cP* p);
// The participant's guest-list row: one receive button or send indicator state, and its level meter.
void av_UI_Guests_SetRecvIndicator(cP* p, int kind, int state);
void av_UI_Guests_SetSendIndicator(cP* p, int kind, int state);
void av_UI_Guests_SetStats(cP* p);
// The guest list's status pane, and its count pane (negative: the room's member count and oneself).
void av_UI_Guests_SetStatus(const char* text);
void av_UI_Guests_SetCount(int16_t count);
// The chat window: a received line (isPrivate -1: a lost line) and the remote status text.
void av_UI_ChatWnd_AppendLine(const char* name, const char* text, int isPrivate, uint32_t colour);
void av_UI_ChatWnd_SetRemoteStatus(const char* text);
// Recomposes the chat window's status pane (the private target changed).
void av_UI_ChatWnd_RefreshStatus();

// ---- Directory ----
// The room and group password dialogs, and "Incorrect Password!" with Retry and Cancel followed by
// the password dialog. Both return at once (a dialog never holds the tick); the password entered
// (at most 255 characters), or none for Cancel, goes to answer later. A question still open when
// another is asked is answered as cancelled first.
using av_UI_PasswordAnswer = void (*)(const char* password);
void av_UI_DirWnd_AskPassword(av_UI_PasswordAnswer answer);
void av_UI_DirWnd_AskRetryPassword(av_UI_PasswordAnswer answer);
// Opens another server message window showing the text.
void av_UI_ShowMOTD(const char* text);

// The directory window, as the directory browser drives it. Each does nothing (or answers as
// without a window) while the window does not exist.
struct av_UI_DirDefaults {
    int mode = 1;        // Groups
    int accessMode = 1;  // Caller ID
    int display = 0;
};
// Binds the window for the visibility tests and hands over its defaults.
void av_UI_DirWnd_Initialize(av_UI_DirDefaults* defaults);
// The window tells the browser its rows per page (av_UI_Dir_SetPageRows); without one, 6.
void av_UI_DirWnd_UpdatePageRows();
// The mode combo, the status bar, all buttons, the title and the rows.
void av_UI_DirWnd_RefreshAll();
// The title and the rows of the current listing from its first row.
void av_UI_DirWnd_ShowRows();
// One row of the current listing (its entry index), redrawn at once.
void av_UI_DirWnd_ShowRow(int index);
void av_UI_DirWnd_SetAccessMode(int mode);
// The mode combo (rebuilt when the server's protocol version changed) and the status bar.
void av_UI_DirWnd_UpdateStatus();
void av_UI_DirWnd_UpdateStatusBar();
void av_UI_DirWnd_SetButton(int index, int state);
void av_UI_DirWnd_UpdateModeCombo();
// The search edit's text, at most size - 1 characters, always terminated; and emptying it.
void av_UI_DirWnd_GetSearchText(char* buffer, int size);
void av_UI_DirWnd_RestoreSearchText();
// The Create New Conference and Create New Room/Listing dialogs, opened without waiting: they
// answer through av_UI_Dir_CreateRoom and av_UI_Dir_CreateGroup.
void av_UI_DirWnd_CreateConference();
void av_UI_DirWnd_CreateRoom();
// Help on the help file: 1 the directory, 2 bookmarks.
void av_UI_Help(int type);
// A message box with the information icon, opened without waiting.
void av_UI_Message(const char* text);
// A message box with the exclamation icon, opened without waiting, for what could not be done (a
// file that could not be written). A run nobody watches logs it; one whose text is still shown in
// an open box is not opened a second time.
void av_UI_Alert(const char* text);

// ---- Bookmark editor ----
// The pool of editor records (five) lives from the bookmark store's start to its stop. New answers
// a zeroed record or none; Open shows the editor for a filled record (nameInUse: the name-in-use
// warning) and answers false when it cannot, the caller then freeing the record.
struct av_UI_BmEditRecord;
void av_UI_BmEdit_Initialize();
void av_UI_BmEdit_Shutdown();
av_UI_BmEditRecord* av_UI_BmEdit_New();
void av_UI_BmEdit_Free(av_UI_BmEditRecord* record);
bool av_UI_BmEdit_Open(av_UI_BmEditRecord* record, bool nameInUse);
