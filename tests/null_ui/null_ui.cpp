/*
 * Takes the place of the user interface in core tests: calls from the core are noted in one shared
 * NullUi state and no window is drawn. Password, conference and group questions are answered from
 * queues the test fills, by tasks posted to the event loop, so the loop must run before the core
 * hears back. Call notices and bookmark editors stay open until the core withdraws them or the
 * test ends them through NullUi_AnswerNotice or NullUi_FinishEditor.
 */
#include "tests/null_ui/null_ui.h"
#include <cstdio>

#include "calls/rooms.h"
#include "platform/event_loop.h"
#include "calls/bridge.h"

NullUi& NullUi_State() {
    // Built on first use, so it is ready however early the first call comes.
    static NullUi state;
    return state;
}

// Puts the defaults back, but the notice list and the editor pool live outside this state and are
// kept. A password answer already posted then finds no question and does nothing.
void NullUi_Reset() { NullUi_State() = NullUi{}; }

namespace {
// Only the list of call names depends on the record flag; the other fields are updated either way.
void Record(const char* call) {
    if (NullUi_State().record) NullUi_State().calls.push_back(call);
}
}  // namespace

uint32_t av_UI_MainFrame_LocalIP() { return NullUi_State().localIP; }

void av_UI_MainFrame_UpdateElapsedTime() { Record("UpdateElapsedTime"); }

void av_UI_LocalVideo_SetStatus(const char* text) {
    Record("LocalVideo_SetStatus");
    NullUi_State().lastLocalVideoStatus = text ? text : "";
}

bool av_UI_NetStats_IsOpen() { return NullUi_State().netStatsOpen; }

void av_UI_NetStats_Refresh() { Record("NetStats_Refresh"); }

// ---- Participant windows and call notices ----
#include <list>

#include "calls/connection.h"
#include "calls/participants.h"

// The participant is null once the notice has been detached.
struct av_UI_CallNotice {
    cP* participant = nullptr;
};

namespace {

// Notices live here until answered or cancelled (detached ones stay, as their dialogs would).
std::list<av_UI_CallNotice>& Notices() {
    // A list, because cP_Notice points at its elements and they must not move when others are
    // added or removed.
    static std::list<av_UI_CallNotice> notices;
    return notices;
}

// Stands for a window object; never dereferenced.
alignas(16) unsigned char g_windowToken[16];

// Callers change their state first and tell afterwards, so the callback sees the new state. The
// participant is null when a detached notice is cancelled.
void Tell(const char* what, cP* p) {
    Record(what);
    if (NullUi_State().onParticipant) NullUi_State().onParticipant(what, p);
}

void FreeNotice(av_UI_CallNotice* notice) {
    // Matches by address, so an unknown pointer removes nothing. The notice must not be used
    // afterwards.
    Notices().remove_if([notice](const av_UI_CallNotice& n) { return &n == notice; });
}

}  // namespace

void av_UI_Video_Open(cP* p) {
    if (!p || p->cP_WindowOpen) return;
    // Size mode and minimised state are set only when a window is made. One closed without destroy
    // keeps its token, so reopening leaves both as they were.
    if (!p->cP_Window) {
        p->cP_Window = reinterpret_cast<CRemoteVideo*>(g_windowToken);
        p->cP_SizeMode = 2;
        p->cP_Minimised = 0;
    }
    p->cP_WindowOpen = 1;
    Tell("open", p);
}

void av_UI_Video_Close(cP* p, bool destroy) {
    // Closing a window that is not open tells nobody, so the callback gets one close for each
    // open.
    if (!p || !p->cP_WindowOpen) return;
    p->cP_WindowOpen = 0;
    if (destroy) p->cP_Window = nullptr;
    Tell("close", p);
}

void av_UI_Video_SetTitle(cP* p) {
    if (p && p->cP_Window) Record("Video_SetTitle");
}

void av_UI_Video_ShowStatus(cP* p) {
    if (!p || !p->cP_Window || p->cP_Minimised) return;
    Tell("status", p);
}

bool av_UI_Video_IsMenuOpen(cP* p) { return p && p->cP_Window && NullUi_State().menuOpen; }

namespace {
// One character for each state, so states must lie in 0 to 9: {1, 0, 2} gives "102".
std::string Digits(const int* states, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + states[i]);
    return s;
}
}  // namespace

void av_UI_Video_SetSendIndicators(cP*, const int states[3]) {
    Record("Video_SetSendIndicators");
    NullUi_State().sendIndicators = Digits(states, 3);
}

void av_UI_Video_SetRecvButtons(cP*, const int states[4]) {
    Record("Video_SetRecvButtons");
    NullUi_State().recvButtons = Digits(states, 4);
}

void av_UI_Video_GetSize(cP*) { Record("Video_GetSize"); }
void av_UI_Video_Refresh(cP*) { Record("Video_Refresh"); }
void av_UI_Video_SetStats(cP*) { Record("Video_SetStats"); }

void av_UI_Call_Notify(cP* p, const char* bookmarkName) {
    if (!p) return;
    Notices().push_back(av_UI_CallNotice{p});
    // Set before Tell, so that a callback can already answer through the participant.
    p->cP_Notice = &Notices().back();
    Tell("notice", p);
}

void av_UI_Call_Cancel(av_UI_CallNotice* notice) {
    if (!notice) return;
    // Read before the notice is freed, since Tell still needs it. A detached notice has no
    // participant to clear.
    cP* p = notice->participant;
    if (p) p->cP_Notice = nullptr;
    FreeNotice(notice);
    Tell("cancel", p);
}

// Cuts the link but keeps the notice listed; a later cancel frees it and reports a null
// participant.
void av_UI_Call_DetachParticipant(av_UI_CallNotice* notice) {
    if (notice) notice->participant = nullptr;
}

bool NullUi_AnswerNotice(cP* p, int answer, int share) {
    if (!p || !p->cP_Notice) return false;
    // Kept in a local because the participant may be gone after av_CC_Answer. From there on the
    // code goes through the notice and does not touch p.
    av_UI_CallNotice* notice = p->cP_Notice;
    av_CC_Answer(p, static_cast<uint16_t>(answer), static_cast<uint8_t>(share), static_cast<uint8_t>(share));
    // The answer may have deleted the participant; the notice still names it only if not.
    if (notice->participant && notice->participant->cP_Notice == notice) notice->participant->cP_Notice = nullptr;
    FreeNotice(notice);
    return true;
}

// ---- Local video window and main frame: settings and glue ----
bool av_UI_LocalVideo_Exists() { return NullUi_State().localVideoExists; }

void av_UI_LocalVideo_RedrawLevel() {
    if (NullUi_State().localVideoExists) Record("LocalVideo_RedrawLevel");
}

void av_UI_LocalVideo_SetTalkIndicator(bool on) {
    // Without a local window the indicator keeps its old value, and no call is noted.
    if (!NullUi_State().localVideoExists) return;
    Record(on ? "LocalVideo_SetTalkIndicator 1" : "LocalVideo_SetTalkIndicator 0");
    NullUi_State().talkIndicator = on ? 1 : 0;
}

void av_UI_LocalVideo_SetRecordStats(const char* elapsed, const char* size, const char* downloadTime) {
    if (!NullUi_State().localVideoExists) return;
    Record("LocalVideo_SetRecordStats");
    NullUi_State().recordElapsed = elapsed ? elapsed : "";
    NullUi_State().recordSize = size ? size : "";
    NullUi_State().recordDownload = downloadTime ? downloadTime : "";
}

void av_UI_LocalVideo_SyncRecordButtons() {
    if (NullUi_State().localVideoExists) Record("LocalVideo_SyncRecordButtons");
}

void av_UI_MainFrame_SetRunWizard(int flag) {
    Record("MainFrame_SetRunWizard");
    NullUi_State().runWizard = flag;
}

// ---- Captions, guest list and chat window ----

void av_UI_Video_SetCaption(cP*) { Record("Video_SetCaption"); }

// The guest list: no window, but showing and hiding switch room membership's switch as the
// window's would, so that the expanded members' rows are told what the window's would be.
void av_UI_Guests_Initialize() { Record("Guests_Initialize"); }
bool av_UI_Guests_Show() {
    Record("Guests_Show");
    av_UI_Room_SetEnabled(true);
    return true;
}
void av_UI_Guests_Hide() {
    Record("Guests_Hide");
    av_UI_Room_SetEnabled(false);
}
void av_UI_Guests_Layout() { Record("Guests_Layout"); }
void av_UI_Guests_ReleaseRow(cP*) { Record("Guests_ReleaseRow"); }
void av_UI_Guests_RefreshAll() { Record("Guests_RefreshAll"); }
void av_UI_Guests_RefreshRow(cP*) { Record("Guests_RefreshRow"); }
void av_UI_Guests_RefreshImage(cP*) { Record("Guests_RefreshImage"); }
// The text becomes part of the recorded name, with null taken as empty.
void av_UI_Guests_SetStatus(const char* text) { Record((std::string("Guests_SetStatus ") + (text ? text : "")).c_str()); }
void av_UI_Guests_SetCount(int16_t count) { Record(("Guests_SetCount " + std::to_string(count)).c_str()); }

// Guest-list rows: recorded with the kind and state ("Guests_SetRecvIndicator 3 1").
void av_UI_Guests_SetRecvIndicator(cP*, int kind, int state) {
    Record(("Guests_SetRecvIndicator " + std::to_string(kind) + " " + std::to_string(state)).c_str());
}
void av_UI_Guests_SetSendIndicator(cP*, int kind, int state) {
    Record(("Guests_SetSendIndicator " + std::to_string(kind) + " " + std::to_string(state)).c_str());
}
void av_UI_Guests_SetStats(cP*) { Record("Guests_SetStats"); }

namespace {
// The answer comes later, from the loop, as the dialog's would.
void AnswerPassword(void*) {
    NullUi& ui = NullUi_State();
    if (NullUi_State().asked.empty()) return;
    // The question is copied and taken off the list before it is answered, because the answer may
    // ask again and Ask would otherwise cancel this one a second time.
    const av_UI_PasswordAnswer answer = NullUi_State().asked.front();
    NullUi_State().asked.erase(NullUi_State().asked.begin());
    // An empty queue or a "!" entry means cancel, passed on as null. With "!" and "abc" queued,
    // the first question is cancelled, the second gets "abc" and a third is cancelled again.
    if (ui.passwords.empty() || ui.passwords.front() == "!") {
        if (!ui.passwords.empty()) ui.passwords.erase(ui.passwords.begin());
        answer(nullptr);
        return;
    }
    // A copy, because the queue entry is erased before its text is handed over.
    const std::string password = ui.passwords.front();
    ui.passwords.erase(ui.passwords.begin());
    answer(password.c_str());
}

void Ask(av_UI_PasswordAnswer answer) {
    ++NullUi_State().passwordAsks;
    // As the window does: a question still open is answered as cancelled before the next opens.
    auto& asked = NullUi_State().asked;
    // If two questions are asked before the loop runs, the first is cancelled here and two tasks
    // are pending. The earlier task answers the second question, and the later one finds the list
    // empty.
    while (!asked.empty()) {
        const av_UI_PasswordAnswer open = asked.front();
        asked.erase(asked.begin());
        open(nullptr);
    }
    // A null answer closes whatever was open and asks nothing new, though it has been counted.
    if (!answer) return;
    asked.push_back(answer);
    plat_Loop_PostTask(AnswerPassword, nullptr);
}
}  // namespace

void av_UI_DirWnd_AskPassword(av_UI_PasswordAnswer answer) {
    Record("DirWnd_AskPassword");
    Ask(answer);
}
void av_UI_DirWnd_AskRetryPassword(av_UI_PasswordAnswer answer) {
    Record("DirWnd_AskRetryPassword");
    Ask(answer);
}

// ---- Directory window ----
#include "calls/directory_browser.h"
#include "calls/directory_client.h"

void av_UI_DirWnd_Initialize(av_UI_DirDefaults* defaults) {
    if (defaults) *defaults = av_UI_DirDefaults{};
}
void av_UI_DirWnd_UpdatePageRows() {
    const int rows = NullUi_State().dir.pageRows;
    // A test that sets no row count gets 6.
    av_UI_Dir_SetPageRows(rows > 0 ? rows : 6);
}
void av_UI_DirWnd_RefreshAll() {
    ++NullUi_State().dir.refreshAll;
    // Goes back into the browser, as a repaint would, so button states are brought up to date with
    // each refresh.
    av_UI_Dir_UpdateButtons();
}
void av_UI_DirWnd_ShowRows() { ++NullUi_State().dir.showRows; }
void av_UI_DirWnd_ShowRow(int) {}
void av_UI_DirWnd_SetAccessMode(int mode) { NullUi_State().dir.accessMode = mode; }
void av_UI_DirWnd_UpdateStatus() {}
void av_UI_DirWnd_UpdateStatusBar() {}
void av_UI_DirWnd_SetButton(int index, int state) {
    // An index outside 0 to 14 is ignored.
    if (index >= 0 && index < 15) NullUi_State().dir.buttons[index] = state;
}
void av_UI_DirWnd_UpdateModeCombo() {}
void av_UI_DirWnd_GetSearchText(char* buffer, int size) {
    if (!buffer || size <= 0) return;
    // Cuts the text to fit and ends it with a zero: "hello" in a buffer of 4 becomes "hel".
    std::snprintf(buffer, static_cast<size_t>(size), "%s", NullUi_State().dir.search.c_str());
}
void av_UI_DirWnd_RestoreSearchText() { NullUi_State().dir.search.clear(); }

namespace {
void AnswerConference(void*) {
    auto& queue = NullUi_State().dir.conferences;
    // An empty queue stands for a cancelled dialog, and no room is created.
    if (queue.empty()) return;
    const NullUi::DirWindow::Conference c = queue.front();
    queue.erase(queue.begin());
    av_UI_Dir_CreateRoom(c.name.c_str(), c.password.c_str(), c.maxUsers);
}

void AnswerGroup(void*) {
    auto& queue = NullUi_State().dir.groups;
    av_DS_GroupCreate* g = av_UI_Dir_CreationRecord();
    if (queue.empty()) {
        // Cancelling still reaches av_UI_Dir_CreateGroup, with an empty name as its sign; the
        // conference dialog makes no call at all in that case.
        g->name[0] = 0;
    } else {
        const NullUi::DirWindow::Group a = queue.front();
        queue.erase(queue.begin());
        // Longer texts are cut to the size of the record's fields.
        std::snprintf(g->name, sizeof g->name, "%s", a.name.c_str());
        std::snprintf(g->comment, sizeof g->comment, "%s", a.comment.c_str());
        std::snprintf(g->password, sizeof g->password, "%s", a.password.c_str());
        g->conference = a.room ? 1 : 0;
        // Keeps the low 8 bits, so a limit of 300 would become 44.
        g->maxMembers = static_cast<uint8_t>(a.limit);
    }
    av_UI_Dir_CreateGroup();
}
}  // namespace

void av_UI_DirWnd_CreateConference() {
    // In any status other than 3 no dialog opens: nothing is counted and no queued entry is used
    // up.
    if (av_UI_Dir_GetStatus() != 3) return;
    ++NullUi_State().dir.conferenceDialogs;
    plat_Loop_PostTask(AnswerConference, nullptr);
}
void av_UI_DirWnd_CreateRoom() {
    if (av_UI_Dir_GetStatus() != 3) return;
    ++NullUi_State().dir.groupDialogs;
    plat_Loop_PostTask(AnswerGroup, nullptr);
}
void av_UI_Help(int type) { NullUi_State().dir.help = type; }
void av_UI_Message(const char* text) { NullUi_State().dir.messages.push_back(text ? text : ""); }
void av_UI_Alert(const char* text) { NullUi_State().alerts.push_back(text ? text : ""); }

void av_UI_ChatWnd_AppendLine(const char* name, const char* text, int isPrivate, uint32_t) {
    Record("ChatWnd_AppendLine");
    // Only a value above 0 marks the line private: "(private) Guest: hi" against "Guest: hi".
    std::string line = isPrivate > 0 ? "(private) " : "";
    line += name ? name : "";
    line += ": ";
    line += text ? text : "";
    NullUi_State().chatLines.push_back(line);
}

void av_UI_ChatWnd_SetRemoteStatus(const char* text) {
    Record("ChatWnd_SetRemoteStatus");
    NullUi_State().chatStatus = text ? text : "";
}

// Recomposing the chat status pane changes nothing a core test looks at; it is not recorded.
void av_UI_ChatWnd_RefreshStatus() {}

void av_UI_ShowMOTD(const char* text) {
    Record("ShowMOTD");
    NullUi_State().motds.push_back(text ? text : "");
}

// ---- Bookmark editor ----
#include <algorithm>
#include <array>
#include <cstring>

#include "calls/bookmarks.h"

namespace {
constexpr int kEditorRecords = 5;
// The used flags run parallel to the records, so a record's index finds its flag. Records are
// handed out by address and stay in place.
struct EditorPool {
    bool ready = false;
    std::array<av_UI_BmEditRecord, kEditorRecords> records{};
    std::array<bool, kEditorRecords> used{};
};
EditorPool& Editors() {
    static EditorPool pool;
    return pool;
}
// Takes the record off the list of open editors only; its slot in the pool stays in use until
// av_UI_BmEdit_Free.
void ForgetEditor(av_UI_BmEditRecord* record) {
    auto& open = NullUi_State().editors;
    open.erase(std::remove_if(open.begin(), open.end(), [record](const NullUi::Editor& e) { return e.record == record; }),
               open.end());
}
}  // namespace

// Replaces the whole pool, so slots still in use become free and records handed out earlier must
// no longer be used.
void av_UI_BmEdit_Initialize() { Editors() = EditorPool{true}; }

void av_UI_BmEdit_Shutdown() {
    // New gives null from here until the next Initialize. The used flags are left alone.
    Editors().ready = false;
    NullUi_State().editors.clear();
}

av_UI_BmEditRecord* av_UI_BmEdit_New() {
    EditorPool& pool = Editors();
    if (!pool.ready) return nullptr;
    for (int i = 0; i < kEditorRecords; i++)
        if (!pool.used[i]) {
            pool.used[i] = true;
            // A slot may hold an earlier bookmark's data, so it is cleared before reuse. With five
            // records in use, a sixth request gets null.
            std::memset(&pool.records[i], 0, sizeof pool.records[i]);
            return &pool.records[i];
        }
    return nullptr;
}

void av_UI_BmEdit_Free(av_UI_BmEditRecord* record) {
    if (!record) return;
    EditorPool& pool = Editors();
    for (int i = 0; i < kEditorRecords; i++)
        if (&pool.records[i] == record) pool.used[i] = false;
    // Also drops an editor still open on the record, so NullUi_FinishEditor cannot later finish a
    // freed one.
    ForgetEditor(record);
}

bool av_UI_BmEdit_Open(av_UI_BmEditRecord* record, bool nameInUse) {
    Record("BmEdit_Open");
    // A test can make opening fail; the record is then neither listed nor freed, and stays with
    // the caller.
    if (!NullUi_State().editorOpens) return false;
    NullUi_State().editors.push_back({record, nameInUse});
    return true;
}

bool NullUi_FinishEditor(av_UI_BmEditRecord* record, int result) {
    auto& open = NullUi_State().editors;
    if (std::none_of(open.begin(), open.end(), [record](const NullUi::Editor& e) { return e.record == record; }))
        return false;
    // Taken off the list before the result is reported, because the handler may open the same
    // record again and that new entry has to survive.
    ForgetEditor(record);
    av_Bookmark_EditorDone(record, result);
    return true;
}
