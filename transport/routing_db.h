// The routing database: sources, their routes, the destinations of each route and the neighbours
// this node sends to and receives from. Fixed pools, made when the routing port opens, sized for a
// full conference. Addresses, ports and AC identifiers are kept as carried in packets (network order).
#pragma once
#include <cstdint>

#include "transport/bandwidth.h"
#include "transport/buckets.h"
#include "transport/data_channel.h"
#include "transport/media_path.h"

struct cP;
struct dbS;
struct dbAC;
struct dbD;
struct dbND;
struct dbNS;

// A full conference: each of its members (the member limit of connection control) sends this
// node a source and asks for this node's own; besides them, a recording played back here. Each
// member then needs a source, a route, a receive neighbour and a send neighbour here, this node's
// request for its source, and its own share of destinations.
constexpr int av_RFP_kMembers = 20;
// Destinations one neighbour may hold here on its requests: its subscription to this node's stream
// and one source it relays for the members it serves. A neighbour asking for more is refused, so
// that no member takes the room of another.
constexpr int av_RFP_kNeighbourShare = 2;
constexpr int av_RFP_kSourcePool = av_RFP_kMembers + 2;  // members, own, playback
// This node's own requests (one per member, a playback, a recording) and every member's share.
constexpr int av_RFP_kDestinationPool = av_RFP_kMembers + 2 + av_RFP_kMembers * av_RFP_kNeighbourShare;
// A member's requests may name another port than its routing port: two per member.
constexpr int av_RFP_kSendNeighbourPool = 2 * av_RFP_kMembers + 2;
// The largest pool: bounds every walk over a list of records and every table of them.
constexpr int av_RFP_kPoolSize = av_RFP_kDestinationPool;
constexpr uint16_t av_RFP_kStoreSize = 1400;  // stored SAA / REQ, consolidated REQ
constexpr uint16_t av_RFP_kRCASize = 56;       // RCA header and up to five entries

// Source record: one per sending node's IP and stream port.
struct dbS {
    void* link = nullptr;  // the pool's while free
    uint32_t ip = 0;
    uint16_t port = 0;
    uint8_t local = 0;          // this node's own source
    uint8_t version = 255;      // high 4 bits of the stored announcement's mode byte; 255: none
    dbS* next = nullptr;
    dbS* prev = nullptr;
    dbAC* dbS_active_AC = nullptr;
    dbAC* routes = nullptr;     // first route of this source
    uint32_t nextHopIP = 0;
    uint16_t nextHopPort = 0;
    uint16_t dbS_DCount = 0;    // destinations over all routes
    dbND* dbS_REQ_ND = nullptr; // neighbour-send record of the next hop (referenced)
    cP* owner = nullptr;        // given with the last local request
    int32_t nextAnnounce = 0;   // tick
    uint8_t announcement[av_RFP_kStoreSize] = {};  // first word 0: none stored
};

// Route record: one per source and AC identifier.
struct dbAC {
    void* link = nullptr;
    uint32_t ac = 0;
    dbAC* next = nullptr;
    dbAC* prev = nullptr;
    dbS* dbAC_dbS = nullptr;
    dbD* first = nullptr;       // destinations
    dbD* last = nullptr;
    dbD* roundRobin = nullptr;  // advanced by the senders
    uint16_t dbAC_DCount = 0;
    uint8_t direct = 0;         // upstream addresses its announcements to this node
    uint8_t ownRequests = 0;    // this node issues the route's requests itself
    uint16_t rcaLength = 0;
    uint8_t* RCAPtr = nullptr;  // pending route cancellation (RCA pool buffer)
    uint8_t* REQPtr = nullptr;  // consolidated request (REQ pool buffer)
    int32_t nextRequest = 0;    // tick
    int32_t announceTimeout = 0;  // tick
    av_ADT_RouteState adt;
    uint32_t delayBudget[3] = {};
    // The mode byte last sent upstream under this node's own requester address, and whether it
    // came from the consolidated request (1) or a local destination's own (2); 0: none yet.
    uint8_t ownModeSent = 0;
    uint8_t ownKindSent = 0;
};

// Destination record: one per route and requester address.
struct dbD {
    void* link = nullptr;
    uint32_t ip = 0;
    uint16_t port = 0;
    uint8_t localDest = 0;
    uint8_t localSource = 0;
    dbD* next = nullptr;
    dbD* prev = nullptr;
    dbD* ring = nullptr;        // next in the ring over the route's destinations
    dbND* prevHopND = nullptr;  // neighbour the REQ came from (referenced)
    dbND* dbD_dbND = nullptr;   // neighbour of the destination's own address (referenced)
    dbAC* dbD_dbAC = nullptr;
    uint32_t prevHopIP = 0;
    uint16_t prevHopPort = 0;
    uint16_t reqLength = 0;     // bytes of the stored REQ
    int32_t requestTimeout = 0; // tick
    uint32_t wanted = 0;        // the REQ's capability bits, host order
    av_BW_DestState bw;
    av_RFP_MediaStream media[8];
    av_ADT_DestState adt;
    uint8_t req[av_RFP_kStoreSize] = {};  // stored REQ
};

// Neighbour-send record: one per address and port this node sends to.
struct dbND {
    void* link = nullptr;
    uint32_t ip = 0;
    uint16_t port = 0;
    uint16_t dbND_dbCount = 0;
    dbND* next = nullptr;
    dbND* prev = nullptr;
    av_BW_Neighbour bw;  // bytes sent, estimation state and the token bucket
};

// Neighbour-receive record: one per address and port this node receives from.
struct dbNS {
    void* link = nullptr;
    uint32_t ip = 0;
    uint16_t port = 0;
    uint16_t zero = 0;
    dbNS* next = nullptr;
    dbNS* prev = nullptr;
    int32_t expiry = 0;       // tick
    int32_t lastReceive = 0;  // tick
    av_BW_Meter meter;        // bytes received and the rate snapshot
};

// Heads of the global lists (newest first).
extern dbS* av_RFP_dbS_List;
extern dbND* av_RFP_dbND_List;
extern dbNS* av_RFP_dbNS_List;

// Pools: made when the port opens, disposed when it closes.
void av_RFP_DB_Create();
void av_RFP_DB_Dispose();
bool av_RFP_DB_Exists();
// Free records per kind, for diagnostics: 0 dbS, 1 dbAC, 2 dbD, 3 dbND, 4 dbNS, 5 REQ buffers, 6 RCA buffers.
int av_RFP_DB_FreeCount(int kind);
// Records per kind when all are free (kinds as above).
int av_RFP_DB_PoolSize(int kind);

// Buffers for the routing protocol.
uint8_t* av_RFP_REQBuf_Alloc();
void av_RFP_REQBuf_Free(uint8_t* buffer);
uint8_t* av_RFP_RCABuf_Alloc();
void av_RFP_RCABuf_Free(uint8_t* buffer);

// A source port whose first byte is 0xFF is a session played back from a recording on this node.
bool av_RFP_IsPlaybackPort(uint16_t port);

dbS* av_RFP_dbS_Create(uint32_t ip, uint16_t port);
void av_RFP_dbS_Delete(dbS* source);
void av_RFP_dbS_SetNextHop(dbS* source);
// Whether a packet about the source came from where its stream flows: its next hop, and for a
// recording played back on this node the player alone ('played'): any program on this machine may
// send from the playback port, so that address proves nothing.
bool av_RFP_FromUpstream(const dbS* source, uint32_t fromIP, uint16_t fromPort, bool played);
dbAC* av_RFP_dbAC_Create(dbS* source, uint32_t ac);
void av_RFP_dbAC_Delete(dbS* source, dbAC* route);
// 'req' is the REQ that names the destination; reads are bounded by 'length'.
dbD* av_RFP_dbD_Create(dbS* source, const uint8_t* req, uint16_t length, uint32_t prevHopIP, uint16_t prevHopPort);
void av_RFP_dbD_Delete(dbS* source, dbD* destination, bool cancel);
dbND* av_RFP_dbND_Create(uint32_t ip, uint16_t port);
void av_RFP_dbND_Delete(dbND* neighbour);
// Takes and lets go of a reference; the last reference deletes the record.
dbND* av_RFP_dbND_Acquire(uint32_t ip, uint16_t port);
void av_RFP_dbND_Release(dbND* neighbour);
dbNS* av_RFP_dbNS_Create(uint32_t ip, uint16_t port);
void av_RFP_dbNS_Delete(dbNS* record);

dbS* av_RFP_dbS_Find(uint32_t ip, uint16_t port);
dbAC* av_RFP_dbAC_Find(dbS* source, uint32_t ac);
dbD* av_RFP_dbD_Find(dbS* source, uint32_t ip, uint16_t port);
// Destinations, over all sources, whose previous hop is ip:port.
int av_RFP_dbD_CountFrom(uint32_t ip, uint16_t port);
dbND* av_RFP_dbND_Find(uint32_t ip, uint16_t port);
dbNS* av_RFP_dbNS_Find(uint32_t ip, uint16_t port);

// Validity after deletions that may have removed the record.
bool av_RFP_dbS_IsValid(const dbS* source);
bool av_RFP_dbAC_IsValid(const dbAC* route);
bool av_RFP_dbD_IsValid(const dbAC* route, const dbD* destination);

// The 8-bit logarithmic code of the announcement's delay fields.
uint32_t av_RFP_LogCode_Decode(uint8_t code);
uint8_t av_RFP_LogCode_Encode(uint32_t value);
