// What the fuzz targets share: a copy of the program started as the headless peer starts it
// (logging silenced; every fuzz target has settings and data folders of its own,
// tests/support/own_folders.cpp), a partner at 127.0.0.2 already in a call with it, and ways to
// hand bytes to the routing port as datagrams from the partner would arrive.
//
// Run the targets in a network namespace of their own (scripts/fuzz does): replies go to whatever
// address a fuzzed message names, and only loopback must be reachable.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calls/connection.h"
#include "calls/participants.h"
#include "calls/session.h"
#include "platform/event_loop.h"
#include "platform/log_sink.h"
#include "tests/null_ui/null_ui.h"
#include "tests/support/port_arrival.h"
#include "transport/bytes.h"
#include "transport/datagram.h"
#include "transport/port.h"
#include "transport/queue.h"
#include "transport/tick.h"
#include "calls/settings.h"

namespace fuzz {

inline const uint32_t kSelf = inet_addr("127.0.0.1");
inline const uint32_t kPartner = inet_addr("127.0.0.2");

inline void Quiet(const char*) {}

// A connection-control message from the partner: the 20-byte header, then the options.
inline std::vector<uint8_t> Control(uint16_t type, const std::vector<uint8_t>& options = {}) {
    std::vector<uint8_t> m(20, 0);
    m.insert(m.end(), options.begin(), options.end());
    while (m.size() % 4) m.push_back(0);
    av_RFP_Header_Put(m.data(), av_RFP_kClassControl, static_cast<uint16_t>(m.size() / 4),
                      htons(av_RFP_kStreamId), kPartner);
    av_Put16(m.data() + 8, 1);
    av_Put16(m.data() + 10, static_cast<uint16_t>(m.size()));
    std::memcpy(m.data() + 12, &kPartner, 4);
    av_Put16(m.data() + 16, av_RFP_kPortNumber);
    av_Put16(m.data() + 18, type);
    return m;
}

// Hands the bytes to the dispatcher as a datagram from ip:port, then runs what a read
// notification and a round of housekeeping would run after it.
inline void Arrive(const uint8_t* data, size_t size, uint32_t ip = kPartner, uint16_t port = 0) {
    Test_ArriveAtPort(data, size, ip, port ? port : av_RFP_PortNet());
    av_RFP_Deferred_Process();
    av_Session_ReceiveTick();
    av_Session_Tick();
    av_CC_Tick();
    av_Net_Deferred_Release();
}

inline void Arrive(const std::vector<uint8_t>& bytes) { Arrive(bytes.data(), bytes.size()); }

// Starts the program once per process and connects a call with the partner, so that media,
// announcements and the data channel reach the session as in a real call.
inline void Start() {
    static bool started = false;
    if (started) return;
    started = true;
    static int argc = 1;
    static char arg0[] = "tessaly_fuzz";
    static char* argv[] = {arg0, nullptr};
    plat_Loop_Init(&argc, argv);
    plat_LogSink_Set(Quiet);
    NullUi_State().localIP = kSelf;
    av_Settings_LoadUser();
    av_CP_PoolInitialize();
    av_Net_Init();
    // Any free port: a copy or a test holding the routing port must not stop the fuzzing.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kSelf;
    socklen_t len = sizeof a;
    uint16_t port = av_RFP_PortNet();
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = a.sin_port;
    if (fd >= 0) close(fd);
    av_RFP_Port_OpenAt(port);
    av_Session_Initialize();
    av_CC_Initialize();
    av_Session_InitQueues();

    // The call: Hello out, Answer in, Open out, OpenAck in, Accept in (with the partner's version
    // and full user block naming its source address), AcceptAck out.
    av_CC_Initiate(kPartner, nullptr, 0, 0, 1, 0, "partner", nullptr, nullptr);
    Arrive(Control(11));
    Arrive(Control(2));
    std::vector<uint8_t> options = {6, 0, 0, 32, 1, 0x14, 0x20, 0x11};
    options.resize(8 + 28, 0);
    const std::vector<uint8_t> user = [] {
        std::vector<uint8_t> u(4 + 48, 0);
        u[0] = 2;
        u[3] = 48;
        std::memcpy(u.data() + 4, "partner", 7);
        std::memcpy(u.data() + 4 + 28, &kPartner, 4);
        return u;
    }();
    options.insert(options.end(), user.begin(), user.end());
    Arrive(Control(5, options));
    if (!av_CC_Head || av_CC_Head->CC_State != av_CC_kConnected)
        std::fprintf(stderr, "fuzz: the call with the partner did not connect; the session is fuzzed shallow\n");
}

// Ends one input: the recording user-interface doubles forget what they recorded, so that memory
// stays flat and the leak check does not run after every input.
inline void Done() {
    const uint32_t ip = NullUi_State().localIP;
    NullUi_Reset();
    NullUi_State().localIP = ip;
}

// Splits the input into datagrams, each preceded by its two-byte big-endian length (at most 32).
inline std::vector<std::pair<const uint8_t*, size_t>> Split(const uint8_t* data, size_t size) {
    std::vector<std::pair<const uint8_t*, size_t>> out;
    size_t at = 0;
    while (at + 2 <= size && out.size() < 32) {
        size_t n = av_Get16(data + at);
        at += 2;
        if (n > size - at) n = size - at;
        out.emplace_back(data + at, n);
        at += n;
    }
    return out;
}

// Hands each datagram of the input to the port with its first word made valid for one of the
// given classes (picked by the class the bytes name) and its own length, so that the fuzzer
// spends its time past the common header.
inline void Sequence(const uint8_t* data, size_t size, std::initializer_list<uint8_t> classes) {
    std::vector<uint8_t> bytes;
    for (auto [p, n] : Split(data, size)) {
        bytes.assign(p, p + n);
        if (bytes.size() >= 2) {
            const uint8_t named = av_RFP_Header_Class(bytes.data());
            const uint8_t cls = classes.begin()[named % classes.size()];
            const size_t words = bytes.size() / 4 < av_RFP_kMaxWords ? bytes.size() / 4 : av_RFP_kMaxWords;
            av_Put16(bytes.data(), av_RFP_Header_Word(cls, static_cast<uint16_t>(words)));
        }
        Arrive(bytes);
    }
}

}  // namespace fuzz
