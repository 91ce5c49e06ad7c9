#include "transport/routing.h"

#include <cstring>

#include "platform/host.h"
#include "transport/bandwidth.h"
#include "transport/bytes.h"
#include "transport/data_channel.h"
#include "transport/datagram.h"
#include "transport/log.h"
#include "transport/port.h"
#include "transport/queue.h"
#include "transport/routing_db.h"
#include "transport/tick.h"
#include "transport/upcalls.h"

namespace {

constexpr int32_t kLocalTimeout = 12000;      // ticks: 120 seconds
constexpr uint16_t kConsPayloadLimit = 1368;  // bytes of request entries in a consolidated request
// Offsets shared by the four packets.
constexpr int kSrcPort = 2;
constexpr int kSrcIP = 4;
constexpr int kAC = 8;

int LastByte(uint32_t ipNet) { return static_cast<int>(plat_Net_NetToHost32(ipNet) & 255); }
int HostPort(uint16_t portNet) { return plat_Net_NetToHost16(portNet); }

// A period of 0 seconds would make every timeout lapse at once; treat it as one second.
int32_t Period(uint8_t seconds) { return seconds ? seconds : 1; }

// The bytes of a packet as its length field states them, when that fits the bytes at hand and
// covers 'minimum'; 0 otherwise.
uint16_t PacketBytes(const uint8_t* p, uint32_t available, uint32_t minimum) {
    if (!p || available < 2) return 0;
    const uint32_t bytes = uint32_t(av_RFP_Header_Words(p)) * 4;
    if (bytes < minimum || bytes > available || bytes > av_RFP_kMaxDatagram) return 0;
    return static_cast<uint16_t>(bytes);
}

bool IsLocalSourceOrPlayback(const dbS* s) { return s->local || av_RFP_IsPlaybackPort(s->port); }

uint16_t StoredLength(const uint8_t* stored) {
    const uint32_t bytes = uint32_t(av_RFP_Header_Words(stored)) * 4;
    return static_cast<uint16_t>(bytes > av_RFP_kStoreSize ? av_RFP_kStoreSize : bytes);
}

// Sends a copy of the bytes from the routing port; false when no send buffer was free.
bool SendCopy(const uint8_t* data, uint16_t length, uint32_t ip, uint16_t port) {
    if (length == 0 || length > av_RFP_kMaxDatagram) return false;
    auto* buffer = static_cast<av_Net_SendBuffer*>(av_Queue_Get(&av_Net_SendPool));
    if (!buffer) return false;
    buffer->data = buffer->area;
    std::memcpy(buffer->data, data, length);
    buffer->length = length;
    av_Net_Udp_Send(buffer, &av_RFP_Socket, ip, port);
    return true;
}

// A packet handed in through a local entry point (which runs with the busy flag set), not one that
// arrived from the network with this node's address as its source.
bool FromThisNode(uint32_t fromIP) { return fromIP == av_Net_LocalIP && av_RFP_Busy; }

// Whether a packet from fromIP:fromPort may withdraw or replace the destination: it must come from
// the destination's previous hop. A destination this node registered itself has this node's address
// and stream port as its previous hop, which any program on this machine can send from: it changes
// only through the local entry points.
bool FromPreviousHop(const dbD* d, uint32_t fromIP, uint16_t fromPort) {
    if (d->prevHopIP != fromIP || d->prevHopPort != fromPort) return false;
    return d->prevHopIP != av_Net_LocalIP || FromThisNode(fromIP);
}

void ErrWrite(uint16_t srcPort, uint32_t srcIP, uint32_t ac, uint32_t reqIP, uint16_t reqPort, uint32_t toIP,
              uint16_t toPort, uint8_t code) {
    av_Log_Text2Ints(3, "Writing ERR to S ", code, LastByte(toIP));
    uint8_t err[av_RFP_kERRSize] = {};
    av_RFP_Header_Put(err, av_RFP_kClassERR, av_RFP_kERRSize / 4, srcPort, srcIP);
    av_PutNet32(err + 8, ac);
    av_PutNet32(err + 12, reqIP);
    av_PutNet16(err + 16, reqPort);
    err[18] = code;
    err[19] = 0;
    if (toIP == av_Net_LocalIP) {
        av_RFP_LPacket_Queue(err, sizeof err, nullptr);
        return;
    }
    av_Log_TextInt(3, "Forward RFP error to ", LastByte(toIP));
    SendCopy(err, sizeof err, toIP, toPort);
    av_BW_Charge_Address(toIP, toPort, sizeof err);
}

void RCA_Free(dbAC* r) {
    if (r->RCAPtr) av_RFP_RCABuf_Free(r->RCAPtr);
    r->RCAPtr = nullptr;
    r->rcaLength = 0;
}

// One announcement copy to one destination of the source's active route.
void ForwardTo(dbS* s, dbAC* r, dbD* d, const uint8_t* stored, uint16_t length) {
    uint8_t copy[av_RFP_kStoreSize];
    std::memcpy(copy, stored, length);
    if (r->direct) {
        // Each destination learns that the announcement is addressed to it.
        av_PutNet32(copy + 16, d->ip);
        av_PutNet16(copy + 20, d->port);
        if (d->localDest) {
            av_RFP_LPacket_Queue(copy, length, s->owner);
            return;
        }
    }
    if (SendCopy(copy, length, d->prevHopIP, d->prevHopPort)) av_BW_Charge_Destination(d, length);
}

// The request a route sends upstream now: the consolidated one, else the first destination's.
const uint8_t* RouteRequest(const dbAC* r, uint16_t* length) {
    *length = 0;
    if (r->REQPtr) {
        *length = StoredLength(r->REQPtr);
        return r->REQPtr;
    }
    if (r->first && r->first->reqLength >= av_RFP_kREQHeader) {
        *length = r->first->reqLength;
        return r->first->req;
    }
    return nullptr;
}

// Checks a request's fixed part and acknowledgement words against its bytes; 0 when unusable.
uint16_t RequestBytes(const uint8_t* req, uint32_t available) {
    const uint16_t bytes = PacketBytes(req, available, av_RFP_kREQHeader);
    if (!bytes) return 0;
    if (av_RFP_Header_Class(req) != av_RFP_kClassREQ) return 0;
    if (av_RFP_kREQHeader + av_RFP_AckBytes(req[29]) > bytes) return 0;
    return bytes;
}

}  // namespace

uint16_t av_RFP_AckBytes(uint8_t mode) {
    static const uint16_t streams[4] = {0, 4, 8, 16};
    return static_cast<uint16_t>(streams[mode & 3] * 4);
}

// ---- Announcements ----

void av_RFP_SAA_Receive(const uint8_t* saa, uint16_t length, uint32_t fromIP, uint16_t fromPort, bool played) {
    const uint16_t bytes = PacketBytes(saa, length, av_RFP_kSAAHeader);
    if (!bytes || av_RFP_Header_Class(saa) != av_RFP_kClassSAA ||
        av_RFP_kSAAHeader + av_RFP_AckBytes(saa[23]) > bytes) {
        av_Log_TextInt(1, "!SAA malformed, dropped; bytes ", length);
        return;
    }
    const uint16_t srcPort = av_GetNet16(saa + kSrcPort);
    const uint32_t srcIP = av_GetNet32(saa + kSrcIP);
    const uint32_t ac = av_GetNet32(saa + kAC);

    dbS* s = av_RFP_dbS_Find(srcIP, srcPort);
    if (!s) {
        av_Log_TextInt(3, "No dbS for S ", LastByte(srcIP));
        av_RFP_RCA_WriteRaw(srcIP, srcPort, ac, fromIP, fromPort);
        av_BW_Charge_Address(fromIP, fromPort, av_RFP_kRawRCASize);
        return;
    }
    // Only the node upstream on the route speaks for the source (the player for a recording played
    // back here); a local source speaks only through the local entry point (which runs with the
    // busy flag set).
    if (!av_RFP_FromUpstream(s, fromIP, fromPort, played) || (s->local && !FromThisNode(fromIP))) {
        av_Log_Text2Ints(1, "!SAA for S from a host not on its route, dropped", LastByte(srcIP), LastByte(fromIP));
        return;
    }

    dbAC* r = s->dbS_active_AC;
    bool activated = false;
    if (!r || r->ac != ac) {
        r = av_RFP_dbAC_Find(s, ac);
        s->dbS_active_AC = r;
        if (s->local && r && av_Upcalls.newLocalSession) av_Upcalls.newLocalSession(ac);
        activated = r != nullptr;
    }
    if (!r) {
        av_Log_TextInt(3, "No dbAC for S ", LastByte(srcIP));
        av_RFP_RCA_WriteRaw(srcIP, srcPort, ac, s->nextHopIP, s->nextHopPort);
        av_BW_Charge_Source(s, av_RFP_kRawRCASize);
        return;
    }

    const int32_t now = av_Tick_Now();
    r->announceTimeout = av_Tick_Add(now, s->local ? kLocalTimeout : 800 * Period(saa[22]));

    if (saa[25] != 0) {
        for (int i = 0; i < 3; i++) r->delayBudget[i] = (av_RFP_LogCode_Decode(saa[25 + i]) * 100) >> 4;
    } else {
        r->delayBudget[0] = 1562;
        r->delayBudget[1] = 3906;
        r->delayBudget[2] = 15625;
    }

    uint8_t copy[av_RFP_kStoreSize];
    std::memcpy(copy, saa, bytes);
    if (s->local)
        av_ADT_SAA_Source(r, copy, bytes);
    else
        av_ADT_SAA_Remote(r, copy, bytes);
    // Requests for this node's own source that came before its first announcement could not be
    // consolidated then, and the application, which tells requests apart by their counter alone,
    // may have taken only the first of them: it gets them all now.
    if (activated && IsLocalSourceOrPlayback(s) && r->dbAC_DCount >= 2 && !r->REQPtr) {
        av_RFP_ConsREQ_Build(s, r);
        av_RFP_REQ_Send(r, nullptr);
    }

    // A request goes up at once whenever the upstream's addressing disagrees with this node's
    // role; a pending cancellation is dropped once it agrees.
    bool routeChange = false;
    const bool addressedHere = av_GetNet32(copy + 16) == av_Net_LocalIP && av_GetNet16(copy + 20) == av_RFP_PortNet();
    r->direct = addressedHere ? 1 : 0;
    const bool wantOwn = addressedHere;
    if ((r->ownRequests != 0) != wantOwn) {
        av_RFP_REQ_Send(r, nullptr);
    } else if (r->RCAPtr) {
        RCA_Free(r);
        routeChange = true;
    }

    const uint8_t version = copy[23] >> 4;
    if (version == s->version) {
        if (!routeChange) return;
        av_Log_Text2Ints(3, "Route change S -> D ", LastByte(srcIP), LastByte(av_GetNet32(copy + 16)));
        av_RFP_SAA_Forward(s);
        return;
    }
    s->version = version;
    const bool hadOne = av_Get32(s->announcement) != 0;
    std::memcpy(s->announcement, copy, bytes);
    if (!hadOne) s->nextAnnounce = now;
    av_RFP_SAA_Forward(s);
}

void av_RFP_SAA_Forward(dbS* s) {
    if (!s || !av_RFP_dbS_IsValid(s)) return;
    dbAC* r = s->dbS_active_AC;
    if (!r || av_Get32(s->announcement) == 0) return;
    const uint16_t length = StoredLength(s->announcement);
    if (length < av_RFP_kSAAHeader) return;
    const int32_t now = av_Tick_Now();
    s->nextAnnounce = av_Tick_Add(s->nextAnnounce, 100 * Period(s->announcement[22]));
    if (av_Tick_Reached(now, s->nextAnnounce)) s->nextAnnounce = now;
    if (s->local) {
        av_ADT_SAA_Source(r, s->announcement, length);
        if (av_Upcalls.capturePacket) av_Upcalls.capturePacket(s->announcement, length);
    }
    for (dbD* d = r->first; d; d = d->next) ForwardTo(s, r, d, s->announcement, length);
}

void av_RFP_SAA_ForwardOne(dbS* s, dbD* d) {
    if (!s || !d || !av_RFP_dbS_IsValid(s)) return;
    dbAC* r = s->dbS_active_AC;
    if (!r || d->dbD_dbAC != r || av_Get32(s->announcement) == 0) return;
    const uint16_t length = StoredLength(s->announcement);
    if (length < av_RFP_kSAAHeader) return;
    ForwardTo(s, r, d, s->announcement, length);
}

// ---- Requests ----

void av_RFP_REQ_Receive(const uint8_t* req, uint16_t length, cP* owner, uint32_t fromIP, uint16_t fromPort) {
    const uint16_t bytes = RequestBytes(req, length);
    if (!bytes) {
        av_Log_TextInt(1, "!REQ malformed, dropped; bytes ", length);
        return;
    }
    uint8_t copy[av_RFP_kStoreSize];
    std::memcpy(copy, req, bytes);
    dbS* s = nullptr;
    dbAC* r = nullptr;
    dbD* d = nullptr;
    if (av_RFP_REQ_Register(copy, bytes, owner, fromIP, fromPort, &s, &r, &d)) av_RFP_REQ_Apply(copy, bytes, s, r, d);
}

namespace {

// Whether a neighbour's request may make a route for the AC identifier: a neighbour joins the route a
// source has, or makes its first; 'moving' is its own destination about to leave its route.
bool NeighbourMayMakeRoute(dbS* s, uint32_t ac, const dbD* moving) {
    if (av_RFP_dbAC_Find(s, ac)) return true;
    for (dbAC* r = s->routes; r; r = r->next)
        if (!moving || r != moving->dbD_dbAC || r->dbAC_DCount > 1) return false;
    return true;
}

// Registration; 'leaving' counts destinations of this previous hop that the cancellation carrying
// the request withdraws next (they do not count against its share).
bool Register(uint8_t* req, uint16_t length, cP* owner, uint32_t fromIP, uint16_t fromPort, int leaving, dbS** outS,
              dbAC** outR, dbD** outD) {
    *outS = nullptr;
    *outR = nullptr;
    *outD = nullptr;
    const uint16_t bytes = RequestBytes(req, length);
    if (!bytes) return false;
    const uint16_t srcPort = av_GetNet16(req + kSrcPort);
    const uint32_t srcIP = av_GetNet32(req + kSrcIP);
    const uint32_t reqIP = av_GetNet32(req + 16);
    const uint16_t reqPort = av_GetNet16(req + 20);
    const uint32_t ac = av_GetNet32(req + kAC);

    // Only this node itself may name this node as a requester, or ask for one of its sources
    // other than its stream (a played-back recording serves this node alone).
    const bool local = FromThisNode(fromIP);
    if (!local && reqIP == av_Net_LocalIP) {
        av_Log_TextInt(1, "!REQ naming this node from another host, refused; from ", LastByte(fromIP));
        av_RFP_ERR_Write(req, bytes, fromIP, fromPort, av_RFP_kErrRequesterMismatch);
        return false;
    }
    if (!local && ((srcIP == av_Net_LocalIP && srcPort != av_RFP_StreamNet()) || av_RFP_IsPlaybackPort(srcPort))) {
        av_Log_Text2Ints(1, "!REQ for another port of this node from another host, refused", HostPort(srcPort),
                         LastByte(fromIP));
        av_RFP_ERR_Write(req, bytes, fromIP, fromPort, av_RFP_kErrSourceRefused);
        return false;
    }

    dbS* s = av_RFP_dbS_Find(srcIP, srcPort);
    if (!s) {
        // A neighbour relays a partner's stream; any other port of a partner's host would be a
        // source record taken from the room of the conference.
        if (!local && srcPort != av_RFP_StreamNet()) {
            av_Log_Text2Ints(1, "!REQ for another port of a partner's host, refused", HostPort(srcPort),
                             LastByte(fromIP));
            av_RFP_ERR_Write(req, bytes, fromIP, fromPort, av_RFP_kErrSourceRefused);
            return false;
        }
        // A recording this node plays back is a source of its own, whatever address it was made at.
        if (!(local && av_RFP_IsPlaybackPort(srcPort)) && !av_RFP_AcceptSource(srcIP, srcPort)) {
            av_RFP_ERR_Write(req, bytes, fromIP, fromPort, av_RFP_kErrSourceRefused);
            return false;
        }
        s = av_RFP_dbS_Create(srcIP, srcPort);
        if (!s) {
            av_RFP_ERR_Write(req, bytes, fromIP, fromPort, av_RFP_kErrNoRecord);
            return false;
        }
    }
    if (owner) s->owner = owner;
    auto dropEmptySource = [&]() {
        if (av_RFP_dbS_IsValid(s) && s->dbS_DCount == 0) av_RFP_dbS_Delete(s);
    };

    bool isNew = false;
    dbD* d = av_RFP_dbD_Find(s, reqIP, reqPort);
    if (!d) {
        uint8_t code = 0;
        if (!local && !av_RFP_AcceptRequest(fromIP, fromPort))
            code = av_RFP_kErrRequesterMismatch;
        else if (!av_RFP_AcceptSession(reqIP, reqPort))
            code = av_RFP_kErrDestinationRefused;
        if (code) {
            av_RFP_ERR_Write(req, bytes, fromIP, fromPort, code);
            dropEmptySource();
            return false;
        }
        // A neighbour holds no more than a member needs, and no route of its own making.
        if (!local && (av_RFP_dbD_CountFrom(fromIP, fromPort) - leaving >= av_RFP_kNeighbourShare ||
                       !NeighbourMayMakeRoute(s, ac, nullptr))) {
            av_Log_Text2Ints(1, "!REQ beyond what a neighbour may hold, refused", LastByte(srcIP), LastByte(fromIP));
            av_RFP_ERR_Write(req, bytes, fromIP, fromPort, av_RFP_kErrNoRecord);
            dropEmptySource();
            return false;
        }
        d = av_RFP_dbD_Create(s, req, bytes, fromIP, fromPort);
        isNew = true;
    } else if (!FromPreviousHop(d, fromIP, fromPort)) {
        av_Log_Text2Ints(1, "!REQ for D from another previous hop, refused", LastByte(reqIP), LastByte(fromIP));
        av_RFP_ERR_Write(req, bytes, fromIP, fromPort, av_RFP_kErrRequesterMismatch);
        return false;
    } else if (d->dbD_dbAC->ac != ac) {
        if (!local && !NeighbourMayMakeRoute(s, ac, d)) {
            av_Log_Text2Ints(1, "!REQ beyond what a neighbour may hold, refused", LastByte(srcIP), LastByte(fromIP));
            av_RFP_ERR_Write(req, bytes, fromIP, fromPort, av_RFP_kErrNoRecord);
            return false;
        }
        cP* keptOwner = s->owner;
        av_RFP_dbD_Delete(s, d, true);
        // The deletion may have taken the source with its last destination.
        if (!av_RFP_dbS_IsValid(s)) {
            s = av_RFP_dbS_Create(srcIP, srcPort);
            if (!s) {
                av_RFP_ERR_Write(req, bytes, fromIP, fromPort, av_RFP_kErrNoRecord);
                return false;
            }
            s->owner = keptOwner;
        }
        d = av_RFP_dbD_Create(s, req, bytes, fromIP, fromPort);
        isNew = true;
    }
    if (!d) {
        dropEmptySource();
        av_RFP_ERR_Write(req, bytes, fromIP, fromPort, av_RFP_kErrNoRecord);
        return false;
    }

    const int32_t now = av_Tick_Now();
    if (d->localDest) {
        av_ADT_REQ_FillLocal(d, req, bytes);
        d->requestTimeout = av_Tick_Add(now, kLocalTimeout);
    } else {
        d->requestTimeout = av_Tick_Add(now, 800 * Period(req[28]));
    }
    dbAC* r = d->dbD_dbAC;
    if (isNew && r->direct) av_RFP_SAA_ForwardOne(s, d);
    *outS = s;
    *outR = r;
    *outD = d;
    return true;
}

}  // namespace

bool av_RFP_REQ_Register(uint8_t* req, uint16_t length, cP* owner, uint32_t fromIP, uint16_t fromPort, dbS** outS,
                         dbAC** outR, dbD** outD) {
    return Register(req, length, owner, fromIP, fromPort, 0, outS, outR, outD);
}

void av_RFP_REQ_Apply(const uint8_t* req, uint16_t length, dbS* s, dbAC* r, dbD* d) {
    const uint16_t bytes = RequestBytes(req, length);
    if (!bytes || !s || !r || !d) return;
    const bool unchanged = d->req[29] == req[29];
    if (r->ownRequests || r->dbAC_DCount != 1) {
        if (unchanged) {
            if (d->reqLength >= av_RFP_kREQHeader) std::memcpy(d->req + 22, req + 22, 2);
            av_ADT_REQ_Acks(d, req, bytes);
            av_ADT_Dest_Refresh(d);
            if (!av_BW_Rate_Request(d)) return;
            if (!av_RFP_ConsREQ_UpdateRate(r)) return;
        } else {
            av_RFP_REQ_Store(d, req, bytes);
            av_BW_Rate_Request(d);
            av_RFP_ConsREQ_Build(s, r);
            av_ADT_Dest_Update(r, d);
            av_RFP_RCA_RemoveREQD(r);
        }
        av_RFP_REQ_Send(r, nullptr);
        return;
    }
    if (unchanged) {
        if (d->reqLength >= av_RFP_kREQHeader) std::memcpy(d->req + 22, req + 22, 2);
        av_ADT_REQ_Acks(d, req, bytes);
    } else {
        av_RFP_REQ_Store(d, req, bytes);
    }
    av_RFP_REQ_Send(r, d);
}

void av_RFP_REQ_Store(dbD* d, const uint8_t* req, uint16_t length) {
    const uint16_t bytes = RequestBytes(req, length);
    if (!d || !bytes) return;
    d->wanted = av_Get32(req + 12);
    const uint16_t kept = bytes > av_RFP_kStoreSize ? av_RFP_kStoreSize : bytes;
    std::memcpy(d->req, req, kept);
    d->reqLength = kept;
    // Upstream nodes address their announcements to this node's routing port.
    if (d->localDest) av_PutNet16(d->req + 20, av_RFP_PortNet());
    av_ADT_REQ_Acks(d, d->req, kept);
}

void av_RFP_ConsREQ_Build(dbS* s, dbAC* r) {
    if (!s || !r || r->dbAC_DCount < 2 || s->dbS_active_AC != r) return;
    r->ownRequests = 1;
    if (!r->REQPtr) {
        r->REQPtr = av_RFP_REQBuf_Alloc();
        if (!r->REQPtr) {
            av_Log_Text(1, "!no buffer for a consolidated REQ");
            return;
        }
        uint8_t* c = r->REQPtr;
        av_RFP_Header_Put(c, av_RFP_kClassREQ, av_RFP_kREQHeader / 4, s->port, s->ip);
        av_PutNet32(c + kAC, r->ac);
        av_PutNet32(c + 16, av_Net_LocalIP);
        av_PutNet16(c + 20, av_RFP_PortNet());
        c[29] = c[30] = c[31] = 0;
        if (IsLocalSourceOrPlayback(s)) {
            // The application takes a request whose counter it has just seen for the one it has:
            // the first consolidated request carries a counter that no destination's does.
            auto taken = [r](uint8_t next) {
                for (dbD* d = r->first; d; d = d->next)
                    if (d->reqLength >= av_RFP_kREQHeader && d->req[29] == next) return true;
                return false;
            };
            for (int i = 0; i <= r->dbAC_DCount && taken(static_cast<uint8_t>((c[29] | (r->adt.mode & 3)) + 4)); i++)
                c[29] = static_cast<uint8_t>(c[29] + 4);
        }
        av_Log_Text2Ints(3, "creating cons. REQ for S = ", LastByte(s->ip), HostPort(s->port));
        if (!s->local) {
            // The destinations' own subscriptions upstream give way to this one.
            for (dbD* d = r->first; d; d = d->next) {
                av_Log_Text2Ints(3, "Cons REQ => RCA S D ", LastByte(s->ip), LastByte(d->ip));
                if (d->ip != av_Net_LocalIP) av_RFP_RCA_AddEntry(r, d->ip, d->port);
            }
        }
    }
    uint8_t* c = r->REQPtr;
    c[29] = static_cast<uint8_t>(((c[29] & ~3) | (r->adt.mode & 3)) + 4);
    const uint16_t start = static_cast<uint16_t>(av_RFP_kREQHeader + av_RFP_AckBytes(c[29]));
    uint16_t limit = static_cast<uint16_t>(av_RFP_kStoreSize - start);
    if (limit > kConsPayloadLimit) limit = kConsPayloadLimit;
    uint16_t used = 0;
    uint32_t wanted = 0;
    uint16_t rate = 0;
    uint32_t count = 0;
    uint8_t period = 0;
    bool first = true;
    for (dbD* d = r->first; d; d = d->next) {
        if (d->reqLength < av_RFP_kREQHeader) continue;
        const uint8_t* q = d->req;
        wanted |= d->wanted;
        const uint16_t qRate = av_Get16(q + 22);
        if (qRate > rate) rate = qRate;
        const uint32_t qCount = av_Get32(q + 24);
        count = (count + qCount < count) ? 0xFFFFFFFFu : count + qCount;
        if (first || q[28] < period) period = q[28];
        first = false;
        const uint16_t head = static_cast<uint16_t>(av_RFP_kREQHeader + av_RFP_AckBytes(q[29]));
        if (d->reqLength <= head || used >= limit) continue;
        uint16_t part = static_cast<uint16_t>(d->reqLength - head);
        if (part > limit - used) part = static_cast<uint16_t>(limit - used);
        std::memcpy(c + start + used, q + head, part);
        used = static_cast<uint16_t>(used + part);
    }
    av_Put32(c + 12, wanted);
    av_Put16(c + 22, rate);
    av_Put32(c + 24, count);
    c[28] = period;
    const uint16_t total = static_cast<uint16_t>(start + used);
    av_Put16(c, av_RFP_Header_Word(av_RFP_kClassREQ, static_cast<uint16_t>(total / 4)));
}

bool av_RFP_ConsREQ_UpdateRate(dbAC* r) {
    if (!r || !r->REQPtr) return true;
    uint16_t rate = 0;
    for (dbD* d = r->first; d; d = d->next)
        if (d->reqLength >= av_RFP_kREQHeader && av_Get16(d->req + 22) > rate) rate = av_Get16(d->req + 22);
    const bool changed = av_Get16(r->REQPtr + 22) != rate;
    av_Put16(r->REQPtr + 22, rate);
    return changed;
}

void av_RFP_REQ_Send(dbAC* r, dbD* d) {
    if (!r || r->dbAC_DCount == 0 || !r->dbAC_dbS) return;
    dbS* s = r->dbAC_dbS;
    uint16_t length = 0;
    const uint8_t* req = nullptr;
    if (d && d->reqLength >= av_RFP_kREQHeader) {
        req = d->req;
        length = d->reqLength;
    } else {
        req = RouteRequest(r, &length);
    }
    if (!req || length < av_RFP_kREQHeader) return;

    // The consolidated request and a local destination's own both go upstream under this node's
    // address, each with its own change counter. When the one sent switches and the counters
    // happen to agree, upstream would take the new request for the old one: step the counter.
    if (!IsLocalSourceOrPlayback(s) && av_GetNet32(req + 16) == av_Net_LocalIP &&
        av_GetNet16(req + 20) == av_RFP_PortNet()) {
        const uint8_t kind = (req == r->REQPtr) ? 1 : 2;
        if (r->ownKindSent && r->ownKindSent != kind && req[29] == r->ownModeSent) {
            uint8_t* stored = (req == r->REQPtr) ? r->REQPtr : (d && req == d->req) ? d->req : r->first->req;
            stored[29] = static_cast<uint8_t>(stored[29] + 4);
        }
        r->ownModeSent = req[29];
        r->ownKindSent = kind;
    }

    const int32_t now = av_Tick_Now();
    r->nextRequest = av_Tick_Add(r->nextRequest, 100 * Period(req[28]));
    if (av_Tick_Reached(now, r->nextRequest)) r->nextRequest = now;

    if (IsLocalSourceOrPlayback(s)) {
        av_RFP_LPacket_Queue(req, length, nullptr);
        return;
    }
    auto* buffer = static_cast<av_Net_SendBuffer*>(av_Queue_Get(&av_Net_SendPool));
    if (!buffer) return;
    buffer->data = buffer->area;
    uint16_t total = 0;
    if (r->RCAPtr && r->rcaLength >= av_RFP_kRCAHeader) {
        const uint8_t* rca = r->RCAPtr;
        av_Log_Text4Ints(3, "Writing RCA for SAddr SPort DAddr DPort ", LastByte(s->ip), HostPort(s->port),
                         LastByte(av_GetNet32(rca + 16)), HostPort(av_GetNet16(rca + 20)));
        if (rca[12] > 1)
            av_Log_Text2Ints(3, "     2nd RCA DAddr DPort ", LastByte(av_GetNet32(rca + 24)),
                             HostPort(av_GetNet16(rca + 28)));
        if (uint32_t(r->rcaLength) + length <= av_RFP_kMaxDatagram) {
            std::memcpy(buffer->data, rca, r->rcaLength);
            total = r->rcaLength;
        } else {
            // Too long together: the cancellation goes alone, without a replacement request.
            uint8_t alone[av_RFP_kRCASize];
            std::memcpy(alone, rca, r->rcaLength);
            alone[13] = 0;
            av_Put16(alone, av_RFP_Header_Word(av_RFP_kClassRCA, static_cast<uint16_t>(r->rcaLength / 4)));
            if (SendCopy(alone, r->rcaLength, s->nextHopIP, s->nextHopPort)) av_BW_Charge_Source(s, r->rcaLength);
        }
    }
    uint8_t* out = buffer->data + total;
    std::memcpy(out, req, length);
    av_ADT_REQ_FillAcks(r, out, length);
    total = static_cast<uint16_t>(total + length);
    // The chain's length goes into the copy being sent; the stored packets keep their own.
    if (total != length)
        av_Put16(buffer->data, av_RFP_Header_Word(av_RFP_kClassRCA, static_cast<uint16_t>(total / 4)));
    buffer->length = total;
    av_Net_Udp_Send(buffer, &av_RFP_Socket, s->nextHopIP, s->nextHopPort);
    av_BW_Charge_Source(s, total);
}

// ---- Route cancellations ----

bool av_RFP_RCA_Init(dbAC* r) {
    if (!r || !r->dbAC_dbS) return false;
    if (r->RCAPtr) return true;
    r->RCAPtr = av_RFP_RCABuf_Alloc();
    if (!r->RCAPtr) {
        av_Log_Text(1, "!no buffer for a pending RCA");
        return false;
    }
    const dbS* s = r->dbAC_dbS;
    av_RFP_Header_Put(r->RCAPtr, av_RFP_kClassRCA, 0, s->port, s->ip);
    av_PutNet32(r->RCAPtr + kAC, r->ac);
    r->rcaLength = av_RFP_kRCAHeader;
    return true;
}

void av_RFP_RCA_AddEntry(dbAC* r, uint32_t ip, uint16_t port) {
    if (!r || !av_RFP_RCA_Init(r)) return;
    uint8_t* rca = r->RCAPtr;
    const int n = rca[12];
    if (n >= av_RFP_kRCAMaxEntries) return;
    for (int i = 0; i < n; i++) {
        const uint8_t* e = rca + av_RFP_kRCAHeader + 8 * i;
        if (av_GetNet32(e) == ip && av_GetNet16(e + 4) == port) return;
    }
    uint8_t* e = rca + av_RFP_kRCAHeader + 8 * n;
    av_PutNet32(e, ip);
    av_PutNet16(e + 4, port);
    e[6] = e[7] = 0;
    rca[12] = static_cast<uint8_t>(n + 1);
    rca[13] = 1;
    r->rcaLength = static_cast<uint16_t>(av_RFP_kRCAHeader + 8 * (n + 1));
}

void av_RFP_RCA_RemoveREQD(dbAC* r) {
    if (!r || !r->RCAPtr) return;
    uint16_t length = 0;
    const uint8_t* req = RouteRequest(r, &length);
    if (!req || av_GetNet32(req + kAC) != av_GetNet32(r->RCAPtr + kAC)) return;
    const uint32_t ip = av_GetNet32(req + 16);
    const uint16_t port = av_GetNet16(req + 20);
    av_Log_Text(3, "RemoveREQD");
    av_Log_Text2Ints(3, "REQ D to preserve A P", LastByte(ip), HostPort(port));
    uint8_t* rca = r->RCAPtr;
    int n = rca[12];
    for (int i = 0; i < n; i++) {
        uint8_t* e = rca + av_RFP_kRCAHeader + 8 * i;
        if (av_GetNet32(e) != ip || av_GetNet16(e + 4) != port) continue;
        av_Log_TextInt(3, "Removing D from RCA", LastByte(ip));
        std::memmove(e, e + 8, size_t(8) * (n - i - 1));
        n--;
        std::memset(rca + av_RFP_kRCAHeader + 8 * n, 0, 8);
        rca[12] = static_cast<uint8_t>(n);
        r->rcaLength = static_cast<uint16_t>(av_RFP_kRCAHeader + 8 * n);
        break;
    }
    if (n == 0) RCA_Free(r);
}

int av_RFP_RCA_EntryCount(const dbAC* r) { return (r && r->RCAPtr) ? r->RCAPtr[12] : 0; }

void av_RFP_RCA_Receive(const uint8_t* rca, uint16_t length, uint32_t fromIP, uint16_t fromPort) {
    const uint16_t bytes = PacketBytes(rca, length, av_RFP_kRCAHeader);
    const int n = bytes ? rca[12] : 0;
    if (!bytes || av_RFP_Header_Class(rca) != av_RFP_kClassRCA || n > av_RFP_kRCAMaxEntries ||
        av_RFP_kRCAHeader + 8 * n > bytes) {
        av_Log_TextInt(1, "!RCA malformed, dropped; bytes ", length);
        return;
    }
    const uint16_t srcPort = av_GetNet16(rca + kSrcPort);
    const uint32_t srcIP = av_GetNet32(rca + kSrcIP);
    const uint32_t ac = av_GetNet32(rca + kAC);
    if (!av_RFP_dbS_Find(srcIP, srcPort)) return;

    // The replacement requests, each within the chain and naming the same source.
    struct Replacement {
        uint16_t offset;
        uint16_t bytes;
        bool registered;
    };
    Replacement reps[av_RFP_kMaxDatagram / av_RFP_kREQHeader];
    int repCount = 0;
    uint32_t offset = av_RFP_kRCAHeader + 8u * n;
    for (int i = 0; i < rca[13]; i++) {
        const uint16_t qBytes = offset < bytes ? RequestBytes(rca + offset, bytes - offset) : 0;
        if (!qBytes) {
            av_Log_TextInt(1, "!RCA replacement REQ runs past the packet, ignored from ", i);
            break;
        }
        const uint8_t* q = rca + offset;
        if (av_GetNet32(q + kSrcIP) != srcIP || av_GetNet16(q + kSrcPort) != srcPort) {
            av_Log_Text(1, "!RCA replacement REQ for another source, ignored");
        } else if (repCount < int(sizeof reps / sizeof reps[0])) {
            reps[repCount++] = Replacement{static_cast<uint16_t>(offset), qBytes, false};
        }
        offset += qBytes;
    }

    // The sender's destinations this cancellation withdraws make room for its replacements.
    int leaving = 0;
    if (dbS* s = av_RFP_dbS_Find(srcIP, srcPort)) {
        const dbAC* r = av_RFP_dbAC_Find(s, ac);
        for (int i = 0; r && i < n; i++) {
            const uint8_t* e = rca + av_RFP_kRCAHeader + 8 * i;
            const dbD* d = av_RFP_dbD_Find(s, av_GetNet32(e), av_GetNet16(e + 4));
            if (d && d->dbD_dbAC == r && FromPreviousHop(d, fromIP, fromPort)) leaving++;
        }
    }
    for (int i = 0; i < repCount; i++) {
        av_Log_Text(3, "Registering replacement REQ");
        uint8_t copy[av_RFP_kStoreSize];
        std::memcpy(copy, rca + reps[i].offset, reps[i].bytes);
        dbS* s = nullptr;
        dbAC* r = nullptr;
        dbD* d = nullptr;
        reps[i].registered = Register(copy, reps[i].bytes, nullptr, fromIP, fromPort, leaving, &s, &r, &d);
    }

    bool cancelled = false;
    for (int i = 0; i < n; i++) {
        dbS* s = av_RFP_dbS_Find(srcIP, srcPort);
        dbAC* r = av_RFP_dbAC_Find(s, ac);
        if (!r) break;
        const uint8_t* e = rca + av_RFP_kRCAHeader + 8 * i;
        dbD* d = av_RFP_dbD_Find(s, av_GetNet32(e), av_GetNet16(e + 4));
        if (!d || d->dbD_dbAC != r) continue;
        if (!FromPreviousHop(d, fromIP, fromPort)) {
            av_Log_Text2Ints(1, "!RCA for D from a host not its previous hop, ignored", LastByte(d->ip), LastByte(fromIP));
            continue;
        }
        av_Log_Text2Ints(3, "recv RCA cancel S D ", LastByte(srcIP), LastByte(d->ip));
        av_RFP_dbD_Delete(s, d, true);
        cancelled = true;
    }

    dbS* s = av_RFP_dbS_Find(srcIP, srcPort);
    dbAC* r = av_RFP_dbAC_Find(s, ac);
    if (!s || !r) return;
    if (repCount == 0) {
        // Nothing withdrawn by this sender: nothing upstream changes either.
        if (!cancelled) return;
        av_RFP_ConsREQ_Build(s, r);
        av_RFP_RCA_RemoveREQD(r);
        av_RFP_REQ_Send(r, nullptr);
        return;
    }
    for (int i = 0; i < repCount; i++) {
        if (!reps[i].registered) continue;
        av_Log_Text(3, "Processing replacement REQ");
        const uint8_t* q = rca + reps[i].offset;
        s = av_RFP_dbS_Find(srcIP, srcPort);
        dbD* d = av_RFP_dbD_Find(s, av_GetNet32(q + 16), av_GetNet16(q + 20));
        if (!d || !FromPreviousHop(d, fromIP, fromPort)) continue;
        uint8_t copy[av_RFP_kStoreSize];
        std::memcpy(copy, q, reps[i].bytes);
        av_RFP_REQ_Apply(copy, reps[i].bytes, s, d->dbD_dbAC, d);
    }
}

void av_RFP_RCA_WriteRaw(uint32_t sourceIP, uint16_t sourcePort, uint32_t ac, uint32_t toIP, uint16_t toPort) {
    uint8_t rca[av_RFP_kRawRCASize] = {};
    av_RFP_Header_Put(rca, av_RFP_kClassRCA, av_RFP_kRawRCASize / 4, sourcePort, sourceIP);
    av_PutNet32(rca + kAC, ac);
    rca[12] = 1;
    rca[13] = 0;
    av_PutNet32(rca + 16, av_Net_LocalIP);
    av_PutNet16(rca + 20, av_RFP_PortNet());
    av_Log_Text2Ints(3, "Cancel_S => RCA S D ", LastByte(sourceIP), LastByte(av_Net_LocalIP));
    if (toIP == av_Net_LocalIP) {
        av_RFP_LPacket_Queue(rca, sizeof rca, nullptr);
        return;
    }
    av_Log_Text(3, "Writing raw RCA for unknown S");
    SendCopy(rca, sizeof rca, toIP, toPort);
}

// ---- Errors ----

void av_RFP_ERR_Write(const uint8_t* req, uint16_t length, uint32_t toIP, uint16_t toPort, uint8_t code) {
    if (!req || length < av_RFP_kREQHeader) return;
    ErrWrite(av_GetNet16(req + kSrcPort), av_GetNet32(req + kSrcIP), av_GetNet32(req + kAC), av_GetNet32(req + 16),
             av_GetNet16(req + 20), toIP, toPort, code);
}

void av_RFP_ERR_Receive(av_Net_Datagram* datagram) {
    if (!datagram || !datagram->data || datagram->length < 0) return;
    const uint8_t* err = datagram->data;
    const uint16_t bytes = PacketBytes(err, static_cast<uint32_t>(datagram->length), av_RFP_kERRSize);
    if (!bytes || av_RFP_Header_Class(err) != av_RFP_kClassERR) {
        av_Log_TextInt(1, "!ERR malformed, dropped; bytes ", datagram->length);
        return;
    }
    const uint8_t code = err[18];
    // Codes 1 to 4 only inform the requester's application; a node passes nothing on.
    if (code != av_RFP_kErrSourceCancelled && code != av_RFP_kErrNoRecord) return;
    dbS* s = av_RFP_dbS_Find(av_GetNet32(err + kSrcIP), av_GetNet16(err + kSrcPort));
    if (!s) return;
    if (code == av_RFP_kErrNoRecord) {
        // Upstream had no record for this node's own request: its application tells the user.
        if (av_GetNet32(err + 12) == av_Net_LocalIP &&
            av_RFP_FromUpstream(s, datagram->srcIP, datagram->srcPort, datagram->played))
            av_RFP_LPacket_Queue(err, av_RFP_kERRSize, s->owner);
        return;
    }
    if (!av_RFP_FromUpstream(s, datagram->srcIP, datagram->srcPort, datagram->played)) {
        av_Log_Text2Ints(1, "!ERR for S from a host not on its route, dropped", LastByte(s->ip),
                         LastByte(datagram->srcIP));
        return;
    }
    av_Log_TextInt(3, "RFP SAC unavailable for S = ", LastByte(s->ip));
    dbAC* r = av_RFP_dbAC_Find(s, av_GetNet32(err + kAC));
    if (r) av_RFP_Route_Cancel(s, r);
}

void av_RFP_Route_Cancel(dbS* s, dbAC* r) {
    if (!s || !r || !av_RFP_dbAC_IsValid(r) || r->dbAC_dbS != s) return;
    av_Log_TextInt(3, "dbAC cancel for S = ", LastByte(s->ip));
    const uint32_t srcIP = s->ip;
    const uint16_t srcPort = s->port;
    const uint32_t ac = r->ac;
    // Each destination is told with the address it requested with, then dropped without a
    // cancellation upstream: the source is gone. The last one takes the route with it.
    while (av_RFP_dbAC_IsValid(r) && r->first) {
        dbD* d = r->first;
        ErrWrite(srcPort, srcIP, ac, d->ip, d->port, d->prevHopIP, d->prevHopPort, av_RFP_kErrSourceCancelled);
        av_RFP_dbD_Delete(s, d, false);
        if (!av_RFP_dbS_IsValid(s)) break;
    }
}
