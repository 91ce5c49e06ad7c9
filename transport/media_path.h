// The media packet path: groups, packing, sending, relaying and local delivery.
#pragma once
#include <cstdint>

#include "transport/queue.h"

struct av_Net_Datagram;
struct av_Net_Delivery;
struct av_Net_SendBuffer;
struct dbD;

// Receiving and delayed-send state of one stream of a destination.
struct av_RFP_MediaStream {
    av_Queue delayed;         // delayed media entries
    av_Queue waiting;         // local deliveries waiting for the rest of their group
    uint8_t group = 255;      // current group, 255 = none
    uint8_t nextPart = 0;
    uint8_t complete = 0;
    uint32_t groupBytes = 0;
};

constexpr int av_RFP_kMediaStreams = 8;
constexpr int av_RFP_kMaxPackets = 5;         // packets read from one datagram
constexpr uint16_t av_RFP_kMediaHeader = 16;  // bytes
constexpr uint16_t av_RFP_kMaxGroupWords = 4096;
constexpr int av_RFP_kMaxParts = 16;

// Byte 12 of the media header.
constexpr uint8_t av_RFP_kDependent = 0x10;

// One packet of a datagram as the parser found it.
struct av_RFP_PacketInfo {
    uint8_t* packet = nullptr;
    uint16_t length = 0;    // bytes (length field times 4)
    uint32_t mask = 0;      // capability bits, host order
    uint8_t priority = 0;   // 0..3
    uint8_t delayClass = 0; // 0: send now or drop; 1..3: may wait
    uint8_t stream = 0;     // 0..7
    uint8_t run = 0;        // grows where priority, delay class or stream change
};

// Parses at most five media packets of 'length' bytes into list, which has room for six: after the
// last packet comes a terminating entry that nobody wants. A packet that is not a class-1 packet
// of at least 16 bytes, or whose length runs past the bytes, ends the list. Answers the count.
int av_RFP_Data_Parse(uint8_t* data, uint32_t length, av_RFP_PacketInfo* list);

// The per-stream group queues of the local source, made when the port opens.
void av_RFP_GroupQueues_Create();
void av_RFP_GroupQueues_Dispose();

// A send buffer with a media header for the source port (network order) pre-filled; answers the
// header (the payload follows 16 bytes later), or none when the send pool is empty.
uint8_t* av_RFP_Data_Allocate(uint16_t sourcePort);
// Adds the packet (its header from av_RFP_Data_Allocate, length in bytes with header) to its
// stream's open group. Answers 0, or -1 when the packet was discarded.
int av_RFP_Data_Write(uint16_t sourcePort, uint8_t* header, uint16_t length, uint8_t stream, bool lastOfGroup,
                      bool dependent, bool sendNow);
// Gives back the packet (or none) and everything waiting in the stream's group queue.
void av_RFP_Data_AbortGroup(uint8_t* header, uint8_t stream);
// Sends one datagram of the local source to every destination of its active route.
void av_RFP_Data_SendLocal(uint16_t sourcePort, av_Net_SendBuffer* buffer);
void av_RFP_Data_SendDest(dbD* destination, av_Net_SendBuffer* buffer, const av_RFP_PacketInfo* list, int count);

// Class-1 handler: owns the datagram (forwards, delivers or releases it).
void av_RFP_Data_Receive(av_Net_Datagram* datagram);
void av_RFP_Data_Forward(dbD* destination, av_Net_Datagram* datagram, const av_RFP_PacketInfo* list, int count);
void av_RFP_Data_DeliverLocal(dbD* destination, av_Net_Datagram* datagram, const av_RFP_PacketInfo* list, int count);
// The stream's receiving state when the packet may go on, none when it is to be dropped.
av_RFP_MediaStream* av_RFP_Group_Check(dbD* destination, uint8_t* packet, uint16_t length, av_Net_Datagram* datagram);
void av_RFP_LocalFwd_Queue(av_Net_Datagram* datagram, uint8_t* packet, uint16_t length, av_RFP_MediaStream* stream,
                           uint32_t groupLength);

// Sending state of a stream of the local source (diagnostics and tests).
struct av_RFP_SendStream {
    uint8_t nextGroup = 0;
    uint16_t words = 0;                     // of the open group
    av_Net_SendBuffer* previousLast = nullptr;  // last packet of the previous group, still queued
    uint8_t aborted = 0;
    av_Queue queue;                         // send buffers of the open group(s)
};
const av_RFP_SendStream* av_RFP_SendStream_Get(uint8_t stream);

// What the media path did since the port opened (diagnostics and tests).
struct av_RFP_MediaStats {
    uint32_t datagramsSent = 0;     // local datagrams handed to the destinations
    uint32_t received = 0;          // datagrams taken by the handler
    uint32_t forwarded = 0;         // regions forwarded to remote destinations
    uint32_t delivered = 0;         // packets handed to the session layer
    uint32_t delayed = 0;           // runs put off for tokens
    uint32_t droppedRefused = 0;    // runs refused and not delayed
    uint32_t droppedGroup = 0;      // packets dropped by the group check
    uint32_t rejected = 0;          // datagrams refused: bad packets, unknown source, wrong hop
};
const av_RFP_MediaStats* av_RFP_MediaStats_Get();
// Sees every delivery just before the session layer gets it (the headless peer prints them).
void av_RFP_Data_SetDeliveryTap(void (*tap)(const av_Net_Delivery* delivery));
