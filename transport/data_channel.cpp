/*
 * Carries acknowledged data over numbered streams, both for a source on this node and for sources
 * relayed through it. A route keeps each stream's packets in number order; written packets are
 * appended there, while received ones first pass reordering, which fills gaps with empty
 * placeholders. From that list packets go to remote destinations through wait-for-ack entries, and
 * to the application through an in-order delivery queue from which it takes and releases messages.
 * Entries, sends in progress and taken messages all count references on the one shared buffer,
 * which returns to the pool only at zero. The pools must be created first, and an announcement
 * must set a route's session and mode before its streams can be used.
 */
#include "transport/data_channel.h"

#include <cstddef>
#include <cstring>

#include "platform/host.h"
#include "transport/bandwidth.h"
#include "transport/buckets.h"
#include "transport/bytes.h"
#include "transport/datagram.h"
#include "transport/log.h"
#include "transport/port.h"
#include "transport/routing.h"
#include "transport/routing_db.h"
#include "transport/tick.h"
#include "transport/upcalls.h"

namespace {

av_Queue g_buffers;         // free kept buffers ("rs_pool")
av_Queue g_entries;         // free wait-for-ack entries ("wfAPool")
av_Queue g_localDelivery;   // entries of messages delivered in order, not yet taken
av_Queue g_releasePending;  // buffers of stopped streams still referenced
av_List g_taken;            // entries of messages the application holds
// Taking from the pools and the application calls test this first, so before creation and after
// destruction they answer null or zero instead of touching the queues.
bool g_created = false;

// Bytes before the per-stream words of an announcement (SAA) and of a request (REQ). Stream i has
// its two 16-bit numbers at the fixed size plus 4 * i, so stream 2 of an announcement starts at
// byte 36.
constexpr uint16_t kSAAFixed = 28;
constexpr uint16_t kREQFixed = 32;
// Nearly half of the 16-bit number space: a local destination's window is kept this far ahead of
// its next number, so it does not hold a source back.
constexpr uint16_t kLocalWindow = 0x7FFF;

int LastByte(uint32_t ipNet) { return static_cast<int>(plat_Net_NetToHost32(ipNet) & 255); }
int HostPort(uint16_t portNet) { return plat_Net_NetToHost16(portNet); }

// The lists inside records (kept packets, wait-for-ack entries) are used on the user-interface
// thread only and are plain lists over the queue's first/last/count: records are cleared by
// memset when they go back to their pools, so nothing in them may own a lock.
void*& LinkOf(void* item) { return *static_cast<void**>(item); }

// The link is the first pointer-sized field of an item, so an item can be in one list at a time;
// its old link is overwritten here.
void ListAppend(av_Queue* q, void* item) {
    LinkOf(item) = nullptr;
    if (q->last)
        LinkOf(q->last) = item;
    else
        q->first = item;
    q->last = item;
    q->count++;
}

// The returned item has its link cleared and belongs to the caller. When the last item leaves,
// last is cleared too, since ListAppend decides by last whether the list is empty.
void* ListPop(av_Queue* q) {
    void* item = q->first;
    if (!item) return nullptr;
    q->first = LinkOf(item);
    if (!q->first) q->last = nullptr;
    LinkOf(item) = nullptr;
    if (q->count) q->count--;
    return item;
}

// Removes item given its predecessor (none: the head).
void ListRemoveAfter(av_Queue* q, void* prev, void* item) {
    if (prev)
        LinkOf(prev) = LinkOf(item);
    else
        q->first = LinkOf(item);
    // Removing the tail makes its predecessor the new tail; for a single item that predecessor is
    // null, which leaves the list properly empty.
    if (q->last == item) q->last = prev;
    LinkOf(item) = nullptr;
    if (q->count) q->count--;
}

// Steps back from the packet bytes to the buffer that holds them. Valid only for a pointer to the
// start of a kept buffer's packet field, which is why KeptSendDone first rules out a send buffer's
// own area.
av_ADT_Buffer* BufferFromPacket(const uint8_t* packet) {
    return reinterpret_cast<av_ADT_Buffer*>(const_cast<uint8_t*>(packet) - offsetof(av_ADT_Buffer, packet));
}

// Byte 13 counts padding, 0 to 3, in a data packet; a larger value marks an error packet, which
// stands in for a number that can no longer be served.
bool IsError(const av_ADT_Buffer* b) { return b->length >= av_ADT_kHeader && b->packet[13] > 3; }

// Hands out a buffer with no references and length 0. That zero length is what marks a placeholder
// in a kept list, so it has to stay 0 until packet bytes are really stored; the old bytes are not
// cleared.
av_ADT_Buffer* TakeBuffer() {
    if (!g_created) return nullptr;
    auto* b = static_cast<av_ADT_Buffer*>(av_Queue_Get(&g_buffers));
    if (!b) return nullptr;
    b->seq = 0;
    b->length = 0;
    b->refs = 0;
    b->deliver = 0;
    b->owner = nullptr;
    b->delivery = nullptr;
    return b;
}

void GiveBuffer(av_ADT_Buffer* b) {
    b->length = 0;
    b->refs = 0;
    b->deliver = 0;
    b->owner = nullptr;
    b->delivery = nullptr;
    av_Queue_Put(&g_buffers, b);
}

// Only counts down. The buffer is not returned to the pool here, because it may still be in a
// stream's kept list; DropHead, Retire or av_ADT_Pending_Release returns it later.
void Unref(av_ADT_Buffer* b) {
    if (b && b->refs) b->refs--;
}

// The new entry holds one reference on its buffer, which GiveEntry drops again. A sendTime of 0
// tells av_ADT_Retry that the packet has not gone out yet.
av_ADT_WaitEntry* TakeEntry(av_ADT_Buffer* b) {
    if (!g_created) return nullptr;
    auto* e = static_cast<av_ADT_WaitEntry*>(av_Queue_Get(&g_entries));
    if (!e) return nullptr;
    e->buffer = b;
    e->sendTime = 0;
    e->delayed = nullptr;
    if (b) b->refs++;
    return e;
}

// Lets go of an entry and its reference. A delayed send still pointing at it is told to expire.
void GiveEntry(av_ADT_WaitEntry* e) {
    if (e->delayed) {
        e->delayed->entry = nullptr;
        e->delayed = nullptr;
    }
    Unref(e->buffer);
    e->buffer = nullptr;
    av_Queue_Put(&g_entries, e);
}

void EmptyWaitQueue(av_Queue* q) {
    while (auto* e = static_cast<av_ADT_WaitEntry*>(ListPop(q))) GiveEntry(e);
}

// A buffer leaving a stream: back to the pool, or to the release-pending queue while referenced.
void Retire(av_ADT_Buffer* b) {
    // An entry or a send in progress still points at these bytes, so reusing the buffer now would
    // change a packet under its reader. The deliver mark is not considered, since a stream being
    // stopped has no more use for it.
    if (b->refs)
        av_Queue_Put(&g_releasePending, b);
    else
        GiveBuffer(b);
}

void RetireAll(av_ADT_Stream_Record* st) {
    while (auto* b = static_cast<av_ADT_Buffer*>(ListPop(&st->kept))) Retire(b);
}

// Drops unreferenced buffers from the head; with 'before' set only those numbered before 'limit'.
void DropHead(av_ADT_Stream_Record* st, bool before, uint16_t limit) {
    // Works from the head and stops at the first packet that is numbered too high, referenced or
    // marked for delivery, so the list never gets a hole. With 5, 6, 7 kept, limit 7 and 6 still
    // referenced, only 5 goes and oldestKept becomes 6.
    while (auto* b = static_cast<av_ADT_Buffer*>(st->kept.first)) {
        if (before && !av_ADT_Before(b->seq, limit)) break;
        if (b->refs || b->deliver) break;
        ListPop(&st->kept);
        GiveBuffer(b);
    }
    // When the list runs empty oldestKept keeps its old value, so it may be read only after
    // testing kept.first, as Oldest and SetWindowEnd do.
    if (auto* head = static_cast<av_ADT_Buffer*>(st->kept.first)) st->oldestKept = head->seq;
}

av_ADT_Buffer* FindKept(av_ADT_Stream_Record* st, uint16_t seq) {
    for (void* cur = st->kept.first; cur; cur = LinkOf(cur)) {
        auto* b = static_cast<av_ADT_Buffer*>(cur);
        if (b->seq == seq) return b;
    }
    return nullptr;
}

// The oldest number this node can still serve on a stream.
uint16_t Oldest(const av_ADT_Stream_Record* st) { return st->kept.first ? st->oldestKept : st->firstAvailable; }

// A receiving route's window: the source may send up to 20 past the oldest packet still kept.
void SetWindowEnd(av_ADT_Stream_Record* st) {
    // The end itself is outside the window. With 100 as the oldest kept packet the end is 120;
    // with nothing kept and 103 expected next it is 123. It therefore moves on only as packets are
    // dropped from the head.
    st->windowEnd = static_cast<uint16_t>((st->kept.first ? st->oldestKept : st->next) + av_ADT_kWindow);
}

// A route that only delivers here (no remote destination to serve from its kept packets) lets a
// packet go once it was delivered and released, instead of holding it until the source's next
// announcement: otherwise its window, and with it the whole stream, could move on only once per
// announcement period. Packets a local destination has not yet taken are kept.
void TrimDelivered(dbAC* route, uint8_t stream) {
    // Starting from next keeps gap placeholders and packets beyond them out of reach; each active
    // local destination can only lower the limit. A message the application still holds is
    // referenced, so DropHead stops there.
    uint16_t limit = route->adt.streams[stream].next;
    const uint32_t bit = av_ADT_StreamBit(stream);
    for (dbD* d = route->first; d; d = d->next) {
        if (!d->localDest) return;
        if ((d->adt.active & bit) && av_ADT_Before(d->adt.acks[stream].next, limit)) limit = d->adt.acks[stream].next;
    }
    DropHead(&route->adt.streams[stream], true, limit);
}

// Where a destination's packets go: its own address; this node's own socket for a local one.
uint16_t DestPort(const dbD* d) { return d->localDest ? av_RFP_Socket.port : d->port; }

int32_t SendStamp() {
    const int32_t now = av_Tick_Now();
    return now ? now : 1;  // 0 means never sent
}

// Sends a kept packet of a wait entry now when admission allows (refused: it waits as a delayed
// entry or for the next retry).
void Transmit(dbD* d, av_ADT_WaitEntry* e) {
    av_ADT_Buffer* b = e->buffer;
    if (!b || b->length < av_ADT_kHeader || !d->dbD_dbND) return;
    // The send buffer is taken before admission is asked, so no tokens are spent on a packet that
    // then has nothing to carry it.
    auto* sb = static_cast<av_Net_SendBuffer*>(av_Queue_Get(&av_Net_SendPool));
    if (!sb) return;
    if (av_BW_Admit_ADT(d, b->packet, b->length, e) != av_BW_kAdmitted) {
        sb->data = sb->area;
        av_Queue_Put(&av_Net_SendPool, sb);
        return;
    }
    // Stamped only once admitted. A refused packet keeps its earlier stamp, or 0, so a later retry
    // still sees that it is due.
    e->sendTime = SendStamp();
    d->dbD_dbND->bw.bytesSent += b->length;
    av_ADT_Buffer_Send(b, sb, d->ip, DestPort(d));
}

bool InWaitQueue(const av_Queue* q, const av_ADT_Buffer* b) {
    for (void* cur = q->first; cur; cur = LinkOf(cur))
        if (static_cast<av_ADT_WaitEntry*>(cur)->buffer == b) return true;
    return false;
}

// Completion of a send made by av_ADT_Buffer_Send. The node lies inside its send buffer, so
// subtracting the member offset recovers that buffer. Data pointing outside the buffer's own area
// is a kept packet, whose reference is dropped; data is then pointed back at the area for the next
// user.
void KeptSendDone(av_Net_SendNode* node) {
    auto* sb = reinterpret_cast<av_Net_SendBuffer*>(reinterpret_cast<unsigned char*>(node) -
                                                    offsetof(av_Net_SendBuffer, node));
    if (sb->data && sb->data != sb->area) Unref(BufferFromPacket(sb->data));
    sb->data = sb->area;
    av_Queue_Put(&av_Net_SendPool, sb);
}

// The wanted bits a route's mode change starts from: the consolidated request's, else the first
// destination's, within the mask.
uint32_t RouteWanted(const dbAC* route, uint32_t mask) {
    if (route->REQPtr) return av_Get32(route->REQPtr + 12) & mask;
    if (route->first) return route->first->wanted & mask;
    return 0;
}

// The offered mask is cleared so that the next av_ADT_Streams_Update compares against nothing and
// starts every offered and wanted stream anew under the new mode.
void SetMode(dbAC* route, uint8_t mode) {
    route->adt.mode = mode;
    route->adt.streamCount = av_ADT_StreamCount(mode);
    route->adt.streamMask = av_ADT_StreamMask(mode);
    route->adt.saaMask = 0;
    route->adt.wantedMask = RouteWanted(route, route->adt.streamMask);
}

// An announcement's bytes when they hold its fixed part and the acknowledgement words of its mode.
bool AnnouncementFits(const uint8_t* saa, uint16_t length) {
    // The fixed part is proven present before byte 23, the mode, is read; the tests must stay in
    // this order.
    return saa && length >= kSAAFixed && length >= kSAAFixed + av_RFP_AckBytes(saa[23]);
}

// Checks an arriving ADT packet; answers its length in bytes, or 0 when it must be dropped.
uint16_t CheckPacket(const av_Net_Datagram* d) {
    if (!d->data || d->length < av_ADT_kHeader) return 0;
    const uint8_t* p = d->data;
    // The length comes from the packet's own header, in 4-byte words. A datagram may be longer,
    // with the rest ignored, but a header claiming more than arrived or more than a kept buffer
    // takes is rejected, since Reorder copies this many bytes.
    const uint32_t bytes = uint32_t(av_RFP_Header_Words(p)) * 4;
    if (av_RFP_Header_Class(p) != av_RFP_kClassADT || bytes < av_ADT_kHeader || bytes > uint32_t(d->length) ||
        bytes > av_ADT_kHeader + av_ADT_kMaxPayload)
        return 0;
    const uint8_t stream = p[12] & 15;
    // The stream is named twice, by number in byte 12 and as a bit in the word at 8; both must
    // agree.
    if (av_Get32(p + 8) != av_ADT_StreamBit(stream)) return 0;
    // Padding cannot exceed the payload: a packet of just the 16-byte header with a padding of 1
    // is dropped, while an error packet of the same size passes because its byte 13 is above 3.
    if (p[13] <= 3 && p[13] > bytes - av_ADT_kHeader) return 0;
    return static_cast<uint16_t>(bytes);
}

}  // namespace

// Masking the mode to two bits keeps the index inside the table. Mode 0 means the channel is off
// and has no streams, so the stream < streamCount tests elsewhere then fail for every number.
uint8_t av_ADT_StreamCount(uint8_t mode) {
    static const uint8_t counts[4] = {0, 4, 8, 16};
    return counts[mode & 3];
}

uint32_t av_ADT_StreamMask(uint8_t mode) {
    static const uint32_t masks[4] = {0, 0xF0000000u, 0xFF000000u, 0xFFFF0000u};
    return masks[mode & 3];
}

// ---- Pools ----

void av_ADT_Pools_Create() {
    if (g_created) return;
    av_Queue_Initialize(&g_buffers, sizeof(av_ADT_Buffer), av_ADT_kBuffers);
    av_Queue_Initialize(&g_entries, sizeof(av_ADT_WaitEntry), av_ADT_kEntries);
    av_Queue_Initialize(&g_localDelivery, 0, 0);
    av_Queue_Initialize(&g_releasePending, 0, 0);
    g_taken = av_List{};
    g_created = true;
}

void av_ADT_Pools_Destroy() {
    if (!g_created) return;
    // Cleared before the queues go, so the calls that test it already decline. Streams and wait
    // queues have to be emptied beforehand, because GiveBuffer, GiveEntry and Retire put items
    // back without testing it.
    g_created = false;
    av_Queue_Dispose(&g_buffers);
    av_Queue_Dispose(&g_entries);
    av_Queue_Dispose(&g_localDelivery);
    av_Queue_Dispose(&g_releasePending);
    g_taken = av_List{};
}

uint32_t av_ADT_FreeBuffers() { return g_created ? g_buffers.count : 0; }
uint32_t av_ADT_FreeEntries() { return g_created ? g_entries.count : 0; }
uint32_t av_ADT_LocalWaiting() { return g_created ? g_localDelivery.count : 0; }
uint32_t av_ADT_PendingCount() { return g_created ? g_releasePending.count : 0; }

// Collects buffers of stopped streams whose last reference has since gone. Nothing does this at
// the moment a reference drops, so it has to be called from time to time; TakeSession does so on
// announcements.
void av_ADT_Pending_Release() {
    if (!g_created) return;
    void* cur = g_releasePending.first;
    while (cur) {
        auto* b = static_cast<av_ADT_Buffer*>(cur);
        // The link is read before the buffer is moved, since returning it to the pool links it
        // into another queue.
        cur = LinkOf(cur);
        if (b->refs == 0 && av_Queue_Get(&g_releasePending, b)) GiveBuffer(b);
    }
}

// Sends without copying: the node points straight at the kept packet. On a missing or badly sized
// packet the send buffer still goes back to its pool, so the caller has given it up in either
// case.
void av_ADT_Buffer_Send(av_ADT_Buffer* kept, av_Net_SendBuffer* sb, uint32_t ip, uint16_t port) {
    if (!sb) return;
    if (!kept || kept->length < av_ADT_kHeader || kept->length > sizeof kept->packet) {
        sb->data = sb->area;
        av_Queue_Put(&av_Net_SendPool, sb);
        return;
    }
    // Counted before the node is handed over, so KeptSendDone has a reference to drop however soon
    // it runs, and DropHead cannot recycle the bytes while they are being sent.
    kept->refs++;
    sb->data = kept->packet;
    sb->length = kept->length;
    av_Net_SendNode& n = sb->node;
    n.ip = ip;
    n.port = port;
    n.length = kept->length;
    n.data = kept->packet;
    n.done = KeptSendDone;
    n.record = &av_RFP_Socket;
    av_Net_Node_Send(&n);
}

// ---- Route and destination state ----

void av_ADT_Route_Init(dbAC* route) {
    // For a record that holds no buffers: the kept lists are simply overwritten, so anything in
    // them would be lost to the pool. A route in use goes through av_ADT_Route_Reset instead.
    if (!route) return;
    av_ADT_RouteState& a = route->adt;
    a.session = 0;
    a.mode = 0;
    a.streamCount = 0;
    a.streamMask = 0;
    a.wantedMask = 0;
    a.saaMask = 0;
    for (auto& st : a.streams) {
        st.kept = av_Queue{};
        st.firstAvailable = st.lastWritten = st.next = st.windowEnd = st.oldestKept = 0;
        st.deliveryStarted = 0;
        st.ackDue = 0;
        st.ackedNext = st.ackedEnd = 0;
    }
}

void av_ADT_Route_Reset(dbAC* route) {
    if (!route) return;
    // Destinations come first: emptying their wait queues drops the references, so that RetireAll
    // below can return most buffers straight to the pool instead of parking them as pending.
    for (dbD* d = route->first; d; d = d->next) {
        av_BW_Delayed_ClearADT(d);
        d->adt.active = 0;
        for (int i = 0; i < 16; i++) {
            d->adt.acks[i] = av_ADT_Ack{};
            EmptyWaitQueue(&d->adt.waitForAck[i]);
        }
    }
    for (auto& st : route->adt.streams) {
        RetireAll(&st);
        st.kept = av_Queue{};
        st.firstAvailable = st.lastWritten = st.next = st.windowEnd = st.oldestKept = 0;
        st.deliveryStarted = 0;
        st.ackDue = 0;
        st.ackedNext = st.ackedEnd = 0;
    }
    // Nothing is offered in the new session until its announcement says so.
    route->adt.saaMask = 0;
}

void av_ADT_Dest_Init(dbD* d) {
    if (!d) return;
    av_ADT_DestState& a = d->adt;
    a.mode = 0;
    a.streamCount = 0;
    a.streamMask = 0;
    a.wanted = 0;
    a.active = 0;
    a.lastAck = 0;
    // The interval is in ticks and is compared in av_ADT_Retry with the time from a packet's
    // sending to the last acknowledgement.
    a.resendInterval = av_ADT_kResendTicks;
    for (int i = 0; i < 16; i++) {
        a.acks[i] = av_ADT_Ack{};
        a.waitForAck[i] = av_Queue{};
    }
}

// Gives every wait entry, and with it its buffer reference, back before the record is reused; the
// packets themselves stay with the route for its other destinations.
void av_ADT_Dest_Free(dbD* d) {
    if (!d) return;
    av_BW_Delayed_ClearADT(d);
    for (auto& q : d->adt.waitForAck) {
        EmptyWaitQueue(&q);
        q = av_Queue{};
    }
    d->adt.active = 0;
}

// ---- Writing ----

uint16_t av_ADT_Packet_Write(uint16_t sourcePort, const uint8_t* data1, uint16_t length1, const uint8_t* data2,
                             uint16_t length2, uint16_t* sequence, uint8_t stream, uint8_t flags) {
    // Added in 32 bits, because two 16-bit lengths can exceed 65535 together and would otherwise
    // wrap past the size test below.
    const uint32_t total = uint32_t(length1) + length2;
    // Payload is rounded up to whole words: 3 + 2 bytes make 2 words, so the packet is 24 bytes
    // with its header, its header names 6 words and byte 13 says 3 bytes are padding.
    const uint32_t words = (total + 3) / 4;
    if (words * 4 + av_ADT_kHeader > av_RFP_kMaxDatagram) return av_ADT_kTooLong;
    if ((length1 && !data1) || (length2 && !data2)) return av_ADT_kTooLong;
    // The previous value is saved and put back by the destructor on every return below, rather
    // than cleared, so a write made while the flag was already set leaves it set.
    const uint8_t savedBusy = av_RFP_Busy;
    av_RFP_Busy = 1;
    struct Restore {
        uint8_t v;
        ~Restore() { av_RFP_Busy = v; }
    } restore{savedBusy};

    dbS* s = av_RFP_dbS_Find(av_Net_LocalIP, sourcePort);
    dbAC* route = s ? s->dbS_active_AC : nullptr;
    if (!s || !s->local || !route) return av_ADT_kNoRoute;
    if (stream >= route->adt.streamCount || stream >= 16) return av_ADT_kBadStream;
    av_ADT_Stream_Record& st = route->adt.streams[stream];
    // On entry *sequence is the first number the writer still wants available; on success it
    // returns the number given to the packet. A null pointer asks for nothing older to be kept.
    uint16_t asked = sequence ? *sequence : st.next;
    // A first available number past what was written means nothing; the next to write is the limit.
    if (av_ADT_Before(st.next, asked)) asked = st.next;
    // What every destination acknowledged and the writer let go of frees its place in the window
    // now, not only at the next announcement.
    if (st.kept.first && !av_ADT_Before(asked, st.oldestKept)) DropHead(&st, true, asked);

    // A call without bytes writes no packet and uses no number. It only moves the first available
    // number and reports the next one, and that number is never set older than the oldest packet
    // really kept.
    if (total == 0) {
        if (st.kept.first) {
            st.firstAvailable = av_ADT_Before(asked, st.oldestKept) ? st.oldestKept : asked;
        } else {
            st.firstAvailable = st.next;
            st.oldestKept = 0;
        }
        if (sequence) *sequence = st.next;
        return av_ADT_kOK;
    }

    // Taken before the numbers move: when the pool is empty, or the window proves full, no
    // sequence number has been used and the writer can try again.
    av_ADT_Buffer* b = TakeBuffer();
    if (!b) return av_ADT_kNoBuffer;
    if (st.kept.first) {
        // The 16-bit difference stays right across the wrap: with 65530 the oldest kept and 14
        // next, it is 20, a full window.
        if (static_cast<uint16_t>(st.next - st.oldestKept) >= av_ADT_kWindow) {
            GiveBuffer(b);
            return av_ADT_kWindowFull;
        }
        st.firstAvailable = av_ADT_Before(asked, st.oldestKept) ? st.oldestKept : asked;
    } else {
        // Nothing is kept, so the packet about to be written becomes both the oldest kept and the
        // first available.
        st.firstAvailable = st.oldestKept = st.next;
    }
    const uint16_t n = st.next;
    st.next = static_cast<uint16_t>(n + 1);
    st.lastWritten = n;
    if (sequence) *sequence = n;

    uint8_t* p = b->packet;
    const uint16_t length = static_cast<uint16_t>(words * 4 + av_ADT_kHeader);
    av_RFP_Header_Put(p, av_RFP_kClassADT, static_cast<uint16_t>(words + 4), sourcePort, av_Net_LocalIP);
    av_Put32(p + 8, av_ADT_StreamBit(stream));
    // Only bits 4 and 5 of the caller's flags pass; the lower four carry the stream number and
    // must not be disturbed.
    p[12] = static_cast<uint8_t>(stream | (flags & 0x30));
    p[13] = static_cast<uint8_t>(words * 4 - total);
    av_Put16(p + 14, n);
    if (length1) std::memcpy(p + av_ADT_kHeader, data1, length1);
    if (length2) std::memcpy(p + av_ADT_kHeader + length1, data2, length2);
    // Buffers are reused without clearing, so unless the padding is zeroed, bytes of an earlier
    // packet would go out with this one.
    std::memset(p + av_ADT_kHeader + total, 0, words * 4 - total);
    b->seq = n;
    b->length = length;
    ListAppend(&st.kept, b);

    const uint32_t bit = av_ADT_StreamBit(stream);
    // Each packet starts one destination further round the ring, so the same one is not always
    // first to draw on shared send buffers and tokens. The ring has no end mark, hence the loop
    // counts destinations.
    dbD* d = route->roundRobin ? route->roundRobin : route->first;
    if (d) route->roundRobin = d->ring ? d->ring : d;
    for (uint16_t i = 0; d && i < route->dbAC_DCount; i++) {
        dbD* next = d->ring;
        // A local destination of a local source gets the packet through the capture callback only;
        // no wait entry is made and nothing is queued for the application.
        if (d->localDest) {
            if (av_Upcalls.capturePacket) av_Upcalls.capturePacket(p, length);
        } else if ((d->adt.active & bit) && !av_ADT_Before(n, d->adt.acks[stream].next)) {
            av_ADT_Packet_Send(d, b, d->adt.acks[stream].windowEnd, stream);
        }
        d = next;
    }
    // Success means the packet is numbered and kept, not that it was sent. Destinations outside
    // their window or short of tokens are served later by av_ADT_Retry.
    return av_ADT_kOK;
}

// Makes the same window and buffer tests as a write, without writing. It drops nothing from the
// head, so it can answer full where a write would first free released packets.
uint16_t av_ADT_Stream_Backlog(uint16_t sourcePort, uint8_t stream) {
    dbS* s = av_RFP_dbS_Find(av_Net_LocalIP, sourcePort);
    dbAC* route = s ? s->dbS_active_AC : nullptr;
    if (!s || !s->local || !route) return av_ADT_kNoRoute;
    if (stream >= route->adt.streamCount || stream >= 16) return av_ADT_kBadStream;
    const av_ADT_Stream_Record& st = route->adt.streams[stream];
    if (st.kept.first && static_cast<uint16_t>(st.next - st.oldestKept) >= av_ADT_kWindow) return av_ADT_kWindowFull;
    if (!g_created || g_buffers.count == 0) return av_ADT_kNoBuffer;
    return av_ADT_kOK;
}

uint16_t av_ADT_Stream_Unacked(uint16_t sourcePort, uint8_t stream) {
    dbS* s = av_RFP_dbS_Find(av_Net_LocalIP, sourcePort);
    dbAC* route = s ? s->dbS_active_AC : nullptr;
    if (!s || !s->local || !route || stream >= route->adt.streamCount || stream >= 16) return 0;
    const av_ADT_Stream_Record& st = route->adt.streams[stream];
    const uint16_t oldest = Oldest(&st);
    // Starts at next, meaning all acknowledged, and is lowered to the slowest active remote
    // destination. With 40 to 49 kept and acknowledgements at 45 and 30, the 30 is raised to 40,
    // the oldest still held, and 40 is the answer.
    uint16_t unacked = st.next;
    const uint32_t bit = av_ADT_StreamBit(stream);
    for (dbD* d = route->first; d; d = d->next) {
        if (d->localDest || !(d->adt.active & bit)) continue;
        uint16_t n = d->adt.acks[stream].next;
        if (av_ADT_Before(st.next, n)) continue;  // acknowledges what was never written: no word
        if (av_ADT_Before(n, oldest)) n = oldest;  // gone already: it is sent an error packet
        if (av_ADT_Before(n, unacked)) unacked = n;
    }
    return unacked;
}

// A local destination counts whatever it asked for, while a remote one counts only when the stream
// is active for it.
bool av_ADT_Stream_Listened(uint16_t sourcePort, uint8_t stream) {
    dbS* s = av_RFP_dbS_Find(av_Net_LocalIP, sourcePort);
    dbAC* route = s ? s->dbS_active_AC : nullptr;
    if (!s || !s->local || !route || stream >= route->adt.streamCount || stream >= 16) return false;
    const uint32_t bit = av_ADT_StreamBit(stream);
    for (dbD* d = route->first; d; d = d->next)
        if (d->localDest || (d->adt.active & bit)) return true;
    return false;
}

void av_ADT_SAA_ClearAcks(uint8_t* saa, uint16_t length) {
    if (!AnnouncementFits(saa, length)) return;
    std::memset(saa + kSAAFixed, 0, av_RFP_AckBytes(saa[23]));
}

void av_ADT_REQ_ClearAcks(uint8_t* req, uint16_t length) {
    if (!req || length < kREQFixed || length < kREQFixed + av_RFP_AckBytes(req[29])) return;
    std::memset(req + kREQFixed, 0, av_RFP_AckBytes(req[29]));
}

// Takes an announcement's channel session and mode into the route: a new session restarts the
// route's streams. False when the announcement does not fit or the channel is off.
static bool TakeSession(dbAC* route, const uint8_t* saa, uint16_t length, const char* newSessionText) {
    if (!route || !AnnouncementFits(saa, length)) return false;
    av_ADT_Pending_Release();
    const uint8_t mode = saa[23] & 3;
    // Mode 0 switches the channel off for this announcement; the route's session, mode and streams
    // stay as they were.
    if (mode == 0) return false;
    const uint8_t session = saa[24];
    // Numbers of different sessions cannot be compared, so every buffer, acknowledgement and wait
    // entry of the old session goes before the first number of the new one is used.
    if (session != route->adt.session) {
        av_Log_TextInt(3, newSessionText, session);
        route->adt.session = session;
        av_ADT_Route_Reset(route);
    }
    if (mode != route->adt.mode) SetMode(route, mode);
    return true;
}

// Used for a source on this node: it starts or stops streams to match what is offered, then writes
// each offered stream's first available and last written numbers into the announcement. The words
// of streams not offered are left as they were.
void av_ADT_SAA_Source(dbAC* route, uint8_t* saa, uint16_t length) {
    if (!TakeSession(route, saa, length, "Writing new ADT session")) return;
    // Destinations learn what is offered as soon as the source offers it, not only when they
    // next change their own request.
    const uint32_t offered = av_Get32(saa + 12) & route->adt.streamMask;
    av_ADT_Streams_Update(route, nullptr, offered, route->adt.wantedMask);
    if (!av_RFP_dbAC_IsValid(route)) return;
    for (uint8_t i = 0; i < route->adt.streamCount && i < 16; i++) {
        av_ADT_Stream_Record& st = route->adt.streams[i];
        if (offered & av_ADT_StreamBit(i)) {
            av_Put16(saa + kSAAFixed + 4 * i, st.firstAvailable);
            av_Put16(saa + kSAAFixed + 4 * i + 2, st.lastWritten);
            // What the announcement now calls unavailable can go. Packets still referenced by a
            // wait entry or a send stay, together with everything after them.
            DropHead(&st, true, st.firstAvailable);
        } else {
            DropHead(&st, false, 0);
        }
    }
}

// ---- Sending to destinations ----

void av_ADT_Packet_Send(dbD* d, av_ADT_Buffer* b, uint16_t windowEnd, uint8_t stream) {
    // The entry is queued even when the window is closed or admission refuses, so av_ADT_Retry
    // finds it later. With no entry free nothing is queued, and Retry makes one afterwards. The
    // window end is exclusive: at 20, packet 19 goes out and 20 waits.
    if (!d || !b || stream >= 16) return;
    av_ADT_WaitEntry* e = TakeEntry(b);
    if (!e) return;
    ListAppend(&d->adt.waitForAck[stream], e);
    if (!av_ADT_Before(b->seq, windowEnd)) return;  // waits until the window opens
    Transmit(d, e);
}

void av_ADT_Error_Write(dbD* d, uint16_t sequence, uint8_t stream) {
    // Tells a destination that a number is gone. The packet is a bare header carrying that number,
    // so the receiver can store it in the gap and move on instead of waiting for data.
    if (!d || !d->dbD_dbAC || stream >= 16) return;
    dbS* s = d->dbD_dbAC->dbAC_dbS;
    if (!s) return;
    uint8_t p[av_ADT_kHeader];
    av_RFP_Header_Put(p, av_RFP_kClassADT, 4, s->port, s->ip);
    av_Put32(p + 8, av_ADT_StreamBit(stream));
    p[12] = static_cast<uint8_t>(stream | 0x30);
    p[13] = av_ADT_kErrorMark;
    av_Put16(p + 14, sequence);
    const uint16_t port = d->localDest ? av_RFP_Socket.port : d->port;
    av_Log_Text3Ints(3, "writing ADT error, addr port seqNum= ", LastByte(d->ip), HostPort(port), sequence);
    // Without an entry there is nothing to delay, so a refused error packet is simply not sent.
    // The bytes are then copied into the send buffer's own area, since no kept buffer holds them.
    if (av_BW_Admit_ADT(d, p, sizeof p, nullptr) != av_BW_kAdmitted) return;
    auto* sb = static_cast<av_Net_SendBuffer*>(av_Queue_Get(&av_Net_SendPool));
    if (!sb) return;
    sb->data = sb->area;
    std::memcpy(sb->data, p, sizeof p);
    sb->length = sizeof p;
    if (d->dbD_dbND) d->dbD_dbND->bw.bytesSent += sizeof p;
    av_Net_Udp_Send(sb, &av_RFP_Socket, d->ip, port);
}

void av_ADT_Retry(dbD* d) {
    if (!d || d->localDest || !d->dbD_dbAC) return;
    dbAC* route = d->dbD_dbAC;
    // Packets waiting for tokens get their turn first (and the stale ones expire), so that an
    // acknowledgement never finds them stuck behind a delay nobody serves.
    if (!d->bw.inUse) av_BW_Delayed_SendADT(d, 0);
    for (uint8_t i = 0; i < 16 && i < route->adt.streamCount; i++) {
        if (!(d->adt.active & av_ADT_StreamBit(i))) continue;
        av_ADT_Stream_Record& st = route->adt.streams[i];
        av_ADT_Ack& ack = d->adt.acks[i];
        const uint16_t g = Oldest(&st);
        // The destination waits for a number older than anything kept. One error packet goes out
        // per stream and call, and the acknowledgement is stepped past it: waiting at 5 with 8 the
        // oldest, this call reports 5 and the next starts from 6.
        if (av_ADT_Before(ack.next, g)) {
            const uint16_t h = ack.next;
            av_ADT_Error_Write(d, h, i);
            ack.next = static_cast<uint16_t>(h + 1);
            av_Log_Text3Ints(3, "D request Not available ", LastByte(d->ip), h, g);
        }
        av_Queue* q = &d->adt.waitForAck[i];
        void* prev = nullptr;
        void* cur = q->first;
        while (cur) {
            auto* e = static_cast<av_ADT_WaitEntry*>(cur);
            void* next = LinkOf(cur);
            av_ADT_Buffer* b = e->buffer;
            // Acknowledged, so the entry and its reference go. The successor was read beforehand
            // because GiveEntry relinks the entry into the pool, and prev stays where it is.
            if (!b || av_ADT_Before(b->seq, ack.next)) {
                ListRemoveAfter(q, prev, e);
                GiveEntry(e);
                cur = next;
                continue;
            }
            // Sends what was never sent, or was sent long enough before the last acknowledgement
            // that it should have covered it. With an interval of 30 ticks, a packet sent at 1000
            // is repeated for an acknowledgement at 1040 but not at 1020. Entries already waiting
            // for tokens are left alone so they are not sent twice.
            if (!e->delayed && b->length && av_ADT_Before(b->seq, ack.windowEnd) &&
                (e->sendTime == 0 || av_Tick_Diff(d->adt.lastAck, e->sendTime) > d->adt.resendInterval))
                Transmit(d, e);
            prev = cur;
            cur = next;
        }
        // A kept packet the destination still needs but that found no entry when it was sent
        // (the entry pool was empty) gets one now; otherwise nothing would ever send it again.
        for (void* k = st.kept.first; k && g_entries.count; k = LinkOf(k)) {
            auto* b = static_cast<av_ADT_Buffer*>(k);
            if (!b->length || av_ADT_Before(b->seq, ack.next) || !av_ADT_Before(b->seq, ack.windowEnd)) continue;
            if (!InWaitQueue(q, b)) av_ADT_Packet_Send(d, b, ack.windowEnd, i);
        }
    }
}

void av_ADT_NAK_Receive(const uint8_t* nak, uint16_t length, uint32_t fromIP, uint16_t fromPort) {
    if (!nak || length < av_ADT_kHeader || av_RFP_Header_Class(nak) != av_RFP_kClassNAK ||
        uint32_t(av_RFP_Header_Words(nak)) * 4 < av_ADT_kHeader) {
        av_Log_TextInt(1, "!NAK malformed, dropped; bytes ", length);
        return;
    }
    av_Log_TextInt(3, "Got NAK from", LastByte(fromIP));
    dbS* s = av_RFP_dbS_Find(av_GetNet32(nak + 4), av_GetNet16(nak + 2));
    dbAC* route = s ? s->dbS_active_AC : nullptr;
    // The NAK names the route it means as well as the source; one that refers to an earlier route
    // is ignored.
    if (!route || route->ac != av_GetNet32(nak + 8)) return;
    // Only a destination of the route may ask, through its own address.
    dbD* d = av_RFP_dbD_Find(s, fromIP, fromPort);
    const uint8_t stream = nak[12];
    if (!d || d->dbD_dbAC != route || d->localDest || stream >= route->adt.streamCount || stream >= 16 ||
        !(d->adt.active & av_ADT_StreamBit(stream))) {
        av_Log_TextInt(1, "!NAK from a host that is no destination of the stream, dropped", LastByte(fromIP));
        return;
    }
    av_ADT_Stream_Record& st = route->adt.streams[stream];
    uint16_t c = av_Get16(nak + 14);
    // Byte 13 counts the packets after the first, so 0 asks for one. First 5 and count 3 give last
    // 8, which is four packets; the cast lets the range run across the wrap.
    const uint16_t last = static_cast<uint16_t>(c + nak[13]);
    // One NAK answers at most a window's worth of packets, whatever count it names.
    int budget = av_ADT_kWindow;
    const uint16_t g = Oldest(&st);
    // Numbers no longer held are answered with error packets. With 5 to 8 asked and 7 the oldest,
    // 5 and 6 get errors and c ends at 7, where the resending below begins.
    while (budget > 0 && av_ADT_Before(c, g) && !av_ADT_Before(last, c)) {
        av_ADT_Error_Write(d, c, stream);
        c = static_cast<uint16_t>(c + 1);
        budget--;
    }
    // These are repeated at once, without waiting for the resend interval, but still through
    // admission. Each attempt uses up budget even when admission refuses it.
    for (void* cur = d->adt.waitForAck[stream].first; cur && budget > 0; cur = LinkOf(cur)) {
        auto* e = static_cast<av_ADT_WaitEntry*>(cur);
        av_ADT_Buffer* b = e->buffer;
        if (!b || e->delayed || !b->length) continue;
        if (av_ADT_Before(b->seq, c) || av_ADT_Before(last, b->seq)) continue;
        Transmit(d, e);
        budget--;
    }
}

// ---- Per-destination bookkeeping ----

void av_ADT_REQ_Acks(dbD* d, const uint8_t* req, uint16_t length) {
    // Takes over the acknowledgement words without sending anything; av_ADT_Dest_Refresh or
    // av_ADT_Dest_Update acts on them.
    if (!d || !req || length < kREQFixed) return;
    const uint8_t mode = req[29] & 3;
    if (mode == 0) return;
    const uint8_t count = av_ADT_StreamCount(mode);
    if (kREQFixed + 4u * count > length) return;
    for (uint8_t i = 0; i < count; i++) {
        const uint8_t* w = req + kREQFixed + 4 * i;
        // The stored request is kept in step with the newer words, but only where it has the same
        // mode and is long enough to hold them. When it is the very request being read there is
        // nothing to copy.
        if (req != d->req && d->reqLength >= kREQFixed + 4u * (i + 1) && (d->req[29] & 3) == mode)
            std::memcpy(d->req + kREQFixed + 4 * i, w, 4);
        d->adt.acks[i].next = av_Get16(w);
        d->adt.acks[i].windowEnd = av_Get16(w + 2);
    }
}

void av_ADT_Dest_Refresh(dbD* d) {
    if (!d) return;
    // Set before the retry, which judges from this time whether a sent packet is overdue.
    d->adt.lastAck = av_Tick_Now();
    if (!d->localDest) av_ADT_Retry(d);
}

void av_ADT_Dest_Update(dbAC* route, dbD* d) {
    if (!route || !d) return;
    d->adt.lastAck = av_Tick_Now();
    // Too short a stored request counts as mode 0, so the destination then wants no streams and
    // any active ones are stopped.
    const uint8_t mode = d->reqLength >= kREQFixed ? (d->req[29] & 3) : 0;
    if (mode != d->adt.mode) {
        d->adt.mode = mode;
        d->adt.streamCount = av_ADT_StreamCount(mode);
        d->adt.streamMask = av_ADT_StreamMask(mode);
    }
    d->adt.wanted = d->wanted & d->adt.streamMask;
    // What the route wants comes from the consolidated request when there is one, since other
    // destinations may want more than this one.
    const uint32_t wanted =
        route->REQPtr ? (av_Get32(route->REQPtr + 12) & route->adt.streamMask) : d->adt.wanted;
    av_ADT_Streams_Update(route, d, route->adt.saaMask, wanted);
    if (!d->localDest && av_RFP_dbD_IsValid(route, d)) av_ADT_Retry(d);
}

// S is what the source offers and W what the route wants. Old and new masks are compared so that
// streams start or stop only on a change; calling it again with the same values does nothing.
// Given one destination, only its active streams are brought up to date.
void av_ADT_Streams_Update(dbAC* route, dbD* only, uint32_t S, uint32_t W) {
    if (!route) return;
    const uint32_t oldS = route->adt.saaMask;
    const uint32_t oldBoth = oldS & route->adt.wantedMask;
    route->adt.wantedMask = W;
    route->adt.saaMask = S;
    // Runs before the destinations because av_ADT_Local_Start reads the numbers that
    // av_ADT_Receipt_Start sets.
    for (uint8_t i = 0; i < 16; i++) {
        const uint32_t bit = av_ADT_StreamBit(i);
        if ((oldS & bit) && !(S & bit)) av_ADT_Reception_Stop(route, i);
        if ((S & W & bit) && !(oldBoth & bit)) av_ADT_Receipt_Start(route, i);
    }
    for (dbD* d = only ? only : route->first; d; d = only ? nullptr : d->next) {
        const uint32_t active = S & d->adt.wanted;
        // The exclusive-or leaves just the changed streams: going from 0xC0000000 to 0x60000000
        // gives 0xA0000000, one stream to stop and one to start, while the stream in both goes on
        // undisturbed.
        const uint32_t changed = active ^ d->adt.active;
        d->adt.active = active;
        for (uint8_t i = 0; i < 16; i++) {
            const uint32_t bit = av_ADT_StreamBit(i);
            if (!(changed & bit)) continue;
            if (d->localDest) {
                if (active & bit)
                    av_ADT_Local_Start(route, d, i);
                else
                    av_ADT_Local_Stop(route, i);
            } else {
                if (active & bit)
                    av_ADT_Remote_Start(route, d, i);
                else
                    av_ADT_Remote_Stop(d, i);
            }
        }
    }
}

void av_ADT_Remote_Start(dbAC* route, dbD* d, uint8_t stream) {
    if (!route || !d || stream >= 16) return;
    const dbS* s = route->dbAC_dbS;
    av_Log_Text2Ints(3, "Init Remote Delivery S D", s ? LastByte(s->ip) : 0, LastByte(d->ip));
    av_ADT_Stream_Record& st = route->adt.streams[stream];
    const av_ADT_Ack& ack = d->adt.acks[stream];
    // Queues the kept packets the destination still lacks, including those outside its window, so
    // that they go out once it opens. Placeholders are passed over, as are packets already
    // waiting, which would otherwise be sent twice.
    for (void* cur = st.kept.first; cur; cur = LinkOf(cur)) {
        auto* b = static_cast<av_ADT_Buffer*>(cur);
        if (!b->length || av_ADT_Before(b->seq, ack.next)) continue;
        if (InWaitQueue(&d->adt.waitForAck[stream], b)) continue;
        av_ADT_Packet_Send(d, b, ack.windowEnd, stream);
    }
}

void av_ADT_Remote_Stop(dbD* d, uint8_t stream) {
    if (!d || stream >= 16) return;
    av_Log_TextInt(3, "Stop remote delivery D", LastByte(d->ip));
    av_BW_Delayed_ClearADT(d);
    // Drops this destination's references only; the packets stay kept for the route's other
    // destinations.
    EmptyWaitQueue(&d->adt.waitForAck[stream]);
}

void av_ADT_Local_Start(dbAC* route, dbD* d, uint8_t stream) {
    if (!route || !d || stream >= 16) return;
    const dbS* s = route->dbAC_dbS;
    av_Log_Text2Ints(3, "init local delivery S D", s ? LastByte(s->ip) : 0, LastByte(d->ip));
    av_ADT_Stream_Record& st = route->adt.streams[stream];
    // Nothing before what this node still holds can be delivered any more: delivery that started
    // there would wait for it for good.
    uint16_t start = st.firstAvailable;
    // For a received stream, the source may still offer 5 while the oldest packet here is 9:
    // delivery then starts at 9. With nothing kept it starts no earlier than the next number
    // expected.
    if (s && !s->local) {
        const uint16_t held = st.kept.first ? static_cast<av_ADT_Buffer*>(st.kept.first)->seq : st.next;
        if (av_ADT_Before(start, held)) start = held;
    }
    d->adt.acks[stream].next = start;
    d->adt.acks[stream].windowEnd = static_cast<uint16_t>(start + kLocalWindow);
    // Lets av_ADT_Local_Deliver skip error packets at the very start of delivery again.
    st.deliveryStarted = 0;
    // The local source's own messages reach a local destination (the recorder) as they are
    // written; they are never delivered back to the application as if received.
    if (s && s->local) return;
    // Marked packets are held by DropHead until the application has had them.
    for (void* cur = st.kept.first; cur; cur = LinkOf(cur)) {
        auto* b = static_cast<av_ADT_Buffer*>(cur);
        if (!av_ADT_Before(b->seq, start)) b->deliver = 1;
    }
    av_ADT_Local_Deliver(route, d, stream);
}

void av_ADT_Local_Stop(dbAC* route, uint8_t stream) {
    if (!route || stream >= 16) return;
    av_Log_Text(3, "Stop local delivery");
    // Removes the hold on packets not yet delivered. Messages already queued for or taken by the
    // application are still protected by their entries' references.
    for (void* cur = route->adt.streams[stream].kept.first; cur; cur = LinkOf(cur))
        static_cast<av_ADT_Buffer*>(cur)->deliver = 0;
}

// ---- Receiving ----

void av_ADT_Receipt_Start(dbAC* route, uint8_t stream) {
    if (!route || stream >= 16 || !route->dbAC_dbS || route->dbAC_dbS->local) return;
    av_ADT_Stream_Record& st = route->adt.streams[stream];
    // Reception begins at the oldest packet the source still offers, so av_ADT_SAA_Remote must
    // store the announced numbers before it updates the streams.
    st.next = st.firstAvailable;
    st.windowEnd = static_cast<uint16_t>(st.next + av_ADT_kWindow);
    av_Log_Text2Ints(3, "init stream receipt, S, seqNum ", LastByte(route->dbAC_dbS->ip), st.next);
}

void av_ADT_Reception_Stop(dbAC* route, uint8_t stream) {
    if (!route || stream >= 16) return;
    av_Log_TextInt(3, "Stop reception", route->dbAC_dbS ? LastByte(route->dbAC_dbS->ip) : 0);
    // Destinations let go of their wait entries first, so that most buffers can go directly to the
    // pool in RetireAll below.
    for (dbD* d = route->first; d; d = d->next) {
        if (d->localDest)
            av_ADT_Local_Stop(route, stream);
        else
            av_ADT_Remote_Stop(d, stream);
    }
    RetireAll(&route->adt.streams[stream]);
}

void av_ADT_SAA_Remote(dbAC* route, const uint8_t* saa, uint16_t length) {
    if (!TakeSession(route, saa, length, "Receiving new ADT session")) return;
    // The announced numbers are stored first because starting a stream, for receipt or local
    // delivery, reads firstAvailable.
    for (uint8_t i = 0; i < route->adt.streamCount && i < 16; i++) {
        const uint8_t* w = saa + kSAAFixed + 4 * i;
        route->adt.streams[i].firstAvailable = av_Get16(w);
        route->adt.streams[i].lastWritten = av_Get16(w + 2);
    }
    const uint32_t offered = av_Get32(saa + 12) & route->adt.streamMask;
    av_ADT_Streams_Update(route, nullptr, offered, route->adt.wantedMask);
    if (!av_RFP_dbAC_IsValid(route)) return;
    for (uint8_t i = 0; i < route->adt.streamCount && i < 16; i++) {
        av_ADT_Stream_Record& st = route->adt.streams[i];
        if (!(offered & av_ADT_StreamBit(i))) {
            DropHead(&st, false, 0);
            continue;
        }
        // Dropped only when both the source has let them go and this node has them in order.
        const uint16_t limit = av_ADT_Before(st.firstAvailable, st.next) ? st.firstAvailable : st.next;
        DropHead(&st, true, limit);
        // Follows the dropping, since the window end is counted from the packet now at the head.
        SetWindowEnd(&st);
        // Delivery that stopped for want of an entry goes on once the application released some.
        for (dbD* d = route->first; d; d = d->next)
            if (d->localDest && (d->adt.active & av_ADT_StreamBit(i))) av_ADT_Local_Deliver(route, d, i);
    }
}

void av_ADT_REQ_FillAcks(dbAC* route, uint8_t* req, uint16_t length) {
    if (!route || !req || length < kREQFixed) return;
    const uint8_t mode = req[29] & 3;
    // The number of words depends on the mode, so a request of another mode is left unfilled
    // rather than given words that belong to a different layout.
    if (mode == 0 || mode != route->adt.mode) return;
    const uint8_t count = av_ADT_StreamCount(mode);
    if (kREQFixed + 4u * count > length) return;
    for (uint8_t i = 0; i < count; i++) {
        av_Put16(req + kREQFixed + 4 * i, route->adt.streams[i].next);
        av_Put16(req + kREQFixed + 4 * i + 2, route->adt.streams[i].windowEnd);
    }
}

// Reports whether upstream needs a new acknowledgement and at once records the current numbers as
// acknowledged. A true answer must therefore lead to one being sent, as the next call will not
// report the same change.
bool av_ADT_AcksMoved(dbAC* route) {
    if (!route || !route->dbAC_dbS || route->dbAC_dbS->local || route->adt.mode == 0) return false;
    bool moved = false;
    const uint32_t receiving = route->adt.saaMask & route->adt.wantedMask;
    for (uint8_t i = 0; i < route->adt.streamCount && i < 16; i++) {
        if (!(receiving & av_ADT_StreamBit(i))) continue;
        av_ADT_Stream_Record& st = route->adt.streams[i];
        // Trimmed before the window is set: releasing delivered packets moves the head and so
        // opens the window, which is itself a change worth reporting.
        TrimDelivered(route, i);
        SetWindowEnd(&st);
        // ackDue forces an acknowledgement although nothing moved, because a repeated packet
        // suggests the sender has not seen the last one.
        if (!st.ackDue && st.next == st.ackedNext && st.windowEnd == st.ackedEnd) continue;
        st.ackDue = 0;
        st.ackedNext = st.next;
        st.ackedEnd = st.windowEnd;
        moved = true;
    }
    return moved;
}

void av_ADT_Resend_Overdue(dbAC* route) {
    if (!route) return;
    const int32_t now = av_Tick_Now();
    for (dbD* d = route->first; d; d = d->next) {
        if (d->localDest || !d->adt.active) continue;
        bool waiting = false;
        for (const av_Queue& q : d->adt.waitForAck) waiting = waiting || q.first;
        if (!waiting) continue;
        const int32_t lastAck = d->adt.lastAck;
        // Retry measures age against the last acknowledgement, which does not advance when a
        // destination falls silent. Putting the present time there for the call makes old sends
        // count as overdue; the true time is restored afterwards.
        d->adt.lastAck = now;
        av_ADT_Retry(d);
        d->adt.lastAck = lastAck;
    }
}

void av_ADT_REQ_FillLocal(dbD* d, uint8_t* req, uint16_t length) {
    if (!d || !req || length < kREQFixed) return;
    // Fills only the streams that both the request's mode and this destination's mode have, and
    // only while their words fit the length.
    uint8_t count = av_ADT_StreamCount(req[29]);
    if (d->adt.streamCount < count) count = d->adt.streamCount;
    for (uint8_t i = 0; i < count && kREQFixed + 4u * (i + 1) <= length; i++) {
        av_Put16(req + kREQFixed + 4 * i, d->adt.acks[i].next);
        av_Put16(req + kREQFixed + 4 * i + 2, d->adt.acks[i].windowEnd);
    }
}

void av_ADT_NAK_Write(uint32_t sourceIP, uint16_t sourcePort, uint32_t ac, uint8_t stream, uint8_t count,
                      uint16_t firstMissing, uint32_t toIP, uint16_t toPort) {
    // Builds the layout av_ADT_NAK_Receive reads: source in the header, route at 8, stream at 12,
    // further packets after the first at 13 and the first missing number at 14. With no send
    // buffer free the NAK is skipped.
    auto* sb = static_cast<av_Net_SendBuffer*>(av_Queue_Get(&av_Net_SendPool));
    if (!sb) return;
    sb->data = sb->area;
    uint8_t* p = sb->data;
    av_RFP_Header_Put(p, av_RFP_kClassNAK, 4, sourcePort, sourceIP);
    av_PutNet32(p + 8, ac);
    p[12] = stream;
    p[13] = count;
    av_Put16(p + 14, firstMissing);
    sb->length = av_ADT_kHeader;
    av_Net_Udp_Send(sb, &av_RFP_Socket, toIP, toPort);
    // A NAK is sent without asking for admission; its bytes are only charged afterwards.
    av_BW_Charge_Address(toIP, toPort, av_ADT_kHeader);
}

// Buffers a route holds past the next needed number of its streams: placeholders for gaps and the
// packets that arrived beyond them.
uint32_t HeldOutOfOrder(const dbAC* route) {
    // Counted over all streams of the route, so spreading gaps over several streams gains no extra
    // buffers. With 10 next and buffers 10, 11 and 12 present, the count is 3.
    uint32_t held = 0;
    for (uint8_t i = 0; i < route->adt.streamCount && i < 16; i++) {
        const av_ADT_Stream_Record& st = route->adt.streams[i];
        for (void* cur = st.kept.first; cur; cur = LinkOf(cur))
            if (!av_ADT_Before(static_cast<av_ADT_Buffer*>(cur)->seq, st.next)) held++;
    }
    return held;
}

// Copies an arriving packet into its place and returns that buffer, or null when it is unwanted,
// repeated, too far ahead or without a buffer. The kept list stays unbroken, with empty buffers
// for missing numbers, and next is the first number still missing. The caller keeps the datagram.
av_ADT_Buffer* av_ADT_Packet_Reorder(dbAC* route, av_Net_Datagram* datagram) {
    if (!route || !datagram) return nullptr;
    const uint16_t bytes = CheckPacket(datagram);
    if (!bytes) return nullptr;
    const uint8_t* p = datagram->data;
    const uint8_t stream = p[12] & 15;
    const uint32_t bit = av_ADT_StreamBit(stream);
    if (!(route->adt.wantedMask & bit) || stream >= route->adt.streamCount) {
        av_Log_TextInt(3, "Unwanted ack packet, DT = ", static_cast<int>(av_Get32(p + 8)));
        return nullptr;
    }
    av_ADT_Stream_Record& st = route->adt.streams[stream];
    const uint16_t n = av_Get16(p + 14);
    uint16_t e = st.next;
    // Already received in order. The sender repeating it may have missed the acknowledgement, so
    // another is made due.
    if (av_ADT_Before(n, e)) {
        st.ackDue = 1;
        return nullptr;
    }

    auto* t = static_cast<av_ADT_Buffer*>(st.kept.last);
    // A gap holds buffers until upstream fills it: one source holds at most its share of them, so
    // that its gaps, made on purpose or not, leave buffers for everyone else.
    if (n != e) {
        // The last number the list covers, from which the buffers this packet would add are
        // counted. With an empty list, 10 next and 12 arriving, newest is 9 and three buffers are
        // needed: 10, 11 and 12.
        const uint16_t newest = t ? t->seq : static_cast<uint16_t>(e - 1);
        const uint32_t added = av_ADT_Before(newest, n) ? static_cast<uint16_t>(n - newest) : 0;
        const uint32_t most = t ? av_ADT_kAheadLimit : av_ADT_kAheadLimit + 1u;  // farther is dropped below
        if (added && added <= most && HeldOutOfOrder(route) + added > av_ADT_kSourceShare) {
            av_Log_Text2Ints(1, "!ADT packets beyond a gap exceed the source's share, dropped; seqNum next ", n, e);
            return nullptr;
        }
    }
    // An empty list is started with a placeholder for the next expected number, so that gaps are
    // counted from there and the head is known.
    if (!t) {
        t = TakeBuffer();
        if (!t) return nullptr;
        t->seq = e;
        ListAppend(&st.kept, t);
        st.oldestKept = e;
    }

    av_ADT_Buffer* placed = nullptr;
    auto fill = [&](av_ADT_Buffer* b) {
        std::memcpy(b->packet, p, bytes);
        b->length = bytes;
        b->owner = datagram->participant;
        placed = b;
    };
    if (av_ADT_Before(n, t->seq)) {
        auto* head = static_cast<av_ADT_Buffer*>(st.kept.first);
        if (av_ADT_Before(n, head->seq)) {
            st.next = head->seq;
            return nullptr;
        }
        av_ADT_Buffer* b = FindKept(&st, n);
        // Inside the known range only an empty placeholder may be filled; one with a length
        // already holds this packet.
        if (!b || b->length) return nullptr;
        fill(b);
        if (n == e) {
            // The awaited packet came, so next moves to the first placeholder after it, or past
            // the end. With 10 and 11 missing and 12 present, filling 10 gives 11; filling 11 then
            // gives 13.
            e = static_cast<uint16_t>(t->seq + 1);
            for (void* cur = LinkOf(b); cur; cur = LinkOf(cur)) {
                auto* x = static_cast<av_ADT_Buffer*>(cur);
                if (!x->length) {
                    e = x->seq;
                    break;
                }
            }
        }
    } else {
        const uint16_t ahead = static_cast<uint16_t>(n - t->seq);
        if (ahead > av_ADT_kAheadLimit) return nullptr;
        // Adds a buffer for each number up to n, the last being for n itself. If the pool runs out
        // midway the placeholders already added stay, and a later packet carries on from them.
        while (t->seq != n) {
            av_ADT_Buffer* x = TakeBuffer();
            if (!x) return nullptr;
            x->seq = static_cast<uint16_t>(t->seq + 1);
            ListAppend(&st.kept, x);
            t = x;
        }
        if (t->length) return nullptr;
        // True only when this packet itself lengthened the list past a missing number, so each gap
        // is asked for once here. Filling the last existing placeholder asks for nothing.
        const bool gapOpened = n != e && ahead > 0;
        fill(t);
        if (n == e) {
            e = static_cast<uint16_t>(e + 1);
        } else if (gapOpened) {
            av_Log_Text3Ints(3, "NAK last next seqNum", static_cast<uint16_t>(n - ahead), e, n);
            const dbS* s = route->dbAC_dbS;
            // A count of 0 asks for just the first missing packet, from the host that sent this
            // one.
            if (s) av_ADT_NAK_Write(s->ip, s->port, route->ac, stream, 0, e, datagram->srcIP, datagram->srcPort);
        }
    }
    // A packet stored beyond a gap leaves next unchanged, yet is still returned: remote
    // destinations get it at once, while local delivery waits for the gap to fill.
    st.next = e;
    SetWindowEnd(&st);
    return placed;
}

// Owns the datagram and releases it on every path after the null test; anything needed later has
// been copied by av_ADT_Packet_Reorder.
void av_ADT_Packet_Receive(av_Net_Datagram* datagram) {
    if (!datagram) return;
    if (av_RFP_dbInvalid || !g_created) {
        av_Net_Datagram_Release(datagram);
        return;
    }
    const uint16_t bytes = CheckPacket(datagram);
    if (!bytes) {
        av_Log_TextInt(1, "!ADT packet malformed, dropped; bytes ", datagram->length);
        av_Net_Datagram_Release(datagram);
        return;
    }
    const uint8_t* p = datagram->data;
    const uint16_t n = av_Get16(p + 14);
    if (p[13] > 3) av_Log_TextInt(1, "!Got Error Packet = ", n);
    dbS* s = av_RFP_dbS_Find(av_GetNet32(p + 4), av_GetNet16(p + 2));
    // An unknown source is dropped, and so is one on this node, whose packets enter through
    // av_ADT_Packet_Write and not from the network.
    if (!s || s->local) {
        av_Net_Datagram_Release(datagram);
        return;
    }
    // Data of a source is taken only from the node this node asks for it (for a recording played
    // back here, from the player).
    if (!av_RFP_FromUpstream(s, datagram->srcIP, datagram->srcPort, datagram->played)) {
        av_Log_Text2Ints(1, "!ADT packet for S from a host not on its route, dropped", LastByte(s->ip),
                         LastByte(datagram->srcIP));
        av_Net_Datagram_Release(datagram);
        return;
    }
    datagram->participant = s->owner;
    dbAC* route = s->dbS_active_AC;
    if (!route) {
        av_Net_Datagram_Release(datagram);
        return;
    }
    av_ADT_Buffer* b = av_ADT_Packet_Reorder(route, datagram);
    if (b) {
        const uint8_t stream = b->packet[12] & 15;
        const uint32_t bit = av_ADT_StreamBit(stream);
        dbD* d = route->roundRobin ? route->roundRobin : route->first;
        if (d) route->roundRobin = d->ring ? d->ring : d;
        for (uint16_t i = 0; d && i < route->dbAC_DCount; i++) {
            dbD* next = d->ring;
            if ((d->adt.active & bit) && !av_ADT_Before(n, d->adt.acks[stream].next)) {
                if (d->localDest) {
                    // Marked before delivery is tried, because a packet beyond a gap is not queued
                    // yet and must not be dropped while it waits its turn.
                    b->deliver = 1;
                    av_ADT_Local_Deliver(route, d, stream);
                } else {
                    av_ADT_Packet_Send(d, b, d->adt.acks[stream].windowEnd, stream);
                }
            }
            d = next;
        }
    }
    av_Net_Datagram_Release(datagram);
}

// Queues packets for the application strictly in order from the destination's next number,
// stopping at the first gap. With 10 next and 10, 11, an empty 12 and 13 kept, it queues 10 and 11
// and leaves next at 12; the call made when 12 arrives takes 12 and 13.
void av_ADT_Local_Deliver(dbAC* route, dbD* d, uint8_t stream) {
    if (!route || !d || stream >= 16) return;
    av_ADT_Stream_Record& st = route->adt.streams[stream];
    uint16_t i = d->adt.acks[stream].next;
    for (void* cur = st.kept.first; cur; cur = LinkOf(cur)) {
        auto* b = static_cast<av_ADT_Buffer*>(cur);
        if (av_ADT_Before(b->seq, i)) continue;
        if (b->seq != i) break;
        if (!b->length) {
            av_Log_TextInt(3, "packet not available ", i);
            break;
        }
        // Until the first real delivery, error packets for numbers before the first available are
        // passed over, since the application never had that part of the stream. Once delivery has
        // begun, an error packet is delivered so that the loss is seen.
        if (!st.deliveryStarted) {
            if (IsError(b) && av_ADT_Before(i, st.firstAvailable)) {
                av_Log_TextInt(3, "skipping error delivery, seqNum ", i);
                b->deliver = 0;
                i = static_cast<uint16_t>(i + 1);
                continue;
            }
            st.deliveryStarted = 1;
        }
        av_ADT_WaitEntry* e = TakeEntry(b);
        // With no entry free delivery stops here and next stays at this number, so a later call
        // takes up the same packet.
        if (!e) {
            b->deliver = 0;
            av_Log_TextInt(1, "!wfA not available ", i);
            break;
        }
        b->deliver = 1;
        if (IsError(b)) av_Log_TextInt(1, "!Local deliver error packet ", i);
        av_Queue_Put(&g_localDelivery, e);
        i = static_cast<uint16_t>(i + 1);
    }
    d->adt.acks[stream].next = i;
    d->adt.acks[stream].windowEnd = static_cast<uint16_t>(i + kLocalWindow);
}

// ---- Application interface ----

const uint8_t* av_ADT_Local_Get(cP** owner, uint16_t* length) {
    // Outputs are cleared first, so they are defined even when null is returned because no message
    // waits.
    if (owner) *owner = nullptr;
    if (length) *length = 0;
    if (!g_created) return nullptr;
    auto* e = static_cast<av_ADT_WaitEntry*>(av_Queue_Get(&g_localDelivery));
    if (!e) return nullptr;
    av_ADT_Buffer* b = e->buffer;
    // The entry moves to the taken list with its reference, so the returned bytes stay valid, even
    // if the stream stops, until av_ADT_Local_Release. They begin at the packet header, and the
    // length includes it.
    av_Queue_Link(&g_taken, e);
    b->delivery = e;
    if (owner) *owner = b->owner;
    if (length) *length = b->length;
    return b->packet;
}

void av_ADT_Local_Release(const uint8_t* packet) {
    if (!packet || !g_created) return;
    // Only a message handed out and not yet released is let go; anything else is a caller's fault.
    for (void* cur = g_taken.first; cur; cur = LinkOf(cur)) {
        auto* e = static_cast<av_ADT_WaitEntry*>(cur);
        // The caller's pointer is only compared, never read, so an unknown or already released one
        // does no harm.
        if (!e->buffer || e->buffer->packet != packet) continue;
        av_Queue_Unlink(e, &g_taken);
        av_ADT_Buffer* b = e->buffer;
        if (b->delivery == e) b->delivery = nullptr;
        b->deliver = 0;
        GiveEntry(e);
        return;
    }
    av_Log_Text(1, "!ADT release of a message not taken, ignored");
}

// Discards an owner's messages still waiting in the delivery queue. Those the application has
// already taken stay valid until it releases them.
void av_ADT_Local_Purge(cP* owner) {
    if (!g_created) return;
    void* cur = g_localDelivery.first;
    while (cur) {
        auto* e = static_cast<av_ADT_WaitEntry*>(cur);
        // Stepped on first, because GiveEntry links the entry into the free pool and its old link
        // is lost.
        cur = LinkOf(cur);
        if (!e->buffer || e->buffer->owner != owner) continue;
        if (!av_Queue_Get(&g_localDelivery, e)) continue;
        e->buffer->deliver = 0;
        GiveEntry(e);
    }
}
