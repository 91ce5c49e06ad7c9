// Directory browser internals shared by its three files: the listings and modes
// (directory_browser_listings.cpp), the commands, paging and button states
// (directory_browser_commands.cpp) and the request kinds (directory_browser_requests.cpp).
#pragma once
#include <array>
#include <cstdint>

#include "calls/bookmarks.h"
#include "calls/directory_browser.h"
#include "calls/directory_client.h"

constexpr int av_Dir_kListings = 10;
constexpr int av_Dir_kMaxUsers = 50;
constexpr int av_Dir_kMaxGroups = 53;
constexpr int av_Dir_kMaxRooms = 88;
constexpr int av_Dir_kMaxNodes = 800;
constexpr int av_Dir_kResultSize = 1600;
constexpr int av_Dir_kMaxOnlineQuery = 200;
constexpr int32_t av_Dir_kRejoinTicks = 3000;

// A user entry: the marks, the name (24) and the information text (28), always terminated.
struct av_Dir_UserEntry {
    uint8_t userId[8];
    uint8_t connected;
    uint8_t callable;
    uint8_t reserved;
    uint8_t blacklisted;
    char name[25];
    char info[29];
};

// A conference room entry: the room record with its name widened to 28 characters.
struct av_Dir_RoomEntry {
    int32_t id;  // as received
    uint8_t members;
    uint8_t maxMembers;
    uint8_t flags;  // bit 0: a password is needed
    uint8_t unused;
    char name[29];
};

// One listing of a mode's stack. Only the entries of the listing's kind are meaningful; count
// never exceeds their capacity.
struct av_Dir_Listing {
    av_Dir_Listing* next;  // the listing below; none for the root
    uint32_t serial;       // taken anew each time the slot is used: identity across events
    bool inUse;
    av_DS_GroupEntry heading;
    av_Bookmark_Node* folder;
    uint8_t redraw;
    // A rooms listing whose rows a conference created or deleted from a member listing above it
    // made old: 1 + the purpose of the rooms fetch it gets when it is shown again; 0 none.
    uint8_t refetch;
    uint8_t kind;
    uint8_t moreBefore;
    uint8_t moreAfter;
    av_DS_Query query;
    int16_t firstRow;
    uint16_t count;
    int16_t selection;
    std::array<av_Dir_UserEntry, av_Dir_kMaxUsers> users;
    std::array<av_DS_GroupEntry, av_Dir_kMaxGroups> groups;
    std::array<av_Dir_RoomEntry, av_Dir_kMaxRooms> rooms;
    std::array<av_Bookmark_Node*, av_Dir_kMaxNodes> nodes;
    std::array<av_Bookmark_ArchiveEntry*, av_Dir_kMaxNodes> archive;
    uint8_t result[av_Dir_kResultSize];
    char password[21];
    char emptyText[256];
    char path[256];
};

// The question a password dialog asked, checked again when its answer comes back.
enum : uint8_t {
    av_Dir_kAskNone = 0,
    av_Dir_kAskOpenGroup,  // opening a heading that needs its password
    av_Dir_kAskRefused,    // the server refused the password of kind 9, 10 or 11
    av_Dir_kAskReopen,     // re-opening the selected heading after a fetch (kind 9, purposes 1, 2, 9, 10)
    av_Dir_kAskJoin,       // joining a group that needs its password
    av_Dir_kAskRoom,       // entering a room that needs its password
    av_Dir_kAskRoomRetry,  // the server refused the room password
};

struct av_Dir_Ask {
    uint8_t what = av_Dir_kAskNone;
    uint8_t kind = 0;     // the kind to start again (refused, reopen)
    uint8_t purpose = 0;  // its purpose
    av_Dir_Listing* listing = nullptr;  // the current listing when asked
    uint32_t serial = 0;
    av_DS_GroupEntry group{-1, 0, 0, 0, 0, {}, {}};  // the group the question is about
};

// Everything the browser keeps; reset by one assignment at start and shutdown.
struct av_Dir_Module {
    av_Dir_Listing* pool = nullptr;  // av_Dir_kListings slots while the browser runs
    uint32_t nextSerial = 1;
    uint8_t mode = av_Dir_kModeGroups;
    av_Dir_Listing* current = nullptr;
    av_Dir_Listing* savedServer = nullptr;     // the stack of Groups (the server modes)
    av_Dir_Listing* savedBookmarks = nullptr;  // the stack of Bookmarks
    // The running request kind, its purpose and the status byte it waits on (the browser's own, or
    // the query status of the listing it works on).
    uint16_t kind = 0;
    uint8_t purpose = 0;
    uint8_t* status = nullptr;
    uint32_t kindListing = 0;  // the serial of the listing the kind works on
    uint8_t ownStatus = 0;
    int lastStatus = -1;
    uint32_t lastSession = 0;
    uint8_t refresh = 0;
    uint16_t pageRows = 6;
    int16_t usersOnline = 0;
    int16_t serverCount = 0;
    // Selections, kept as copies (bookmark nodes and archive entries are checked as live before use).
    bool hasUser = false;
    av_Dir_UserEntry selUser{};
    bool hasGroup = false;
    av_DS_GroupEntry selGroup{-1, 0, 0, 0, 0, {}, {}};
    uint32_t selGroupSerial = 0;  // the listing it was selected in
    av_Bookmark_Node* selNode = nullptr;
    av_Bookmark_ArchiveEntry* selArchive = nullptr;
    // The joined group (id -1 none), its join password and re-join deadline.
    av_DS_GroupEntry joined{-1, 0, 0, 0, 0, {}, {}};
    char joinPassword[21] = {};
    int32_t rejoinDeadline = 0;
    // The selected room (id 0 none), the entered room and the conference created in this session.
    int16_t selRoomIndex = -1;
    av_Dir_RoomEntry selRoom{};
    av_Dir_RoomEntry entered{};
    char roomPassword[9] = {};
    av_Dir_RoomEntry own{};
    char ownName[25] = {};  // of the conference being created
    int ownMax = 0;
    uint8_t ownPassword[8] = {};
    // The server message last received.
    int32_t messageGroup = -1;
    char message[256] = {};
    av_DS_GroupCreate create{};
    uint8_t display = 0;
    av_Dir_Ask ask;
};

extern av_Dir_Module av_Dir;

// ---- Listings (directory_browser_listings.cpp) ----
av_Dir_Listing* av_Dir_Push(const av_DS_GroupEntry& heading, const char* name);
// Takes the current listing off its stack when one is below it; false when none was taken.
bool av_Dir_Pop();
// Drops every listing of the current stack and forgets the saved server stack.
void av_Dir_DropServerListings();
void av_Dir_MakeRoot();
void av_Dir_TakeResults(av_Dir_Listing* l);
// Moves the first row so that the entry's row shows.
void av_Dir_MakeVisible(av_Dir_Listing* l, int index);
// Fills the listing's user entries from n records of the given kind (1, 4 or 5).
void av_Dir_TakeUsers(av_Dir_Listing* l, const uint8_t* records, int n, uint8_t resultKind);
void av_Dir_ListFolder(av_Dir_Listing* l, bool clearMarks);
void av_Dir_OpenSelection();
void av_Dir_ResetSelection();
bool av_Dir_CanBrowse(const av_Dir_Listing* l);
void av_Dir_ShowServerMessage();
// Whether the listing's heading is a conference (flag 0x40).
bool av_Dir_IsConference(const av_DS_GroupEntry& g);
bool av_Dir_IsJoined(const av_DS_GroupEntry& g);
// The heading's name as text (at most 20 characters).
void av_Dir_HeadingName(const av_DS_GroupEntry& g, char out[21]);
// Copies at most max characters of src into dst of size bytes, always terminated.
void av_Dir_Copy(char* dst, int size, const char* src, int max);
// The user entry's connected and blacklisted marks from connection control and the bookmark store.
bool av_Dir_UpdateMarks(av_Dir_UserEntry& e);
// A bookmark node or archive entry of the listing that still exists, else none.
av_Bookmark_Node* av_Dir_LiveNode(av_Bookmark_Node* node);
av_Bookmark_ArchiveEntry* av_Dir_LiveArchive(const av_Dir_Listing* l, av_Bookmark_ArchiveEntry* entry);
bool av_Dir_IsFolderNode(const av_Bookmark_Node* node);
// The room as the 32-byte record the directory client takes.
void av_Dir_RoomRecord(const av_Dir_RoomEntry& room, uint8_t record[32]);
// Asks a password; the answer comes back through av_Dir_OnPassword. retry: "Incorrect Password!" first.
void av_Dir_AskPassword(uint8_t what, bool retry, uint8_t kind, uint8_t purpose, const av_DS_GroupEntry* group);
// Pushes a listing for the group and fetches it (kind 10 for a group with members, else 9),
// popping it again when the fetch cannot start.
void av_Dir_PushAndFetch(const av_DS_GroupEntry& group, const char* password, uint8_t purpose);

// ---- Commands (directory_browser_commands.cpp) ----
void av_Dir_Back();
void av_Dir_Refresh();
void av_Dir_JoinLeave();
// The tail of join (op 7) once any password question is answered.
void av_Dir_JoinWithPassword(const char* password);
void av_Dir_EnterWithPassword(const char* password);

// ---- Request kinds (directory_browser_requests.cpp) ----
bool av_Dir_CanRequest(bool needsServer);
bool av_Dir_Start(int kind, uint8_t purpose);
void av_Dir_PollRequest();
void av_Dir_FetchHeading(uint8_t purpose = 0);
// Ends the running kind without its completion (its listing went away).
void av_Dir_AbandonKind();
