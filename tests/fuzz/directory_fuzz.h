// What the directory fuzz targets share: the directory client started once, aimed at a port on
// the local address where nothing answers, and fuzzed bytes handed to it as the reply to one of
// its pending requests.
#pragma once
#include "calls/directory_client.h"
#include "calls/directory_internal.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

// A free UDP port on the local address (host order).
inline uint16_t FreePort() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kSelf;
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

// Starts the program (fuzz::Start) and then the client with a user ID, once per process.
inline void StartDirectoryClient() {
    static bool started = false;
    if (started) return;
    started = true;
    Start();
    const uint8_t uid[8] = {0x54, 0x53, 0, 0, 0, 0, 0, 1};
    av_Pref_UserID_Set(uid);
    av_DS_SetPortsForTest(FreePort(), FreePort());
    av_DS_Initialize("127.0.0.1");
}

// The client registered at a server of that protocol version, as its reply would leave it.
inline void DirectoryRegistered(int16_t version) {
    av_DS_StateRecord* s = av_DS.state;
    s->state = av_DS_kRegistered;
    s->regStatus = s->keepAliveStatus = s->unregStatus = 0;
    s->reRegister = 0;
    s->serverVersion = version;
}

// Answers the request from its server: its type and sequence with the reply bit, the error bit
// of flags (0x20), byte 3, then the rest of the reply from byte 4 on.
inline void AnswerRequest(const av_DS_Request* r, uint8_t flags, uint8_t byte3, const uint8_t* rest, size_t n) {
    std::vector<uint8_t> reply = {static_cast<uint8_t>(0x10 | (flags & 0x20) | (r->packet[0] & 0x0F)), r->packet[1],
                                  r->packet[2], byte3};
    reply.insert(reply.end(), rest, rest + n);
    av_Net_Datagram d;
    const size_t size = reply.size() < sizeof d.area ? reply.size() : sizeof d.area;
    std::memcpy(d.area, reply.data(), size);
    d.data = d.area;
    d.length = static_cast<int32_t>(size);
    d.srcIP = r->serverAddr;
    d.srcPort = r->serverPort;
    av_DS_OnReceive(&d);
    av_DS_ProcessReplies();
}

}  // namespace fuzz
