// Bandwidth probing and rate control: probes (BWM) and reports (BWR) between neighbours, the
// estimator that sets each neighbour's bucket rate, the forwarding rate of each destination, the
// charges against the buckets and the byte meters behind the status-bar rates.
#pragma once
#include <cstdint>

#include "transport/buckets.h"

struct av_Net_Datagram;
struct dbS;
struct dbD;
struct dbND;

constexpr uint32_t av_BW_kDefaultRate = 14000;   // bits per second of a new neighbour
constexpr uint32_t av_BW_kOwnRate = 500000;      // bits per second towards this node itself
constexpr uint32_t av_BW_kMinRate = 5120;        // a neighbour's rate never falls below this
constexpr uint16_t av_BW_kDeletedRate = 0xFFFF;  // the rate field of a probe from a deleted record
constexpr uint32_t av_BW_kNever = 0x7FFFFFFFu;   // a data trigger size that never fires
constexpr uint16_t av_BW_kBWMHeader = 12;
constexpr uint16_t av_BW_kBWRSize = 20;

// A byte meter (participants and neighbour-receive records).
struct av_BW_Meter {
    uint32_t total = 0;
    uint32_t snapshot = 0;
    int32_t lastUpdate = 0;  // tick
    uint32_t rate = 0;       // 0.1 kbit/s
    uint32_t events = 0;
    uint32_t eventRate = 0;  // 0.1 per second
};

// The bandwidth estimation state of a neighbour-send record.
struct av_BW_Neighbour {
    uint32_t bytesSent = 0;
    uint32_t sentSnapshot = 0;     // for the status-bar rate
    uint32_t rate = 0;             // bits per second
    uint16_t rateK = 0;            // kbit/s, announced in every probe (0xFFFF: record deleted)
    uint16_t sendRateK = 0;        // measured sending rate, kbit/s
    int16_t loss = 0;              // per mille
    int16_t avgLoss = 0;           // per mille
    uint32_t lastEchoSent = 0;     // last accepted report: echoed bytes sent
    uint32_t lastReceived = 0;     // bytes received
    uint32_t lastReportTime = 0;   // report time
    int32_t rttAvg = 0;            // 0.1 ms
    int32_t rttMin = 0;
    int32_t rttMax = 0;
    int32_t clockOffset = 0;
    int32_t owBaseline = 0;
    uint32_t peakEstimate = 0;
    uint32_t uncongested = 0;
    int32_t owAvg = 0;
    int32_t owDev = 0;
    uint32_t smoothedRate = 0;
    uint32_t peakRate = 0;
    uint32_t totalReceived = 0;
    int32_t lostBytes = 0;
    uint8_t firstReport = 0;
    uint8_t rttInit = 0;
    uint8_t fastStart = 0;
    int32_t probeInterval = 500;   // ticks
    int32_t reportTimeout = 150;   // ticks
    uint32_t padding = 0;          // bytes
    uint32_t triggerSize = 0;      // bytes; av_BW_kNever: no data trigger before the next probe
    uint32_t triggerPoint = 0;     // a bytes-sent value
    int32_t nextTrigger = 0;       // tick
    int32_t reportDeadline = 0;    // tick
    uint8_t repeats = 4;
    int32_t lastProbe = 0;         // tick
    uint32_t bytesAtProbe = 0;
    uint32_t probeCount = 0;
    uint8_t delayRising = 0;       // the last report judged the one-way delay as rising (congested)
    uint32_t overdue = 0;          // reports found overdue (statistics)
    av_BW_Bucket bucket;           // single level, depth time 1000 ms
};

void av_BW_Tick();
void av_BW_Neighbour_Init(av_BW_Neighbour* state, uint32_t rate);
void av_BW_BWM_Write(dbND* neighbour);
// Class-4 handler: owns the datagram (answers and releases it, or defers it).
void av_BW_BWM_Receive(av_Net_Datagram* datagram);
// A probe taken from the deferred queue; the deferred processing releases the datagram.
void av_BW_BWM_Deferred(av_Net_Datagram* datagram);
// Answers the probe in the datagram with a report to its sender.
void av_BW_BWR_Write(const av_Net_Datagram* probe);
// Class-5 handler: owns and releases the datagram.
void av_BW_BWR_Receive(av_Net_Datagram* datagram);

// Charges; ip and port in network order.
void av_BW_Charge_Address(uint32_t ip, uint16_t port, uint32_t bytes);
void av_BW_Charge_Source(dbS* source, uint32_t bytes);
void av_BW_Charge_Neighbour(dbND* neighbour, uint32_t bytes);
void av_BW_Charge_Destination(dbD* destination, uint32_t bytes);

// Applies the rate of a destination's stored request; answers whether the forwarded rate changed.
bool av_BW_Rate_Request(dbD* destination);
// Follows what gets through to the destination; answers whether the forwarded rate changed.
bool av_BW_Rate_Adjust(dbD* destination);
bool av_BW_FastStart_Step(dbD* destination);

// Total send and receive rates over all neighbours, 0.1 kbit/s; recomputed at most once a second.
void av_BW_Rates_Get(uint32_t* sendRate, uint32_t* receiveRate);
// Forgets the last computation of the total rates and what each host was answered (the routing
// port opens).
void av_BW_State_Reset();
void av_BW_Meter_Update(av_BW_Meter* meter);
