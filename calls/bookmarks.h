// Bookmark store: bookmarks, contact log and call screening, kept as one small file per entry in a
// folder tree under the user's data folder, with the contact-log archive.
#pragma once
#include <cstdint>

#include "media/file.h"

struct CC;

constexpr int av_Bookmark_kPoolSize = 800;
constexpr int av_Bookmark_kRecordSize = 156;
constexpr int av_Bookmark_kV1FileSize = 792;
constexpr int av_Bookmark_kNameSize = 20;
constexpr int av_Bookmark_kPasswordSize = 64;
constexpr int av_Bookmark_kAddressSize = 64;
constexpr int av_Bookmark_kCommentSize = 28;

// Node kinds.
enum : uint8_t {
    av_Bookmark_kBookmark = 1,
    av_Bookmark_kRoot = 16,
    av_Bookmark_kIncoming = 17,
    av_Bookmark_kOutgoing = 18,
    av_Bookmark_kBlacklist = 19,
    av_Bookmark_kSaved = 20,
    av_Bookmark_kAutolog = 21,
    av_Bookmark_kLogEntry = 33,
};

// Node flags.
enum : uint8_t {
    av_Bookmark_kFlagEntry = 0x01,
    av_Bookmark_kFlagShare = 0x02,
    av_Bookmark_kFlagAddressOnly = 0x04,
};

// Screening actions, one per access mode.
enum : uint8_t { av_Bookmark_kAccept = 0, av_Bookmark_kAsk = 1, av_Bookmark_kBusy = 2, av_Bookmark_kBlacklisted = 3 };

struct av_Bookmark_Node {
    av_Bookmark_Node* next;
    av_Bookmark_Node* prev;
    av_Bookmark_Node* firstChild;
    av_Bookmark_Node* parent;
    av_File file;
    char name[av_Bookmark_kNameSize + 1];
    char callName[av_Bookmark_kNameSize + 1];
    char password[av_Bookmark_kPasswordSize + 1];
    char address[av_Bookmark_kAddressSize + 1];
    char comment[av_Bookmark_kCommentSize + 1];
    uint8_t userId[8];
    uint8_t localUserId[8];
    uint32_t ip;           // network order
    int32_t lastContact;   // time stamps
    int32_t callStart;
    uint32_t total;        // seconds
    uint8_t kind;
    uint8_t flags;
    uint8_t chosen[3];     // screening per access mode, as set in the editor
    uint8_t inForce[3];    // screening per access mode, as the incoming-call decision uses it
    uint8_t inCall;
    uint8_t online;        // the directory browser's online mark
    CC* connection;
    uint32_t id;           // new for every node taken from the pool, whose slots are handed out again
    uint64_t missedLogged; // ms clock: the last unanswered call of a known party that went into the log
};

// One live record of the contact-log archive.
struct av_Bookmark_ArchiveEntry {
    av_Bookmark_ArchiveEntry* next;
    av_Bookmark_ArchiveEntry* prev;
    uint32_t offset;       // of the record's length word in the data file
    uint32_t length;
    uint8_t userId[8];
    uint32_t ip;           // network order
    char name[av_Bookmark_kNameSize + 1];
    int32_t timeStamp;     // of the entry file that was archived
};

// The record an open bookmark editor works on; the store fills it and takes it back.
struct av_UI_BmEditRecord {
    av_UI_BmEditRecord* next;
    av_UI_BmEditRecord* prev;
    av_Bookmark_Node* bookmark;  // none for a new bookmark
    uint32_t bookmarkId;         // the bookmark's id when the editor opened: it is that bookmark only while they match
    uint8_t changed;
    uint8_t blacklisted;
    uint8_t mode;
    uint8_t screening[3];
    uint8_t share;
    uint8_t addressOnly;
    char name[av_Bookmark_kNameSize + 1];
    char password[av_Bookmark_kPasswordSize + 1];
    char address[av_Bookmark_kAddressSize + 1];
    char comment[av_Bookmark_kCommentSize + 1];
    void* dialog;
};

// Editor results.
enum : int { av_Bookmark_kEditCancel = 1, av_Bookmark_kEditSave = 2, av_Bookmark_kEditConnect = 3, av_Bookmark_kEditSaveConnect = 4 };

// ---- Start and stop ----
void av_Bookmark_Initialize();
void av_Bookmark_Shutdown();
// The root folder and its five folders while the store runs, else none.
av_Bookmark_Node* av_Bookmark_Root();
av_Bookmark_Node* av_Bookmark_Folder(uint8_t kind);

// ---- Call events of connection control ----
// True when the party had no bookmark and one was made for this call.
bool av_Bookmark_LinkCall(CC* cc);
// Links the call to the party's bookmark when there is one; makes none (an incoming call that is
// not answered yet).
void av_Bookmark_LinkKnown(CC* cc);
int av_Bookmark_OnOutgoingCall(CC* cc);
void av_Bookmark_OnEvent(CC* cc, int event);
void av_Bookmark_OnOutgoingResult(CC* cc, bool connected);
void av_Bookmark_OnDisconnect(CC* cc);
// The connection is being freed: its bookmark forgets it.
void av_Bookmark_UnlinkCall(CC* cc);
// A party the user knows: a bookmark in Saved or Blacklist, or one with a call that got through or
// that the user placed. Everyone else's calls are strangers' calls.
bool av_Bookmark_IsKnown(const av_Bookmark_Node* node);
// The same for a caller not linked yet, by its user ID (its address when the ID is 0); a party kept
// only in the archive counts as a stranger until its call brings it back.
bool av_Bookmark_IsKnownCaller(const uint8_t userId[8], uint32_t ip);
// Remote window commands: kind 0 save, 1 blacklist. True when the call had a bookmark and it was
// filed (or its editor opened); false without one, or when its file could not be written (the user
// is told, and the bookmark stays as and where it was).
bool av_Bookmark_SaveOrBlacklist(CC* cc, int kind);
bool av_Bookmark_IsBlacklisted(const uint8_t userId[8]);

// ---- Directory window and browser ----
void av_Bookmark_AddDirectoryUser(const uint8_t userId[8], const char* name, const char* comment);
// False when nothing changed: a blacklisted entry, or one whose file could not take the change
// (the user is told, and the entry keeps its screening).
bool av_Bookmark_CycleScreening(av_Bookmark_Node* node);
void av_Bookmark_Delete(av_Bookmark_Node* node);
void av_Bookmark_RemoveArchived(av_Bookmark_ArchiveEntry* entry);
void av_Bookmark_ReloadFolder(av_Bookmark_Node* node);
void av_Bookmark_Connect(av_Bookmark_Node* node);
void av_Bookmark_OpenEditor(av_Bookmark_Node* node, bool warn);
void av_Bookmark_OpenEditorForUser(av_Bookmark_ArchiveEntry* entry);
void av_Bookmark_OpenNewEditor();
void av_Bookmark_EditorDone(av_UI_BmEditRecord* record, int result);
// The bookmark an editor was opened on, while it is still that bookmark; none for a new one or for
// one deleted since (a deleted address bookmark is made anew when its editor saves or connects).
av_Bookmark_Node* av_Bookmark_EditorBookmark(const av_UI_BmEditRecord* record);
bool av_Bookmark_IsEntry(const av_Bookmark_Node* node);
// Whether the node is still in the store's tree (a pointer kept across events is checked first).
bool av_Bookmark_IsLive(const av_Bookmark_Node* node);
// The archive's live entries, newest first, when node is the archive folder; else none.
av_Bookmark_ArchiveEntry* av_Bookmark_ArchiveListFor(const av_Bookmark_Node* node);

// ---- Files from outside (the open command and the command line) ----
void av_Bookmark_OpenFile(av_File* file);

// ---- Look-ups over the whole tree, depth first ----
av_Bookmark_Node* av_Bookmark_FindByUser(av_Bookmark_Node* from, uint8_t kind, const uint8_t userId[8]);
av_Bookmark_Node* av_Bookmark_FindByIP(av_Bookmark_Node* from, uint8_t kind, uint32_t ip);
av_Bookmark_Node* av_Bookmark_FindByAddress(av_Bookmark_Node* from, uint8_t kind, const char* address);
