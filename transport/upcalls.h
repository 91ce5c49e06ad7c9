// What the transport calls in the layers above it. The transport keeps each mechanism (the tick and
// its four phases, the 200 ms rule, the housekeeping slot counter, the dispatcher, the recording
// taps) and the layers above hand it their functions once at start-up, before anything runs; the
// transport includes nothing of theirs. An entry left empty is skipped; a delivery without a
// handler is released.
#pragma once
#include <cstdint>

struct av_Net_Delivery;
struct av_Net_SendBuffer;

using av_Up_Fn = void (*)();
using av_Up_DeliverFn = void (*)(av_Net_Delivery* delivery);

constexpr int av_Up_kSlots = 15;   // housekeeping slots 0..14
constexpr int av_Up_kEvents = 5;   // tick window event codes 0..4
constexpr int av_Up_kClasses = 11; // message classes 0..10

struct av_Transport_Upcalls {
    // ---- Tick window, in the order a tick runs them ----
    av_Up_Fn tickFirst = nullptr;     // first on every tick
    av_Up_Fn tickPlayback = nullptr;  // before the bandwidth tick and the phase
    av_Up_Fn tickLast = nullptr;      // after the phase
    av_Up_Fn events[av_Up_kEvents] = {};  // codes 2 to 4 (code 1 is the tick itself)

    // ---- Housekeeping round robin ----
    av_Up_Fn housekeepingFirst = nullptr;  // every run, before its slot
    av_Up_Fn slots[av_Up_kSlots] = {};

    // ---- Datagram layer ----
    uint32_t (*chosenLocalIP)() = nullptr;  // the address the user chose (network order), 0 for none
    av_Up_Fn afterReceive = nullptr;        // after each socket read and the deferred queue
    // Whether afterReceive has work waiting; asked between the datagrams of one read (without it,
    // afterReceive runs after every datagram).
    bool (*receivePending)() = nullptr;

    // ---- Dispatcher and routing ----
    av_Up_DeliverFn deliver[av_Up_kClasses] = {};  // by message class; owns the delivery
    void (*tossStale)(int32_t ticks) = nullptr;    // routing timer: drop deliveries that waited too long
    // Admission: ip:port (network order) is the routing port of a neighbour this copy has a call
    // with; ip is the address (or source) of such a neighbour.
    bool (*isCallPeer)(uint32_t ip, uint16_t port) = nullptr;
    bool (*isCallSource)(uint32_t ip) = nullptr;
    void (*newLocalSession)(uint32_t ac) = nullptr;  // the local source's active route changed

    // ---- Recording taps ----
    void (*capturePacket)(const uint8_t* packet, uint16_t length) = nullptr;  // to a local destination
    void (*sentMedia)(av_Net_SendBuffer* buffer) = nullptr;                   // each media datagram sent
};

// Set at start-up; reset by assigning {}.
extern av_Transport_Upcalls av_Upcalls;

// The calls the transport makes through the table.
inline void av_Up_Call(av_Up_Fn fn) {
    if (fn) fn();
}
void av_Up_Deliver(uint8_t cls, av_Net_Delivery* delivery);
