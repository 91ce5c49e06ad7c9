/*
 * Keeps this node's routing state as linked records drawn from fixed pools: sources own routes,
 * routes own destinations, and sources and destinations hold counted references to send
 * neighbours. A request enters through av_RFP_dbD_Create, which finds or makes the route under a
 * given source and hangs the destination on it. Teardown climbs the same tree: deleting the last
 * destination of a route deletes the route, and a source with no destinations left goes too, so a
 * caller's pointers may be dead after a delete. av_RFP_DB_Create must run first, since the record
 * creators return null without it. Changes to the lists are bracketed by the shared flag
 * av_RFP_dbInvalid, and validity checks compare addresses along the lists.
 */
#include "transport/routing_db.h"

#include <cstring>
#include <new>

#include "platform/host.h"
#include "transport/bytes.h"
#include "transport/datagram.h"
#include "transport/log.h"
#include "transport/port.h"
#include "transport/queue.h"
#include "transport/routing.h"
#include "transport/tick.h"

// Heads of doubly linked lists, newest record first. Routes and destinations have no global list;
// they are reached only through their source.
dbS* av_RFP_dbS_List = nullptr;
dbND* av_RFP_dbND_List = nullptr;
dbNS* av_RFP_dbNS_List = nullptr;

namespace {

av_Pool g_sources;
av_Pool g_routes;
av_Pool g_destinations;
av_Pool g_sendNeighbours;
av_Pool g_receiveNeighbours;
av_Pool g_reqBuffers;
av_Pool g_rcaBuffers;
// True between av_RFP_DB_Create and av_RFP_DB_Dispose; it makes both calls harmless to repeat and
// stops records being taken from pools that are not set up.
bool g_exists = false;

// Records per kind: dbS, dbAC, dbD, dbND, dbNS, REQ buffers (one per route that consolidates), RCA
// buffers (one per route with a pending cancellation).
constexpr int kPoolSizes[7] = {av_RFP_kSourcePool, av_RFP_kSourcePool, av_RFP_kDestinationPool,
                               av_RFP_kSendNeighbourPool, av_RFP_kSourcePool, av_RFP_kSourcePool,
                               av_RFP_kSourcePool};

// 12000 ticks for 120 seconds makes a tick 10 ms, so the two limits below are 160 and 30 seconds.
constexpr int32_t kLocalTimeout = 12000;     // ticks: 120 seconds
constexpr int32_t kRemoteSAATimeout = 16000; // ticks: before the first announcement sets it
constexpr int32_t kNeighbourExpiry = 3000;   // ticks

// Sets the database flag while lists are relinked and puts back what it was.
struct RelinkScope {
    // Scopes nest, as when av_RFP_dbD_Create calls av_RFP_dbAC_Create. The inner one saves 1 and
    // puts back 1, so the flag stays set until the outermost scope ends, on early returns as well.
    uint8_t saved;
    RelinkScope() : saved(av_RFP_dbInvalid) { av_RFP_dbInvalid = 1; }
    ~RelinkScope() { av_RFP_dbInvalid = saved; }
};

// Ticks wrap: sums are taken modulo 2^32.

int LastByte(uint32_t ipNet) { return static_cast<int>(plat_Net_NetToHost32(ipNet) & 255); }
int HostPort(uint16_t portNet) { return plat_Net_NetToHost16(portNet); }

// An empty pool is named in the log: a request refused for want of records reads apart from one
// refused on purpose.
void* AllocOrSay(av_Pool* pool, const char* name) {
    void* mem = av_Pool_Alloc(pool);
    if (!mem) av_Log_Text(1, name);
    return mem;
}

// Value-initialises the record, so fields a creator does not set start from zero or their declared
// default, not from what the block held before. Returns null when the pool is empty.
template <class T>
T* Take(av_Pool* pool, const char* name) {
    void* mem = AllocOrSay(pool, name);
    return mem ? new (mem) T{} : nullptr;
}

template <class T>
void Give(av_Pool* pool, T* record) {
    // Records hold only plain fields; clearing them lets a stale pointer find nothing valid.
    std::memset(static_cast<void*>(record), 0, sizeof(T));
    // Clearing comes before this call because afterwards the block belongs to the pool. Whatever
    // the record holds, such as neighbour references, buffers or queue locks, must be given back
    // before Give, which wipes the pointers to it.
    av_Pool_Free(pool, record);
}

// The record must not be on a list already: its old links are overwritten without being followed.
template <class T>
void LinkHead(T*& head, T* r) {
    r->prev = nullptr;
    r->next = head;
    if (head) head->prev = r;
    head = r;
}

// The head moves only if r really is the head, so a record with null links that is not on the list
// changes nothing. Nulling the links at the end makes a second call equally harmless.
template <class T>
void Unlink(T*& head, T* r) {
    if (r->prev)
        r->prev->next = r->next;
    else if (head == r)
        head = r->next;
    if (r->next) r->next->prev = r->prev;
    r->next = r->prev = nullptr;
}

// Whether r is on the list; a record deleted already is not, and is left alone.
template <class T>
bool Listed(const T* head, const T* r) {
    // Compares addresses only and never reads through r, so it can be asked about a pointer whose
    // record may be gone.
    for (const T* x = head; x; x = x->next)
        if (x == r) return true;
    return false;
}

// Returns both optional buffers to their own pools. The length is zeroed with the pointer so that
// no pending cancellation seems to remain without its buffer.
void FreeRouteBuffers(dbAC* route) {
    if (route->REQPtr) av_Pool_Free(&g_reqBuffers, route->REQPtr);
    if (route->RCAPtr) av_Pool_Free(&g_rcaBuffers, route->RCAPtr);
    route->REQPtr = nullptr;
    route->RCAPtr = nullptr;
    route->rcaLength = 0;
}

// Unlinks a route from its source and frees it, leaving the source to the caller.
void RouteFree(dbS* source, dbAC* route) {
    RelinkScope relink;
    Unlink(source->routes, route);
    // The source must not keep pointing at a route that goes back to the pool. Destination counts
    // are not touched here, so the route should have no destinations left.
    if (source->dbS_active_AC == route) source->dbS_active_AC = nullptr;
    FreeRouteBuffers(route);
    Give(&g_routes, route);
}

void DisposeMedia(dbD* d) {
    for (auto& m : d->media) {
        av_Queue_Dispose(&m.delayed);
        av_Queue_Dispose(&m.waiting);
    }
}

// At close: the locks of every queue still inside a record (their items belong to other pools).
void DisposeQueues(dbD* d) {
    DisposeMedia(d);
    for (auto& q : d->bw.adtDelay) av_Queue_Dispose(&q);
    for (auto& q : d->adt.waitForAck) av_Queue_Dispose(&q);
}

}  // namespace

// ---- Pools ----

void av_RFP_DB_Create() {
    // A second call must not initialise the pools again, as that would drop the live records and
    // empty the lists under them.
    if (g_exists) return;
    av_Pool_Initialize(&g_sources, sizeof(dbS), kPoolSizes[0]);
    av_Pool_Initialize(&g_routes, sizeof(dbAC), kPoolSizes[1]);
    av_Pool_Initialize(&g_destinations, sizeof(dbD), kPoolSizes[2]);
    av_Pool_Initialize(&g_sendNeighbours, sizeof(dbND), kPoolSizes[3]);
    av_Pool_Initialize(&g_receiveNeighbours, sizeof(dbNS), kPoolSizes[4]);
    av_Pool_Initialize(&g_reqBuffers, av_RFP_kStoreSize, kPoolSizes[5]);
    av_Pool_Initialize(&g_rcaBuffers, av_RFP_kRCASize, kPoolSizes[6]);
    av_RFP_dbS_List = nullptr;
    av_RFP_dbND_List = nullptr;
    av_RFP_dbNS_List = nullptr;
    g_exists = true;
}

// Drops everything at once without the delete functions, so no cancellations or last neighbour
// probes are sent. The walk over the lists has to come first because the records live inside the
// pools disposed below.
void av_RFP_DB_Dispose() {
    if (!g_exists) return;
    // Queues inside destinations own their locks; give them back before the block goes.
    for (dbS* s = av_RFP_dbS_List; s; s = s->next)
        for (dbAC* r = s->routes; r; r = r->next) {
            for (auto& st : r->adt.streams) av_Queue_Dispose(&st.kept);
            for (dbD* d = r->first; d; d = d->next) DisposeQueues(d);
        }
    av_Pool_Dispose(&g_sources);
    av_Pool_Dispose(&g_routes);
    av_Pool_Dispose(&g_destinations);
    av_Pool_Dispose(&g_sendNeighbours);
    av_Pool_Dispose(&g_receiveNeighbours);
    av_Pool_Dispose(&g_reqBuffers);
    av_Pool_Dispose(&g_rcaBuffers);
    av_RFP_dbS_List = nullptr;
    av_RFP_dbND_List = nullptr;
    av_RFP_dbNS_List = nullptr;
    g_exists = false;
}

bool av_RFP_DB_Exists() { return g_exists; }

// The kind is an index in the order of kPoolSizes, 0 for dbS up to 6 for RCA buffers; any other
// value gives 0. The array here must keep that order to match av_RFP_DB_PoolSize.
int av_RFP_DB_FreeCount(int kind) {
    const av_Pool* pools[] = {&g_sources,         &g_routes,     &g_destinations, &g_sendNeighbours,
                              &g_receiveNeighbours, &g_reqBuffers, &g_rcaBuffers};
    if (kind < 0 || kind >= 7) return 0;
    return pools[kind]->count;
}

int av_RFP_DB_PoolSize(int kind) { return kind < 0 || kind >= 7 ? 0 : kPoolSizes[kind]; }

// The buffer comes back zeroed, so nothing of an earlier route's request shows through. Null means
// the pool is empty, which has been logged.
uint8_t* av_RFP_REQBuf_Alloc() {
    auto* b = static_cast<uint8_t*>(AllocOrSay(&g_reqBuffers, "!Routing pool empty: REQ buffers"));
    if (b) std::memset(b, 0, av_RFP_kStoreSize);
    return b;
}
void av_RFP_REQBuf_Free(uint8_t* buffer) { av_Pool_Free(&g_reqBuffers, buffer); }

uint8_t* av_RFP_RCABuf_Alloc() {
    auto* b = static_cast<uint8_t*>(AllocOrSay(&g_rcaBuffers, "!Routing pool empty: RCA buffers"));
    if (b) std::memset(b, 0, av_RFP_kRCASize);
    return b;
}
void av_RFP_RCABuf_Free(uint8_t* buffer) { av_Pool_Free(&g_rcaBuffers, buffer); }

// Looks at the first byte as laid out in a packet, the high byte of a network order port, so the
// result does not depend on the host's byte order. 0xFF there covers host ports 65280 to 65535.
bool av_RFP_IsPlaybackPort(uint16_t port) {
    uint8_t bytes[2];
    av_PutNet16(bytes, port);
    return bytes[0] == 0xFF;
}

// ---- Sources ----

void av_RFP_dbS_SetNextHop(dbS* source) {
    if (!source) return;
    // Local and playback sources are reached on this node at the source's own port. Any other
    // source is reached at its own address, but on the routing port and not the port it sends
    // media from.
    if (source->local || av_RFP_IsPlaybackPort(source->port)) {
        source->nextHopIP = av_Net_LocalIP;
        source->nextHopPort = source->port;
    } else {
        source->nextHopIP = source->ip;
        source->nextHopPort = av_RFP_PortNet();
    }
}

// The sender must equal the stored next hop in both address and port. The played flag must also
// agree with the kind of port: a socket packet is refused for a playback source, and a played one
// for an ordinary source.
bool av_RFP_FromUpstream(const dbS* source, uint32_t fromIP, uint16_t fromPort, bool played) {
    if (!source || played != av_RFP_IsPlaybackPort(source->port)) return false;
    return source->nextHopIP == fromIP && source->nextHopPort == fromPort;
}

dbS* av_RFP_dbS_Create(uint32_t ip, uint16_t port) {
    if (!g_exists) return nullptr;
    RelinkScope relink;
    dbS* s = Take<dbS>(&g_sources, "!Routing pool empty: dbS");
    if (!s) return nullptr;
    av_Log_Text2Ints(3, "Creating dbS for S = ", LastByte(ip), HostPort(port));
    s->ip = ip;
    s->port = port;
    // A playback source is not local even when it carries this node's address.
    s->local = (ip == av_Net_LocalIP && !av_RFP_IsPlaybackPort(port)) ? 1 : 0;
    if (s->local) av_Log_Text(3, "Local dbS created");
    s->version = 255;
    av_RFP_dbS_SetNextHop(s);
    // For a local source the neighbour is this node's routing port, although nextHopPort holds the
    // source's own port. The reference taken here is released in av_RFP_dbS_Delete.
    s->dbS_REQ_ND = av_RFP_dbND_Acquire(s->nextHopIP, s->local ? av_RFP_PortNet() : s->nextHopPort);
    if (!s->dbS_REQ_ND) {
        Give(&g_sources, s);
        return nullptr;
    }
    // Linked only once the neighbour is held, so the failure path above can simply give the record
    // back.
    LinkHead(av_RFP_dbS_List, s);
    return s;
}

// Destinations must be deleted beforehand, since the loop frees routes without walking their
// destination lists. It uses RouteFree because av_RFP_dbAC_Delete would call back into this
// function when the destination count is zero.
void av_RFP_dbS_Delete(dbS* source) {
    if (!source || !av_RFP_dbS_IsValid(source)) return;
    RelinkScope relink;
    Unlink(av_RFP_dbS_List, source);
    // Routes left without destinations go with their source rather than stay lost in the pool.
    while (dbAC* r = source->routes) {
        av_ADT_Route_Reset(r);
        RouteFree(source, r);
    }
    av_RFP_dbND_Release(source->dbS_REQ_ND);
    av_Log_Text2Ints(3, "Deleting dbS for S = ", LastByte(source->ip), HostPort(source->port));
    if (source->local) av_Log_Text(3, "Local dbS deleted");
    Give(&g_sources, source);
}

// ---- Routes ----

dbAC* av_RFP_dbAC_Create(dbS* source, uint32_t ac) {
    if (!g_exists || !source) return nullptr;
    RelinkScope relink;
    dbAC* r = Take<dbAC>(&g_routes, "!Routing pool empty: dbAC");
    if (!r) return nullptr;
    av_Log_Text2Ints(3, "creating dbAC for S = ", LastByte(source->ip), HostPort(source->port));
    r->ac = ac;
    r->dbAC_dbS = source;
    // Gives a new route time before its first announcement: 12000 ticks for a local source, 16000
    // for a remote one.
    r->announceTimeout = av_Tick_Add(av_Tick_Now(), source->local ? kLocalTimeout : kRemoteSAATimeout);
    LinkHead(source->routes, r);
    av_ADT_Route_Init(r);
    return r;
}

void av_RFP_dbAC_Delete(dbS* source, dbAC* route) {
    if (!source || !route || !av_RFP_dbAC_IsValid(route) || route->dbAC_dbS != source) return;
    RelinkScope relink;
    av_Log_TextInt(3, "deleting dbAC for S =", LastByte(source->ip));
    av_ADT_Route_Reset(route);
    RouteFree(source, route);
    // The count spans all routes of the source, so any other routes still there are empty and go
    // with it. Callers must not use the source after this call without checking that it still
    // exists.
    if (source->dbS_DCount == 0) av_RFP_dbS_Delete(source);
}

// ---- Destinations ----

dbD* av_RFP_dbD_Create(dbS* source, const uint8_t* req, uint16_t length, uint32_t prevHopIP, uint16_t prevHopPort) {
    if (!g_exists || !source || !req) return nullptr;
    // The fixed part of a request is 32 bytes, and the reads below reach offset 29. Checking first
    // means a short packet takes no record from the pool.
    if (length < 32) {
        av_Log_TextInt(1, "!REQ too short for a destination, bytes ", length);
        return nullptr;
    }
    RelinkScope relink;
    dbD* d = Take<dbD>(&g_destinations, "!Routing pool empty: dbD");
    if (!d) return nullptr;
    const uint32_t ac = av_GetNet32(req + 8);
    dbAC* route = av_RFP_dbAC_Find(source, ac);
    // Remembered so that a failure further down can undo a route made only for this request.
    const bool newRoute = route == nullptr;
    if (!route) route = av_RFP_dbAC_Create(source, ac);
    if (!route) {
        Give(&g_destinations, d);
        return nullptr;
    }
    d->ip = av_GetNet32(req + 16);
    d->port = av_GetNet16(req + 20);
    av_Log_Text4Ints(3, "creating dbD for S D = ", LastByte(source->ip), HostPort(source->port), LastByte(d->ip),
                     HostPort(d->port));
    d->localDest = d->ip == av_Net_LocalIP ? 1 : 0;
    d->localSource = source->local;
    if (d->localDest || source->local) route->ownRequests = 1;
    const uint16_t routingPort = av_RFP_PortNet();
    d->prevHopIP = prevHopIP;
    d->prevHopPort = prevHopPort;
    // Two references are taken, one for the previous hop and one for the destination itself. They
    // may name the same neighbour, which is then counted twice and released twice. For a local
    // destination both use the routing port.
    d->prevHopND = av_RFP_dbND_Acquire(prevHopIP, d->localDest ? routingPort : prevHopPort);
    d->dbD_dbND = d->prevHopND ? av_RFP_dbND_Acquire(d->ip, d->localDest ? routingPort : d->port) : nullptr;
    if (!d->prevHopND || !d->dbD_dbND) {
        av_RFP_dbND_Release(d->prevHopND);
        // A route made here for this destination goes again; the source stays for the caller,
        // which deletes it when it has no destinations.
        if (newRoute || route->dbAC_DCount == 0) {
            av_ADT_Route_Reset(route);
            // RouteFree and not av_RFP_dbAC_Delete, which would also delete a source without
            // destinations while the caller still holds it.
            RouteFree(source, route);
        }
        Give(&g_destinations, d);
        return nullptr;
    }
    d->dbD_dbAC = route;
    d->reqLength = 0;
    const uint8_t period = req[28];
    // A remote destination lives for 800 ticks per unit of its period byte: a period of 5 gives
    // 4000 ticks, or 40 seconds, and a period of 0 gives the current tick. A local one gets the
    // fixed 120 seconds.
    d->requestTimeout = av_Tick_Add(av_Tick_Now(), d->localDest ? kLocalTimeout : 800 * int32_t(period));
    d->wanted = 0;
    av_BW_Dest_Init(d, 0);
    av_ADT_Dest_Init(d);
    // The first REQ always counts as changed.
    d->req[29] = static_cast<uint8_t>(req[29] - 4);

    // Head of the list; in the ring after the current last so the ring follows list order.
    d->next = route->first;
    // With A on the route, adding B and then C gives the list C, B, A and the ring C to B to A and
    // back to C. The last element's ring pointer must always lead to the head, and a lone
    // destination points to itself.
    d->prev = nullptr;
    if (route->first) route->first->prev = d;
    route->first = d;
    if (!route->last) route->last = d;
    d->ring = d->next ? d->next : d;
    if (route->last != d) route->last->ring = d;
    // The newest destination is next in turn.
    route->roundRobin = d;
    route->dbAC_DCount++;
    source->dbS_DCount++;
    return d;
}

// With cancel set, the upstream side is told through a route cancellation; without it the records
// just disappear. Source, route and destination may all be gone on return.
void av_RFP_dbD_Delete(dbS* source, dbD* d, bool cancel) {
    // Both list checks come before any change, so deleting a record that is no longer on its route
    // does nothing.
    if (!d || !d->dbD_dbAC || !av_RFP_dbAC_IsValid(d->dbD_dbAC) || !av_RFP_dbD_IsValid(d->dbD_dbAC, d)) return;
    dbAC* route = d->dbD_dbAC;
    if (source != route->dbAC_dbS) {
        av_Log_Text(1, "!dbD delete with a foreign source");
        source = route->dbAC_dbS;
    }
    RelinkScope relink;
    av_Log_TextInt(3, "deleting dbD for D =", LastByte(d->ip));

    // Out of the ring: the predecessor in the ring is the list predecessor, or the last.
    dbD* ringPrev = d->prev ? d->prev : route->last;
    if (ringPrev && ringPrev != d) ringPrev->ring = d->ring;
    if (route->roundRobin == d) route->roundRobin = (d->ring != d) ? d->ring : nullptr;
    if (d->prev)
        d->prev->next = d->next;
    else
        route->first = d->next;
    if (d->next)
        d->next->prev = d->prev;
    else
        route->last = d->prev;
    d->next = d->prev = d->ring = nullptr;
    if (route->dbAC_DCount) route->dbAC_DCount--;
    if (source->dbS_DCount) source->dbS_DCount--;

    av_ADT_Dest_Free(d);
    av_BW_Dest_Release(d);
    av_RFP_dbND_Release(d->prevHopND);
    av_RFP_dbND_Release(d->dbD_dbND);
    d->prevHopND = d->dbD_dbND = nullptr;

    // A consolidated request is kept only while at least two destinations share the route. Below
    // that its buffer goes back to the pool.
    if (route->dbAC_DCount < 2 && route->REQPtr) {
        av_Log_Text2Ints(3, "removing consol. REQ for S = ", LastByte(source->ip), HostPort(source->port));
        av_Pool_Free(&g_reqBuffers, route->REQPtr);
        route->REQPtr = nullptr;
        // One remote destination of a remote source is left, so this node stops requesting in its
        // own name. With cancel set, its own address and routing port are entered in the route's
        // cancellation.
        if (!source->local && route->first && !route->first->localDest) {
            route->ownRequests = 0;
            if (cancel) {
                av_Log_Text2Ints(3, "Cancel_dbD => RCA S D", LastByte(source->ip), LastByte(av_Net_LocalIP));
                av_RFP_RCA_AddEntry(route, av_Net_LocalIP, av_RFP_PortNet());
            }
        }
    }
    if (route->dbAC_DCount == 0) {
        if (cancel) {
            av_Log_Text2Ints(3, "Writing raw RCA for S = ", LastByte(source->ip), HostPort(source->port));
            // Sent before the route is deleted, since it needs the route's ac and the source's
            // next hop, and both records may be freed below. The 24 bytes charged are the size of
            // a cancellation with one entry.
            av_RFP_RCA_WriteRaw(source->ip, source->port, route->ac, source->nextHopIP, source->nextHopPort);
            av_BW_Charge_Source(source, 24);
        }
        av_RFP_dbAC_Delete(source, route);
    }
    // From here only d may be touched; route and source may already be back in their pools.
    DisposeMedia(d);
    Give(&g_destinations, d);
}

// ---- Neighbours ----

dbND* av_RFP_dbND_Create(uint32_t ip, uint16_t port) {
    if (!g_exists) return nullptr;
    RelinkScope relink;
    dbND* n = Take<dbND>(&g_sendNeighbours, "!Routing pool empty: dbND");
    if (!n) return nullptr;
    n->ip = ip;
    n->port = port;
    n->dbND_dbCount = 0;
    av_BW_Neighbour_Init(&n->bw, ip == av_Net_LocalIP ? av_BW_kOwnRate : av_BW_kDefaultRate);
    LinkHead(av_RFP_dbND_List, n);
    av_Log_Text2Ints(3, "creating dbND for d =", LastByte(ip), HostPort(port));
    av_BW_BWM_Write(n);
    return n;
}

// Does not look at the reference count, so a holder should let go through av_RFP_dbND_Release
// instead, or other holders are left with a dead pointer.
void av_RFP_dbND_Delete(dbND* n) {
    if (!n) return;
    if (!Listed(av_RFP_dbND_List, n)) return;
    RelinkScope relink;
    av_Log_Text2Ints(3, "deleting dbND for d =", LastByte(n->ip), HostPort(n->port));
    Unlink(av_RFP_dbND_List, n);
    av_BW_Bucket_Remove(&n->bw.bucket);
    // The last probe tells the neighbour that this record is gone.
    n->bw.rateK = 0xFFFF;
    // The probe is built from the record, so it must be written before Give clears it.
    av_BW_BWM_Write(n);
    Give(&g_sendNeighbours, n);
}

// Finds or creates the neighbour and adds one reference. Each success needs one
// av_RFP_dbND_Release; null means no record could be had and nothing is owed.
dbND* av_RFP_dbND_Acquire(uint32_t ip, uint16_t port) {
    dbND* n = av_RFP_dbND_Find(ip, port);
    if (!n) n = av_RFP_dbND_Create(ip, port);
    if (n) n->dbND_dbCount++;
    return n;
}

void av_RFP_dbND_Release(dbND* n) {
    if (!n) return;
    if (n->dbND_dbCount > 0) n->dbND_dbCount--;
    if (n->dbND_dbCount == 0) av_RFP_dbND_Delete(n);
}

// Unlike the send neighbours these records carry no reference count; they get an expiry 3000 ticks
// ahead instead.
dbNS* av_RFP_dbNS_Create(uint32_t ip, uint16_t port) {
    if (!g_exists) return nullptr;
    RelinkScope relink;
    dbNS* ns = Take<dbNS>(&g_receiveNeighbours, "!Routing pool empty: dbNS");
    if (!ns) return nullptr;
    ns->ip = ip;
    ns->port = port;
    ns->expiry = av_Tick_Add(av_Tick_Now(), kNeighbourExpiry);
    LinkHead(av_RFP_dbNS_List, ns);
    av_Log_Text2Ints(3, "creating dbNS for S =", LastByte(ip), HostPort(port));
    return ns;
}

void av_RFP_dbNS_Delete(dbNS* ns) {
    if (!ns) return;
    if (!Listed(av_RFP_dbNS_List, ns)) return;
    RelinkScope relink;
    av_Log_Text2Ints(3, "deleting dbNS for S =", LastByte(ns->ip), HostPort(ns->port));
    Unlink(av_RFP_dbNS_List, ns);
    Give(&g_receiveNeighbours, ns);
}

// ---- Finds ----

dbS* av_RFP_dbS_Find(uint32_t ip, uint16_t port) {
    for (dbS* s = av_RFP_dbS_List; s; s = s->next)
        if (s->ip == ip && s->port == port) return s;
    return nullptr;
}

dbAC* av_RFP_dbAC_Find(dbS* source, uint32_t ac) {
    if (!source) return nullptr;
    for (dbAC* r = source->routes; r; r = r->next)
        if (r->ac == ac) return r;
    return nullptr;
}

// Searches every route of the source, because the same destination may sit under any ac value.
dbD* av_RFP_dbD_Find(dbS* source, uint32_t ip, uint16_t port) {
    if (!source) return nullptr;
    for (dbAC* r = source->routes; r; r = r->next)
        for (dbD* d = r->first; d; d = d->next)
            if (d->ip == ip && d->port == port) return d;
    return nullptr;
}

// Counts destinations over all sources and routes whose requests came from this previous hop,
// matching address and port; the destination's own address plays no part.
int av_RFP_dbD_CountFrom(uint32_t ip, uint16_t port) {
    int n = 0;
    for (dbS* s = av_RFP_dbS_List; s; s = s->next)
        for (dbAC* r = s->routes; r; r = r->next)
            for (dbD* d = r->first; d; d = d->next)
                if (d->prevHopIP == ip && d->prevHopPort == port) n++;
    return n;
}

dbND* av_RFP_dbND_Find(uint32_t ip, uint16_t port) {
    for (dbND* n = av_RFP_dbND_List; n; n = n->next)
        if (n->ip == ip && n->port == port) return n;
    return nullptr;
}

dbNS* av_RFP_dbNS_Find(uint32_t ip, uint16_t port) {
    for (dbNS* n = av_RFP_dbNS_List; n; n = n->next)
        if (n->ip == ip && n->port == port) return n;
    return nullptr;
}

bool av_RFP_dbS_IsValid(const dbS* source) {
    if (!source) return false;
    for (dbS* s = av_RFP_dbS_List; s; s = s->next)
        if (s == source) return true;
    return false;
}

// Walks from the sources down and never reads through the pointer, so a route that has been freed
// can be asked about.
bool av_RFP_dbAC_IsValid(const dbAC* route) {
    if (!route) return false;
    for (dbS* s = av_RFP_dbS_List; s; s = s->next)
        for (dbAC* r = s->routes; r; r = r->next)
            if (r == route) return true;
    return false;
}

// The route is read here, so it must be known to be valid first, as av_RFP_dbD_Delete does with
// av_RFP_dbAC_IsValid.
bool av_RFP_dbD_IsValid(const dbAC* route, const dbD* destination) {
    if (!route || !destination) return false;
    for (dbD* d = route->first; d; d = d->next)
        if (d == destination) return true;
    return false;
}

// ---- Logarithmic code: high 4 bits mantissa, low 4 bits exponent ----

uint32_t av_RFP_LogCode_Decode(uint8_t code) {
    const uint32_t m = code >> 4;
    const uint32_t e = code & 15;
    return ((m + 17) << e) - 17;
}

uint8_t av_RFP_LogCode_Encode(uint32_t value) {
    // 0xFFFEF is 1048559, the largest value a code can hold. Stopping here also keeps the exponent
    // within its 4 bits.
    if (value >= 0xFFFEFu) return 255;
    if (value == 0) return 0;
    // The exponent is the bit length of (value + 16) / 33. For 100 that is 116 / 33 = 3, two bits,
    // so e is 2; for values up to 16 it is 0.
    uint32_t scaled = (value + 16) / 33;
    uint32_t e = 0;
    while (scaled) {
        e++;
        scaled >>= 1;
    }
    uint32_t v = value;
    // Divides by 2^e, rounding to nearest. For 100: 116 >> 1 is 58, plus 1 and halved is 29, less
    // 17 is 12, giving code 194, which decodes to 99. The choice of e keeps the result from going
    // below zero.
    if (e != 0) v = ((((value + 16) >> (e - 1)) + 1) >> 1) - 17;
    // Rounding can reach 16, one more than the mantissa holds: a value of 16 gets e 0 and v 16, is
    // capped to 15 and decodes as 15.
    return static_cast<uint8_t>(e + 16 * (v < 15 ? v : 15));
}
