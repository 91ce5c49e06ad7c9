/*
 * Paces outgoing traffic with token buckets counted in bits. A send first pays its destination's
 * bucket and then the bucket of the neighbour it travels through; a shortage at either one stops
 * it. Refill credits the listed buckets for elapsed milliseconds, while delayed sends wait in
 * queues on the destination or stream and are retried before new traffic is admitted, or on a
 * flush. Admission, refill and list changes share one busy flag. av_BW_Start has to run first,
 * because it fills the entry pools and empties the bucket list.
 */
#include "transport/buckets.h"

#include <cstdint>
#include <cstring>

#include "platform/clock.h"
#include "transport/bandwidth.h"
#include "transport/bytes.h"
#include "transport/data_channel.h"
#include "transport/datagram.h"
#include "transport/log.h"
#include "transport/media_path.h"
#include "transport/port.h"
#include "transport/routing_db.h"
#include "transport/tick.h"

// While this is nonzero, av_BW_Bucket_Refill leaves the levels alone and DataAdmissible turns new
// traffic away.
uint8_t av_BW_AdmitBusy = 0;

namespace {

// Linked through the buckets' own next and prev fields. The buckets live inside destination and
// neighbour records, so a record must take its bucket off the list before its memory is reused.
av_BW_Bucket* g_buckets = nullptr;  // the refill list
bool g_refillEnabled = false;
bool g_refillStarted = false;
// Meaningful once g_refillStarted is set; the first refill pass gives it a value.
uint64_t g_lastRefill = 0;  // milliseconds
av_Queue g_delayData;       // free delayed media entries
av_Queue g_delayADT;        // free delayed ADT entries

constexpr int32_t kMaxLevel = INT32_MAX;
constexpr int64_t kMaxElapsed = 3'600'000;  // ms: a longer stall fills every bucket anyway
constexpr int32_t kNever = 0x7FFFFFFF;

// Sets the admission-busy flag for a scope and puts back what it was, on every way out: a flag
// left set would stop refill and refuse every admission from then on.
struct AdmitScope {
    // Keeping the old value lets scopes nest: av_BW_Bucket_Add calls av_BW_Bucket_Remove inside
    // its own scope, and the inner one puts back 1, not 0.
    uint8_t saved;
    AdmitScope() : saved(av_BW_AdmitBusy) { av_BW_AdmitBusy = 1; }
    ~AdmitScope() { av_BW_AdmitBusy = saved; }
};


int32_t Clamp32(int64_t v) {
    if (v > kMaxLevel) return kMaxLevel;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Bits gained per 10 ms: 14000 bit/s gives 140. Rates below 100 bit/s round down to 0 and gain
// nothing.
int32_t IncrementOf(uint32_t rate) { return Clamp32(int64_t(rate) * 10 / 1000); }

// Rate, depth, capacity, thresholds and (unless paused) increment for a rate; the level stays.
void Shape(av_BW_Bucket* b, uint32_t rate, uint32_t depthMs, bool singleLevel) {
    b->rate = rate;
    // A paused bucket keeps increment 0 but still stores the new rate, from which
    // av_BW_Bucket_Resume works out the increment.
    if (!b->paused) b->increment = IncrementOf(rate);
    int64_t depth = int64_t(rate) * depthMs / 1000;
    if (depth < av_BW_kMinDepth) depth = av_BW_kMinDepth;
    // A quarter of the maximum, so that the capacity of 4 * d below still fits in 32 bits.
    if (depth > kMaxLevel / 4) depth = kMaxLevel / 4;
    const int32_t d = static_cast<int32_t>(depth);
    b->depth = d;
    if (singleLevel) {
        b->capacity = d;
        for (auto& t : b->threshold) t = 0;
    } else {
        // A threshold is what must remain after a send of that priority. With d = 10000 the
        // capacity is 40000: priority 3 may drain the bucket to 0, while priority 0 must leave
        // 30000 untouched. Low priorities therefore run dry first.
        b->threshold[3] = 0;
        b->threshold[2] = d;
        b->threshold[1] = 2 * d;
        b->threshold[0] = 3 * d;
        b->capacity = 4 * d;
    }
}

av_BW_Bucket* DestBucket(dbD* d) { return &d->bw.bucket; }
// Null while the destination has no neighbour record, so callers check it before charging.
av_BW_Bucket* NeighbourBucket(dbD* d) { return d->dbD_dbND ? &d->dbD_dbND->bw.bucket : nullptr; }

// Where a destination's data goes: its own address; this node's own socket for a local one.
uint16_t DestPort(const dbD* d) { return d->localDest ? av_RFP_Socket.port : d->port; }

// The entry must already be off its stream's queue. A send buffer it still holds goes back to the
// send pool with it.
void FreeDelayData(av_BW_DelayData* e) {
    if (e->buffer) av_Queue_Put(&av_Net_SendPool, e->buffer);
    e->buffer = nullptr;
    av_Queue_Put(&g_delayData, e);
}

void FreeDelayADT(av_BW_DelayADT* e) {
    // Clearing the back pointer lets the wait entry be delayed again, since av_BW_Delay_ADT takes
    // a set pointer to mean it is already waiting.
    if (e->entry && e->entry->delayed == e) e->entry->delayed = nullptr;
    e->entry = nullptr;
    av_Queue_Put(&g_delayADT, e);
}

// Charges a waiting send to the buckets: an uncharged one first pays the destination, then every
// one pays the neighbour. Answers false (nothing more taken) when a bucket is short.
bool ChargeDelayed(dbD* d, uint16_t* state, uint8_t priority, uint32_t bits, uint16_t length) {
    av_BW_Bucket* dest = DestBucket(d);
    av_BW_Bucket* nb = NeighbourBucket(d);
    if (!nb) return false;
    // The state remembers that the destination was paid, so a retry does not pay twice. With 8000
    // bits to send, a destination at 20000 drops to 12000; if the neighbour holds just 5000, the
    // entry stays queued as charged and the next attempt asks the neighbour alone.
    if (*state == av_BW_kUncharged) {
        if (int64_t(dest->level) - dest->threshold[priority & 3] < int64_t(bits)) return false;
        dest->level = Clamp32(int64_t(dest->level) - bits);
        d->bw.offeredBytes += length;
        *state = av_BW_kCharged;
    }
    if (int64_t(nb->level) < int64_t(bits)) return false;
    nb->level = Clamp32(int64_t(nb->level) - bits);
    d->bw.admittedBytes += length;
    return true;
}

// Takes from the head of a stream's delayed queue what the buckets allow.
void ServeStream(dbD* d, av_RFP_MediaStream* m, uint8_t lowest) {
    if (!m->delayed.first) return;  // the common case, asked for every admission: no clock read
    const int32_t now = av_Tick_Now();
    // Works strictly from the head, so a packet that cannot be paid holds back those behind it and
    // the stream keeps its order.
    while (auto* e = static_cast<av_BW_DelayData*>(m->delayed.first)) {
        // Tested before the priority, so dropped entries are cleared away even when they rank
        // below the lowest priority asked for.
        if (e->state == av_BW_kDrop) {
            av_Queue_Get(&m->delayed, e);
            FreeDelayData(e);
            continue;
        }
        if (av_Tick_After(now, e->deadline)) {
            // Late: the rest of its group is useless to the receiver too.
            const uint8_t group = e->group;
            for (void* cur = m->delayed.first; cur;) {
                auto* x = static_cast<av_BW_DelayData*>(cur);
                // Read before the entry is freed, because going back into the pool reuses the
                // link.
                cur = x->link;
                if (x->group == group && av_Queue_Get(&m->delayed, x)) FreeDelayData(x);
            }
            // 255 stands for no group: numbers read from packets are masked to 0..63 and cannot
            // match it.
            if (m->group == group) m->group = 255;
            continue;
        }
        if (e->priority < lowest) return;
        av_Net_SendBuffer* buffer = nullptr;
        {
            // The scope covers the charge and the unlinking and ends before the socket call, so
            // the busy flag is back to its earlier value during the send.
            AdmitScope busy;
            if (!ChargeDelayed(d, &e->state, e->priority, e->bits, e->length)) return;
            av_Queue_Get(&m->delayed, e);
            d->dbD_dbND->bw.bytesSent += e->length;
            buffer = e->buffer;
            // From here the buffer belongs to the send; the entry returns to its pool without it.
            e->buffer = nullptr;
        }
        buffer->data = buffer->area;
        buffer->length = e->length;
        av_Net_Udp_Send(buffer, &av_RFP_Socket, d->ip, DestPort(d));
        av_Queue_Put(&g_delayData, e);
    }
}

}  // namespace

// ---- Module ----

void av_BW_Start() {
    g_buckets = nullptr;
    // Makes the first refill pass set the clock afresh instead of crediting the time the module
    // was stopped.
    g_refillStarted = false;
    av_BW_AdmitBusy = 0;
    av_BW_State_Reset();
    av_Queue_Initialize(&g_delayData, sizeof(av_BW_DelayData), av_BW_kDelayEntries);
    av_Queue_Initialize(&g_delayADT, sizeof(av_BW_DelayADT), av_BW_kDelayEntries);
    g_refillEnabled = true;
}

void av_BW_Stop() {
    g_refillEnabled = false;
    // The records holding the buckets are gone with their pools.
    g_buckets = nullptr;
    av_Queue_Dispose(&g_delayData);
    av_Queue_Dispose(&g_delayADT);
}

uint32_t av_BW_DelayData_FreeCount() { return g_delayData.count; }
uint32_t av_BW_DelayADT_FreeCount() { return g_delayADT.count; }

// ---- Buckets ----

bool av_BW_Bucket_IsListed(const av_BW_Bucket* bucket) {
    // Compares addresses without reading the bucket itself, so it also works on a record whose
    // links were never set.
    for (const av_BW_Bucket* b = g_buckets; b; b = b->next)
        if (b == bucket) return true;
    return false;
}

void av_BW_Bucket_Add(av_BW_Bucket* bucket, uint32_t rate, uint32_t depthMs, bool singleLevel) {
    if (!bucket) return;
    AdmitScope hold;  // refill waits while the list is relinked
    if (av_BW_Bucket_IsListed(bucket)) av_BW_Bucket_Remove(bucket);
    bucket->prev = nullptr;
    bucket->next = g_buckets;
    if (g_buckets) g_buckets->prev = bucket;
    g_buckets = bucket;
    bucket->level = 0;
    // Has to come before Shape, which leaves the increment alone on a paused bucket.
    bucket->paused = 0;
    Shape(bucket, rate ? rate : av_BW_kBucketDefaultRate, depthMs, singleLevel);
    // A destination starts at one depth, a quarter of its capacity: priority 3 can send at once,
    // while lower priorities wait for refill to lift the level above their thresholds. A
    // single-level bucket starts empty.
    if (!singleLevel) bucket->level = bucket->depth;
}

void av_BW_Bucket_Remove(av_BW_Bucket* bucket) {
    // An unlisted bucket is ignored, so stale links are not followed and removing twice does no
    // harm.
    if (!bucket || !av_BW_Bucket_IsListed(bucket)) return;
    AdmitScope hold;
    if (bucket->prev)
        bucket->prev->next = bucket->next;
    else
        g_buckets = bucket->next;
    if (bucket->next) bucket->next->prev = bucket->prev;
    bucket->next = bucket->prev = nullptr;
}

void av_BW_Bucket_SetRate(av_BW_Bucket* bucket, uint32_t rate, uint32_t depthMs, bool singleLevel) {
    // The rate alone decides: a call that changes just the depth time has no effect. Unlike in
    // av_BW_Bucket_Add, rate 0 is not replaced by the default and stops the gain.
    if (!bucket || rate == bucket->rate) return;
    Shape(bucket, rate, depthMs, singleLevel);
}

void av_BW_Bucket_Pause(av_BW_Bucket* bucket) {
    if (!bucket) return;
    // The bucket stays listed, but with level and increment at 0 refill adds nothing until
    // av_BW_Bucket_Resume, which starts again from an empty level.
    bucket->paused = 1;
    bucket->level = 0;
    bucket->increment = 0;
}

void av_BW_Bucket_Resume(av_BW_Bucket* bucket) {
    if (!bucket || !bucket->paused) return;
    bucket->paused = 0;
    bucket->increment = IncrementOf(bucket->rate);
}

void av_BW_Bucket_Refill() {
    const uint64_t now = plat_Clock_Ms64();
    if (!g_refillStarted) {
        // One millisecond back, so the first pass credits 1 ms rather than the whole clock value.
        g_lastRefill = now - 1;
        g_refillStarted = true;
    }
    // Skipped passes keep their time: the next pass adds it.
    if (!g_refillEnabled || av_BW_AdmitBusy) return;
    int64_t elapsed = static_cast<int64_t>(now - g_lastRefill);
    g_lastRefill = now;
    // The time mark has already moved, so after a clock step backwards counting goes on from the
    // new time.
    if (elapsed <= 0) return;
    if (elapsed > kMaxElapsed) elapsed = kMaxElapsed;
    for (av_BW_Bucket* b = g_buckets; b; b = b->next) {
        // The increment is per 10 ms, hence the division: at 14000 bit/s, 25 ms add 25 * 140 / 10
        // = 350 bits. The 64-bit product cannot overflow, as elapsed is capped above.
        int64_t level = int64_t(b->level) + elapsed * b->increment / 10;
        if (level > b->capacity) level = b->capacity;
        b->level = Clamp32(level);
    }
}

// ---- Destinations ----

void av_BW_Dest_Init(dbD* d, uint32_t rate) {
    if (!d) return;
    av_BW_DestState& s = d->bw;
    const int32_t now = av_Tick_Now();
    s.offeredBytes = s.admittedBytes = s.refusedBytes = 0;
    s.periodStart = s.created = now;
    s.requestedRate = s.forwardedRate = 0;
    s.admittedRate = 0;
    s.fastStartNext = av_Tick_Add(now, kNever);
    s.fastStartArmed = 1;
    s.rotation = 0;
    s.inUse = 0;
    av_BW_Bucket_Add(&s.bucket, rate, av_BW_kDestDepthMs, false);
    for (auto& m : d->media) {
        // Created without entries of their own; what waits here is borrowed from the shared pools.
        av_Queue_Initialize(&m.delayed, 0, 0);
        av_Queue_Initialize(&m.waiting, 0, 0);
        m.group = 255;
        m.nextPart = 0;
        m.complete = 0;
        m.groupBytes = 0;
    }
    for (auto& q : s.adtDelay) av_Queue_Initialize(&q, 0, 0);
}

void av_BW_Dest_Release(dbD* d) {
    if (!d) return;
    // Goes first, so that refill no longer reaches into a record being torn down.
    av_BW_Bucket_Remove(&d->bw.bucket);
    for (auto& m : d->media) {
        while (auto* e = static_cast<av_BW_DelayData*>(av_Queue_Get(&m.delayed))) FreeDelayData(e);
        while (auto* w = static_cast<av_Net_Delivery*>(av_Queue_Get(&m.waiting))) av_Net_Delivery_Release(w);
    }
    // Must precede the disposal: the entries belong to the shared pool, and wait entries still
    // point at them.
    av_BW_Delayed_ClearADT(d);
    for (auto& q : d->bw.adtDelay) av_Queue_Dispose(&q);
}

// ---- Admission ----

// Data may be admitted toward d: its state is not in use, admission is not running, and the
// neighbour has a bucket.
static bool DataAdmissible(dbD* d) {
    // Set by the flush functions, which keeps new traffic from being admitted in the middle of a
    // flush.
    if (d->bw.inUse) {
        av_Log_Text(1, "!SDBW_qInUse");
        return false;
    }
    if (av_BW_AdmitBusy) {
        av_Log_Text(1, "!BW_Avail_Inalid");
        return false;
    }
    // Callers rely on this test and use the neighbour's bucket without checking it again.
    return NeighbourBucket(d) != nullptr;
}

// On av_BW_kNeighbourShort the destination has already paid, so data that is then delayed must be
// queued as av_BW_kCharged; after av_BW_kRefused nothing was taken for it.
int av_BW_Admit_Data(dbD* d, av_RFP_MediaStream* m, uint8_t priority, uint32_t bytes) {
    if (!d || !m) return av_BW_kRefused;
    priority &= 3;
    if (!DataAdmissible(d)) return av_BW_kRefused;
    // Older traffic first.
    av_BW_Delayed_SendADT(d, priority);
    av_BW_Delayed_SendData(d, priority);
    // Lower priorities waiting on this stream give way; an equal or higher one is not overtaken.
    bool blocked = false;
    // What is still queued here could not be sent by the calls above. Entries are just marked;
    // ServeStream frees them later.
    for (void* cur = m->delayed.first; cur; cur = static_cast<av_BW_DelayData*>(cur)->link) {
        auto* e = static_cast<av_BW_DelayData*>(cur);
        if (e->state == av_BW_kDrop) continue;
        if (e->priority < priority) {
            e->state = av_BW_kDrop;
            // The group being sent has lost a part, so the stream gives it up.
            if (e->group == m->group) m->group = 255;
        } else {
            blocked = true;
        }
    }
    if (blocked) return av_BW_kRefused;

    AdmitScope busy;
    const int64_t bits = int64_t(bytes) * 8;
    av_BW_Bucket* dest = DestBucket(d);
    // With d = 10000, priority 1 must leave 20000. At level 30000, 1000 bytes (8000 bits) pass and
    // leave 22000; the next 1000 bytes are refused, since just 2000 lie above the threshold.
    if (int64_t(dest->level) - dest->threshold[priority] < bits) return av_BW_kRefused;
    dest->level = Clamp32(dest->level - bits);
    d->bw.offeredBytes += bytes;
    av_BW_Bucket* nb = NeighbourBucket(d);
    if (int64_t(nb->level) < bits) return av_BW_kNeighbourShort;
    d->bw.admittedBytes += bytes;
    nb->level = Clamp32(nb->level - bits);
    return av_BW_kAdmitted;
}

int av_BW_Admit_ADT(dbD* d, const uint8_t* packet, uint32_t bytes, av_ADT_WaitEntry* entry) {
    // The header is read up to byte 15 below: the priority in byte 12, the sequence number in
    // bytes 14 and 15.
    if (!d || !packet || bytes < 16) return av_BW_kRefused;
    if (!DataAdmissible(d)) return av_BW_kRefused;
    // Bits 4 and 5 of the byte: 0x2A gives 2.
    const uint8_t priority = (packet[12] >> 4) & 3;
    av_BW_Delayed_SendADT(d, priority);
    av_BW_Delayed_SendData(d, priority);
    int answer = av_BW_kAdmitted;
    {
        AdmitScope busy;
        const int64_t bits = int64_t(bytes) * 8;
        av_BW_Bucket* dest = DestBucket(d);
        av_BW_Bucket* nb = NeighbourBucket(d);
        if (int64_t(dest->level) - dest->threshold[priority] < bits) {
            answer = av_BW_kRefused;
        } else {
            dest->level = Clamp32(dest->level - bits);
            d->bw.offeredBytes += bytes;
            if (int64_t(nb->level) < bits) {
                answer = av_BW_kNeighbourShort;
            } else {
                d->bw.admittedBytes += bytes;
                nb->level = Clamp32(nb->level - bits);
            }
        }
    }
    if (answer == av_BW_kAdmitted) return answer;
    av_Log_TextInt(3, "No BW for ADT seqNum = ", av_Get16(packet + 14));
    // The answer stays the same whether or not the packet could be queued. The state passed on
    // records whether the destination has paid.
    if (entry)
        av_BW_Delay_ADT(d, entry, priority, bytes,
                        answer == av_BW_kNeighbourShort ? av_BW_kCharged : av_BW_kUncharged);
    return answer;
}

// ---- Delays ----

bool av_BW_Delay_ADT(dbD* d, av_ADT_WaitEntry* entry, uint8_t priority, uint32_t bytes, uint16_t state) {
    if (!d || !entry) return false;
    // Its first deadline, priority and charge state stay as they were.
    if (entry->delayed) return true;  // already waiting
    auto* e = static_cast<av_BW_DelayADT*>(av_Queue_Get(&g_delayADT));
    if (!e) return false;
    e->state = state;
    e->deadline = av_Tick_Add(av_Tick_Now(), av_BW_kADTDelay);
    e->bits = bytes * 8;
    // Refers to the wait entry instead of copying the packet; the bytes are looked up through it
    // at send time.
    e->entry = entry;
    entry->delayed = e;
    av_Queue_Put(&d->bw.adtDelay[priority & 3], e);
    return true;
}

bool av_BW_Delay_Data(av_RFP_MediaStream* m, const uint8_t* bytes, uint16_t length, uint8_t priority,
                      int32_t delayTicks, uint16_t state) {
    if (!m || !bytes || length == 0 || length > av_Net_kDataArea) return false;
    auto* e = static_cast<av_BW_DelayData*>(av_Queue_Get(&g_delayData));
    if (!e) return false;
    auto* buffer = static_cast<av_Net_SendBuffer*>(av_Queue_Get(&av_Net_SendPool));
    if (!buffer) {
        // Without a buffer the entry goes straight back, or the pool would shrink with each
        // failure.
        av_Queue_Put(&g_delayData, e);
        return false;
    }
    buffer->data = buffer->area;
    std::memcpy(buffer->area, bytes, length);
    buffer->length = length;
    // The group of the run's first packet: what a late entry takes with it.
    e->group = length >= 16 ? static_cast<uint8_t>(bytes[13] & 63) : m->group;
    e->priority = priority & 3;
    e->length = length;
    e->state = state;
    e->deadline = av_Tick_Add(av_Tick_Now(), delayTicks);
    e->bits = uint32_t(length) * 8;
    e->buffer = buffer;
    av_Queue_Put(&m->delayed, e);
    return true;
}

// Marks without unlinking, so the entries keep their send buffers until ServeStream or
// av_BW_Dest_Release gets to them.
void av_BW_Delay_DropGroup(av_RFP_MediaStream* m, uint8_t group) {
    if (!m) return;
    for (void* cur = m->delayed.first; cur; cur = static_cast<av_BW_DelayData*>(cur)->link) {
        auto* e = static_cast<av_BW_DelayData*>(cur);
        if (e->group == group) e->state = av_BW_kDrop;
    }
}

void av_BW_Delayed_SendData(dbD* d, uint8_t lowest) {
    if (!d || !d->dbD_dbND) return;
    // Each call starts one stream further, so no stream always gets first pick of the remaining
    // bits. The counter wraps from 255 to 0, which continues the cycle, as 255 % 8 is 7.
    const uint8_t start = d->bw.rotation++;
    for (int i = 0; i < 8; i++) ServeStream(d, &d->media[(start + i) % 8], lowest);
}

void av_BW_Delayed_SendADT(dbD* d, uint8_t lowest) {
    if (!d || !d->dbD_dbND) return;
    bool waiting = false;  // the common case, asked for every admission: nothing waits, no clock read
    for (int p = 3; p >= int(lowest & 3); p--) waiting = waiting || d->bw.adtDelay[p].first;
    if (!waiting) return;
    const int32_t now = av_Tick_Now();
    for (int p = 3; p >= int(lowest & 3); p--) {
        av_Queue* q = &d->bw.adtDelay[p];
        while (auto* e = static_cast<av_BW_DelayADT*>(q->first)) {
            // Too late, or the wait entry no longer has a packet to send.
            if (av_Tick_After(now, e->deadline) || !e->entry || !e->entry->buffer) {
                av_Queue_Get(q, e);
                FreeDelayADT(e);
                continue;
            }
            av_ADT_Buffer* kept = e->entry->buffer;
            // A length beyond the packet array counts as 0, so the check below discards the entry.
            const uint16_t length = kept->length <= sizeof kept->packet ? kept->length : 0;
            if (length < 16) {
                av_Queue_Get(q, e);
                FreeDelayADT(e);
                continue;
            }
            {
                AdmitScope busy;
                // Leaves this priority's queue but goes on to the next lower one, where a smaller
                // or already charged packet may still fit.
                if (!ChargeDelayed(d, &e->state, static_cast<uint8_t>(p), e->bits, length)) break;
            }
            auto* buffer = static_cast<av_Net_SendBuffer*>(av_Queue_Get(&av_Net_SendPool));
            if (!buffer) break;
            // Saved first, because FreeDelayADT clears the entry's pointer.
            av_ADT_WaitEntry* entry = e->entry;
            av_Queue_Get(q, e);
            FreeDelayADT(e);
            av_Log_TextInt(3, "Writing delayed ADT ", av_Get16(kept->packet + 14));
            entry->sendTime = now;
            d->dbD_dbND->bw.bytesSent += length;
            // Sent from the kept buffer, which stays referenced until the socket is done with it.
            av_ADT_Buffer_Send(kept, buffer, d->ip, DestPort(d));
        }
    }
}

// Sends what the buckets allow, highest priority first; what cannot be paid stays queued. The
// in-use mark blocks new admissions but not the delayed sends themselves.
void av_BW_Delayed_FlushData(dbD* d) {
    if (!d) return;
    d->bw.inUse = 1;
    for (int p = 3; p >= 0; p--) av_BW_Delayed_SendData(d, static_cast<uint8_t>(p));
    d->bw.inUse = 0;
}

void av_BW_Delayed_FlushADT(dbD* d) {
    if (!d) return;
    d->bw.inUse = 1;
    for (int p = 3; p >= 0; p--) av_BW_Delayed_SendADT(d, static_cast<uint8_t>(p));
    d->bw.inUse = 0;
}

// Discards without sending. The wait entries survive with their back pointers cleared, so they can
// be delayed again.
void av_BW_Delayed_ClearADT(dbD* d) {
    if (!d) return;
    for (auto& q : d->bw.adtDelay)
        while (auto* e = static_cast<av_BW_DelayADT*>(av_Queue_Get(&q))) FreeDelayADT(e);
}
