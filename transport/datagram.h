// The UDP datagram layer: sockets, send buffers and descriptors, received datagrams with their
// forward and local-delivery counts, send queues that absorb a full socket buffer, and the local address.
#pragma once
#include <cstddef>
#include <cstdint>

#include "transport/queue.h"

struct cP;    // participant record
struct dbNS;  // neighbour-receive record
struct plat_Udp;
struct av_Net_SocketRecord;

constexpr int av_Net_kDataArea = 1400;  // largest datagram the transport sends or accepts

struct av_Net_Datagram {
    void* link = nullptr;
    uint16_t forwardCount = 0;
    av_Net_SocketRecord* owner = nullptr;
    uint8_t* data = nullptr;
    int32_t length = 0;
    uint32_t srcIP = 0;    // network order
    uint16_t srcPort = 0;  // network order
    uint8_t deliveryCount = 0;
    bool deferred = false;  // waiting on the deferred-release queue
    // Handed in by the recording player, not read from a socket: only such datagrams speak for a
    // recording played back on this node.
    bool played = false;
    int32_t arrivalTick = 0;
    dbNS* neighbour = nullptr;
    cP* participant = nullptr;
    uint8_t area[av_Net_kDataArea];
};

struct av_Net_SendNode {
    void* link = nullptr;
    uint32_t ip = 0;
    uint16_t port = 0;
    uint16_t length = 0;
    const uint8_t* data = nullptr;
    void (*done)(av_Net_SendNode*) = nullptr;
    av_Net_SocketRecord* record = nullptr;
};

struct av_Net_SendBuffer {
    void* link = nullptr;
    av_Net_SendNode node;
    uint16_t sharedRefs = 0;
    uint16_t length = 0;
    uint8_t* data = nullptr;
    uint16_t cleared = 0;
    alignas(8) uint8_t area[av_Net_kDataArea];
};

struct av_Net_Descriptor {
    void* link = nullptr;
    av_Net_SendNode node;
    uint16_t length = 0;
    const uint8_t* data = nullptr;
    void* source = nullptr;  // the send buffer or datagram whose bytes it sends
};

struct av_Net_Delivery {
    void* link = nullptr;
    av_Net_Datagram* datagram = nullptr;
    uint8_t* packet = nullptr;
    uint16_t length = 0;
    cP* participant = nullptr;
    int32_t arrivalTick = 0;
    uint8_t completesGroup = 0;
    uint8_t held = 0;  // taken from the pool and not yet released: a second release is refused
};

class CAsyncUDP;
struct av_Net_ReadRound;

struct av_Net_SocketRecord {
    CAsyncUDP* socket = nullptr;
    av_Queue sendQueue;
    av_Queue freeReceive;
    uint16_t port = 0;  // network order
    uint8_t closed = 1;
    uint8_t starved = 0;
    void (*receive)(av_Net_Datagram*) = nullptr;
    uint16_t maxDatagram = av_Net_kDataArea;
    av_Net_ReadRound* reading = nullptr;  // datagrams read and not yet handed on (a close takes them back)
    uint16_t readAsk = 0;                 // records offered to the next read (follows what arrives)
};

// The asynchronous socket of one socket record.
class CAsyncUDP {
public:
    explicit CAsyncUDP(av_Net_SocketRecord* record) : owner_(record) {}
    ~CAsyncUDP();
    bool Create(av_Net_SocketRecord* record);
    void OnReceive(int errorCode);
    void OnSend();
    plat_Udp* Handle() const { return udp_; }

private:
    av_Net_SocketRecord* owner_;
    plat_Udp* udp_ = nullptr;
};

extern uint32_t av_Net_LocalIP;
// Send buffers: a locked free list of 200. Takers that send nothing put the buffer back here.
extern av_Queue av_Net_SendPool;
extern av_Queue av_Net_DeliveryPool;

void av_Net_Init();
void av_Net_Shutdown();

int av_Net_Socket_Open(av_Net_SocketRecord* record);
int av_Net_Socket_Close(av_Net_SocketRecord* record);
void av_Net_Socket_CheckBuffers(av_Net_SocketRecord* record);
void av_Net_Socket_DrainSend(av_Net_SocketRecord* record);

av_Net_SendBuffer* av_Net_SendBuffer_FromData(uint8_t* data);
int av_Net_Udp_Send(av_Net_SendBuffer* buffer, av_Net_SocketRecord* record, uint32_t ip, uint16_t port);
int av_Net_Udp_SendShared(av_Net_SendBuffer* buffer, const uint8_t* data, uint16_t length, av_Net_SocketRecord* record,
                          uint32_t ip, uint16_t port);
void av_Net_Udp_FlushShared();
void av_Net_Udp_SharedDone(av_Net_SendNode* node);
void av_Net_Descriptor_Release(av_Net_Descriptor* descriptor);
// A shared-send descriptor that holds a reference to these bytes of the buffer without sending
// them (the recorder keeps them until they are in its file); none when the pool is empty.
// av_Net_Descriptor_Release lets it go.
av_Net_Descriptor* av_Net_Descriptor_Hold(av_Net_SendBuffer* buffer, const uint8_t* data, uint16_t length);
int av_Net_Udp_Forward(av_Net_Datagram* datagram, const uint8_t* data, uint16_t length, av_Net_SocketRecord* record,
                       uint32_t ip, uint16_t port);
void av_Net_Udp_FlushForward();
// While one of these is open on the loop thread, sends wait in their socket's send queue and
// leave together (one system call for many) when the outermost closes; a queue that reaches a
// call's worth, or pools running low, are sent at once. Opened around each read notification,
// each flush of pending sends, and each tick and housekeeping run, so nothing queued waits for
// the loop's next event.
struct av_Net_SendBatch {
    av_Net_SendBatch();
    ~av_Net_SendBatch();
    av_Net_SendBatch(const av_Net_SendBatch&) = delete;
    av_Net_SendBatch& operator=(const av_Net_SendBatch&) = delete;
};
// Sends now whatever waits for the open batch to close.
void av_Net_SendBatch_Flush();
void av_Net_Udp_ForwardDone(av_Net_SendNode* node);
void av_Net_Node_Send(av_Net_SendNode* node);

void av_Net_Datagram_Release(av_Net_Datagram* datagram);
av_Net_Delivery* av_Net_Delivery_Take();
void av_Net_Delivery_Release(av_Net_Delivery* delivery);
void av_Net_Deferred_Release();

uint32_t av_Net_LookupLocalIP();
uint32_t av_Net_ResolveHost(const char* text);

// Makes a socket record's free receive queue of count datagram records owned by it (the owner's pool).
bool av_Net_Socket_FillReceive(av_Net_SocketRecord* record, uint32_t count);
