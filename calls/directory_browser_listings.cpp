// Directory browser: the four browse modes, their stacks of listings, taking the server's records
// into entries, the user's selection, and following the client's connection status from the tick.
#include <cstdio>
#include <cstring>

#include "calls/bridge.h"
#include "calls/connection.h"
#include "calls/directory_browser_internal.h"
#include "calls/rooms.h"
#include "transport/bytes.h"
#include "transport/log.h"
#include "transport/text.h"
#include "transport/tick.h"

// Holds the browser's whole state; the functions below turn server records and bookmark folders
// into listings, follow the user's clicks and react to the connection. Listings come from a fixed
// pool and are chained through next, with av_Dir.current as the top of the stack on display. The
// tick notices status and session changes and starts request kinds; av_Dir_TakeResults then
// converts a listing's raw result into entries, which clicks copy into the selections that
// av_Dir_OpenSelection acts on. av_UI_Dir_Initialize must come first, since without a pool no
// listing can be made.
av_Dir_Module av_Dir;
// Indexes a bookmark node's inForce array, so it has to stay within 0 to 2. av_UI_Dir_Initialize
// replaces an out-of-range default with 1.
uint16_t av_UI_Dir_AccessMode = 1;

namespace {

// Indexed directly by the mode, which runs from 1 to 4, so slot 0 is only a filler.
const char* const kModeTitles[] = {"", "Groups", "Bookmarks", "Rooms", "White Pages"};

// Makes the heading of a mode's root listing. Its id is 0 rather than -1, because -1 stands for no
// group in the joined and selected records.
av_DS_GroupEntry ModeRecord(uint8_t mode) {
    av_DS_GroupEntry g{0, mode == av_Dir_kModeRooms ? 0x20u : 0u, 0, 0, 0, {}, {}};
    av_Dir_Copy(g.name, sizeof g.name, kModeTitles[mode], 19);
    return g;
}

// Tells whether av_Dir.current is a stack filled from the server, which must go when the server
// does; bookmark listings outlive it.
bool ServerMode() { return av_Dir.mode != av_Dir_kModeBookmarks; }

// Takes the first unused slot, or returns null when there is no pool or all ten slots are taken,
// so callers must check. The entry arrays keep their old contents; count 0 is what makes them
// meaningless.
av_Dir_Listing* NewListing() {
    if (!av_Dir.pool) return nullptr;
    for (int i = 0; i < av_Dir_kListings; i++) {
        av_Dir_Listing* l = &av_Dir.pool[i];
        if (l->inUse) continue;
        l->inUse = true;
        // A saved pointer may later point at the same slot used for something else. Comparing the
        // serial as well exposes that, as OnPassword does.
        l->serial = av_Dir.nextSerial++;
        l->next = nullptr;
        l->heading = av_DS_GroupEntry{-1, 0, 0, 0, 0, {}, {}};
        l->folder = nullptr;
        l->redraw = 0;
        l->refetch = 0;
        l->kind = av_Dir_kUsers;
        l->moreBefore = l->moreAfter = 0;
        l->query = av_DS_Query{};
        // The query writes into the slot's own buffer, so a listing must never be copied or moved
        // while in use. With write at the start of result, the number of bytes held is zero.
        l->query.result = l->result;
        l->query.resultSize = sizeof l->result;
        l->query.write = l->result;
        l->firstRow = 0;
        l->count = 0;
        l->selection = -1;
        l->password[0] = 0;
        l->emptyText[0] = 0;
        l->path[0] = 0;
        return l;
    }
    return nullptr;
}

// Returns a slot to the pool without releasing memory, which happens only in av_UI_Dir_Shutdown.
// Null and already freed listings are ignored.
void FreeListing(av_Dir_Listing* l) {
    if (!l || !l->inUse) return;
    // A kind waiting on this listing's context ends with it; its transaction is let go.
    if (av_Dir.kind && (av_Dir.status == &l->query.status || l->query.pending)) av_Dir_AbandonKind();
    av_DS_Query_Reset(&l->query);
    l->inUse = false;
    l->next = nullptr;
}

void FreeStack(av_Dir_Listing* top) {
    while (top) {
        // Read before the call, because FreeListing clears next.
        av_Dir_Listing* below = top->next;
        FreeListing(top);
        top = below;
    }
}

}  // namespace

// Scrolls by the least amount needed. With 6 rows and firstRow 0, index 7 gives 7 - 6 + 1 = 2, so
// rows 2 to 7 show.
void av_Dir_MakeVisible(av_Dir_Listing* l, int index) {
    const int rows = av_Dir.pageRows;
    if (index < l->firstRow) l->firstRow = static_cast<int16_t>(index);
    if (index >= l->firstRow + rows) l->firstRow = static_cast<int16_t>(index - rows + 1);
    // An index of -1 would otherwise leave a negative first row.
    if (l->firstRow < 0) l->firstRow = 0;
}

namespace {

// Walks up the parents, starting with the folder itself, so subfolders at any depth below an
// autolog folder count too. Null gives false.
bool InAutolog(const av_Bookmark_Node* folder) {
    for (const av_Bookmark_Node* n = folder; n; n = n->parent)
        if (n->kind == av_Bookmark_kAutolog) return true;
    return false;
}

// Decides for the listing as a whole, which lets av_Dir_TakeUsers work it out once for its rows.
// In Groups a conference requires having joined it, whatever its callable flag says; another group
// needs either the flag or the join.
bool Callable(const av_Dir_Listing* l) {
    switch (av_Dir.mode) {
        case av_Dir_kModeGroups:
            return av_Dir_IsJoined(l->heading) ||
                   (!av_Dir_IsConference(l->heading) && (l->heading.flags & av_DS_kGroupCallable));
        case av_Dir_kModeWhitePages: return true;
        case av_Dir_kModeBookmarks: return l->kind == av_Dir_kFolder;
        case av_Dir_kModeRooms: return av_Dir.entered.id != 0 && l->heading.id == av_Dir.entered.id;
        default: return false;
    }
}

// Copies the entry, so the selection survives the listing being refilled or freed. The serial lets
// TakeGroups tell whether a vanished group had been picked in that listing or in another one.
void SelectGroup(const av_Dir_Listing* l, int index) {
    av_Dir.hasGroup = true;
    av_Dir.selGroup = l->groups[static_cast<size_t>(index)];
    av_Dir.selGroupSerial = l->serial;
}

// Groups (kind 3): the listing becomes a groups listing; the selected group keeps its row.
void TakeGroups(av_Dir_Listing* l, int n) {
    l->kind = av_Dir_kGroups;
    // Keeps the loop within the groups array. The 1600-byte result can hold only 30 whole records
    // of 52 bytes, so the buffer is normally the tighter limit.
    if (n > av_Dir_kMaxGroups) n = av_Dir_kMaxGroups;
    for (int i = 0; i < n; i++) {
        // Records lie 52 bytes apart: id at 0, flags at 4, members at 8, the maximum at 10, a
        // 16-byte name at 12 and a 24-byte comment at 28. Record 2 therefore starts at byte 104.
        const uint8_t* r = l->result + i * 52;
        av_DS_GroupEntry& g = l->groups[static_cast<size_t>(i)];
        g = av_DS_GroupEntry{};
        // Copied byte for byte, not through av_Get32, so the id keeps the form in which it
        // arrived. Here it is only compared for equality.
        std::memcpy(&g.id, r, 4);
        g.flags = av_Get32(r + 4);
        g.members = av_Get16(r + 8);
        g.maxMembers = r[10];
        av_Dir_Copy(g.name, sizeof g.name, reinterpret_cast<const char*>(r + 12), 16);
        av_Dir_Copy(g.comment, sizeof g.comment, reinterpret_cast<const char*>(r + 28), 24);
    }
    l->count = static_cast<uint16_t>(n);
    // The group is looked up by id because its row may have moved since the last fetch. A group
    // picked in another listing can match as well.
    if (av_Dir.hasGroup) {
        int found = -1;
        for (int i = 0; i < n && found < 0; i++)
            if (l->groups[static_cast<size_t>(i)].id == av_Dir.selGroup.id) found = i;
        if (found >= 0) {
            l->selection = static_cast<int16_t>(found);
            av_Dir_MakeVisible(l, found);
            // Selecting again replaces the old copy with the fresh flags and counts and ties the
            // selection to this listing.
            SelectGroup(l, found);
        } else if (av_Dir.selGroupSerial == l->serial) {
            // Its row is gone: what the user had picked is no longer listed.
            av_Dir.hasGroup = false;
        }
    }
    // The joined group is a copy too, so it is brought up to date when it appears among the new
    // rows.
    for (int i = 0; i < n; i++)
        if (av_Dir.joined.id != -1 && l->groups[static_cast<size_t>(i)].id == av_Dir.joined.id)
            av_Dir.joined = l->groups[static_cast<size_t>(i)];
}

// Reads 32-byte records: id at 0, members at 4, the maximum at 5, flags at 6 and a 24-byte name at
// 8. Byte 7 is not read. Unlike TakeGroups it restores no selection, so the row picked before
// stays deselected.
void TakeRooms(av_Dir_Listing* l, int n) {
    l->kind = av_Dir_kRooms;
    if (n > av_Dir_kMaxRooms) n = av_Dir_kMaxRooms;
    for (int i = 0; i < n; i++) {
        const uint8_t* r = l->result + i * 32;
        av_Dir_RoomEntry& e = l->rooms[static_cast<size_t>(i)];
        std::memcpy(&e.id, r, 4);
        e.members = r[4];
        e.maxMembers = r[5];
        e.flags = r[6];
        e.unused = 0;
        av_Dir_Copy(e.name, sizeof e.name, reinterpret_cast<const char*>(r + 8), 24);
    }
    l->count = static_cast<uint16_t>(n);
}

}  // namespace

// ---- Helpers ----

void av_Dir_Copy(char* dst, int size, const char* src, int max) {
    // With no buffer, or a size below 1, there is no place even for the terminator, so nothing is
    // written.
    if (!dst || size <= 0) return;
    // Offering size - 1 keeps one byte free for the terminator. A user name, for example, goes
    // into 25 bytes with a maximum of 20, so 24 and 20 are passed on.
    const int16_t n = av_Str_Copy(dst, static_cast<int16_t>(size - 1), src, static_cast<int16_t>(max));
    dst[n] = 0;
}

void av_Dir_HeadingName(const av_DS_GroupEntry& g, char out[21]) { av_Dir_Copy(out, 21, g.name, 20); }

bool av_Dir_IsConference(const av_DS_GroupEntry& g) { return (g.flags & av_DS_kGroupConference) != 0; }

// The test for -1 matters because a fresh listing's heading also has id -1 and would otherwise
// count as joined when no group is.
bool av_Dir_IsJoined(const av_DS_GroupEntry& g) { return av_Dir.joined.id != -1 && g.id == av_Dir.joined.id; }

// A range test that depends on the folder kinds lying together between av_Bookmark_kRoot and
// av_Bookmark_kAutolog. A kind numbered in between is treated as a folder.
bool av_Dir_IsFolderNode(const av_Bookmark_Node* n) {
    return n && n->kind >= av_Bookmark_kRoot && n->kind <= av_Bookmark_kAutolog;
}

// Stored node pointers can outlast their nodes, so they go through here before being read.
av_Bookmark_Node* av_Dir_LiveNode(av_Bookmark_Node* node) { return av_Bookmark_IsLive(node) ? node : nullptr; }

// Compares addresses along the folder's present list, so a stale entry pointer is never read
// through. The folder is checked first, since the list is obtained from it.
av_Bookmark_ArchiveEntry* av_Dir_LiveArchive(const av_Dir_Listing* l, av_Bookmark_ArchiveEntry* entry) {
    if (!l || !entry || !av_Dir_LiveNode(l->folder)) return nullptr;
    for (av_Bookmark_ArchiveEntry* e = av_Bookmark_ArchiveListFor(l->folder); e; e = e->next)
        if (e == entry) return e;
    return nullptr;
}

// Writes the layout TakeRooms reads. Clearing the record first zeroes byte 7 and pads a short
// name; a name of 24 characters fills bytes 8 to 31 and has no terminator.
void av_Dir_RoomRecord(const av_Dir_RoomEntry& room, uint8_t record[32]) {
    std::memset(record, 0, 32);
    std::memcpy(record, &room.id, 4);
    record[4] = room.members;
    record[5] = room.maxMembers;
    record[6] = room.flags;
    std::memcpy(record + 8, room.name, static_cast<size_t>(av_Str_Length(room.name, 24)));
}

// Reports whether either mark changed, so that av_UI_Dir_UpdateUserMarks redraws just the affected
// rows.
bool av_Dir_UpdateMarks(av_Dir_UserEntry& e) {
    const uint8_t connected = av_CC_IsUserActive(e.userId) ? 1 : 0;
    const uint8_t blacklisted = av_Bookmark_IsBlacklisted(e.userId) ? 1 : 0;
    const bool changed = connected != e.connected || blacklisted != e.blacklisted;
    e.connected = connected;
    e.blacklisted = blacklisted;
    return changed;
}

// ---- Listings ----

av_Dir_Listing* av_Dir_Push(const av_DS_GroupEntry& heading, const char* name) {
    av_Dir_Listing* l = NewListing();
    // When the pool is used up the current stack is left as it was, and the caller gets null.
    if (!l) return nullptr;
    l->heading = heading;
    l->next = av_Dir.current;
    if (l->next) {
        // The parent's path, ".", the heading's name: cut to the field.
        const int parent = av_Str_Length(l->next->path, sizeof l->path - 2);
        // The parent's part is at most 254 characters, which leaves index 254 for the dot and 255
        // for the terminator. Under the root "Groups", a heading "Chess" gives "Groups.Chess",
        // with the name starting at index 7.
        std::memcpy(l->path, l->next->path, static_cast<size_t>(parent));
        l->path[parent] = '.';
        av_Dir_Copy(l->path + parent + 1, static_cast<int>(sizeof l->path) - parent - 1, name, 255);
    } else {
        av_Dir_Copy(l->path, sizeof l->path, name, 255);
    }
    av_Dir.current = l;
    return l;
}

// The root is never popped, so a stack that has one keeps it. The new top is set before the old
// one is freed, so av_Dir.current does not point at a freed slot.
bool av_Dir_Pop() {
    av_Dir_Listing* l = av_Dir.current;
    if (!l || !l->next) return false;
    av_Dir.current = l->next;
    FreeListing(l);
    return true;
}

// In Bookmarks only the parked server stack goes and the one on display stays. In the other modes
// both go, leaving av_Dir.current null until av_Dir_MakeRoot runs.
void av_Dir_DropServerListings() {
    if (ServerMode()) {
        FreeStack(av_Dir.current);
        av_Dir.current = nullptr;
    }
    FreeStack(av_Dir.savedServer);
    av_Dir.savedServer = nullptr;
}

// Does nothing when a stack exists, so callers can use it after restoring one. A bookmark root is
// filled at once from the store; a server root only gets its kind and stays empty until a fetch.
void av_Dir_MakeRoot() {
    if (av_Dir.current || av_Dir.mode < 1 || av_Dir.mode > 4) return;
    av_Dir_Listing* l = av_Dir_Push(ModeRecord(av_Dir.mode), kModeTitles[av_Dir.mode]);
    if (!l) return;
    if (av_Dir.mode == av_Dir_kModeBookmarks) {
        l->folder = av_Bookmark_Root();
        av_Dir_ListFolder(l, true);
    } else {
        l->kind = av_Dir.mode == av_Dir_kModeRooms ? av_Dir_kRooms : av_Dir.mode == av_Dir_kModeGroups ? av_Dir_kGroups : av_Dir_kUsers;
    }
}

// Handles three record layouts that differ in size and in where the id, name and information text
// lie. The server's order is kept and rows beyond 50 are dropped.
void av_Dir_TakeUsers(av_Dir_Listing* l, const uint8_t* records, int n, uint8_t resultKind) {
    const int size = av_DS_RecordSize(resultKind);
    if (n > av_Dir_kMaxUsers) n = av_Dir_kMaxUsers;
    // A record size of 0 means the kind is not known, and the listing then ends up empty.
    if (size == 0 || !records) n = 0;
    l->kind = av_Dir_kUsers;
    // Worked out after kind is set, because Callable reads it in Bookmarks.
    const uint8_t callable = Callable(l) ? 1 : 0;
    for (int i = 0; i < n; i++) {
        const uint8_t* r = records + i * size;
        av_Dir_UserEntry& e = l->users[static_cast<size_t>(i)];
        e = av_Dir_UserEntry{};
        const char* name = reinterpret_cast<const char*>(r + 8);
        const char* info = nullptr;
        // A user info record has its name at 12 and the text at 32, with the id at 0. A member
        // record has the id at 16 and the name at 28. The remaining kind has the id at 0 and the
        // name at 8, as preset above.
        if (resultKind == av_DS_kKindUserInfo) {
            name = reinterpret_cast<const char*>(r + 12);
            info = reinterpret_cast<const char*>(r + 32);
            std::memcpy(e.userId, r, 8);
        } else if (resultKind == av_DS_kKindMember) {
            name = reinterpret_cast<const char*>(r + 28);
            std::memcpy(e.userId, r + 16, 8);
        } else {
            std::memcpy(e.userId, r, 8);
        }
        av_Dir_Copy(e.name, sizeof e.name, name, 20);
        // Two of the layouts carry no information text; a maximum of 0 then leaves the field
        // empty.
        av_Dir_Copy(e.info, sizeof e.info, info, info ? 20 : 0);
        e.callable = callable;
        av_Dir_UpdateMarks(e);
    }
    l->count = static_cast<uint16_t>(n);
}

// Turns the query's raw bytes into entries, choosing the reader by the kind of the reply rather
// than by what the listing held before.
void av_Dir_TakeResults(av_Dir_Listing* l) {
    if (!l) return;
    const av_DS_Query& q = l->query;
    l->moreBefore = q.moreBefore;
    l->moreAfter = q.moreAfter;
    // The view is reset before the records are read, because TakeGroups may then restore the
    // selected row and scroll to it.
    l->firstRow = 0;
    l->selection = -1;
    // Only whole records that arrived count, whatever the reply claimed.
    const int size = av_DS_RecordSize(q.resultKind);
    int n = q.recordCount;
    // Counts the bytes that really arrived. With 530 bytes of 52-byte records, 530 / 52 is 10, so
    // a claimed count of 12 becomes 10 and the last 10 bytes are ignored.
    const int held = static_cast<int>(q.write - q.result);
    if (size == 0 || held < 0) n = 0;
    else if (n > held / size) n = held / size;
    switch (q.resultKind) {
        case av_DS_kKindUser:
        case av_DS_kKindUserInfo:
        case av_DS_kKindMember: av_Dir_TakeUsers(l, l->result, n, q.resultKind); break;
        case av_DS_kKindRoom: TakeRooms(l, n); break;
        case av_DS_kKindGroup: TakeGroups(l, n); break;
        default:
            l->count = 0;
            // Outside Groups an empty answer keeps the listing what it was (white pages, rooms).
            if (av_Dir.mode == av_Dir_kModeGroups)
                l->kind = (l->heading.flags & av_DS_kGroupHasMembers) ? av_Dir_kUsers : av_Dir_kGroups;
            break;
    }
}

// Lists the archive entries when the folder has some, else its child nodes, up to 800 either way.
// The rows are pointers into the bookmark store, so they need a liveness check before later use. A
// folder that no longer exists contributes no child nodes.
void av_Dir_ListFolder(av_Dir_Listing* l, bool clearMarks) {
    if (!l) return;
    av_Bookmark_Node* folder = av_Dir_LiveNode(l->folder);
    int n = 0;
    if (av_Bookmark_ArchiveEntry* e = av_Bookmark_ArchiveListFor(folder)) {
        l->kind = av_Dir_kArchive;
        for (; e && n < av_Dir_kMaxNodes; e = e->next) l->archive[static_cast<size_t>(n++)] = e;
    } else {
        l->kind = av_Dir_kFolder;
        // Nodes in or below an autolog folder keep their online marks even when the caller asks
        // for clearing.
        const bool keepMarks = InAutolog(folder);
        for (av_Bookmark_Node* c = folder ? folder->firstChild : nullptr; c && n < av_Dir_kMaxNodes; c = c->next) {
            if (clearMarks && !keepMarks) c->online = 0;
            l->nodes[static_cast<size_t>(n++)] = c;
        }
    }
    l->count = static_cast<uint16_t>(n);
    av_Dir_Copy(l->emptyText, sizeof l->emptyText, "Empty", 5);
    l->moreBefore = l->moreAfter = 0;
    l->selection = -1;
    // The node or entry picked before keeps its row when it is still listed.
    for (int i = 0; i < n; i++)
        if ((l->kind == av_Dir_kFolder && av_Dir.selNode && l->nodes[static_cast<size_t>(i)] == av_Dir.selNode) ||
            (l->kind == av_Dir_kArchive && av_Dir.selArchive && l->archive[static_cast<size_t>(i)] == av_Dir.selArchive))
            l->selection = static_cast<int16_t>(i);
    if (l->firstRow < 0) l->firstRow = 0;
    // The list may have shrunk above the old position. With 20 entries and 6 rows, a first row of
    // 25 becomes 14, showing 14 to 19; with 4 entries the result of -2 becomes 0.
    if (l->firstRow >= l->count) {
        const int first = l->count - av_Dir.pageRows;
        l->firstRow = static_cast<int16_t>(first < 0 ? 0 : first);
    }
    // This listing satisfies the pending refresh; left set, the flag would make the tick list the
    // folder again.
    av_Dir.refresh = 0;
    // Cleared marks are asked for again with kind 15, but only while connected, idle and on the
    // listing in view. If that kind starts, the rows are not drawn here; if it cannot, the code
    // below draws them.
    if (clearMarks && av_Dir.lastStatus == 3 && av_Dir.kind == 0 && av_DS_GetServerVersion() > 0 &&
        l == av_Dir.current && av_Dir_Start(15, 0))
        return;
    // A listing further down the stack is filled without touching the window.
    if (l != av_Dir.current) return;
    av_UI_DirWnd_ShowRows();
    for (int b : {0, 1, 3, 11}) av_UI_Dir_UpdateButton(b);
}

// ---- Selection and opening ----

void av_Dir_ResetSelection() {
    // More than a deselection: the joined group, the entered room and the passwords are forgotten
    // too, which suits a lost or new session. The listings' own selection indexes are not touched.
    av_Dir.hasUser = false;
    av_Dir.hasGroup = false;
    av_Dir.selNode = nullptr;
    av_Dir.selArchive = nullptr;
    av_Dir.selRoomIndex = -1;
    av_Dir.selRoom = av_Dir_RoomEntry{};
    av_Dir.entered = av_Dir_RoomEntry{};
    av_Dir.own = av_Dir_RoomEntry{};
    // With the id at -1, the tick's re-join step stays off.
    av_Dir.joined = av_DS_GroupEntry{-1, 0, 0, 0, 0, {}, {}};
    av_Dir.joinPassword[0] = 0;
    av_Dir.roomPassword[0] = 0;
    av_Dir.create.groupId = -1;
}

// Answers whether rows may be picked or opened, and in Groups may also tell the user why not. Call
// it only in response to a user action, or the message appears unprompted.
bool av_Dir_CanBrowse(const av_Dir_Listing* l) {
    if (!l) return false;
    switch (av_Dir.mode) {
        case av_Dir_kModeGroups:
            if (l->kind != av_Dir_kUsers) return true;
            if (av_Dir_IsConference(l->heading)) {
                if (!av_Dir_IsJoined(l->heading))
                    av_UI_Message("You must join this room in order to connect to its members.  Press ? button for more info.");
                // Members of a conference cannot be browsed even after joining; in that case the
                // refusal comes without the message, since its advice has already been followed.
                return false;
            }
            if (!av_Dir_IsJoined(l->heading) && !(l->heading.flags & av_DS_kGroupCallable)) {
                av_UI_Message("You must join this listing in order to connect to its members.  Press ? button for more info.");
                return false;
            }
            return true;
        case av_Dir_kModeRooms: return l->kind == av_Dir_kRooms;
        default: return true;
    }
}

void av_Dir_PushAndFetch(const av_DS_GroupEntry& group, const char* password, uint8_t purpose) {
    char name[21];
    av_Dir_HeadingName(group, name);
    av_Dir_Listing* l = av_Dir_Push(group, name);
    if (!l) return;
    // The password is stored with the listing and with its query before the kind starts. Pushing
    // must come first, because a new slot clears both.
    av_Dir_Copy(l->password, sizeof l->password, password, 20);
    av_Dir_Copy(l->query.password, sizeof l->query.password, password, 20);
    const int kind = (group.flags & av_DS_kGroupHasMembers) ? 10 : 9;
    if (!av_Dir_Start(kind, purpose)) av_Dir_Pop();
}

namespace {

// Opening a group (after its password, when it needs one).
void OpenGroup(const av_DS_GroupEntry& group, const char* password) {
    av_Dir_Listing* l = av_Dir.current;
    if (!l) return;
    // The group is already the one on display, so it is fetched again in place instead of stacking
    // a second listing for it.
    if (l->heading.id == group.id) {
        // Without a new password the one stored earlier stays in use.
        if (password && *password) {
            av_Dir_Copy(l->password, sizeof l->password, password, 20);
            av_Dir_Copy(l->query.password, sizeof l->query.password, password, 20);
        }
        av_Dir_FetchHeading();
        return;
    }
    av_Dir_PushAndFetch(group, password, 0);
}

// Expects a current listing and a selected room. A room that needs a password opens only when it
// is the one already entered.
void OpenRoom() {
    av_Dir_Listing* l = av_Dir.current;
    const av_Dir_RoomEntry room = av_Dir.selRoom;
    if ((room.flags & 1) && !(av_Dir.entered.id != 0 && av_Dir.entered.id == room.id)) return;
    // When the room's listing is already on top, only the fetch is repeated. The flags 0x50
    // include 0x40, so the new heading counts as a conference.
    if (l->heading.id != room.id) {
        av_DS_GroupEntry heading{room.id, 0x50, 0, 0, 0, {}, {}};
        std::memcpy(heading.name, room.name, 20);
        av_Dir_Listing* pushed = av_Dir_Push(heading, room.name);
        if (!pushed) return;
        pushed->kind = av_Dir_kUsers;
        // Replaces the path av_Dir_Push has just built, so the room's name stands without the
        // mode's title before it.
        av_Dir_Copy(pushed->path, sizeof pushed->path, room.name, 28);
    }
    av_Dir_Start(2, 0);
}

}  // namespace

// Works from the selection copies, not from a row index, so a caller that has only an index must
// set the selection first. Users and archive listings have nothing to open.
void av_Dir_OpenSelection() {
    av_Dir_Listing* l = av_Dir.current;
    if (!l) return;
    switch (l->kind) {
        case av_Dir_kGroups: {
            if (!av_Dir.hasGroup) return;
            // A local copy, since the group is passed on by reference and must not change if
            // av_Dir.selGroup does.
            const av_DS_GroupEntry g = av_Dir.selGroup;
            const bool withMembers = g.flags & av_DS_kGroupHasMembers;
            // A group with members that is neither joined nor marked as listed does not open.
            if (withMembers && !av_Dir_IsJoined(g) && !(g.flags & av_DS_kGroupListed)) return;
            // The opening then continues in OnPassword under av_Dir_kAskOpenGroup. Groups with
            // members skip this question.
            if (!withMembers && (g.flags & av_DS_kGroupPassword)) {
                av_Dir_AskPassword(av_Dir_kAskOpenGroup, false, 0, 0, &g);
                return;
            }
            OpenGroup(g, nullptr);
            return;
        }
        case av_Dir_kRooms:
            if (av_Dir.selRoom.id != 0) OpenRoom();
            return;
        case av_Dir_kFolder: {
            av_Bookmark_Node* node = av_Dir_LiveNode(av_Dir.selNode);
            if (!av_Dir_IsFolderNode(node)) return;
            // The folder's listing inherits the heading of the one below; its folder pointer and
            // path are what set it apart.
            av_Dir_Listing* pushed = av_Dir_Push(l->heading, node->name);
            if (!pushed) return;
            pushed->folder = node;
            // The picked node is now the folder being shown, not a row in it, so it stops being
            // the selection.
            av_Dir.selNode = nullptr;
            av_Dir_ListFolder(pushed, true);
            av_UI_DirWnd_RefreshAll();
            return;
        }
        default: return;
    }
}

// ---- Password questions ----

namespace {

// Receives null for a cancelled dialog and an empty text for a confirmed blank one. For groups,
// cancelling drops the request and a blank answer asks for the group's text with 11 instead.
void OnPassword(const char* password) {
    // The question is copied and cleared first, so that a case below can ask a new one without
    // having it wiped on return.
    const av_Dir_Ask a = av_Dir.ask;
    av_Dir.ask = av_Dir_Ask{};
    // The answer belongs to the listing it was asked for; anything since (a lost server, Back, a
    // mode change) makes it moot.
    if (a.what == av_Dir_kAskNone || !a.listing || !a.listing->inUse || a.listing->serial != a.serial ||
        av_Dir.current != a.listing) {
        av_UI_Dir_UpdateButtons();
        return;
    }
    av_Dir_Listing* l = a.listing;
    const bool cancelled = password == nullptr;
    const bool empty = !cancelled && password[0] == 0;
    switch (a.what) {
        case av_Dir_kAskOpenGroup:
            if (cancelled) break;
            if (empty)
                av_DS_GroupText(a.group.id, 11, nullptr);
            else
                OpenGroup(a.group, password);
            break;
        case av_Dir_kAskRefused:
            // The refused listing is still on top of the stack with nothing fetched by this
            // attempt, so giving up takes it off again.
            if (cancelled) {
                av_Dir_Pop();
                av_UI_DirWnd_RefreshAll();
                break;
            }
            if (empty) {
                av_DS_GroupText(a.group.id, 11, nullptr);
                av_Dir_Pop();
                av_UI_DirWnd_RefreshAll();
                break;
            }
            av_Dir_Copy(l->password, sizeof l->password, password, 20);
            av_Dir_Copy(l->query.password, sizeof l->query.password, password, 20);
            // Kind 11 is also what the tick starts to re-join, so the corrected password is kept
            // with the joined group too.
            if (a.kind == 11) av_Dir_Copy(av_Dir.joinPassword, sizeof av_Dir.joinPassword, password, 20);
            av_Dir_Start(a.kind, a.purpose);
            break;
        case av_Dir_kAskReopen:
            if (cancelled) {
                av_UI_DirWnd_ShowRows();
                break;
            }
            if (empty) {
                av_DS_GroupText(a.group.id, 11, nullptr);
                break;
            }
            // Reopening pushes a fresh listing for the group, unlike the refused case, which
            // starts its kind again on the listing already there.
            av_Dir_PushAndFetch(a.group, password, a.purpose);
            break;
        case av_Dir_kAskJoin:
            if (cancelled) break;
            if (empty) {
                av_DS_GroupText(a.group.id, 11, nullptr);
                break;
            }
            av_Dir_JoinWithPassword(password);
            break;
        case av_Dir_kAskRoom:
        case av_Dir_kAskRoomRetry:
            // A blank room password is passed on like any other; only cancelling stops here.
            if (!cancelled) av_Dir_EnterWithPassword(password);
            break;
        default: break;
    }
    av_UI_Dir_UpdateButtons();
}

}  // namespace

void av_Dir_AskPassword(uint8_t what, bool retry, uint8_t kind, uint8_t purpose, const av_DS_GroupEntry* group) {
    av_Dir_Ask next;
    next.what = what;
    next.kind = kind;
    next.purpose = purpose;
    next.listing = av_Dir.current;
    // Serials are handed out from 1, so 0 marks a question asked with no listing, and OnPassword
    // discards its answer.
    next.serial = av_Dir.current ? av_Dir.current->serial : 0;
    if (group) next.group = *group;
    // The window answers a question still open as cancelled before it opens this one: that cancel
    // belongs to the old question, which therefore stays recorded until the window has asked.
    if (retry)
        av_UI_DirWnd_AskRetryPassword(OnPassword);
    else
        av_UI_DirWnd_AskPassword(OnPassword);
    // Because of this order, an answer to the new question must come after the window call has
    // returned; earlier, it would be taken for the old one.
    av_Dir.ask = next;
}

// ---- Life and time ----

void av_UI_Dir_Initialize() {
    // Frees the pool of an earlier start before a new one is allocated, and puts every module
    // field back to its default.
    av_UI_Dir_Shutdown();
    av_UI_DirDefaults defaults;
    av_UI_DirWnd_Initialize(&defaults);
    av_Dir.pool = new av_Dir_Listing[av_Dir_kListings];
    // Plain new does not set inUse, and NewListing relies on it to find a free slot.
    for (int i = 0; i < av_Dir_kListings; i++) av_Dir.pool[i].inUse = false;
    av_Dir.mode = static_cast<uint8_t>(defaults.mode >= 1 && defaults.mode <= 4 ? defaults.mode : 1);
    av_UI_Dir_AccessMode = static_cast<uint16_t>(defaults.accessMode >= 0 && defaults.accessMode <= 2 ? defaults.accessMode : 1);
    av_Dir.display = static_cast<uint8_t>(defaults.display);
    // With -1 and 0 recorded, the first tick takes any other status as a change and, once
    // connected, any other session count as a new session.
    av_Dir.lastStatus = -1;
    av_Dir.lastSession = 0;
    av_Dir_ResetSelection();
    av_Dir.refresh = 0;
    av_Dir.pageRows = 6;
    av_UI_DirWnd_UpdatePageRows();
    // Bookmarks need no server, so they are listed at once. The other modes get their root when
    // the tick sees a session.
    if (av_Dir.mode == av_Dir_kModeBookmarks) av_Dir_MakeRoot();
}

// The queries are reset while their slots still exist. Afterwards the null pool makes the tick and
// av_UI_Dir_SetMode return at once.
void av_UI_Dir_Shutdown() {
    if (av_Dir.pool)
        for (int i = 0; i < av_Dir_kListings; i++) av_DS_Query_Reset(&av_Dir.pool[i].query);
    delete[] av_Dir.pool;
    av_Dir = av_Dir_Module{};
    av_UI_Dir_AccessMode = 1;
}

// The steps run in order and may end the tick early: losing the connection and re-joining each
// return before the mode's own work. A connection that has just come up goes straight on to the
// session step.
void av_UI_Dir_Tick() {
    if (!av_Dir.pool) return;
    // 1. The client's status.
    const int status = av_DS_GetStatus();
    if (status != av_Dir.lastStatus) {
        av_Log_Text(3, "!Change in connect status");
        // Stored before anything is listed, because av_Dir_ListFolder tests av_Dir.lastStatus
        // before it starts a request.
        av_Dir.lastStatus = status;
        av_UI_DirWnd_UpdateStatus();
        av_UI_DirWnd_UpdateStatusBar();
        if (status != 3) {
            av_Dir_ResetSelection();
            if (av_Dir.mode == av_Dir_kModeBookmarks) {
                if (av_Dir.refresh && av_Dir.current) {
                    av_Dir.current->firstRow = 0;
                    av_Dir_ListFolder(av_Dir.current, true);
                }
                // The selection just cleared no longer shows, and the buttons it lit go out.
                if (av_Dir.current) av_Dir.current->selection = -1;
                av_UI_DirWnd_ShowRows();
                av_UI_Dir_UpdateButtons();
            } else {
                // Server rows mean nothing without the connection, so they go; a new root is made
                // with the next session.
                av_Dir_DropServerListings();
                av_UI_DirWnd_RefreshAll();
            }
            return;
        }
    }
    // 2.
    if (status != 3) return;
    // 3. A new server session.
    const uint32_t session = av_DS_GetSessionCount();
    if (session != av_Dir.lastSession) {
        av_Dir.lastSession = session;
        av_Log_Text(3, "!New Server Session");
        const uint8_t before = av_Dir.mode;
        // A server with a version above 0 offers Groups but neither Rooms nor White Pages; with
        // any other version it is the reverse. Bookmarks stay as they are in both cases.
        if (av_DS_GetServerVersion() > 0) {
            if (av_Dir.mode != av_Dir_kModeGroups && av_Dir.mode != av_Dir_kModeBookmarks) av_Dir.mode = av_Dir_kModeGroups;
        } else if (av_Dir.mode == av_Dir_kModeGroups) {
            av_Dir.mode = av_Dir_kModeWhitePages;
        }
        // The listings of the mode left belong to the other kind of server.
        if (av_Dir.mode != before) {
            const uint8_t now = av_Dir.mode;
            // The drop runs under the mode the listings were made in, because
            // av_Dir_DropServerListings decides from av_Dir.mode whether the current stack is a
            // server one.
            av_Dir.mode = before;
            av_Dir_DropServerListings();
            av_Dir.mode = now;
        }
        av_Dir_ResetSelection();
        if (av_Dir.mode == av_Dir_kModeBookmarks) {
            av_UI_DirWnd_UpdateStatus();
            av_UI_DirWnd_UpdateStatusBar();
        } else {
            av_Dir_MakeRoot();
            // The step by mode further down sees this flag in the same tick and asks for the first
            // fetch.
            av_Dir.refresh = 1;
            if (av_Dir.current) av_Dir.current->redraw = 1;
            av_UI_DirWnd_RefreshAll();
        }
    }
    // 4. The re-join of a conference.
    if (av_Dir.joined.id != -1 && av_Dir_IsConference(av_Dir.joined) && av_Dir.kind == 0 &&
        av_Dir.ask.what == av_Dir_kAskNone && av_Tick_Reached(av_Tick_Now(), av_Dir.rejoinDeadline)) {
        // Returning after this leaves av_CC_ConnectionsChanged set, so the rows catch up with it
        // in a later tick.
        av_Dir_Start(11, 0);
        av_Dir_PollRequest();
        return;
    }
    // 5. By mode.
    const bool asked = av_CC_ConnectionsChanged != 0;
    av_Dir_Listing* l = av_Dir.current;
    switch (av_Dir.mode) {
        case av_Dir_kModeGroups:
            // A change in the connections alters only the marks beside the rows, so drawing again
            // is enough; a refresh needs a new fetch. Rooms fetches for either reason.
            if (av_Dir.refresh)
                av_Dir_FetchHeading();
            else if (asked)
                av_UI_DirWnd_ShowRows();
            break;
        case av_Dir_kModeBookmarks:
            if (av_Dir.refresh && l) {
                l->firstRow = 0;
                av_Dir_ListFolder(l, true);
            }
            break;
        case av_Dir_kModeRooms:
            // A room's member listing is fetched again as such, not replaced by the rooms.
            if ((asked || av_Dir.refresh) && l) av_Dir_Start(l->kind == av_Dir_kUsers && l->next ? 2 : 1, 0);
            break;
        case av_Dir_kModeWhitePages:
            if (av_Dir.refresh)
                av_Dir_Start(3, 0);
            else if (asked)
                av_UI_DirWnd_ShowRows();
            break;
        default: break;
    }
    // Cleared only after the mode has had its turn, and also in Bookmarks, which does not act on
    // it.
    av_CC_ConnectionsChanged = 0;
    // 6.
    av_Dir_PollRequest();
}

// Refused while a kind is running, since that kind may be waiting on a status byte inside a
// listing this call would park or free. The mode asked for is first mapped to one the server
// offers, as for a new session.
void av_UI_Dir_SetMode(int mode) {
    if (!av_Dir.pool || av_Dir.kind || mode < 1 || mode > 4) return;
    if (av_DS_GetServerVersion() <= 0) {
        if (mode == av_Dir_kModeGroups) mode = av_Dir_kModeWhitePages;
    } else if (mode == av_Dir_kModeRooms || mode == av_Dir_kModeWhitePages) {
        mode = av_Dir_kModeGroups;
    }
    // Compared after the mapping, so asking for Rooms while in Groups on a server with a version
    // above 0 changes nothing.
    if (mode == av_Dir.mode) return;
    // Groups and Bookmarks keep their stacks, so the user returns to the same place. Rooms and
    // White Pages are freed and start from a new root next time.
    switch (av_Dir.mode) {
        case av_Dir_kModeGroups: av_Dir.savedServer = av_Dir.current; break;
        case av_Dir_kModeBookmarks: av_Dir.savedBookmarks = av_Dir.current; break;
        default: FreeStack(av_Dir.current); break;
    }
    // Must be null before av_Dir_MakeRoot, which would take a leftover pointer for an existing
    // stack.
    av_Dir.current = nullptr;
    av_Dir.mode = static_cast<uint8_t>(mode);
    if (mode == av_Dir_kModeGroups) {
        av_Dir.current = av_Dir.savedServer;
        av_Dir.savedServer = nullptr;
    } else if (mode == av_Dir_kModeBookmarks) {
        av_Dir.current = av_Dir.savedBookmarks;
        av_Dir.savedBookmarks = nullptr;
    }
    // A question asked in the mode left answers nothing any more.
    av_Dir.ask = av_Dir_Ask{};
    av_Dir_MakeRoot();
    // Set for a restored stack as well, so the next tick brings its old rows up to date.
    av_Dir.refresh = 1;
    av_UI_DirWnd_UpdatePageRows();
    av_UI_DirWnd_RefreshAll();
}

// ---- From the window: clicks ----

void av_UI_Dir_OnSelect(int index) {
    av_Dir_Listing* l = av_Dir.current;
    // The order matters: av_Dir_CanBrowse can show a message, which is pointless when no request
    // is possible. It also refuses a null listing, so l can be used below.
    if (!av_Dir_CanRequest(false) || !av_Dir_CanBrowse(l)) return;
    // A click outside the rows, or on an empty listing, deselects. The cases below treat -1 as
    // nothing picked.
    if (index < 0 || index >= l->count) index = -1;
    const int old = l->selection;
    switch (l->kind) {
        case av_Dir_kUsers:
            l->selection = static_cast<int16_t>(index);
            // The old row is drawn again to lose its highlight, the new one to gain it.
            if (old >= 0) av_UI_DirWnd_ShowRow(old);
            if (index >= 0) av_UI_DirWnd_ShowRow(index);
            av_Dir.hasUser = index >= 0;
            if (index >= 0) av_Dir.selUser = l->users[static_cast<size_t>(index)];
            for (int b : {6, 5, 11}) av_UI_Dir_UpdateButton(b);
            return;
        case av_Dir_kGroups:
            l->selection = static_cast<int16_t>(index);
            if (index >= 0)
                SelectGroup(l, index);
            else
                av_Dir.hasGroup = false;
            for (int b : {8, 7, 5}) av_UI_Dir_UpdateButton(b);
            return;
        case av_Dir_kRooms: {
            // A second click on the selected room opens it. Both indexes have to agree: a fresh
            // fetch resets the listing's selection and a lost session resets selRoomIndex, so the
            // next click then only selects.
            const bool again = index >= 0 && index == old && av_Dir.selRoomIndex == index;
            l->selection = static_cast<int16_t>(index);
            av_Dir.selRoomIndex = static_cast<int16_t>(index);
            av_Dir.selRoom = index >= 0 ? l->rooms[static_cast<size_t>(index)] : av_Dir_RoomEntry{};
            // Comes after selRoom is set, since opening reads that copy. It may push a listing, so
            // l need not be the current one afterwards.
            if (again) av_Dir_OpenSelection();
            for (int b : {8, 7}) av_UI_Dir_UpdateButton(b);
            return;
        }
        case av_Dir_kFolder:
            l->selection = static_cast<int16_t>(index);
            av_Dir.selNode = index >= 0 ? l->nodes[static_cast<size_t>(index)] : nullptr;
            for (int b : {6, 5, 11, 8}) av_UI_Dir_UpdateButton(b);
            return;
        case av_Dir_kArchive:
            l->selection = static_cast<int16_t>(index);
            av_Dir.selArchive = index >= 0 ? l->archive[static_cast<size_t>(index)] : nullptr;
            for (int b : {11, 8}) av_UI_Dir_UpdateButton(b);
            return;
        default: return;
    }
}

// Users and groups act on the selection made by an earlier click, while the index matters for
// rooms and bookmark folders.
void av_UI_Dir_OnActivate(int index) {
    av_Dir_Listing* l = av_Dir.current;
    if (!l || !av_Dir_CanBrowse(l)) return;
    if (index < 0 || index >= l->count) return;
    switch (l->kind) {
        case av_Dir_kUsers:
            if (av_Dir.hasUser && !av_Dir_IsConference(l->heading)) av_Dir_Start(4, 0);
            return;
        case av_Dir_kGroups: av_Dir_OpenSelection(); return;
        // Counts as another click, so a room that is already selected opens.
        case av_Dir_kRooms: av_UI_Dir_OnSelect(index); return;
        case av_Dir_kFolder: {
            av_Bookmark_Node* node = av_Dir_LiveNode(l->nodes[static_cast<size_t>(index)]);
            if (!node) return;
            if (av_Dir_IsFolderNode(node)) {
                // av_Dir_OpenSelection works from selNode, which may still be another row.
                av_Dir.selNode = node;
                av_Dir_OpenSelection();
            } else {
                av_Bookmark_Connect(node);
            }
            return;
        }
        default: return;
    }
}

// Moves a bookmark entry to its next screening setting and returns true only if the setting in
// force for the present access mode changed. Folders and stale nodes give false.
bool av_UI_Dir_OnBookmarkRow(int index) {
    av_Dir_Listing* l = av_Dir.current;
    if (!l || l->kind != av_Dir_kFolder || index < 0 || index >= l->count) return false;
    av_Bookmark_Node* node = av_Dir_LiveNode(l->nodes[static_cast<size_t>(index)]);
    if (!av_Bookmark_IsEntry(node)) return false;
    const uint16_t mode = av_UI_Dir_AccessMode <= 2 ? av_UI_Dir_AccessMode : 1;
    const uint8_t before = node->inForce[mode];
    av_Bookmark_CycleScreening(node);
    // Saving may have listed the folder again; the node is looked up anew.
    if (!av_Bookmark_IsLive(node) || node->inForce[mode] == before) return false;
    // Searches the current listing afresh instead of using l and index, because the entry may have
    // a different row by now.
    for (int i = 0; av_Dir.current && i < av_Dir.current->count; i++)
        if (av_Dir.current->kind == av_Dir_kFolder && av_Dir.current->nodes[static_cast<size_t>(i)] == node)
            av_UI_DirWnd_ShowRow(i);
    return true;
}

// ---- From connection control, rooms and the bookmark store ----

void av_UI_Dir_UpdateUserMarks(const uint8_t* userId) {
    av_Dir_Listing* l = av_Dir.current;
    if (!l || l->kind != av_Dir_kUsers) return;
    for (int i = 0; i < l->count; i++) {
        av_Dir_UserEntry& e = l->users[static_cast<size_t>(i)];
        // A null id stands for everyone, so all rows are checked.
        if (userId && std::memcmp(e.userId, userId, 8) != 0) continue;
        if (av_Dir_UpdateMarks(e)) av_UI_DirWnd_ShowRow(i);
        // The selected user is a copy and would otherwise keep the old marks.
        if (av_Dir.hasUser && std::memcmp(av_Dir.selUser.userId, e.userId, 8) == 0) av_Dir.selUser = e;
    }
    av_UI_Dir_UpdateButton(6);
}

// Only moves the deadline. The tick does the re-join, and only for a joined conference with no
// kind running and no password question open.
void av_UI_Dir_RejoinNow() { av_Dir.rejoinDeadline = av_Tick_Now(); }

// Ignored when another mode is on display; returning to Bookmarks sets refresh, which lists the
// folder again.
void av_UI_Dir_RefreshBookmarks(bool clearMarks) {
    if (av_Dir.mode != av_Dir_kModeBookmarks || !av_Dir.current) return;
    av_Dir_ListFolder(av_Dir.current, clearMarks);
    av_UI_DirWnd_ShowRows();
    av_UI_Dir_UpdateButtons();
}

// Takes the 32-byte layout that av_Dir_RoomRecord writes. The entered room decides which member
// listing is callable in Rooms and lets a room with a password open again.
void av_UI_Dir_RoomEntered(const uint8_t* room) {
    if (!room) return;
    av_Dir_RoomEntry e{};
    std::memcpy(&e.id, room, 4);
    e.members = room[4];
    e.maxMembers = room[5];
    e.flags = room[6];
    av_Dir_Copy(e.name, sizeof e.name, reinterpret_cast<const char*>(room + 8), 24);
    av_Dir.entered = e;
    av_UI_Dir_UpdateButton(7);
}

void av_UI_Dir_RoomLeft() {
    av_Dir.entered = av_Dir_RoomEntry{};
    av_UI_Dir_UpdateButton(7);
}

void av_UI_Dir_LeaveGroup() { av_Dir_Start(12, 0); }

// The message is stored in any case, replacing the one before, but shown at once only when it
// concerns the joined group and no kind is running.
void av_UI_Dir_OnServerMessage(int32_t groupId, const char* text) {
    av_Dir.messageGroup = groupId;
    av_Dir_Copy(av_Dir.message, sizeof av_Dir.message, text, 255);
    if (av_Dir.joined.id != -1 && av_Dir.kind == 0 && groupId == av_Dir.joined.id) av_Dir_ShowServerMessage();
}

// While a group is joined, messages for other groups are passed over, and one for that group
// starts kind 12, as av_UI_Dir_LeaveGroup does. With none joined, the browser goes back if the
// message's group is on display, and the text is shown either way.
void av_Dir_ShowServerMessage() {
    if (av_Dir.joined.id != -1) {
        if (av_Dir.messageGroup != av_Dir.joined.id) return;
        av_Dir_Start(12, 0);
    } else if (av_Dir.current && av_Dir.current->heading.id == av_Dir.messageGroup) {
        av_Dir_Back();
    }
    av_UI_ShowMOTD(av_Dir.message);
}

// The counts are only kept for the status bar here; they do not affect the listings.
void av_UI_Dir_SetServerCounts(int16_t serverCount, int16_t usersOnline) {
    av_Dir.serverCount = serverCount;
    av_Dir.usersOnline = usersOnline;
    av_UI_DirWnd_UpdateStatusBar();
}
