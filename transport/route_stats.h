// What the network statistics read of the routing database and the bandwidth state: copies, so
// that nothing outside keeps a pointer to a record that a route change may free.
#pragma once
#include <cstdint>

// One destination of a route whose announcements come addressed to this node, when the
// destination is another node or the source is this node's own, and it has a neighbour-send record.
struct av_RFP_DestStats {
    uint32_t ip = 0;             // the destination's address, network order
    uint16_t port = 0;           // network order
    uint16_t forwardedRate = 0;  // kbit/s the destination is forwarded at
    uint16_t rateK = 0;          // the neighbour's rate limit, kbit/s
    uint16_t sendRateK = 0;      // the neighbour's measured sending rate, kbit/s
    uint8_t paused = 0;          // sending to the neighbour is paused
    int16_t loss = 0;            // per mille, last report
    int16_t avgLoss = 0;         // per mille, average
    int32_t rttAvg = 0;          // round trip, 0.1 ms
};

// Fills rows (at most max, in the database's order: sources, their routes, their destinations)
// and answers how many; *routes gets the number of such routes, whether or not they had a row.
int av_RFP_Stats_Get(av_RFP_DestStats* rows, int max, int* routes);
