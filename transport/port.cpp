/*
 * Takes datagrams from one UDP socket, checks the common header and passes each by class either
 * straight to the media, data, bandwidth or control code or onto a deferred queue. The timer tick
 * empties that queue and then scans the routing records for timeouts, but stands back while
 * av_RFP_Busy is set. The local entry points set that flag and feed application-built packets into
 * the same handlers as network packets. Messages for this node are copied into a fixed pool of
 * records, which the application takes and must free. Pools, queues and routing records exist only
 * between a successful open and the close, which g_open marks.
 */
#include "transport/port.h"

#include <cstddef>
#include <cstring>

#include "platform/host.h"
#include "transport/bandwidth.h"
#include "transport/buckets.h"
#include "transport/bytes.h"
#include "transport/data_channel.h"
#include "transport/datagram.h"
#include "transport/log.h"
#include "transport/media_path.h"
#include "transport/queue.h"
#include "transport/routing.h"
#include "transport/routing_db.h"
#include "transport/tick.h"
#include "transport/upcalls.h"

av_Net_SocketRecord av_RFP_Socket;
// Set through BusyScope around open, close and the local calls. A timer tick that lands inside one
// of them returns at once, so it can't change routing records halfway through.
uint8_t av_RFP_Busy = 0;
uint8_t av_RFP_dbInvalid = 0;

namespace {

// The application sees only the address of message; av_RFP_LPacket_Free subtracts the member's
// offset to get back to the record. A record is in the pool, in the ready queue or held by the
// application, and in the last case neither queue knows it.
struct LPacket {
    void* link;
    cP* owner;
    uint16_t zero;
    uint16_t length;
    uint8_t held;  // handed to the application and not yet freed: a second free is refused
    uint8_t message[av_RFP_kMaxDatagram];
};

bool g_open = false;  // socket open and pools made
av_Queue g_lpacketPool;
av_Queue g_lpacketReady;
av_Queue g_deferred;
// Tick at which the next timeout scan is due. Opening sets it to the current tick, so the first
// scan isn't held back.
int32_t g_scanStamp = 0;
// Keeps a handler that runs inside av_RFP_Deferred_Process from starting a second pass over the
// same queue.
bool g_draining = false;
av_RFP_Stats g_stats;

constexpr int32_t kNeighbourExpiry = 3000;  // ticks: 30 seconds without traffic
constexpr int32_t kScanPeriod = 100;        // ticks: one second
constexpr int32_t kOverduePeriod = 25;      // ticks between looks at unacknowledged data packets
constexpr int32_t kStaleDelivery = 200;     // ticks

// Sets the busy flag for a scope and puts back what it was.
struct BusyScope {
    // Keeps nested scopes right: the inner one puts back 1, and only the outermost returns the
    // flag to 0.
    uint8_t saved;
    BusyScope() : saved(av_RFP_Busy) { av_RFP_Busy = 1; }
    ~BusyScope() { av_RFP_Busy = saved; }
};


int LastByte(uint32_t ipNet) { return static_cast<int>(plat_Net_NetToHost32(ipNet) & 255); }

// The expiry counts from the arrival tick, not from now, so the time a datagram spent in the
// deferred queue doesn't lengthen the neighbour's life. Arrival at tick 5000 gives expiry at 8000.
void Credit(dbNS* ns, const av_Net_Datagram* d) {
    ns->meter.total += static_cast<uint32_t>(d->length);
    ns->lastReceive = d->arrivalTick;
    ns->expiry = av_Tick_Add(d->arrivalTick, kNeighbourExpiry);
}

// Ends the caller's ownership: d must not be touched afterwards. Values such as d->length are
// passed by value, so they are read before the release.
void Drop(av_Net_Datagram* d, const char* why, int n) {
    av_Log_TextInt(1, why, n);
    g_stats.dropped++;
    av_Net_Datagram_Release(d);
}

}  // namespace

// ---- Header helpers ----

uint16_t av_RFP_Header_Size(uint8_t cls) {
    // The zero answer doubles as the unknown-class test in av_RFP_Header_Check, since five class
    // bits can carry any value from 0 to 31.
    switch (cls) {
        case av_RFP_kClassBWM:
            return 12;
        case av_RFP_kClassBWR:
        case av_RFP_kClassERR:
            return 20;
        default:
            return (cls >= 1 && cls <= av_RFP_kClassLast) ? 16 : 0;
    }
}

uint16_t av_RFP_Header_Word(uint8_t cls, uint16_t words) {
    // The masks keep the version bits at 0 and stop a large word count from running into the
    // class; 512 words would come out as 0. Class 7 with 6 words gives 0x0E06.
    return static_cast<uint16_t>(((cls & 0x1F) << 9) | (words & 0x1FF));
}

// Port and address already are in network order and so take the PutNet form, while the first word
// is computed as a plain number.
void av_RFP_Header_Put(uint8_t* packet, uint8_t cls, uint16_t words, uint16_t srcPort, uint32_t srcIP) {
    av_Put16(packet, av_RFP_Header_Word(cls, words));
    av_PutNet16(packet + 2, srcPort);
    av_PutNet32(packet + 4, srcIP);
}

uint8_t av_RFP_Header_Class(const uint8_t* packet) { return static_cast<uint8_t>((av_Get16(packet) >> 9) & 0x1F); }

uint16_t av_RFP_Header_Words(const uint8_t* packet) { return static_cast<uint16_t>(av_Get16(packet) & 0x1FF); }

// The result is cleared first and filled before the verdicts, so the dispatcher can log the
// version, class or word count of a packet it refuses. With fewer than 2 or more than 1400 bytes
// it stays all zero.
int av_RFP_Header_Check(const uint8_t* packet, uint32_t available, av_RFP_Header* out) {
    if (out) *out = av_RFP_Header{};
    if (!packet || available < 2) return av_RFP_kHeaderShort;
    if (available > av_RFP_kMaxDatagram) return av_RFP_kHeaderTooLong;
    const uint16_t word = av_Get16(packet);
    av_RFP_Header h;
    h.version = static_cast<uint8_t>(word >> 14);
    h.cls = static_cast<uint8_t>((word >> 9) & 0x1F);
    h.words = static_cast<uint16_t>(word & 0x1FF);
    // Port and address end at byte 8; with fewer bytes the two fields keep their zeros.
    if (available >= 8) {
        h.srcPort = av_GetNet16(packet + 2);
        h.srcIP = av_GetNet32(packet + 4);
    }
    if (out) *out = h;
    if (h.version != 0) return av_RFP_kHeaderVersion;
    const uint16_t headerSize = av_RFP_Header_Size(h.cls);
    if (headerSize == 0) return av_RFP_kHeaderClass;
    if (available < headerSize) return av_RFP_kHeaderShort;
    // The claimed length must cover the class's header and stay within the bytes received, but may
    // be less than them, since a datagram can hold several media packets. 6 words claim 24 bytes:
    // accepted out of 40, refused out of 20. A class-5 packet of 4 words is refused too, as 16
    // bytes can't hold its 20-byte header.
    const uint32_t bytes = uint32_t(h.words) * 4;
    if (bytes > available) return av_RFP_kHeaderLength;
    if (bytes < headerSize) return av_RFP_kHeaderShort;
    return av_RFP_kHeaderOK;
}

// ---- Port ----

uint16_t av_RFP_PortNet() { return plat_Net_HostToNet16(av_RFP_kPortNumber); }
uint16_t av_RFP_StreamNet() { return plat_Net_HostToNet16(av_RFP_kStreamId); }

bool av_RFP_Port_IsOpen() { return g_open; }

void av_RFP_Port_Open() { av_RFP_Port_OpenAt(av_RFP_PortNet()); }

void av_RFP_Port_OpenAt(uint16_t port) {
    if (g_open) return;
    BusyScope busy;
    av_RFP_Socket.maxDatagram = av_RFP_kMaxDatagram;
    av_Net_Socket_FillReceive(&av_RFP_Socket, av_RFP_kReceiveCount);
    av_RFP_Socket.port = port;
    // In place before the socket opens. A datagram that arrives before g_open is set is released
    // by the handler, not processed.
    av_RFP_Socket.receive = av_RFP_Packet_Receive;
    if (av_Net_Socket_Open(&av_RFP_Socket) != 0) {
        av_Log_Text(1, "!can't open udp stream");
        // The program goes on without transport: nothing of the port stays behind.
        av_Queue_Dispose(&av_RFP_Socket.freeReceive);
        av_Queue_Dispose(&av_RFP_Socket.sendQueue);
        av_RFP_Socket.closed = 1;
        av_RFP_Socket.receive = nullptr;
        return;
    }
    av_RFP_DB_Create();
    av_Queue_Initialize(&g_lpacketPool, sizeof(LPacket), av_RFP_kLPacketCount);
    // No records of their own: the ready queue links records of g_lpacketPool, and the deferred
    // queue links datagrams that belong to the socket's receive side.
    av_Queue_Initialize(&g_lpacketReady, 0, 0);
    av_Queue_Initialize(&g_deferred, 0, 0);
    av_RFP_GroupQueues_Create();
    g_scanStamp = av_Tick_Now();
    g_stats = av_RFP_Stats{};
    // Set only after the queues and the routing database exist, because the receive path and the
    // local calls test nothing but this flag before using them.
    g_open = true;
    av_Net_Socket_CheckBuffers(&av_RFP_Socket);
    av_BW_Start();
    av_ADT_Pools_Create();
}

void av_RFP_Port_Close() {
    BusyScope busy;
    if (g_open) {
        int rc = av_Net_Socket_Close(&av_RFP_Socket);
        if (rc != 0) av_Log_TextInt(1, "can't close RFP port", rc);
        // Cleared before anything is disposed, so a call that arrives during the teardown is
        // turned away by its own g_open test.
        g_open = false;
        // Datagrams waiting for the deferred processing go back before their records are freed.
        while (auto* d = static_cast<av_Net_Datagram*>(av_Queue_Get(&g_deferred))) av_Net_Datagram_Release(d);
        av_Queue_Dispose(&av_RFP_Socket.freeReceive);
        av_Queue_Dispose(&g_lpacketPool);
        av_Queue_Dispose(&g_lpacketReady);
        av_Queue_Dispose(&g_deferred);
        av_RFP_DB_Dispose();
        av_RFP_GroupQueues_Dispose();
        av_BW_Stop();
        av_ADT_Pools_Destroy();
        av_RFP_Socket.receive = nullptr;
    }
    // Runs even when the port never opened, for instance after a failed open.
    av_Net_Shutdown();
    av_RFP_Socket.socket = nullptr;
}

// ---- Receiving ----

void av_RFP_Packet_Receive(av_Net_Datagram* d) {
    // Takes ownership of the datagram: from here on each path releases it or hands it to a handler
    // or the deferred queue.
    if (!d) return;
    if (av_RFP_dbInvalid) {
        av_Log_Text(1, "!!!Packet rejected, dbInvalid!");
        g_stats.droppedRelinking++;
        g_stats.dropped++;
        av_Net_Datagram_Release(d);
        return;
    }
    if (!g_open) {
        // Recording playback may feed datagrams while the port is closed: nothing can take them.
        g_stats.dropped++;
        av_Net_Datagram_Release(d);
        return;
    }
    // Must come before the cast below, which would turn a negative length into a huge unsigned
    // one.
    if (d->length < 0 || !d->data) {
        Drop(d, "!RFP datagram without data, length ", d->length);
        return;
    }
    av_RFP_Header h;
    const int check = av_RFP_Header_Check(d->data, static_cast<uint32_t>(d->length), &h);
    if (check != av_RFP_kHeaderOK) {
        g_stats.droppedHeader++;
        switch (check) {
            case av_RFP_kHeaderTooLong:
                Drop(d, "!RFP datagram too long, bytes ", d->length);
                break;
            case av_RFP_kHeaderVersion:
                Drop(d, "!RFP bad version ", h.version);
                break;
            case av_RFP_kHeaderClass:
                Drop(d, "!RFP unknown class ", h.cls);
                break;
            case av_RFP_kHeaderLength:
                Drop(d, "!RFP length runs past the datagram, words ", h.words);
                break;
            default:
                Drop(d, "!RFP packet shorter than its header, bytes ", d->length);
                break;
        }
        return;
    }
    dbNS* ns = av_RFP_dbNS_Find(d->srcIP, d->srcPort);
    // Bandwidth reports and control messages don't count in the neighbour's meter here, nor do
    // they put off its expiry. A sender without a neighbour record is still served.
    if (ns && h.cls != av_RFP_kClassBWR && h.cls != av_RFP_kClassControl) Credit(ns, d);
    // May be null; av_RFP_Deferred_Process looks again for those that wait.
    d->neighbour = ns;
    // The header check has refused classes outside 1 to 10, so the index stays within the array's
    // 11 entries.
    g_stats.received[h.cls]++;
    switch (h.cls) {
        case av_RFP_kClassMedia:
            av_RFP_Data_Receive(d);
            break;
        case av_RFP_kClassADT:
            av_ADT_Packet_Receive(d);
            break;
        case av_RFP_kClassBWM:
            av_BW_BWM_Receive(d);
            break;
        case av_RFP_kClassBWR:
            av_BW_BWR_Receive(d);
            break;
        case av_RFP_kClassControl:
            av_RFP_Control_Deliver(d);
            break;
        // SAA, REQ, RCA, ERR and NAK packets come here, so their handlers run from the timer tick
        // and not inside the receive call.
        default:
            av_RFP_Deferred_Queue(d);
            break;
    }
}

// Takes ownership even when the port is closed, so callers never release the datagram themselves.
void av_RFP_Deferred_Queue(av_Net_Datagram* d) {
    if (!d) return;
    if (!g_open) {
        av_Net_Datagram_Release(d);
        return;
    }
    g_stats.deferred++;
    av_Queue_Put(&g_deferred, d);
}

uint32_t av_RFP_Deferred_Count() { return g_open ? g_deferred.count : 0; }

void av_RFP_Deferred_Process() {
    if (!g_open || g_draining) return;
    g_draining = true;
    while (auto* d = static_cast<av_Net_Datagram*>(av_Queue_Get(&g_deferred))) {
        // An earlier message in the queue may have created the neighbour since this one arrived.
        // It is credited only in this case, since one that was known on arrival has been credited
        // already.
        if (!d->neighbour) {
            d->neighbour = av_RFP_dbNS_Find(d->srcIP, d->srcPort);
            if (d->neighbour) Credit(d->neighbour, d);
        }
        // Checked on arrival; checked again since the queue also takes deferred probes.
        const uint16_t length = static_cast<uint16_t>(d->length);
        if (d->data && d->length >= 2 && d->length <= av_RFP_kMaxDatagram) {
            switch (av_RFP_Header_Class(d->data)) {
                case av_RFP_kClassSAA:
                    av_RFP_SAA_Receive(d->data, length, d->srcIP, d->srcPort, d->played);
                    break;
                case av_RFP_kClassBWM:
                    av_BW_BWM_Deferred(d);
                    break;
                case av_RFP_kClassREQ:
                    // No owner is passed, since the request came from the network;
                    // av_RFP_REQ_WriteLocal passes the local one.
                    av_RFP_REQ_Receive(d->data, length, nullptr, d->srcIP, d->srcPort);
                    break;
                case av_RFP_kClassRCA:
                    av_RFP_RCA_Receive(d->data, length, d->srcIP, d->srcPort);
                    break;
                case av_RFP_kClassERR:
                    av_RFP_ERR_Receive(d);
                    break;
                case av_RFP_kClassNAK:
                    av_ADT_NAK_Receive(d->data, length, d->srcIP, d->srcPort);
                    break;
                default:
                    break;
            }
        }
        // The handlers only borrow the datagram. It is released here once, whether or not its
        // class was handled.
        av_Net_Datagram_Release(d);
        // A handler may have closed the port (nothing does today); stop before the disposed queue.
        if (!g_open) break;
    }
    g_draining = false;
}

void av_RFP_Control_Deliver(av_Net_Datagram* d) {
    if (!d) return;
    av_Net_Delivery* delivery = av_Net_Delivery_Take();
    if (!delivery) {
        av_Net_Datagram_Release(d);
        return;
    }
    // The delivery points straight into the datagram's bytes, so on success the datagram isn't
    // released here; the count records that one more delivery refers to it.
    d->deliveryCount++;
    delivery->datagram = d;
    delivery->packet = d->data;
    delivery->length = static_cast<uint16_t>(d->length);
    delivery->participant = d->participant;
    delivery->arrivalTick = d->arrivalTick;
    delivery->completesGroup = 0;
    av_Up_Deliver(av_RFP_kClassControl, delivery);
}

// Acknowledgement words travel upstream in requests. The periodic request alone would let the
// source's window of unacknowledged data packets move on only once per request period, so a
// route whose words moved sends its request again now (the request period keeps its own time).
// Packets a destination has not acknowledged within the resend interval are looked at again a few
// times a second, not only when its next request arrives.
static void SendMovedAcks() {
    // Kept between calls: overdue packets are looked at every 25 ticks at most, moved
    // acknowledgements on every call.
    static int32_t nextOverdue = 0;
    const int32_t now = av_Tick_Now();
    const bool overdue = av_Tick_Reached(now, nextOverdue);
    if (overdue) nextOverdue = av_Tick_Add(now, kOverduePeriod);
    for (dbS* s = av_RFP_dbS_List; s; s = s->next) {
        dbAC* r = s->dbS_active_AC;
        if (!r || r->dbAC_DCount == 0) continue;
        if (overdue) av_ADT_Resend_Overdue(r);
        // Local and playback sources have no upstream to tell. The validity test comes before
        // av_ADT_AcksMoved, which would otherwise read a record that is gone.
        if (s->local || av_RFP_IsPlaybackPort(s->port) || !av_RFP_dbAC_IsValid(r) || !av_ADT_AcksMoved(r)) continue;
        // Puts the periodic due time back after the extra request: one due at tick 500 stays due
        // at 500 though another went out at 430.
        const int32_t keep = r->nextRequest;
        av_RFP_REQ_Send(r, nullptr);
        r->nextRequest = keep;
    }
}

// The deferred messages go first, so requests and announcements that have already arrived are
// handled before the scan judges what has timed out.
void av_RFP_Timer_Tick() {
    if (av_RFP_Busy || !g_open) return;
    if (av_Upcalls.tossStale) av_Upcalls.tossStale(kStaleDelivery);
    av_RFP_Deferred_Process();
    av_RFP_Timeout_Scan();
    SendMovedAcks();
}

namespace {

// Timeouts of one route. Answers false when the source record went away with it.
bool ScanRoute(dbS* source, dbAC* route, int32_t now) {
    if (av_Tick_Reached(now, route->announceTimeout)) {
        av_Log_TextInt(3, "SAA timeout for S =", LastByte(source->ip));
        av_RFP_Route_Cancel(source, route);
        return av_RFP_dbS_IsValid(source);
    }
    if (route->ownRequests && av_Tick_Reached(now, route->nextRequest)) av_RFP_REQ_Send(route, nullptr);
    dbD* d = route->first;
    while (d) {
        // Read before the deletion below, after which d can't be followed any more.
        dbD* next = d->next;
        if (av_Tick_Reached(now, d->requestTimeout)) {
            av_Log_TextInt(3, "REQ timeout for D =", LastByte(d->ip));
            av_RFP_dbD_Delete(source, d, true);
            // The deletion may have taken the route and the source with it.
            if (!av_RFP_dbS_IsValid(source)) return false;
            // The source survived but the route didn't, or its record now serves another source.
            // Either way this route is finished and the caller may go on with the next.
            if (!av_RFP_dbAC_IsValid(route) || route->dbAC_dbS != source) return true;
            // Built anew after the deletion and sent at once, not at the next request time. Both
            // calls can change the records, so the checks are repeated afterwards.
            av_RFP_ConsREQ_Build(source, route);
            av_RFP_REQ_Send(route, nullptr);
            if (!av_RFP_dbS_IsValid(source)) return false;
            if (!av_RFP_dbAC_IsValid(route)) return true;
        }
        // If the next destination went away too, the walk ends here and the remaining ones get
        // their turn at the next scan, about a second later.
        d = (next && av_RFP_dbD_IsValid(route, next)) ? next : nullptr;
    }
    return true;
}

// Timeouts of one source. Answers whether the source still exists.
bool ScanSource(dbS* source, int32_t now) {
    // A valid announcement has a nonzero class in its first word, so four zero bytes mean that
    // none is stored.
    const bool stored = av_Get32(source->announcement) != 0;
    if (source->dbS_active_AC && stored && av_Tick_Reached(now, source->nextAnnounce)) av_RFP_SAA_Forward(source);
    // Forwarding may have removed the source, so its routes are read only after this check.
    if (!av_RFP_dbS_IsValid(source)) return false;
    dbAC* route = source->routes;
    while (route) {
        dbAC* next = route->next;
        if (!ScanRoute(source, route, now)) return false;
        // The owner is compared as well as the validity, because a freed route record can be in
        // use again under another source.
        route = (next && av_RFP_dbAC_IsValid(next) && next->dbAC_dbS == source) ? next : nullptr;
    }
    return true;
}

}  // namespace

void av_RFP_Timeout_Scan() {
    if (!g_open) return;
    const int32_t now = av_Tick_Now();
    if (!av_Tick_Reached(now, g_scanStamp)) return;
    // Counts from the actual scan, so missed periods aren't made up: a scan due at 1100 but run at
    // 1130 puts the next at 1230.
    g_scanStamp = av_Tick_Add(now, kScanPeriod);
    // Deletions may unlink any record; every step checks what it holds before going on. When the
    // next source went away the walk starts again from the head, skipping the sources seen.
    dbS* seen[av_RFP_kPoolSize];
    int seenCount = 0;
    // Compares addresses only. A source that takes over a freed record during this scan counts as
    // seen and is first looked at in the next one.
    auto wasSeen = [&](const dbS* s) {
        for (int i = 0; i < seenCount; i++)
            if (seen[i] == s) return true;
        return false;
    };
    bool restart = true;
    while (restart) {
        restart = false;
        for (dbS* s = av_RFP_dbS_List; s;) {
            dbS* next = s->next;
            // The second test keeps the writes inside the array. It also bounds the restarts: each
            // one follows a newly noted source, so there can be at most av_RFP_kPoolSize of them.
            if (!wasSeen(s) && seenCount < av_RFP_kPoolSize) {
                seen[seenCount++] = s;
                // The answer isn't needed, since the loop never goes back to s; what matters is
                // whether next survived.
                ScanSource(s, now);
                if (next && !av_RFP_dbS_IsValid(next)) {
                    restart = true;
                    break;
                }
            }
            s = next;
        }
    }
    for (dbNS* ns = av_RFP_dbNS_List; ns;) {
        dbNS* next = ns->next;
        if (av_Tick_Reached(now, ns->expiry)) av_RFP_dbNS_Delete(ns);
        ns = next;
    }
}

// ---- Local application interface ----

void av_RFP_SAA_WriteLocal(const uint8_t* announcement, uint16_t length) {
    if (!g_open || !announcement) return;
    if (av_RFP_Header_Check(announcement, length, nullptr) != av_RFP_kHeaderOK) {
        av_Log_TextInt(1, "!bad local SAA, bytes ", length);
        return;
    }
    BusyScope busy;
    // Enters as if received from this node: the local address as the previous hop and the packet's
    // own source port, bytes 2 and 3, as the port.
    av_RFP_SAA_Receive(announcement, length, av_Net_LocalIP, av_GetNet16(announcement + 2));
}

// Skips the deferred queue: the request is handled before the call returns, with owner naming the
// local participant.
void av_RFP_REQ_WriteLocal(const uint8_t* request, uint16_t length, cP* owner, uint16_t port) {
    if (!g_open || !request) return;
    if (av_RFP_Header_Check(request, length, nullptr) != av_RFP_kHeaderOK) {
        av_Log_TextInt(1, "!bad local REQ, bytes ", length);
        return;
    }
    BusyScope busy;
    av_RFP_REQ_Receive(request, length, owner, av_Net_LocalIP, port);
}

dbS* av_RFP_RCA_WriteLocal(const uint8_t* request, uint16_t length) {
    // The last field read is the requester's port in bytes 20 and 21, hence at least 22 bytes.
    if (!g_open || !request || length < 22) return nullptr;
    BusyScope busy;
    const uint16_t requesterPort = av_GetNet16(request + 20);
    uint8_t rca[24] = {};
    // Builds a packet of 6 words, 24 bytes, out of the request's fields and runs it through the
    // handler for network packets. Bytes not written below stay zero.
    av_Put16(rca, av_RFP_Header_Word(av_RFP_kClassRCA, 6));
    std::memcpy(rca + 2, request + 2, 10);  // source port, source IP, AC identifier
    rca[12] = 1;                            // one entry, no replacement requests
    av_PutNet32(rca + 16, av_Net_LocalIP);
    av_PutNet16(rca + 20, requesterPort);
    av_RFP_RCA_Receive(rca, sizeof rca, av_Net_LocalIP, requesterPort);
    // Looked up only now because the handler may have deleted the source; the answer is then null.
    // A surviving source stops naming its participant.
    dbS* source = av_RFP_dbS_Find(av_GetNet32(request + 4), av_GetNet16(request + 2));
    if (source) source->owner = nullptr;
    return source;
}

// ---- lPackets ----

void av_RFP_LPacket_Queue(const uint8_t* message, uint16_t available, cP* owner) {
    if (!g_open || !message || available < 2) return;
    // The message's own header decides how much is copied, not the bytes available, which may
    // include more behind it.
    uint32_t length = uint32_t(av_RFP_Header_Words(message)) * 4;
    if (length > available || length < 8) {
        // The copy would hold bytes the message does not have (or no header at all).
        av_Log_TextInt(1, "!lPacket length does not fit its bytes, words ", av_RFP_Header_Words(message));
        return;
    }
    // The length field reaches 511 words, 2044 bytes, while a record holds 1400, so a longer
    // message is cut to fit.
    if (length > av_RFP_kMaxDatagram) length = av_RFP_kMaxDatagram;
    auto* p = static_cast<LPacket*>(av_Queue_Get(&g_lpacketPool));
    // With the pool empty, the oldest waiting message gives up its record to the new one. Records
    // held by the application are in neither queue and are never overwritten; if all 20 are held,
    // the new message is lost.
    if (!p) p = static_cast<LPacket*>(av_Queue_Get(&g_lpacketReady));
    if (!p) {
        av_Log_Text(1, "!No lPacket in Pool or on DeferQ!");
        return;
    }
    p->owner = owner;
    p->zero = 0;
    p->length = static_cast<uint16_t>(length);
    std::memcpy(p->message, message, length);
    av_Queue_Put(&g_lpacketReady, p);
}

uint8_t* av_RFP_LPacket_Get(cP** owner, uint16_t* length) {
    if (owner) *owner = nullptr;
    if (length) *length = 0;
    if (!g_open) return nullptr;
    auto* p = static_cast<LPacket*>(av_Queue_Get(&g_lpacketReady));
    if (!p) return nullptr;
    if (owner) *owner = p->owner;
    if (length) *length = p->length;
    // From now on the record is in neither queue, so the application must return it through
    // av_RFP_LPacket_Free or the pool shrinks by one.
    p->held = 1;
    return p->message;
}

void av_RFP_ForgetOwner(cP* owner) {
    if (!g_open || !owner) return;
    // One turn round the ready queue: the others go back behind, in their order.
    for (uint32_t n = av_Queue_CountItems(&g_lpacketReady); n > 0; n--) {
        // The count was read once at the start: with 5 messages waiting there are exactly 5 turns,
        // though some go back in during the loop.
        auto* p = static_cast<LPacket*>(av_Queue_Get(&g_lpacketReady));
        if (!p) break;
        av_Queue_Put(p->owner == owner ? &g_lpacketPool : &g_lpacketReady, p);
    }
    for (dbS* s = av_RFP_dbS_List; s; s = s->next)
        if (s->owner == owner) s->owner = nullptr;
}

void av_RFP_LPacket_Free(uint8_t* message) {
    if (!g_open || !message || !g_lpacketPool.block) return;
    // Only a message copy of this pool is taken back.
    const auto* block = static_cast<const uint8_t*>(g_lpacketPool.block);
    // Records lie this far apart in the block, which the queue code may round up from the size of
    // LPacket.
    const uint32_t stride = av_Queue_ItemStride(sizeof(LPacket));
    const uint8_t* item = message - offsetof(LPacket, message);
    // The address must lie inside the block and at a whole number of strides from its start: the
    // third record begins at 2 strides, while a pointer into the middle of a message leaves a
    // remainder.
    if (item < block || item >= block + size_t(stride) * av_RFP_kLPacketCount || (item - block) % stride != 0) {
        av_Log_Text(1, "!lPacket free of a foreign buffer");
        return;
    }
    auto* p = reinterpret_cast<LPacket*>(const_cast<uint8_t*>(item));
    // Also refuses a message that is still waiting and was never handed out. Putting a record into
    // a queue while it is already in one would corrupt the links.
    if (!p->held) {
        av_Log_Text(1, "!!lPacket freed twice, ignored");
        return;
    }
    p->held = 0;
    av_Queue_Put(&g_lpacketPool, p);
}

uint32_t av_RFP_LPacket_FreeCount() { return g_open ? g_lpacketPool.count : 0; }
uint32_t av_RFP_LPacket_ReadyCount() { return g_open ? g_lpacketReady.count : 0; }

// ---- Raw send ----

uint16_t av_RFP_Raw_Write(const uint8_t* message, uint16_t length, uint32_t ip, uint16_t port) {
    if (!g_open || !message || length == 0 || length > av_RFP_kMaxDatagram) return 0xFFFF;
    auto* buffer = static_cast<av_Net_SendBuffer*>(av_Queue_Get(&av_Net_SendPool));
    if (!buffer) return 0xFFFE;
    buffer->data = buffer->area;
    std::memcpy(buffer->data, message, length);
    buffer->length = length;
    // The buffer is given away here, so the charge below uses the length argument and doesn't read
    // the buffer again.
    av_Net_Udp_Send(buffer, &av_RFP_Socket, ip, port);
    BusyScope busy;
    av_BW_Charge_Address(ip, port, length);
    return 0;
}

// ---- Admission hooks ----

// Requests are admitted only from this copy itself and from the exact address and routing port of
// neighbours it has a call with; sources are this copy's own or those of its call partners.
bool av_RFP_AcceptSource(uint32_t ip, uint16_t) {
    // The port isn't looked at. Without the upcall, only this node's own sources are admitted.
    return ip == av_Net_LocalIP || (av_Upcalls.isCallSource && av_Upcalls.isCallSource(ip));
}
// Has no exception for the local address, unlike its two companions: without the upcall it refuses
// everyone.
bool av_RFP_AcceptRequest(uint32_t ip, uint16_t port) {
    return av_Upcalls.isCallPeer && av_Upcalls.isCallPeer(ip, port);
}
bool av_RFP_AcceptSession(uint32_t ip, uint16_t port) {
    return ip == av_Net_LocalIP || (av_Upcalls.isCallPeer && av_Upcalls.isCallPeer(ip, port));
}

// ---- Statistics ----

const av_RFP_Stats* av_RFP_Stats_Get() { return &g_stats; }
void av_RFP_Stats_Reset() { g_stats = av_RFP_Stats{}; }
