// The directory browser's handling of what the server answers: a request kind is started in a
// browser set up for it, the fuzzed reply answers the kind's request, and the completion takes it
// into the listing (and starts what follows from it).
//   byte 0: the kind (1 to 15); byte 1: its purpose; byte 2: bit 0 the server's protocol version
//   (0 or 1), bit 1 the current heading is a group with members; byte 3: bit 5 the reply's error
//   bit; byte 4: the reply's byte 3 (error code, member-list flags); the rest: the reply from
//   byte 4 on. The reply carries the request's type and sequence, so that it reaches its handler.
#include "calls/bookmarks.h"
#include "calls/directory_browser_internal.h"
#include "tests/fuzz/directory_fuzz.h"

namespace {

const uint8_t kUser[8] = {0x54, 0x53, 0, 0, 0, 0, 0, 2};

void StartOnce() {
    static bool started = false;
    if (started) return;
    started = true;
    fuzz::StartDirectoryClient();
    av_Bookmark_Initialize();
    // Two bookmarks with user IDs for the online query of a bookmark folder.
    av_Bookmark_AddDirectoryUser(kUser, "Bob", "a friend");
    const uint8_t other[8] = {0x54, 0x53, 0, 0, 0, 0, 0, 3};
    av_Bookmark_AddDirectoryUser(other, "Carol", "");
}

// The browser, registered at a server of that version, in the mode the kind belongs to, with the
// selections the kind's start needs.
bool SetUp(int kind, int version, bool members) {
    fuzz::DirectoryRegistered(static_cast<int16_t>(version));
    av_UI_Dir_Initialize();
    av_Dir.lastStatus = 3;
    av_Dir.lastSession = av_DS_GetSessionCount();
    switch (kind) {
        case 3:
        case 4: av_Dir.mode = av_Dir_kModeWhitePages; break;
        case 15: av_Dir.mode = av_Dir_kModeBookmarks; break;
        default: av_Dir.mode = kind <= 8 ? av_Dir_kModeRooms : av_Dir_kModeGroups; break;
    }
    av_Dir_MakeRoot();
    av_Dir_Listing* l = av_Dir.current;
    if (!l) return false;
    if (kind == 15) {
        // The Saved folder, where the bookmarks are.
        av_Bookmark_Node* saved = av_Bookmark_Folder(av_Bookmark_kSaved);
        av_DS_GroupEntry heading{0, 0, 0, 0, 0, {}, {}};
        l = av_Dir_Push(heading, "Saved");
        if (!l) return false;
        l->folder = saved;
        av_Dir_ListFolder(l, false);
    }
    if (members) {
        av_DS_GroupEntry heading{0x01000000, av_DS_kGroupHasMembers | av_DS_kGroupConference | av_DS_kGroupHasMessage, 1,
                                 8, 0, "Meet", "room"};
        l = av_Dir_Push(heading, "Meet");
        if (!l) return false;
    }
    av_Dir_UserEntry user{};
    std::memcpy(user.userId, kUser, 8);
    std::snprintf(user.name, sizeof user.name, "Bob");
    av_Dir.hasUser = true;
    av_Dir.selUser = user;
    av_Dir_RoomEntry room{0x09000000, 1, 8, 1, 0, "Lounge"};
    av_Dir.selRoom = room;
    av_Dir.selRoomIndex = 0;
    if (kind == 6) av_Dir.entered = room;
    if (kind == 8) av_Dir.own = room;
    std::snprintf(av_Dir.ownName, sizeof av_Dir.ownName, "Lounge");
    av_Dir.ownMax = 8;
    av_Dir.hasGroup = true;
    av_Dir.selGroup = l->heading.id == 0x01000000
                          ? l->heading
                          : av_DS_GroupEntry{0x01000000, av_DS_kGroupHasMembers | av_DS_kGroupConference, 1, 8, 0, "Meet", "room"};
    if (kind == 12) av_Dir.joined = av_Dir.selGroup;
    std::snprintf(av_Dir.create.name, sizeof av_Dir.create.name, "Club");
    av_Dir.create.groupId = kind == 14 ? 0x02000000 : -1;
    return true;
}

// Answers the newest pending request with the fuzzed reply.
void Reply(const uint8_t* data, size_t size) {
    if (const av_DS_Request* r = av_DS.pending) fuzz::AnswerRequest(r, data[0], data[1], data + 2, size - 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StartOnce();
    if (!av_DS.state || !av_DS.socketOpen || size < 5) return 0;
    const int kind = 1 + data[0] % 15;
    if (SetUp(kind, data[2] & 1, (data[2] & 2) != 0) && av_Dir_Start(kind, data[1])) {
        Reply(data + 3, size - 3);
        av_Dir_PollRequest();
        // What the completion started, answered by the same bytes once more.
        if (av_Dir.kind) {
            Reply(data + 3, size - 3);
            av_Dir_PollRequest();
        }
        av_UI_Dir_Tick();
    }
    while (av_DS.pending) av_DS_FreeRequest(av_DS.pending);
    av_UI_Dir_Shutdown();
    fuzz::Done();
    return 0;
}
