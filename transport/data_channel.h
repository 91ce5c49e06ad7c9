// The acknowledged data channel (ADT): sending and receiving sides.
//
// Messages of up to 1384 bytes on streams 0 to 15 of a source, numbered with unsigned 16-bit
// sequence numbers compared by signed difference, kept until every destination acknowledged them
// (acknowledgement words in announcements and requests) and resent when missing (retry after the
// resend interval, negative acknowledgements for gaps). Addresses and ports are network order.
#pragma once
#include <cstdint>

#include "transport/queue.h"

struct av_Net_Datagram;
struct av_Net_SendBuffer;
struct av_BW_DelayADT;
struct cP;
struct dbAC;
struct dbD;

// A kept packet of a stream (a buffer of the resend pool).
struct av_ADT_Buffer {
    void* link = nullptr;
    uint16_t seq = 0;
    uint16_t length = 0;  // packet bytes; 0 while a placeholder for a packet not yet received
    uint16_t refs = 0;    // wait-for-ack and delivery entries pointing here
    uint8_t deliver = 0;  // still to be delivered locally
    cP* owner = nullptr;
    struct av_ADT_WaitEntry* delivery = nullptr;  // the delivery entry while the application holds it
    uint8_t packet[1404] = {};            // 16-byte header and payload
};

// A packet sent to a destination and not yet acknowledged.
struct av_ADT_WaitEntry {
    void* link = nullptr;
    av_ADT_Buffer* buffer = nullptr;
    int32_t sendTime = 0;              // tick; 0: not sent yet
    av_BW_DelayADT* delayed = nullptr;  // while the packet waits for tokens
};

// One stream of a route.
struct av_ADT_Stream_Record {
    av_Queue kept;              // kept buffers in sequence order
    uint16_t firstAvailable = 0;
    uint16_t lastWritten = 0;
    uint16_t next = 0;          // source: next to write; receiver: next needed
    uint16_t windowEnd = 0;
    uint16_t oldestKept = 0;
    uint8_t deliveryStarted = 0;
    uint8_t ackDue = 0;      // receiver: a repeated packet says upstream missed the last words
    uint16_t ackedNext = 0;  // receiver: the words the last request upstream carried
    uint16_t ackedEnd = 0;
};

// The ADT state of a route record.
struct av_ADT_RouteState {
    uint8_t session = 0;
    uint8_t mode = 0;
    uint8_t streamCount = 0;
    uint32_t streamMask = 0;
    uint32_t wantedMask = 0;  // streams some destination wants
    uint32_t saaMask = 0;     // streams the source offers
    av_ADT_Stream_Record streams[16];
};

// An acknowledgement word of a destination, host order.
struct av_ADT_Ack {
    uint16_t next = 0;       // next needed (or next to deliver)
    uint16_t windowEnd = 0;
};

// The ADT state of a destination record.
struct av_ADT_DestState {
    uint8_t mode = 0;
    uint8_t streamCount = 0;
    uint32_t streamMask = 0;
    uint32_t wanted = 0;      // the REQ's wanted bits within the mask
    uint32_t active = 0;      // wanted and offered
    int32_t lastAck = 0;      // tick
    int32_t resendInterval = 200;
    av_ADT_Ack acks[16];
    av_Queue waitForAck[16];  // packets sent and not yet acknowledged, per stream
};

void av_ADT_Pools_Create();
void av_ADT_Pools_Destroy();
void av_ADT_Route_Init(dbAC* route);
void av_ADT_Route_Reset(dbAC* route);
void av_ADT_Dest_Init(dbD* destination);
void av_ADT_Dest_Free(dbD* destination);
// Class-2 handler: owns and releases the datagram.
void av_ADT_Packet_Receive(av_Net_Datagram* datagram);
// Class 9 from the deferred queue; 'length' bounds the packet; from IP and port network order.
void av_ADT_NAK_Receive(const uint8_t* nak, uint16_t length, uint32_t fromIP, uint16_t fromPort);
// Acknowledgement words of announcements and requests ('length' bounds each packet).
void av_ADT_SAA_Source(dbAC* route, uint8_t* saa, uint16_t length);
void av_ADT_SAA_Remote(dbAC* route, const uint8_t* saa, uint16_t length);
void av_ADT_REQ_FillLocal(dbD* destination, uint8_t* req, uint16_t length);
void av_ADT_REQ_FillAcks(dbAC* route, uint8_t* req, uint16_t length);
void av_ADT_REQ_Acks(dbD* destination, const uint8_t* req, uint16_t length);
void av_ADT_Dest_Refresh(dbD* destination);
void av_ADT_Dest_Update(dbAC* route, dbD* destination);

// ---- Sizes and answers ----
constexpr uint16_t av_ADT_kMaxPayload = 1384;  // bytes of message data in one packet
constexpr uint16_t av_ADT_kHeader = 16;
constexpr uint16_t av_ADT_kWindow = 20;         // unreleased packets per stream at the source
constexpr uint16_t av_ADT_kAheadLimit = 16;     // how far past the newest kept a packet may arrive
constexpr uint32_t av_ADT_kBuffers = 80;
constexpr uint32_t av_ADT_kEntries = 80;
constexpr uint32_t av_ADT_kSourceShare = av_ADT_kBuffers / 4;  // buffers beyond gaps one source may hold
constexpr int32_t av_ADT_kResendTicks = 200;
constexpr uint8_t av_ADT_kErrorMark = 4;        // byte 13 of an error packet

enum : uint16_t {
    av_ADT_kOK = 0,
    av_ADT_kNoRoute = 1,         // no source record or no active route for the port
    av_ADT_kWindowFull = 0xFFFC,
    av_ADT_kNoBuffer = 0xFFFD,
    av_ADT_kBadStream = 0xFFFE,
    av_ADT_kTooLong = 0xFFFF,
};

// Signed 16-bit comparison of sequence numbers: a comes before b.
inline bool av_ADT_Before(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)) < 0; }
// Stream bit of a stream (capability bit 31 - stream).
inline uint32_t av_ADT_StreamBit(unsigned stream) { return stream < 16 ? 0x80000000u >> stream : 0; }
// Streams of an ADT mode (low 2 bits): 0, 4, 8 or 16.
uint8_t av_ADT_StreamCount(uint8_t mode);
uint32_t av_ADT_StreamMask(uint8_t mode);

// ---- Sending side ----
// Writes one message (data 1 then data 2) on a stream of the local source with this port.
// 'sequence' in: the oldest message the application still offers; out: the number written.
// Both lengths 0: only moves the first available number forward. Answers the codes above.
uint16_t av_ADT_Packet_Write(uint16_t sourcePort, const uint8_t* data1, uint16_t length1, const uint8_t* data2,
                             uint16_t length2, uint16_t* sequence, uint8_t stream, uint8_t flags);
// Whether a message may be written now (0) or the code a write would answer.
uint16_t av_ADT_Stream_Backlog(uint16_t sourcePort, uint8_t stream);
// The oldest number on a stream of the local source that a remote destination receiving it has
// not acknowledged yet (the next number to write when none): what the writer may still let go of
// without losing a message for anyone.
uint16_t av_ADT_Stream_Unacked(uint16_t sourcePort, uint8_t stream);
// Whether a message written on the stream now reaches someone: a local destination (the recorder
// takes every message) or a remote one that receives the stream. A message written while nobody
// does is let go with the next write, before anyone could ask for it.
bool av_ADT_Stream_Listened(uint16_t sourcePort, uint8_t stream);
void av_ADT_SAA_ClearAcks(uint8_t* saa, uint16_t length);
void av_ADT_Packet_Send(dbD* destination, av_ADT_Buffer* buffer, uint16_t windowEnd, uint8_t stream);
void av_ADT_Retry(dbD* destination);
void av_ADT_Error_Write(dbD* destination, uint16_t sequence, uint8_t stream);
void av_ADT_Streams_Update(dbAC* route, dbD* destination, uint32_t saaMask, uint32_t wantedMask);
void av_ADT_Remote_Start(dbAC* route, dbD* destination, uint8_t stream);
void av_ADT_Remote_Stop(dbD* destination, uint8_t stream);
void av_ADT_Local_Start(dbAC* route, dbD* destination, uint8_t stream);
void av_ADT_Local_Stop(dbAC* route, uint8_t stream);
void av_ADT_Pending_Release();
// Sends a kept packet from a send buffer that points into it (no copy) to ip:port on the routing
// port. The kept buffer holds a reference until the socket is done with the send, so that a send
// waiting in the socket's queue never reads a buffer that went back to the pool.
void av_ADT_Buffer_Send(av_ADT_Buffer* kept, av_Net_SendBuffer* buffer, uint32_t ip, uint16_t port);

// ---- Receiving side ----
av_ADT_Buffer* av_ADT_Packet_Reorder(dbAC* route, av_Net_Datagram* datagram);
void av_ADT_NAK_Write(uint32_t sourceIP, uint16_t sourcePort, uint32_t ac, uint8_t stream, uint8_t count,
                      uint16_t firstMissing, uint32_t toIP, uint16_t toPort);
void av_ADT_Receipt_Start(dbAC* route, uint8_t stream);
void av_ADT_Reception_Stop(dbAC* route, uint8_t stream);
void av_ADT_REQ_ClearAcks(uint8_t* req, uint16_t length);
void av_ADT_Local_Deliver(dbAC* route, dbD* destination, uint8_t stream);
// Whether a route of a remote source has taken packets (or let delivered ones go) since its last
// request upstream carried its acknowledgement words, so that they are worth sending now.
bool av_ADT_AcksMoved(dbAC* route);
// Resends, to the remote destinations of a route, what they have not acknowledged within the
// resend interval, as if their acknowledgement words had just arrived unchanged: a packet lost at
// the end of a burst is otherwise sent again only once the next periodic request comes.
void av_ADT_Resend_Overdue(dbAC* route);

// ---- Application interface ----
// The next message delivered in order, or none: its ADT packet (16-byte header and payload; byte
// 13 above 3 marks an error packet), its owner and its length in bytes. Valid until released.
const uint8_t* av_ADT_Local_Get(cP** owner, uint16_t* length = nullptr);
void av_ADT_Local_Release(const uint8_t* packet);
// Drops every delivered message of the participant not yet taken.
void av_ADT_Local_Purge(cP* owner);

// ---- Diagnostics and tests ----
uint32_t av_ADT_FreeBuffers();
uint32_t av_ADT_FreeEntries();
uint32_t av_ADT_LocalWaiting();
uint32_t av_ADT_PendingCount();
