// Asynchronous UDP socket: non-blocking, bound to a local address and port, with read and write
// notifications delivered on the loop thread. Addresses and ports are in network order.
#pragma once
#include <cstdint>

struct plat_Udp;

enum : int {
    plat_UdpWouldBlock = -1,  // nothing to read, or the socket buffer is full
    plat_UdpTooBig = -2,      // a datagram larger than the buffer arrived; it was read and dropped
    plat_UdpError = -3,
};

struct plat_UdpHandlers {
    void (*onReadable)(void* owner) = nullptr;
    void (*onWritable)(void* owner) = nullptr;
};

// Most datagrams that one call reads or sends (more than the routing port's 100 receive records,
// so that one read can take all that are free).
constexpr int plat_kUdpBatch = 128;

// One datagram to read into: the room given, then what arrived.
struct plat_UdpIn {
    uint8_t* buf = nullptr;
    int size = 0;
    int length = 0;  // bytes read, or plat_UdpTooBig (read and dropped)
    uint32_t ip = 0;
    uint16_t port = 0;
};

// One datagram to send.
struct plat_UdpOut {
    const uint8_t* data = nullptr;
    int length = 0;
    uint32_t ip = 0;
    uint16_t port = 0;
};

// nullptr when the socket cannot be made or bound.
plat_Udp* plat_Udp_Open(uint32_t localIp, uint16_t localPort, plat_UdpHandlers handlers, void* owner);
void plat_Udp_Close(plat_Udp* s);
// Reads up to count (at most plat_kUdpBatch) waiting datagrams in one call, in arrival order.
// Answers how many were read (each with its length, sender address and port), or, when none was,
// plat_UdpWouldBlock or plat_UdpError.
int plat_Udp_RecvMany(plat_Udp* s, plat_UdpIn* in, int count);
// Sends out[0..count) (count at most plat_kUdpBatch) in order in one call. Answers how many left,
// or, when the first did not, plat_UdpWouldBlock (the socket buffer is full) or plat_UdpError.
int plat_Udp_SendMany(plat_Udp* s, const plat_UdpOut* out, int count);
// Asks for socket buffers of these sizes in bytes and answers the sizes the kernel gave.
void plat_Udp_SetBuffers(plat_Udp* s, int receive, int send, int* gotReceive, int* gotSend);
// Read notifications may be held off while the owner has nowhere to put a datagram.
void plat_Udp_EnableRead(plat_Udp* s, bool enabled);
// Write notifications are wanted only after a send met a full buffer.
void plat_Udp_EnableWrite(plat_Udp* s, bool enabled);
// The last error number of a failed call (for the log).
int plat_Udp_LastError(plat_Udp* s);
// For tests: while held, sends answer "would block" as a full socket buffer does; releasing the
// hold brings the write notification that a drained buffer would.
void plat_Udp_TestHoldSends(plat_Udp* s, bool held);
// The locally bound port, network order.
uint16_t plat_Udp_LocalPort(plat_Udp* s);
