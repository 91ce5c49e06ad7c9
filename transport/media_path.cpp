/*
 * Carries media packets from local sources to their destinations, and received ones on to other
 * nodes and local receivers. A writer takes a buffer with av_RFP_Data_Allocate and gives it to
 * av_RFP_Data_Write, which numbers groups and packs datagrams for av_RFP_Data_SendLocal. Received
 * datagrams enter at av_RFP_Data_Receive, which checks their source before any destination sees
 * them. Local sends and forwards share the walk that asks for bandwidth, while group state is kept
 * per destination and stream. Buffers and datagrams are counted references, so a path that gives
 * up early must still return what it was handed.
 */
#include "transport/media_path.h"

#include <cstring>

#include "platform/host.h"
#include "transport/bandwidth.h"
#include "transport/buckets.h"
#include "transport/bytes.h"
#include "transport/datagram.h"
#include "transport/log.h"
#include "transport/port.h"
#include "transport/routing_db.h"
#include "transport/tick.h"
#include "transport/upcalls.h"

namespace {

// Unsent packets and group numbering of local writers. The index is the stream alone, so writers
// with different source ports on one stream share its queue and numbers.
av_RFP_SendStream g_send[av_RFP_kMediaStreams];
bool g_queuesMade = false;
av_RFP_MediaStats g_stats;
void (*g_tap)(const av_Net_Delivery*) = nullptr;

// Restores the earlier value instead of writing 0, so a scope nested in another leaves the flag
// set until the outer one ends.
struct BusyScope {
    uint8_t saved;
    BusyScope() : saved(av_RFP_Busy) { av_RFP_Busy = 1; }
    ~BusyScope() { av_RFP_Busy = saved; }
};

int LastByte(uint32_t ipNet) { return static_cast<int>(plat_Net_NetToHost32(ipNet) & 255); }

av_Net_SendBuffer* Next(av_Net_SendBuffer* b) { return static_cast<av_Net_SendBuffer*>(b->link); }

// The share count is cleared first, so a buffer goes back to the pool without references left from
// an abandoned send.
void GiveBack(av_Net_SendBuffer* b) {
    if (!b) return;
    b->sharedRefs = 0;
    av_Queue_Put(&av_Net_SendPool, b);
}

// previousLast points into the queue and words counts its open group, so both must be reset
// whenever the queue is emptied.
void EmptyQueue(av_RFP_SendStream& s) {
    while (auto* b = static_cast<av_Net_SendBuffer*>(av_Queue_Get(&s.queue))) GiveBack(b);
    s.previousLast = nullptr;
    s.words = 0;
}

// Header fields of a media packet known to hold 16 bytes.
uint8_t StreamOf(const uint8_t* p) { return p[12] >> 5; }
uint8_t GroupOf(const uint8_t* p) { return p[13] & 63; }
uint8_t PartOf(const uint8_t* p) { return static_cast<uint8_t>(av_Get16(p + 14) >> 12); }
// The word at offset 14 holds the part number in its top four bits and the group's size in 4-byte
// words below: 0x2064 is part 2 of a group of 100 words, or 400 bytes.
uint32_t GroupBytesOf(const uint8_t* p) { return uint32_t(av_Get16(p + 14) & 0xFFF) * 4; }

// Where data for a destination goes: its own address; this node's own socket for a local one.
uint16_t DestPort(const dbD* d) { return d->localDest ? av_RFP_Socket.port : d->port; }

// The tap runs before the upcall, while the delivery has not yet been handed to its receiver.
void Hand(av_Net_Delivery* delivery) {
    g_stats.delivered++;
    if (g_tap) g_tap(delivery);
    av_Up_Deliver(av_RFP_kClassMedia, delivery);
}

// What waits for the stream's current group is of no use any more.
void ThrowAway(dbD* d, av_RFP_MediaStream* m) {
    // A local destination has parts waiting as deliveries, a remote one has them in the delay
    // queue under the group number. That number is read here, so this must run before Drop
    // overwrites it.
    if (d->localDest) {
        while (auto* w = static_cast<av_Net_Delivery*>(av_Queue_Get(&m->waiting))) av_Net_Delivery_Release(w);
    } else if (m->group != 255) {
        av_BW_Delay_DropGroup(m, m->group);
    }
}

void Drop(av_RFP_MediaStream* m) {
    // Group numbers have six bits, so 255 matches no packet. Until a part 0 of an independent
    // group arrives, the stream accepts nothing more.
    m->group = 255;
    m->groupBytes = 0;
    m->complete = 0;
    g_stats.droppedGroup++;
}

// How a destination's runs leave: shared sends of a local datagram, or forwards of a received one.
struct Sender {
    av_Net_SendBuffer* buffer = nullptr;
    av_Net_Datagram* datagram = nullptr;
    void Send(dbD* d, const uint8_t* data, uint16_t bytes) const {
        // Walk also closes empty regions, with a null start and zero bytes; those end here.
        if (bytes == 0) return;
        int rc;
        if (buffer) {
            rc = av_Net_Udp_SendShared(buffer, data, bytes, &av_RFP_Socket, d->ip, DestPort(d));
        } else {
            rc = av_Net_Udp_Forward(datagram, data, bytes, &av_RFP_Socket, d->ip, DestPort(d));
            if (rc == 0) g_stats.forwarded++;
        }
        // Bytes count against the neighbour only once the send was accepted. Walk has already
        // checked that the neighbour record exists.
        if (rc == 0) d->dbD_dbND->bw.bytesSent += bytes;
    }
};

// A refused run waits for tokens when its delay class allows and the destination has a rate.
void Refused(dbD* d, const av_RFP_PacketInfo& first, const uint8_t* data, uint16_t bytes, int answer) {
    const uint16_t forwardedRate = d->bw.forwardedRate;
    dbAC* route = d->dbD_dbAC;
    // Class 0 means no waiting. The rate is tested because it is the divisor below, and classes 1
    // to 3 index the budgets from 0.
    if (first.delayClass != 0 && forwardedRate != 0 && route) {
        // The longest wait is the class budget divided by the rate: a budget of 6000 at a rate of
        // 200 allows 30 ticks.
        const int32_t ticks = static_cast<int32_t>(route->delayBudget[first.delayClass - 1] / forwardedRate);
        const uint16_t state = answer == av_BW_kNeighbourShort ? av_BW_kCharged : av_BW_kUncharged;
        // When the delay queue does not take the run, control falls through and it is counted as
        // dropped.
        if (av_BW_Delay_Data(&d->media[first.stream], data, bytes, first.priority, ticks, state)) {
            g_stats.delayed++;
            return;
        }
    }
    g_stats.droppedRefused++;
}

// The run/region walk shared by local sends and forwards. 'wanted' says which packets this
// destination takes (mask, and for forwards the group check); the terminating entry never is.
template <class Wanted>
void Walk(dbD* d, const Sender& out, const av_RFP_PacketInfo* list, int count, Wanted wanted) {
    // A run is a stretch of adjacent wanted packets with equal priority, delay class and stream,
    // admitted or refused as one. A region is a stretch of adjacent admitted runs, sent as one
    // datagram straight from the original bytes. With packets of 400 and 300 bytes in run 0 and
    // 200 in run 1, admission is asked for 700 and then 200. If both pass, one send of 900 leaves;
    // if the second is refused, 700 leave and 200 go to Refused.
    if (!d || !d->dbD_dbND || count <= 0) return;
    if (count == 1) {
        const av_RFP_PacketInfo& p = list[0];
        // The predicate must be called once per packet and in order, since for forwards it also
        // advances the destination's group state.
        if (!wanted(p)) return;
        const int answer = av_BW_Admit_Data(d, &d->media[p.stream], p.priority, p.length);
        if (answer == av_BW_kAdmitted)
            out.Send(d, p.packet, p.length);
        else
            Refused(d, p, p.packet, p.length, answer);
        return;
    }
    const uint8_t* regionStart = nullptr;
    uint32_t regionBytes = 0;
    int runFirst = -1;
    uint32_t runBytes = 0;
    auto closeRun = [&]() {
        if (runFirst < 0) return;
        const av_RFP_PacketInfo& first = list[runFirst];
        const int answer = av_BW_Admit_Data(d, &d->media[first.stream], first.priority, runBytes);
        if (answer == av_BW_kAdmitted) {
            // Only the first admitted run sets the start; later ones lie directly behind it in
            // memory and just add their length.
            if (regionBytes == 0) regionStart = first.packet;
            regionBytes += runBytes;
        } else {
            Refused(d, first, first.packet, static_cast<uint16_t>(runBytes), answer);
            // The refused run leaves a gap in the bytes, so what was admitted before it has to
            // leave now as its own datagram.
            out.Send(d, regionStart, static_cast<uint16_t>(regionBytes));
            regionBytes = 0;
            regionStart = nullptr;
        }
        runFirst = -1;
        runBytes = 0;
    };
    // The extra round at i == count has no wanted packet, which closes the last run and sends the
    // last region.
    for (int i = 0; i <= count; i++) {
        const bool isWanted = i < count && wanted(list[i]);
        // An unwanted packet resets runFirst, so two packets with the same run number on either
        // side of it are admitted separately.
        if (isWanted && runFirst >= 0 && list[i].run == list[runFirst].run) {
            runBytes += list[i].length;
            continue;
        }
        closeRun();
        if (isWanted) {
            runFirst = i;
            runBytes = list[i].length;
        } else {
            // An unwanted packet breaks the region, because its bytes lie between the neighbours
            // and must not be sent to this destination.
            out.Send(d, regionStart, static_cast<uint16_t>(regionBytes));
            regionBytes = 0;
            regionStart = nullptr;
        }
    }
}

// A datagram's packets must all come from the source of its first packet.
int SameSource(const av_RFP_PacketInfo* list, int count) {
    // Compares the six bytes at offset 2, source port and address, and returns the index of the
    // first packet that differs, or count when they agree.
    for (int i = 1; i < count; i++)
        if (std::memcmp(list[i].packet + 2, list[0].packet + 2, 6) != 0) return i;
    return count;
}

}  // namespace

// ---- Parsing ----

int av_RFP_Data_Parse(uint8_t* data, uint32_t length, av_RFP_PacketInfo* list) {
    // The list needs room for av_RFP_kMaxPackets + 1 entries, because the terminator is written
    // behind the last packet. Parsing stops at the first malformed packet and keeps those before
    // it; a null or oversized datagram gives 0.
    int count = 0;
    uint32_t offset = 0;
    uint8_t run = 0;
    if (data && length <= av_RFP_kMaxDatagram) {
        while (count < av_RFP_kMaxPackets && length - offset >= av_RFP_kMediaHeader) {
            uint8_t* p = data + offset;
            const uint16_t word = av_Get16(p);
            // The low nine bits give the packet length in words, header included: 100 means 400
            // bytes.
            const uint32_t bytes = uint32_t(word & 0x1FF) * 4;
            if ((word >> 14) != 0 || ((word >> 9) & 0x1F) != av_RFP_kClassMedia) break;
            // The lower bound guarantees that offset moves on, and the upper one keeps length -
            // offset from wrapping below zero.
            if (bytes < av_RFP_kMediaHeader || bytes > length - offset) break;
            av_RFP_PacketInfo& e = list[count];
            e.packet = p;
            e.length = static_cast<uint16_t>(bytes);
            e.mask = av_Get32(p + 8);
            e.priority = p[12] & 3;
            e.delayClass = (p[12] >> 2) & 3;
            e.stream = StreamOf(p);
            if (count > 0) {
                const av_RFP_PacketInfo& prev = list[count - 1];
                // The run number grows where priority, delay class or stream changes, so Walk can
                // compare a single number.
                if (prev.priority != e.priority || prev.delayClass != e.delayClass || prev.stream != e.stream) run++;
            }
            e.run = run;
            offset += bytes;
            count++;
        }
    }
    // The terminator: wanted by nobody, it closes the last run.
    av_RFP_PacketInfo& end = list[count];
    end = av_RFP_PacketInfo{};
    end.packet = data ? data + offset : nullptr;
    end.run = static_cast<uint8_t>(run + 1);
    return count;
}

// ---- Sending state ----

void av_RFP_GroupQueues_Create() {
    // A second call does nothing. nextGroup is left as it is, so numbering goes on across a
    // dispose and a new create.
    if (g_queuesMade) return;
    for (auto& s : g_send) {
        s.words = 0;
        s.previousLast = nullptr;
        s.aborted = 0;
        av_Queue_Initialize(&s.queue, 0, 0);
    }
    g_stats = av_RFP_MediaStats{};
    g_queuesMade = true;
}

void av_RFP_GroupQueues_Dispose() {
    if (!g_queuesMade) return;
    for (auto& s : g_send) {
        // Queued buffers go back to the send pool before their queue is disposed, so the pool must
        // still exist at this point.
        EmptyQueue(s);
        av_Queue_Dispose(&s.queue);
    }
    g_queuesMade = false;
}

const av_RFP_SendStream* av_RFP_SendStream_Get(uint8_t stream) {
    return stream < av_RFP_kMediaStreams ? &g_send[stream] : nullptr;
}

const av_RFP_MediaStats* av_RFP_MediaStats_Get() { return &g_stats; }

void av_RFP_Data_SetDeliveryTap(void (*tap)(const av_Net_Delivery*)) { g_tap = tap; }

// ---- Writing ----

uint8_t* av_RFP_Data_Allocate(uint16_t sourcePort) {
    // Returns the packet area, not the buffer; av_RFP_Data_Write and av_RFP_Data_AbortGroup find
    // the buffer again from that pointer. The caller owns it until it calls one of them, and gets
    // null when the pool is empty.
    auto* b = static_cast<av_Net_SendBuffer*>(av_Queue_Get(&av_Net_SendPool));
    if (!b) return nullptr;
    b->data = b->area;
    b->length = 0;
    b->sharedRefs = 0;
    // Only the header is cleared. The length word stays 0 until the write knows the size, and the
    // payload may hold bytes of an earlier use.
    std::memset(b->area, 0, av_RFP_kMediaHeader);
    av_RFP_Header_Put(b->area, av_RFP_kClassMedia, 0, sourcePort, av_Net_LocalIP);
    return b->area;
}

void av_RFP_Data_AbortGroup(uint8_t* header, uint8_t stream) {
    // The buffer in hand is returned even when the stream number is out of range. Everything
    // queued on the stream goes too, including closed groups that were not yet sent.
    if (header) GiveBack(av_Net_SendBuffer_FromData(header));
    if (stream >= av_RFP_kMediaStreams || !g_queuesMade) return;
    // The group marker and word count go with the queued packets, or the next group would be
    // numbered from a buffer that is back in the pool.
    EmptyQueue(g_send[stream]);
}

int av_RFP_Data_Write(uint16_t sourcePort, uint8_t* header, uint16_t length, uint8_t stream, bool lastOfGroup,
                      bool dependent, bool sendNow) {
    // From here on the buffer belongs to this function: it is queued, sent or returned to the
    // pool, also when the result is -1. The caller must not touch the header afterwards.
    av_Net_SendBuffer* buffer = av_Net_SendBuffer_FromData(header);
    if (!buffer) return -1;
    if (!g_queuesMade || stream >= av_RFP_kMediaStreams || length < av_RFP_kMediaHeader ||
        length > av_RFP_kMaxDatagram) {
        av_Log_TextInt(1, "!Bad media packet, bytes ", length);
        GiveBack(buffer);
        return -1;
    }
    av_RFP_SendStream& s = g_send[stream];
    if (s.aborted) {
        av_Log_TextInt(1, "!Discarding aborted group members on stream ", stream);
        GiveBack(buffer);
        // After an oversized group the stream refuses packets up to and including the next one
        // written with sendNow, then accepts again.
        if (sendNow) s.aborted = 0;
        return -1;
    }
    // Rounds up to whole words: 1001 bytes become 251 words, so 1004 bytes travel and the last
    // three are zeroed.
    const uint16_t words = static_cast<uint16_t>((length + 3) / 4);
    std::memset(header + length, 0, size_t(words) * 4 - length);  // no stale bytes on the wire
    // The low four bits, priority and delay class, are the caller's and are kept; the stream goes
    // into the top three.
    header[12] = static_cast<uint8_t>((header[12] & 0x0F) | (stream << 5) | (dependent ? av_RFP_kDependent : 0));
    av_Put16(header, av_RFP_Header_Word(av_RFP_kClassMedia, words));
    buffer->length = static_cast<uint16_t>(words * 4);
    buffer->data = buffer->area;

    // Nothing waits and the packet is to go now, so it is a whole group by itself. The bare word
    // count leaves the top four bits zero, which makes it part 0.
    if (!s.queue.first && sendNow) {
        header[13] = s.nextGroup;
        av_Put16(header + 14, words);
        s.nextGroup = (s.nextGroup + 1) & 63;
        s.words = 0;
        av_RFP_Data_SendLocal(sourcePort, buffer);
        return 0;
    }

    // Packets of the open group: those behind the previous group's last packet.
    av_Net_SendBuffer* firstOpen = s.previousLast ? Next(s.previousLast) : static_cast<av_Net_SendBuffer*>(s.queue.first);
    // The queue may still hold closed groups, so only packets behind previousLast count as parts
    // of this one.
    int parts = 0;
    for (av_Net_SendBuffer* b = firstOpen; b; b = Next(b)) parts++;
    const uint32_t total = uint32_t(s.words) + words;
    // Part numbers have four bits: a seventeenth part could not be told from the first.
    if (total >= av_RFP_kMaxGroupWords || parts + 1 > av_RFP_kMaxParts) {
        av_Log_TextInt(1, "!Aborting group too large on stream ", stream);
        EmptyQueue(s);
        GiveBack(buffer);
        s.aborted = 1;
        return -1;
    }
    // The group's total is known only with its last packet, so the earlier parts are stamped now.
    // Packets of 300, 300 and 100 words get 0x02BC, 0x12BC and 0x22BC: parts 0 to 2 of 700 words.
    if (lastOfGroup) {
        uint8_t part = 0;
        for (av_Net_SendBuffer* b = firstOpen; b; b = Next(b)) {
            b->area[13] = s.nextGroup;
            av_Put16(b->area + 14, static_cast<uint16_t>((part++ << 12) | total));
        }
        header[13] = s.nextGroup;
        av_Put16(header + 14, static_cast<uint16_t>((part << 12) | total));
        av_Queue_Put(&s.queue, buffer);
        // Marks where the next group starts, since this one can stay queued until a later call
        // with sendNow.
        s.previousLast = buffer;
        s.nextGroup = (s.nextGroup + 1) & 63;
        s.words = 0;
    } else {
        av_Queue_Put(&s.queue, buffer);
        s.words = static_cast<uint16_t>(total);
    }
    if (sendNow) {
        // Packed back to back while under 1400 bytes, and never more packets than a receiver reads.
        av_Net_SendBuffer* current = static_cast<av_Net_SendBuffer*>(av_Queue_Get(&s.queue));
        int packed = 1;
        while (auto* b = static_cast<av_Net_SendBuffer*>(av_Queue_Get(&s.queue))) {
            // Packets of 600 and 600 bytes share a datagram; a third of 300 would make 1500, so it
            // starts the next one.
            if (uint32_t(current->length) + b->length < av_RFP_kMaxDatagram && packed < av_RFP_kMaxPackets) {
                std::memcpy(current->data + current->length, b->data, b->length);
                current->length = static_cast<uint16_t>(current->length + b->length);
                packed++;
                GiveBack(b);
            } else {
                av_RFP_Data_SendLocal(sourcePort, current);
                current = b;
                packed = 1;
            }
        }
        if (current) av_RFP_Data_SendLocal(sourcePort, current);
        // The queue is empty now, and the marker would point to a buffer already sent or returned.
        s.previousLast = nullptr;
    }
    return 0;
}

// ---- Sending ----

void av_RFP_Data_SendLocal(uint16_t sourcePort, av_Net_SendBuffer* buffer) {
    // Takes the buffer over on every path. Without a known source and an active route with a
    // destination, it simply returns to the pool.
    if (!buffer) return;
    if (av_RFP_dbInvalid) {
        GiveBack(buffer);
        return;
    }
    BusyScope busy;
    dbS* source = av_RFP_dbS_Find(av_Net_LocalIP, sourcePort);
    dbAC* route = source ? source->dbS_active_AC : nullptr;
    if (!route || !route->first) {
        GiveBack(buffer);
        return;
    }
    av_RFP_PacketInfo list[av_RFP_kMaxPackets + 1];
    const int count = av_RFP_Data_Parse(buffer->data, buffer->length, list);
    if (count == 0) {
        GiveBack(buffer);
        return;
    }
    buffer->sharedRefs = 1;  // our hold while the destinations take their shares
    // Called while our hold is in place, so the count cannot start from zero if the callee keeps a
    // reference of its own.
    if (av_Upcalls.sentMedia) av_Upcalls.sentMedia(buffer);
    g_stats.datagramsSent++;
    dbD* start = route->roundRobin ? route->roundRobin : route->first;
    // Each datagram starts one destination further round the ring, so no single one is always
    // first to ask for bandwidth: with A, B and C the starts are A, B, C, A.
    route->roundRobin = start->ring ? start->ring : route->first;
    dbD* d = start;
    int guard = 0;
    do {
        av_RFP_Data_SendDest(d, buffer, list, count);
        // The guard bounds the walk by the pool size, in case the ring does not lead back to
        // start.
        d = d->ring;
    } while (d && d != start && ++guard < av_RFP_kPoolSize);
    // Dropping our hold shows whether any send took a share. If so, the buffer stays with those
    // sends and must not be returned here.
    if (--buffer->sharedRefs > 0)
        av_Net_Udp_FlushShared();
    else
        GiveBack(buffer);
}

void av_RFP_Data_SendDest(dbD* d, av_Net_SendBuffer* buffer, const av_RFP_PacketInfo* list, int count) {
    if (!d || !buffer) return;
    Sender out;
    out.buffer = buffer;
    const uint32_t wants = d->wanted;
    // Needs no group check, since av_RFP_Data_Write numbered these packets itself. A local
    // destination is sent its share through this node's own socket and gets it in
    // av_RFP_Data_Receive.
    Walk(d, out, list, count, [wants](const av_RFP_PacketInfo& p) { return (p.mask & wants) != 0; });
}

// ---- Receiving ----

void av_RFP_Data_Receive(av_Net_Datagram* datagram) {
    if (!datagram) return;
    if (av_RFP_dbInvalid || !datagram->data || datagram->length <= 0) {
        av_Net_Datagram_Release(datagram);
        return;
    }
    g_stats.received++;
    av_RFP_PacketInfo list[av_RFP_kMaxPackets + 1];
    int count = av_RFP_Data_Parse(datagram->data, static_cast<uint32_t>(datagram->length), list);
    if (count == 0) {
        av_Log_TextInt(1, "!Bad media datagram, bytes ", datagram->length);
        g_stats.rejected++;
        av_Net_Datagram_Release(datagram);
        return;
    }
    const int same = SameSource(list, count);
    if (same < count) {
        av_Log_Text(1, "!Media datagram mixes sources");
        // The packets before the foreign one are still used. A new terminator is written at the
        // cut so the shortened list ends like a parsed one.
        count = same;
        list[count] = av_RFP_PacketInfo{};
        list[count].packet = list[count - 1].packet + list[count - 1].length;
        list[count].run = static_cast<uint8_t>(list[count - 1].run + 1);
    }
    // Address and port come from the packet header, not from the datagram's sender, which may be a
    // node that forwards for the source.
    dbS* source = av_RFP_dbS_Find(av_GetNet32(list[0].packet + 4), av_GetNet16(list[0].packet + 2));
    dbAC* route = source ? source->dbS_active_AC : nullptr;
    if (!route || !route->first) {
        g_stats.rejected++;
        av_Net_Datagram_Release(datagram);
        return;
    }
    // Media of a source come only from where its stream flows: this node's own socket for its own
    // source, the player for a recording played back here, else the source's next hop.
    const bool fromHop = source->local
                             ? (!datagram->played && datagram->srcIP == av_Net_LocalIP &&
                                datagram->srcPort == av_RFP_Socket.port)
                             : av_RFP_FromUpstream(source, datagram->srcIP, datagram->srcPort, datagram->played);
    if (!fromHop) {
        av_Log_Text2Ints(1, "!Media not from the next hop of S ", LastByte(source->ip), LastByte(datagram->srcIP));
        g_stats.rejected++;
        av_Net_Datagram_Release(datagram);
        return;
    }
    // Must be set before the destinations are served, because each delivery copies it.
    datagram->participant = source->owner;

    // Our holds keep the datagram while its destinations take deliveries and forwards.
    datagram->deliveryCount++;
    datagram->forwardCount++;
    if (source->local) {
        // This node's own datagram back through its socket: the remote destinations had it already.
        for (dbD* d = route->first; d; d = d->next)
            if (d->localDest) av_RFP_Data_DeliverLocal(d, datagram, list, count);
    } else {
        dbD* start = route->roundRobin ? route->roundRobin : route->first;
        route->roundRobin = start->ring ? start->ring : route->first;
        dbD* d = start;
        int guard = 0;
        do {
            if (d->localDest)
                av_RFP_Data_DeliverLocal(d, datagram, list, count);
            else
                av_RFP_Data_Forward(d, datagram, list, count);
            d = d->ring;
        } while (d && d != start && ++guard < av_RFP_kPoolSize);
    }
    // With two forwards and one delivery outstanding the counts fall from 3 and 2 to 2 and 1, and
    // the datagram stays alive for them. It is released here only when both reach zero.
    datagram->deliveryCount--;
    datagram->forwardCount--;
    if (datagram->forwardCount > 0) {
        av_Net_Udp_FlushForward();
        return;
    }
    if (datagram->deliveryCount > 0) return;
    av_Net_Datagram_Release(datagram);
}

void av_RFP_Data_Forward(dbD* d, av_Net_Datagram* datagram, const av_RFP_PacketInfo* list, int count) {
    if (!d || !datagram) return;
    Sender out;
    out.datagram = datagram;
    const uint32_t wants = d->wanted;
    Walk(d, out, list, count, [d, wants, datagram](const av_RFP_PacketInfo& p) {
        // The mask is tested first, so packets this destination does not want leave its group
        // state untouched.
        return (p.mask & wants) != 0 && av_RFP_Group_Check(d, p.packet, p.length, datagram) != nullptr;
    });
}

void av_RFP_Data_DeliverLocal(dbD* d, av_Net_Datagram* datagram, const av_RFP_PacketInfo* list, int count) {
    if (!d || !datagram) return;
    for (int i = 0; i < count; i++)
        if (list[i].mask & d->wanted) av_RFP_Group_Check(d, list[i].packet, list[i].length, datagram);
}

av_RFP_MediaStream* av_RFP_Group_Check(dbD* d, uint8_t* packet, uint16_t length, av_Net_Datagram* datagram) {
    if (!d || !packet || length < av_RFP_kMediaHeader) return nullptr;
    // Follows one group per destination and stream, and returns the stream when the packet fits,
    // else null. Parts must arrive in order; a gap gives up the group, while a duplicate is only
    // refused.
    av_RFP_MediaStream* m = &d->media[StreamOf(packet)];
    const uint8_t g = GroupOf(packet);
    const uint8_t p = PartOf(packet);
    const uint32_t groupBytes = GroupBytesOf(packet);
    const int src = LastByte(av_GetNet32(packet + 4));
    const int dst = LastByte(d->ip);
    if (g == m->group) {
        if (p < m->nextPart) {
            av_Log_Text4Ints(3, "duplicate packet S D seq part ", src, dst, g, p);
            g_stats.droppedGroup++;
            return nullptr;
        }
        if (p > m->nextPart) {
            // The parts already held are useless without the missing one. Later parts of the group
            // then find no current group and are refused as well.
            ThrowAway(d, m);
            Drop(m);
            av_Log_Text4Ints(3, "incomplete group S D seq part ", src, dst, g, p);
            return nullptr;
        }
        m->nextPart = static_cast<uint8_t>(p + 1);
        // The total in the header includes packet headers, so whole packet lengths are added:
        // parts of 1200, 1200 and 400 bytes complete a group of 2800 at the third.
        m->groupBytes += length;
        m->complete = m->groupBytes >= groupBytes ? 1 : 0;
    } else {
        // A dependent group is usable only right after its base, and only when the base arrived
        // whole: not after a drop (no current group) and not when the base lost its last part.
        const bool baseWhole = m->group != 255 && m->complete && g == ((m->group + 1) & 63);
        // A new group number ends the current one, so its unfinished parts are thrown away while m
        // still holds the old number.
        if (m->group != 255 && !m->complete) ThrowAway(d, m);
        const bool dependent = (packet[12] & av_RFP_kDependent) != 0;
        if (p != 0 || (dependent && !baseWhole)) {
            Drop(m);
            if (dependent && p == 0)
                av_Log_Text2Ints(3, "dependent dropped S D", src, dst);
            else
                av_Log_Text4Ints(3, "incomplete new group S D seq part ", src, dst, g, p);
            return nullptr;
        }
        m->group = g;
        m->groupBytes = length;
        m->nextPart = 1;
        m->complete = length >= groupBytes ? 1 : 0;
    }
    // Comes after the state is updated, because the queueing compares m->groupBytes with the
    // group's total to see whether it is whole.
    if (d->localDest) av_RFP_LocalFwd_Queue(datagram, packet, length, m, groupBytes);
    return m;
}

void av_RFP_LocalFwd_Queue(av_Net_Datagram* datagram, uint8_t* packet, uint16_t length, av_RFP_MediaStream* m,
                           uint32_t groupLength) {
    if (!datagram || !m) return;
    av_Net_Delivery* delivery = av_Net_Delivery_Take();
    if (!delivery) {
        av_Log_Text(1, "!No localFwd");
        // Without this part the group can never be whole: nothing of it is delivered.
        while (auto* w = static_cast<av_Net_Delivery*>(av_Queue_Get(&m->waiting))) av_Net_Delivery_Release(w);
        Drop(m);
        return;
    }
    // The delivery points into the datagram's bytes, so each one holds a count until it is
    // released.
    datagram->deliveryCount++;
    delivery->datagram = datagram;
    delivery->packet = packet;
    delivery->length = length;
    delivery->participant = datagram->participant;
    delivery->arrivalTick = datagram->arrivalTick;
    delivery->completesGroup = 0;
    // Parts wait until the group is whole, so a local receiver is not given pieces of a group that
    // later breaks.
    if (m->groupBytes < groupLength) {
        av_Queue_Put(&m->waiting, delivery);
        return;
    }
    // The waiting parts go out first, in arrival order, and the packet that filled the group goes
    // last with completesGroup set. A single-packet group finds the queue empty and is handed on
    // at once.
    while (auto* w = static_cast<av_Net_Delivery*>(av_Queue_Get(&m->waiting))) {
        w->completesGroup = 0;
        Hand(w);
    }
    delivery->completesGroup = 1;
    Hand(delivery);
}
