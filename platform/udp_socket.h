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

// nullptr when the socket cannot be made or bound.
plat_Udp* plat_Udp_Open(uint32_t localIp, uint16_t localPort, plat_UdpHandlers handlers, void* owner);
void plat_Udp_Close(plat_Udp* s);
// Bytes read, or one of the codes above; ip and port of the sender are filled on success.
int plat_Udp_RecvFrom(plat_Udp* s, uint8_t* buf, int size, uint32_t* ip, uint16_t* port);
// Bytes sent, or one of the codes above.
int plat_Udp_SendTo(plat_Udp* s, const uint8_t* data, int length, uint32_t ip, uint16_t port);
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
