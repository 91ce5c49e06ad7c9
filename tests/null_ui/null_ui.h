// Recording doubles of the user-interface bridge, for core tests and the headless peer.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct cP;
struct av_UI_BmEditRecord;

struct NullUi {
    uint32_t localIP = 0;             // what the address selection answers
    bool netStatsOpen = false;
    bool record = false;              // tests turn this on; the headless peer leaves it off
    std::vector<std::string> calls;   // one entry per bridge call, in order, while recording
    std::string lastLocalVideoStatus;
    // Participant windows and call notices: told of "open", "close", "status", "notice" and
    // "cancel" with the participant; menuOpen is what the windows answer for their context menu.
    std::function<void(const char* what, cP* p)> onParticipant;
    bool menuOpen = false;
    // Local video window and main frame: whether the window exists, the talk indicator it shows
    // (-1 never set), its recording statistics, and the run-wizard flag.
    bool localVideoExists = false;
    int talkIndicator = -1;
    std::string recordElapsed, recordSize, recordDownload;
    int runWizard = 0;
    // Chat window: lines appended ("NAME: TEXT", private lines marked "(private) ") and the remote
    // status text last shown.
    std::vector<std::string> chatLines;
    std::string chatStatus;
    // The participant windows' controls last pushed: three send indicators then four receive
    // buttons, as digits ("1231" style), empty when never pushed.
    std::string sendIndicators, recvButtons;
    // Server message windows opened, one text each.
    std::vector<std::string> motds;
    // Message boxes with the exclamation icon (av_UI_Alert), one text each.
    std::vector<std::string> alerts;
    // Password dialogs (rooms and the directory browser's groups): each answers the next of these
    // from the loop, an entry "!" or an empty queue cancelling; asks counts both dialogs. As in the
    // window, one question is open at a time: asking another first answers the open one as cancelled.
    std::vector<std::string> passwords;
    int passwordAsks = 0;
    std::vector<void (*)(const char*)> asked;  // the question not answered yet
    // The directory window as the browser drives it: the button states last set (-1 never), the
    // access-mode label, the search edit's text, the rows per page it reports (0: no window, 6),
    // the message boxes and help asked for, and how often rows and the whole window were drawn.
    struct DirWindow {
        int buttons[15] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
        int accessMode = -1;
        std::string search;
        int pageRows = 0;
        std::vector<std::string> messages;
        int help = 0;
        int showRows = 0, refreshAll = 0;
        // The create dialogs: the next answer of each (none queued: cancelled), and how often each opened.
        struct Conference {
            std::string name, password;
            int maxUsers;
        };
        struct Group {
            bool room;
            std::string name, comment, password;
            int limit;
        };
        std::vector<Conference> conferences;
        std::vector<Group> groups;
        int conferenceDialogs = 0, groupDialogs = 0;
    } dir;
    // Bookmark editor: the records of the editors open now (in the order opened), whether each
    // was opened with the name-in-use warning, and whether opening succeeds.
    struct Editor {
        av_UI_BmEditRecord* record;
        bool nameInUse;
    };
    std::vector<Editor> editors;
    bool editorOpens = true;
};

NullUi& NullUi_State();
void NullUi_Reset();

// Answers the pending call notice of a participant as its buttons would (answer codes of
// connection control; share goes as both share values), then closes the notice. False when the
// participant has no notice.
bool NullUi_AnswerNotice(cP* p, int answer, int share);

// Ends the open editor of record as its buttons would (result 1 cancel to 4 save and connect),
// handing the record back to the bookmark store. False when no editor has that record.
bool NullUi_FinishEditor(av_UI_BmEditRecord* record, int result);
