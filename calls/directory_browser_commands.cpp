// Directory browser: the operations behind the directory window's buttons and search bar (paging
// with the fetch of the neighbouring page, refresh, back, information, connect, join, create,
// search, bookmark, access mode, help), the state of each button, and what the window reads.
#include <cstdio>
#include <cstring>

#include "calls/bridge.h"
#include "calls/connection.h"
#include "calls/directory_browser_internal.h"
#include "calls/participants.h"
#include "media/video_packets.h"
#include "transport/log.h"
#include "transport/text.h"
#include "transport/timestamp.h"

namespace {

// Longest search text in characters; the buffers that hold it add one byte for the terminator.
constexpr int kSearchMax = 255;

// Only Bookmarks mode is filled without the server, so searching and resetting do nothing there.
bool IsServerMode() { return av_Dir.mode != av_Dir_kModeBookmarks; }

// The name of entry index of a users, groups or rooms listing, or none.
const char* EntryName(const av_Dir_Listing* l, int index) {
    // Callers pass -1 on purpose when there is no entry to key on. The null name that comes back
    // makes SetTexts build an unkeyed query.
    if (index < 0 || index >= l->count) return nullptr;
    switch (l->kind) {
        case av_Dir_kUsers: return l->users[static_cast<size_t>(index)].name;
        case av_Dir_kGroups: return l->groups[static_cast<size_t>(index)].name;
        case av_Dir_kRooms: return l->rooms[static_cast<size_t>(index)].name;
        default: return nullptr;
    }
}

// Writes the query and the message for an empty result together, so that the two match. With query
// "n>" and key "Smith" the listing asks for "n>Smith" and would show "No members beyond Smith".
// Without a key the query is the bare "n>" and the message is the text in none. Nothing is sent
// here; the caller starts the request afterwards.
void SetTexts(av_Dir_Listing* l, const char* query, const char* key, int keyMax, const char* empty, const char* none) {
    const int n = key ? av_Str_Length(key, static_cast<int16_t>(keyMax)) : 0;
    std::snprintf(l->query.queryText, sizeof l->query.queryText, "%s%.*s", query, n, key ? key : "");
    if (key)
        std::snprintf(l->emptyText, sizeof l->emptyText, "%s%.*s", empty, n, key);
    else
        std::snprintf(l->emptyText, sizeof l->emptyText, "%s", none);
}

// The rooms again: a room's member listing as such, the rooms listing by the rooms query.
void FetchRooms() {
    // A users listing with another listing beneath it is a room's member list and is fetched with
    // kind 2. In other cases, also with no current listing, kind 1 fetches the rooms themselves.
    av_Dir_Listing* l = av_Dir.current;
    av_Dir_Start(l && l->kind == av_Dir_kUsers && l->next ? 2 : 1, 0);
}

// Fetches the page before the first row shown (up) or from the last row shown (down).
void FetchNeighbour(av_Dir_Listing* l, int keyIndex, bool up) {
    // The name is formatted into the query before the request starts, so the key does not depend
    // on the old entries once new ones arrive.
    const char* key = EntryName(l, keyIndex);
    switch (l->kind) {
        case av_Dir_kUsers:
            SetTexts(l, up ? "n<" : "n>", key, 24, up ? "No members before " : "No members beyond ",
                     "No members in selected group");
            // The same users listing is filled by different requests: kind 10 for the members of a
            // group, kind 3 for the white pages. The second argument is 4 for an upward fetch and
            // 0 otherwise.
            if (av_Dir.mode == av_Dir_kModeGroups)
                av_Dir_Start(10, up ? 4 : 0);
            else if (av_Dir.mode == av_Dir_kModeWhitePages)
                av_Dir_Start(3, up ? 4 : 0);
            break;
        case av_Dir_kGroups:
            SetTexts(l, up ? "n<" : "n>", key, 20, up ? "No members before " : "No members beyond ",
                     "No members in selected group");
            // Groups are fetched again through their heading, not by a direct av_Dir_Start as
            // users and rooms are.
            av_Dir_FetchHeading();
            break;
        case av_Dir_kRooms:
            SetTexts(l, up ? "c<" : "c>", key, 28, "No conferences beyond ", "No conferences");
            av_Dir_Start(1, 0);
            break;
        default: break;
    }
}

void PageUp() {
    av_Dir_Listing* l = av_Dir.current;
    // Nothing lies above: the first entry held is already on top and the server reported none
    // before it.
    if (!l->moreBefore && l->firstRow == 0) return;
    const int c = l->firstRow - av_Dir.pageRows;
    // A fetch is needed only when a full page up would run past the first entry held and the
    // server has more. With 10 rows, firstRow 3 and moreBefore set, c is -7 and the entries before
    // entry 3 are requested. Without moreBefore the view stops at row 0.
    if (c < 0 && l->moreBefore) {
        FetchNeighbour(l, l->firstRow, true);
    } else {
        l->firstRow = static_cast<int16_t>(c < 0 ? 0 : c);
        av_UI_DirWnd_ShowRows();
    }
    // Both paging buttons depend on firstRow and on the request state, and either may have changed
    // above.
    av_UI_Dir_UpdateButton(0);
    av_UI_Dir_UpdateButton(1);
}

// Moves down by one row less than a page, so that the last row shown becomes the first. With 10
// rows and firstRow 0, e is 9 and row 9 comes to the top if at least 19 entries are held. With
// fewer, the next page is fetched when the server has more; otherwise the view moves to the end of
// the listing.
void PageDown() {
    av_Dir_Listing* l = av_Dir.current;
    const int rows = av_Dir.pageRows;
    if (!l->moreAfter && l->firstRow + rows >= l->count) return;
    int e = l->firstRow + rows - 1;
    if (l->count < e + rows && l->moreAfter) {
        // Keyed on the entry before the last one shown, so that the new page begins with it.
        if (e > l->count - 1) e = l->count - 1;
        // With 12 entries held, 10 rows and firstRow 0, e is 9 and the key is entry 8. When e is 0
        // there is no entry before it, and -1 asks for the listing from its start.
        FetchNeighbour(l, e > 0 ? e - 1 : -1, false);
    } else {
        // At the end of the listing the last page is kept full: with 25 entries, 10 rows and
        // firstRow 9, e is 18, 25 is less than 28, and the view starts at 15 instead of 18.
        const int first = l->count < e + rows ? l->count - rows : e;
        l->firstRow = static_cast<int16_t>(first < 0 ? 0 : first);
        av_UI_DirWnd_ShowRows();
    }
    av_UI_Dir_UpdateButton(0);
    av_UI_Dir_UpdateButton(1);
}

// The search text, trimmed of leading and trailing spaces.
void SearchText(char* out, int size) {
    // The window's text is read into a local buffer and trimmed there, so the search field itself
    // stays as the user typed it. Only spaces are trimmed, and a text of spaces alone comes out
    // empty.
    char text[kSearchMax + 1];
    av_UI_DirWnd_GetSearchText(text, sizeof text);
    const char* begin = text;
    while (*begin == ' ') begin++;
    int n = static_cast<int>(std::strlen(begin));
    while (n > 0 && begin[n - 1] == ' ') n--;
    av_Dir_Copy(out, size, begin, n);
}

void ResetSearch() {
    if (!IsServerMode()) return;
    // The search field is put back as well as the query, because av_Dir_Refresh looks at the field
    // to decide whether a search is in effect.
    av_UI_DirWnd_RestoreSearchText();
    av_Dir_Listing* l = av_Dir.current;
    switch (av_Dir.mode) {
        case av_Dir_kModeGroups:
            SetTexts(l, "n>", nullptr, 0, "", "No members in selected group");
            av_Dir_FetchHeading();
            break;
        case av_Dir_kModeRooms:
            SetTexts(l, "c>", nullptr, 0, "", "No conferenced");
            FetchRooms();
            break;
        case av_Dir_kModeWhitePages:
            SetTexts(l, "n>", nullptr, 0, "", "No users");
            av_Dir_Start(3, 0);
            break;
        default: break;
    }
}

void Search() {
    if (!IsServerMode()) return;
    char text[kSearchMax + 1];
    SearchText(text, sizeof text);
    // A blank search leaves the current listing and its query as they are.
    if (!text[0]) return;
    av_Dir_Listing* l = av_Dir.current;
    // The text becomes the whole query, with no "n>" or "c>" put in front as paging and reset do.
    // It stays in the listing, so a later refresh repeats it.
    std::snprintf(l->query.queryText, sizeof l->query.queryText, "%s", text);
    std::snprintf(l->emptyText, sizeof l->emptyText, "No members match search");
    switch (av_Dir.mode) {
        case av_Dir_kModeGroups: av_Dir_FetchHeading(); break;
        case av_Dir_kModeRooms: FetchRooms(); break;
        case av_Dir_kModeWhitePages: av_Dir_Start(3, 0); break;
        default: break;
    }
}

// True only for a bookmark that has a connection and whose connection is active. The Connect
// button, its command and the row's call mark all use this test, so they agree.
bool CallUp(const av_Bookmark_Node* node) { return node && node->connection && av_CC_IsActive(node->connection); }

// One button both calls and hangs up. For a listed user the connected mark decides, for a bookmark
// CallUp does; ButtonState returns 2 in the same cases, and 1 where a press would start a call.
void Connect() {
    av_Dir_Listing* l = av_Dir.current;
    if (l->kind == av_Dir_kUsers && av_Dir.hasUser) {
        if (av_Dir.selUser.connected) {
            // The selection holds a copy of the user, not a connection, so the participant is
            // looked up by ID. If none is found, or its connection is no longer active, nothing is
            // closed.
            cP* p = av_CC_FindParticipantByUser(av_Dir.selUser.userId);
            if (p && p->cP_CC && av_CC_IsActive(p->cP_CC)) av_CC_Close(p->cP_CC, av_CC_kReasonDisconnected);
        } else {
            // Kind 4 first finds the user through the server, which the status text shows as
            // "Finding user".
            av_Dir_Start(4, 0);
        }
    } else if (l->kind == av_Dir_kFolder) {
        // The selected node is remembered as a pointer and goes through av_Dir_LiveNode before
        // use. A folder is not an entry and cannot be called.
        av_Bookmark_Node* node = av_Dir_LiveNode(av_Dir.selNode);
        if (!av_Bookmark_IsEntry(node)) return;
        if (CallUp(node))
            av_CC_Close(node->connection, av_CC_kReasonDisconnected);
        else
            av_Bookmark_Connect(node);
    }
}

void CreateDelete() {
    av_Dir_Listing* l = av_Dir.current;
    switch (av_Dir.mode) {
        case av_Dir_kModeRooms:
            // A nonzero own.id means that a room of the user's exists, so the button deletes it
            // with kind 8. Otherwise the dialog opens, and its answer comes back through
            // av_UI_Dir_CreateRoom.
            if (av_Dir.own.id != 0)
                av_Dir_Start(8, 0);
            else
                av_UI_DirWnd_CreateConference();
            return;
        case av_Dir_kModeBookmarks: {
            // An archived entry is tried before a bookmark node, and with neither selected the
            // editor for a new bookmark opens.
            if (av_Bookmark_ArchiveEntry* e = av_Dir_LiveArchive(l, av_Dir.selArchive)) {
                av_Bookmark_RemoveArchived(e);
            } else if (av_Bookmark_Node* node = av_Dir_LiveNode(av_Dir.selNode)) {
                av_Bookmark_Delete(node);
            } else {
                av_Bookmark_OpenNewEditor();
                return;
            }
            // Both selections may point at what was just removed, so they are cleared before the
            // folder is listed and the buttons are worked out again.
            av_Dir.selArchive = nullptr;
            av_Dir.selNode = nullptr;
            // The entries may have gone: the folder is listed anew.
            if (av_Dir.current) av_Dir_ListFolder(av_Dir.current, false);
            av_UI_DirWnd_ShowRows();
            av_UI_Dir_UpdateButtons();
            return;
        }
        case av_Dir_kModeGroups: {
            // In the creation record a groupId other than -1 stands for an existing group of the
            // user's, and the button then deletes it with kind 14.
            if (av_Dir.create.groupId != -1) {
                av_Dir_Start(14, 0);
                return;
            }
            // A new group goes under the heading of the current listing, which must allow
            // subgroups.
            if (!(l->heading.flags & av_DS_kGroupSubGroups)) return;
            // The record is reset before the dialog opens, so nothing from an earlier creation
            // remains. The dialog then fills it through av_UI_Dir_CreationRecord, and
            // av_UI_Dir_CreateGroup sends it.
            av_Dir.create = av_DS_GroupCreate{};
            av_Dir.create.conference = 1;
            av_Dir.create.subGroups = 0;
            av_Dir.create.listed = 1;
            av_Dir.create.callable = 0;
            av_Dir.create.parentId = l->heading.id;
            av_UI_DirWnd_CreateRoom();
            return;
        }
        default: return;
    }
}

void BookmarkEntry() {
    av_Dir_Listing* l = av_Dir.current;
    if (av_Dir.mode == av_Dir_kModeBookmarks) {
        // An archived entry opens the editor as a user to be bookmarked, an existing bookmark
        // opens it for changes, and a folder does nothing.
        if (av_Bookmark_ArchiveEntry* e = av_Dir_LiveArchive(l, av_Dir.selArchive))
            av_Bookmark_OpenEditorForUser(e);
        else if (av_Bookmark_Node* node = av_Dir_LiveNode(av_Dir.selNode); av_Bookmark_IsEntry(node))
            av_Bookmark_OpenEditor(node, false);
        return;
    }
    // Members of a room are also a users listing, but only users from Groups and White Pages modes
    // can be bookmarked.
    if ((av_Dir.mode == av_Dir_kModeGroups || av_Dir.mode == av_Dir_kModeWhitePages) && l->kind == av_Dir_kUsers &&
        av_Dir.hasUser)
        av_Bookmark_AddDirectoryUser(av_Dir.selUser.userId, av_Dir.selUser.name, av_Dir.selUser.info);
}

// Returns 0 when the operation is not available; other values tell the variants of a button apart,
// such as 1 to create and 2 to delete. The tests follow those of the operations above, so a change
// to one usually needs the same change here.
int ButtonState(int index) {
    av_Dir_Listing* l = av_Dir.current;
    // The access mode and help buttons are answered before the request check, since
    // av_UI_Dir_Command also lets them through without it. Access modes 0 to 2 give states 1 to 3.
    if (index == 12) return av_UI_Dir_AccessMode + 1;
    if (index == 13) return 1;
    if (!av_Dir_CanRequest(false) || !l) return 0;
    // A remembered user counts only while a row of the listing is selected too.
    const bool userSelected = l->kind == av_Dir_kUsers && av_Dir.hasUser && l->selection >= 0;
    switch (index) {
        case 0: return l->moreBefore || l->firstRow > 0;
        case 1: return l->moreAfter || l->firstRow + av_Dir.pageRows < l->count;
        case 2: return 1;
        case 3: return l->next != nullptr;
        case 5:
            // A group may still be remembered while a user is selected; the user then takes
            // precedence and there is no group information to offer.
            if (av_Dir.mode != av_Dir_kModeGroups || userSelected) return 0;
            return av_Dir.hasGroup && (av_Dir.selGroup.flags & av_DS_kGroupHasInfo) ? 1 : 0;
        case 6: {
            if (userSelected) return av_Dir.selUser.connected ? 2 : 1;
            av_Bookmark_Node* node = l->kind == av_Dir_kFolder ? av_Dir_LiveNode(av_Dir.selNode) : nullptr;
            if (av_Bookmark_IsEntry(node)) return CallUp(node) ? 2 : 1;
            return 0;
        }
        case 7:
            if (av_Dir.mode == av_Dir_kModeGroups) {
                // States 3 and 4 leave, 1 and 2 join; the even number of each pair is for a
                // conference. Having joined comes first, so a joined group can be left whichever
                // group is selected.
                if (av_Dir.joined.id != -1) return av_Dir_IsConference(av_Dir.joined) ? 4 : 3;
                if (av_Dir.hasGroup && (av_Dir.selGroup.flags & av_DS_kGroupHasMembers))
                    return av_Dir_IsConference(av_Dir.selGroup) ? 2 : 1;
                return 0;
            }
            if (av_Dir.mode == av_Dir_kModeRooms) {
                // Rooms use id 0 for none, whereas groups use -1. Rooms are shown as conferences,
                // hence 4 and 2.
                if (av_Dir.entered.id != 0) return 4;
                if (av_Dir.selRoom.id != 0) return 2;
            }
            return 0;
        case 8:
            switch (av_Dir.mode) {
                case av_Dir_kModeGroups:
                    if (av_Dir.create.groupId != -1) return 2;
                    return (l->heading.flags & av_DS_kGroupSubGroups) ? 1 : 0;
                case av_Dir_kModeBookmarks:
                    return av_Dir_LiveArchive(l, av_Dir.selArchive) || av_Dir_LiveNode(av_Dir.selNode) ? 2 : 0;
                case av_Dir_kModeRooms: return av_Dir.own.id != 0 ? 2 : 1;
                default: return 0;
            }
        case 9:
        case 10: return IsServerMode() ? 1 : 0;
        case 11:
            if (av_Dir.mode == av_Dir_kModeBookmarks)
                return av_Dir_LiveArchive(l, av_Dir.selArchive) || av_Bookmark_IsEntry(av_Dir_LiveNode(av_Dir.selNode));
            return userSelected ? 1 : 0;
        default: return 0;
    }
}

}  // namespace

// ---- Operations ----

void av_Dir_Back() {
    // Goes back one listing and makes what was just left the selection in the listing below, so
    // the user returns to the same place.
    av_Dir_Listing* l = av_Dir.current;
    if (!l || !l->next) return;
    av_Dir_Listing* below = l->next;
    switch (below->kind) {
        case av_Dir_kGroups:
            // The heading of the listing being left describes the group that was opened. It is
            // copied before av_Dir_Pop takes that listing off the stack, and the row with the same
            // id is selected.
            av_Dir.hasGroup = true;
            av_Dir.selGroup = l->heading;
            av_Dir.selGroupSerial = below->serial;
            for (int i = 0; i < below->count; i++)
                if (below->groups[static_cast<size_t>(i)].id == l->heading.id) below->selection = static_cast<int16_t>(i);
            break;
        case av_Dir_kRooms:
            // Rooms are the exception: returning to them clears the selection instead of restoring
            // it.
            av_Dir.selRoom = av_Dir_RoomEntry{};
            av_Dir.selRoomIndex = -1;
            break;
        case av_Dir_kFolder: av_Dir.selNode = av_Dir_LiveNode(l->folder); break;
        default: break;
    }
    av_Dir_Pop();
    if (av_Dir.current->kind == av_Dir_kRooms) av_Dir.current->selection = -1;
    av_Dir.current->redraw = 1;
    av_UI_DirWnd_RefreshAll();
    // The field holds the second argument of the request plus one, so that 0 can mean no refetch:
    // 1 starts kind 1 with 0, and 5 starts it with 4. It is cleared first so that one return
    // fetches only once.
    if (const uint8_t refetch = av_Dir.current->refetch) {
        av_Dir.current->refetch = 0;
        av_Dir_Start(1, static_cast<uint8_t>(refetch - 1));
    }
}

void av_Dir_Refresh() {
    av_Dir_Listing* l = av_Dir.current;
    if (IsServerMode()) {
        char text[kSearchMax + 1];
        SearchText(text, sizeof text);
        // An empty search field means that no search is wanted, so the listing starts again from
        // its beginning. With text in the field the query already stored in the listing is
        // repeated; the field's text is not copied into it.
        if (!text[0]) {
            ResetSearch();
            return;
        }
    }
    switch (av_Dir.mode) {
        case av_Dir_kModeGroups: av_Dir_FetchHeading(); break;
        case av_Dir_kModeBookmarks:
            // The folder is reloaded before it is listed, so that the listing is built from the
            // reloaded entries.
            if (av_Bookmark_Node* folder = av_Dir_LiveNode(l->folder)) av_Bookmark_ReloadFolder(folder);
            av_Dir_ListFolder(l, false);
            break;
        case av_Dir_kModeWhitePages: av_Dir_Start(3, 0); break;
        case av_Dir_kModeRooms: FetchRooms(); break;
        default: break;
    }
}

void av_Dir_JoinLeave() {
    if (av_Dir.mode == av_Dir_kModeRooms) {
        // Leaving is checked first: while a room is entered the command leaves it, even if another
        // room is selected.
        if (av_Dir.entered.id != 0) {
            av_Dir_Start(6, 0);
        } else if (av_Dir.selRoom.id != 0) {
            // Bit 0 of the flags marks a room that needs a password. Without it the room is
            // entered at once with an empty one.
            if (av_Dir.selRoom.flags & 1)
                av_Dir_AskPassword(av_Dir_kAskRoom, false, 0, 0, nullptr);
            else
                av_Dir_EnterWithPassword("");
        }
        return;
    }
    if (av_Dir.mode != av_Dir_kModeGroups) return;
    // As with rooms, a joined group is left before the selection is looked at; -1 means that none
    // is joined.
    if (av_Dir.joined.id != -1) {
        av_Dir_Start(12, 0);
        return;
    }
    if (!av_Dir.hasGroup) return;
    if (av_Dir.selGroup.flags & av_DS_kGroupPassword)
        av_Dir_AskPassword(av_Dir_kAskJoin, false, 0, 0, &av_Dir.selGroup);
    else
        av_Dir_JoinWithPassword("");
}

void av_Dir_JoinWithPassword(const char* password) {
    av_Dir_Copy(av_Dir.joinPassword, sizeof av_Dir.joinPassword, password, 20);
    // Records whether this call added a listing, because only that one may be removed again if the
    // request cannot start.
    bool pushed = false;
    // The group's own listing must be current before joining. It is pushed only when the user
    // joins from another listing, such as the one that shows the group as a row.
    if (av_Dir.current->heading.id != av_Dir.selGroup.id) {
        char name[21];
        av_Dir_HeadingName(av_Dir.selGroup, name);
        av_Dir_Listing* l = av_Dir_Push(av_Dir.selGroup, name);
        if (!l) return;
        // The new listing and its query both get the password before the request starts.
        av_Dir_Copy(l->password, sizeof l->password, password, 20);
        av_Dir_Copy(l->query.password, sizeof l->query.password, password, 20);
        pushed = true;
    }
    av_VI_Icon_Send(true);
    av_Log_Text(3, "Join group");
    // A refused start takes the new listing off again. Without the pushed test this would remove a
    // listing the user had already opened.
    if (!av_Dir_Start(11, 0) && pushed) av_Dir_Pop();
    av_UI_DirWnd_RefreshAll();
}

void av_Dir_EnterWithPassword(const char* password) {
    av_Dir_Copy(av_Dir.roomPassword, sizeof av_Dir.roomPassword, password, 8);
    av_Dir_Start(5, 0);
}

void av_UI_Dir_Command(int op) {
    if (!av_Dir.pool) return;
    const bool needsServer = op == av_UI_Dir_kJoinLeave || op == av_UI_Dir_kResetSearch || op == av_UI_Dir_kSearch;
    // These operations skip the request check; access mode, help and display start no directory
    // request. Number 4 has no case below and does nothing.
    if (op != 4 && op != av_UI_Dir_kAccessMode && op != av_UI_Dir_kHelp && op != av_UI_Dir_kDisplay &&
        !av_Dir_CanRequest(needsServer))
        return;
    switch (op) {
        case av_UI_Dir_kPageUp: PageUp(); break;
        case av_UI_Dir_kPageDown: PageDown(); break;
        case av_UI_Dir_kRefresh: av_Dir_Refresh(); break;
        case av_UI_Dir_kBack: av_Dir_Back(); break;
        case av_UI_Dir_kCommandInfo:
            if (av_Dir.hasGroup) av_DS_GroupText(av_Dir.selGroup.id, 11, nullptr);
            break;
        case av_UI_Dir_kConnect: Connect(); break;
        case av_UI_Dir_kJoinLeave: av_Dir_JoinLeave(); break;
        case av_UI_Dir_kCreateDelete: CreateDelete(); break;
        case av_UI_Dir_kResetSearch: ResetSearch(); break;
        case av_UI_Dir_kSearch: Search(); break;
        case av_UI_Dir_kBookmark: BookmarkEntry(); break;
        case av_UI_Dir_kAccessMode:
            // Steps 0, 1, 2 and back to 0.
            av_UI_Dir_AccessMode = static_cast<uint16_t>((av_UI_Dir_AccessMode + 1) % 3);
            av_UI_Dir_UpdateButton(12);
            // The rows are drawn again because the screening that av_UI_Dir_GetRow returns depends
            // on the access mode.
            av_UI_DirWnd_ShowRows();
            break;
        case av_UI_Dir_kHelp: av_UI_Help(av_Dir.mode == av_Dir_kModeBookmarks ? 2 : 1); break;
        case av_UI_Dir_kDisplay: av_Dir.display ^= 1; break;
        default: break;
    }
}

void av_UI_Dir_CreateRoom(const char* name, const char* password, int maxUsers) {
    if (!av_Dir.pool) return;
    // The name, maximum and password are stored in av_Dir before kind 7 starts, since av_Dir_Start
    // takes none of them.
    av_Dir_Copy(av_Dir.ownName, sizeof av_Dir.ownName, name, 24);
    // The request carries the maximum in one byte whose 0 means deletion.
    av_Dir.ownMax = maxUsers < 1 ? 1 : maxUsers > 255 ? 255 : maxUsers;
    av_DS_CopyPassword(password, av_Dir.ownPassword);
    av_Dir_Start(7, 0);
}

void av_UI_Dir_CreateGroup() {
    av_DS_GroupCreate& g = av_Dir.create;
    // An empty name is how a cancelled dialog is reported.
    if (!av_Dir.pool || !g.name[0]) return;
    // A conference never has subgroups, and a maximum of 0 becomes 8.
    if (g.conference) {
        g.subGroups = 0;
        if (g.maxMembers == 0) g.maxMembers = 8;
    }
    // A group with a password is neither listed nor callable, whatever the dialog chose.
    if (g.password[0]) g.listed = g.callable = 0;
    av_Dir_Start(13, 0);
}

av_DS_GroupCreate* av_UI_Dir_CreationRecord() { return &av_Dir.create; }

// ---- Field checks of the Create New Room/Listing dialog ----

int av_UI_Dir_CheckRoomTitle(char* text) {
    if (!text || !text[0]) return 2;
    bool changed = false;
    // The cut comes before the cleaning, so only the 16 characters that remain are cleaned. A
    // title of 20 characters gives 1 even if the cleaning changes nothing.
    if (std::strlen(text) > 16) {
        text[16] = 0;
        changed = true;
    }
    if (av_DS_CleanText(text)) changed = true;
    return changed ? 1 : 0;
}

namespace {
int Cut(char* text, size_t width) {
    // The terminator is written only into a string longer than width, so it falls inside the
    // existing text.
    if (!text || std::strlen(text) <= width) return 0;
    text[width] = 0;
    return 1;
}
}  // namespace

int av_UI_Dir_CheckField24(char* text) { return Cut(text, 24); }
int av_UI_Dir_CheckField20(char* text) { return Cut(text, 20); }

int av_UI_Dir_ClampLimit(int* value, bool room) {
    if (!value) return 0;
    // A limit of 20 becomes 16 for a room and returns 1, but stays 20 otherwise and returns 0.
    // Negative values become 0.
    const int max = room ? 16 : 255;
    const int v = *value < 0 ? 0 : *value > max ? max : *value;
    const int changed = v != *value;
    *value = v;
    return changed;
}

// ---- Buttons and what the window reads ----

void av_UI_Dir_UpdateButton(int index) {
    // Indices 4 and 14 have no state to send.
    if (index < 0 || index > 14 || index == 4 || index == 14) return;
    av_UI_DirWnd_SetButton(index, ButtonState(index));
    // The window gets the access mode itself as well as the button state, which is one higher.
    if (index == 12) av_UI_DirWnd_SetAccessMode(av_UI_Dir_AccessMode);
}

void av_UI_Dir_UpdateButtons() {
    for (int b : {0, 1, 2, 3, 5, 6, 7, 8, 13, 9, 10, 11, 12}) av_UI_Dir_UpdateButton(b);
    av_UI_DirWnd_UpdateModeCombo();
}

void av_UI_Dir_SetPageRows(int rows) {
    // At least one row is kept, as the paging sums rely on it.
    av_Dir.pageRows = static_cast<uint16_t>(rows < 1 ? 1 : rows > av_Dir_kMaxUsers ? av_Dir_kMaxUsers : rows);
}

int av_UI_Dir_GetPageRows() { return av_Dir.pageRows; }

// A negative last status is reported as 0, which the status text shows as "Not connected".
int av_UI_Dir_GetStatus() { return av_Dir.lastStatus < 0 ? 0 : av_Dir.lastStatus; }

int av_UI_Dir_GetMode() { return av_Dir.mode; }

int av_UI_Dir_RunningKind() { return av_Dir.kind; }

void av_UI_Dir_GetServerCounts(int16_t* usersOnline, int16_t* serverCount) {
    if (usersOnline) *usersOnline = av_Dir.usersOnline;
    if (serverCount) *serverCount = av_Dir.serverCount;
}

bool av_UI_Dir_SelectionHasInfo() { return av_Dir.hasGroup && (av_Dir.selGroup.flags & av_DS_kGroupHasInfo); }

int av_UI_Dir_FindUser(const uint8_t userId[8]) {
    const av_Dir_Listing* l = av_Dir.current;
    if (!l || !userId || l->kind != av_Dir_kUsers) return -1;
    for (int i = 0; i < l->count; i++)
        if (std::memcmp(l->users[static_cast<size_t>(i)].userId, userId, 8) == 0) return i;
    return -1;
}

int av_UI_Dir_FindGroup(int32_t id) {
    const av_Dir_Listing* l = av_Dir.current;
    // The ids 0 and -1 are refused, so that a missing id cannot match a row.
    if (!l || l->kind != av_Dir_kGroups || id == 0 || id == -1) return -1;
    for (int i = 0; i < l->count; i++)
        if (l->groups[static_cast<size_t>(i)].id == id) return i;
    return -1;
}

bool av_UI_Dir_GetView(av_UI_Dir_View* view) {
    const av_Dir_Listing* l = av_Dir.current;
    if (!view || !l) return false;
    view->kind = l->kind;
    view->firstRow = l->firstRow;
    view->count = l->count;
    view->selection = l->selection;
    av_Dir_Copy(view->path, sizeof view->path, l->path, 255);
    av_Dir_Copy(view->emptyText, sizeof view->emptyText, l->emptyText, 255);
    return true;
}

bool av_UI_Dir_GetRow(int index, av_UI_Dir_Row* row) {
    const av_Dir_Listing* l = av_Dir.current;
    if (!row || !l || index < 0 || index >= l->count) return false;
    *row = av_UI_Dir_Row{};
    // The row is cleared and its kind set before the entry is read, so fields that the kind lacks
    // stay 0. The same two fields are already written when a vanished entry makes the call return
    // false.
    row->kind = l->kind;
    const size_t i = static_cast<size_t>(index);
    switch (l->kind) {
        case av_Dir_kUsers: {
            const av_Dir_UserEntry& e = l->users[i];
            av_Dir_Copy(row->name, sizeof row->name, e.name, 24);
            av_Dir_Copy(row->text, sizeof row->text, e.info, 28);
            row->connected = e.connected;
            row->callable = e.callable;
            row->blacklisted = e.blacklisted;
            return true;
        }
        case av_Dir_kGroups: {
            const av_DS_GroupEntry& g = l->groups[i];
            av_Dir_Copy(row->name, sizeof row->name, g.name, 20);
            av_Dir_Copy(row->text, sizeof row->text, g.comment, 28);
            row->flags = g.flags;
            row->members = g.members;
            row->maxMembers = g.maxMembers;
            return true;
        }
        case av_Dir_kRooms: {
            const av_Dir_RoomEntry& r = l->rooms[i];
            av_Dir_Copy(row->name, sizeof row->name, r.name, 28);
            row->flags = r.flags;
            row->members = r.members;
            row->maxMembers = r.maxMembers;
            return true;
        }
        case av_Dir_kFolder: {
            const av_Bookmark_Node* n = av_Dir_LiveNode(l->nodes[i]);
            if (!n) return false;
            av_Dir_Copy(row->name, sizeof row->name, n->name, av_Bookmark_kNameSize);
            av_Dir_Copy(row->text, sizeof row->text, n->comment, av_Bookmark_kCommentSize);
            row->folder = av_Dir_IsFolderNode(n) ? 1 : 0;
            row->online = n->online;
            // The screening action is stored for each access mode; a mode above 2 falls back to
            // the entry for 1.
            row->screening = n->inForce[av_UI_Dir_AccessMode <= 2 ? av_UI_Dir_AccessMode : 1];
            row->inCall = CallUp(n) ? 1 : 0;
            row->lastContact = n->lastContact;
            return true;
        }
        case av_Dir_kArchive: {
            const av_Bookmark_ArchiveEntry* e = av_Dir_LiveArchive(l, l->archive[i]);
            if (!e) return false;
            av_Dir_Copy(row->name, sizeof row->name, e->name, av_Bookmark_kNameSize);
            // An archived entry has no action of its own here, so the access mode itself is given,
            // with the same fallback.
            row->screening = static_cast<uint8_t>(av_UI_Dir_AccessMode <= 2 ? av_UI_Dir_AccessMode : 1);
            row->lastContact = e->timeStamp;
            return true;
        }
        default: return false;
    }
}

void av_UI_Dir_StatusText(char* buffer, int size) {
    if (!buffer || size <= 0) return;
    // Indexed by request kind, so the order must match the numbers given to av_Dir_Start: 11 gives
    // "Joining group". A new kind needs a text here and a higher bound in the test below.
    static const char* const kTexts[] = {"",
                                         "Fetching rooms",
                                         "Fetching members",
                                         "Fetching white pages",
                                         "Finding user",
                                         "Fetching members",
                                         "Leaving room",
                                         "Creating room",
                                         "Deleting room",
                                         "Fetching groups",
                                         "Fetching members",
                                         "Joining group",
                                         "Leaving group",
                                         "Creating group",
                                         "Deleting group",
                                         "Searching server"};
    const char* text = "";
    // The connection comes first: with status 0 or 1 its text is shown even if a request kind is
    // set.
    const int status = av_UI_Dir_GetStatus();
    if (status == 0)
        text = "Not connected";
    else if (status == 1)
        text = "Looking for directory";
    else if (av_Dir.kind >= 1 && av_Dir.kind <= 15)
        text = kTexts[av_Dir.kind];
    av_Dir_Copy(buffer, size, text, 255);
}
