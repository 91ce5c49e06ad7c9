// Hands bytes to the routing port as a datagram read from its socket would arrive; header-only so
// that the fuzz targets, which link no test library, share it with the tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "transport/datagram.h"
#include "transport/port.h"
#include "transport/queue.h"
#include "transport/tick.h"

// The datagram comes from ip:port (network order), its bytes cut to the receive record. length,
// when not negative, is the length the record claims in place of the bytes' own. False when the
// port had no free receive record.
inline bool Test_ArriveAtPort(const uint8_t* data, size_t size, uint32_t ip, uint16_t port, int32_t length = -1) {
    auto* d = static_cast<av_Net_Datagram*>(av_Queue_Get(&av_RFP_Socket.freeReceive));
    if (!d) return false;
    const size_t n = size < sizeof d->area ? size : sizeof d->area;
    if (n) std::memcpy(d->area, data, n);
    d->data = d->area;
    d->length = length >= 0 ? length : static_cast<int32_t>(n);
    d->srcIP = ip;
    d->srcPort = port;
    d->arrivalTick = av_Tick_Now();
    d->neighbour = nullptr;
    d->participant = nullptr;
    d->forwardCount = d->deliveryCount = 0;
    av_RFP_Packet_Receive(d);
    return true;
}
