// Token buckets, admission and delayed sends.
#pragma once
#include <cstdint>

#include "transport/queue.h"

struct dbD;
struct av_Net_SendBuffer;
struct av_RFP_MediaStream;
struct av_ADT_WaitEntry;

// A token bucket; every bucket is linked in the one refill list.
struct av_BW_Bucket {
    av_BW_Bucket* next = nullptr;
    av_BW_Bucket* prev = nullptr;
    uint32_t rate = 0;       // bits per second
    int32_t level = 0;       // bits available; may go negative
    int32_t capacity = 0;    // bits
    int32_t increment = 0;   // bits per 10 ms tick
    int32_t threshold[4] = {};  // level that must remain after a packet of priority 0..3
    int32_t depth = 0;       // bits
    uint8_t paused = 0;
};

// The bandwidth state of a destination record.
struct av_BW_DestState {
    uint32_t offeredBytes = 0;   // offered for forwarding in the measuring period
    uint32_t admittedBytes = 0;  // admitted in it
    uint32_t refusedBytes = 0;   // refused-bytes estimate
    int32_t periodStart = 0;     // tick
    uint16_t requestedRate = 0;  // kbit/s of 1024 bits
    uint16_t forwardedRate = 0;  // kbit/s of 1024 bits
    uint32_t admittedRate = 0;
    int32_t created = 0;         // tick
    int32_t fastStartNext = 0;   // tick of the next fast-start step
    uint32_t fastStartArmed = 0;
    av_BW_Bucket bucket;         // four levels, depth time 2000 ms
    uint8_t rotation = 0;        // which stream's delayed queue is served first
    uint8_t inUse = 0;           // the delayed queues are being flushed
    av_Queue adtDelay[4];        // delayed ADT entries by priority
};

// States of a delayed send.
enum : uint16_t {
    av_BW_kCharged = 1,    // the destination bucket has paid; the neighbour has not
    av_BW_kUncharged = 2,  // neither bucket has paid yet
    av_BW_kDrop = 3,       // to be dropped
};

// Answers of admission.
enum : int {
    av_BW_kAdmitted = 0,
    av_BW_kNeighbourShort = 1,  // destination tokens taken, the neighbour short
    av_BW_kRefused = 2,
};

// A media run waiting for tokens, with a copy of its bytes.
struct av_BW_DelayData {
    void* link = nullptr;
    uint8_t group = 0;
    uint8_t priority = 0;
    uint16_t length = 0;  // bytes
    uint16_t state = 0;
    int32_t deadline = 0;  // tick
    uint32_t bits = 0;
    av_Net_SendBuffer* buffer = nullptr;
};

// An acknowledged-data packet waiting for tokens.
struct av_BW_DelayADT {
    void* link = nullptr;
    uint16_t state = 0;
    int32_t deadline = 0;  // tick
    uint32_t bits = 0;
    av_ADT_WaitEntry* entry = nullptr;
};

constexpr uint32_t av_BW_kBucketDefaultRate = 14000;  // bits per second when none is given
constexpr uint32_t av_BW_kNeighbourDepthMs = 1000;
constexpr uint32_t av_BW_kDestDepthMs = 2000;
constexpr int32_t av_BW_kMinDepth = 24000;             // bits
constexpr int32_t av_BW_kADTDelay = 500;               // ticks a delayed ADT packet may wait
constexpr int av_BW_kDelayEntries = 20;

// Set while admission or a delayed send changes bucket levels: refill waits, re-entry is refused.
extern uint8_t av_BW_AdmitBusy;

void av_BW_Bucket_Refill();
void av_BW_Start();
void av_BW_Stop();
void av_BW_Bucket_Add(av_BW_Bucket* bucket, uint32_t rate, uint32_t depthMs, bool singleLevel);
void av_BW_Bucket_Remove(av_BW_Bucket* bucket);
void av_BW_Bucket_SetRate(av_BW_Bucket* bucket, uint32_t rate, uint32_t depthMs, bool singleLevel);
void av_BW_Bucket_Pause(av_BW_Bucket* bucket);
void av_BW_Bucket_Resume(av_BW_Bucket* bucket);
bool av_BW_Bucket_IsListed(const av_BW_Bucket* bucket);
void av_BW_Dest_Init(dbD* destination, uint32_t rate);
void av_BW_Dest_Release(dbD* destination);

// Admission of 'bytes' of media of priority 0..3 on a stream of the destination.
int av_BW_Admit_Data(dbD* destination, av_RFP_MediaStream* stream, uint8_t priority, uint32_t bytes);
// Admission of an ADT packet of 'bytes' (at least its 16-byte header); refused with an entry
// given, the packet waits in the destination's delay queue of its priority.
int av_BW_Admit_ADT(dbD* destination, const uint8_t* packet, uint32_t bytes, av_ADT_WaitEntry* entry);
bool av_BW_Delay_ADT(dbD* destination, av_ADT_WaitEntry* entry, uint8_t priority, uint32_t bytes, uint16_t state);
// Keeps a copy of the bytes (a media run) for a later send; false when no entry or buffer is left.
bool av_BW_Delay_Data(av_RFP_MediaStream* stream, const uint8_t* bytes, uint16_t length, uint8_t priority,
                      int32_t delayTicks, uint16_t state);
void av_BW_Delay_DropGroup(av_RFP_MediaStream* stream, uint8_t group);
void av_BW_Delayed_SendData(dbD* destination, uint8_t lowestPriority);
void av_BW_Delayed_SendADT(dbD* destination, uint8_t lowestPriority);
void av_BW_Delayed_FlushData(dbD* destination);
void av_BW_Delayed_FlushADT(dbD* destination);
void av_BW_Delayed_ClearADT(dbD* destination);
// Free entries of the two delay pools (diagnostics and tests).
uint32_t av_BW_DelayData_FreeCount();
uint32_t av_BW_DelayADT_FreeCount();
