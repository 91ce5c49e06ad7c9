// Directory browser: the fifteen request kinds, one running at a time. A start checks its
// conditions, prepares the current listing's query context and sends; the completion, run from
// the tick once the request's status byte shows it ended, turns the answer into listings,
// selections and follow-up requests.
#include <cstdio>
#include <cstring>

#include "calls/bridge.h"
#include "calls/connection.h"
#include "calls/directory_browser_internal.h"
#include "calls/rooms.h"
#include "transport/log.h"
#include "transport/text.h"
#include "transport/tick.h"

namespace {

// Server error codes as the status byte holds them.
constexpr uint8_t kWrongRoomPassword = 250;  // -6
constexpr uint8_t kGroupGone = 237;          // -19
constexpr uint8_t kPasswordRefused = 235;    // -21
constexpr uint8_t kServerMessage = 231;      // -25

// Copied when the request starts, so that the completion stores and compares the group that was
// asked for even if the selection has moved on since.
av_DS_GroupEntry g_joining{-1, 0, 0, 0, 0, {}, {}};  // the group a join (kind 11) is for
bool g_rejoin = false;                               // a group was joined when it started

// Can be null. The starts may use it unchecked because av_Dir_Start has asked av_Dir_CanRequest
// first, which refuses when there is no current listing.
av_Dir_Listing* Current() { return av_Dir.current; }

int Code(uint8_t status) { return static_cast<int8_t>(status); }

void Redraw() { av_UI_DirWnd_ShowRows(); }

void PopAndRefresh() {
    av_Dir_Pop();
    av_UI_DirWnd_RefreshAll();
}

// Fills both texts or neither. A search text left by QueryTextAt, such as that of a new room,
// stays in place together with its own message for an empty answer.
void DefaultTexts(av_Dir_Listing* l, const char* query, const char* empty) {
    if (l->query.queryText[0]) return;
    std::snprintf(l->query.queryText, sizeof l->query.queryText, "%s", query);
    std::snprintf(l->emptyText, sizeof l->emptyText, "%s", empty);
}

// Overwrites both texts whatever they held, so the next fetch on this listing searches at that
// name: prefix "n><" and name "Chess" give "n><Chess". At most max characters of the name are
// taken.
void QueryTextAt(av_Dir_Listing* l, const char* prefix, const char* name, int max, const char* empty) {
    std::snprintf(l->query.queryText, sizeof l->query.queryText, "%s%.*s", prefix, av_Str_Length(name, static_cast<int16_t>(max)), name);
    std::snprintf(l->emptyText, sizeof l->emptyText, "%s", empty);
}

// A room's member listing: the kind's listing is a users listing pushed on the rooms listing.
bool IsRoomMembers(const av_Dir_Listing* l) { return l->kind == av_Dir_kUsers && l->next != nullptr; }

// The listing that a conference's name query and the search for it belong to: the rooms listing.
av_Dir_Listing* RoomsListing(av_Dir_Listing* l) { return IsRoomMembers(l) ? l->next : l; }

// Scrolls so that the last rows fill the page: 50 rows with 20 to a page start at row 30, and 5
// rows start at 0 instead of -15. Fetches with purpose 4 end here.
void ShowLastPage(av_Dir_Listing* l) {
    const int first = l->count - av_Dir.pageRows;
    l->firstRow = static_cast<int16_t>(first < 0 ? 0 : first);
}

// ---- Starts: each sets the status byte it waits on and sends; false when its conditions fail ----

// The conference (kind 2) or name (kind 1) listing from the query text, or from the start.
bool StartListing(const char* query, const char* empty, int kind) {
    av_Dir_Listing* l = Current();
    DefaultTexts(l, query, empty);
    av_Dir.refresh = 0;
    av_Dir.status = &l->query.status;
    av_DS_StartQuery(&l->query, kind);
    return true;
}

// The last argument is the query's kind, which is numbered apart from the request kinds: rooms are
// request kind 1 but query kind 2, and white pages request kind 3 but query kind 1.
bool StartFetchRooms(uint8_t) { return StartListing("c>", "No conferences", 2); }

bool StartFetchRoomMembers(uint8_t) {
    if (av_Dir.selRoom.id == 0) return false;
    av_Dir_Copy(Current()->path, sizeof Current()->path, av_Dir.selRoom.name, 28);
    av_Dir.refresh = 0;
    av_Dir.status = &av_Dir.ownStatus;
    av_DS_QueryRoomMembers(av_Dir.selRoom.id, &av_Dir.ownStatus);
    return true;
}

bool StartFetchWhitePages(uint8_t) { return StartListing("n>", "No users visible", 1); }

bool StartFindUser(uint8_t) {
    if (!av_Dir.hasUser) return false;
    av_Dir.status = &av_Dir.ownStatus;
    av_DS_Connect(av_Dir.selUser.userId, nullptr, &av_Dir.ownStatus);
    return true;
}

// Only one room can be entered at a time: while entered holds an ID this refuses, so the old room
// has to be left or deleted first.
bool StartEnterRoom(uint8_t) {
    if (av_Dir.selRoom.id == 0 || av_Dir.entered.id != 0) return false;
    uint8_t record[32];
    av_Dir_RoomRecord(av_Dir.selRoom, record);
    av_Dir.status = &av_Dir.ownStatus;
    av_DS_EnterLeaveRoom(record, av_Dir.roomPassword, true, &av_Dir.ownStatus);
    return true;
}

bool StartLeaveRoom(uint8_t) {
    if (av_Dir.entered.id == 0) return false;
    uint8_t record[32];
    av_Dir_RoomRecord(av_Dir.entered, record);
    av_Dir.status = &av_Dir.ownStatus;
    av_DS_EnterLeaveRoom(record, nullptr, false, &av_Dir.ownStatus);
    return true;
}

// The search text is set on the rooms listing before the server answers. Once it has, the rooms
// are fetched with purpose 8, DefaultTexts leaves this text alone, and CompleteFetchRooms finds
// the new room by its name and takes it as own.
bool StartCreateRoom(uint8_t) {
    if (av_Dir.own.id != 0 || !av_Dir.ownName[0]) return false;
    QueryTextAt(RoomsListing(Current()), "c><", av_Dir.ownName, 24, "No conferences exist");
    av_Dir.status = &av_Dir.ownStatus;
    av_DS_ManageConference(av_Dir.ownPassword, av_Dir.ownName, av_Dir.ownMax, &av_Dir.ownStatus);
    return true;
}

// Local traces of the room go before the request is sent: its calls are closed if it was entered,
// and entered and the selection are cleared if they point to it. own stays until
// CompleteDeleteRoom.
bool StartDeleteRoom(uint8_t) {
    if (av_Dir.own.id == 0) return false;
    uint8_t record[32];
    av_Dir_RoomRecord(av_Dir.own, record);
    if (av_Dir.entered.id == av_Dir.own.id) {
        av_CC_CloseRoomCalls(record, av_DS_GetServerAddr(), av_DS_GetServerPort());
        av_Dir.entered = av_Dir_RoomEntry{};
    }
    if (av_Dir.selRoom.id == av_Dir.own.id) {
        av_Dir.selRoom = av_Dir_RoomEntry{};
        av_Dir.selRoomIndex = -1;
        Current()->selection = -1;
    }
    QueryTextAt(RoomsListing(Current()), "c><", av_Dir.own.name, 28, "No conferences");
    av_Dir.status = &av_Dir.ownStatus;
    // Cut to 24 characters, the length by which CompleteFetchRooms recognises the user's own room.
    char name[25];
    av_Dir_Copy(name, sizeof name, av_Dir.own.name, 24);
    av_DS_ManageConference(nullptr, name, 0, &av_Dir.ownStatus);
    return true;
}

bool StartFetchGroups(uint8_t) {
    av_Dir_Listing* l = Current();
    l->query.groupId = l->heading.id;
    DefaultTexts(l, "n>", "No members in selected heading");
    av_Dir.refresh = 0;
    av_Dir.status = &l->query.status;
    av_DS_QueryGroups(&l->query);
    return true;
}

bool StartFetchMembers(uint8_t) {
    av_Dir_Listing* l = Current();
    l->query.groupId = l->heading.id;
    DefaultTexts(l, "n>", "No members in selected heading");
    av_Dir.refresh = 0;
    av_Log_Text(3, l->query.queryText);
    av_Dir.status = &l->query.status;
    av_DS_QueryMembers(&l->query);
    return true;
}

bool StartJoinGroup(uint8_t) {
    // A joined group makes this a re-join, which is allowed for conferences only and leaves the
    // selection aside. Otherwise the selected group must have the flag for members; without it the
    // entry is a heading to open and not a group to join.
    if (av_Dir.joined.id != -1) {
        if (!av_Dir_IsConference(av_Dir.joined)) return false;
        g_joining = av_Dir.joined;
        g_rejoin = true;
    } else {
        if (!av_Dir.hasGroup || !(av_Dir.selGroup.flags & av_DS_kGroupHasMembers)) return false;
        g_joining = av_Dir.selGroup;
        g_rejoin = false;
    }
    av_Dir.rejoinDeadline = av_Tick_Add(av_Tick_Now(), av_Dir_kRejoinTicks);
    // The member list lands in the listing of that group only.
    av_Dir_Listing* l = Current();
    av_DS_Query* q = l && l->heading.id == g_joining.id ? &l->query : nullptr;
    av_Dir.status = &av_Dir.ownStatus;
    av_DS_JoinGroup(&g_joining, av_Dir.joinPassword[0] ? av_Dir.joinPassword : nullptr, q, &av_Dir.ownStatus);
    return true;
}

bool StartLeaveGroup(uint8_t) {
    if (av_Dir.joined.id == -1) return false;
    av_Dir.status = &av_Dir.ownStatus;
    av_DS_LeaveGroup(&av_Dir.joined, &av_Dir.ownStatus);
    return true;
}

bool StartCreateGroup(uint8_t) {
    av_Dir_Listing* l = Current();
    if (!av_Dir.create.name[0]) return false;
    // Searching at the new name lets the follow-up listing report the outcome: the group is shown
    // if the server made it, and an empty answer shows "Creation failed".
    QueryTextAt(l, "n><", av_Dir.create.name, 16, "Creation failed");
    av_Dir_Copy(av_Dir.create.parentPassword, sizeof av_Dir.create.parentPassword, l->password, 16);
    av_Dir.status = &av_Dir.ownStatus;
    av_DS_CreateGroup(&av_Dir.create, &av_Dir.ownStatus);
    return true;
}

bool StartDeleteGroup(uint8_t) {
    if (av_Dir.create.groupId == -1) return false;
    QueryTextAt(Current(), "n><", av_Dir.create.name, 16, "No members remaining");
    av_Dir.status = &av_Dir.ownStatus;
    av_DS_DeleteGroup(av_Dir.create.groupId, &av_Dir.ownStatus);
    return true;
}

// Packs the folder's user IDs end to end, 8 bytes each, so the third one sent starts at byte 16.
// CompleteSearchServer reads the answer from the same buffer, where each entry takes
// av_DS_kResultEntrySize bytes.
bool StartSearchServer(uint8_t) {
    av_Dir_Listing* l = Current();
    if (l->kind != av_Dir_kFolder) return false;
    int n = 0;
    for (int i = 0; i < l->count && n < av_Dir_kMaxOnlineQuery; i++) {
        const av_Bookmark_Node* node = av_Dir_LiveNode(l->nodes[static_cast<size_t>(i)]);
        // Rows that name no user are skipped, so n falls behind i: with a folder in row 0, row 1
        // goes out first. Positions in the request therefore don't match rows.
        if (!node || (node->kind != av_Bookmark_kBookmark && node->kind != av_Bookmark_kLogEntry)) continue;
        std::memcpy(l->result + 8 * n, node->userId, 8);
        n++;
    }
    if (n == 0) return false;
    l->query.recordCount = static_cast<uint16_t>(n);
    l->query.resultKind = av_DS_kKindUser;
    av_Dir.status = &l->query.status;
    av_DS_QueryUsers(&l->query);
    return true;
}

// ---- Completions ----
// What a completion does to the server's and the user's state it always does; what it does to
// listings it does only while the listing its kind started on is still the current one (a lost
// server or a new session may have replaced it, or the user went on in Bookmarks mode).

av_Dir_Listing* Listing() {
    // Null once the listing has been replaced. The serial is compared, not the pointer, since a
    // later listing could sit at the same address.
    av_Dir_Listing* l = av_Dir.current;
    return l && l->serial == av_Dir.kindListing ? l : nullptr;
}

// -21: "Incorrect Password!" and the password dialog; the answer starts the kind again.
void AskRefused(int kind, uint8_t purpose, const av_DS_GroupEntry& group) {
    av_Dir_AskPassword(av_Dir_kAskRefused, true, static_cast<uint8_t>(kind), purpose, &group);
}

// -19: the group is gone; up one level and its parent listed again.
void GroupGone(av_Dir_Listing* l, uint8_t withFlag, uint8_t without) {
    // The heading and its redraw flag are read before the pop, after which l is no longer the
    // current listing. The lost group becomes the selection, which CompleteFetchGroups looks at
    // when the purpose asks for it.
    av_Dir.hasGroup = true;
    av_Dir.selGroup = l->heading;
    av_Dir.selGroupSerial = 0;
    const uint8_t purpose = l->redraw ? withFlag : without;
    av_Dir_Pop();
    av_UI_DirWnd_RefreshAll();
    if (Current()) av_Dir_Start(9, purpose);
}

void CompleteFetchRooms(uint8_t status) {
    av_Dir_Listing* l = Listing();
    if (!l) return;
    if (status != 0) {
        av_Log_TextInt(1, "CListFetch error = ", Code(status));
        PopAndRefresh();
        return;
    }
    av_Dir_TakeResults(l);
    // Purpose 8 follows a creation. Only the name is known so far, so the fetched row with that
    // name supplies the room's ID and the rest of own.
    if (av_Dir.purpose == 8)
        for (int i = 0; i < l->count; i++)
            if (std::strncmp(l->rooms[static_cast<size_t>(i)].name, av_Dir.ownName, 24) == 0)
                av_Dir.own = l->rooms[static_cast<size_t>(i)];
    Redraw();
}

void CompleteFetchRoomMembers(uint8_t status) {
    av_Dir_Listing* l = Listing();
    if (!l) return;
    if (status != 0) {
        PopAndRefresh();
        return;
    }
    // The members are in the directory client's result list; they are copied into the listing's
    // buffer and cut to av_Dir_kMaxUsers.
    int n = av_DS_ResultCount();
    if (n > av_Dir_kMaxUsers) n = av_Dir_kMaxUsers;
    for (int i = 0; i < n; i++) std::memcpy(l->result + i * av_DS_kResultEntrySize, av_DS_ResultAt(i), av_DS_kResultEntrySize);
    l->moreBefore = l->moreAfter = 0;
    l->firstRow = 0;
    l->selection = -1;
    av_Dir_TakeUsers(l, l->result, n, av_DS_kKindUser);
    Redraw();
}

void CompleteFetchWhitePages(uint8_t status) {
    av_Dir_Listing* l = Listing();
    if (!l) return;
    if (status != 0) {
        PopAndRefresh();
        return;
    }
    av_Dir_TakeResults(l);
    if (av_Dir.purpose == 4) ShowLastPage(l);
    Redraw();
}

void CompleteFindUser(uint8_t status) {
    if (status == kServerMessage) {
        av_Dir_ShowServerMessage();
        return;
    }
    if (status != 0) {
        av_Log_TextInt(1, "Connect UID error = ", Code(status));
        if (!Listing()) return;
        if (av_Dir.mode == av_Dir_kModeGroups)
            av_Dir_FetchHeading();
        else if (av_Dir.mode == av_Dir_kModeWhitePages)
            av_Dir_Start(3, 0);
        return;
    }
    const int i = av_UI_Dir_FindUser(av_Dir.selUser.userId);
    if (i < 0) return;
    Current()->users[static_cast<size_t>(i)].connected = 1;
    if (av_Dir.hasUser) av_Dir.selUser.connected = 1;
    av_UI_DirWnd_ShowRow(i);
}

void CompleteEnterRoom(uint8_t status) {
    av_Dir_Listing* l = Listing();
    if (status == kWrongRoomPassword) {
        av_CC_SetRoom(nullptr);
        if (l) av_Dir_AskPassword(av_Dir_kAskRoomRetry, true, 5, 0, nullptr);
        return;
    }
    if (status != 0) {
        // A room the server did not let us into is not entered: connection control forgets it too.
        av_Log_TextInt(1, "!Enter room error = ", Code(status));
        av_CC_SetRoom(nullptr);
        return;
    }
    av_Dir.entered = av_Dir.selRoom;
    if (!l) return;
    // From the rooms listing the entered room is opened through the selection; on a member listing
    // the rows are already a room's, so only the members are fetched again.
    if (l->kind == av_Dir_kRooms)
        av_Dir_OpenSelection();
    else
        av_Dir_Start(2, 0);
    av_UI_DirWnd_RefreshAll();
}

void CompleteLeaveRoom(uint8_t) {
    // The ID is saved before entered is cleared. The status is not looked at: the room counts as
    // left even when the server refuses, and the view goes back only from that room's own listing.
    const int32_t left = av_Dir.entered.id;
    av_Dir.entered = av_Dir_RoomEntry{};
    av_Dir_Listing* l = Listing();
    if (l && left != 0 && l->heading.id == left) av_Dir_Back();
}

// The rooms again, on the listing the conference request started on and with its own kind: a
// room's member listing fetches its members, and its rooms listing is fetched when shown again.
void RoomsAgain(uint8_t purpose) {
    av_Dir_Listing* l = Listing();
    if (!l) return;
    if (IsRoomMembers(l)) {
        // Stored as purpose plus 1, so that purpose 0 still differs from a cleared field: 0
        // becomes 1 and 8 becomes 9.
        l->next->refetch = static_cast<uint8_t>(purpose + 1);
        av_Dir_Start(2, 0);
    } else {
        av_Dir_Start(1, purpose);
    }
}

void CompleteCreateRoom(uint8_t) { RoomsAgain(8); }

void CompleteDeleteRoom(uint8_t) {
    av_Dir.own = av_Dir_RoomEntry{};
    RoomsAgain(0);
}

void CompleteFetchGroups(uint8_t status) {
    av_Dir_Listing* l = Listing();
    if (!l) return;
    if (status == kPasswordRefused) {
        AskRefused(9, av_Dir.purpose, l->heading);
        return;
    }
    if (status != 0) {
        av_Log_TextInt(1, "GListCFetch error = ", Code(status));
        PopAndRefresh();
        return;
    }
    av_Dir_TakeResults(l);
    const uint8_t purpose = av_Dir.purpose;
    // Purposes 1, 2, 9 and 10 go down into the selected group; 3 and 11 select the row named by
    // selectId and then open or join it. The others only show the rows.
    switch (purpose) {
        case 1:
        case 2:
        case 9:
        case 10: {
            if (!av_Dir.hasGroup) break;
            const av_DS_GroupEntry g = av_Dir.selGroup;
            if (!(g.flags & av_DS_kGroupHasMembers)) {
                const bool joined = av_Dir_IsJoined(g);
                // A joined group or purpose 1 hands on 3, purpose 9 hands on 11, and 2 and 10 hand
                // on 0. So purpose 9 leads to a fetch one level down that ends in case 11 below,
                // where the row is joined.
                const uint8_t next = joined ? 3 : purpose == 1 ? 3 : purpose == 9 ? 11 : 0;
                if (!joined && (g.flags & av_DS_kGroupPassword)) {
                    Redraw();
                    av_Dir_AskPassword(av_Dir_kAskReopen, false, 9, next, &g);
                    return;
                }
                av_Dir_PushAndFetch(g, nullptr, next);
                av_UI_DirWnd_RefreshAll();
                return;
            }
            if (av_Dir_IsJoined(g)) {
                av_Log_Text(1, "!M_PERMISS on joinable *joined* group!");
                av_Dir.joined = av_DS_GroupEntry{-1, 0, 0, 0, 0, {}, {}};
            } else if (g.flags & av_DS_kGroupListed) {
                av_Log_Text(1, "!M_PERMISS on joinable queryable group!");
            }
            break;
        }
        case 3:
        case 11: {
            const int32_t select = l->query.selectId;
            if (select == -1) break;
            const int i = av_UI_Dir_FindGroup(select);
            if (i < 0) break;
            // Read before the selection is overwritten below; otherwise it would test the new row.
            const bool wasJoined = av_Dir.hasGroup && av_Dir_IsJoined(av_Dir.selGroup);
            l->selection = static_cast<int16_t>(i);
            av_Dir_MakeVisible(l, i);
            av_Dir.hasGroup = true;
            av_Dir.selGroup = l->groups[static_cast<size_t>(i)];
            av_Dir.selGroupSerial = l->serial;
            if (wasJoined || purpose == 11) {
                // With joined cleared, StartJoinGroup takes the selected row; left set, it would
                // try a re-join of the old group.
                av_Dir.joined = av_DS_GroupEntry{-1, 0, 0, 0, 0, {}, {}};
                av_UI_Dir_Command(av_UI_Dir_kJoinLeave);
            } else {
                av_Dir_OpenSelection();
            }
            av_UI_DirWnd_RefreshAll();
            return;
        }
        default: break;
    }
    Redraw();
}

void CompleteFetchMembers(uint8_t status) {
    av_Dir_Listing* l = Listing();
    if (!l) return;
    if (status == 0) {
        av_Dir_TakeResults(l);
        if (av_Dir.purpose == 4) ShowLastPage(l);
        Redraw();
    } else if (status == kServerMessage) {
        av_Dir_ShowServerMessage();
    } else if (status == kPasswordRefused) {
        AskRefused(10, av_Dir.purpose, l->heading);
    } else if (status == kGroupGone) {
        GroupGone(l, 1, 2);
    } else {
        av_Log_TextInt(1, "GListMFetch error = ", Code(status));
        PopAndRefresh();
    }
}

void CompleteJoinGroup(uint8_t status) {
    av_Dir_Listing* l = Listing();
    // Only a re-join that fails while the group's own listing is shown acts on a listing.
    if (l && g_rejoin && l->heading.id != g_joining.id) l = nullptr;
    if (status == 0) {
        // A re-join leaves joined as it is; only a first join records the group and asks for its
        // message text, if it has one, with the password just used.
        if (!g_rejoin) {
            av_Dir.joined = g_joining;
            if (av_Dir.joined.flags & av_DS_kGroupHasMessage)
                av_DS_GroupText(av_Dir.joined.id, 8, av_Dir.joinPassword[0] ? av_Dir.joinPassword : nullptr);
        }
        av_Dir.rejoinDeadline = av_Tick_Add(av_Tick_Now(), av_Dir_kRejoinTicks);
        if (!l) return;
        // A conference's member list came with the join, into the query StartJoinGroup passed, and
        // is taken only if its listing is shown. For other groups the members are fetched with
        // kind 10.
        if (!av_Dir_IsConference(av_Dir.joined))
            av_Dir_Start(10, 0);
        else if (l->heading.id == av_Dir.joined.id)
            av_Dir_TakeResults(l);
        av_UI_DirWnd_RefreshAll();
        return;
    }
    // Connection control forgets a group it was never let into.
    if (!g_rejoin) av_CC_SetGroup(nullptr);
    if (status == kServerMessage) {
        av_Dir_ShowServerMessage();
        return;
    }
    if (!l) {
        av_Log_TextInt(1, "GList join error = ", Code(status));
        if (g_rejoin && status == kGroupGone) av_Dir.joined = av_DS_GroupEntry{-1, 0, 0, 0, 0, {}, {}};
        return;
    }
    if (status == kPasswordRefused) {
        AskRefused(11, av_Dir.purpose, g_joining);
    } else if (status == kGroupGone) {
        GroupGone(l, 9, 0);
    } else {
        av_Log_TextInt(1, "GList join error = ", Code(status));
        PopAndRefresh();
    }
}

void CompleteLeaveGroup(uint8_t) {
    av_Dir_Listing* l = Listing();
    // Saved before joined is cleared, to see whether the current listing is the group's own. The
    // password goes too, so that it isn't sent with a later join.
    const int32_t left = av_Dir.joined.id;
    av_Dir.joined = av_DS_GroupEntry{-1, 0, 0, 0, 0, {}, {}};
    av_Dir.joinPassword[0] = 0;
    if (!l) return;
    if (left != -1 && l->heading.id == left) av_Dir_Pop();
    av_UI_DirWnd_RefreshAll();
    av_Dir_Refresh();
}

void CompleteCreateGroup(uint8_t status) {
    if (status != 0) av_Log_TextInt(1, "Create query error = ", Code(status));
    if (Listing()) av_Dir_FetchHeading();
}

void CompleteDeleteGroup(uint8_t) {
    av_Dir.create.groupId = -1;
    if (Listing()) av_Dir_FetchHeading();
}

void CompleteSearchServer(uint8_t status) {
    av_Dir_Listing* l = Listing();
    if (status != 0) {
        av_Log_TextInt(1, "UList query error = ", Code(status));
        return;
    }
    if (!l || l->kind != av_Dir_kFolder) return;
    int n = l->query.recordCount;
    // The count in the answer is cut to the whole entries written: a count of 5 with only 3
    // entries in the buffer gives 3. An answer of another kind gives 0.
    const int held = static_cast<int>(l->query.write - l->query.result) / av_DS_kResultEntrySize;
    if (l->query.resultKind != av_DS_kKindUser) n = 0;
    if (n > held) n = held;
    // Matched by user ID, not by position: the folder may have changed while the server was asked.
    for (int i = 0; i < l->count; i++) {
        av_Bookmark_Node* node = av_Dir_LiveNode(l->nodes[static_cast<size_t>(i)]);
        if (!node) continue;
        // Cleared first, so a user whose ID isn't in the answer shows as offline.
        node->online = 0;
        if (node->kind != av_Bookmark_kBookmark && node->kind != av_Bookmark_kLogEntry) continue;
        for (int k = 0; k < n; k++) {
            const uint8_t* r = l->result + k * av_DS_kResultEntrySize;
            if (std::memcmp(node->userId, r, 8) != 0) continue;
            av_Dir_Copy(node->callName, sizeof node->callName, reinterpret_cast<const char*>(r + 8), 20);
            node->online = 1;
            break;
        }
    }
    Redraw();
}

struct KindOps {
    bool (*start)(uint8_t purpose);
    void (*complete)(uint8_t status);
};

// Indexed by request kind, so the order has to match the numbers passed to av_Dir_Start. Entry 0
// stays empty because kind 0 means that nothing runs; hence 16 entries for 15 kinds.
const KindOps kKinds[16] = {
    {nullptr, nullptr},
    {StartFetchRooms, CompleteFetchRooms},
    {StartFetchRoomMembers, CompleteFetchRoomMembers},
    {StartFetchWhitePages, CompleteFetchWhitePages},
    {StartFindUser, CompleteFindUser},
    {StartEnterRoom, CompleteEnterRoom},
    {StartLeaveRoom, CompleteLeaveRoom},
    {StartCreateRoom, CompleteCreateRoom},
    {StartDeleteRoom, CompleteDeleteRoom},
    {StartFetchGroups, CompleteFetchGroups},
    {StartFetchMembers, CompleteFetchMembers},
    {StartJoinGroup, CompleteJoinGroup},
    {StartLeaveGroup, CompleteLeaveGroup},
    {StartCreateGroup, CompleteCreateGroup},
    {StartDeleteGroup, CompleteDeleteGroup},
    {StartSearchServer, CompleteSearchServer},
};

void Ended() {
    av_UI_Dir_UpdateButtons();
    av_UI_DirWnd_UpdateStatusBar();
}

}  // namespace

bool av_Dir_CanRequest(bool needsServer) {
    if (!av_Dir.pool || !av_Dir.current) return false;
    if (av_Dir.mode == av_Dir_kModeBookmarks && !needsServer) return true;
    // A password question still open holds the requests back, as its dialog once held the window.
    if (needsServer && av_Dir.ask.what != av_Dir_kAskNone) return false;
    return av_Dir.lastStatus == 3 && av_Dir.kind == 0;
}

// The kind is taken before the start function runs and given back if that refuses. The listing's
// serial is noted only after a successful start, for Listing to compare.
bool av_Dir_Start(int kind, uint8_t purpose) {
    if (kind < 1 || kind > 15 || !av_Dir_CanRequest(true)) return false;
    av_Dir.kind = static_cast<uint16_t>(kind);
    av_Dir.purpose = purpose;
    av_Dir.status = nullptr;
    if (!kKinds[kind].start(purpose)) {
        av_Dir.kind = 0;
        return false;
    }
    av_Dir.kindListing = Current()->serial;
    Ended();
    return true;
}

void av_Dir_AbandonKind() {
    av_Dir.kind = 0;
    av_Dir.status = nullptr;
    Ended();
}

void av_Dir_PollRequest() {
    if (!av_Dir.kind) return;
    // A kind without a status byte counts as not sent, so it completes with an error and can't
    // block the others for good.
    const uint8_t status = av_Dir.status ? *av_Dir.status : uint8_t{av_DS_kNotSent};
    if (status == av_DS_kNoResponse) {
        av_Dir_AbandonKind();
        return;
    }
    // An answer that arrives while the client isn't registered is held back; the kind stays taken
    // until the status is 3 again or the request is abandoned.
    if (status == av_DS_kPending || av_DS_GetStatus() != 3) return;
    const int kind = av_Dir.kind;
    // Released before the completion, because completions start follow-up requests and
    // av_Dir_Start refuses while a kind is set. Releasing afterwards would also wipe out the
    // follow-up.
    av_Dir.kind = 0;
    av_Dir.status = nullptr;
    kKinds[kind].complete(status);
    Ended();
}

void av_Dir_FetchHeading(uint8_t purpose) {
    const av_Dir_Listing* l = Current();
    if (!l) return;
    av_Dir_Start((l->heading.flags & av_DS_kGroupHasMembers) ? 10 : 9, purpose);
}
