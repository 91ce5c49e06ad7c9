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
    // Room password dialogs: each answers the next of these from the loop (an empty queue cancels);
    // asks counts both dialogs.
    std::vector<std::string> passwords;
    int passwordAsks = 0;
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
