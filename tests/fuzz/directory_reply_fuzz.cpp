// Any reply from the directory server to any kind of request: the first byte picks the request
// that is pending, the second gives the reply's error bit, the third its byte 3 (error code,
// member-list flags), and the rest is the reply from byte 4 on. The reply carries the request's
// type and sequence, so that it reaches the handler of its type.
#include "tests/fuzz/directory_fuzz.h"

namespace {

uint8_t g_buffer[1600];
av_DS_Query g_query;
av_DS_GroupCreate g_create;
uint8_t g_status;

void Pend(uint8_t which) {
    g_query.result = g_buffer;
    g_query.resultSize = sizeof g_buffer;
    av_DS_GroupEntry entry{};
    entry.id = 7;
    uint8_t room[32] = {0, 0, 0, 9};
    const uint8_t uid[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    switch (which % 18) {
        case 0: av_DS_Register(); break;
        case 1: av_DS_RequestUserID(); break;
        case 2: av_DS_KeepAlive(); break;
        case 3: av_DS_Unregister(); break;
        case 4: av_DS_RequestMOTD(); break;
        case 5: av_DS_StartQuery(&g_query, 1); break;
        case 6: av_DS_QueryGroups(&g_query); break;
        case 7: av_DS_QueryMembers(&g_query); break;
        case 8: av_DS_QueryRoomMembers(9, &g_status); break;
        case 9:
            g_query.recordCount = 2;
            av_DS_QueryUsers(&g_query);
            break;
        case 10:
            av_DS.state->serverVersion = 0;
            av_DS_Connect(uid, nullptr, &g_status);
            break;
        case 11: av_DS_Connect(uid, nullptr, &g_status); break;
        case 12: av_DS_EnterLeaveRoom(room, "pw", true, &g_status); break;
        case 13: av_DS_EnterLeaveRoom(room, nullptr, false, &g_status); break;
        case 14: av_DS_ManageConference(nullptr, "Lounge", 8, &g_status); break;
        case 15: av_DS_CreateGroup(&g_create, &g_status); break;
        case 16: av_DS_JoinGroup(&entry, "pw", &g_query, &g_status); break;
        default: av_DS_GroupText(7, 11, nullptr); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::StartDirectoryClient();
    if (!av_DS.state || !av_DS.socketOpen || size < 3) return 0;
    fuzz::DirectoryRegistered(1);
    Pend(data[0]);
    if (const av_DS_Request* r = av_DS.pending) fuzz::AnswerRequest(r, data[1], data[2], data + 3, size - 3);
    while (av_DS.pending) av_DS_FreeRequest(av_DS.pending);
    fuzz::Done();
    return 0;
}
