// Any reply from the directory server to any kind of request: the first byte picks the request
// that is pending, the second gives the reply's error bit, the third its byte 3 (error code,
// member-list flags), and the rest is the reply from byte 4 on. The reply carries the request's
// type and sequence, so that it reaches the handler of its type.
#include "calls/directory_client.h"
#include "calls/directory_internal.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

uint8_t g_buffer[1600];
av_DS_Query g_query;
av_DS_GroupCreate g_create;
uint8_t g_status;

// A free UDP port on the local address (host order).
uint16_t FreePort() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = fuzz::kSelf;
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

void StartClient() {
    static bool started = false;
    if (started) return;
    started = true;
    const uint8_t uid[8] = {0x54, 0x53, 0, 0, 0, 0, 0, 1};
    av_Pref_UserID_Set(uid);
    av_DS_SetPortsForTest(FreePort(), FreePort());
    av_DS_Initialize("127.0.0.1");
}

void Registered() {
    av_DS_StateRecord* s = av_DS.state;
    s->state = av_DS_kRegistered;
    s->regStatus = s->keepAliveStatus = s->unregStatus = 0;
    s->reRegister = 0;
    s->serverVersion = 1;
}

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
    fuzz::Start();
    StartClient();
    if (!av_DS.state || !av_DS.socketOpen || size < 3) return 0;
    Registered();
    Pend(data[0]);
    av_DS_Request* r = av_DS.pending;
    if (r) {
        std::vector<uint8_t> reply = {static_cast<uint8_t>(0x10 | (data[1] & 0x20) | (r->packet[0] & 0x0F)), r->packet[1],
                                      r->packet[2], data[2]};
        reply.insert(reply.end(), data + 3, data + size);
        av_Net_Datagram d;
        const size_t n = reply.size() < sizeof d.area ? reply.size() : sizeof d.area;
        std::memcpy(d.area, reply.data(), n);
        d.data = d.area;
        d.length = static_cast<int32_t>(n);
        d.srcIP = r->serverAddr;
        d.srcPort = r->serverPort;
        av_DS_OnReceive(&d);
        av_DS_ProcessReplies();
    }
    while (av_DS.pending) av_DS_FreeRequest(av_DS.pending);
    fuzz::Done();
    return 0;
}
